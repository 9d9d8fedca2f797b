/*
 * Blocking waits built on condition variables that nothing notifies except a stop token or, for
 * FakeClock, Advance and the sleepers themselves.
 */
#include "base/sync.h"

namespace tarvo {

void WaitStopped(std::stop_token token) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  // The predicate is never true, so only the token's stop ends this wait.
  cv.wait(lock, token, [] { return false; });
}

void Done::Wait() const { WaitStopped(source_.get_token()); }

bool Done::WaitFor(Duration d) const {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  cv.wait_for(lock, source_.get_token(), d, [] { return false; });
  return Fired();
}

// source_ is declared before a_ and b_, so it exists when they copy it; a token that is already
// stopped runs its callback at once, stopping source_ here.
EitherStop::EitherStop(std::stop_token a, std::stop_token b)
    : a_(a, Forward{source_}), b_(b, Forward{source_}) {}

bool SystemClock::SleepFor(Duration d, std::stop_token stop) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  // wait_for returns the predicate's value, always false here, so true means the full time ran out
  // and no stop arrived.
  return !cv.wait_for(lock, stop, d, [] { return false; }) && !stop.stop_requested();
}

Clock& SystemClock::Instance() {
  // Deliberately leaked: threads may still sleep on it while the process exits.
  static auto* clock = new SystemClock();
  return *clock;
}

FakeClock::FakeClock(TimePoint start) : now_(start) {}

TimePoint FakeClock::Now() {
  std::lock_guard lock(mu_);
  return now_;
}

bool FakeClock::SleepFor(Duration d, std::stop_token stop) {
  std::unique_lock lock(mu_);
  TimePoint deadline = now_ + d;
  ++sleepers_;
  // Announcing the new sleeper lets WaitForSleepers see it.
  cv_.notify_all();
  bool elapsed = cv_.wait(lock, stop, [&] { return now_ >= deadline; });
  --sleepers_;
  cv_.notify_all();
  return elapsed;
}

void FakeClock::Advance(Duration d) {
  {
    std::lock_guard lock(mu_);
    now_ += d;
  }
  cv_.notify_all();
}

size_t FakeClock::Sleepers() {
  std::lock_guard lock(mu_);
  return sleepers_;
}

bool FakeClock::WaitForSleepers(size_t n, Duration limit) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return sleepers_ >= n; });
}

}  // namespace tarvo
