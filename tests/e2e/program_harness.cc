/*
 * Spawns the built program with a controlled environment and collects its output, so tests can
 * wait for log lines and read the exit status. The constructor builds the environment, starts the
 * child with both streams piped and hands each pipe to its own reader thread. read() appends
 * standard output as it arrives, splits standard error into lines under mu_, and wakes cv_ after
 * each chunk so WaitForLog rechecks. Wait reaps the child once, caches the status and joins the
 * readers. The destructor kills a child that was never waited for, so a failed test cannot leave
 * it running.
 */
#include "program_harness.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "base/fs.h"

namespace tarvo::e2e {

std::string settingsDir(const std::string& home) { return home + "/.config/tarvo"; }

void prepareHome(const std::string& home) {
  ASSERT_TRUE(MakeDirs(settingsDir(home), 0755));
  ASSERT_TRUE(MakeDirs(home + "/bin", 0755));
  // Because Program puts <home>/bin first on PATH, the program finds this xdg-open; it appends its
  // first argument plus a newline to <home>/opened.
  tarvo::testing::WriteScript(home + "/bin/xdg-open", "echo \"$1\" >> " + home + "/opened\n");
}

bool waitForFile(const std::string& path) {
  // Polls for up to 3000 × 10 ms = 30 s.
  for (int i = 0; i < 3000; ++i) {
    struct stat st;
    // A non-zero size is required, not just existence, because the file may be created before
    // anything is written to it.
    if (::stat(path.c_str(), &st) == 0 && st.st_size > 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

Program::Program(const std::string& home, const std::vector<std::string>& extraEnv) {
  SpawnOptions opts;
  opts.path = tarvo::testing::ProgramPath();
  const char* path = std::getenv("PATH");
  for (const auto& e : CurrentEnvironment()) {
    // Inherited HOME, PATH and every TARVO_ variable are dropped so the host's own settings cannot
    // leak in; HOME and PATH are added back below, and extraEnv goes last.
    if (e.starts_with("HOME=") || e.starts_with("PATH=") || e.starts_with("TARVO_")) continue;
    opts.env.push_back(e);
  }
  opts.env.push_back("HOME=" + home);
  opts.env.push_back("PATH=" + home + "/bin:" + (path ? path : "/usr/bin:/bin"));
  for (const auto& e : extraEnv) opts.env.push_back(e);
  opts.stdoutMode = Output::kPipe;
  opts.stderrMode = Output::kPipe;
  auto child = Spawn(opts);
  // On spawn failure the test is marked failed but the object stays usable: child_ stays null, so
  // SignalAndWait and Wait return -1000.
  if (!child) {
    ADD_FAILURE() << child.error().Message();
    return;
  }
  child_ = std::move(*child);
  pid_ = child_->Pid();
  int out = child_->TakeStdout(), err = child_->TakeStderr();
  outReader_ = std::thread([this, out] { read(out, false); });
  errReader_ = std::thread([this, err] { read(err, true); });
}

Program::~Program() {
  if (child_ && !waited_) SignalAndWait(SIGKILL);
  if (outReader_.joinable()) outReader_.join();
  if (errReader_.joinable()) errReader_.join();
}

void Program::read(int fd, bool isStderr) {
  std::string pending;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // Both end of file, once the child has exited and closed the pipe, and read errors end the
    // loop.
    if (n <= 0) break;
    std::lock_guard lock(mu_);
    if (!isStderr) {
      out_.append(buf, static_cast<size_t>(n));
    } else {
      // Standard error is buffered until a newline; trailing text without a newline never becomes
      // a line.
      pending.append(buf, static_cast<size_t>(n));
      size_t nl;
      while ((nl = pending.find('\n')) != std::string::npos) {
        errLines_.push_back(pending.substr(0, nl));
        pending.erase(0, nl + 1);
      }
    }
    cv_.notify_all();
  }
  ::close(fd);
}

std::string Program::WaitForLog(std::string_view text) {
  std::unique_lock lock(mu_);
  std::string found;
  // The predicate rescans every stored line on each wake, so a line logged before the call is
  // found at once; on timeout found stays "".
  cv_.wait_for(lock, std::chrono::seconds(30), [&] {
    for (const auto& l : errLines_) {
      if (l.find(text) != std::string::npos) {
        found = l;
        return true;
      }
    }
    return false;
  });
  return found;
}

bool Program::HasLog(std::string_view text) {
  std::lock_guard lock(mu_);
  for (const auto& l : errLines_) {
    if (l.find(text) != std::string::npos) return true;
  }
  return false;
}

std::string Program::Stdout() {
  std::lock_guard lock(mu_);
  return out_;
}

int Program::SignalAndWait(int sig) {
  if (!child_) return -1000;
  (void)child_->Signal(sig);
  return Wait();
}

int Program::Wait() {
  if (!child_) return -1000;
  if (waited_) return status_;
  auto st = child_->Wait();
  waited_ = true;
  // A normal exit gives its code; a signal gives the negated number, so SIGKILL gives -9; a failed
  // wait gives -1000.
  status_ = !st ? -1000 : st->exited ? st->code : -st->signal;
  // Joining after the reap means all output the child wrote is stored before the status is
  // returned.
  if (outReader_.joinable()) outReader_.join();
  if (errReader_.joinable()) errReader_.join();
  return status_;
}

}  // namespace tarvo::e2e
