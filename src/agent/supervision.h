#pragma once
// Launch policy for the agent's process start: a few quick retries for errors the platform
// says are passing (none on this platform).

#include <chrono>
#include <functional>

#include "base/error.h"
#include "base/sync.h"

namespace tarvo::agent {

inline constexpr int kLaunchAttempts = 6;
inline constexpr auto kFirstLaunchPause = std::chrono::milliseconds(30);

// Whether a failed launch may succeed if tried again shortly. Always no on this platform.
bool isRetryableStartError(const Error& err);

// Runs attempt up to `attempts` times while its error is retryable, doubling the pause.
[[nodiscard]] Status startAgentWithBackoff(const std::function<Status()>& attempt,
                                           const std::function<bool(const Error&)>& isRetryable,
                                           int attempts, Duration firstPause, Clock& clock);

}  // namespace tarvo::agent
