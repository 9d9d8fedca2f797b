#include "agent/logbuf.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "base/timefmt.h"

namespace tarvo::agent {
namespace {

std::string makeDivider() {
  std::string out;
  for (int i = 0; i < 42; ++i) out += "\u2500";
  return out;
}

// A slot whose storage is far larger than the line it now holds gives the storage back, so one
// huge line cannot pin its memory in the slot for the life of the process. Ordinary lines never
// cross the threshold and are stored without allocating once the slot has been used.
constexpr size_t kKeepSlotBytes = 4096;

void storeInSlot(std::string& slot, std::string_view line) {
  if (slot.capacity() > kKeepSlotBytes && line.size() < slot.capacity() / 4) {
    std::string(line).swap(slot);
    return;
  }
  slot.assign(line);
}

}  // namespace

const std::string kSessionDivider = makeDivider();

RingBuffer::RingBuffer(size_t capacity)
    : lines_(std::max<size_t>(capacity, 1)), capacity_(std::max<size_t>(capacity, 1)) {}

void RingBuffer::Add(std::string_view line) {
  std::lock_guard lock(mu_);
  addLocked(line);
}

void RingBuffer::AddMany(std::span<const std::string_view> lines) {
  std::lock_guard lock(mu_);
  for (std::string_view line : lines) addLocked(line);
}

std::vector<std::string> RingBuffer::Lines() {
  std::lock_guard lock(mu_);
  return linesLocked();
}

std::string RingBuffer::Clear() {
  std::string line =
      fmt::format("{} log cleared by user", FormatLocalStamp(std::chrono::system_clock::now()));
  std::lock_guard lock(mu_);
  resetLocked();
  addLocked(line);
  return line;
}

void RingBuffer::RotateSession() {
  std::string banner =
      fmt::format("\n{}\n  Agent restarted \u2014 {}\n{}\n", kSessionDivider,
                  FormatLocalStamp(std::chrono::system_clock::now()), kSessionDivider);
  std::lock_guard lock(mu_);
  std::vector<std::string> all = linesLocked();
  size_t keepFrom = 0;
  for (size_t i = all.size(); i > 0; --i) {
    if (all[i - 1].find(kSessionDivider) != std::string::npos) {
      keepFrom = i;
      break;
    }
  }
  resetLocked();
  for (size_t i = keepFrom; i < all.size(); ++i) addLocked(all[i]);
  addLocked(banner);
}

std::vector<std::string> RingBuffer::linesLocked() {
  std::vector<std::string> out;
  if (full_) {
    out.reserve(capacity_);
    out.insert(out.end(), lines_.begin() + static_cast<ptrdiff_t>(pos_), lines_.end());
  } else {
    out.reserve(pos_);
  }
  out.insert(out.end(), lines_.begin(), lines_.begin() + static_cast<ptrdiff_t>(pos_));
  return out;
}

void RingBuffer::addLocked(std::string_view line) {
  storeInSlot(lines_[pos_], line);
  if (++pos_ == capacity_) {
    pos_ = 0;
    full_ = true;
  }
}

// Empties the slots but keeps their storage for the lines that follow.
void RingBuffer::resetLocked() {
  for (std::string& slot : lines_) slot.clear();
  pos_ = 0;
  full_ = false;
}

Subscriber Broadcaster::Subscribe() {
  auto queue = std::make_shared<Chan<std::string>>(kQueueLines);
  std::lock_guard lock(mu_);
  clients_.insert(queue);
  count_.store(clients_.size(), std::memory_order_release);
  return queue;
}

void Broadcaster::Unsubscribe(const Subscriber& queue) {
  if (!queue) return;
  {
    std::lock_guard lock(mu_);
    clients_.erase(queue);
    count_.store(clients_.size(), std::memory_order_release);
  }
  // Closed only after removal, so a Send that still holds the set never meets a closed queue.
  queue->Close();
}

// A subscriber added concurrently with a send may or may not get that line either way; one
// added before the send (in happens-before order) is seen by the load.
void Broadcaster::Send(std::string_view line) {
  if (count_.load(std::memory_order_acquire) == 0) return;
  std::lock_guard lock(mu_);
  for (const Subscriber& queue : clients_) queue->TrySend(std::string(line));
}

void Broadcaster::SendMany(std::span<const std::string_view> lines) {
  if (count_.load(std::memory_order_acquire) == 0) return;
  std::lock_guard lock(mu_);
  // Each queue takes what it has room for; the rest of the batch is dropped for it.
  for (const Subscriber& queue : clients_) queue->TrySendRange(lines.begin(), lines.end());
}

}  // namespace tarvo::agent
