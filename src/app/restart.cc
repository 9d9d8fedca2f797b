/*
 * Relaunches the program as a successor process and then shuts this copy down. restartSelf finds
 * its own path, builds the child environment with exactly one restart marker at the end, and calls
 * the launcher. Only if that succeeds does it quit, remove the lock and exit. spawnDetached picks
 * the launch route. An application bundle goes through the "open" tool, which runs to completion.
 * Any other path is spawned directly in a new session and reaped by a background thread.
 */
#include "app/restart.h"

#include <fmt/format.h>

#include <thread>

#include "app/lock.h"
#include "base/process.h"

namespace tarvo::app {
namespace {

// Entries starting with this prefix are stripped from the child environment, and only they are
// forwarded to open with "--env".
constexpr std::string_view kMarkerPrefix = "TARVO_DESKTOP_RESTART=";

Status runToolWaited(const std::string& tool, const std::vector<std::string>& args,
                     const std::vector<std::string>& env) {
  SpawnOptions opts;
  opts.path = tool;
  opts.args = args;
  opts.env = env;
  // A bare tool name is searched on PATH; a name containing '/' is run as given.
  opts.searchPath = tool.find('/') == std::string::npos;
  TARVO_ASSIGN_OR_RETURN(auto child, Spawn(opts), "");
  TARVO_ASSIGN_OR_RETURN(ExitStatus status, child->Wait(), "");
  if (status.exited && status.code != 0) return Fail(fmt::format("exit status {}", status.code));
  // A run counts as successful only if the tool exited with code 0. A non-zero code or a killing
  // signal each fail.
  if (!status.exited) return Fail(fmt::format("signal: {}", status.signal));
  return {};
}

Status startDetachedProcess(const std::string& path, const std::vector<std::string>& args,
                            const std::vector<std::string>& env) {
  SpawnOptions opts;
  opts.path = path;
  opts.args = args;
  opts.env = env;
  opts.newSession = true;  // not tied to this process or its terminal
  TARVO_ASSIGN_OR_RETURN(std::unique_ptr<Child> child, Spawn(opts), "");
  // Reaped if it ends before this process does.
  std::thread([child = std::move(child)] { (void)child->Wait(); }).detach();
  return {};
}

}  // namespace

DetachedTools defaultDetachedTools() { return {runToolWaited, startDetachedProcess}; }

Status spawnDetached(const std::string& path, const std::vector<std::string>& args,
                     const std::vector<std::string>& env, const DetachedTools& tools) {
  if (path.ends_with(".app")) {
    // An application opened by `open` does not inherit the caller's environment; the marker
    // travels as an argument.
    std::vector<std::string> openArgs = {"-n"};
    // Only the marker travels through "--env". The rest of env is given to the open tool's own
    // process.
    for (const auto& entry : env) {
      if (std::string_view(entry).starts_with(kMarkerPrefix)) {
        openArgs.push_back("--env");
        openArgs.push_back(entry);
      }
    }
    openArgs.push_back("-a");
    openArgs.push_back(path);
    if (!args.empty()) {
      openArgs.push_back("--args");
      openArgs.insert(openArgs.end(), args.begin(), args.end());
    }
    if (auto st = tools.runTool("open", openArgs, env); !st) {
      return FailWrap(fmt::format("open {}", path), st.error());
    }
    return {};
  }
  if (auto st = tools.startDetached(path, args, env); !st) {
    return FailWrap(fmt::format("spawn {}", path), st.error());
  }
  return {};
}

Status restartSelf(const RelaunchLookup& lookup, const Launcher& launch,
                   const std::function<void()>& quit, const std::function<void(int)>& exitProcess,
                   const std::vector<std::string>& args, const std::vector<std::string>& env) {
  TARVO_ASSIGN_OR_RETURN(std::string target, lookup(), "locate self");
  std::vector<std::string> childEnv;
  childEnv.reserve(env.size() + 1);
  for (const auto& entry : env) {
    // Any marker already present is dropped before one is appended, so the child always sees
    // exactly one marker, in last place.
    if (!std::string_view(entry).starts_with(kMarkerPrefix)) childEnv.push_back(entry);
  }
  childEnv.emplace_back(kRestartMarker);
  TARVO_RETURN_IF_ERROR(launch(target, args, childEnv), "spawn successor");
  quit();
  (void)releaseLock();
  exitProcess(0);
  // Reached only when exitProcess returns.
  return {};
}

}  // namespace tarvo::app
