/*
 * Tests the PID lock file against real processes. A new file gets the own id with mode 0644 under
 * umask 022. acquireLockAt takes over any file that does not hold the id of another live copy of
 * this program, and refuses a file that does. acquireLockAtOnce never takes over, and
 * acquireLockWithRetry polls on a clock until a deadline. LiveCopy forks this program so it has
 * the same command name, Sleeper is a live process with another name, and SteppingClock makes
 * retry timing exact without real waiting.
 */
#include "app/lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "base/fs.h"
#include "base/process.h"
#include "base/sync.h"
#include "config/config.h"
#include "testing/testing.h"

namespace tarvo::app {
namespace {

using namespace std::chrono_literals;
using tarvo::testing::ReadFileOr;
using tarvo::testing::ScopedEnv;
using tarvo::testing::TempDir;
using tarvo::testing::WriteFileOrDie;

std::string ownPid() { return std::to_string(::getpid()); }

// A forked copy of this test program that waits until it is killed: to the lock it is
// another live copy of the application (same command name).
class LiveCopy {
 public:
  // The forked child only waits for signals and never returns from this constructor, so it never
  // goes on to run test code.
  LiveCopy() {
    pid_ = ::fork();
    if (pid_ == 0) {
      for (;;) ::pause();
    }
  }
  ~LiveCopy() { Kill(); }
  // Kills and reaps the child so its id no longer names a process. Setting pid_ to -1 makes a
  // later call or the destructor do nothing, and the guard also skips a failed fork.
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// A live process with another command name.
class Sleeper {
 public:
  Sleeper() {
    // If Spawn fails, child_ stays null and pid() returns -1, which the test asserts against.
    auto child = Spawn({.path = "/bin/sleep", .args = {"30"}, .env = CurrentEnvironment()});
    if (child) child_ = std::move(*child);
  }
  ~Sleeper() {
    if (!child_) return;
    (void)child_->Signal(SIGKILL);
    (void)child_->Wait();
  }
  pid_t pid() const { return child_ ? child_->Pid() : -1; }

 private:
  std::unique_ptr<Child> child_;
};

// The id of a process that has ended and been reaped.
pid_t deadPid() {
  // Waiting reaps the child, so the returned id had no process record when it was returned.
  auto child = Spawn({.path = "/bin/true", .env = CurrentEnvironment()});
  if (!child) return -1;
  (void)(*child)->Wait();
  return (*child)->Pid();
}

// A clock whose sleeps move time at once, on the calling thread, and report each step.
class SteppingClock final : public Clock {
 public:
  TimePoint Now() override { return now_; }
  // Each sleep moves time forward by exactly d and hands onSleep the time elapsed since start, so
  // a test can change things at a chosen moment. It always reports a full sleep and never a stop.
  bool SleepFor(Duration d, std::stop_token) override {
    now_ += d;
    ++sleeps;
    if (onSleep) onSleep(now_ - start_);
    return true;
  }
  int sleeps = 0;
  std::function<void(Duration elapsed)> onSleep;

 private:
  const TimePoint start_ = TimePoint(std::chrono::hours(1000));
  TimePoint now_ = start_;
};

class LockTest : public ::testing::Test {
 protected:
  // Umask 022 makes the created file's 0644 mode predictable, and the old mask is restored
  // afterward.
  LockTest() : oldMask_(::umask(022)) {}
  ~LockTest() override { ::umask(oldMask_); }

  TempDir dir_;
  std::string path_ = dir_.Join("desktop.pid");

 private:
  mode_t oldMask_;
};

TEST_F(LockTest, NoFileCreatesOneWithOwnPid) {
  ASSERT_TRUE(acquireLockAt(path_));
  EXPECT_EQ(ReadFileOr(path_), ownPid());
  struct stat st;
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// In every case the file must end up holding the own id. The cases are: a dead id, a live process
// with another name, unparsable, blank, negative, zero or overflowing text, a number with trailing
// text, and the own id itself, which counts as stale because this process is the one asking.
TEST_F(LockTest, StaleFilesAreTakenOver) {
  Sleeper sleeper;
  ASSERT_GT(sleeper.pid(), 0);
  struct Case {
    std::string what, content;
  } cases[] = {
      {"dead process", std::to_string(deadPid())},
      {"live process with another name", std::to_string(sleeper.pid())},
      {"garbage", "not a pid\n\x01\xff"},
      {"empty", ""},
      {"white space only", " \n\t "},
      {"negative", "-12"},
      {"zero", "0"},
      {"too large", "99999999999999999999"},
      {"number with trailing text", "12abc"},
      {"own id left by an earlier copy", ownPid()},
  };
  for (const auto& c : cases) {
    WriteFileOrDie(path_, c.content);
    auto st = acquireLockAt(path_);
    ASSERT_TRUE(st) << c.what << ": " << st.error().Message();
    EXPECT_EQ(ReadFileOr(path_), ownPid()) << c.what;
  }
}

// A live copy's id blocks the lock even with blank space around it, and the file is left exactly
// as it was.
TEST_F(LockTest, LiveCopyKeepsTheLock) {
  LiveCopy other;
  ASSERT_GT(other.pid(), 0);
  std::string content = " " + std::to_string(other.pid()) + "\n";
  WriteFileOrDie(path_, content);
  auto st = acquireLockAt(path_);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "PID " + std::to_string(other.pid()) + " is still running");
  EXPECT_EQ(ReadFileOr(path_), content);
}

// A directory at the path fails on read and a missing parent fails on open; neither is treated as
// a stale file to take over.
TEST_F(LockTest, UnreadableLockFile) {
  ASSERT_TRUE(MakeDirs(path_, 0755));
  auto st = acquireLockAt(path_);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "lock file unreadable: read " + path_ + ": is a directory");

  std::string orphan = dir_.Join("missing/desktop.pid");
  st = acquireLockAt(orphan);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(),
            "lock file unreadable: open " + orphan + ": no such file or directory");
}

// A single attempt fails on any existing file, whatever it holds, because open reports that the
// file exists, and leaves the file untouched. It succeeds only once the file is gone.
TEST_F(LockTest, AcquireOnceNeverTakesOver) {
  WriteFileOrDie(path_, "garbage");
  auto st = acquireLockAtOnce(path_);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "could not acquire lock: open " + path_ + ": file exists");
  EXPECT_EQ(ReadFileOr(path_), "garbage");

  ::unlink(path_.c_str());
  ASSERT_TRUE(acquireLockAtOnce(path_));
  EXPECT_EQ(ReadFileOr(path_), ownPid());
}

// Polls every 0.2 s. The holder is killed and its file removed at the sleep that reaches 12 s, so
// the next attempt succeeds, with takenAt at 12 s and 12 / 0.2 = 60 sleeps.
TEST_F(LockTest, RetryTakesTheLockAtTheFirstPollAfterRelease) {
  auto holder = std::make_unique<LiveCopy>();
  WriteFileOrDie(path_, std::to_string(holder->pid()));
  SteppingClock clock;
  Duration takenAt{};
  clock.onSleep = [&](Duration elapsed) {
    takenAt = elapsed;
    // The predecessor exits and removes its file 12 seconds in.
    if (elapsed >= 12s && holder) {
      holder.reset();
      ::unlink(path_.c_str());
    }
  };
  auto st = acquireLockWithRetry(path_, 30s, clock);
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_EQ(takenAt, 12s);
  EXPECT_EQ(clock.sleeps, 60);
  EXPECT_EQ(ReadFileOr(path_), ownPid());
}

TEST_F(LockTest, RetryStopsAtTheFirstFailureAfterTheDeadline) {
  LiveCopy holder;
  std::string holding = std::to_string(holder.pid());
  WriteFileOrDie(path_, holding);
  SteppingClock clock;
  auto st = acquireLockWithRetry(path_, 1s, clock);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(),
            "timed out acquiring PID lock: PID " + holding + " is still running");
  // Attempts at 0, 0.2, ... 1.0 (not yet past the deadline) and a last one at 1.2 seconds.
  EXPECT_EQ(clock.sleeps, 6);

  // A limit of zero still makes an attempt, which may succeed.
  holder.Kill();
  SteppingClock fresh;
  ASSERT_TRUE(acquireLockWithRetry(path_, 0ms, fresh));
  // Success on the first attempt means there was no sleep at all.
  EXPECT_EQ(fresh.sleeps, 0);
}

// The same retry runs on a fake clock in another thread and returns nothing until the clock moves.
// Each wait of up to 20 ms for a sleeper lets a 1 s step land only while the retry is parked,
// until an attempt after the deadline gives up.
TEST_F(LockTest, RetryWaitsOnTheClock) {
  LiveCopy holder;
  WriteFileOrDie(path_, std::to_string(holder.pid()));
  FakeClock clock;
  std::atomic<bool> done{false};
  Status result;
  std::jthread waiter([&] {
    result = acquireLockWithRetry(path_, 30s, clock);
    done = true;
  });
  ASSERT_TRUE(clock.WaitForSleepers(1));
  EXPECT_FALSE(done);
  // Move the clock well past the limit; the next attempt after it gives up.
  while (!done) {
    if (clock.WaitForSleepers(1, 20ms)) clock.Advance(1s);
  }
  waiter.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Message(), "timed out acquiring PID lock: PID " +
                                          std::to_string(holder.pid()) + " is still running");
}

// With HOME pointed at the temporary folder, the default path is under .config/tarvo. A retry with
// limit 0 succeeds while the file holds this process's id, and a second release fails with the
// remove error.
TEST_F(LockTest, DefaultLockFileLivesInTheSettingsDirectory) {
  ScopedEnv home("HOME", dir_.path().c_str());
  std::string want = dir_.path() + "/.config/tarvo/desktop.pid";
  EXPECT_EQ(lockPath(), want);
  ASSERT_TRUE(MakeDirs(config::DefaultDir(), 0755));
  ASSERT_TRUE(acquireLock());
  EXPECT_EQ(ReadFileOr(want), ownPid());
  ASSERT_TRUE(acquireLockWithRetry(0ms)) << "the own id is stale";
  ASSERT_TRUE(releaseLock());
  EXPECT_EQ(ReadFileOr(want), "<missing>");
  auto again = releaseLock();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Message(), "remove " + want + ": no such file or directory");
}

}  // namespace
}  // namespace tarvo::app
