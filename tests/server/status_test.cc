/*
 * Tests the server's status and control endpoints against a fake agent, a fake clock and a fake
 * upstream service. Each fixture test fills agent fields under its mutex, sends an authorized
 * request through the harness and checks the exact JSON or status that comes back. The sync-mode
 * tests move the fake clock to exercise a 30-second cache of the service's answer, and count the
 * upstream requests to prove when the cache was used. A standalone test pins the uptime text
 * format.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "harness.h"
#include "server/jsonout.h"

namespace tarvo::server::testing {
namespace {

using namespace std::chrono_literals;

class StatusTest : public ServerTest {
 protected:
  // Members are built before the constructor body runs, so the clock exists when its address is
  // handed to the server, and it lives as long as the fixture.
  StatusTest() { server->SetClock(&clock); }
  FakeClock clock;
};

// With no alert set, the "alert" key is left out entirely, while empty sync fields still appear as
// empty strings; key order is fixed, so the whole body is compared, including its trailing
// newline.
TEST_F(StatusTest, KeysInOrderAndAbsentAlert) {
  {
    std::lock_guard lock(agent->mu);
    agent->state = agent::State::kRunning;
    agent->pid = 4242;
    agent->uptime = 90600ms;
    // An intent of "paused" is reported as "paused":true next to the running state.
    agent->intent = "paused";
    agent->session = "needs-login";
    // The activity time is given in seconds since the epoch and comes back as a UTC timestamp
    // ending in "Z".
    agent->activity = {"orders", 3, 7, TimePoint(std::chrono::seconds(1767225600))};
  }
  auto res = Authed("GET", "/api/status");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.Header("Content-Type"), "application/json");
  EXPECT_EQ(res.body,
            "{\"state\":\"running\",\"paused\":true,\"pid\":4242,\"uptime\":\"1m31s\","
            "\"version\":\"0.24.1\",\"last_sync_time\":\"\",\"last_sync_status\":\"\","
            "\"last_sync_dur\":\"\",\"sync_in_progress\":false,\"session\":\"needs-login\","
            "\"sync_mode\":\"full\",\"last_event\":\"orders\",\"last_event_count\":3,"
            "\"last_event_seq\":7,\"last_event_time\":\"2026-01-01T00:00:00Z\"}\n");
}

TEST_F(StatusTest, AlertAndSyncWithEscaping) {
  {
    std::lock_guard lock(agent->mu);
    agent->alert = "<b>&</b> \xff";
    agent->sync = {TimePoint(std::chrono::seconds(1767225605)), "success", "3m7s", true};
  }
  auto res = Authed("POST", "/api/status");  // any method
  EXPECT_THAT(res.body, ::testing::HasSubstr(
                            "\"version\":\"0.24.1\",\"alert\":\"\\u003cb\\u003e\\u0026\\u003c/b"
                            "\\u003e \xEF\xBF\xBD\",\"last_sync_time\":\"2026-01-01T00:00:05Z\","
                            "\"last_sync_status\":\"success\",\"last_sync_dur\":\"3m7s\","
                            "\"sync_in_progress\":true"));
}

// Durations are rounded to whole seconds with halves rounding up, so 90600ms becomes 91s and
// prints as "1m31s", and 59999ms rounds to 60s, giving "1m0s"; hours are not folded into days and
// zero minutes are kept between hours and seconds.
TEST(FormatUptime, RoundsToSeconds) {
  struct Case {
    Duration d;
    const char* want;
  } cases[] = {{0s, "0s"},         {400ms, "0s"},  {500ms, "1s"},         {45s, "45s"},
               {90600ms, "1m31s"}, {187s, "3m7s"}, {26h + 5s, "26h0m5s"}, {59999ms, "1m0s"}};
  for (const auto& c : cases) EXPECT_EQ(formatUptime(c.d), c.want);
}

TEST_F(StatusTest, SyncModeIsCachedFor30Seconds) {
  FakeService service;
  // The text after the JSON object is ignored: the service still reports read_only.
  service.Answer("/api/v1/status", 200, R"({"sync_mode":"read_only"} trailing)");
  // The trailing slashes on the service URL are dropped, so the request target is exactly
  // "/api/v1/status".
  WriteSettings(service.URL() + "//", "k1");
  auto mode = [&] {
    auto body = ParseFirstJSON(Authed("GET", "/api/status").body);
    return (*body)["sync_mode"].get<std::string>();
  };
  EXPECT_EQ(mode(), "read_only");
  clock.Advance(29s);
  EXPECT_EQ(mode(), "read_only");
  // Both lookups within 29s were served by a single upstream request.
  ASSERT_EQ(service.Requests().size(), 1u);
  EXPECT_EQ(service.Requests()[0].method, "GET");
  EXPECT_EQ(service.Requests()[0].target, "/api/v1/status");
  EXPECT_EQ(service.Requests()[0].authorization, "Bearer k1");
  EXPECT_EQ(service.Requests()[0].userAgent, "Tarvo-Desktop/dev (linux; amd64)");

  // After a failure the last known mode is kept and the next request asks again.
  clock.Advance(2s);
  // At 31s the cache has expired; a 500 answer keeps the earlier mode but is not cached, so each
  // of the next two lookups asks again, bringing the count to 3.
  service.Answer("/api/v1/status", 500, "{}");
  EXPECT_EQ(mode(), "read_only");
  EXPECT_EQ(mode(), "read_only");
  EXPECT_EQ(service.Requests().size(), 3u);

  // An empty object means "full", and is cached like any answer.
  service.Answer("/api/v1/status", 200, "{}");
  // An object with no sync_mode gives "full" and is cached, so only one more request is made and
  // the count becomes 4.
  EXPECT_EQ(mode(), "full");
  EXPECT_EQ(mode(), "full");
  EXPECT_EQ(service.Requests().size(), 4u);
}

TEST_F(StatusTest, SyncModeAskedAgainAfterTheClockIsSetBack) {
  FakeService service;
  service.Answer("/api/v1/status", 200, R"({"sync_mode":"read_only"})");
  WriteSettings(service.URL(), "k1");
  EXPECT_THAT(Authed("GET", "/api/status").body,
              ::testing::HasSubstr("\"sync_mode\":\"read_only\""));
  service.Answer("/api/v1/status", 200, R"({"sync_mode":"full"})");
  // A clock that moves backwards makes the cached answer count as stale, so a second request
  // fetches the new mode.
  clock.Advance(-1h);
  EXPECT_THAT(Authed("GET", "/api/status").body, ::testing::HasSubstr("\"sync_mode\":\"full\""));
  EXPECT_EQ(service.Requests().size(), 2u);
}

TEST_F(StatusTest, SyncModeBadAnswers) {
  FakeService service;
  WriteSettings(service.URL(), "k1");
  // An array, a non-string sync_mode, text that is not JSON and an empty body all fall back to
  // "full", and none of them is cached.
  for (std::string body : {"[]", "{\"sync_mode\":5}", "not json", ""}) {
    service.Answer("/api/v1/status", 200, body);
    auto res = Authed("GET", "/api/status");
    EXPECT_THAT(res.body, ::testing::HasSubstr("\"sync_mode\":\"full\"")) << body;
  }
  EXPECT_EQ(service.Requests().size(), 4u);  // nothing was cached
}

TEST_F(StatusTest, NoKeyMeansFullWithoutAsking) {
  FakeService service;
  // An empty API key gives "full" and no upstream request at all.
  WriteSettings(service.URL(), "");
  EXPECT_THAT(Authed("GET", "/api/status").body, ::testing::HasSubstr("\"sync_mode\":\"full\""));
  EXPECT_TRUE(service.Requests().empty());
}

TEST_F(StatusTest, Controls) {
  struct Case {
    const char* path;
    const char* call;
  } cases[] = {{"/api/start", "Resume"},
               {"/api/stop", "Pause"},
               {"/api/restart", "RestartExplicit"},
               {"/api/reconnect", "RestartExplicit"}};
  for (const auto& c : cases) {
    auto res = Authed("GET", c.path);
    // A GET to a control path gets 405 and never reaches the agent.
    EXPECT_EQ(res.status, 405) << c.path;
    EXPECT_EQ(res.body, "method not allowed\n");
    EXPECT_TRUE(agent->Calls().empty());
  }
  for (const auto& c : cases) {
    auto res = Authed("POST", c.path);
    EXPECT_EQ(res.status, 200) << c.path;
    EXPECT_EQ(res.body, "");
    EXPECT_EQ(agent->Calls().back(), c.call);
  }
  {
    std::lock_guard lock(agent->mu);
    // A failing control result becomes a 500 whose body is the error message plus a newline.
    agent->controlResult = Fail("restart agent: paused by user");
  }
  auto res = Authed("POST", "/api/restart");
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.body, "restart agent: paused by user\n");
}

}  // namespace
}  // namespace tarvo::server::testing
