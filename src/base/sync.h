#pragma once
// Concurrency primitives: a one-shot signal, a replaceable clock whose sleeps give way to a
// stop token, a way to wait on either of two stop tokens, and a bounded queue.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

#include "base/timefmt.h"

namespace tarvo {

// A one-shot signal (a closed channel): Fire() once, any number of waiters. Copies share the
// signal. Firing happens-before every waiter's return.
class Done {
 public:
  Done() = default;
  void Fire() const { source_.request_stop(); }
  bool Fired() const { return source_.stop_requested(); }
  std::stop_token Token() const { return source_.get_token(); }
  // Blocks until fired.
  void Wait() const;
  // Blocks until fired or until `d` of real time has passed; returns Fired().
  bool WaitFor(Duration d) const;

 private:
  mutable std::stop_source source_;
};

// A token that is stopped as soon as either of two tokens is. Keep it alive while waiting.
class EitherStop {
 public:
  EitherStop(std::stop_token a, std::stop_token b);
  std::stop_token Token() const { return source_.get_token(); }

 private:
  struct Forward {
    std::stop_source source;
    void operator()() const noexcept { source.request_stop(); }
  };
  std::stop_source source_;
  std::stop_callback<Forward> a_;
  std::stop_callback<Forward> b_;
};

// Blocks until the token is stopped.
void WaitStopped(std::stop_token token);

// Time as the program sees it: real by default, replaced by FakeClock in tests so that
// every constant wait (restart delay, retry pauses, stop deadline, cooldowns) is driven by hand.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint Now() = 0;
  // Sleeps for d, or less when the token is stopped; returns true when the full time passed.
  virtual bool SleepFor(Duration d, std::stop_token stop) = 0;
};

class SystemClock final : public Clock {
 public:
  TimePoint Now() override { return std::chrono::system_clock::now(); }
  bool SleepFor(Duration d, std::stop_token stop) override;
  // The one process-wide real clock; never destroyed.
  static Clock& Instance();
};

// A clock that moves only when told. Sleepers park until Advance() moves time past their
// deadline; tests wait for a number of parked sleepers before they move time.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(TimePoint start = TimePoint(std::chrono::hours(24 * 365 * 56)));
  TimePoint Now() override;
  bool SleepFor(Duration d, std::stop_token stop) override;
  void Advance(Duration d);
  size_t Sleepers();
  // Waits (in real time, at most `limit`) until at least n sleepers are parked.
  bool WaitForSleepers(size_t n, Duration limit = std::chrono::seconds(10));

 private:
  std::mutex mu_;  // guards now_ and sleepers_
  std::condition_variable_any cv_;
  TimePoint now_;
  size_t sleepers_ = 0;
};

// A bounded first-in first-out queue for one reader. TrySend never blocks.
template <typename T>
class Chan {
 public:
  explicit Chan(size_t capacity) : capacity_(capacity) {}

  // False when the queue is full or closed.
  bool TrySend(T value) {
    {
      std::lock_guard lock(mu_);
      if (closed_ || items_.size() >= capacity_) return false;
      items_.push_back(std::move(value));
    }
    cv_.notify_one();
    return true;
  }

  // Queues items of [first, last) in order until the queue is full, under one lock and with
  // one wake-up; returns how many were queued.
  template <typename It>
  size_t TrySendRange(It first, It last) {
    size_t sent = 0;
    {
      std::lock_guard lock(mu_);
      if (closed_) return 0;
      for (; first != last && items_.size() < capacity_; ++first, ++sent) {
        items_.emplace_back(*first);
      }
    }
    if (sent > 0) cv_.notify_one();
    return sent;
  }

  // The next item; nothing when the queue is closed and drained, or the token is stopped.
  std::optional<T> Recv(std::stop_token stop = {}) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, stop, [&] { return !items_.empty() || closed_; });
    if (items_.empty()) return std::nullopt;
    T value = std::move(items_.front());
    items_.pop_front();
    return value;
  }

  // Like Recv, giving up after `d` of real time.
  std::optional<T> RecvFor(Duration d, std::stop_token stop = {}) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, stop, d, [&] { return !items_.empty() || closed_; });
    if (items_.empty()) return std::nullopt;
    T value = std::move(items_.front());
    items_.pop_front();
    return value;
  }

  void Close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    cv_.notify_all();
  }

  bool Closed() {
    std::lock_guard lock(mu_);
    return closed_;
  }

  size_t Size() {
    std::lock_guard lock(mu_);
    return items_.size();
  }

 private:
  std::mutex mu_;  // guards items_ and closed_
  std::condition_variable_any cv_;
  std::deque<T> items_;
  size_t capacity_;
  bool closed_ = false;
};

}  // namespace tarvo
