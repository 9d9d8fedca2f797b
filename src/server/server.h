#pragma once
// The dashboard server: the loopback HTTP server, its route table and token guard, and the
// handlers behind the pages.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/sync.h"
#include "base/task_group.h"
#include "base/timefmt.h"
#include "server/agent_control.h"
#include "server/http/types.h"

namespace tarvo::agent {
class Manager;
}

namespace tarvo::server {

namespace http {
class HttpServer;
}

// The agent download offered by the last sign-in callback.
struct AgentDownloadInfo {
  std::string URL;
  std::string SHA256;
  std::string Sig;
  std::string Version;
};

// The account state offered by the last sign-in callback.
struct UserState {
  std::string SyncMode;
  bool AutoSyncEnabled = false;
  bool Suspended = false;
};

inline constexpr int kFirstPort = 1993;
inline constexpr int kLastPort = 2003;

class Server {
 public:
  // New: the route table is built; nothing is bound.
  Server(agent::Manager& manager, std::string version, std::string token);
  Server(std::unique_ptr<AgentControl> agent, std::string version, std::string token);
  // Only tests destroy a server: it shuts down and waits for its connections and tasks.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds 127.0.0.1 on the first free port of the range and returns it.
  [[nodiscard]] Expected<int> Listen();
  int Port() const { return port_; }
  // Serves on the bound listener until Shutdown; then returns "http: Server closed".
  [[nodiscard]] Status Serve();
  // Closes the server at once, dropping open connections and log streams. Does not wait.
  void Shutdown();

  // Hooks of the agent manager for agent provisioning.
  [[nodiscard]] Status RecoverAgentBinary();
  [[nodiscard]] Status UpdateAgentIfNeeded();

  // Answers one request: the route table with its guard. The listener calls it for every
  // request; tests call it directly.
  void Handle(const http::Request& req, http::Response& res);

  // Test seams; set before use.
  void SetPortRange(int first, int last) {
    firstPort_ = first;
    lastPort_ = last;
  }
  void SetClock(Clock* clock) { clock_ = clock; }

 private:
  struct Route {
    http::Handler handler;
    bool guarded;
  };

  void addRoute(std::string path, bool guarded, http::Handler handler);

  // Guard and refusal.
  void requireAuth(const http::Request& req, http::Response& res, const http::Handler& next);
  void handleRoot(const http::Request& req, http::Response& res);

  // Status and agent control.
  void handleAPIStatus(const http::Request& req, http::Response& res);
  void handleStart(const http::Request& req, http::Response& res);
  void handleStop(const http::Request& req, http::Response& res);
  void handleRestart(const http::Request& req, http::Response& res);
  void handleReconnect(const http::Request& req, http::Response& res);
  std::string fetchSyncMode();
  void clearSyncModeCache();

  // Logs.
  void handleLogs(const http::Request& req, http::Response& res);
  void handleLogStream(const http::Request& req, http::Response& res);
  void handleLogsDownload(const http::Request& req, http::Response& res);
  void handleLogsClear(const http::Request& req, http::Response& res);

  // Settings.
  void handleSettings(const http::Request& req, http::Response& res);
  void handleSettingsPost(const http::Request& req, http::Response& res);

  // Service actions.
  void handleTestConnection(const http::Request& req, http::Response& res);
  void handleSyncNow(const http::Request& req, http::Response& res);
  void handlePushOnce(const http::Request& req, http::Response& res);
  void handleAlwaysPush(const http::Request& req, http::Response& res);
  void approveUpload(const http::Request& req, http::Response& res, bool always);

  // Files and assets.
  void handleAPIExports(const http::Request& req, http::Response& res);
  void handleOpenExport(const http::Request& req, http::Response& res);
  void handleScreenshot(const http::Request& req, http::Response& res);
  void handleMascot(const http::Request& req, http::Response& res);
  void handleFavicon(const http::Request& req, http::Response& res);
  void handleCabinetGroteskFont(const http::Request& req, http::Response& res);
  void handleHelp(const http::Request& req, http::Response& res);
  void handleScanPage(const http::Request& req, http::Response& res);

  const std::unique_ptr<AgentControl> agent_;
  const std::string version_;
  const std::string token_;
  std::map<std::string, Route, std::less<>> routes_;
  std::unique_ptr<http::HttpServer> http_;
  int port_ = 0;
  int firstPort_ = kFirstPort;
  int lastPort_ = kLastPort;
  Clock* clock_ = &SystemClock::Instance();

  std::mutex syncModeMu_;  // guards cachedSyncMode_ and syncModeFetched_; held across the fetch
  std::string cachedSyncMode_;
  TimePoint syncModeFetched_{};

  TaskGroup background_;  // agent restarts after a settings save
};

// "0s", "45s", "3m7s", "26h0m5s": a duration rounded to the nearest second.
std::string formatUptime(Duration d);

}  // namespace tarvo::server
