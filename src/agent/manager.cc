/*
 * Supervises the agent child process. startGeneration runs the before-start hook and the binary
 * checks, spawns the child, then hands its two pipes to reader tasks and its exit to monitor. All
 * shared state sits under mu_. gen_ and its stop_source number each start, and every step that
 * dropped the lock rechecks cancelledLocked, so a stop, pause or shutdown in between turns the
 * start into a cancellation. Stopping has two phases: stopLocked records the request under the
 * lock, and waitForAgentStop signals and waits without it. monitor uses sentStop_ to tell a
 * requested exit from a crash.
 */
#include "agent/manager.h"

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "agent/chrome.h"
#include "agent/supervision.h"
#include "agent/validate.h"
#include "base/log.h"

namespace tarvo::agent {
namespace {

constexpr auto kStopTimeout = std::chrono::seconds(10);
constexpr std::string_view kBinaryPathKey = "TARVO_AGENT_BINARY_PATH=";

std::mutex startProcessMu;  // guards the replaceable start function
StartProcessFn& startProcessFnLocked() {
  // Created on first use and never freed; callers copy it under startProcessMu before calling it.
  static auto* fn = new StartProcessFn([](const SpawnOptions& o) { return Spawn(o); });
  return *fn;
}

bool fileMissing(const std::string& path) {
  struct stat st;
  // Only a stat failure with ENOENT counts as missing; any other stat error counts as present, so
  // no download is attempted for it.
  return ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

}  // namespace

void SetStartProcess(StartProcessFn fn) {
  std::lock_guard lock(startProcessMu);
  startProcessFnLocked() = std::move(fn);
}

Manager::Manager(std::string binaryPath, std::string workflowPath)
    : binaryPath_(std::move(binaryPath)), workflowPath_(std::move(workflowPath)) {}

Manager::~Manager() {
  std::shared_ptr<Child> child;
  {
    std::unique_lock lock(mu_);
    shuttingDown_ = true;
    bumpGenerationLocked();
    // The child is copied out so SIGKILL is sent without the lock. JoinAll then waits for readers,
    // monitor and retry loops, which the bumped generation and shutdown flag turn into
    // cancellations.
    if (pid_ != 0) child = child_;
  }
  if (child) (void)child->Signal(SIGKILL);
  tasks_.JoinAll();
}

// ---- Accessors ------------------------------------------------------------------------------

agent::State Manager::State() {
  std::shared_lock lock(mu_);
  return state_;
}

int Manager::PID() {
  std::shared_lock lock(mu_);
  return pid_;
}

Duration Manager::Uptime() {
  std::shared_lock lock(mu_);
  if (state_ != agent::State::kRunning || startedAt_ == TimePoint{}) return Duration::zero();
  return clock_->Now() - startedAt_;
}

std::string Manager::LastAlertValue() {
  std::shared_lock lock(mu_);
  return model_.lastAlert;
}

SyncSummaryInfo Manager::SyncSummary() {
  std::shared_lock lock(mu_);
  return {model_.lastSyncAt, model_.lastSyncStatus, model_.lastSyncDuration,
          model_.syncInProgress};
}

ActivityInfo Manager::LastActivity() {
  std::shared_lock lock(mu_);
  return {model_.lastEventKind, model_.lastEventCount, model_.lastEventSeq, model_.lastEventAt};
}

std::string Manager::SessionState() {
  std::shared_lock lock(mu_);
  return model_.sessionState.empty() ? "unknown" : model_.sessionState;
}

void Manager::SetOnStateChange(std::function<void(agent::State)> callback) {
  std::unique_lock lock(mu_);
  onStateChange_ = std::move(callback);
}

Status Manager::ValidateBinary() { return validateBinary(binaryPath_); }

// ---- Lock-held helpers ----------------------------------------------------------------------

void Manager::setState(std::unique_lock<std::shared_mutex>& lock, agent::State s) {
  state_ = s;
  // Copied before unlocking, so the old callback still runs even if SetOnStateChange replaces it
  // meanwhile. Because the lock is dropped, callers must recheck anything they read before calling
  // setState.
  auto callback = onStateChange_;
  // The callback may read the accessors, so it runs without the lock.
  lock.unlock();
  if (callback) callback(s);
  lock.lock();
}

void Manager::bumpGenerationLocked() {
  ++gen_;
  // Requesting the old source wakes every waiter holding an old token; the fresh source keeps
  // tokens taken later unrequested.
  cancel_.request_stop();
  cancel_ = std::stop_source();
}

bool Manager::cancelledLocked(uint64_t gen) const {
  return gen != gen_ || pausedIntent_ || shuttingDown_;
}

void Manager::announce(std::string_view message) {
  Log.Add(message);
  DownloadLog.Add(message);
  Broadcast.Send(message);
}

// ---- Starting -------------------------------------------------------------------------------

std::vector<std::string> Manager::agentEnvironment() const {
  std::vector<std::string> env = CurrentEnvironment();
  std::string entry = std::string(kBinaryPathKey) + binaryPath_;
  bool found = false;
  // Every entry with the key is overwritten, duplicates included; the entry is appended only when
  // none exists.
  for (auto& e : env) {
    if (e.starts_with(kBinaryPathKey)) {
      e = entry;
      found = true;
    }
  }
  if (!found) env.push_back(entry);
  return env;
}

Expected<std::unique_ptr<Child>> Manager::startAgentProcess(const SpawnOptions& options) {
  StartProcessFn start;
  {
    std::lock_guard lock(startProcessMu);
    // Copied so the start runs without startProcessMu held, and every retry uses the same function
    // even if SetStartProcess runs meanwhile.
    start = startProcessFnLocked();
  }
  std::unique_ptr<Child> child;
  Status launched = startAgentWithBackoff(
      [&]() -> Status {
        TARVO_ASSIGN_OR_RETURN(child, start(options), "");
        return {};
      },
      isRetryableStartError, kLaunchAttempts, kFirstLaunchPause, *clock_);
  if (!launched) return std::unexpected(launched.error());
  return child;
}

Status Manager::startGeneration(uint64_t gen, const std::shared_ptr<const uint64_t>& loop) {
  // startMu_ is taken before mu_, and held throughout, so two attempts cannot both pass the state
  // check below.
  std::lock_guard startLock(startMu_);
  std::unique_lock lock(mu_);
  if (cancelledLocked(gen)) return Fail("agent start canceled");
  if (state_ == agent::State::kRunning || state_ == agent::State::kStarting) {
    return Fail(fmt::format("agent is already {}", String(state_)));
  }
  sentStop_ = false;
  model_.sessionState = "unknown";
  // The session banner is written before the hook runs, so its download messages fall under the
  // new session.
  Log.RotateSession();
  setState(lock, agent::State::kStarting);
  auto beforeStart = BeforeStart;
  lock.unlock();

  // May download a new agent; a stop or pause meanwhile moves the generation on.
  Status before = beforeStart ? beforeStart() : Status{};

  lock.lock();
  if (cancelledLocked(gen)) return Fail("agent start canceled");
  if (!before) {
    setState(lock, agent::State::kStopped);
    return FailWrap("before start", before.error());
  }

  if (Status valid = validateBinary(binaryPath_); !valid) {
    // Recovery is tried only when the binary is absent and a hook is set; an existing but invalid
    // binary stops the start at once.
    if (!fileMissing(binaryPath_) || !OnBinaryMissing) {
      setState(lock, agent::State::kStopped);
      return valid;
    }
    announce("Agent binary not found, attempting to download...");
    auto recover = OnBinaryMissing;
    lock.unlock();
    Status recovered = recover();
    lock.lock();
    if (cancelledLocked(gen)) return Fail("agent start canceled");
    if (!recovered) {
      setState(lock, agent::State::kStopped);
      return FailWrap("agent binary missing and recovery failed", recovered.error());
    }
    if (Status again = validateBinary(binaryPath_); !again) {
      setState(lock, agent::State::kStopped);
      return FailWrap("agent binary invalid after recovery", again.error());
    }
  }

  SpawnOptions options;
  options.path = binaryPath_;
  if (!workflowPath_.empty()) options.args.push_back(workflowPath_);
  options.env = agentEnvironment();
  options.stdoutMode = Output::kPipe;
  options.stderrMode = Output::kPipe;
  auto started = startAgentProcess(options);
  if (!started) {
    setState(lock, agent::State::kStopped);
    return FailWrap("start agent", started.error());
  }

  std::shared_ptr<Child> child = std::move(*started);
  int out = child->TakeStdout();
  int err = child->TakeStderr();
  child_ = child;
  pid_ = child->Pid();
  startedAt_ = clock_->Now();
  // Each child gets its own Done, shared by monitor and the stop handle, so this child's exit
  // cannot fire a later child's signal.
  stopCh_ = Done();
  Done stopped = stopCh_;
  tasks_.Go([this, out] { readLines(out, false); });
  tasks_.Go([this, err] { readLines(err, true); });
  tasks_.Go([this, child, stopped, gen] { monitor(child, stopped, gen); });
  // Clears the retry claim only when the calling loop still owns it; a start from elsewhere leaves
  // another loop's claim alone.
  if (loop && retryGeneration_ == loop) retryGeneration_.reset();
  setState(lock, agent::State::kRunning);
  return {};
}

// ---- Stopping -------------------------------------------------------------------------------

Manager::StopHandle Manager::stopLocked(std::unique_lock<std::shared_mutex>& lock) {
  bumpGenerationLocked();
  if (state_ == agent::State::kRunning) {
    // Only a running child needs a signal. sentStop_ tells monitor the exit was asked for. In
    // other states Starting becomes Stopped, and any other state is set to itself, which still
    // runs the callback.
    sentStop_ = true;
    return {child_, stopCh_};
  }
  setState(lock, state_ == agent::State::kStarting ? agent::State::kStopped : state_);
  return {};
}

Status Manager::waitForAgentStop(const StopHandle& handle) {
  if (!handle.child) return {};
  if (Status sent = handle.child->Signal(SIGTERM); !sent) {
    // Already reaped: its exit handling is under way and fires the signal shortly.
    if (handle.stopped.Fired() || sent.error().Errno() == ESRCH) {
      handle.stopped.Wait();
      return {};
    }
    return FailWrap("send stop signal", sent.error());
  }
  // A true result means the 10 seconds ran out before the stop fired, so the child is killed and
  // its exit is still awaited.
  if (clock_->SleepFor(kStopTimeout, handle.stopped.Token())) {
    (void)handle.child->Signal(SIGKILL);
    handle.stopped.Wait();
  }
  return {};
}

Status Manager::Stop() {
  std::unique_lock lock(mu_);
  StopHandle handle = stopLocked(lock);
  lock.unlock();
  return waitForAgentStop(handle);
}

Status Manager::Restart() {
  {
    std::shared_lock lock(mu_);
    // Refuses before stopping anything, so a paused or shutting-down manager keeps its current
    // child.
    if (pausedIntent_ || shuttingDown_) return Fail("agent restart canceled");
  }
  TARVO_RETURN_IF_ERROR(Stop(), "");
  auto adoptable = chromeAdoptable;
  if (adoptable && adoptable(ProfileDir)) {
    Logf("Leaving live Chrome running (profile={}) — agent will adopt it and keep the TCGplayer "
         "session",
         ProfileDir);
  } else if (auto kill = killOrphanedChromeByProfile) {
    kill();
  }
  uint64_t gen;
  {
    std::shared_lock lock(mu_);
    // Read after Stop has bumped the generation, so the new start belongs to the current
    // generation.
    gen = gen_;
  }
  return startGenerationWithRetry(gen);
}

// ---- Exit handling --------------------------------------------------------------------------

void Manager::monitor(std::shared_ptr<Child> child, Done stopped, uint64_t gen) {
  auto waited = child->Wait();
  int status = -1;
  // Stays -1 when the wait failed or the child did not exit normally, such as when a signal killed
  // it.
  if (waited && waited->exited) status = waited->code;

  std::unique_lock lock(mu_);
  bool asked = sentStop_;
  // Reset on both paths, since no sync or session survives the child.
  model_.syncInProgress = false;
  model_.sessionState = "unknown";
  model_.lastLoginNotifyAt = TimePoint{};
  if (asked) {
    pid_ = 0;
    setState(lock, agent::State::kStopped);
    lock.unlock();
    // Fired after the lock is released and the state is Stopped, so a waiter in waitForAgentStop
    // returns to a stopped manager.
    stopped.Fire();
    notify(observers_.monitorExited);
    return;
  }
  // An exit nobody asked for goes to crash handling with the lock still held.
  onUnexpectedExitLocked(lock, status, stopped, gen);
}

}  // namespace tarvo::agent
