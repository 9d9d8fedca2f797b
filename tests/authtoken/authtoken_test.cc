/*
 * Exercises the token file kept by LoadOrCreate. The first call makes a fresh 43-character token
 * with owner-only mode, and later calls return the stored one unchanged. Blank files are replaced,
 * and read or write failures come back with context. Equal is checked separately: it ignores
 * surrounding whitespace and is otherwise exact.
 */
#include "authtoken/authtoken.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "base/fs.h"
#include "testing/testing.h"

namespace tarvo::authtoken {
namespace {

using tarvo::testing::ReadFileOr;
using tarvo::testing::TempDir;
using tarvo::testing::WriteFileOrDie;

// The URL-safe Base64 letters; a fresh token must use nothing else.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Returns 0 when stat fails, so a missing file fails the 0600 check instead of passing by
// accident; the 07777 mask keeps setuid, setgid and sticky bits, so any of them would fail it too.
mode_t modeOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

void expectFreshToken(const std::string& token, const std::string& path) {
  // 43 matches the unpadded Base64 length of 32 bytes: 256 bits over 6 bits per letter is 42.67,
  // rounded up.
  EXPECT_EQ(token.size(), 43u);
  EXPECT_EQ(token.find_first_not_of(kAlphabet), std::string::npos) << token;
  // The file holds exactly the token, with no trailing newline.
  EXPECT_EQ(ReadFileOr(path), token);
  EXPECT_EQ(modeOf(path), 0600u);
}

TEST(LoadOrCreateTest, CreatesOnceAndReusesAfterwards) {
  TempDir dir;
  std::string path = dir.Join("desktop.token");
  auto first = LoadOrCreate(path);
  ASSERT_TRUE(first) << first.error().Message();
  expectFreshToken(*first, path);
  // The second call must read the file rather than generate a new token.
  auto second = LoadOrCreate(path);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);

  // Another installation gets another token.
  TempDir other;
  auto third = LoadOrCreate(other.Join("desktop.token"));
  ASSERT_TRUE(third);
  EXPECT_NE(*third, *first);
}

TEST(LoadOrCreateTest, ExistingContentIsTrimmedAndKeptWhateverItIs) {
  TempDir dir;
  std::string path = dir.Join("desktop.token");
  struct Case {
    std::string content, want;
  } cases[] = {
      {"abcDEF123-_tokenvalue\n", "abcDEF123-_tokenvalue"},
      {"  hello \r\n", "hello"},
      {"a b", "a b"},
  };
  // All cases share one path; each write replaces the previous content before LoadOrCreate reads
  // it.
  for (const auto& c : cases) {
    WriteFileOrDie(path, c.content, 0644);
    auto got = LoadOrCreate(path);
    ASSERT_TRUE(got) << got.error().Message();
    // Only surrounding whitespace is dropped: "a b" keeps its inner space, so stored content is
    // not checked against the token alphabet.
    EXPECT_EQ(*got, c.want);
    EXPECT_EQ(ReadFileOr(path), c.content) << "a kept token leaves its file alone";
  }
}

TEST(LoadOrCreateTest, BlankFileIsReplacedWithOwnerOnlyMode) {
  TempDir dir;
  std::string path = dir.Join("desktop.token");
  // Both an empty file and one of only whitespace count as no token; the 0644 written here must
  // end as 0600.
  for (std::string blank : {"", " \n\t\r\n "}) {
    WriteFileOrDie(path, blank, 0644);
    auto got = LoadOrCreate(path);
    ASSERT_TRUE(got) << got.error().Message();
    expectFreshToken(*got, path);
  }
}

TEST(LoadOrCreateTest, Failures) {
  TempDir dir;
  // A folder where the file should be cannot be read.
  std::string folder = dir.Join("desktop.token");
  ASSERT_TRUE(MakeDirs(folder, 0755));
  auto got = LoadOrCreate(folder);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "read token: read " + folder + ": is a directory");

  // A missing folder reads as "no token yet", and then the file cannot be made.
  std::string orphan = dir.Join("missing/desktop.token");
  // The absent parent folder is not created, so the open for writing fails.
  got = LoadOrCreate(orphan);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "write token: open " + orphan + ": no such file or directory");
}

TEST(EqualTest, Cases) {
  struct Case {
    std::string a, b;
    bool want;
  } cases[] = {
      {"abc", "abc", true},   {" abc\n", "\tabc ", true},
      {"abc", "abd", false},  {"xbc", "abc", false},
      {"abc", "abcd", false}, {"abcd", "abc", false},
      {"abc", "", false},     {"", "", true},
      {"a b", "a  b", false}, {std::string("a\0c", 3), std::string("a\0d", 3), false},
  };
  // Both sides are trimmed before comparing, so " abc\n" equals "\tabc "; inner spacing, length
  // and bytes after an embedded NUL still count, as the three-byte strings show.
  for (const auto& c : cases) {
    EXPECT_EQ(Equal(c.a, c.b), c.want) << "'" << c.a << "' vs '" << c.b << "'";
  }
}

}  // namespace
}  // namespace tarvo::authtoken
