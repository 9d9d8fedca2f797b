/*
 * Percent-encoding, query and path handling, and cookie parsing for requests and responses.
 * Unescape decodes the pairs that ParseQuery splits from a raw query. QueryEscape and PathEscape
 * encode in the other direction through one %XX writer with uppercase hex, and EncodeSorted builds
 * a canonical query on top of QueryEscape. CleanURLPath normalises a path by its text alone.
 * FindCookie reads Cookie headers through the token and value-byte checks, and SanitizeCookieValue
 * applies the same value check when writing a value back.
 */
#include "server/http/query.h"

#include <algorithm>
#include <vector>

#include "base/strings.h"

namespace tarvo::server::http {
namespace {

// -1 marks a non-hex character; a-f is accepted in either case.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

void appendEscape(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.push_back('%');
  // High nibble first, then low: byte 0x2F becomes "%2F".
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 15]);
}

// Token characters of HTTP (a cookie's name must be made of them).
bool isTokenChar(unsigned char c) {
  // Controls, space, DEL and every byte of 0x80 or above are rejected before the separator check.
  if (c <= 0x20 || c >= 0x7f) return false;
  static constexpr std::string_view kSeparators = "()<>@,;:\\\"/[]?={}";
  return kSeparators.find(static_cast<char>(c)) == std::string_view::npos;
}

bool validCookieValueByte(unsigned char c) {
  // Space and comma pass this check; SanitizeCookieValue quotes a value that holds them.
  return c >= 0x20 && c < 0x7f && c != '"' && c != ';' && c != '\\';
}

std::string_view trimCookieSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<std::string> Unescape(std::string_view s, bool plusIsSpace) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // Two more characters must follow the '%': "a%4" and a trailing "%" both fail the whole
      // decode instead of keeping the '%'.
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = hexValue(s[i + 1]);
      int lo = hexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // "%2B" yields a '+' that stays '+', because the escape is decoded here and never read
      // again; only a literal '+' becomes a space.
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

Params ParseQuery(std::string_view raw) {
  Params out;
  while (!raw.empty()) {
    std::string_view value = CutField(raw, '&');
    // A pair that holds ';' is skipped whole, not split on it, and the empty pieces of "a=1&&b=2"
    // are skipped too.
    if (value.empty() || value.find(';') != std::string_view::npos) continue;
    std::string_view key = CutField(value, '=');
    auto k = Unescape(key, true);
    auto v = Unescape(value, true);
    // One bad escape drops only that pair; the rest of the query is still parsed.
    if (!k || !v) continue;
    out.emplace_back(std::move(*k), std::move(*v));
  }
  return out;
}

std::string QueryEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (isUnreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      appendEscape(out, c);
    }
  }
  return out;
}

std::string PathEscape(std::string_view s) {
  // Sub-delimiters, ':' and '@' stay as written; unlike QueryEscape, a space becomes "%20" here,
  // and '?' and '#' are escaped.
  static constexpr std::string_view kKeep = "/!$&()*+,;=:@";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (isUnreserved(c) || kKeep.find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back(static_cast<char>(c));
    } else {
      appendEscape(out, c);
    }
  }
  return out;
}

std::string EncodeSorted(const Params& params) {
  std::vector<const std::pair<std::string, std::string>*> sorted;
  sorted.reserve(params.size());
  // Sorting pointers leaves params itself untouched.
  for (const auto& p : params) sorted.push_back(&p);
  // Stable, so the values of one key keep their order.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto* a, const auto* b) { return a->first < b->first; });
  // With pairs (b,1), (a,2), (b,0) the result is "a=2&b=1&b=0"; keys compare in std::string byte
  // order, so "B" sorts before "a".
  std::string out;
  for (const auto* p : sorted) {
    if (!out.empty()) out.push_back('&');
    out += QueryEscape(p->first);
    out.push_back('=');
    out += QueryEscape(p->second);
  }
  return out;
}

std::string CleanURLPath(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t i = 0;
  // Using <= runs one last pass for the text after the final slash; when the path ends in '/',
  // that pass sees an empty part and skips it. An empty path yields no parts and becomes "/".
  while (i <= path.size()) {
    size_t slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(i, slash - i);
    i = slash + 1;
    if (part.empty() || part == ".") continue;
    // A ".." removes the last kept element and is dropped at the root, so "/../x" becomes "/x".
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out = "/";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out.push_back('/');
    out.append(parts[k]);
  }
  // For "/a/./b/../c//", only a and c are kept, giving "/a/c", and the trailing slash makes it
  // "/a/c/"; a path that cleans to "/" gets no second slash.
  if (!path.empty() && path.back() == '/' && out != "/") out.push_back('/');
  return out;
}

std::optional<std::string> FindCookie(const Headers& headers, std::string_view name) {
  // Each Cookie header held under that key is searched, and the first matching pair wins.
  auto [begin, end] = headers.equal_range("Cookie");
  for (auto it = begin; it != end; ++it) {
    std::string_view line = TrimSpace(it->second);
    while (!line.empty()) {
      std::string_view value = trimCookieSpace(CutField(line, ';'));
      if (value.empty()) continue;
      std::string_view key = trimCookieSpace(CutField(value, '='));
      // A malformed pair, such as a name holding a separator, is skipped rather than ending the
      // search, so a later well-formed pair of the same name can still match.
      if (key.empty() || !std::all_of(key.begin(), key.end(), [](char c) {
            return isTokenChar(static_cast<unsigned char>(c));
          })) {
        continue;
      }
      // Names compare byte for byte, so cookie names are case-sensitive.
      if (key != name) continue;
      // One pair of surrounding double quotes is stripped, so "\"abc\"" gives abc; a lone '"'
      // (size 1) stays and then fails the byte check.
      if (value.size() > 1 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      if (!std::all_of(value.begin(), value.end(), [](char c) {
            return validCookieValueByte(static_cast<unsigned char>(c));
          })) {
        continue;
      }
      return std::string(value);
    }
  }
  return std::nullopt;
}

std::string SanitizeCookieValue(std::string_view value) {
  std::string out;
  bool quote = false;
  for (unsigned char c : value) {
    if (!validCookieValueByte(c)) continue;
    // "a b;c" loses its ';' and, since it holds a space, comes back as "\"a bc\""; quotes are
    // dropped as invalid bytes first, so the added pair never nests.
    if (c == ' ' || c == ',') quote = true;
    out.push_back(static_cast<char>(c));
  }
  if (quote) out = "\"" + out + "\"";
  return out;
}

}  // namespace tarvo::server::http
