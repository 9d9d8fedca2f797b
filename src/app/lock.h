#pragma once
// The single-instance lock: "desktop.pid" in the settings directory holds the owner's id.

#include <chrono>
#include <string>

#include "base/error.h"

namespace tarvo::app {

[[nodiscard]] Status acquireLock();
[[nodiscard]] Status acquireLockWithRetry(std::chrono::milliseconds limit);
[[nodiscard]] Status acquireLockAt(const std::string& path);
[[nodiscard]] Status acquireLockAtOnce(const std::string& path);
[[nodiscard]] Status releaseLock();
std::string lockPath();

}  // namespace tarvo::app
