#pragma once
// The process-wide logger: one whole line per message on standard error, each prefixed with
// the local date and time as "YYYY/MM/DD HH:MM:SS ". No levels.

#include <fmt/format.h>

#include <string_view>

namespace tarvo {

void LogLine(std::string_view message);

template <typename... Args>
void Logf(fmt::format_string<Args...> format, Args&&... args) {
  LogLine(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace tarvo
