#include "platform/event_loop.h"

#include <signal.h>

#include <cerrno>

namespace tarvo::platform {
namespace {

sigset_t quitSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

void blockQuitSignals() {
  sigset_t set = quitSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // A vanished dashboard client or agent pipe must not kill the program.
  signal(SIGPIPE, SIG_IGN);
}

void runHeadlessLoop(const std::function<void()>& quit) {
  sigset_t set = quitSignals();
  int sig = 0;
  while (sigwait(&set, &sig) != 0) {
  }
  quit();
}

}  // namespace tarvo::platform
