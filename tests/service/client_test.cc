/*
 * Tests the HTTP client: base-URL trimming, the user-agent string and Send against a local service
 * on a free loopback port. LocalService records each request under its mutex and, while held is
 * set, blocks its handler on a condition variable, which lets a test force a timeout. The
 * service's destructor releases any held handler before stopping the server and joining its
 * thread.
 */
#include "service/client.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <condition_variable>
#include <thread>

#include "testing/testing.h"
#include "useragent/useragent.h"

namespace tarvo::service {
namespace {

using namespace std::chrono_literals;

// A local service that records the last request and can hold its answer back.
class LocalService {
 public:
  LocalService() {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      std::unique_lock lock(mu);
      last = req;
      ++count;
      // The handler holds the mutex while it records the request, and the wait gives it up until
      // held is cleared.
      cv.wait(lock, [&] { return !held; });
      res.status = status;
      res.set_content(body, "application/json");
    };
    server.Get(".*", handler);
    server.Post(".*", handler);
    // Binding to any port picks a free one, and listening runs on its own thread.
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    // The library's stop() does nothing until it runs; wait for that.
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~LocalService() {
    {
      std::lock_guard lock(mu);
      // Clearing held before stop() lets a blocked handler finish, so that the join can return.
      held = false;
    }
    cv.notify_all();
    server.stop();
    thread.join();
  }
  std::string URL() { return "http://127.0.0.1:" + std::to_string(port); }

  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::mutex mu;  // guards the fields below
  std::condition_variable cv;
  httplib::Request last;
  int count = 0;
  bool held = false;
  int status = 200;
  std::string body = "{\"a\":1}";
};

TEST(BaseURL, DropsEveryTrailingSlash) {
  EXPECT_EQ(BaseURL("https://x.example///"), "https://x.example");
  EXPECT_EQ(BaseURL("https://x.example/api"), "https://x.example/api");
  // Every trailing slash is stripped, so a lone "/" becomes empty; any other path is kept.
  EXPECT_EQ(BaseURL("/"), "");
}

TEST(UserAgent, NamesVersionAndTarget) {
  EXPECT_EQ(useragent::String(), "Tarvo-Desktop/dev (linux; amd64)");
  useragent::SetVersion("0.24.1");
  EXPECT_EQ(useragent::String(), "Tarvo-Desktop/0.24.1 (linux; amd64)");
  // The version is global, so it is reset to "dev" for the later tests that expect the default
  // string.
  useragent::SetVersion("dev");
}

TEST(Send, HeadersAndBody) {
  LocalService svc;
  // A non-2xx status is still a successful answer carrying its status and body.
  svc.status = 409;
  Call call{.method = "POST",
            .url = svc.URL() + "/api/v1/sync/request",
            .apiKey = "k",
            .contentType = "application/json",
            .timeout = 5s};
  auto answer = Send(call);
  ASSERT_TRUE(answer) << answer.error().Message();
  EXPECT_EQ(answer->status, 409);
  EXPECT_EQ(answer->body, "{\"a\":1}");
  std::lock_guard lock(svc.mu);
  EXPECT_EQ(svc.last.method, "POST");
  EXPECT_EQ(svc.last.get_header_value("Authorization"), "Bearer k");
  EXPECT_EQ(svc.last.get_header_value("User-Agent"), "Tarvo-Desktop/dev (linux; amd64)");
  EXPECT_EQ(svc.last.get_header_value("Content-Type"), "application/json");
  // A POST with no body still sends an explicit Content-Length of 0.
  EXPECT_EQ(svc.last.get_header_value("Content-Length"), "0");
}

TEST(Send, StatusOnly) {
  LocalService svc;
  // With readBody false the body comes back empty, and without a contentType no Content-Type
  // header is sent; the method defaults to GET.
  auto answer = Send({.url = svc.URL() + "/s", .readBody = false});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, "");
  std::lock_guard lock(svc.mu);
  EXPECT_FALSE(svc.last.has_header("Content-Type"));
}

TEST(Send, Failures) {
  LocalService svc;
  {
    std::lock_guard lock(svc.mu);
    svc.held = true;
  }
  // The time limit covers the whole exchange.
  auto answer = Send({.url = svc.URL() + "/slow", .timeout = 200ms});
  ASSERT_FALSE(answer);
  EXPECT_NE(answer.error().Message().find("GET \"" + svc.URL() + "/slow\": "), std::string::npos)
      << answer.error().Message();
  // Only http and https are spoken.
  EXPECT_FALSE(Send({.url = "file:///etc/passwd"}));
  EXPECT_FALSE(Send({.url = "/api/v1/status"}));
  // Port 1 on loopback is expected to refuse connections.
  EXPECT_FALSE(Send({.url = "http://127.0.0.1:1/"}));
}

TEST(Send, CertificateFileFromEnvironment) {
  // A named but unreadable trust store makes every HTTPS call fail before it is sent.
  tarvo::testing::ScopedEnv env("SSL_CERT_FILE", "/nonexistent/ca.pem");
  auto answer = Send({.url = "https://127.0.0.1:1/", .timeout = 5s});
  ASSERT_FALSE(answer);
}

}  // namespace
}  // namespace tarvo::service
