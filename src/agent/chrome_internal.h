#pragma once
// The pieces behind chromeAdoptable and killOrphanedChromeByProfile, with their time limits and
// outside effects as parameters so that tests can drive them.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/sync.h"
#include "base/timefmt.h"

namespace tarvo::agent {

// Whether the browser of this profile answers its debugging endpoint within `limit`.
bool probeChromeProfile(const std::string& profileDir, Duration limit);

// Sends one HTTP/1.1 GET for `path` to 127.0.0.1:port and reads the answer's head. The status
// code, or nothing when the connection fails, the answer is not HTTP, or `limit` runs out.
std::optional<int> httpGetStatus(int port, std::string_view path, Duration limit);

struct OrphanCleanup {
  Clock* clock = nullptr;
  // Runs the process search; its standard output, or nothing when it failed (which includes
  // finding no process).
  std::function<std::optional<std::string>()> search;
  // Sends the kill signal to a process; errors are ignored.
  std::function<void(int pid)> kill;
};

// Kills every process the search lists, then searches again every 200 ms until none is left
// or 3 seconds have passed.
void killOrphanedChrome(const OrphanCleanup& cleanup);

}  // namespace tarvo::agent
