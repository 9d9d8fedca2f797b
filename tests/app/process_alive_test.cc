#include "platform/process_alive.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "base/process.h"
#include "testing/testing.h"

namespace tarvo::platform {
namespace {

TEST(ProcessAliveTest, NonPositiveIdsAreNotAlive) {
  EXPECT_FALSE(isProcessAlive(0));
  EXPECT_FALSE(isProcessAlive(-1));
  EXPECT_FALSE(isProcessAlive(-::getpid()));
}

TEST(ProcessAliveTest, OwnCopiesAreAliveOthersAreNot) {
  EXPECT_TRUE(isProcessAlive(::getpid()));

  pid_t copy = ::fork();
  if (copy == 0) {
    for (;;) ::pause();
  }
  ASSERT_GT(copy, 0);
  EXPECT_TRUE(isProcessAlive(copy));
  ::kill(copy, SIGKILL);
  ::waitpid(copy, nullptr, 0);
  EXPECT_FALSE(isProcessAlive(copy)) << "a reaped process has no record";

  auto sleeper = Spawn({.path = "/bin/sleep", .args = {"30"}, .env = CurrentEnvironment()});
  ASSERT_TRUE(sleeper) << sleeper.error().Message();
  EXPECT_FALSE(isProcessAlive((*sleeper)->Pid()));
  (void)(*sleeper)->Signal(SIGKILL);
  (void)(*sleeper)->Wait();
}

// Run only inside the copy made below: the kernel keeps 15 bytes of the copy's long name,
// and the copy must still recognise itself.
TEST(ProcessAliveHelper, DISABLED_OwnCopyIsAlive) { EXPECT_TRUE(isProcessAlive(::getpid())); }

// Runs the helper test above in a copy of this program started from `path`; true when the copy
// recognised itself.
void expectCopyRecognisesItself(const std::string& path) {
  auto child = Spawn({.path = path,
                      .args = {"--gtest_filter=ProcessAliveHelper.DISABLED_OwnCopyIsAlive",
                               "--gtest_also_run_disabled_tests"},
                      .env = CurrentEnvironment(),
                      .stdoutMode = Output::kNull});
  ASSERT_TRUE(child) << child.error().Message();
  auto status = (*child)->Wait();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->Success()) << "exit " << status->code << " signal " << status->signal;
}

TEST(ProcessAliveTest, LongExecutableNameIsComparedOnItsFirst15Bytes) {
  tarvo::testing::TempDir dir;
  std::string copy = dir.Join("app_tests_with_a_much_longer_name");
  std::error_code ec;
  std::filesystem::copy_file("/proc/self/exe", copy, ec);
  ASSERT_FALSE(ec) << ec.message();
  std::filesystem::permissions(copy, std::filesystem::perms::owner_all, ec);
  expectCopyRecognisesItself(copy);
}

// Started through a link under another name, the kernel knows the copy by the link's name; the
// copy must go by that name too, or two copies started the same way would not see each other.
TEST(ProcessAliveTest, CopyStartedThroughALinkRecognisesItself) {
  tarvo::testing::TempDir dir;
  std::string link = dir.Join("tarvo-linked");
  std::error_code ec;
  std::filesystem::create_symlink(std::filesystem::read_symlink("/proc/self/exe"), link, ec);
  ASSERT_FALSE(ec) << ec.message();
  expectCopyRecognisesItself(link);
}

}  // namespace
}  // namespace tarvo::platform
