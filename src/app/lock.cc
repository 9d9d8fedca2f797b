#include "app/lock.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

#include "base/fs.h"
#include "base/strings.h"
#include "config/config.h"
#include "platform/process_alive.h"

namespace tarvo::app {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(200);

// Creates the lock file; fails when it already exists.
Expected<int> createExclusive(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return FailErrno("open " + path, errno);
  return fd;
}

// Writes the own process id (decimal, no line break) and closes the file.
Status writeOwnPid(int fd, const std::string& path) {
  Status st = WriteAll(fd, std::to_string(::getpid()));
  ::close(fd);
  if (!st) return FailErrno("write " + path, st.error().Errno());
  return {};
}

// Whether the id read from a lock file belongs to another running copy of this program.
// The own id counts as stale: a file holding it was left by an earlier copy whose id the
// system has since handed to us, and no other copy can be holding it.
bool heldByLiveCopy(long long pid) {
  if (pid <= 0 || pid > INT_MAX) return false;
  if (pid == ::getpid()) return false;
  return platform::isProcessAlive(static_cast<pid_t>(pid));
}

}  // namespace

std::string lockPath() { return JoinPath(config::DefaultDir(), "desktop.pid"); }

Status acquireLock() { return acquireLockAt(lockPath()); }

Status acquireLockAt(const std::string& path) {
  if (auto fd = createExclusive(path); fd) return writeOwnPid(*fd, path);

  auto data = ReadFile(path);
  if (!data) return FailWrap("lock file unreadable", data.error());
  long long pid = 0;
  if (!ParseInt(TrimSpace(*data), pid) || !heldByLiveCopy(pid)) {
    ::unlink(path.c_str());
    return acquireLockAtOnce(path);
  }
  return Fail(fmt::format("PID {} is still running", pid));
}

Status acquireLockAtOnce(const std::string& path) {
  auto fd = createExclusive(path);
  if (!fd) return FailWrap("could not acquire lock", fd.error());
  return writeOwnPid(*fd, path);
}

Status acquireLockWithRetry(std::chrono::milliseconds limit) {
  return acquireLockWithRetry(lockPath(), limit, SystemClock::Instance());
}

Status acquireLockWithRetry(const std::string& path, std::chrono::milliseconds limit,
                            Clock& clock) {
  const TimePoint deadline = clock.Now() + limit;
  for (;;) {
    Status st = acquireLockAt(path);
    if (st) return {};
    if (clock.Now() > deadline) return FailWrap("timed out acquiring PID lock", st.error());
    clock.SleepFor(kPollInterval, {});
  }
}

Status releaseLock() {
  std::string path = lockPath();
  if (::unlink(path.c_str()) != 0) return FailErrno("remove " + path, errno);
  return {};
}

}  // namespace tarvo::app
