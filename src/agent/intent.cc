// The user's run intent (paused or running), kept in a file so it survives a relaunch. Any
// doubt about the file counts as paused: an agent the user may have paused never starts alone.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "agent/manager.h"
#include "base/fs.h"
#include "base/log.h"
#include "base/strings.h"

namespace tarvo::agent {

// Reports the in-memory flag, not the file: Pause sets it even when persisting fails, so the two
// can differ until the next load.
std::string Manager::Intent() {
  std::shared_lock lock(mu_);
  return pausedIntent_ ? "paused" : "running";
}

void Manager::LoadPersistedIntent() {
  std::unique_lock lock(mu_);
  // Paused only when the file says so or cannot be trusted; an empty StatePath, a missing file or
  // the text "running" all leave the agent free to start.
  pausedIntent_ = readPersistedIntentLocked() == "paused";
}

std::string Manager::readPersistedIntentLocked() {
  // An empty StatePath turns persistence off: reads give running and writes succeed without
  // touching the disk.
  if (StatePath.empty()) return "running";
  auto data = ReadFile(StatePath);
  if (!data) {
    // A missing file means no intent was ever saved, so it counts as running; any other read error
    // fails closed to paused.
    if (data.error().Errno() == ENOENT) return "running";
    Logf("agent: run-intent unreadable, failing closed to paused: {}", data.error().Message());
    return "paused";
  }
  // Surrounding whitespace is ignored, so "paused\n" reads as paused, but any other text,
  // including a mix of case, counts as unrecognized.
  std::string_view content = TrimSpace(*data);
  if (content == "paused" || content == "running") return std::string(content);
  Logf("agent: run-intent file has unrecognized content, failing closed to paused");
  return "paused";
}

Status Manager::persistIntentLocked(std::string_view value) {
  if (StatePath.empty()) return {};
  TARVO_RETURN_IF_ERROR(MakeDirs(DirName(StatePath), 0755), "create run-intent directory");
  // Writing a sibling file and renaming it over StatePath means a reader sees either the old
  // content or the new, never a half-written file.
  std::string tmp = StatePath + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return FailErrno("write run-intent: open " + tmp, errno);
  Status written = WriteAll(fd, value);
  // A close failure is reported only when the write itself succeeded, so the first error is the
  // one returned.
  if (::close(fd) != 0 && written) written = FailErrno("close " + tmp, errno);
  TARVO_RETURN_IF_ERROR(written, "write run-intent");
  if (::rename(tmp.c_str(), StatePath.c_str()) != 0) {
    return FailErrno("rename run-intent: rename " + tmp + " " + StatePath, errno);
  }
  return {};
}

Status Manager::Pause() {
  std::unique_lock lock(mu_);
  pausedIntent_ = true;  // for this run, whatever the file write does
  Status persisted = persistIntentLocked("paused");
  StopHandle handle = stopLocked(lock);
  lock.unlock();
  Status stopped = waitForAgentStop(handle);
  // The stop is waited for even when persisting failed, and the persist error then wins over the
  // stop's own result.
  if (!persisted) return FailWrap("paused, but could not persist across restart", persisted.error());
  return stopped;
}

Status Manager::Resume() {
  uint64_t gen;
  bool runningOn = false;
  std::optional<Done> stopping;
  std::stop_token cancel;
  {
    std::unique_lock lock(mu_);
    // Persisting comes before clearing the flag, so a failed write leaves the manager paused and
    // nothing starts.
    Status persisted = persistIntentLocked("running");
    if (!persisted) return FailWrap("could not persist running intent", persisted.error());
    pausedIntent_ = false;
    gen = gen_;
    // Running with no stop sent returns at once; running with a stop sent waits for that stop; any
    // other state starts straight away.
    if (state_ == agent::State::kRunning) {
      if (sentStop_) {
        stopping = stopCh_;
      } else {
        runningOn = true;
      }
    }
    // Taken under the same lock as gen, so any later bump of the generation requests this token.
    cancel = cancel_.get_token();
  }
  if (runningOn) return {};
  if (stopping) {
    // Wait for the stop in progress, unless another stop, pause or quit overtakes it.
    EitherStop either(stopping->Token(), cancel);
    WaitStopped(either.Token());
    if (cancel.stop_requested()) return Fail("agent resume canceled");
  }
  return startGenerationWithRetry(gen);
}

Status Manager::RestartExplicit() {
  {
    std::unique_lock lock(mu_);
    Status persisted = persistIntentLocked("running");
    if (!persisted) return FailWrap("could not persist running intent", persisted.error());
    pausedIntent_ = false;
  }
  return Restart();
}

void Manager::CancelPendingStart() {
  std::unique_lock lock(mu_);
  shuttingDown_ = true;
  bumpGenerationLocked();
  if (state_ == agent::State::kStarting) setState(lock, agent::State::kStopped);
}

}  // namespace tarvo::agent
