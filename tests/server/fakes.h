#pragma once
// Test doubles for the dashboard server: an agent control whose answers a test sets, and a
// local stand-in for the service that records every request it gets.

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "server/agent_control.h"

namespace tarvo::server::testing {

class FakeAgent final : public AgentControl {
 public:
  std::mutex mu;  // guards every field below
  agent::State state = agent::State::kStopped;
  int pid = 0;
  Duration uptime{0};
  std::string alert;
  std::string intent = "running";
  agent::SyncSummaryInfo sync;
  agent::ActivityInfo activity;
  std::string session = "unknown";
  Status controlResult;  // what Pause/Resume/RestartExplicit/Restart return
  std::vector<std::string> calls;
  std::vector<std::string> lines;
  std::vector<std::string> downloadLines;

  agent::State State() override { return get(state); }
  int PID() override { return get(pid); }
  Duration Uptime() override { return get(uptime); }
  std::string LastAlertValue() override { return get(alert); }
  std::string Intent() override { return get(intent); }
  agent::SyncSummaryInfo SyncSummary() override { return get(sync); }
  agent::ActivityInfo LastActivity() override { return get(activity); }
  std::string SessionState() override { return get(session); }

  Status Pause() override { return call("Pause"); }
  Status Resume() override { return call("Resume"); }
  Status RestartExplicit() override { return call("RestartExplicit"); }
  Status Restart() override { return call("Restart"); }

  std::vector<std::string> LogLines() override { return get(lines); }
  std::vector<std::string> DownloadLines() override { return get(downloadLines); }
  std::string ClearLog() override {
    std::lock_guard lock(mu);
    lines = {"2026/01/02 03:04:05 log cleared by user"};
    return lines[0];
  }
  LineQueue Subscribe() override {
    auto q = std::make_shared<Chan<std::string>>(64);
    {
      std::lock_guard lock(mu);
      subscribers.insert(q);
    }
    cv.notify_all();
    return q;
  }
  void Unsubscribe(const LineQueue& q) override {
    {
      std::lock_guard lock(mu);
      subscribers.erase(q);
    }
    q->Close();
    cv.notify_all();
  }
  void Send(std::string_view line) override {
    std::vector<LineQueue> qs;
    {
      std::lock_guard lock(mu);
      qs.assign(subscribers.begin(), subscribers.end());
    }
    for (auto& q : qs) q->TrySend(std::string(line));
  }

  // Waits until exactly n listeners are subscribed; false after a generous real-time limit.
  bool WaitSubscribers(size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return subscribers.size() == n; });
  }
  // Waits until a control has been called n times in all.
  bool WaitCalls(size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return calls.size() >= n; });
  }
  std::vector<std::string> Calls() { return get(calls); }

 private:
  template <typename T>
  T get(const T& field) {
    std::lock_guard lock(mu);
    return field;
  }
  Status call(const char* name) {
    Status result;
    {
      std::lock_guard lock(mu);
      calls.push_back(name);
      result = controlResult;
    }
    cv.notify_all();
    return result;
  }
  std::condition_variable cv;
  std::set<LineQueue> subscribers;
};

// One request the fake service received.
struct Recorded {
  std::string method;
  std::string target;  // path and query
  std::string authorization;
  std::string userAgent;
  std::string contentType;
  bool hasContentType = false;
  std::string body;
};

// An HTTP server on 127.0.0.1 that answers every request with a status and body set per
// target (default 200 "{}") and records what it got.
class FakeService {
 public:
  FakeService();
  ~FakeService();
  std::string URL() const;  // "http://127.0.0.1:PORT"
  void Answer(const std::string& target, int status, std::string body);
  // Holds every answer until Release (for time limits).
  void Hold();
  void Release();
  std::vector<Recorded> Requests();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarvo::server::testing
