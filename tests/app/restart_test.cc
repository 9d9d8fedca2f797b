/*
 * Tests restarting the application. restartSelf locates its own executable and launches a
 * successor, then calls quit and then exit with 0; it stops before quitting if locating or
 * launching fails. spawnDetached opens a bundle with the open tool as a new instance, passing the
 * restart marker through --env, or runs a plain executable in its own session. The successor's
 * environment drops every inherited restart entry and gets one marker appended at the end.
 */
#include "app/restart.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "testing/testing.h"

namespace tarvo::app {
namespace {

using ::testing::ElementsAre;

struct Launch {
  std::string path;
  std::vector<std::string> args, env;
};

// Both restart entries in the given environment, one true and one empty, are removed and a single
// TARVO_DESKTOP_RESTART=1 is appended last. The arguments pass through unchanged.
TEST(RestartSelf, LaunchesThenQuitsThenExits) {
  tarvo::testing::TempDir home;
  tarvo::testing::ScopedEnv env("HOME", home.path().c_str());
  std::vector<std::string> order;
  Launch got;
  auto st =
      restartSelf([] { return Expected<std::string>("/opt/tarvo/tarvo-desktop"); },
                  [&](const std::string& p, const std::vector<std::string>& a,
                      const std::vector<std::string>& e) {
                    order.push_back("launch");
                    got = {p, a, e};
                    return Status();
                  },
                  [&] { order.push_back("quit"); },
                  [&](int code) { order.push_back("exit " + std::to_string(code)); }, {"--flag"},
                  {"A=1", "TARVO_DESKTOP_RESTART=true", "B=2", "TARVO_DESKTOP_RESTART="});
  EXPECT_TRUE(st);
  EXPECT_THAT(order, ElementsAre("launch", "quit", "exit 0"));
  EXPECT_EQ(got.path, "/opt/tarvo/tarvo-desktop");
  EXPECT_THAT(got.args, ElementsAre("--flag"));
  EXPECT_THAT(got.env, ElementsAre("A=1", "B=2", "TARVO_DESKTOP_RESTART=1"));
}

// A locate failure returns before the null launcher and exit callbacks could be called. A launch
// failure through the open tool is wrapped as "spawn successor", and quit is never called.
TEST(RestartSelf, FailuresStopNothing) {
  bool quit = false;
  auto st = restartSelf([] { return Expected<std::string>(Fail("no bundle")); }, nullptr,
                        [&] { quit = true; }, nullptr, {}, {});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "locate self: no bundle");

  DetachedTools tools{[](auto&&...) { return Status(Fail("exit status 1")); }, nullptr};
  st = restartSelf([] { return Expected<std::string>("/Applications/Tarvo Desktop.app"); },
                   [&](const std::string& p, const std::vector<std::string>& a,
                       const std::vector<std::string>& e) { return spawnDetached(p, a, e, tools); },
                   [&] { quit = true; }, nullptr, {}, {});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(),
            "spawn successor: open /Applications/Tarvo Desktop.app: exit status 1");
  EXPECT_FALSE(quit);
}

// An empty argument list adds no "--args"; otherwise the arguments follow that flag unchanged.
TEST(SpawnDetached, BundleIsOpenedAsNewInstance) {
  std::vector<std::vector<std::string>> runs;
  DetachedTools tools{[&](const std::string& tool, const std::vector<std::string>& args,
                          const std::vector<std::string>& env) {
                        std::vector<std::string> r{tool};
                        r.insert(r.end(), args.begin(), args.end());
                        runs.push_back(r);
                        EXPECT_EQ(env.size(), 2u);  // the open tool gets the whole environment
                        return Status();
                      },
                      nullptr};
  std::vector<std::string> env = {"PATH=/bin", kRestartMarker};
  ASSERT_TRUE(spawnDetached("/Applications/Tarvo.app", {}, env, tools));
  ASSERT_TRUE(spawnDetached("/Applications/Tarvo.app", {"-x", "y"}, env, tools));
  EXPECT_THAT(runs[0], ElementsAre("open", "-n", "--env", "TARVO_DESKTOP_RESTART=1", "-a",
                                   "/Applications/Tarvo.app"));
  EXPECT_THAT(runs[1], ElementsAre("open", "-n", "--env", "TARVO_DESKTOP_RESTART=1", "-a",
                                   "/Applications/Tarvo.app", "--args", "-x", "y"));
}

// The script writes its arguments, the marker value and its session id to a temporary file and
// then renames it, so the reader never sees half a line. The reader polls up to 20000 times, 1 ms
// apart.
TEST(SpawnDetached, PlainExecutableRunsDetached) {
  tarvo::testing::TempDir d;
  std::string out = d.Join("out");
  tarvo::testing::WriteScript(
      d.Join("succ"), "echo \"$@|$TARVO_DESKTOP_RESTART|$(ps -o sid= -p $$ | tr -d ' ')\" > " +
                          out + ".tmp && mv " + out + ".tmp " + out + "\n");
  ASSERT_TRUE(spawnDetached(d.Join("succ"), {"a", "b c"}, {"PATH=/usr/bin:/bin", kRestartMarker}));
  std::string got;
  for (int i = 0; i < 20000 && (got = tarvo::testing::ReadFileOr(out)) == "<missing>"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Its own session: the session id is its own process id's session, not ours.
  EXPECT_THAT(got, ::testing::StartsWith("a b c|1|"));
  // The line must not end with this test's own session id, which shows the successor runs outside
  // our session.
  EXPECT_EQ(got.find("|" + std::to_string(::getsid(0)) + "\n"), std::string::npos);

  // A missing executable makes the spawn itself fail, and the error carries the fork/exec message.
  auto st = spawnDetached(d.Join("missing"), {}, {});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "spawn " + d.Join("missing") + ": fork/exec " +
                                      d.Join("missing") + ": no such file or directory");
}

}  // namespace
}  // namespace tarvo::app
