// The dashboard of the running program, reached over real HTTP as a browser would.

#include <httplib.h>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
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

int portFrom(const std::string& line) {
  std::smatch m;
  if (!std::regex_search(line, m, std::regex(R"(Dashboard: http://127\.0\.0\.1:(\d+)$)"))) return 0;
  return std::stoi(m[1]);
}

class DashboardTest : public ::testing::Test {
 protected:
  // Each test gets a fresh home with its settings folder and fake xdg-open before anything is
  // launched.
  void SetUp() override { prepareHome(home.path()); }
  // Starts the program and learns its port from the dashboard line.
  std::unique_ptr<Program> launch(const std::vector<std::string>& env = {}) {
    auto p = std::make_unique<Program>(home.path(), env);
    port = portFrom(p->WaitForLog("Dashboard: http://127.0.0.1:"));
    // The token file is read only after the dashboard line has been logged.
    token = ReadFileOr(settingsDir(home.path()) + "/desktop.token");
    return p;
  }
  // The same cookie the dashboard sets at handover, so API calls can skip the query-token step.
  httplib::Headers cookie() { return {{"Cookie", "tarvo_desktop_auth=" + token}}; }

  TempDir home;
  int port = 0;
  std::string token;
};

TEST_F(DashboardTest, OpensTheBrowserWithTheTokenAndGuardsTheApi) {
  auto p = launch();
  // A fresh home is expected to get a port from 1993 to 2003; SecondProgramMovesToAnotherPort
  // checks that a second instance takes a different one.
  ASSERT_GE(port, 1993);
  ASSERT_LE(port, 2003);
  EXPECT_FALSE(p->HasLog(token)) << "the token is never logged";
  // The fake xdg-open records the address it was asked to open, which must carry the token in its
  // query.
  ASSERT_TRUE(waitForFile(home.Join("opened")));
  EXPECT_EQ(ReadFileOr(home.Join("opened")),
            "http://127.0.0.1:" + std::to_string(port) + "/?token=" + token + "\n");

  httplib::Client client("127.0.0.1", port);
  // No cookie and a wrong cookie both get 401; only the exact token passes.
  auto refused = client.Get("/api/status");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
  auto wrong = client.Get("/api/status", {{"Cookie", "tarvo_desktop_auth=wrong"}});
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 401);
  auto status = client.Get("/api/status", cookie());
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status, 200);
  // With no agent.env the agent is reported as stopped.
  EXPECT_NE(status->body.find("\"state\":\"stopped\""), std::string::npos) << status->body;
  EXPECT_EQ(p->SignalAndWait(SIGTERM), 0);
}

TEST_F(DashboardTest, LiveStreamReceivesAgentLinesAndIsDroppedAtQuit) {
  std::string dir = settingsDir(home.path());
  // The settings only need to mark the agent as configured so that the program starts the script
  // below.
  WriteFileOrDie(dir + "/agent.env", "TARVO_API_URL=http://127.0.0.1:9\nTARVO_API_KEY=key\n");
  // The fake agent prints a numbered tick every 50 ms forever, giving the stream a steady supply.
  WriteScript(dir + "/tarvo-agent", "i=0\nwhile :; do i=$((i+1)); echo tick $i; sleep 0.05; done\n");
  auto p = launch();
  ASSERT_GT(port, 0);

  std::atomic<bool> gotLine{false};
  std::atomic<bool> ended{false};
  // The callback returns true to keep receiving, so the GET returns only when the server closes
  // the stream or the read times out.
  std::thread viewer([&] {
    httplib::Client client("127.0.0.1", port);
    // A 60 s read timeout keeps gaps between lines from ending the request, so the viewer's quick
    // return after SIGTERM shows the server dropped the stream.
    client.set_read_timeout(60, 0);
    auto res = client.Get("/logs/stream", cookie(), [&](const char* data, size_t n) {
      if (std::string_view(data, n).find("tick") != std::string_view::npos) gotLine = true;
      return true;
    });
    ended = true;
  });
  // Polls for up to 3000 × 10 ms = 30 s for the first tick.
  for (int i = 0; i < 3000 && !gotLine; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gotLine);
  EXPECT_EQ(p->SignalAndWait(SIGTERM), 0);
  viewer.join();
  EXPECT_TRUE(ended);
}

TEST_F(DashboardTest, RefusesWhatAnAttackerWouldTry) {
  std::string tmp = home.Join("tmp");
  ASSERT_TRUE(MakeDirs(tmp, 0755));
  // Pointing TMPDIR into the test home fixes the one folder screenshots may come from.
  auto p = launch({"TMPDIR=" + tmp});
  ASSERT_GT(port, 0);
  httplib::Client client("127.0.0.1", port);
  std::string tokenQuery = "?token=" + token;

  // The token in the query is accepted on GET only, and then only to set the cookie.
  auto post = client.Post("/api/start" + tokenQuery, "", "application/x-www-form-urlencoded");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 401);
  EXPECT_EQ(post->body, "unauthorized\n");
  // Query parameters other than the token come back sorted in the page, with the token removed:
  // "?token=…&b=2&a=1" yields "/logs?a=1&b=2".
  auto handover = client.Get("/logs" + tokenQuery + "&b=2&a=1");
  ASSERT_TRUE(handover);
  EXPECT_EQ(handover->status, 200);
  EXPECT_NE(handover->get_header_value("Set-Cookie").find("HttpOnly"), std::string::npos);
  EXPECT_NE(handover->body.find("/logs?a=1&b=2"), std::string::npos) << handover->body;

  // Screenshots come only from the temporary folder, whatever the path says.
  WriteFileOrDie(tmp + "/shot.png", "a screenshot");
  auto shot = client.Get("/screenshot?path=" + tmp + "/shot.png", cookie());
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->status, 200);
  EXPECT_EQ(shot->body, "a screenshot");
  WriteFileOrDie(home.Join("secret.png"), "not for you");
  // The link lies inside the temporary folder but points to a file outside it.
  ASSERT_EQ(::symlink(home.Join("secret.png").c_str(), (tmp + "/link.png").c_str()), 0);
  // Each path leaves the temporary folder in a different way: absolute, "..", an encoded "..",
  // outside directly, or through the link; "root:" would show that /etc/passwd leaked.
  for (std::string path : {std::string("/etc/passwd"), tmp + "/../secret.png",
                           tmp + "/%2e%2e/secret.png", home.Join("secret.png"), tmp + "/link.png"}) {
    auto shot = client.Get("/screenshot?path=" + path, cookie());
    ASSERT_TRUE(shot);
    EXPECT_NE(shot->status, 200) << path;
    EXPECT_EQ(shot->body.find("not for you"), std::string::npos);
    EXPECT_EQ(shot->body.find("root:"), std::string::npos);
  }
  auto unknown = client.Get("/no/such/page", cookie());
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);
  EXPECT_EQ(p->SignalAndWait(SIGTERM), 0);
}

TEST_F(DashboardTest, SecondProgramMovesToAnotherPort) {
  auto first = launch();
  int firstPort = port;
  // A separate home gives the second instance its own lock and settings, so only the port can
  // clash.
  TempDir otherHome;
  prepareHome(otherHome.path());
  Program second(otherHome.path());
  int secondPort = portFrom(second.WaitForLog("Dashboard: http://127.0.0.1:"));
  EXPECT_NE(secondPort, 0);
  EXPECT_NE(secondPort, firstPort);
  EXPECT_EQ(second.SignalAndWait(SIGTERM), 0);
  EXPECT_EQ(first->SignalAndWait(SIGTERM), 0);
}

}  // namespace
}  // namespace tarvo::e2e
