// The fake service (see fakes.h); kept in one file because the HTTP library is slow to compile.
#include <httplib.h>

#include <thread>

#include "fakes.h"

namespace tarvo::server::testing {

// mu guards the answers, the requests and held; cv wakes handlers waiting for held to clear.
struct FakeService::Impl {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::mutex mu;  // guards everything below
  std::condition_variable cv;
  std::map<std::string, std::pair<int, std::string>> answers;
  std::vector<Recorded> requests;
  bool held = false;
};

FakeService::FakeService() : impl_(std::make_unique<Impl>()) {
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    std::unique_lock lock(impl_->mu);
    // The request is recorded before the hold check, so a test can see that a held request
    // arrived.
    Recorded r{req.method,
               req.target,
               req.get_header_value("Authorization"),
               req.get_header_value("User-Agent"),
               req.get_header_value("Content-Type"),
               req.has_header("Content-Type"),
               req.body};
    impl_->requests.push_back(r);
    // wait releases mu while blocked, so other requests can still be recorded and Release can take
    // the lock.
    impl_->cv.wait(lock, [&] { return !impl_->held; });
    // Answers are looked up by the full target, path plus query; any other target gets 200 "{}".
    auto it = impl_->answers.find(req.target);
    auto [status, body] =
        it == impl_->answers.end() ? std::pair<int, std::string>{200, "{}"} : it->second;
    res.status = status;
    // Every answer is labelled application/json, whatever its body.
    res.set_content(body, "application/json");
  };
  impl_->server.Get(".*", handler);
  impl_->server.Post(".*", handler);
  // The free loopback port is bound before listening starts, so URL() is valid as soon as the
  // constructor returns.
  impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  // The library's stop() does nothing until it runs; wait for that.
  while (!impl_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeService::~FakeService() {
  // Clearing held first keeps blocked handlers from holding up the server's shutdown and the join.
  Release();
  impl_->server.stop();
  impl_->thread.join();
}

std::string FakeService::URL() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

void FakeService::Answer(const std::string& target, int status, std::string body) {
  std::lock_guard lock(impl_->mu);
  // A later answer for the same target replaces the earlier one.
  impl_->answers[target] = {status, std::move(body)};
}

void FakeService::Hold() {
  std::lock_guard lock(impl_->mu);
  impl_->held = true;
}

void FakeService::Release() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->held = false;
  }
  impl_->cv.notify_all();
}

std::vector<Recorded> FakeService::Requests() {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

}  // namespace tarvo::server::testing
