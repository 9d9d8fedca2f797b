// Crash restarts, the crash limit, start retries and their cancellation, driven by a fake clock.

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <thread>

#include "agent/supervision.h"
#include "agent_harness.h"

namespace tarvo::agent::testing {
namespace {

using namespace std::chrono_literals;

// The full limit line written to both logs once a third crash lands within one minute of the
// first; it carries the count 3 and the window 1m0s that the tests below drive.
constexpr std::string_view kLimitMessage =
    "The sync agent stopped 3 times in 1m0s. Please restart from the tray menu or check Settings.";

// Kills the running child and waits until the exit handling is waiting to restart it.
void crash(Manager& m, Recorder& r, int restartWaitsSoFar) {
  int pid = m.PID();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  // restartWaitsSoFar is the recorder's count before this kill. Waiting for one more proves the
  // exit was handled and the restart pause has begun, so a following clock advance ends that pause
  // instead of racing it.
  ASSERT_TRUE(r.waitRestartWaits(restartWaitsSoFar + 1));
}

// Each run exits 1 at once. The first two exits each wait 5 s and restart. The third comes at
// about t = 10 s, inside the same minute, so it trips the limit: the state is error and no child
// is left.
TEST_F(ManagerTest, ThreeQuickCrashesEndInError) {
  make("echo up\nexit 1\n");
  ASSERT_TRUE(start());
  for (int i = 1; i <= 2; ++i) {
    ASSERT_TRUE(recorder.waitRestartWaits(i));
    EXPECT_TRUE(downloadLogHas("The sync agent stopped unexpectedly (exit 1). Restarting in 5s..."));
    // While the restart pause runs, the state reads stopped, not error.
    EXPECT_EQ(manager->State(), State::kStopped);
    advanceWhenParked(5s);
  }
  ASSERT_TRUE(recorder.waitState(State::kError));
  EXPECT_TRUE(downloadLogHas(kLimitMessage));
  EXPECT_TRUE(logHas(kLimitMessage));
  EXPECT_EQ(manager->PID(), 0);
  // Three monitor exits, one per run, but still two restart waits: the third exit went straight to
  // error.
  ASSERT_TRUE(recorder.waitMonitorExits(3));
  EXPECT_EQ(recorder.restartWaits(), 2) << "nothing restarts after the limit";

  // The user starts it again: the crash list was emptied, so one more crash only restarts.
  ASSERT_TRUE(start());
  // A third restart wait, not a new error, shows the crash count started again from empty after
  // the user's start.
  ASSERT_TRUE(recorder.waitRestartWaits(3));
  EXPECT_NE(manager->State(), State::kError);
}

// Crashes fall at t = 0, 40 and 70 s. The window for the 70 s crash begins at 10 s, so it holds
// only the 40 s and 70 s crashes and the limit of three is never reached.
TEST_F(ManagerTest, CrashesSpreadOverMoreThanAMinuteKeepRestarting) {
  make("exec sleep 30\n");
  ASSERT_TRUE(start());
  crash(*manager, recorder, 0);  // t = 0
  // A SIGKILL is reported as exit -1 in the message.
  EXPECT_TRUE(downloadLogHas("The sync agent stopped unexpectedly (exit -1). Restarting in 5s..."));
  advanceWhenParked(5s);
  ASSERT_TRUE(recorder.waitState(State::kRunning, 2));
  clock.Advance(35s);
  crash(*manager, recorder, 1);  // t = 40
  advanceWhenParked(5s);
  ASSERT_TRUE(recorder.waitState(State::kRunning, 3));
  clock.Advance(25s);
  crash(*manager, recorder, 2);  // t = 70: only two crashes lie in the last minute
  advanceWhenParked(5s);
  ASSERT_TRUE(recorder.waitState(State::kRunning, 4));
  // No limit message, which contains the words "times in", was written.
  EXPECT_FALSE(contains(manager->DownloadLog.Lines(), "times in"));
  ASSERT_TRUE(manager->Stop());
}

// The script keeps a run counter in a file, so runs 1 to 3 exit 0 and run 4 stays up. Exit 0 is
// logged as a self-update and restarted after the usual 5 s pause without counting as a crash;
// three counted exits within 15 s would otherwise have reached the limit.
TEST_F(ManagerTest, SelfUpdateExitRestartsWithoutCounting) {
  std::string count = dir.Join("count");
  // Exits 0 on its first three runs (a self-update), then stays up.
  make("n=$(cat " + count + " 2>/dev/null || echo 0)\nn=$((n+1))\necho $n > " + count +
       "\n[ $n -le 3 ] && exit 0\nexec sleep 30\n");
  ASSERT_TRUE(start());
  for (int i = 1; i <= 3; ++i) {
    ASSERT_TRUE(recorder.waitRestartWaits(i));
    advanceWhenParked(5s);
  }
  ASSERT_TRUE(recorder.waitState(State::kRunning, 4));
  EXPECT_TRUE(contains(manager->DownloadLog.Lines(), "Agent updated itself, restarting..."));
  EXPECT_FALSE(contains(manager->DownloadLog.Lines(), "stopped unexpectedly"));
  ASSERT_TRUE(manager->Stop());
}

// Pausing during the restart pause ends the monitor without a new run. Even an hour of fake time
// later the state stays stopped, no retry loop has started, and the intent reads paused.
TEST_F(ManagerTest, PauseDuringRestartWaitPreventsRestart) {
  make("exec sleep 30\n");
  ASSERT_TRUE(start());
  crash(*manager, recorder, 0);
  ASSERT_TRUE(manager->Pause());
  ASSERT_TRUE(recorder.waitMonitorExits(1));
  clock.Advance(1h);
  EXPECT_EQ(manager->State(), State::kStopped);
  EXPECT_EQ(recorder.retryLoops(), 0);
  EXPECT_EQ(manager->Intent(), "paused");
}

// The agent is reported not found, so start fails and a background retry loop begins. Attempts at
// 0, 2, 6 and 14 s each log one line. The script is written just before the fourth pause ends, so
// the fifth attempt, at 30 s, succeeds and logs nothing.
TEST_F(ManagerTest, FailingStartsRetryWithDoublingPausesUntilItWorks) {
  make("");
  const std::string retryLine =
      "Agent could not start; retrying automatically: agent binary not found at " + agentPath;
  auto retries = [&] {
    auto lines = manager->DownloadLog.Lines();
    return std::count(lines.begin(), lines.end(), retryLine);
  };
  Status first = start();
  ASSERT_FALSE(first);
  ASSERT_TRUE(recorder.waitRetryLoops(1));
  // The loop tries at once, then after 2, 4 and 8 seconds; each failure logs one line.
  Duration pause = 2s;
  for (int i = 1; i <= 4; ++i) {
    ASSERT_TRUE(eventually([&] { return retries() == i; }));
    ASSERT_TRUE(clock.WaitForSleepers(1));
    // One millisecond short of the pause no new attempt may have run; the last millisecond then
    // lets it run.
    clock.Advance(pause - 1ms);
    EXPECT_EQ(retries(), i) << "no attempt before the pause ends";
    if (i == 4) tarvo::testing::WriteScript(agentPath, "exec sleep 30\n");
    clock.Advance(1ms);
    pause *= 2;
  }
  // The loop ends after the successful fifth attempt, and because that attempt logs no retry line
  // the count stays at 4.
  ASSERT_TRUE(recorder.waitRetryExits(1));
  EXPECT_EQ(manager->State(), State::kRunning);
  EXPECT_EQ(retries(), 4);
  ASSERT_TRUE(manager->Stop());
}

// Two StartWithRetry calls on a failing agent share one loop. Stop then wakes that loop's sleep at
// once and the loop exits, leaving no sleeper on the clock.
TEST_F(ManagerTest, OneRetryLoopPerGenerationAndStopEndsIt) {
  make("");
  manager->StartWithRetry();
  manager->StartWithRetry();
  ASSERT_TRUE(recorder.waitRetryLoops(1));
  ASSERT_TRUE(clock.WaitForSleepers(1));
  EXPECT_EQ(recorder.retryLoops(), 1);
  ASSERT_TRUE(manager->Stop());  // moves the generation: the loop's wait gives way at once
  ASSERT_TRUE(recorder.waitRetryExits(1));
  EXPECT_EQ(clock.Sleepers(), 0u);
}

// The real predicate retries nothing here, so a single call returns the bare error. With a
// predicate that accepts every error and a limit of 6 attempts, pauses of 30, 60, 120, 240 and 480
// ms separate the attempts, and the last error is wrapped in the locked-binary message.
TEST(StartAgentWithBackoffTest, RetriesOnlyRetryableErrorsAndWrapsTheLast) {
  FakeClock clock;
  int calls = 0;
  auto failing = [&]() -> Status {
    ++calls;
    return Fail("text file busy");
  };
  Status once = startAgentWithBackoff(failing, isRetryableStartError, 6, 30ms, clock);
  EXPECT_EQ(calls, 1) << "nothing is retryable on this platform";
  EXPECT_EQ(once.error().Message(), "text file busy");

  std::atomic<int> tries{0};
  auto busy = [&]() -> Status {
    ++tries;
    return Fail("text file busy");
  };
  std::thread runner([&] {
    Status st = startAgentWithBackoff(busy, [](const Error&) { return true; }, 6, 30ms, clock);
    EXPECT_EQ(st.error().Message(),
              "agent binary appears locked after 6 attempts (try closing antivirus or any open "
              "Tarvo window): text file busy");
  });
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(eventually([&] { return tries == i + 1; }));
    ASSERT_TRUE(clock.WaitForSleepers(1));
    // The pause before attempt i + 2 is 30 ms times 2^i. For example, i = 3 gives 240 ms, advanced
    // as 239 ms and then 1 ms.
    clock.Advance(30ms * (1 << i) - 1ms);
    EXPECT_EQ(tries, i + 1) << "pauses double from 30 ms";
    clock.Advance(1ms);
  }
  runner.join();
  EXPECT_EQ(tries, 6);
}

}  // namespace
}  // namespace tarvo::agent::testing
