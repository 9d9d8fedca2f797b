// The agent's two output streams, read line by line into the buffers, the live viewers and the
// detectors. Lines are handled in batches (one read's worth) so each buffer's lock is taken once
// per batch, and the manager's lock at most once per line that means something.

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "agent/manager.h"
#include "platform/pipe.h"

namespace tarvo::agent {
namespace {

// Longest line kept; the rest of a longer line is dropped up to its line break.
constexpr size_t kMaxLine = 64 * 1024;
// One read takes up to this much; large reads mean fewer wake-ups under a flood.
constexpr size_t kReadSize = 256 * 1024;

std::string_view chompCR(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

void appendCapped(std::string& to, std::string_view piece) {
  if (to.size() < kMaxLine) to.append(piece.substr(0, kMaxLine - to.size()));
}

}  // namespace

void Manager::readLines(int fd, bool isStderr) {
  platform::enlargePipe(fd);
  std::vector<char> buf(kReadSize);
  std::string carry;    // start of a line that continues in the next read
  std::string carried;  // that line once complete, alive while its batch is handled
  std::vector<std::string_view> batch;
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::string_view data(buf.data(), static_cast<size_t>(n));
    batch.clear();
    while (!data.empty()) {
      const void* found = std::memchr(data.data(), '\n', data.size());
      if (found == nullptr) {
        appendCapped(carry, data);
        break;
      }
      size_t end = static_cast<size_t>(static_cast<const char*>(found) - data.data());
      std::string_view piece = data.substr(0, end);
      data.remove_prefix(end + 1);
      if (!carry.empty()) {
        appendCapped(carry, piece);
        carried.swap(carry);
        carry.clear();
        batch.push_back(chompCR(carried));
      } else {
        batch.push_back(chompCR(piece.substr(0, kMaxLine)));
      }
    }
    if (!batch.empty()) handleLines(batch, isStderr);
  }
  if (!carry.empty()) {
    std::string_view last = chompCR(carry);
    handleLines({&last, 1}, isStderr);
  }
  ::close(fd);
}

void Manager::handleLines(std::span<const std::string_view> lines, bool isStderr) {
  if (!isStderr) {
    Log.AddMany(lines);
    DownloadLog.AddMany(lines);
    Broadcast.SendMany(lines);
    for (std::string_view line : lines) {
      LineFacts facts = classifyLine(line);
      if (!facts.Empty()) applyFacts(facts, DetectorSet::kAll);
    }
    return;
  }
  // Standard error: everything goes to the download log; some lines stay out of the session log.
  DownloadLog.AddMany(lines);
  std::vector<std::string_view> shown;
  shown.reserve(lines.size());
  for (std::string_view line : lines) {
    LineFacts facts = classifyLine(line);
    bool hidden = hiddenFromSessionLog(line, facts);
    if (!facts.Empty()) applyFacts(facts, hidden ? DetectorSet::kEarly : DetectorSet::kAll);
    if (!hidden) shown.push_back(line);
  }
  Log.AddMany(shown);
  Broadcast.SendMany(shown);
}

void Manager::applyFacts(const LineFacts& facts, DetectorSet set) {
  HookCalls calls;
  {
    std::unique_lock lock(mu_);
    calls = applyLocked(model_, facts, set, clock_->Now());
  }
  callHooks(calls);
}

}  // namespace tarvo::agent
