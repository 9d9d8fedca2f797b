#pragma once

namespace tarvo::app {
// Runs the program: start-up, the event loop, and exit. Returns the process status.
int Main(int argc, char** argv);
}  // namespace tarvo::app
