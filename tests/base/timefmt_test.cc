/*
 * Checks FormatDuration's compact hour, minute and second text. It also checks the fixed-time
 * formatters under UTC and under a half-hour-offset zone set through TZ.
 */
#include "base/timefmt.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "testing/testing.h"

namespace tarvo {
namespace {

using namespace std::chrono_literals;

TEST(FormatDurationTest, CompactHoursMinutesSeconds) {
  const std::pair<Duration, const char*> cases[] = {
      {0s, "0s"},           {5s, "5s"},          {60s, "1m0s"},       {187s, "3m7s"},
      {26h + 5s, "26h0m5s"}, {1500ms, "1.5s"},   {250ms, "250ms"},    {1h, "1h0m0s"},
      {-5s, "-5s"},         {1us, "1µs"},        {999ns, "999ns"},    {300s, "5m0s"},
  };
  // Hours never roll into days (26h0m5s), sub-second values use ms, µs or ns, and fractional
  // seconds print as decimals (1.5s).
  for (const auto& [d, text] : cases) EXPECT_EQ(FormatDuration(d), text) << text;
}

TEST(TimeFormatTest, RFC3339AndStamps) {
  // TZ is changed and tzset then rereads it, so local formatting follows.
  tarvo::testing::ScopedEnv tz("TZ", "UTC");
  ::tzset();
  TimePoint t = std::chrono::sys_days{std::chrono::year{2026} / 12 / 15} + 9h + 19min + 14s + 700ms;
  // The 700ms is dropped, not rounded up.
  EXPECT_EQ(FormatRFC3339UTC(t), "2026-12-15T09:19:14Z");
  EXPECT_EQ(FormatRFC3339Local(t), "2026-12-15T09:19:14Z");
  EXPECT_EQ(FormatLocalStamp(t), "2026/12/15 09:19:14");
  EXPECT_EQ(FormatFileStamp(t), "20261215-091914");
  {
    tarvo::testing::ScopedEnv east("TZ", "Asia/Kolkata");
    ::tzset();
    // 09:19 plus 5h30m gives 14:49 with a +05:30 offset, while the UTC form stays the same.
    EXPECT_EQ(FormatRFC3339Local(t), "2026-12-15T14:49:14+05:30");
    EXPECT_EQ(FormatRFC3339UTC(t), "2026-12-15T09:19:14Z");
  }
  ::tzset();
}

}  // namespace
}  // namespace tarvo
