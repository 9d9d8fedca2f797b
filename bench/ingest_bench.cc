// Agent-output ingestion: how many lines per second the manager's readers take from a child
// printing 1,000,000 lines of about 100 bytes into both buffers, the live broadcaster and the
// detectors, next to a raw pipe reader (64 KiB reads, counting line breaks) on the same child.
//
//   ingest_bench [FLOOD_PROGRAM] [LINES]

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "agent/manager.h"
#include "base/fs.h"
#include "base/process.h"

using namespace tarvo;
using Seconds = std::chrono::duration<double>;

namespace {

constexpr const char* kLastLine = "Done (success) 1s";

double rawLinesPerSecond(const std::string& flood, long lines, const char* text) {
  SpawnOptions opts;
  opts.path = flood;
  opts.args = {std::to_string(lines), text, "stdout", kLastLine};
  opts.env = CurrentEnvironment();
  opts.stdoutMode = Output::kPipe;
  auto start = std::chrono::steady_clock::now();
  auto child = Spawn(opts);
  if (!child) {
    std::fprintf(stderr, "spawn: %s\n", child.error().Message().c_str());
    std::exit(1);
  }
  int fd = (*child)->TakeStdout();
  std::string buf(64 * 1024, '\0');
  long count = 0;
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n <= 0) break;
    for (const char* p = buf.data(); (p = static_cast<const char*>(
                                           std::memchr(p, '\n', buf.data() + n - p))) != nullptr;
         ++p) {
      ++count;
    }
  }
  ::close(fd);
  (void)(*child)->Wait();
  Seconds took = std::chrono::steady_clock::now() - start;
  return count / took.count();
}

double managerLinesPerSecond(const std::string& flood, long lines, const char* text,
                             const std::string& dir, bool withViewer) {
  std::string script = dir + "/agent";
  std::string body = "#!/bin/sh\nexec " + flood + " " + std::to_string(lines) + " " + text +
                     " stdout '" + kLastLine + "'\n";
  if (!WriteFileAtomic(script, body, {.mode = 0755})) std::exit(1);
  agent::Manager manager(script, "");
  // An open log page drains its queue as fast as it can.
  agent::Subscriber viewer = withViewer ? manager.Broadcast.Subscribe() : nullptr;
  std::jthread drain([&](std::stop_token st) {
    while (viewer && viewer->Recv(st)) {
    }
  });
  auto start = std::chrono::steady_clock::now();
  if (!manager.Resume()) std::exit(1);
  // The last line is a sync result, so the detectors report when everything is in.
  while (manager.SyncSummary().status != "success") {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  Seconds took = std::chrono::steady_clock::now() - start;
  manager.CancelPendingStart();
  if (viewer) manager.Broadcast.Unsubscribe(viewer);
  return (lines + 1) / took.count();
}

}  // namespace

int main(int argc, char** argv) {
  std::string flood = argc > 1 ? argv[1] : "build/tests/fixtures/line-flood";
  long lines = argc > 2 ? std::atol(argv[2]) : 1000000;
  char tmpl[] = "/tmp/tarvo-bench-XXXXXX";
  std::string dir = ::mkdtemp(tmpl);

  std::printf("Agent output ingestion, %ld lines of about 100 bytes (best of 3 runs each)\n", lines);
  std::printf("Every line goes to both buffers, the broadcaster and all six detectors.\n");
  std::printf("%-18s %14s %14s %7s %14s %7s\n", "lines", "raw reader/s", "manager/s", "ratio",
              "+1 viewer/s", "ratio");
  for (const char* text : {"100", "agent"}) {
    double raw = 0, managed = 0, viewed = 0;
    for (int i = 0; i < 3; ++i) {
      raw = std::max(raw, rawLinesPerSecond(flood, lines, text));
      managed = std::max(managed, managerLinesPerSecond(flood, lines, text, dir, false));
      viewed = std::max(viewed, managerLinesPerSecond(flood, lines, text, dir, true));
    }
    std::printf("%-18s %14.0f %14.0f %7.2f %14.0f %7.2f\n",
                std::strcmp(text, "agent") == 0 ? "agent-like text" : "100 x 'x'", raw, managed,
                managed / raw, viewed, viewed / raw);
  }
  std::printf("targets: at least 0.5 of the raw reader (buffers and broadcaster), 0.33 with all "
              "detectors\n");
  ::unlink((dir + "/agent").c_str());
  ::rmdir(dir.c_str());
  return 0;
}
