// Many threads pause, resume, restart and stop a crashing agent at once. At no time may two
// agent processes be alive, and at the end the manager's state must agree with reality.

#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <random>
#include <thread>

#include "agent_harness.h"
#include "base/fs.h"

namespace tarvo::agent::testing {
namespace {

using namespace std::chrono_literals;

// Processes whose command line runs the given script (zombies excluded).
int liveAgents(const std::string& script) {
  int count = 0;
  DIR* proc = ::opendir("/proc");
  if (!proc) return 0;
  while (dirent* e = ::readdir(proc)) {
    std::string pid = e->d_name;
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    auto stat = ReadFile("/proc/" + pid + "/stat");
    if (!stat) continue;
    size_t close = stat->rfind(')');
    if (close == std::string::npos || close + 2 >= stat->size() || (*stat)[close + 2] == 'Z') {
      continue;
    }
    auto cmdline = ReadFile("/proc/" + pid + "/cmdline");
    if (cmdline && cmdline->find(script + '\0') != std::string::npos) ++count;
  }
  ::closedir(proc);
  return count;
}

TEST_F(ManagerTest, ConcurrentControlsAgainstACrashingAgent) {
  // Half of the runs crash at once, the others live until stopped.
  make("case $(( $$ % 2 )) in 0) exit 3;; esac\necho up\nexec sleep 30\n");
  std::atomic<bool> done{false};
  std::atomic<int> maxAlive{0};

  std::thread ticker([&] {
    while (!done) {
      clock.Advance(1s);
      std::this_thread::sleep_for(1ms);
    }
  });
  std::thread watcher([&] {
    while (!done) {
      int n = liveAgents(agentPath);
      int seen = maxAlive.load();
      while (n > seen && !maxAlive.compare_exchange_weak(seen, n)) {
      }
      std::this_thread::sleep_for(1ms);
    }
  });

  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&, w] {
      std::mt19937 rng(w);
      for (int i = 0; i < 25; ++i) {
        switch (rng() % 5) {
          case 0: (void)manager->Pause(); break;
          case 1: (void)manager->Resume(); break;
          case 2: (void)manager->RestartExplicit(); break;
          case 3: (void)manager->Stop(); break;
          case 4: manager->StartWithRetry(); break;
        }
        (void)manager->State();
        (void)manager->Uptime();
        (void)manager->Log.Lines();
      }
    });
  }
  for (auto& t : workers) t.join();

  ASSERT_TRUE(manager->Pause());
  done = true;
  ticker.join();
  watcher.join();

  EXPECT_LE(maxAlive.load(), 1);
  // A pause leaves an agent that hit the crash limit in error; otherwise it is stopped.
  EXPECT_TRUE(manager->State() == State::kStopped || manager->State() == State::kError);
  EXPECT_EQ(manager->PID(), 0);
  EXPECT_TRUE(eventually([&] { return liveAgents(agentPath) == 0; }));
  EXPECT_EQ(manager->Intent(), "paused");
}

}  // namespace
}  // namespace tarvo::agent::testing
