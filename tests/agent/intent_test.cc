// The run intent: how the file reads, and pause/resume/restart/quit against a real child.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "agent_harness.h"

namespace tarvo::agent::testing {
namespace {

using namespace std::chrono_literals;
using tarvo::testing::ReadFileOr;
using tarvo::testing::WriteFileOrDie;

// Fails closed: in these cases only a missing file or the exact text running yields running, while
// empty, blank, differently cased or unknown text, or a directory at the path, all yield paused.
TEST_F(ManagerTest, IntentFileFailsClosed) {
  struct Case {
    const char* content;  // nullptr: no file; "<dir>": a directory in its place
    const char* intent;
  };
  const Case cases[] = {
      {nullptr, "running"},   {"running", "running"}, {"paused", "paused"},
      {"paused\n", "paused"}, {"Paused", "paused"},   {"", "paused"},
      {"   \n", "paused"},    {"stopped", "paused"},  {"<dir>", "paused"},
  };
  for (const auto& c : cases) {
    // The manager is rebuilt for every case, then whatever sits at the state path is removed, so
    // no earlier case's file or directory carries into the next.
    make("");
    std::string path = manager->StatePath;
    ::rmdir(path.c_str());
    ::unlink(path.c_str());
    if (c.content && std::string_view(c.content) == "<dir>") {
      ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
    } else if (c.content) {
      WriteFileOrDie(path, c.content);
    }
    manager->LoadPersistedIntent();
    // Null content is mapped to a label because streaming a null char pointer is undefined.
    EXPECT_EQ(manager->Intent(), c.intent) << (c.content ? c.content : "(no file)");
  }
}

// Pause writes paused, stops the child and makes Restart fail with a cancel error; Resume starts
// the child again and does nothing when it is already running.
TEST_F(ManagerTest, PauseAndResumePersistAndControlTheAgent) {
  make("exec sleep 30\n");
  ASSERT_TRUE(start());
  EXPECT_EQ(ReadFileOr(manager->StatePath), "running");
  ASSERT_TRUE(manager->Pause());
  EXPECT_EQ(ReadFileOr(manager->StatePath), "paused");
  EXPECT_EQ(manager->Intent(), "paused");
  EXPECT_EQ(manager->State(), State::kStopped);

  Status restart = manager->Restart();
  ASSERT_FALSE(restart);
  EXPECT_EQ(restart.error().Message(), "agent restart canceled");
  EXPECT_EQ(manager->State(), State::kStopped);

  ASSERT_TRUE(manager->Resume());
  EXPECT_EQ(manager->State(), State::kRunning);
  // The PID is kept to show that the second Resume spawned no other child.
  int pid = manager->PID();
  ASSERT_TRUE(manager->Resume()) << "resuming a running agent does nothing";
  EXPECT_EQ(manager->PID(), pid);
  ASSERT_TRUE(manager->Stop());
}

// RestartExplicit starts the agent even from a paused, never-started manager, and rewrites the
// file to running.
TEST_F(ManagerTest, RestartExplicitClearsThePause) {
  make("exec sleep 30\n");
  ASSERT_TRUE(manager->Pause());
  ASSERT_TRUE(manager->RestartExplicit());
  EXPECT_EQ(manager->Intent(), "running");
  EXPECT_EQ(ReadFileOr(manager->StatePath), "running");
  EXPECT_EQ(manager->State(), State::kRunning);
  ASSERT_TRUE(manager->Stop());
}

// When the file cannot be written, Pause still stops the child and records paused in memory but
// reports an error; Resume then refuses to start because it cannot persist running, and the intent
// stays paused.
TEST_F(ManagerTest, PauseThatCannotPersistStillPausesThisRun) {
  make("exec sleep 30\n");
  ASSERT_TRUE(start());
  // A regular file where the folder should be makes the write fail.
  WriteFileOrDie(dir.Join("blocker"), "");
  // The parent of this path is a regular file, so creating the run-intent directory fails.
  manager->StatePath = dir.Join("blocker/run_intent");
  Status paused = manager->Pause();
  ASSERT_FALSE(paused);
  EXPECT_TRUE(paused.error().Message().starts_with(
      "paused, but could not persist across restart: create run-intent directory: "))
      << paused.error().Message();
  EXPECT_EQ(manager->Intent(), "paused");
  EXPECT_EQ(manager->State(), State::kStopped);

  Status resumed = manager->Resume();
  ASSERT_FALSE(resumed);
  EXPECT_TRUE(resumed.error().Message().starts_with("could not persist running intent: "));
  EXPECT_EQ(manager->Intent(), "paused");
  EXPECT_EQ(manager->State(), State::kStopped);
}

// The child ignores TERM, so Pause's stop blocks on the fake clock until the kill deadline; a
// Resume issued meanwhile waits for that stop, and a second Pause cancels the waiting Resume.
TEST_F(ManagerTest, ResumeWaitsForAStopInProgressAndASecondPauseCancelsIt) {
  make("trap '' TERM\necho ready\nwhile :; do sleep 0.05; done\n");
  ASSERT_TRUE(start());
  ASSERT_TRUE(logHas("ready"));
  std::thread pause1([&] { EXPECT_TRUE(manager->Pause()); });
  ASSERT_TRUE(clock.WaitForSleepers(1));  // the pause waits for the 10-second deadline

  Status resumed;
  std::thread resumer([&] { resumed = manager->Resume(); });
  // Resume has noted the stop in progress once it has flipped the intent.
  ASSERT_TRUE(eventually([&] { return manager->Intent() == "running"; }));
  // The second Pause sets the intent back to paused, which makes the waiting Resume give up with a
  // cancel error.
  std::thread pause2([&] { EXPECT_TRUE(manager->Pause()); });
  resumer.join();
  ASSERT_FALSE(resumed);
  EXPECT_EQ(resumed.error().Message(), "agent resume canceled");

  // Both pauses now wait on the clock; one 10-second advance passes the deadline for both, the
  // child is killed and both return success.
  ASSERT_TRUE(clock.WaitForSleepers(2));
  clock.Advance(10s);
  pause1.join();
  pause2.join();
  EXPECT_EQ(manager->State(), State::kStopped);
  EXPECT_EQ(manager->Intent(), "paused");
}

// No second Pause intervenes here, so once the deadline passes and the first child is killed, the
// waiting Resume starts a fresh child with a different PID.
TEST_F(ManagerTest, ResumeDuringStopStartsOnceTheChildIsGone) {
  make("trap '' TERM\necho ready\nwhile :; do sleep 0.05; done\n");
  ASSERT_TRUE(start());
  ASSERT_TRUE(logHas("ready"));
  int first = manager->PID();
  std::thread pauser([&] { EXPECT_TRUE(manager->Pause()); });
  ASSERT_TRUE(clock.WaitForSleepers(1));
  Status resumed;
  std::thread resumer([&] { resumed = manager->Resume(); });
  ASSERT_TRUE(eventually([&] { return manager->Intent() == "running"; }));
  clock.Advance(10s);
  pauser.join();
  resumer.join();
  ASSERT_TRUE(resumed) << resumed.error().Message();
  EXPECT_EQ(manager->State(), State::kRunning);
  EXPECT_NE(manager->PID(), first);
}

// CancelPendingStart blocks each start path shown here: Resume and Restart fail with their cancel
// messages, and StartWithRetry returns without entering a retry loop.
TEST_F(ManagerTest, AfterCancelPendingStartNothingStarts) {
  make("exec sleep 30\n");
  manager->CancelPendingStart();
  Status resumed = manager->Resume();
  ASSERT_FALSE(resumed);
  EXPECT_EQ(resumed.error().Message(), "agent start canceled");
  Status restarted = manager->Restart();
  ASSERT_FALSE(restarted);
  EXPECT_EQ(restarted.error().Message(), "agent restart canceled");
  manager->StartWithRetry();
  EXPECT_EQ(recorder.retryLoops(), 0);
  EXPECT_EQ(manager->State(), State::kStopped);
}

}  // namespace
}  // namespace tarvo::agent::testing
