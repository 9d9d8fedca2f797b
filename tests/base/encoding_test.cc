/*
 * Checks Base64URLEncode against known vectors without padding and for its output length. It also
 * checks that HexEncode writes lower case, while HexDecode accepts either case and rejects any
 * non-hex byte or odd length with a precise message.
 */
#include "base/encoding.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvo {
namespace {

TEST(EncodingTest, Base64URLEncodeKnownValues) {
  // RFC 4648 test vectors, without padding, plus bytes that hit the two URL-safe letters.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"f", "Zg"},
      {"fo", "Zm8"},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg"},
      {"fooba", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xfb\xff\xbf", 3), "-_-_"},
      {std::string("\x00\x00", 2), "AAA"},
  };
  // Two zero bytes are 16 bits, which take three 6-bit letters, hence "AAA" with no padding.
  for (const auto& c : cases) EXPECT_EQ(Base64URLEncode(c.in), c.want) << c.want;
}

TEST(EncodingTest, Base64URLEncodeOf32BytesIs43Characters) {
  std::string bytes(32, '\0');
  // Fills varied byte values, wrapping in char, so the check sees more than one repeated byte.
  for (int i = 0; i < 32; ++i) bytes[i] = static_cast<char>(i * 37 + 200);
  std::string out = Base64URLEncode(bytes);
  // 32 bytes are 256 bits: 42 full letters use 252, and one more letter holds the 4 leftover bits,
  // giving 43.
  EXPECT_EQ(out.size(), 43u);
  EXPECT_EQ(
      out.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
      std::string::npos);
}

TEST(EncodingTest, HexRoundTripIsLowerCase) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  std::string hex = HexEncode(all);
  EXPECT_EQ(hex.substr(0, 8), "00010203");
  EXPECT_EQ(hex.substr(hex.size() - 4), "feff");
  EXPECT_EQ(hex.find_first_of("ABCDEF"), std::string::npos);
  auto back = HexDecode(hex);
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(*back, all);
  // Decoding accepts upper and lower case mixed.
  EXPECT_EQ(*HexDecode("DEADbeef"), "\xde\xad\xbe\xef");
  EXPECT_EQ(*HexDecode(""), "");
}

TEST(EncodingTest, HexDecodeIsStrict) {
  struct Case {
    std::string in, err;
  } cases[] = {
      {"abc", "odd length hex string"},
      {"00:ff", "invalid hex byte 0x3a at offset 2"},
      {"0g", "invalid hex byte 0x67 at offset 1"},
      {" 00", "invalid hex byte 0x20 at offset 0"},
      {"00\n", "invalid hex byte 0x0a at offset 2"},
      {"0x00", "invalid hex byte 0x78 at offset 1"},
      {"+1", "invalid hex byte 0x2b at offset 0"},
  };
  // Byte validity is checked before length: "00:ff" and "00\n" have odd length yet report the bad
  // byte, with its value in hex and its zero-based offset.
  for (const auto& c : cases) {
    auto got = HexDecode(c.in);
    ASSERT_FALSE(got) << c.in;
    EXPECT_EQ(got.error().Message(), c.err) << c.in;
  }
}

}  // namespace
}  // namespace tarvo
