/*
 * Tests the dashboard opener's two-minute cooldown on a fake clock: an open at 0 succeeds, one at
 * 1m59s is refused, and one at 2m succeeds, and only the addresses actually opened are recorded.
 * Also checks the local address built from port and token.
 */
#include "app/dashboard.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarvo::app {
namespace {

using namespace std::chrono_literals;

TEST(DashboardOpenerTest, OpensAtMostOncePerCooldown) {
  FakeClock clock;
  std::vector<std::string> opened;
  DashboardOpener opener([&](const std::string& a) { opened.push_back(a); }, clock);
  EXPECT_TRUE(opener.openDashboardOnce("http://127.0.0.1:1993/?token=t"));
  clock.Advance(2min - 1s);
  EXPECT_FALSE(opener.openDashboardOnce("second"));
  clock.Advance(1s);
  EXPECT_TRUE(opener.openDashboardOnce("third"));
  EXPECT_EQ(opened, (std::vector<std::string>{"http://127.0.0.1:1993/?token=t", "third"}));
}

TEST(DashboardOpenerTest, AddressCarriesPortAndToken) {
  EXPECT_EQ(dashboardAddress(1994, "abc-_"), "http://127.0.0.1:1994/?token=abc-_");
}

}  // namespace
}  // namespace tarvo::app
