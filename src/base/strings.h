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

// Returns the text before the first `sep` and moves `rest` past that separator; takes all of
// `rest` when it holds no `sep`.
inline std::string_view CutField(std::string_view& rest, char sep) {
  size_t at = rest.find(sep);
  std::string_view field = rest.substr(0, at);
  rest = at == std::string_view::npos ? std::string_view() : rest.substr(at + 1);
  return field;
}

// Splits at runs of white space, dropping empty fields.
std::vector<std::string_view> Fields(std::string_view s);

// Parses a whole string as a decimal integer (optional sign); false when it is not one or
// does not fit.
bool ParseInt(std::string_view s, long long& out);

}  // namespace tarvo
