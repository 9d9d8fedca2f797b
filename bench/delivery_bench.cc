// Line delivery: how long a line the agent prints takes to reach a live log viewer over the
// dashboard's stream, measured with the system's monotonic clock on both sides.
//
//   delivery_bench [STAMP_PROGRAM] [LINES]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "agent/manager.h"
#include "base/fs.h"
#include "server/server.h"

using namespace tarvo;

namespace {

// Collapses CLOCK_MONOTONIC into one nanosecond count, the same unit as the stamped numbers the
// read loop subtracts it from.
long long monotonicNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// Any connect failure ends the benchmark with exit status 1 rather than returning an error.
int connectTo(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) std::exit(1);
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  // If the second argument is not a number, atol gives 0; the read loop then never runs and main
  // returns 1 because no latency was recorded.
  std::string stamp = argc > 1 ? argv[1] : "build/tests/fixtures/stamp-lines";
  long lines = argc > 2 ? std::atol(argv[2]) : 500;
  char tmpl[] = "/tmp/tarvo-bench-XXXXXX";
  // mkdtemp fills in the X's of tmpl in place. HOME then points at this new, empty directory for
  // the rest of the process.
  std::string dir = ::mkdtemp(tmpl);
  ::setenv("HOME", dir.c_str(), 1);
  std::string script = dir + "/agent";
  if (!WriteFileAtomic(script, "#!/bin/sh\nexec " + stamp + " " + std::to_string(lines) + " 5\n",
                       {.mode = 0755})) {
    return 1;
  }

  // Neither object is ever deleted, so the raw pointer the detached Serve thread holds stays valid
  // up to _Exit.
  auto* manager = new agent::Manager(script, "");
  auto* server = new server::Server(*manager, "bench", "bench-token");
  auto port = server->Listen();
  if (!port) {
    std::fprintf(stderr, "listen: %s\n", port.error().Message().c_str());
    return 1;
  }
  std::thread([server] { (void)server->Serve(); }).detach();

  int fd = connectTo(*port);
  std::string request =
      "GET /logs/stream HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: tarvo_desktop_auth=bench-token\r\n\r\n";
  if (::write(fd, request.data(), request.size()) < 0) return 1;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let the stream subscribe
  if (!manager->Resume()) return 1;

  std::vector<double> latencies;
  std::string pending;
  char buf[65536];
  // Each read is timed once on arrival, so every line that comes in the same read is charged that
  // same arrival time.
  while (static_cast<long>(latencies.size()) < lines) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    long long now = monotonicNs();
    pending.append(buf, static_cast<size_t>(n));
    size_t at;
    // For "stamp 123456789\n" at position 0, the digits run from 6 to 15, so sent is 123456789 and
    // erase(0, 15) drops the token. A token whose digits end the buffer is left in pending.
    while ((at = pending.find("stamp ")) != std::string::npos) {
      size_t end = pending.find_first_not_of("0123456789", at + 6);
      if (end == std::string::npos) break;  // the number continues in the next read
      long long sent = std::atoll(pending.c_str() + at + 6);
      latencies.push_back((now - sent) / 1000.0);
      pending.erase(0, end);
    }
  }
  ::close(fd);
  std::sort(latencies.begin(), latencies.end());
  if (latencies.empty()) return 1;
  // Nearest rank, truncating: with 500 samples, p99 is index 0.99*499 = 494.01, which becomes 494.
  auto pct = [&](double p) { return latencies[static_cast<size_t>(p * (latencies.size() - 1))]; };
  std::printf("Line delivery, agent to live log viewer over HTTP (%zu lines, one every 5 ms)\n",
              latencies.size());
  std::printf("median %.0f µs, p90 %.0f µs, p99 %.0f µs, max %.0f µs (target: median under 1 ms)\n",
              pct(0.5), pct(0.9), pct(0.99), latencies.back());
  manager->CancelPendingStart();
  (void)manager->Stop();
  server->Shutdown();
  // _Exit skips stdio flushing and destructors, so stdout must be flushed by hand first.
  std::fflush(stdout);
  std::_Exit(0);
}
