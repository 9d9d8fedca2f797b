/*
 * Tests hashing, the sidecar path and agent binary validation against real files in a temporary
 * folder. hashFile returns a lowercase hex digest, or an error that keeps the open message and
 * errno. validateBinary follows links, then checks that the path is reachable, is not a directory
 * and has an execute bit. Only after that does the sidecar count: its trimmed text must equal the
 * file's digest exactly. Errors are compared as whole message strings, so any change in wording
 * shows up here.
 */
#include "agent/validate.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "testing/testing.h"

namespace tarvo::agent {
namespace {

using tarvo::testing::TempDir;
using tarvo::testing::WriteFileOrDie;

// Expected digest of the three-byte content "abc"; the hash cases and the fixture's binary both
// use it.
constexpr char kAbcDigest[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// Goes through unsigned char because toupper needs a non-negative value; this shows that the
// digest comparison is case sensitive.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

TEST(HashFileTest, KnownDigests) {
  TempDir dir;
  struct Case {
    std::string content;
    std::string digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", kAbcDigest},
      // Larger than one read, and not a multiple of the read size.
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  // One file is rewritten for each case; the empty case shows that a file with no bytes still
  // yields a digest.
  for (const Case& c : cases) {
    std::string path = dir.Join("f");
    WriteFileOrDie(path, c.content);
    auto got = hashFile(path);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(*got, c.digest) << "content size " << c.content.size();
  }
}

TEST(HashFileTest, MissingFileKeepsTheOpenError) {
  TempDir dir;
  std::string path = dir.Join("missing");
  auto got = hashFile(path);
  ASSERT_FALSE(got);
  // The message keeps the "open <path>" prefix and the lowercase system text, while Errno still
  // gives ENOENT to callers that branch on it.
  EXPECT_EQ(got.error().Message(), "open " + path + ": no such file or directory");
  EXPECT_EQ(got.error().Errno(), ENOENT);
}

TEST(SidecarPathTest, AppendsTheSuffix) {
  EXPECT_EQ(sidecarPath("/home/u/.config/tarvo/tarvo-agent"),
            "/home/u/.config/tarvo/tarvo-agent.sha256");
}

// A fixture folder holding the agent executable "tarvo-agent" with content "abc".
class ValidateBinaryTest : public ::testing::Test {
 protected:
  std::string bin() const { return dir_.Join("tarvo-agent"); }
  std::string sidecar() const { return bin() + ".sha256"; }
  void writeBinary(int mode) { WriteFileOrDie(bin(), "abc", mode); }
  void writeSidecar(std::string_view content) { WriteFileOrDie(sidecar(), content); }
  // Turns a status into a string, with "<ok>" for success, so a single EXPECT_EQ prints the
  // failure message when there is one.
  std::string errorOf(const Status& st) { return st ? "<ok>" : st.error().Message(); }

  TempDir dir_;
};

// Each case first removes any old sidecar, so a null entry really means there is none. A missing,
// empty or blank sidecar skips the digest check. A digest is accepted with spaces, tabs and line
// breaks around it. One execute bit, from owner, group or others, is enough.
TEST_F(ValidateBinaryTest, AcceptedSidecarsAndModes) {
  struct Case {
    const char* name;
    int mode;
    const char* sidecar;  // null: no sidecar file
  };
  const std::string withNewline = std::string(kAbcDigest) + "\n";
  const std::string padded = "  \n" + std::string(kAbcDigest) + " \t\r\n\n";
  const Case cases[] = {
      {"no sidecar", 0755, nullptr},
      {"empty sidecar", 0755, ""},
      {"blank sidecar", 0755, " \n\t\n"},
      {"digest and line break", 0755, withNewline.c_str()},
      {"digest without line break", 0755, kAbcDigest},
      {"digest with blank space around", 0755, padded.c_str()},
      {"only the others' execute bit", 0001, withNewline.c_str()},
      {"only the group's execute bit", 0010, nullptr},
      {"only the owner's execute bit", 0100, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(sidecar().c_str());
    writeBinary(c.mode);
    if (c.sidecar) writeSidecar(c.sidecar);
    EXPECT_EQ(errorOf(validateBinary(bin())), "<ok>");
  }
}

// Only the trimmed text is compared, exactly: upper-case hex, a wrong digest of the right length
// and a "sha256:" prefix all fail, and the message quotes the sidecar text as written.
TEST_F(ValidateBinaryTest, DigestMismatchesReportModified) {
  writeBinary(0755);
  const std::string wrong(64, '0');
  struct Case {
    std::string sidecar;
    std::string expected;
  };
  const Case cases[] = {
      {upper(kAbcDigest) + "\n", upper(kAbcDigest)},
      {wrong + "\n", wrong},
      {"sha256:" + std::string(kAbcDigest), "sha256:" + std::string(kAbcDigest)},
  };
  for (const Case& c : cases) {
    writeSidecar(c.sidecar);
    EXPECT_EQ(errorOf(validateBinary(bin())), "agent binary has been modified (expected sha256 " +
                                                  c.expected + ", got " + kAbcDigest + ")");
  }
  // The same check when called on its own.
  EXPECT_EQ(errorOf(verifyIntegrity(bin())),
            "agent binary has been modified (expected sha256 sha256:" + std::string(kAbcDigest) +
                ", got " + kAbcDigest + ")");
}

// After the sidecar is recorded, rewriting the file with one byte changed fails the next
// validation, so each validation hashes the current content.
TEST_F(ValidateBinaryTest, ContentChangedAfterRecording) {
  writeBinary(0755);
  writeSidecar(std::string(kAbcDigest) + "\n");
  ASSERT_EQ(errorOf(validateBinary(bin())), "<ok>");
  WriteFileOrDie(bin(), "abd", 0755);
  EXPECT_TRUE(errorOf(validateBinary(bin())).starts_with("agent binary has been modified"));
}

TEST_F(ValidateBinaryTest, MissingBinary) {
  // With nothing at the path, the not-found message names the path exactly as it was given.
  EXPECT_EQ(errorOf(validateBinary(bin())), "agent binary not found at " + bin());
  // A link whose target is gone is followed, so it is missing too.
  ASSERT_EQ(::symlink(dir_.Join("gone").c_str(), bin().c_str()), 0);
  EXPECT_EQ(errorOf(validateBinary(bin())), "agent binary not found at " + bin());
}

// The execute bits and the content come from the link's target, while the link path is the one
// validated.
TEST_F(ValidateBinaryTest, LinkToAnExecutableIsFollowed) {
  std::string target = dir_.Join("real-agent");
  WriteFileOrDie(target, "abc", 0755);
  ASSERT_EQ(::symlink(target.c_str(), bin().c_str()), 0);
  writeSidecar(kAbcDigest);
  EXPECT_EQ(errorOf(validateBinary(bin())), "<ok>");
}

// A path that runs through a regular file fails stat with ENOTDIR, and this is reported as an
// access error, not as not-found.
TEST_F(ValidateBinaryTest, UnreachablePathIsAnAccessError) {
  WriteFileOrDie(dir_.Join("file"), "x");
  std::string path = dir_.Join("file/tarvo-agent");
  EXPECT_EQ(errorOf(validateBinary(path)),
            "cannot access agent binary: stat " + path + ": not a directory");
}

// The directory check comes before any sidecar comparison.
TEST_F(ValidateBinaryTest, DirectoryFailsEvenWithASidecar) {
  ASSERT_EQ(::mkdir(bin().c_str(), 0755), 0);
  writeSidecar(kAbcDigest);
  EXPECT_EQ(errorOf(validateBinary(bin())), "agent binary path is a directory: " + bin());
}

// The sidecar here is a directory and could not be read, so getting the not-executable message
// proves the execute check runs first.
TEST_F(ValidateBinaryTest, NoExecuteBitFailsBeforeTheSidecarIsRead) {
  writeBinary(0644);
  ASSERT_EQ(::mkdir(sidecar().c_str(), 0755), 0);
  EXPECT_EQ(errorOf(validateBinary(bin())), "agent binary is not executable: " + bin());
}

// A sidecar that exists but cannot be read fails validation; it is not treated as absent.
TEST_F(ValidateBinaryTest, UnreadableSidecar) {
  writeBinary(0755);
  ASSERT_EQ(::mkdir(sidecar().c_str(), 0755), 0);
  EXPECT_EQ(errorOf(validateBinary(bin())),
            "read integrity sidecar: read " + sidecar() + ": is a directory");
}

TEST_F(ValidateBinaryTest, UnreadableBinaryFailsTheHash) {
  // A socket has execute bits and cannot be opened for reading, even by root.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path is a fixed-size array, and the path plus its terminator must fit before strcpy.
  ASSERT_LT(bin().size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, bin().c_str());
  // Binding creates a socket file at the binary's path, and chmod then gives it execute bits, so
  // only the hash's open fails, with ENXIO.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::chmod(bin().c_str(), 0755), 0);
  writeSidecar(kAbcDigest);
  EXPECT_EQ(errorOf(validateBinary(bin())),
            "hash agent binary: open " + bin() + ": no such device or address");
  ::close(fd);
}

}  // namespace
}  // namespace tarvo::agent
