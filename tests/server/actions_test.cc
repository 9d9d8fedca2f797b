/*
 * Drives the dashboard's action endpoints (connection test, sync now, approve upload) against a
 * FakeService and checks both what the dashboard answers and which requests reached the service.
 * Each case sets the service's answer for a target before making the call, and Requests() then
 * shows the method, target, headers and body that were forwarded. WriteSettings changes which URL
 * and key the server uses between calls. Invalid input is expected to forward nothing, which the
 * empty request lists confirm.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "base/fs.h"
#include "harness.h"

namespace tarvo::server::testing {
namespace {

class ActionsTest : public ServerTest {
 protected:
  FakeService service;
};

// The body spells the URL key in upper case and adds an unknown field, yet all five cases reach
// the service, so neither stops the request.
TEST_F(ActionsTest, TestConnectionAnswers) {
  std::string url = service.URL() + "/";
  struct Case {
    int status;
    const char* want;
  } cases[] = {
      {200, "{\"ok\":true}\n"},
      {204, "{\"ok\":true}\n"},
      {401, "{\"ok\":false,\"error\":\"API key is invalid\"}\n"},
      {403, "{\"ok\":false,\"error\":\"Unexpected response from server (HTTP 403)\"}\n"},
      {500, "{\"ok\":false,\"error\":\"Unexpected response from server (HTTP 500)\"}\n"},
  };
  // The dashboard answers 200 whatever the service says; the result is in "ok": 200 and 204
  // succeed, 401 names the key, and other codes are quoted in the message.
  for (const auto& c : cases) {
    service.Answer("/api/v1/status", c.status, "{}");
    auto res = Authed("POST", "/api/test-connection",
                      R"({"API_URL":")" + url + R"(","api_key":"typed","extra":1})");
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.Header("Content-Type"), "application/json");
    EXPECT_EQ(res.body, c.want) << c.status;
  }
  auto reqs = service.Requests();
  ASSERT_EQ(reqs.size(), 5u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].target, "/api/v1/status");  // the trailing slash is dropped
  // The key typed into the request body is the one sent, not a stored one.
  EXPECT_EQ(reqs[0].authorization, "Bearer typed");
}

TEST_F(ActionsTest, TestConnectionInvalidBodies) {
  // Empty, non-JSON, non-object and wrongly typed bodies all get the same error, and nothing is
  // sent to the service.
  for (std::string body : {"", "not json", "[1]", "{\"api_url\":5}", "\"x\""}) {
    auto res = Authed("POST", "/api/test-connection", body);
    EXPECT_EQ(res.body, "{\"ok\":false,\"error\":\"Invalid request body\"}\n") << body;
  }
  EXPECT_TRUE(service.Requests().empty());
  EXPECT_EQ(Authed("GET", "/api/test-connection").status, 405);
}

TEST_F(ActionsTest, TestConnectionUnreachable) {
  // A closed port and non-HTTP schemes all get the same "could not connect" message.
  for (std::string url : {"http://127.0.0.1:1", "ftp://127.0.0.1/", "file:///etc"}) {
    auto res =
        Authed("POST", "/api/test-connection", R"({"api_url":")" + url + R"(","api_key":"k"})");
    EXPECT_EQ(res.body, "{\"ok\":false,\"error\":\"Could not connect — check the API URL\"}\n")
        << url;
  }
}

TEST_F(ActionsTest, SyncNow) {
  // No settings, and a URL with an empty key, are both "not configured", and no request goes out.
  EXPECT_EQ(Authed("POST", "/api/sync-now").body,
            "{\"ok\":false,\"error\":\"Agent not configured\"}\n");
  WriteSettings(service.URL(), "");
  EXPECT_EQ(Authed("POST", "/api/sync-now").body,
            "{\"ok\":false,\"error\":\"Agent not configured\"}\n");
  EXPECT_TRUE(service.Requests().empty());

  WriteSettings(service.URL(), "key-1");
  struct Case {
    int status;
    const char* want;
  } cases[] = {{202, "{\"ok\":true}\n"},
               {401, "{\"ok\":false,\"error\":\"API key rejected\"}\n"},
               {500, "{\"ok\":false,\"error\":\"Server error\"}\n"}};
  // 202 means success, 401 a rejected key, and 500 a server error.
  for (const auto& c : cases) {
    service.Answer("/api/v1/sync/request", c.status, "{}");
    EXPECT_EQ(Authed("POST", "/api/sync-now").body, c.want) << c.status;
  }
  auto reqs = service.Requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].contentType, "application/json");
  EXPECT_EQ(reqs[0].authorization, "Bearer key-1");
  // The request is a POST labelled application/json but with an empty body.
  EXPECT_EQ(reqs[0].body, "");

  // An unreachable service gets the same "Server error" answer as a 500.
  WriteSettings("http://127.0.0.1:1", "key-1");
  EXPECT_EQ(Authed("POST", "/api/sync-now").body, "{\"ok\":false,\"error\":\"Server error\"}\n");
}

TEST_F(ActionsTest, ApproveUploadPassesTheAnswerThrough) {
  EXPECT_EQ(Authed("GET", "/api/push-once").status, 405);
  WriteSettings(service.URL(), "key-2");
  // Unlike sync-now, approve upload passes the service's status and body through unchanged: a 409
  // stays a 409.
  service.Answer("/api/v1/sync/approve_upload", 409, R"({"error":"nothing to approve"})");
  auto res = Authed("POST", "/api/push-once");
  EXPECT_EQ(res.status, 409);
  EXPECT_EQ(res.Header("Content-Type"), "application/json");
  EXPECT_EQ(res.body, R"({"error":"nothing to approve"})");
  auto reqs = service.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/api/v1/sync/approve_upload");
  // No Content-Type is sent on this POST.
  EXPECT_FALSE(reqs[0].hasContentType);
  EXPECT_EQ(reqs[0].userAgent, "Tarvo-Desktop/dev (linux; amd64)");
}

TEST_F(ActionsTest, AlwaysPushEmptiesTheSyncModeCache) {
  WriteSettings(service.URL(), "key-3");
  service.Answer("/api/v1/status", 200, R"({"sync_mode":"read_only"})");
  Authed("GET", "/api/status");
  Authed("GET", "/api/status");
  // The second status read is served from the cache, so the service has seen only one request.
  ASSERT_EQ(service.Requests().size(), 1u);  // cached
  // Answers are keyed by the full target, so the 500 applies only if the request carries
  // always=true.
  service.Answer("/api/v1/sync/approve_upload?always=true", 500, "oops");
  auto res = Authed("POST", "/api/always-push");
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.body, "oops");
  // Even after always-push fails, the next status read goes to the service again, making three
  // requests in all.
  service.Answer("/api/v1/status", 200, R"({"sync_mode":"full"})");
  EXPECT_THAT(Authed("GET", "/api/status").body, ::testing::HasSubstr("\"sync_mode\":\"full\""));
  EXPECT_EQ(service.Requests().size(), 3u);
}

TEST_F(ActionsTest, ApproveUploadFailures) {
  // Unreadable settings: the settings file is a folder.
  ASSERT_TRUE(MakeDirs(config::EnvPath(), 0755));
  auto res = Authed("POST", "/api/push-once");
  // Unreadable settings give 503 with a plain-text "not configured".
  EXPECT_EQ(res.status, 503);
  EXPECT_EQ(res.body, "not configured\n");
  ASSERT_EQ(::rmdir(config::EnvPath().c_str()), 0);

  WriteSettings("http://127.0.0.1:1", "k");
  res = Authed("POST", "/api/always-push");
  // The body looks like JSON but is labelled text/plain.
  EXPECT_EQ(res.status, 502);
  EXPECT_EQ(res.body, "{\"error\":\"server unreachable\"}\n");
  EXPECT_EQ(res.Header("Content-Type"), "text/plain; charset=utf-8");
}

}  // namespace
}  // namespace tarvo::server::testing
