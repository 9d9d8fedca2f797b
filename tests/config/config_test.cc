/*
 * Tests the settings layer. Its folder follows HOME, or the user database when HOME is unset or
 * empty. parseEnv reads loose KEY=VALUE text, and Read maps known keys to Config fields with exact
 * boolean spellings. Write and WriteAtomic emit a fixed line order with owner-only mode, refuse
 * line breaks, and leave neither partial nor temporary files on failure. The ConfigTest fixture
 * gives each test its own temporary HOME, so paths resolve into a fresh folder.
 */
#include "config/config.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/fs.h"
#include "testing/testing.h"

namespace tarvo::config {
namespace {

using tarvo::testing::ReadFileOr;
using tarvo::testing::ScopedEnv;
using tarvo::testing::TempDir;
using tarvo::testing::WriteFileOrDie;

// Every test gets its own home folder, so the settings directory is fresh.
class ConfigTest : public ::testing::Test {
 protected:
  TempDir home_;
  // Declared after home_, so it is built once the folder exists and restores HOME before the
  // folder is removed.
  ScopedEnv env_{"HOME", home_.path().c_str()};

  std::string dir() const { return home_.path() + "/.config/tarvo"; }
  // An ASSERT failure here only returns from this helper; the test itself carries on.
  void writeSettings(std::string_view text) {
    ASSERT_TRUE(MakeDirs(dir(), 0755));
    WriteFileOrDie(EnvPath(), text);
  }
  Config read() {
    // On failure the error is recorded and a default Config comes back, so later field checks
    // still run.
    auto c = Read();
    EXPECT_TRUE(c) << c.error().Message();
    return c ? *c : Config{};
  }
  // Names in the settings directory other than agent.env (left-over temporary files).
  std::vector<std::string> strayFiles() const {
    std::vector<std::string> out;
    std::error_code ec;
    // The error_code form yields no entries, rather than throwing, when the folder is missing.
    for (const auto& e : std::filesystem::directory_iterator(dir(), ec)) {
      if (e.path().filename() != "agent.env") out.push_back(e.path().filename());
    }
    return out;
  }
};

// Empty when the user has no entry in the password database.
std::string passwordHome() {
  struct passwd* pw = ::getpwuid(::getuid());
  return pw ? pw->pw_dir : "";
}

TEST_F(ConfigTest, PathsFollowHome) {
  EXPECT_EQ(DefaultDir(), dir());
  EXPECT_EQ(EnvPath(), dir() + "/agent.env");
  EXPECT_EQ(BinaryPath(), dir() + "/tarvo-agent");
}

TEST_F(ConfigTest, PathsFallBackToUserDatabaseWithoutHome) {
  // The expected path is built before HOME is touched, from the password entry alone.
  std::string want = passwordHome() + "/.config/tarvo";
  {
    ScopedEnv unset("HOME", nullptr);
    EXPECT_EQ(DefaultDir(), want);
  }
  {
    ScopedEnv empty("HOME", "");
    EXPECT_EQ(DefaultDir(), want);
    EXPECT_EQ(EnvPath(), want + "/agent.env");
  }
}

TEST_F(ConfigTest, MissingFileGivesDefaults) {
  // Without a file every string is empty; AdoptChrome, QuietImportPrices and UseV4Sync default on,
  // and the other flags default off.
  Config c = read();
  EXPECT_EQ(c.APIURL, "");
  EXPECT_EQ(c.APIKey, "");
  EXPECT_EQ(c.TCGplayerEmail, "");
  EXPECT_EQ(c.TCGplayerPassword, "");
  EXPECT_FALSE(c.Headed);
  EXPECT_FALSE(c.Debug);
  EXPECT_TRUE(c.AdoptChrome);
  EXPECT_TRUE(c.QuietImportPrices);
  EXPECT_TRUE(c.UseV4Sync);
  EXPECT_FALSE(c.HideMascot);
  EXPECT_FALSE(c.IsConfigured());
  EXPECT_FALSE(c.HasAPICredentials());
}

TEST(ConfigRecordTest, ConfiguredNeedsBothURLAndKey) {
  Config c;
  // A URL alone is not enough, and removing it again undoes IsConfigured.
  c.APIURL = "https://api.example";
  EXPECT_FALSE(c.IsConfigured());
  c.APIKey = "k";
  EXPECT_TRUE(c.IsConfigured());
  EXPECT_TRUE(c.HasAPICredentials());
  c.APIURL.clear();
  EXPECT_FALSE(c.IsConfigured());
}

TEST(ParseEnvTest, FormatRules) {
  // These lines pin the parsing rules. Keys and values are trimmed, and a line splits at its first
  // '='. One pair of matching quotes is removed from values of length two or more, so ONEQ and
  // MIXED keep theirs. '#' starts a comment only at the start of a line, lines without '=' are
  // skipped, CR is dropped, keys keep their case, and the last duplicate wins.
  auto env = parseEnv(
      "# comment\n"
      "   # indented comment\n"
      "\n"
      "   \t \n"
      "no equals sign here\n"
      "  SPACED  =  some value  \n"
      "TWO=a=b\n"
      "DQ=\"quoted value\"\n"
      "SQ='single'\n"
      "EMPTYQ=\"\"\n"
      "ONEQ=\"\n"
      "MIXED=\"abc'\n"
      "INNER=\" keep inside \"\n"
      "NESTED=\"'x'\"\n"
      "DUP=first\n"
      "DUP=last\n"
      "CRLF=value\r\n"
      "Case=lower\n"
      "EMPTY=\n"
      "HASH=a#b\n"
      "LAST=no newline at end");
  std::map<std::string, std::string, std::less<>> want = {
      {"SPACED", "some value"},
      {"TWO", "a=b"},
      {"DQ", "quoted value"},
      {"SQ", "single"},
      {"EMPTYQ", ""},
      {"ONEQ", "\""},
      {"MIXED", "\"abc'"},
      {"INNER", " keep inside "},
      {"NESTED", "'x'"},
      {"DUP", "last"},
      {"CRLF", "value"},
      {"Case", "lower"},
      {"EMPTY", ""},
      {"HASH", "a#b"},
      {"LAST", "no newline at end"},
  };
  EXPECT_EQ(env, want);
}

TEST(ParseEnvTest, GarbageIsSkippedNotFatal) {
  std::string junk("\x00\xff\xfe=\x01\n", 6);
  // Bytes that are not text do not stop parsing; the broken UTF-8 line has no '=' and is skipped.
  auto env = parseEnv(junk + "=value without key\n====\n\xc3\x28 broken utf8\nGOOD=yes\n");
  EXPECT_EQ(env.at("GOOD"), "yes");
  // A line starting with "=" has an empty key; it is kept but matches no setting.
  EXPECT_EQ(env.at(""), "===");
  EXPECT_EQ(env.count("\xc3\x28 broken utf8"), 0u);
}

TEST_F(ConfigTest, ReadsEveryField) {
  // Single and double quotes are both stripped, and the unknown key is ignored.
  writeSettings(
      "TARVO_API_URL=https://api.example\n"
      "TARVO_API_KEY='key-123'\n"
      "TCGPLAYER_EMAIL=me@example.com\n"
      "TCGPLAYER_PASSWORD=\"p a s s\"\n"
      "HEADED=1\n"
      "DEBUG=1\n"
      "TARVO_AGENT_ADOPT_CHROME=false\n"
      "TARVO_QUIET_IMPORT_PRICES=false\n"
      "TARVO_V4_SYNC=false\n"
      "TARVO_DESKTOP_MASCOT=off\n"
      "UNKNOWN=ignored\n");
  Config c = read();
  EXPECT_EQ(c.APIURL, "https://api.example");
  EXPECT_EQ(c.APIKey, "key-123");
  EXPECT_EQ(c.TCGplayerEmail, "me@example.com");
  EXPECT_EQ(c.TCGplayerPassword, "p a s s");
  EXPECT_TRUE(c.Headed);
  EXPECT_TRUE(c.Debug);
  EXPECT_FALSE(c.AdoptChrome);
  EXPECT_FALSE(c.QuietImportPrices);
  EXPECT_FALSE(c.UseV4Sync);
  EXPECT_TRUE(c.HideMascot);
  EXPECT_TRUE(c.IsConfigured());
}

TEST_F(ConfigTest, BooleanValuesMatchExactly) {
  struct Case {
    std::string line;
    bool headed, debug, adopt, quiet, v4, hide;
  } cases[] = {
      {"HEADED=true", false, false, true, true, true, false},
      {"HEADED=01", false, false, true, true, true, false},
      {"DEBUG=yes", false, false, true, true, true, false},
      {"DEBUG='1'", false, true, true, true, true, false},
      {"TARVO_AGENT_ADOPT_CHROME=False", false, false, true, true, true, false},
      {"TARVO_AGENT_ADOPT_CHROME=0", false, false, true, true, true, false},
      {"TARVO_AGENT_ADOPT_CHROME=no", false, false, true, true, true, false},
      {"TARVO_AGENT_ADOPT_CHROME=", false, false, true, true, true, false},
      {"TARVO_AGENT_ADOPT_CHROME=\"false\"", false, false, false, true, true, false},
      {"TARVO_QUIET_IMPORT_PRICES=FALSE", false, false, true, true, true, false},
      {"TARVO_V4_SYNC= false ", false, false, true, true, false, false},
      {"TARVO_DESKTOP_MASCOT=OFF", false, false, true, true, true, false},
      {"TARVO_DESKTOP_MASCOT=on", false, false, true, true, true, false},
      {"tarvo_desktop_mascot=off", false, false, true, true, true, false},
  };
  // Each case writes one line over the file, so everything else stays at defaults. Only "1" turns
  // HEADED or DEBUG on, and "'1'" counts once its quotes go. Only lowercase "false" turns off the
  // three default-on flags, even when quoted or padded, since quotes and spaces are removed first.
  // Only lowercase "off" hides the mascot, and keys are case-sensitive.
  for (const auto& k : cases) {
    writeSettings(k.line + "\n");
    Config c = read();
    EXPECT_EQ(c.Headed, k.headed) << k.line;
    EXPECT_EQ(c.Debug, k.debug) << k.line;
    EXPECT_EQ(c.AdoptChrome, k.adopt) << k.line;
    EXPECT_EQ(c.QuietImportPrices, k.quiet) << k.line;
    EXPECT_EQ(c.UseV4Sync, k.v4) << k.line;
    EXPECT_EQ(c.HideMascot, k.hide) << k.line;
  }
}

TEST_F(ConfigTest, UnreadableFileIsAnError) {
  ASSERT_TRUE(MakeDirs(EnvPath(), 0755));  // a folder where the file should be
  auto c = Read();
  ASSERT_FALSE(c);
  // The message wraps the read error with "read config".
  EXPECT_EQ(c.error().Message(), "read config: read " + EnvPath() + ": is a directory");
}

TEST_F(ConfigTest, WriteMinimalRecordGivesFiveLines) {
  Config c;
  c.AdoptChrome = c.QuietImportPrices = c.UseV4Sync = false;
  ASSERT_TRUE(Write(c));
  // The URL and key lines appear even when empty, and the three default-on flags are spelled out
  // as false. Empty credentials and false HEADED, DEBUG and mascot lines are left out.
  EXPECT_EQ(ReadFileOr(EnvPath()),
            "TARVO_API_URL=\n"
            "TARVO_API_KEY=\n"
            "TARVO_AGENT_ADOPT_CHROME=false\n"
            "TARVO_QUIET_IMPORT_PRICES=false\n"
            "TARVO_V4_SYNC=false\n");
}

TEST_F(ConfigTest, WriteFullRecordInOrderWithOwnerOnlyMode) {
  // The hand-written comment and unknown key are not carried over: Write emits only its own lines.
  writeSettings("# hand-written comment\nUNKNOWN=1\n");
  // The mode is loosened first, so the check below shows that Write sets 0600 rather than keeping
  // the old mode.
  ASSERT_EQ(::chmod(EnvPath().c_str(), 0644), 0);
  Config c;
  c.APIURL = "https://api.example";
  c.APIKey = "key";
  c.TCGplayerEmail = "me@example.com";
  // Written raw; it reads back intact because parsing splits at the first '=' and its quotes do
  // not surround the whole value.
  c.TCGplayerPassword = "p=w 'x'";
  c.Headed = c.Debug = c.HideMascot = true;
  ASSERT_TRUE(Write(c));
  EXPECT_EQ(ReadFileOr(EnvPath()),
            "TARVO_API_URL=https://api.example\n"
            "TARVO_API_KEY=key\n"
            "TCGPLAYER_EMAIL=me@example.com\n"
            "TCGPLAYER_PASSWORD=p=w 'x'\n"
            "HEADED=1\n"
            "DEBUG=1\n"
            "TARVO_AGENT_ADOPT_CHROME=true\n"
            "TARVO_QUIET_IMPORT_PRICES=true\n"
            "TARVO_V4_SYNC=true\n"
            "TARVO_DESKTOP_MASCOT=off\n");
  struct stat st;
  ASSERT_EQ(::stat(EnvPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // No temporary file is left beside agent.env.
  EXPECT_TRUE(strayFiles().empty());

  Config back = read();
  EXPECT_EQ(back.TCGplayerPassword, "p=w 'x'");
  EXPECT_TRUE(back.Headed && back.Debug && back.HideMascot);
  EXPECT_TRUE(back.AdoptChrome && back.QuietImportPrices && back.UseV4Sync);
}

TEST_F(ConfigTest, WriteCreatesTheDirectoryAndWriteAtomicTakesAnyPath) {
  // Write makes the settings folder when it is missing.
  ASSERT_TRUE(Write(Config{}));
  struct stat st;
  ASSERT_EQ(::stat(dir().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));

  std::string other = home_.Join("elsewhere/deeper/settings.env");
  // WriteAtomic makes every missing parent of the given path and writes the same text Write does.
  ASSERT_TRUE(WriteAtomic(Config{}, other));
  EXPECT_EQ(ReadFileOr(other), ReadFileOr(EnvPath()));
}

TEST_F(ConfigTest, SurroundingQuotesAreLostOnReadBack) {
  Config c;
  // Write adds no escaping, so values wrapped in matching quotes lose them on read back, while
  // "\"mixed'" keeps its quotes because its ends differ.
  c.APIKey = "\"abc\"";
  c.TCGplayerEmail = "'me'";
  c.TCGplayerPassword = "\"mixed'";
  ASSERT_TRUE(Write(c));
  Config back = read();
  EXPECT_EQ(back.APIKey, "abc");
  EXPECT_EQ(back.TCGplayerEmail, "me");
  EXPECT_EQ(back.TCGplayerPassword, "\"mixed'");
}

TEST_F(ConfigTest, ValueWithLineBreakIsRefusedAndNothingWritten) {
  writeSettings("TARVO_API_URL=old\n");
  struct Case {
    std::string key;
    void (*set)(Config&, std::string);
  } cases[] = {
      {"TARVO_API_URL", [](Config& c, std::string v) { c.APIURL = v; }},
      {"TARVO_API_KEY", [](Config& c, std::string v) { c.APIKey = v; }},
      {"TCGPLAYER_EMAIL", [](Config& c, std::string v) { c.TCGplayerEmail = v; }},
      {"TCGPLAYER_PASSWORD", [](Config& c, std::string v) { c.TCGplayerPassword = v; }},
  };
  for (const auto& k : cases) {
    // Any CR or LF is refused; "a\nHEADED=1" shows how one would otherwise slip an extra setting
    // line in.
    for (std::string value : {"a\nHEADED=1", "a\r", "\n", "x\r\ny"}) {
      Config c;
      k.set(c, value);
      auto st = Write(c);
      ASSERT_FALSE(st) << k.key;
      // The message names the key whose value was refused.
      EXPECT_EQ(st.error().Message(), "write config: value of " + k.key + " contains a line break");
    }
  }
  // The file from writeSettings is untouched after all sixteen refusals, four values for each of
  // four keys.
  EXPECT_EQ(ReadFileOr(EnvPath()), "TARVO_API_URL=old\n");
  EXPECT_TRUE(strayFiles().empty());

  // Nothing is created either, not even the folder.
  Config bad;
  bad.APIKey = "k\n";
  std::string fresh = home_.Join("fresh/agent.env");
  ASSERT_FALSE(WriteAtomic(bad, fresh));
  // The line-break check runs before any folder is made.
  EXPECT_FALSE(std::filesystem::exists(home_.Join("fresh")));
}

TEST_F(ConfigTest, WriteFailuresKeepTheOldFileAndLeaveNoTemporaryFile) {
  // The folder cannot be made: a file stands where a parent folder should be.
  WriteFileOrDie(home_.Join("blocker"), "x");
  auto st = WriteAtomic(Config{}, home_.Join("blocker/sub/agent.env"));
  ASSERT_FALSE(st);
  // mkdir reports the path of the blocking file, not the final target.
  EXPECT_EQ(st.error().Message(),
            "create config dir: mkdir " + home_.Join("blocker") + ": not a directory");

  // The rename cannot replace a folder that stands where the file should be.
  ASSERT_TRUE(MakeDirs(EnvPath() + "/keep", 0755));
  // The failure comes at the rename, which cannot replace the folder standing at EnvPath.
  st = Write(Config{});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "rename temp to config: is a directory");
  // The temporary file is removed after the failed rename.
  EXPECT_TRUE(strayFiles().empty());
}

TEST_F(ConfigTest, TemporaryFileThatCannotBeCreatedIsReported) {
  // A folder path so long that the target still fits but the temporary name beside it does
  // not: creation fails whatever the user's rights.
  std::string deep = home_.path();
  while (deep.size() < 4070) deep += "/" + std::string(200, 'd');
  // Dropping the last 200-character part and padding with "/d" brings the folder to 4070 or 4071
  // characters. Appending "/e" makes the target 4072 or 4073, under the 4095 asserted below.
  deep.resize(deep.find_last_of('/'));
  while (deep.size() < 4070) deep += "/d";
  ASSERT_TRUE(MakeDirs(deep, 0755));
  std::string target = deep + "/e";
  ASSERT_LT(target.size(), 4095u);
  auto st = WriteAtomic(Config{}, target);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "create temp file: file name too long");
}

TEST_F(ConfigTest, WriteErrorRemovesTheTemporaryFile) {
  // Makes a complete file whose content must survive the failed write.
  ASSERT_TRUE(Write(Config{}));
  std::string before = ReadFileOr(EnvPath());
  // A file size limit below the content makes the write itself fail.
  struct rlimit old;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // SIGXFSZ is ignored, so writing past the limit fails with an error instead of ending the
  // process.
  auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Ten bytes is less than even the first output line.
  small.rlim_cur = 10;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  Config c;
  c.APIURL = "https://api.example/long-enough";
  auto st = Write(c);
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, oldHandler);
  // The limit and handler are restored before any ASSERT, so a failing check cannot leave the
  // process limited.
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "write temp file: file too large");
  // The earlier file survives unchanged and no temporary file remains.
  EXPECT_EQ(ReadFileOr(EnvPath()), before);
  EXPECT_TRUE(strayFiles().empty());
}

}  // namespace
}  // namespace tarvo::config
