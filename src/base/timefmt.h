#pragma once
// Durations and times in the forms the program prints.

#include <chrono>
#include <string>

namespace tarvo {

using Clock_t = std::chrono::system_clock;
using TimePoint = std::chrono::system_clock::time_point;
using Duration = std::chrono::nanoseconds;

// Compact hours/minutes/seconds: "0s", "5s", "1m0s", "3m7s", "26h0m5s", "1.5s", "250ms".
std::string FormatDuration(Duration d);
// "YYYY/MM/DD HH:MM:SS" in local time.
std::string FormatLocalStamp(TimePoint t);
// RFC 3339 in UTC with whole seconds: "2026-12-15T09:19:14Z".
std::string FormatRFC3339UTC(TimePoint t);
// RFC 3339 in local time with offset: "2026-12-15T10:19:14+01:00".
std::string FormatRFC3339Local(TimePoint t);
// Local "YYYYMMDD-HHMMSS", for file names.
std::string FormatFileStamp(TimePoint t);

}  // namespace tarvo
