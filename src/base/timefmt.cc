/*
 * Formats durations in Go's compact style and time points as local or UTC stamps, taking calendar
 * parts from the reentrant localtime_r and gmtime_r.
 */
#include "base/timefmt.h"

#include <fmt/format.h>

#include <ctime>

namespace tarvo {
namespace {

// Writes v with `digits` decimals after the point, trimming trailing zeros (Go's fmtFrac).
std::string fraction(uint64_t v, int digits) {
  std::string out;
  bool print = false;
  // Digits come from the lowest place up; print switches on at the first nonzero one, so trailing
  // zeros are dropped, e.g. fraction(250, 3) gives ".25".
  for (int i = 0; i < digits; ++i) {
    int digit = static_cast<int>(v % 10);
    print = print || digit != 0;
    if (print) out.insert(out.begin(), static_cast<char>('0' + digit));
    v /= 10;
  }
  if (print) out.insert(out.begin(), '.');
  return out;
}

std::tm localParts(TimePoint t) {
  std::time_t secs = Clock_t::to_time_t(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  return tm;
}

}  // namespace

std::string FormatDuration(Duration d) {
  long long ns = d.count();
  if (ns == 0) return "0s";
  bool neg = ns < 0;
  // Negating ns+1 before adding one avoids overflow at the most negative count.
  uint64_t u = neg ? static_cast<uint64_t>(-(ns + 1)) + 1 : static_cast<uint64_t>(ns);
  std::string out;
  if (u < 1000000000ULL) {
    // Below one second: the largest fitting unit with a fraction.
    if (u < 1000ULL) {
      out = fmt::format("{}ns", u);
    } else if (u < 1000000ULL) {
      // For example, 1500ns gives 1 and fraction(500, 3) = ".5", so "1.5µs".
      out = fmt::format("{}{}µs", u / 1000, fraction(u % 1000, 3));
    } else {
      out = fmt::format("{}{}ms", u / 1000000, fraction(u % 1000000, 6));
    }
  } else {
    uint64_t secs = u / 1000000000ULL;
    // For example, 3723.5s gives hours 1, mins 2, s 3 and frac ".5", so "1h2m3.5s".
    std::string frac = fraction(u % 1000000000ULL, 9);
    uint64_t hours = secs / 3600, mins = (secs / 60) % 60, s = secs % 60;
    if (hours > 0) {
      out = fmt::format("{}h{}m{}{}s", hours, mins, s, frac);
    } else if (secs >= 60) {
      out = fmt::format("{}m{}{}s", mins, s, frac);
    } else {
      out = fmt::format("{}{}s", s, frac);
    }
  }
  // The sign is added last, so -1.5s prints as "-1.5s".
  return neg ? "-" + out : out;
}

std::string FormatLocalStamp(TimePoint t) {
  std::tm tm = localParts(t);
  return fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::string FormatRFC3339UTC(TimePoint t) {
  std::time_t secs = Clock_t::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::string FormatRFC3339Local(TimePoint t) {
  std::tm tm = localParts(t);
  // tm_gmtoff is seconds east of UTC; for example, -19800 gives "-05:30".
  long off = tm.tm_gmtoff;
  std::string zone;
  if (off == 0) {
    zone = "Z";
  } else {
    char sign = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    zone = fmt::format("{}{:02}:{:02}", sign, off / 3600, (off / 60) % 60);
  }
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, zone);
}

std::string FormatFileStamp(TimePoint t) {
  std::tm tm = localParts(t);
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace tarvo
