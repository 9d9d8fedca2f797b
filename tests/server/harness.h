/*
 * Each fixture owns a TempDir and points HOME at it, so config::Write, config::Read and
 * config::DefaultDir all work inside that directory. The constructor hands the FakeAgent to the
 * Server and keeps only a raw pointer for tests to inspect calls and subscribers. Make turns a
 * target string into an http::Request. Do and Authed feed that request to Server::Handle and
 * return the Response it filled.
 */
#pragma once
// A server over a fake agent, with its settings directory in a fresh HOME, and requests
// answered without sockets.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "config/config.h"
#include "fakes.h"
#include "server/http/query.h"
#include "server/server.h"
#include "testing/testing.h"

namespace tarvo::server::testing {

// The only token the server is built with, so a cookie or query token matches only this exact
// value.
inline constexpr const char* kToken = "test-token-0123456789";

class ServerTest : public ::testing::Test {
 protected:
  // home_ is given dir_'s path, which works because dir_ is declared before home_ and so is built
  // first.
  ServerTest() : home_("HOME", dir_.path().c_str()) {
    auto fake = std::make_unique<FakeAgent>();
    // The raw pointer is taken before the unique_ptr moves into the server, and it stays valid
    // only while server holds the agent.
    agent = fake.get();
    server = std::make_unique<Server>(std::move(fake), "0.24.1", kToken);
  }

  // A request as a browser would send it: the target split into path (decoded) and query.
  static http::Request Make(std::string method, std::string target,
                            std::vector<std::pair<std::string, std::string>> headers = {},
                            std::string body = "") {
    http::Request req;
    req.method = std::move(method);
    std::string path = target;
    // Only the first '?' splits the target, so "/a?x=1?y" gives path "/a" and rawQuery "x=1?y".
    if (size_t q = target.find('?'); q != std::string::npos) {
      path = target.substr(0, q);
      req.rawQuery = target.substr(q + 1);
    }
    // If the path fails to decode, the raw text is kept, so a malformed escape still reaches the
    // server as typed.
    req.path = http::Unescape(path, false).value_or(path);
    for (auto& [k, v] : headers) req.headers.emplace(k, v);
    req.body = std::move(body);
    return req;
  }

  http::Response Do(const http::Request& req) {
    http::Response res;
    server->Handle(req, res);
    return res;
  }
  http::Response Do(std::string method, std::string target,
                    std::vector<std::pair<std::string, std::string>> headers = {},
                    std::string body = "") {
    return Do(Make(std::move(method), std::move(target), std::move(headers), std::move(body)));
  }
  // The same, admitted by the cookie.
  http::Response Authed(std::string method, std::string target, std::string body = "",
                        std::vector<std::pair<std::string, std::string>> headers = {}) {
    // The auth cookie goes after any headers the caller passed.
    headers.emplace_back("Cookie", std::string("tarvo_desktop_auth=") + kToken);
    return Do(std::move(method), std::move(target), std::move(headers), std::move(body));
  }

  void WriteSettings(const std::string& url, const std::string& key) {
    config::Config c;
    c.APIURL = url;
    c.APIKey = key;
    // ASSERT in a void helper returns only from the helper, so the calling test keeps running
    // after a failed write.
    ASSERT_TRUE(config::Write(c));
  }

  std::string SettingsDir() const { return config::DefaultDir(); }

  tarvo::testing::TempDir dir_;
  tarvo::testing::ScopedEnv home_;
  FakeAgent* agent = nullptr;
  std::unique_ptr<Server> server;
};

}  // namespace tarvo::server::testing
