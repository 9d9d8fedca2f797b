#pragma once
// Hexadecimal and URL-safe Base64 text forms of bytes.

#include <string>
#include <string_view>

#include "base/error.h"

namespace tarvo {

// URL-safe Base64 without padding: A-Z, a-z, 0-9, '-' and '_'; 32 bytes give 43 characters.
std::string Base64URLEncode(std::string_view bytes);

// Lower-case hexadecimal, two characters per byte, high half first.
std::string HexEncode(std::string_view bytes);

// Strict decoding: an even number of characters, each 0-9, a-f or A-F. Anything else (a
// separator, a prefix, white space) is refused as "invalid hex byte 0x3a at offset 2" or,
// when every character is a digit, "odd length hex string".
[[nodiscard]] Expected<std::string> HexDecode(std::string_view text);

}  // namespace tarvo
