// The agent's life cycle against real child processes: start, output, stop, restart.

#include "agent/manager.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "agent_harness.h"
#include "base/strings.h"

namespace tarvo::agent::testing {
namespace {

using tarvo::testing::FixturePath;
using tarvo::testing::ReadFileOr;
using tarvo::testing::ScopedEnv;

// The script records its arguments and environment, writes to both streams including a stderr line
// starting with a bracket and a line ending in a carriage return, then sleeps, so one run checks
// the child's inputs and how each output line is routed.
TEST_F(ManagerTest, StartsWithArgumentsEnvironmentAndBothStreams) {
  // A preset value the manager is expected to replace with the real agent path.
  ScopedEnv binaryPath("TARVO_AGENT_BINARY_PATH", "/somewhere/else");
  ScopedEnv marker("TARVO_TEST_MARKER", "kept");
  std::string args = dir.Join("args"), env = dir.Join("env");
  make("printf '%s\\n' \"$@\" > " + args + "\nenv > " + env +
           "\necho 'to stdout'\necho 'to stderr' >&2\necho '[hidden] from stderr' >&2\n"
           "echo 'crlf line\r'\nexec sleep 30\n",
       "/path/to/workflow.json");
  ASSERT_TRUE(start());
  EXPECT_EQ(manager->State(), State::kRunning);
  EXPECT_GT(manager->PID(), 0);
  // The two streams are read by separate threads: wait for the last line of each.
  ASSERT_TRUE(logHas("crlf line"));
  ASSERT_TRUE(logHas("to stderr"));
  // The bracketed stderr line reaches the download log but stays out of the main log.
  ASSERT_TRUE(downloadLogHas("[hidden] from stderr"));

  EXPECT_EQ(ReadFileOr(args), "/path/to/workflow.json\n");
  std::string envText = ReadFileOr(env);
  // The child sees the agent path the manager chose, not the preset value.
  EXPECT_NE(envText.find("TARVO_AGENT_BINARY_PATH=" + agentPath + "\n"), std::string::npos);
  EXPECT_EQ(envText.find("/somewhere/else"), std::string::npos);
  EXPECT_NE(envText.find("TARVO_TEST_MARKER=kept\n"), std::string::npos);

  auto log = manager->Log.Lines();
  EXPECT_TRUE(contains(log, "to stdout"));
  EXPECT_TRUE(contains(log, "to stderr"));
  EXPECT_FALSE(contains(log, "[hidden]")) << "stderr lines beginning with [ stay out";
  EXPECT_TRUE(contains(log, "Agent restarted — ")) << "a start rotates the session log";
  for (const auto& l : log) EXPECT_FALSE(l.ends_with('\r')) << "a trailing carriage return is removed";

  ASSERT_TRUE(manager->Stop());
  EXPECT_EQ(manager->State(), State::kStopped);
  EXPECT_EQ(manager->PID(), 0);
  EXPECT_EQ(manager->Uptime(), Duration::zero());
  auto states = recorder.states();
  // A start announces starting then running and the stop ends with stopped; any states in between
  // are not pinned down.
  ASSERT_GE(states.size(), 3u);
  EXPECT_EQ(states[0], State::kStarting);
  EXPECT_EQ(states[1], State::kRunning);
  EXPECT_EQ(states.back(), State::kStopped);
}

TEST_F(ManagerTest, EnvironmentWithoutBinaryPathGetsItAppended) {
  ScopedEnv binaryPath("TARVO_AGENT_BINARY_PATH", nullptr);
  std::string env = dir.Join("env");
  make("env > " + env + "\nexec sleep 30\n");
  ASSERT_TRUE(start());
  // Polled because the child may write the file after start returns.
  ASSERT_TRUE(eventually([&] { return ReadFileOr(env).find("TARVO_AGENT_BINARY_PATH=") != std::string::npos; }));
  EXPECT_NE(ReadFileOr(env).find("TARVO_AGENT_BINARY_PATH=" + agentPath), std::string::npos);
  ASSERT_TRUE(manager->Stop());
}

// Stopping a manager that never started only publishes the stopped state once.
TEST_F(ManagerTest, StopWhenStoppedOnlyAnnounces) {
  make("exit 0\n");
  ASSERT_TRUE(manager->Stop());
  EXPECT_EQ(recorder.states(), std::vector<State>{State::kStopped});
}

TEST_F(ManagerTest, AgentIgnoringTerminateIsKilledAfterDeadline) {
  make("trap '' TERM\necho ready\nwhile :; do sleep 0.05; done\n");
  ASSERT_TRUE(start());
  ASSERT_TRUE(logHas("ready"));
  std::thread stopper([&] { EXPECT_TRUE(manager->Stop()); });
  // The stop waits on the clock for the 10-second deadline; move time past it.
  ASSERT_TRUE(clock.WaitForSleepers(1));
  // While Stop waits on the fake clock, the child that ignores TERM still counts as running.
  EXPECT_EQ(manager->State(), State::kRunning) << "still alive before the deadline";
  clock.Advance(std::chrono::seconds(10));
  stopper.join();
  EXPECT_EQ(manager->State(), State::kStopped);
  EXPECT_EQ(manager->PID(), 0);
}

// A second start while the child runs enters no retry loop and keeps the same PID.
TEST_F(ManagerTest, StartWhileRunningStartsNothing) {
  make("exec sleep 30\n");
  ASSERT_TRUE(start());
  int pid = manager->PID();
  manager->StartWithRetry();
  EXPECT_EQ(recorder.retryLoops(), 0);
  EXPECT_EQ(manager->PID(), pid);
  ASSERT_TRUE(manager->Stop());
}

// For both stop and quit, the interruption lands while the BeforeStart hook is blocked: the state
// reads stopped at once, and when the hook is released the start gives up with a cancel error and
// no child.
TEST_F(ManagerTest, StopOrQuitDuringBeforeStartCancelsTheStart) {
  const std::pair<const char*, std::function<void(Manager&)>> interruptions[] = {
      {"stop", [](Manager& m) { ASSERT_TRUE(m.Stop()); }},
      {"quit", [](Manager& m) { m.CancelPendingStart(); }},
  };
  for (const auto& [name, interrupt] : interruptions) {
    make("exec sleep 30\n");
    Done entered, release;
    // entered tells the test the hook is running; release holds the hook until the interruption is
    // done.
    manager->BeforeStart = [&]() -> Status {
      entered.Fire();
      release.Wait();
      return {};
    };
    Status result;
    std::thread starter([&] { result = start(); });
    entered.Wait();
    interrupt(*manager);
    EXPECT_EQ(manager->State(), State::kStopped) << name << ": stopped at once, hook still runs";
    release.Fire();
    starter.join();
    ASSERT_FALSE(result) << name;
    EXPECT_EQ(result.error().Message(), "agent start canceled") << name;
    EXPECT_EQ(manager->PID(), 0) << name;
    EXPECT_EQ(manager->State(), State::kStopped) << name;
  }
}

TEST_F(ManagerTest, BeforeStartFailureStops) {
  make("exec sleep 30\n");
  // The hook's error comes back prefixed with before start.
  manager->BeforeStart = []() -> Status { return Fail("download failed"); };
  Status result = start();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Message(), "before start: download failed");
  ASSERT_TRUE(clock.WaitForSleepers(1));  // the background retry failed too and waits
  EXPECT_EQ(manager->State(), State::kStopped);
}

TEST_F(ManagerTest, MissingBinaryWithoutRecoveryFailsWithValidationError) {
  make("");
  Status result = start();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Message(), "agent binary not found at " + agentPath);
  // The background retry then fails the same way and waits for its next try.
  ASSERT_TRUE(clock.WaitForSleepers(1));
  EXPECT_EQ(manager->State(), State::kStopped);
}

TEST_F(ManagerTest, MissingBinaryIsRecoveredByHook) {
  make("");
  manager->OnBinaryMissing = [&]() -> Status {
    // The hook repairs the binary by writing an executable script at the expected path; start then
    // runs it and notes the download attempt in the download log.
    tarvo::testing::WriteScript(agentPath, "echo recovered\nexec sleep 30\n");
    return {};
  };
  ASSERT_TRUE(start());
  EXPECT_TRUE(contains(manager->DownloadLog.Lines(),
                       "Agent binary not found, attempting to download..."));
  ASSERT_TRUE(logHas("recovered"));
  ASSERT_TRUE(manager->Stop());
}

TEST_F(ManagerTest, FailedRecoveryAndInvalidRecoveryAreReported) {
  make("");
  // A hook error is wrapped as a recovery failure.
  manager->OnBinaryMissing = []() -> Status { return Fail("offline"); };
  Status result = start();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Message(), "agent binary missing and recovery failed: offline");

  make("");
  manager->OnBinaryMissing = [&]() -> Status {
    // Mode 0644 has no execute bits, so the file the hook leaves fails the executable check and
    // the error names both stages.
    tarvo::testing::WriteFileOrDie(agentPath, "not executable", 0644);
    return {};
  };
  result = start();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Message(),
            "agent binary invalid after recovery: agent binary is not executable: " + agentPath);
}

TEST_F(ManagerTest, RestartStartsAFreshChild) {
  make("echo started $$\nexec sleep 30\n");
  ASSERT_TRUE(start());
  int first = manager->PID();
  // Restart stops the first child and starts another, so the PID changes.
  ASSERT_TRUE(manager->Restart());
  EXPECT_EQ(manager->State(), State::kRunning);
  EXPECT_NE(manager->PID(), first);
  ASSERT_TRUE(manager->Stop());
}

TEST_F(ManagerTest, RestartKeepsAnAdoptableBrowserAndOtherwiseCleansUp) {
  int probes = 0, kills = 0;
  // The probe answers adoptable only on its first call, so the first restart skips the orphan
  // cleanup while the second runs it once.
  chromeAdoptable = [&](const std::string& profile) {
    EXPECT_EQ(profile, dir.Join("chromium-profile"));
    return ++probes == 1;
  };
  killOrphanedChromeByProfile = [&] { ++kills; };
  make("exec sleep 30\n");
  ASSERT_TRUE(start());
  ASSERT_TRUE(manager->Restart());
  EXPECT_EQ(kills, 0);
  ASSERT_TRUE(manager->Restart());
  EXPECT_EQ(kills, 1);
  ASSERT_TRUE(manager->Stop());
}

TEST_F(ManagerTest, OverlongAndFloodedOutputNeverStallsTheReader) {
  // After 50,000 lines the download log is expected to hold 10000 lines and the main log 1000, and
  // reaching the marker shows the readers kept up through the 10 MB lines.
  std::string flood = FixturePath("line-flood");
  // A 10 MB line on each stream, then 50,000 lines, then a marker.
  make(flood + " 0 10000000\n" + flood + " 0 10000000 stderr\n" + flood +
       " 50000 100\necho after-flood\nexec sleep 30\n");
  ASSERT_TRUE(start());
  ASSERT_TRUE(logHas("after-flood"));
  auto download = manager->DownloadLog.Lines();
  EXPECT_EQ(download.size(), 10000u);
  auto log = manager->Log.Lines();
  EXPECT_EQ(log.size(), 1000u);
  ASSERT_TRUE(manager->Stop());
}

TEST_F(ManagerTest, OverlongLineKeepsItsFirst64KiB) {
  std::string flood = FixturePath("line-flood");
  make(flood + " 0 10000000\necho next\nexec sleep 30\n");
  ASSERT_TRUE(start());
  ASSERT_TRUE(logHas("next"));
  auto log = manager->Log.Lines();
  ASSERT_GE(log.size(), 2u);
  // The 10 MB line is cut to its first 65536 bytes and its remainder produces no further lines, so
  // next follows it directly.
  EXPECT_EQ(log[log.size() - 2], std::string(65536, 'x'));
  EXPECT_EQ(log.back(), "next");
  ASSERT_TRUE(manager->Stop());
}

TEST_F(ManagerTest, LastLineWithoutLineBreakIsKept) {
  // printf writes no trailing newline; the partial line is still logged once the stream ends.
  make("printf 'no newline at end'\n");
  ASSERT_TRUE(start());
  ASSERT_TRUE(logHas("no newline at end"));
}

}  // namespace
}  // namespace tarvo::agent::testing
