#pragma once
// The agent's run state.

#include <string_view>

namespace tarvo::agent {

enum class State : int { kStopped = 0, kStarting = 1, kRunning = 2, kError = 3 };

// "stopped", "starting", "running", "error", or "unknown" for any other value.
constexpr std::string_view String(State s) {
  switch (s) {
    case State::kStopped:
      return "stopped";
    case State::kStarting:
      return "starting";
    case State::kRunning:
      return "running";
    case State::kError:
      return "error";
  }
  return "unknown";
}

}  // namespace tarvo::agent
