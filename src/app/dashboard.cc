/*
 * Rate-limits opening the dashboard in the browser, and formats the local dashboard address.
 */
#include "app/dashboard.h"

#include <fmt/format.h>

namespace tarvo::app {

bool DashboardOpener::openDashboardOnce(const std::string& address) {
  {
    std::lock_guard lock(mu_);
    TimePoint now = clock_.Now();
    // opened_ lets the very first call through, whatever the clock reads against the zero last_.
    if (opened_ && now - last_ < kDashboardOpenCooldown) return false;
    opened_ = true;
    last_ = now;
  }
  if (open_) open_(address);
  return true;
}

std::string dashboardAddress(int port, const std::string& token) {
  return fmt::format("http://127.0.0.1:{}/?token={}", port, token);
}

}  // namespace tarvo::app
