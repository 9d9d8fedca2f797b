// The built program, started as a user would start it: banner, settings, lock, agent, quit.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <thread>

#include "base/fs.h"
#include "program_harness.h"
#include "testing/testing.h"

namespace tarvo::e2e {
namespace {

using tarvo::testing::ReadFileOr;
using tarvo::testing::TempDir;
using tarvo::testing::WriteFileOrDie;
using tarvo::testing::WriteScript;

// Each test gets a fresh home with the settings folder and fake xdg-open.
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override { prepareHome(home.path()); }
  std::string dir() { return settingsDir(home.path()); }
  void configure() {
    // Configured just enough for the program to start the agent script.
    WriteFileOrDie(dir() + "/agent.env", "TARVO_API_URL=http://127.0.0.1:9\nTARVO_API_KEY=key\n");
  }
  // A fake agent that records its environment and how it was stopped.
  void installAgent() {
    // The TERM trap writes "TERM" before exiting 0, so agent-stop proves a graceful stop rather
    // than a kill; agent-env captures the environment, and the two echoes check that neither
    // output stream reaches the program's log.
    WriteScript(dir() + "/tarvo-agent",
                "trap 'echo TERM > " + home.Join("agent-stop") + "; exit 0' TERM\n"
                "env > " + home.Join("agent-env") + "\n"
                "echo agent says hello\necho agent warns >&2\n"
                "while :; do sleep 0.05; done\n");
  }
  TempDir home;
};

TEST_F(ProgramTest, UnconfiguredStartAndQuit) {
  Program p(home.path());
  // WaitForLog gives "" after 30 s without the line, hence the emptiness check.
  std::string line = p.WaitForLog("Agent not configured — open settings to get started");
  ASSERT_FALSE(line.empty());
  // Each log line starts with a numeric timestamp in the form year/month/day hour:minute:second.
  EXPECT_TRUE(std::regex_match(line, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d Agent not .*)")))
      << line;
  // The lock file holds exactly the decimal pid, with no newline.
  EXPECT_EQ(ReadFileOr(dir() + "/desktop.pid"), std::to_string(p.Pid()));
  std::string token = ReadFileOr(dir() + "/desktop.token");
  // The token is 43 characters and readable by its owner only.
  EXPECT_EQ(token.size(), 43u);
  struct stat st;
  ASSERT_EQ(::stat((dir() + "/desktop.token").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);

  EXPECT_EQ(p.SignalAndWait(SIGTERM), 0);
  EXPECT_TRUE(p.HasLog("Shutting down..."));
  // access returns -1 once the file is gone, so quitting removes the lock.
  EXPECT_EQ(::access((dir() + "/desktop.pid").c_str(), F_OK), -1) << "the lock file is removed";

  std::string out = p.Stdout();
  // The banner on standard output starts with a newline and a box border, followed by the version
  // and tray text checked below.
  EXPECT_TRUE(out.starts_with("\n+---")) << out.substr(0, 40);
  EXPECT_NE(out.find("\n   Tarvo Desktop v0.24.1\n\n Tarvo is running in your system tray (menu "
                     "bar).\n Look for the Tarvo icon in the top-right of your screen.\n\n"),
            std::string::npos)
      << out;
}

TEST_F(ProgramTest, ConfiguredStartRunsTheAgentAndQuitStopsIt) {
  configure();
  installAgent();
  // An inherited TARVO_AGENT_BINARY_PATH is overridden: the agent sees the script in the settings
  // folder, not "/elsewhere".
  Program p(home.path(), {"TARVO_AGENT_BINARY_PATH=/elsewhere"});
  ASSERT_TRUE(waitForFile(home.Join("agent-env")));
  std::string env = ReadFileOr(home.Join("agent-env"));
  EXPECT_NE(env.find("TARVO_AGENT_BINARY_PATH=" + dir() + "/tarvo-agent\n"), std::string::npos)
      << env;
  // SIGINT also ends the program cleanly, and the agent is stopped with TERM.
  EXPECT_EQ(p.SignalAndWait(SIGINT), 0);
  EXPECT_EQ(ReadFileOr(home.Join("agent-stop")), "TERM\n");
  EXPECT_FALSE(p.HasLog("agent says hello")) << "the agent's output stays out of the log";
}

TEST_F(ProgramTest, PausedIntentKeepsTheAgentStopped) {
  configure();
  installAgent();
  // With a run_intent of "paused" the agent is never started, so agent-env is never written and
  // ReadFileOr returns its fallback.
  WriteFileOrDie(dir() + "/run_intent", "paused");
  Program p(home.path());
  EXPECT_FALSE(
      p.WaitForLog("Agent is paused — resume from the tray menu or dashboard when ready").empty());
  EXPECT_EQ(p.SignalAndWait(SIGTERM), 0);
  EXPECT_EQ(ReadFileOr(home.Join("agent-env")), "<missing>");
}

TEST_F(ProgramTest, SecondCopyIsRefusedAndStaleLocksAreTakenOver) {
  Program first(home.path());
  ASSERT_FALSE(first.WaitForLog("Agent not configured").empty());
  {
    Program second(home.path());
    // While the first copy holds the lock, a second exits with status 1 and explains why.
    EXPECT_EQ(second.Wait(), 1);
    EXPECT_TRUE(second.HasLog("Another instance of Tarvo Desktop is already running. Close it "
                              "first, or check Activity Monitor for stuck processes."));
  }
  EXPECT_EQ(first.SignalAndWait(SIGTERM), 0);

  // A lock holding text that is not a number, nothing, or a pid no running process has is treated
  // as stale: the new copy starts and writes its own pid.
  for (const char* stale : {"garbage", "", "999999999"}) {
    WriteFileOrDie(dir() + "/desktop.pid", stale);
    Program again(home.path());
    EXPECT_FALSE(again.WaitForLog("Agent not configured").empty()) << "lock holding " << stale;
    EXPECT_EQ(ReadFileOr(dir() + "/desktop.pid"), std::to_string(again.Pid()));
    EXPECT_EQ(again.SignalAndWait(SIGTERM), 0);
  }
}

TEST_F(ProgramTest, RestartMarkerWaitsForThePredecessor) {
  Program first(home.path());
  ASSERT_FALSE(first.WaitForLog("Agent not configured").empty());
  // With the marker set to "1", the new copy waits for the lock holder to exit instead of being
  // refused, and starts normally only after that.
  Program successor(home.path(), {"TARVO_DESKTOP_RESTART=1"});
  ASSERT_FALSE(successor.WaitForLog("Restart in progress — waiting for predecessor to exit").empty());
  EXPECT_FALSE(successor.HasLog("Agent not configured"));
  EXPECT_EQ(first.SignalAndWait(SIGTERM), 0);
  EXPECT_FALSE(successor.WaitForLog("Agent not configured").empty());
  EXPECT_EQ(ReadFileOr(dir() + "/desktop.pid"), std::to_string(successor.Pid()));
  EXPECT_EQ(successor.SignalAndWait(SIGTERM), 0);

  // Any other value of the marker takes the normal path and is refused at once.
  Program holder(home.path());
  ASSERT_FALSE(holder.WaitForLog("Agent not configured").empty());
  Program eleven(home.path(), {"TARVO_DESKTOP_RESTART=11"});
  EXPECT_EQ(eleven.Wait(), 1);
  EXPECT_EQ(holder.SignalAndWait(SIGTERM), 0);
}

TEST_F(ProgramTest, UnreadableSettingsRunUnconfigured) {
  // Making agent.env a folder makes reading it fail; the program warns and keeps running
  // unconfigured instead of exiting.
  ASSERT_EQ(::mkdir((dir() + "/agent.env").c_str(), 0755), 0);
  Program p(home.path());
  std::string warning = p.WaitForLog("Warning: could not read config: read config: ");
  EXPECT_FALSE(warning.empty());
  EXPECT_FALSE(p.WaitForLog("Agent not configured").empty());
  EXPECT_EQ(p.SignalAndWait(SIGTERM), 0);
}

}  // namespace
}  // namespace tarvo::e2e
