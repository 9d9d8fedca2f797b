/*
 * Converts bytes to and from text forms. Base64URLEncode packs each 3 input bytes into a 24-bit
 * value and emits four 6-bit characters from the URL-safe alphabet, with no padding on a short
 * tail. HexEncode writes two lower-case digits per byte. HexDecode validates every character
 * before it checks the length, then combines pairs of digits.
 */
#include "base/encoding.h"

#include <fmt/format.h>

namespace tarvo {

namespace {

// Indexed by a 6-bit value, 0 to 63.
constexpr char kBase64URL[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr char kHexDigits[] = "0123456789abcdef";

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string Base64URLEncode(std::string_view bytes) {
  std::string out;
  // Reserves ceil(4n/3) characters: 32 bytes give (128 + 2) / 3 = 43.
  out.reserve((bytes.size() * 4 + 2) / 3);
  size_t i = 0;
  auto at = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out += kBase64URL[(v >> 18) & 63];
    out += kBase64URL[(v >> 12) & 63];
    out += kBase64URL[(v >> 6) & 63];
    out += kBase64URL[v & 63];
  }
  size_t rest = bytes.size() - i;
  // One leftover byte yields 2 characters and two yield 3, with no '=' padding. For "M" (0x4D), v
  // = 0x4D0000, v >> 18 = 19 gives 'T' and (v >> 12) & 63 = 16 gives 'Q', so the result is "TQ".
  if (rest == 1) {
    unsigned v = at(i) << 16;
    out += kBase64URL[(v >> 18) & 63];
    out += kBase64URL[(v >> 12) & 63];
  } else if (rest == 2) {
    unsigned v = (at(i) << 16) | (at(i + 1) << 8);
    out += kBase64URL[(v >> 18) & 63];
    out += kBase64URL[(v >> 12) & 63];
    out += kBase64URL[(v >> 6) & 63];
  }
  return out;
}

std::string HexEncode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    auto b = static_cast<unsigned char>(c);
    // High half first: byte 0xA5 becomes "a5".
    out += kHexDigits[b >> 4];
    out += kHexDigits[b & 15];
  }
  return out;
}

Expected<std::string> HexDecode(std::string_view text) {
  // Check every character before the length, so "0g1" names its bad character.
  for (size_t i = 0; i < text.size(); ++i) {
    if (hexValue(text[i]) < 0) {
      return Fail(fmt::format("invalid hex byte {:#04x} at offset {}",
                              static_cast<unsigned char>(text[i]), i));
    }
  }
  if (text.size() % 2 != 0) return Fail("odd length hex string");
  std::string out;
  out.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    // Both characters were validated above, so neither hexValue call returns -1 here.
    out += static_cast<char>((hexValue(text[i]) << 4) | hexValue(text[i + 1]));
  }
  return out;
}

}  // namespace tarvo
