#include "app/quit.h"

#include <thread>

#include "base/log.h"

namespace tarvo::app {

std::function<void()> makeQuitAction(agent::Manager& manager, std::function<void()> closeServer,
                                     Clock& clock) {
  return [&manager, closeServer = std::move(closeServer), &clock] {
    Logf("Shutting down...");
    Done done;
    // Detached on purpose: a stop that hangs must not hold the quit beyond its limit. It only
    // touches objects that live until the process ends.
    std::thread([&manager, closeServer, done] {
      manager.CancelPendingStart();
      if (auto st = manager.Stop(); !st) Logf("agent: stop failed: {}", st.error().Message());
      if (closeServer) closeServer();
      done.Fire();
    }).detach();
    if (clock.SleepFor(kQuitTimeout, done.Token())) Logf("Shutdown timed out, forcing exit");
  };
}

}  // namespace tarvo::app
