/*
 * Tests process spawning. Arguments reach the program literally, the environment is replaced by
 * the given list, and piped output can be read. Exit codes and signals are reported, and children
 * start with default signal handling and empty standard input.
 */
#include "base/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "base/fs.h"
#include "testing/testing.h"

namespace tarvo {
namespace {

TEST(SpawnTest, ArgumentsAreNeverInterpretedByAShell) {
  tarvo::testing::TempDir dir;
  auto result = RunCommand("/bin/echo", {"$HOME", "; rm -rf /", "`id`", "a b"}, false);
  ASSERT_TRUE(result) << result.error().Message();
  EXPECT_TRUE(result->status.Success());
  // echo prints its arguments unchanged, so no variable, command substitution or separator was
  // expanded.
  EXPECT_EQ(result->output, "$HOME ; rm -rf / `id` a b\n");
}

TEST(SpawnTest, EnvironmentPipesAndExitStatuses) {
  SpawnOptions opts;
  opts.path = "/bin/sh";
  opts.args = {"-c", "echo \"$ONLY\"; echo err >&2; exit 7"};
  // Only these variables reach the child, so $ONLY prints "this".
  opts.env = {"ONLY=this", "PATH=/usr/bin:/bin"};
  opts.stdoutMode = Output::kPipe;
  opts.stderrMode = Output::kPipe;
  auto child = Spawn(opts);
  ASSERT_TRUE(child) << child.error().Message();
  int out = (*child)->TakeStdout(), err = (*child)->TakeStderr();
  // Each pipe is read to its end before Wait, so the child cannot stall on a full pipe.
  EXPECT_EQ(*ReadAll(out), "this\n");
  EXPECT_EQ(*ReadAll(err), "err\n");
  ::close(out);
  ::close(err);
  auto status = (*child)->Wait();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 7);
  // Once reaped, the process id may belong to someone else: no more signals.
  Status late = (*child)->Signal(SIGTERM);
  ASSERT_FALSE(late);
  // The refusal reports ESRCH, as for a process that no longer exists.
  EXPECT_EQ(late.error().Errno(), ESRCH);
}

TEST(SpawnTest, ChildStartsWithDefaultSignalsAndNoInput) {
  // The program ignores SIGPIPE and blocks quit signals; its children must not inherit that.
  sigset_t block;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  sigset_t old;
  pthread_sigmask(SIG_BLOCK, &block, &old);
  auto oldPipe = signal(SIGPIPE, SIG_IGN);

  SpawnOptions opts;
  opts.path = "/bin/sh";
  // read fails on empty input, so $? is 1. The shell then sends itself SIGTERM, which ends it only
  // if the blocked mask was reset; otherwise sleep 5 lets it exit normally and the signal check
  // fails.
  opts.args = {"-c", "read line; echo \"read=$?\"; kill -TERM $$; sleep 5"};
  opts.env = {"PATH=/usr/bin:/bin"};
  opts.stdoutMode = Output::kPipe;
  auto child = Spawn(opts);
  ASSERT_TRUE(child);
  int out = (*child)->TakeStdout();
  EXPECT_EQ(*ReadAll(out), "read=1\n") << "standard input is empty";
  ::close(out);
  auto status = (*child)->Wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, SIGTERM);

  // The parent's signal state is restored so later tests are unaffected.
  signal(SIGPIPE, oldPipe);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

TEST(SpawnTest, MissingProgramIsAnError) {
  SpawnOptions opts;
  opts.path = "/nonexistent/agent";
  auto child = Spawn(opts);
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error().Errno(), ENOENT);
  // The error names the path with a fork/exec prefix and keeps errno ENOENT.
  EXPECT_EQ(child.error().Message(), "fork/exec /nonexistent/agent: no such file or directory");
}

}  // namespace
}  // namespace tarvo
