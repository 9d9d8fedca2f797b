#pragma once
// Self-restart: launch a successor that waits for the lock, then quit this copy.

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"

namespace tarvo::app {

// The environment entry that tells the successor to wait for its predecessor's lock.
inline constexpr const char* kRestartMarker = "TARVO_DESKTOP_RESTART=1";

using RelaunchLookup = std::function<Expected<std::string>()>;
using Launcher = std::function<Status(const std::string& path, const std::vector<std::string>& args,
                                      const std::vector<std::string>& env)>;

// Launches the successor with `args` (the program's own arguments without its name) and `env`
// (its own environment, in order) with the restart marker put last, runs the quit action,
// removes the lock file and exits with status 0 through `exitProcess`. Returns only on failure,
// and then has stopped nothing: "locate self: %w" or "spawn successor: %w".
[[nodiscard]] Status restartSelf(const RelaunchLookup& lookup, const Launcher& launch,
                                 const std::function<void()>& quit,
                                 const std::function<void(int)>& exitProcess,
                                 const std::vector<std::string>& args,
                                 const std::vector<std::string>& env);

// The tools spawnDetached uses; replaceable for tests.
struct DetachedTools {
  // Runs a tool to completion with an environment, its output going to the program's own.
  std::function<Status(const std::string& tool, const std::vector<std::string>& args,
                       const std::vector<std::string>& env)>
      runTool;
  // Starts a program in a session of its own and reaps it from a background thread.
  std::function<Status(const std::string& path, const std::vector<std::string>& args,
                       const std::vector<std::string>& env)>
      startDetached;
};
DetachedTools defaultDetachedTools();

// Starts a new copy of the program. An application bundle (a path ending in ".app") is opened
// as a new instance with `open`, the restart marker passed with "--env"; a plain executable is
// started directly and keeps running after this process ends.
[[nodiscard]] Status spawnDetached(const std::string& path, const std::vector<std::string>& args,
                                   const std::vector<std::string>& env,
                                   const DetachedTools& tools = defaultDetachedTools());

}  // namespace tarvo::app
