#pragma once
// A manager wired to a fake clock, a fake agent script in a temporary folder, and recorders for
// its state changes and observation hooks.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent/chrome.h"
#include "agent/manager.h"
#include "testing/testing.h"

namespace tarvo::agent::testing {

// Waits (in real time, up to 20 s) until pred holds; for conditions no hook announces.
inline bool eventually(const std::function<bool()>& pred) {
  for (int i = 0; i < 10000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return pred();
}

inline bool contains(const std::vector<std::string>& lines, std::string_view needle) {
  for (const auto& l : lines) {
    if (l.find(needle) != std::string::npos) return true;
  }
  return false;
}

// Counts calls of each observation hook and remembers every state the manager announced.
class Recorder {
 public:
  Observers observers() {
    return {[this] { bump(retryLoopStarted_); }, [this] { bump(restartWaitStarted_); },
            [this] { bump(retryLoopExited_); }, [this] { bump(monitorExited_); }};
  }
  std::function<void(State)> stateCallback() {
    return [this](State s) {
      std::lock_guard lock(mu_);
      states_.push_back(s);
      cv_.notify_all();
    };
  }
  // Waits until the counter reaches n.
  bool waitRetryLoops(int n) { return waitCount(retryLoopStarted_, n); }
  bool waitRestartWaits(int n) { return waitCount(restartWaitStarted_, n); }
  bool waitRetryExits(int n) { return waitCount(retryLoopExited_, n); }
  bool waitMonitorExits(int n) { return waitCount(monitorExited_, n); }
  int retryLoops() { return get(retryLoopStarted_); }
  int restartWaits() { return get(restartWaitStarted_); }
  std::vector<State> states() {
    std::lock_guard lock(mu_);
    return states_;
  }
  // Waits until `s` has been announced n times in all.
  bool waitState(State s, int n = 1) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] {
      return std::count(states_.begin(), states_.end(), s) >= n;
    });
  }

 private:
  void bump(int& counter) {
    std::lock_guard lock(mu_);
    ++counter;
    cv_.notify_all();
  }
  int get(int& counter) {
    std::lock_guard lock(mu_);
    return counter;
  }
  bool waitCount(int& counter, int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return counter >= n; });
  }

  std::mutex mu_;  // guards every field below
  std::condition_variable cv_;
  int retryLoopStarted_ = 0, restartWaitStarted_ = 0, retryLoopExited_ = 0, monitorExited_ = 0;
  std::vector<State> states_;
};

class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Never probe or kill real browsers from tests.
    chromeAdoptable = [](const std::string&) { return false; };
    killOrphanedChromeByProfile = [] {};
  }

  void TearDown() override { manager.reset(); }

  // Writes the fake agent (a shell script body) and creates the manager.
  Manager& make(std::string_view script, std::string workflow = "") {
    if (!script.empty()) tarvo::testing::WriteScript(agentPath, script);
    manager = std::make_unique<Manager>(agentPath, std::move(workflow));
    manager->SetClock(&clock);
    manager->SetObservers(recorder.observers());
    manager->SetOnStateChange(recorder.stateCallback());
    manager->StatePath = dir.Join("run_intent");
    manager->ProfileDir = dir.Join("chromium-profile");
    return *manager;
  }

  // Starts the agent now and reports the immediate attempt's result.
  Status start() { return manager->Resume(); }

  // Moves time once something sleeps on the clock, so the sleeper's deadline is already set.
  void advanceWhenParked(Duration d) {
    ASSERT_TRUE(clock.WaitForSleepers(1));
    clock.Advance(d);
  }

  bool logHas(std::string_view needle) {
    return eventually([&] { return contains(manager->Log.Lines(), needle); });
  }
  bool downloadLogHas(std::string_view needle) {
    return eventually([&] { return contains(manager->DownloadLog.Lines(), needle); });
  }

  tarvo::testing::TempDir dir;
  std::string agentPath = dir.Join("tarvo-agent");
  FakeClock clock;
  Recorder recorder;
  std::unique_ptr<Manager> manager;
};

}  // namespace tarvo::agent::testing
