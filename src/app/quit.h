#pragma once
// The quit action: stop the agent and the dashboard within a bounded time.

#include <chrono>
#include <functional>

#include "agent/manager.h"
#include "base/sync.h"

namespace tarvo::app {

inline constexpr auto kQuitTimeout = std::chrono::seconds(15);

// Builds the quit action. `closeServer` (may be empty) closes the dashboard at once. The work
// runs on its own thread; the action returns when it is done or after the quit timeout.
std::function<void()> makeQuitAction(agent::Manager& manager, std::function<void()> closeServer,
                                     Clock& clock = SystemClock::Instance());

}  // namespace tarvo::app
