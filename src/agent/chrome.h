#pragma once
// The browser a stopped agent may leave behind: adopt it when it still answers, else kill it.

#include <functional>
#include <string>

namespace tarvo::agent {

// Process-wide replaceable functions with production defaults.
// Whether a live browser of this profile answers on its debugging port (2-second probe).
extern std::function<bool(const std::string& profileDir)> chromeAdoptable;
// Kills leftover browser processes of the current user and waits up to 3 seconds for them.
extern std::function<void()> killOrphanedChromeByProfile;

}  // namespace tarvo::agent
