/*
 * Tests WriteFileAtomic for whole replacement, the applied mode, and removal of its temporary file
 * on a failed rename, plus ReadFile errors, repeatable MakeDirs and the path helpers.
 */
#include "base/fs.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>

#include "testing/testing.h"

namespace tarvo {
namespace {

using tarvo::testing::TempDir;

// Counts names in a folder, leaving out "." and "..", so a test can tell whether a temporary file
// was left beside the target.
int entries(const std::string& dir) {
  int n = 0;
  DIR* d = ::opendir(dir.c_str());
  while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.' || std::string(e->d_name).size() > 2;
  ::closedir(d);
  return n;
}

TEST(AtomicWriteTest, ReplacesWholeWithModeAndLeavesNoTemporaryFile) {
  TempDir dir;
  std::string path = dir.Join("file");
  ASSERT_TRUE(WriteFileAtomic(path, "old", {.mode = 0644}));
  // The 0600 mode must replace the 0644 of the existing file.
  ASSERT_TRUE(WriteFileAtomic(path, "new content", {.mode = 0600, .sync = true}));
  EXPECT_EQ(*ReadFile(path), "new content");
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  // One entry means only the target remains.
  EXPECT_EQ(entries(dir.path()), 1);
}

TEST(AtomicWriteTest, FailedRenameKeepsTheOldFileAndRemovesTheTemporary) {
  TempDir dir;
  std::string target = dir.Join("target");
  // A directory with something inside stands at the target, so the rename over it must fail.
  ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((target + "/inside").c_str(), 0755), 0);
  Status st = WriteFileAtomic(target, "data", {.renameContext = "rename temp to config"});
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Message().starts_with("rename temp to config: ")) << st.error().Message();
  // Only the directory remains, so the temporary file was removed.
  EXPECT_EQ(entries(dir.path()), 1);
}

TEST(FsTest, ReadFileAndMakeDirsReportTheCause) {
  TempDir dir;
  auto missing = ReadFile(dir.Join("nope"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Errno(), ENOENT);
  ASSERT_TRUE(MakeDirs(dir.Join("a/b/c"), 0755));
  ASSERT_TRUE(MakeDirs(dir.Join("a/b/c"), 0755)) << "an existing folder is fine";
  tarvo::testing::WriteFileOrDie(dir.Join("plain"), "x");
  // A regular file in the middle of the path blocks folder creation.
  Status blocked = MakeDirs(dir.Join("plain/sub"), 0755);
  ASSERT_FALSE(blocked);
  // DirName and BaseName ignore a trailing slash, and JoinPath avoids a doubled slash.
  EXPECT_EQ(DirName("/a/b/"), "/a");
  EXPECT_EQ(BaseName("/a/b/"), "b");
  EXPECT_EQ(JoinPath("/a/", "b"), "/a/b");
}

}  // namespace
}  // namespace tarvo
