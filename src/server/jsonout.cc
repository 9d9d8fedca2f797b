#include "server/jsonout.h"

#include <sstream>

namespace tarvo::server {
namespace {

// Folds only ASCII A-Z, so "Sync_Mode" matches "sync_mode", but bytes outside that range,
// including UTF-8 multi-byte ones, must be equal; different lengths fail before any byte is
// compared.
bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::string DumpJSON(const OrderedJSON& value) {
  // Indent -1 gives compact text, and ensure_ascii false keeps non-ASCII as raw UTF-8, which is
  // why the three-byte forms of U+2028 and U+2029 can appear and are matched below; replace
  // substitutes U+FFFD for invalid UTF-8 instead of throwing.
  std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // These bytes occur only inside strings, and never inside an escape or a multi-byte
  // character, so rewriting the text is safe.
  std::string out;
  out.reserve(text.size() + 16);
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
               (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      // U+2028 is E2 80 A8 and U+2029 is E2 80 A9; the bounds test above keeps i+2 in range, and
      // the three bytes become one six-character escape.
      out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

void WriteJSON(http::Response& res, int status, const OrderedJSON& value) {
  res.status = status;
  res.SetHeader("Content-Type", "application/json");
  res.body = DumpJSON(value);
  // DumpJSON adds no line feed, so the response adds it here.
  res.body.push_back('\n');
}

std::optional<OrderedJSON> ParseFirstJSON(std::string_view text) {
  std::istringstream in{std::string(text)};
  OrderedJSON value;
  try {
    in >> value;
  } catch (const std::exception&) {
    // Any parse failure, including empty or truncated text, becomes nullopt rather than an
    // exception for the caller.
    return std::nullopt;
  }
  return value;
}

// There is no break: every case-insensitive match is visited, so with
// {"Sync_Mode":"a","sync_mode":"b"} out ends as "b". A null match is skipped, and a non-string
// match returns false at once, possibly after an earlier match already set out.
bool ReadStringMember(const OrderedJSON& object, std::string_view name, std::string& out) {
  for (const auto& [key, member] : object.items()) {
    if (!equalFold(key, name)) continue;
    if (member.is_null()) continue;
    if (!member.is_string()) return false;
    out = member.get<std::string>();
  }
  return true;
}

}  // namespace tarvo::server
