/*
 * Tests the dashboard's file routes: the exports list, opening an export, screenshots from the
 * temporary folder, static assets and pages. FilesTest points TMPDIR at its own folder for its
 * lifetime and replaces the browse revealer with one that records paths under mu, restoring the
 * previous revealer in its destructor, so open-export calls are recorded instead of acted on. The
 * screenshot tests cover path confinement, the extension and size checks, byte ranges and
 * conditional requests; the asset tests cover content types, cache headers and file signatures.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fs.h"
#include "browse/browse.h"
#include "harness.h"
#include "server/http/fileserve.h"
#include "server/jsonout.h"
#include "server/templates.h"

namespace tarvo::server::testing {
namespace {

using ::testing::HasSubstr;

class FilesTest : public ServerTest {
 protected:
  // tmpDir is declared before tmp_, so it already exists when its path is read here; reversing
  // those members would read an unbuilt TempDir.
  FilesTest() : tmp_("TMPDIR", tmpDir.path().c_str()) {
    exports = JoinPath(SettingsDir(), "exports");
    previous = browse::SetRevealer([this](const std::string& p) {
      std::lock_guard lock(mu);
      revealed.push_back(p);
    });
  }
  // Restoring the previous revealer keeps later tests from calling a lambda that captures this
  // destroyed fixture.
  ~FilesTest() override { browse::SetRevealer(previous); }

  http::Response Open(const std::string& path) {
    return Authed("POST", "/api/open-export", DumpJSON(OrderedJSON{{"path", path}}));
  }
  std::vector<std::string> Revealed() {
    std::lock_guard lock(mu);
    return revealed;
  }

  tarvo::testing::TempDir tmpDir;
  tarvo::testing::ScopedEnv tmp_;
  std::string exports;
  browse::RevealFunc previous;
  std::mutex mu;  // guards revealed
  std::vector<std::string> revealed;
};

TEST_F(FilesTest, ExportsList) {
  auto res = Authed("GET", "/api/exports");
  EXPECT_EQ(res.status, 200);
  // A missing exports folder lists as an empty array.
  EXPECT_EQ(res.body, "[]\n");

  // Only a.csv and b.csv are listed below, so a folder named like a CSV file, other extensions and
  // the upper-case .CSV are all skipped.
  ASSERT_TRUE(MakeDirs(JoinPath(exports, "old.csv"), 0755));
  tarvo::testing::WriteFileOrDie(JoinPath(exports, "a.csv"), "1,2\n");
  tarvo::testing::WriteFileOrDie(JoinPath(exports, "b.csv"), "1,2,3\n");
  tarvo::testing::WriteFileOrDie(JoinPath(exports, "notes.txt"), "x");
  tarvo::testing::WriteFileOrDie(JoinPath(exports, "C.CSV"), "x");
  // UTIME_OMIT leaves the access time alone and sets only b.csv's modification time, so with
  // TZ=UTC its date string below is exact.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1767225600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, JoinPath(exports, "b.csv").c_str(), times, 0), 0);
  tarvo::testing::ScopedEnv tz("TZ", "UTC");
  ::tzset();
  res = Authed("GET", "/api/exports");
  auto list = ParseFirstJSON(res.body);
  ASSERT_TRUE(list && list->is_array());
  ASSERT_EQ(list->size(), 2u);
  // The size of 6 is the byte length of "1,2,3\n", and path is the full joined path.
  EXPECT_EQ(DumpJSON((*list)[0]),
            "{\"name\":\"b.csv\",\"date\":\"2026-01-01T00:00:00Z\",\"size\":6,"
            "\"path\":\"" +
                JoinPath(exports, "b.csv") + "\"}");
  EXPECT_EQ((*list)[1]["name"], "a.csv");
}

TEST_F(FilesTest, OpenExportStaysInsideTheExportsFolder) {
  ASSERT_TRUE(MakeDirs(exports, 0755));
  // The sibling "exports-old" shares the folder's name as a prefix, so containment must be checked
  // per path component rather than by string prefix.
  ASSERT_TRUE(MakeDirs(exports + "-old", 0755));
  tarvo::testing::WriteFileOrDie(JoinPath(exports, "a.csv"), "x");
  tarvo::testing::WriteFileOrDie(exports + "-old/b.csv", "x");

  // GET gets 405; malformed JSON and a non-string path get 400.
  EXPECT_EQ(Authed("GET", "/api/open-export").status, 405);
  EXPECT_EQ(Authed("POST", "/api/open-export", "{bad").status, 400);
  EXPECT_EQ(Authed("POST", "/api/open-export", "{\"path\":1}").status, 400);

  // Each path leaves the folder by "..", through the sibling, as an absolute path, or by ".."
  // after a file name; all get 403 and the revealer is never called.
  for (std::string path : {exports + "/../agent.env", exports + "-old/b.csv",
                           std::string("/etc/passwd"), exports + "/a.csv/../../agent.env"}) {
    auto res = Open(path);
    EXPECT_EQ(res.status, 403) << path;
    EXPECT_EQ(res.body, "forbidden\n");
  }
  // With a NUL byte appended, a.csv is not opened; the answer is 404.
  auto res = Open(exports + "/a.csv" + std::string("\0", 1));
  EXPECT_EQ(res.status, 404);
  res = Open(exports + "/gone.csv");
  EXPECT_EQ(res.status, 404);
  EXPECT_EQ(res.body, "{\"error\":\"File no longer exists. It may have been rotated out.\"}\n");
  EXPECT_TRUE(Revealed().empty());

  // The revealer gets cleaned paths: "/./a.csv" becomes exports/a.csv, and "exports/" becomes the
  // folder without a trailing slash.
  EXPECT_EQ(Open(exports + "/./a.csv").status, 200);
  EXPECT_EQ(Open(exports + "/").status, 200);
  EXPECT_EQ(Revealed(), (std::vector<std::string>{exports + "/a.csv", exports}));
}

TEST_F(FilesTest, Screenshot) {
  std::string tmp = tmpDir.path();
  // The upper-case .PNG is served, so the extension check ignores case.
  tarvo::testing::WriteFileOrDie(tmp + "/shot.PNG", "\x89PNG data");
  tarvo::testing::WriteFileOrDie(tmp + "/shot.txt", "x");
  ASSERT_TRUE(MakeDirs(SettingsDir(), 0755));
  tarvo::testing::WriteFileOrDie(JoinPath(SettingsDir(), "home.png"), "x");
  // The link sits in the temporary folder but points into the settings folder.
  ASSERT_EQ(::symlink(JoinPath(SettingsDir(), "home.png").c_str(), (tmp + "/link.png").c_str()), 0);
  ASSERT_TRUE(MakeDirs(tmp + "/dir.png", 0755));

  auto res = Authed("GET", "/screenshot?path=" + http::QueryEscape(tmp + "/shot.PNG"));
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "\x89PNG data");
  EXPECT_EQ(res.Header("Content-Type"), "image/png");
  EXPECT_EQ(res.Header("Cache-Control"), "private, max-age=3600");
  EXPECT_FALSE(res.Header("Last-Modified").empty());

  // An empty path gets 400 and a wrong extension 403; a file outside the folder, directly or
  // through the link, gets 403; a path that names no regular file gets 404 even when its ".."
  // leads outside, as does a relative name.
  struct Case {
    std::string path;
    int status;
    std::string body;
  } cases[] = {
      {"", 400, "path required\n"},
      {tmp + "/shot.txt", 403, "only .png files are allowed\n"},
      {JoinPath(SettingsDir(), "home.png"), 403, "path outside allowed directory\n"},
      {tmp + "/link.png", 403, "path outside allowed directory\n"},
      {tmp + "/../" + std::string(BaseName(tmp)) + "/../x.png", 404, "404 page not found\n"},
      {tmp + "/missing.png", 404, "404 page not found\n"},
      {tmp + "/dir.png", 404, "404 page not found\n"},
      {"shot.PNG", 404, "404 page not found\n"},
      // The part before a NUL byte is a text file; the whole path names no file at all.
      {tmp + "/shot.txt" + std::string("\0.png", 5), 404, "404 page not found\n"},
  };
  for (const auto& c : cases) {
    auto r = Authed("GET", "/screenshot?path=" + http::QueryEscape(c.path));
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.body, c.body) << c.path;
  }
}

TEST_F(FilesTest, ScreenshotSizeLimitAndRanges) {
  std::string tmp = tmpDir.path();
  for (auto [name, size] :
       {std::pair<const char*, off_t>{"/max.png", 10485760}, {"/big.png", 10485761}}) {
    tarvo::testing::WriteFileOrDie(tmp + name, "");
    ASSERT_EQ(::truncate((tmp + name).c_str(), size), 0);
  }
  auto res = Authed("GET", "/screenshot?path=" + tmp + "/big.png");
  EXPECT_EQ(res.status, 413);
  EXPECT_EQ(res.body, "screenshot too large\n");
  res = Authed("GET", "/screenshot?path=" + tmp + "/max.png");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body.size(), 10485760u);

  tarvo::testing::WriteFileOrDie(tmp + "/r.png", "0123456789");
  std::string target = "/screenshot?path=" + tmp + "/r.png";
  struct Case {
    const char* range;
    int status;
    const char* body;
    const char* contentRange;
  } cases[] = {
      {"bytes=2-4", 206, "234", "bytes 2-4/10"},
      {"bytes=7-", 206, "789", "bytes 7-9/10"},
      {"bytes=-2", 206, "89", "bytes 8-9/10"},
      {"bytes=5-99", 206, "56789", "bytes 5-9/10"},
      {"bytes=99999-", 416, "invalid range: failed to overlap\n", "bytes */10"},
      {"bytes=0-1,4-5", 200, "0123456789", ""},
      {"junk", 200, "0123456789", ""},
  };
  for (const auto& c : cases) {
    auto r = Authed("GET", target, "", {{"Range", c.range}});
    EXPECT_EQ(r.status, c.status) << c.range;
    EXPECT_EQ(r.body, c.body) << c.range;
    EXPECT_EQ(r.Header("Content-Range"), c.contentRange) << c.range;
  }
  // The 304 shows the file counts as unmodified since the date given.
  auto r = Authed("GET", target, "", {{"If-Modified-Since", http::HTTPDate(4102444800)}});
  EXPECT_EQ(r.status, 304);
}

TEST_F(FilesTest, Assets) {
  // Only flat names with known types under /mascot/ are served; a subfolder, another type, an
  // unknown file and the bare folder all get 404.
  struct Case {
    std::string path;
    int status;
    std::string type;
    std::string cache;
  } cases[] = {
      {"/mascot/idle.png", 200, "image/png", "no-cache"},
      {"/mascot/mascot.js", 200, "text/javascript; charset=utf-8", "no-cache"},
      {"/mascot/manifest.json", 200, "application/json", "no-cache"},
      {"/mascot/a/idle.png", 404, "", ""},
      {"/mascot/readme.txt", 404, "", ""},
      {"/mascot/nothing.png", 404, "", ""},
      {"/mascot/", 404, "", ""},
      {"/favicon.png", 200, "image/png", "public, max-age=86400"},
      {"/fonts/cabinet-grotesk.ttf", 200, "font/ttf", "public, max-age=86400"},
  };
  for (const auto& c : cases) {
    // Assets are fetched with Do, which /scan below answers with 401, so they are served without
    // the token.
    auto res = Do("GET", c.path);
    EXPECT_EQ(res.status, c.status) << c.path;
    if (c.status != 200) continue;
    EXPECT_EQ(res.Header("Content-Type"), c.type) << c.path;
    EXPECT_EQ(res.Header("Cache-Control"), c.cache) << c.path;
  }
  auto fav = Do("GET", "/favicon.png").body;
  ASSERT_GE(fav.size(), 24u);
  // The first eight bytes must be the standard PNG signature.
  EXPECT_EQ(fav.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(fav.substr(16, 8), std::string("\0\0\0\x20\0\0\0\x20", 8));  // 32 x 32
  EXPECT_EQ(Do("GET", "/fonts/cabinet-grotesk.ttf").body.substr(0, 4), std::string("\0\1\0\0", 4));
  auto manifest = ParseFirstJSON(Do("GET", "/mascot/manifest.json").body);
  ASSERT_TRUE(manifest);
  // The manifest must carry the frame time and a 32-step pounce sequence.
  EXPECT_EQ((*manifest)["tick_ms"], 160);
  EXPECT_EQ((*manifest)["anims"]["pounce"]["seq"].size(), 32u);
}

TEST_F(FilesTest, HelpAndScanPages) {
  auto res = Authed("GET", "/help");
  EXPECT_EQ(res.status, 200);
  EXPECT_THAT(res.body, HasSubstr("<title>Tarvo Agent — Help</title>"));
  EXPECT_THAT(Authed("GET", "/scan").body, HasSubstr("id=\"tk-scan\""));
  // The scan page needs the token: the same request made with Do gets 401.
  EXPECT_EQ(Do("GET", "/scan").status, 401);
}

TEST(Templates, AllParse) { EXPECT_TRUE(CheckTemplates()); }

}  // namespace
}  // namespace tarvo::server::testing
