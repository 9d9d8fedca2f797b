#pragma once
// The single-instance lock: "desktop.pid" in the settings directory holds the owner's id.

#include <chrono>
#include <string>

#include "base/error.h"
#include "base/sync.h"

namespace tarvo::app {

[[nodiscard]] Status acquireLock();
[[nodiscard]] Status acquireLockWithRetry(std::chrono::milliseconds limit);
// The same on a given lock file, polling on the given clock.
[[nodiscard]] Status acquireLockWithRetry(const std::string& path, std::chrono::milliseconds limit,
                                          Clock& clock);
[[nodiscard]] Status acquireLockAt(const std::string& path);
[[nodiscard]] Status acquireLockAtOnce(const std::string& path);
[[nodiscard]] Status releaseLock();
std::string lockPath();

}  // namespace tarvo::app
