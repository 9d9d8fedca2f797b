/*
 * Tests the server's admission guard by passing requests straight to Server::Handle through the
 * harness and checking status, headers and body. A request is admitted by the auth cookie, or on
 * GET only by a query token. The token is traded for a cookie and a page that redirects to the
 * same address with the token removed. Refusals come in two forms chosen by method, path and
 * Accept. Further cases cover the root redirect, exact routing of unknown and open paths, clean-up
 * redirects for unclean paths, and the wantsHTML helper on its own.
 */
#include "server/guard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "harness.h"

namespace tarvo::server::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Adds nothing to ServerTest, so each test starts with a fresh server, fake agent and temporary
// HOME.
class GuardTest : public ServerTest {};

TEST_F(GuardTest, CookieAdmits) {
  // Authed attaches the cookie holding kToken, so this is the plain cookie path with no token
  // hand-over and no Set-Cookie.
  auto res = Authed("GET", "/api/status");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.Header("Content-Type"), "application/json");
}

TEST_F(GuardTest, TokenInQuerySetsCookieAndStripsIt) {
  // The extra tab parameter lets the test see that other parameters survive into the redirect
  // address while the token is dropped.
  auto res = Do("GET", std::string("/logs?token=") + kToken + "&tab=x");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.Header("Set-Cookie"),
            std::string("tarvo_desktop_auth=") + kToken + "; Path=/; HttpOnly; SameSite=Strict");
  EXPECT_EQ(res.Header("Content-Type"), "text/html; charset=utf-8");
  // The page redirects twice over, by meta refresh and by script, and both point at the address
  // with only tab=x left.
  EXPECT_EQ(res.body,
            "<!DOCTYPE html><html><head><meta http-equiv=\"refresh\" content=\"0;url=/logs?tab=x\">"
            "</head><body><script>window.location=\"/logs?tab=x\"</script></body></html>");
  // The handler itself was not run for the hand-over.
  EXPECT_TRUE(agent->Calls().empty());
}

TEST_F(GuardTest, RemainingParametersAreReencodedInKeyOrder) {
  std::string token = kToken;
  // Each target is paired with the address its redirect page must name.
  struct Case {
    std::string target;
    std::string address;
  } cases[] = {
      {"/logs?b=2&token=" + token + "&a=1", "/logs?a=1&b=2"},
      {"/logs?token=" + token, "/logs"},
      {"/logs?token=" + token + "&token=other", "/logs"},
      {"/logs?q=a+b%26c&token=" + token + "&q=%3Cx%3E", "/logs?q=a+b%26c&q=%3Cx%3E"},
      {"/logs?bad=%zz&token=" + token + "&ok=1", "/logs?ok=1"},
  };
  // Traced: "b=2&token=…&a=1" loses the token and is sorted to "a=1&b=2". A repeated token is
  // removed every time. Both q values stay in their order with their encoding intact. A pair that
  // fails to decode, like bad=%zz, is dropped.
  for (const auto& c : cases) {
    auto res = Do("GET", c.target);
    EXPECT_EQ(res.status, 200) << c.target;
    // Only the meta refresh attribute is matched; the closing quote pins the whole address rather
    // than a prefix.
    EXPECT_THAT(res.body, HasSubstr("content=\"0;url=" + c.address + "\"")) << c.target;
  }
}

TEST_F(GuardTest, RefusalForms) {
  std::string token = kToken;
  struct Case {
    std::string method, target, accept, cookie;
    bool page;  // the HTML refusal page rather than the plain 401
  } cases[] = {
      {"GET", "/settings", "", "", true},
      {"GET", "/settings", "text/html,application/xhtml+xml", "", true},
      {"GET", "/logs", "*/*", "", true},
      {"GET", "/settings", "application/json", "", false},
      {"GET", "/api/status", "text/html", "", false},
      {"GET", "/logs/stream", "", "", false},
      {"GET", "/logs/download", "text/html", "", false},
      {"GET", "/screenshot?path=/tmp/a.png", "", "", false},
      {"POST", "/settings", "text/html", "", false},
      // A token in the query counts only on GET.
      {"POST", "/api/start?token=" + token, "", "", false},
      {"HEAD", "/logs?token=" + token, "", "", false},
      // Wrong and malformed cookies.
      {"GET", "/api/status", "", "tarvo_desktop_auth=wrong", false},
      {"GET", "/api/status", "", "tarvo_desktop_auth=", false},
      {"GET", "/api/status", "", std::string("tarvo_desktop_auth=\"") + kToken, false},
      {"GET", "/api/status", "", std::string("other=") + kToken, false},
      {"GET", "/api/status", "", "=;;;==;tarvo_desktop_auth", false},
  };
  // Only the headers a case fills in are sent, so an empty accept or cookie means the header is
  // absent, not sent blank.
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (!c.accept.empty()) headers.emplace_back("Accept", c.accept);
    if (!c.cookie.empty()) headers.emplace_back("Cookie", c.cookie);
    auto res = Do(c.method, c.target, headers);
    // Placed after Do, the trace still labels every expectation below it with the case at hand.
    SCOPED_TRACE(c.method + " " + c.target + " cookie=" + c.cookie);
    EXPECT_EQ(res.status, 401);
    if (c.page) {
      EXPECT_EQ(res.Header("Content-Type"), "text/html; charset=utf-8");
      EXPECT_EQ(res.Header("Cache-Control"), "no-store");
      EXPECT_THAT(res.body, HasSubstr("<title>Tarvo Desktop - Open From App</title>"));
      EXPECT_THAT(res.body, HasSubstr("href=\"/auth/start\""));
      EXPECT_THAT(res.body, HasSubstr("/favicon.png"));
    } else {
      EXPECT_EQ(res.body, "unauthorized\n");
      EXPECT_EQ(res.Header("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(res.Header("X-Content-Type-Options"), "nosniff");
    }
  }
  // No refused request reached the agent, so its call log stays empty across every case.
  EXPECT_TRUE(agent->Calls().empty());
}

// A stale cookie does not veto a valid query token; the token admits the request and a fresh
// cookie is issued.
TEST_F(GuardTest, WrongCookieDoesNotBlockToken) {
  auto res =
      Do("GET", std::string("/logs?token=") + kToken, {{"Cookie", "tarvo_desktop_auth=old"}});
  EXPECT_EQ(res.status, 200);
  EXPECT_THAT(res.Header("Set-Cookie"), StartsWith("tarvo_desktop_auth="));
}

TEST_F(GuardTest, CookieAmongOthersAndQuoted) {
  // The first cookie finds the auth pair among others separated by "; ". The second shows that a
  // value wrapped in a matching pair of quotes is accepted, unlike the one-sided quote refused in
  // RefusalForms.
  for (std::string cookie : {std::string("a=1; tarvo_desktop_auth=") + kToken + "; b=2",
                             std::string("tarvo_desktop_auth=\"") + kToken + "\""}) {
    auto res = Do("GET", "/api/status", {{"Cookie", cookie}});
    EXPECT_EQ(res.status, 200) << cookie;
  }
}

TEST_F(GuardTest, Root) {
  // Unconfigured: to setup without any guard.
  auto res = Do("GET", "/");
  // With no settings stored, the root sends the browser to /setup before any guard runs, so no
  // cookie is needed.
  EXPECT_EQ(res.status, 307);
  EXPECT_EQ(res.Header("Location"), "/setup");

  // Once settings exist, the root is guarded like the other pages.
  WriteSettings("http://127.0.0.1:9", "key");
  res = Do("GET", "/");
  EXPECT_EQ(res.status, 401);
  // The token hand-over works on the root too, and with no other parameters left it redirects to
  // "/".
  res = Do("GET", std::string("/?token=") + kToken);
  EXPECT_EQ(res.status, 200);
  EXPECT_THAT(res.body, HasSubstr("content=\"0;url=/\""));
  res = Authed("GET", "/");
  // Once admitted, the root is a temporary redirect to the logs page.
  EXPECT_EQ(res.status, 307);
  EXPECT_EQ(res.Header("Location"), "/logs");
}

TEST_F(GuardTest, UnknownPathsAndOpenRoutes) {
  // Routing matches exact paths, so "/logs/" with a trailing slash misses. An unknown path answers
  // 404 rather than 401 even without a cookie.
  for (std::string path : {"/nothing", "/api/nothing", "/logs/", "/setup", "/auth/start"}) {
    auto res = Do("GET", path);
    EXPECT_EQ(res.status, 404) << path;
    EXPECT_EQ(res.body, "404 page not found\n") << path;
  }
  // These static assets are served with no cookie at all.
  for (std::string path : {"/favicon.png", "/fonts/cabinet-grotesk.ttf", "/mascot/idle.png",
                           "/mascot/manifest.json"}) {
    EXPECT_EQ(Do("GET", path).status, 200) << path;
  }
}

TEST_F(GuardTest, UncleanPathsAreRedirectedNotRouted) {
  struct Case {
    std::string target, location;
  } cases[] = {
      {"/mascot/../api/status", "/api/status"},
      {"//api/status", "/api/status"},
      {"/logs/./?x=1", "/logs/?x=1"},
      {"/mascot", "/mascot/"},
  };
  // Traced: ".." removes the "mascot" segment, "//" collapses to "/", "./" is dropped with the
  // query carried into Location unchanged, and "/mascot" gains a trailing slash. Each answer is a
  // 301 rather than the routed page.
  for (const auto& c : cases) {
    auto res = Do("GET", c.target);
    EXPECT_EQ(res.status, 301) << c.target;
    EXPECT_EQ(res.Header("Location"), c.location) << c.target;
  }
}

TEST(WantsHTML, AcceptHeader) {
  struct Case {
    const char* accept;
    bool want;
  } cases[] = {{nullptr, true},
               {"", true},
               {"text/html", true},
               {"application/json, */*;q=0.1", true},
               {"application/json", false},
               {"text/event-stream", false}};
  for (const auto& c : cases) {
    http::Request req;
    if (c.accept) req.headers.emplace("Accept", c.accept);
    EXPECT_EQ(wantsHTML(req), c.want) << (c.accept ? c.accept : "(none)");
  }
}

}  // namespace
}  // namespace tarvo::server::testing
