/*
 * Splits text on Go's white space and parses whole decimal integers.
 */
#include "base/strings.h"

#include <charconv>

namespace tarvo {

std::vector<std::string_view> Fields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && IsSpace(s[i])) ++i;
    size_t start = i;
    while (i < s.size() && !IsSpace(s[i])) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

bool ParseInt(std::string_view s, long long& out) {
  // from_chars rejects a leading '+', so it is dropped here; the end check below rejects trailing
  // text such as "12x".
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && ptr == s.data() + s.size();
}

}  // namespace tarvo
