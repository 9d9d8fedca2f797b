// Crash restarts and background start retries. Every wait here gives way at once when the
// generation moves on (stop, pause, quit).

#include "agent/supervision.h"

#include <algorithm>

#include <fmt/format.h>

#include "agent/manager.h"

namespace tarvo::agent {
namespace {

// A crash counts only within the last 60 seconds, and the third one inside that window ends
// restarts. For example, crashes at 0 s, 20 s and 50 s reach a count of 3 and set kError.
constexpr auto kCrashWindow = std::chrono::seconds(60);
constexpr size_t kCrashLimit = 3;
constexpr auto kRestartDelay = std::chrono::seconds(5);
// Background retry pauses double from 2 s up to a cap of 300 s: 2, 4, 8 and so on up to 256, then
// 300 for each later retry.
constexpr Duration kFirstRetryPause = std::chrono::seconds(2);
constexpr Duration kLongestRetryPause = std::chrono::seconds(300);

}  // namespace

// Because this always returns false, startAgentWithBackoff returns the first failure unchanged.
bool isRetryableStartError(const Error&) { return false; }

Status startAgentWithBackoff(const std::function<Status()>& attempt,
                             const std::function<bool(const Error&)>& isRetryable, int attempts,
                             Duration firstPause, Clock& clock) {
  // With kFirstLaunchPause and kLaunchAttempts, the pauses are 30, 60, 120, 240 and 480 ms. There
  // is no sleep after the last attempt, and the sleep has no cancel token.
  Duration pause = firstPause;
  std::optional<Error> last;
  for (int i = 0; i < attempts; ++i) {
    Status st = attempt();
    if (st) return {};
    if (!isRetryable(st.error())) return st;
    last = st.error();
    if (i + 1 == attempts) break;
    (void)clock.SleepFor(pause, {});
    pause *= 2;
  }
  // This is reached only when attempts is zero or less: any other failure path either returns
  // early or sets last.
  if (!last) return Fail("no launch attempt made");
  return FailWrap(fmt::format("agent binary appears locked after {} attempts (try closing "
                              "antivirus or any open Tarvo window)",
                              attempts),
                  *last);
}

void Manager::onUnexpectedExitLocked(std::unique_lock<std::shared_mutex>& lock, int status,
                                     Done stopped, uint64_t gen) {
  if (status == 0) {
    // The agent replaced its own binary and wants to be started again; not a crash.
    pid_ = 0;
    setState(lock, agent::State::kStopped);
    // The lock must be released before waitForRestart and retryGenerationStart, because both lock
    // mu_ themselves.
    lock.unlock();
    stopped.Fire();
    announce("Agent updated itself, restarting...");
    // waitForRestart returns false only when the full delay passed and the generation is still
    // current. Only then is a start retried.
    if (!waitForRestart(gen, kRestartDelay)) retryGenerationStart(gen);
    notify(observers_.monitorExited);
    return;
  }

  TimePoint now = clock_->Now();
  TimePoint windowStart = now - kCrashWindow;
  // Entries outside the window no longer count; dropping them keeps the list short.
  std::erase_if(crashTimes_, [&](TimePoint t) { return t <= windowStart; });
  crashTimes_.push_back(now);
  size_t count = crashTimes_.size();

  if (count < kCrashLimit) {
    pid_ = 0;
    setState(lock, agent::State::kStopped);
    lock.unlock();
    stopped.Fire();
    announce(fmt::format("The sync agent stopped unexpectedly (exit {}). Restarting in {}...",
                         status, FormatDuration(kRestartDelay)));
    if (!waitForRestart(gen, kRestartDelay)) retryGenerationStart(gen);
    notify(observers_.monitorExited);
    return;
  }

  announce(fmt::format(
      "The sync agent stopped {} times in {}. Please restart from the tray menu or check "
      "Settings.",
      count, FormatDuration(kCrashWindow)));
  pid_ = 0;
  // Clearing the list lets a later manual start begin a fresh count. kError also stops
  // retryGenerationStart and any running retry loop.
  crashTimes_.clear();
  setState(lock, agent::State::kError);
  lock.unlock();
  stopped.Fire();
  notify(observers_.monitorExited);
}

// Returns true to mean "do not restart": the generation was cancelled before the wait, the sleep
// was interrupted, or it was cancelled afterwards.
bool Manager::waitForRestart(uint64_t gen, Duration delay) {
  std::stop_token cancel;
  {
    std::shared_lock lock(mu_);
    if (cancelledLocked(gen)) return true;
    cancel = cancel_.get_token();
  }
  notify(observers_.restartWaitStarted);
  if (!clock_->SleepFor(delay, cancel)) return true;
  std::shared_lock lock(mu_);
  return cancelledLocked(gen);
}

void Manager::StartWithRetry() {
  uint64_t gen;
  {
    std::shared_lock lock(mu_);
    gen = gen_;
  }
  retryGenerationStart(gen);
}

Status Manager::startGenerationWithRetry(uint64_t gen) {
  Status st = startGeneration(gen);
  if (!st) retryGenerationStart(gen);
  return st;
}

void Manager::retryGenerationStart(uint64_t gen) {
  std::shared_ptr<const uint64_t> record;
  std::stop_token cancel;
  {
    std::unique_lock lock(mu_);
    if (cancelledLocked(gen) || state_ == agent::State::kRunning ||
        state_ == agent::State::kError) {
      return;
    }
    // The shared record identifies this loop. runStartRetryLoop clears retryGeneration_ only while
    // it still holds that same record, so it never clears a newer loop's entry.
    if (retryGeneration_ && *retryGeneration_ == gen) return;  // one loop per generation
    record = std::make_shared<const uint64_t>(gen);
    retryGeneration_ = record;
    cancel = cancel_.get_token();
  }
  tasks_.Go([this, gen, record, cancel] { runStartRetryLoop(gen, record, cancel); });
}

void Manager::runStartRetryLoop(uint64_t gen, std::shared_ptr<const uint64_t> record,
                                std::stop_token cancel) {
  notify(observers_.retryLoopStarted);
  Duration pause = kFirstRetryPause;
  for (;;) {
    Status st = startGeneration(gen, record);
    bool end;
    {
      std::shared_lock lock(mu_);
      end = st.has_value() || cancelledLocked(gen) || state_ == agent::State::kRunning ||
            state_ == agent::State::kError;
    }
    if (end) break;
    announce("Agent could not start; retrying automatically: " + st.error().Message());
    bool waited = clock_->SleepFor(pause, cancel);
    pause = std::min(pause * 2, kLongestRetryPause);
    // A cancelled sleep ends the loop without another start attempt.
    if (!waited) break;
  }
  {
    std::unique_lock lock(mu_);
    if (retryGeneration_ == record) retryGeneration_.reset();
  }
  notify(observers_.retryLoopExited);
}

}  // namespace tarvo::agent
