/*
 * Runs the program from start to exit. It blocks quit signals, prints the banner, creates the
 * settings directory and takes the single-instance lock, waiting for it when the restart marker is
 * set. It then wires the agent manager to the HTTP server, binds and serves on a detached thread,
 * opens the dashboard and starts the agent if the settings allow. After that it blocks in the
 * headless event loop until the quit action has run. Every object it creates is left alive, and
 * the process ends through _Exit, so no destructor runs while background threads still use them.
 */
#include "app/entry.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "agent/manager.h"
#include "app/banner.h"
#include "app/dashboard.h"
#include "app/lock.h"
#include "app/quit.h"
#include "app/startup.h"
#include "authtoken/authtoken.h"
#include "base/build_info.h"
#include "base/fs.h"
#include "base/log.h"
#include "browse/browse.h"
#include "config/config.h"
#include "platform/event_loop.h"
#include "server/server.h"
#include "useragent/useragent.h"

namespace tarvo::app {
namespace {

// A predecessor's quit action may itself take up to kQuitTimeout (15 s), so this wait leaves room
// for it to finish and drop the lock.
constexpr auto kRestartLockWait = std::chrono::seconds(30);

// A stop at start-up: one log line and exit 1, without any clean-up.
[[noreturn]] void die(std::string_view message) {
  LogLine(message);
  std::fflush(stdout);
  // _Exit skips atexit handlers and destructors. A lock file taken before a later stop stays
  // behind, and the next start clears it because its id no longer belongs to a live copy.
  std::_Exit(1);
}

std::string envOr(const char* name, std::string fallback) {
  const char* v = std::getenv(name);
  // An unset variable gives the fallback. A variable that is set but empty gives the empty string.
  return v ? std::string(v) : fallback;
}

}  // namespace

int Main(int, char**) {
  // Only the event loop takes the quit signals; every thread started later inherits the mask.
  platform::blockQuitSignals();
  useragent::SetVersion(build::kVersion);

  std::string banner = startupText(build::kVersion);
  std::fwrite(banner.data(), 1, banner.size(), stdout);
  std::fflush(stdout);

  const std::string dir = config::DefaultDir();
  if (auto made = MakeDirs(dir, 0755); !made) {
    die("Could not create config directory: " + made.error().Message());
  }

  // Only the exact value "1" counts as a restart. Any other value takes the lock without waiting.
  if (envOr("TARVO_DESKTOP_RESTART", "") == "1") {
    Logf("Restart in progress — waiting for predecessor to exit");
    if (!acquireLockWithRetry(kRestartLockWait)) {
      die("Another instance of Tarvo Desktop is still running. Close it first, or check Activity "
          "Monitor for stuck processes.");
    }
  } else if (!acquireLock()) {
    die("Another instance of Tarvo Desktop is already running. Close it first, or check Activity "
        "Monitor for stuck processes.");
  }

  // A config that cannot be read is not fatal. settings stays empty, so configured is false and
  // the agent is not started.
  std::optional<config::Config> settings;
  if (auto read = config::Read(); read) {
    settings = *read;
  } else {
    Logf("Warning: could not read config: {}", read.error().Message());
  }

  // Lives until the process ends; never destroyed, so no thread outlives it.
  auto* manager = new agent::Manager(config::BinaryPath(), envOr("TARVO_AGENT_WORKFLOW_PATH", ""));
  manager->ProfileDir = JoinPath(dir, "chromium-profile");
  manager->StatePath = JoinPath(dir, "run_intent");
  // The persisted intent must be loaded before startAgentIfConfigured reads manager.Intent().
  manager->LoadPersistedIntent();

  auto token = authtoken::LoadOrCreate(JoinPath(dir, "desktop.token"));
  if (!token) die("Could not load auth token: " + token.error().Message());
  const bool configured = settings && settings->IsConfigured();

  auto* server = new server::Server(*manager, build::kVersion, *token);
  // The callbacks hold the raw server pointer, which is valid because the server is never
  // destroyed.
  manager->OnBinaryMissing = [server] { return server->RecoverAgentBinary(); };
  // Decided once per launch: configuring later takes effect at the next start.
  if (configured) manager->BeforeStart = [server] { return server->UpdateAgentIfNeeded(); };
  // Listen binds before the serving thread starts. A bind failure is therefore fatal here, and the
  // port is known when the address is built.
  auto port = server->Listen();
  if (!port) die("HTTP server failed to bind: " + port.error().Message());
  const std::string address = dashboardAddress(*port, *token);
  // The log shows the port only; the token stays out of the log.
  Logf("Dashboard: http://127.0.0.1:{}", *port);

  std::thread([server] {
    if (auto served = server->Serve(); !served) {
      Logf("HTTP server error: {}", served.error().Message());
    }
  }).detach();

  auto* opener = new DashboardOpener([](const std::string& url) {
    if (auto opened = browse::Open(url); !opened) {
      Logf("Could not open the dashboard: {}", opened.error().Message());
    }
  });
  // This is the first call, so it always opens.
  opener->openDashboardOnce(address);

  startAgentIfConfigured(*manager, settings);

  auto quit = makeQuitAction(*manager, [server] { server->Shutdown(); });
  // Returns only after the quit action has finished or timed out.
  platform::runHeadlessLoop(quit);

  (void)releaseLock();
  std::fflush(stdout);
  std::fflush(stderr);
  // Leave without running destructors: background threads may still hold long-lived objects.
  std::_Exit(0);
}

}  // namespace tarvo::app
