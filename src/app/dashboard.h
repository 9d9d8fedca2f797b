#pragma once
// Opens the dashboard in the browser, at most once per cooldown: at start-up and when the agent
// needs the user, without a pile of tabs when several requests come close together.

#include <chrono>
#include <functional>
#include <mutex>
#include <string>

#include "base/sync.h"

namespace tarvo::app {

inline constexpr auto kDashboardOpenCooldown = std::chrono::minutes(2);

class DashboardOpener {
 public:
  using OpenFn = std::function<void(const std::string& address)>;
  DashboardOpener(OpenFn open, Clock& clock = SystemClock::Instance())
      : open_(std::move(open)), clock_(clock) {}

  // Opens the address unless the last open was less than the cooldown ago; returns whether it
  // opened. The browser is launched outside the lock.
  bool openDashboardOnce(const std::string& address);

 private:
  const OpenFn open_;
  Clock& clock_;
  std::mutex mu_;  // guards last_ and opened_
  TimePoint last_{};
  bool opened_ = false;
};

// "http://127.0.0.1:PORT/?token=TOKEN".
std::string dashboardAddress(int port, const std::string& token);

}  // namespace tarvo::app
