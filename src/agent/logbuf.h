#pragma once
// Bounded in-memory line buffers and the live fan-out of lines to log viewers.

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/sync.h"

namespace tarvo::agent {

// The session divider: 42 box-drawing characters.
extern const std::string kSessionDivider;

// The most recent `capacity` lines, oldest overwritten first. Slots keep their storage, so a
// buffer that has filled once adds lines without allocating.
class RingBuffer {
 public:
  explicit RingBuffer(size_t capacity);

  void Add(std::string_view line);
  // Adds several lines under one lock, in order.
  void AddMany(std::span<const std::string_view> lines);
  // All stored lines, oldest first, as a fresh copy.
  std::vector<std::string> Lines();
  // Empties the buffer, stores one "<local time> log cleared by user" line and returns it.
  // Does not broadcast.
  std::string Clear();
  // Drops every line before the last session banner and appends a new banner.
  void RotateSession();

 private:
  std::vector<std::string> linesLocked();
  void addLocked(std::string_view line);
  void resetLocked();

  std::mutex mu_;  // guards every field below
  std::vector<std::string> lines_;
  size_t pos_ = 0;
  bool full_ = false;
  const size_t capacity_;
};

using Subscriber = std::shared_ptr<Chan<std::string>>;

// Offers each line to every live subscriber without ever waiting: a subscriber whose queue
// (64 lines) is full loses the line.
class Broadcaster {
 public:
  static constexpr size_t kQueueLines = 64;

  Subscriber Subscribe();
  // Removes the queue, then closes it so its reader learns that no more lines come.
  void Unsubscribe(const Subscriber& queue);
  void Send(std::string_view line);
  void SendMany(std::span<const std::string_view> lines);

 private:
  std::mutex mu_;  // guards clients_
  std::set<Subscriber> clients_;
  // The size of clients_, written under mu_ and read without it, so that sending with no
  // live viewer costs the output readers no lock.
  std::atomic<size_t> count_{0};
};

}  // namespace tarvo::agent
