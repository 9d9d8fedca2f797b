#pragma once
// The program's main loop. The headless form has no visible item: it waits for SIGINT or
// SIGTERM and then runs the same quit the menu's Quit entry runs.

#include <functional>

namespace tarvo::platform {

// Blocks the quit signals in the calling thread; call before any other thread starts so every
// thread inherits the mask and only the loop receives them.
void blockQuitSignals();

// Runs until a quit signal arrives, then calls `quit` and returns.
void runHeadlessLoop(const std::function<void()>& quit);

}  // namespace tarvo::platform
