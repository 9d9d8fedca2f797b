/*
 * Reads an HTTP request body from a ByteSource, either as chunked transfer coding or as exactly
 * Content-Length bytes, never more than maxBytes. Malformed framing or early end of input gives
 * BodyError 400, and a body over the limit gives 413. Transfer-Encoding is checked first; when
 * present, any Content-Length is ignored.
 */
#include "server/http/body.h"

#include <algorithm>

#include "base/strings.h"

namespace tarvo::server::http {
namespace {

constexpr size_t kMaxChunkLine = 4096;

std::unexpected<BodyError> bad() { return std::unexpected(BodyError{400, "bad request"}); }
std::unexpected<BodyError> tooLarge() {
  return std::unexpected(BodyError{413, "request body too large"});
}

// Reads in pieces of up to 16 KiB until n bytes have arrived. End of input or a read error returns
// false, possibly with part of the data already appended.
bool readExact(ByteSource& src, std::string& out, size_t n) {
  char buf[16384];
  while (n > 0) {
    ssize_t got = src.Read(buf, std::min(n, sizeof buf));
    if (got <= 0) return false;
    out.append(buf, static_cast<size_t>(got));
    n -= static_cast<size_t>(got);
  }
  return true;
}

// One line without its CRLF (a bare LF is accepted too).
bool readLine(ByteSource& src, std::string& line) {
  line.clear();
  char c;
  // A line that grows past 4096 bytes before its LF fails, which bounds the size and trailer
  // lines.
  while (line.size() <= kMaxChunkLine) {
    if (src.Read(&c, 1) != 1) return false;
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return true;
    }
    line.push_back(c);
  }
  return false;
}

// Accepts bare digits only: no sign, prefix or spaces, and at most 16 of them. That keeps the
// value within 64 bits in hex and below 10^16 in decimal; for example, "1A" in base 16 gives 26.
bool parseSize(std::string_view text, int base, size_t& out) {
  if (text.empty() || text.size() > 16) return false;
  size_t v = 0;
  for (char c : text) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return false;
    }
    v = v * static_cast<size_t>(base) + static_cast<size_t>(d);
  }
  out = v;
  return true;
}

std::expected<std::string, BodyError> readChunked(ByteSource& src, size_t maxBytes) {
  std::string body, line;
  for (;;) {
    if (!readLine(src, line)) return bad();
    std::string_view sizeText = line;
    // Chunk extensions after ';' are ignored.
    if (size_t semi = sizeText.find(';'); semi != std::string_view::npos) {
      sizeText = sizeText.substr(0, semi);
    }
    size_t size = 0;
    if (!parseSize(TrimSpace(sizeText), 16, size)) return bad();
    if (size == 0) break;
    // Compares against maxBytes - size instead of adding, so the sum cannot overflow. With a limit
    // of 1000, 900 bytes read and a 200-byte chunk, 900 > 800 gives 413.
    if (size > maxBytes || body.size() > maxBytes - size) return tooLarge();
    if (!readExact(src, body, size)) return bad();
    // Each chunk's data must be followed directly by its own line break.
    if (!readLine(src, line) || !line.empty()) return bad();
  }
  // Trailer fields, up to the empty line.
  for (int i = 0; i < 100; ++i) {
    if (!readLine(src, line)) return bad();
    if (line.empty()) return body;
  }
  return bad();
}

}  // namespace

std::expected<std::string, BodyError> ReadBody(ByteSource& src, const Headers& headers,
                                               size_t maxBytes) {
  auto [teBegin, teEnd] = headers.equal_range("Transfer-Encoding");
  if (teBegin != teEnd) {
    std::string te(TrimSpace(teBegin->second));
    std::transform(te.begin(), te.end(), te.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Exactly one Transfer-Encoding header, whose whole value is "chunked" in any case, is
    // accepted; "gzip, chunked" or a second header gives 400.
    if (std::next(teBegin) != teEnd || te != "chunked") return bad();
    return readChunked(src, maxBytes);
  }
  auto [clBegin, clEnd] = headers.equal_range("Content-Length");
  // With neither header the body is empty.
  if (clBegin == clEnd) return std::string();
  size_t length = 0;
  for (auto it = clBegin; it != clEnd; ++it) {
    size_t v = 0;
    if (!parseSize(TrimSpace(it->second), 10, v)) return bad();
    // Repeated Content-Length headers must all carry the same value.
    if (it != clBegin && v != length) return bad();
    length = v;
  }
  if (length > maxBytes) return tooLarge();
  std::string body;
  // The reserve comes after the limit check, so a huge declared length never allocates.
  body.reserve(length);
  if (!readExact(src, body, length)) return bad();
  return body;
}

}  // namespace tarvo::server::http
