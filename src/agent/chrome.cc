/*
 * Handles a browser left running by a stopped agent: either adopt it or kill it.
 * probeChromeProfile reads a port from the profile's DevToolsActivePort file and asks
 * httpGetStatus for /json/version on loopback. Only a 200 status within the time limit counts as
 * adoptable. killOrphanedChrome sends the kill to every pid the search lists, then searches again
 * until nothing is found or 3 seconds pass. The two exported function objects tie these to pgrep,
 * SIGKILL and the system clock, and they can be reassigned.
 */
#include "agent/chrome.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>

#include "agent/chrome_internal.h"
#include "base/fd.h"
#include "base/fs.h"
#include "base/log.h"
#include "base/process.h"
#include "base/strings.h"

namespace tarvo::agent {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

constexpr Duration kProbeLimit = 2s;
constexpr Duration kCleanupWait = 3s;
constexpr Duration kCleanupPoll = 200ms;
// The head of a debugging endpoint's answer is a few hundred bytes; more is not that endpoint.
constexpr size_t kMaxHead = 64 * 1024;

// Waits until fd is ready for `events` or the deadline passes; false on timeout or error.
bool waitReady(int fd, short events, Steady::time_point deadline) {
  // The remaining time is recomputed on every pass, so retrying after EINTR never stretches the
  // deadline. ceil turns a sub-millisecond remainder such as 0.4 ms into 1 ms instead of 0.
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Steady::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    // poll takes its timeout as an int number of milliseconds, hence the clamp.
    int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    return true;  // readable, writable, or an error that the next call reports
  }
}

// The status code of an HTTP status line such as "HTTP/1.1 200 OK".
std::optional<int> parseStatusLine(std::string_view line) {
  // For "HTTP/1.1 200 OK", sp is 8, the code is "200" and line[12] is a space, so the result is
  // 200. "HTTP/1.1 2000" is rejected at the check after the loop; a bare "HTTP/1.1 200" is
  // accepted.
  if (!line.starts_with("HTTP/")) return std::nullopt;
  size_t sp = line.find(' ');
  if (sp == std::string_view::npos) return std::nullopt;
  std::string_view code = line.substr(sp + 1, 3);
  if (code.size() != 3) return std::nullopt;
  int value = 0;
  for (char c : code) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (line.size() > sp + 4 && line[sp + 4] != ' ') return std::nullopt;
  return value;
}

std::optional<std::string> runProcessSearch() {
  // Matches processes of the current user whose full command line contains chromium-profile. pgrep
  // exits non-zero when nothing matches, and that reads here as nullopt, the same as a failure.
  auto result = RunCommand("pgrep", {"-u", std::to_string(::getuid()), "-f", "chromium-profile"},
                           /*combineStderr=*/false);
  if (!result || !result->status.Success()) return std::nullopt;
  return std::move(result->output);
}

}  // namespace

std::optional<int> httpGetStatus(int port, std::string_view path, Duration limit) {
  const auto deadline = Steady::now() + limit;
  // The socket is non-blocking so that connect, send and recv all share the one deadline through
  // waitReady.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::nullopt;
  FdCloser closer(fd);

  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A loopback connect may finish at once. Otherwise, once the socket is writable, SO_ERROR gives
  // the connect's real outcome.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINPROGRESS && errno != EINTR) return std::nullopt;
    if (!waitReady(fd, POLLOUT, deadline)) return std::nullopt;
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return std::nullopt;
  }

  const std::string request = fmt::format(
      "GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nAccept: */*\r\nConnection: close\r\n\r\n", path,
      port);
  std::string_view pending = request;
  // send may accept only part of the request, so the rest is kept in pending. MSG_NOSIGNAL turns a
  // reset peer into an error return instead of SIGPIPE.
  while (!pending.empty()) {
    ssize_t n = ::send(fd, pending.data(), pending.size(), MSG_NOSIGNAL);
    if (n > 0) {
      pending.remove_prefix(static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!waitReady(fd, POLLOUT, deadline)) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }

  // The answer counts once its whole head has arrived; the body is never read.
  std::string head;
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) {
      // The search restarts 3 bytes before the old end, so a terminator split across two reads is
      // still found, for example "\r\n\r" followed by "\n".
      size_t from = head.size() < 3 ? 0 : head.size() - 3;
      head.append(buf, static_cast<size_t>(n));
      size_t end = head.find("\r\n\r\n", from);
      if (end == std::string::npos) end = head.find("\n\n", from);
      if (end != std::string::npos) {
        // A terminator was just found, so the buffer holds a '\n' and find cannot return npos
        // here.
        std::string_view first(head.data(), head.find('\n'));
        if (first.ends_with('\r')) first.remove_suffix(1);
        return parseStatusLine(first);
      }
      if (head.size() > kMaxHead) return std::nullopt;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!waitReady(fd, POLLIN, deadline)) return std::nullopt;
    } else {
      return std::nullopt;  // closed before the head was complete, or an error
    }
  }
}

bool probeChromeProfile(const std::string& profileDir, Duration limit) {
  if (profileDir.empty()) return false;
  // A first line of "9222" gives port 9222. A first line that is not a number, or lies outside
  // 1..65535, fails the probe without opening a connection.
  auto content = ReadFile(JoinPath(profileDir, "DevToolsActivePort"));
  if (!content) return false;
  std::string_view first(*content);
  first = TrimSpace(first.substr(0, first.find('\n')));
  long long port = 0;
  if (!ParseInt(first, port) || port < 1 || port > 65535) return false;
  auto status = httpGetStatus(static_cast<int>(port), "/json/version", limit);
  return status && *status == 200;
}

void killOrphanedChrome(const OrphanCleanup& cleanup) {
  auto listed = cleanup.search();
  if (!listed) return;
  std::string_view pids = TrimSpace(*listed);
  if (pids.empty()) return;
  for (std::string_view field : Fields(pids)) {
    long long pid = 0;
    // Zero and negative numbers would signal whole process groups, or every process we own.
    if (!ParseInt(field, pid) || pid <= 0 || pid > INT_MAX) continue;
    Logf("Killing orphaned Chrome process {}", pid);
    cleanup.kill(static_cast<int>(pid));
  }
  // Time comes from the injected clock, so tests can step through the wait. The loop also ends
  // early as soon as a search fails or prints nothing.
  const TimePoint deadline = cleanup.clock->Now() + kCleanupWait;
  while (cleanup.clock->Now() < deadline) {
    auto again = cleanup.search();
    if (!again || TrimSpace(*again).empty()) return;
    cleanup.clock->SleepFor(kCleanupPoll, {});
  }
}

std::function<bool(const std::string& profileDir)> chromeAdoptable =
    [](const std::string& profileDir) { return probeChromeProfile(profileDir, kProbeLimit); };

std::function<void()> killOrphanedChromeByProfile = [] {
  // The result of kill is discarded, so a pid that has already exited is simply skipped.
  killOrphanedChrome(
      {&SystemClock::Instance(), runProcessSearch, [](int pid) { ::kill(pid, SIGKILL); }});
};

}  // namespace tarvo::agent
