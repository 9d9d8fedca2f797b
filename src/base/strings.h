#pragma once
// Small string helpers with Go's white-space rules.

#include <string>
#include <string_view>
#include <vector>

namespace tarvo {

inline bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

inline std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Splits at runs of white space, dropping empty fields.
std::vector<std::string_view> Fields(std::string_view s);

// Parses a whole string as a decimal integer (optional sign); false when it is not one or
// does not fit.
bool ParseInt(std::string_view s, long long& out);

}  // namespace tarvo
