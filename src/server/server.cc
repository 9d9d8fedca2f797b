#include "server/server.h"

#include <fmt/format.h>

#include "server/http/listener.h"
#include "server/http/query.h"

namespace tarvo::server {

using http::Request;
using http::Response;

Server::Server(std::unique_ptr<AgentControl> agent, std::string version, std::string token)
    : agent_(std::move(agent)), version_(std::move(version)), token_(std::move(token)) {
  auto bind = [this](void (Server::*fn)(const Request&, Response&)) {
    return [this, fn](const Request& req, Response& res) { (this->*fn)(req, res); };
  };
  addRoute("/", false, bind(&Server::handleRoot));
  addRoute("/logs", true, bind(&Server::handleLogs));
  addRoute("/logs/stream", true, bind(&Server::handleLogStream));
  addRoute("/logs/download", true, bind(&Server::handleLogsDownload));
  addRoute("/logs/clear", true, bind(&Server::handleLogsClear));
  addRoute("/settings", true, bind(&Server::handleSettings));
  addRoute("/help", true, bind(&Server::handleHelp));
  addRoute("/api/status", true, bind(&Server::handleAPIStatus));
  addRoute("/api/start", true, bind(&Server::handleStart));
  addRoute("/api/stop", true, bind(&Server::handleStop));
  addRoute("/api/restart", true, bind(&Server::handleRestart));
  addRoute("/api/reconnect", true, bind(&Server::handleReconnect));
  addRoute("/api/test-connection", true, bind(&Server::handleTestConnection));
  addRoute("/api/sync-now", true, bind(&Server::handleSyncNow));
  addRoute("/api/exports", true, bind(&Server::handleAPIExports));
  addRoute("/api/open-export", true, bind(&Server::handleOpenExport));
  addRoute("/api/push-once", true, bind(&Server::handlePushOnce));
  addRoute("/api/always-push", true, bind(&Server::handleAlwaysPush));
  addRoute("/scan", true, bind(&Server::handleScanPage));
  // The local scan routes go here, all guarded: "/api/scan-local/pick", "/api/scan-local/start",
  // "/api/scan-local/status", "/api/scan-local/upload", "/api/scan-local/thumb". Until they
  // exist those paths answer 404.
  addRoute("/screenshot", true, bind(&Server::handleScreenshot));
  addRoute("/favicon.png", false, bind(&Server::handleFavicon));
  addRoute("/fonts/cabinet-grotesk.ttf", false, bind(&Server::handleCabinetGroteskFont));
  // "/mascot/" and everything below it is matched in Handle.
  // The setup and sign-in routes go here: "/setup" (open), "/setup/download" (guarded),
  // "/setup/start" (guarded), "/auth/start" (open), "/auth/callback" (open). Until they exist
  // those paths answer 404.
}

Server::~Server() {
  Shutdown();
  http_.reset();
  background_.JoinAll();
}

void Server::addRoute(std::string path, bool guarded, http::Handler handler) {
  routes_.emplace(std::move(path), Route{std::move(handler), guarded});
}

void Server::Handle(const Request& req, Response& res) {
  // Requests for an unclean path ("//", "." or ".." elements) are sent to the clean one, so a
  // route is only ever reached by its own name.
  std::string clean = http::CleanURLPath(req.path);
  if (clean != req.path) {
    std::string target = http::PathEscape(clean);
    if (!req.rawQuery.empty()) target += "?" + req.rawQuery;
    http::Redirect(req, res, target, 301);
    return;
  }
  if (auto it = routes_.find(req.path); it != routes_.end()) {
    if (it->second.guarded) {
      requireAuth(req, res, it->second.handler);
    } else {
      it->second.handler(req, res);
    }
    return;
  }
  if (req.path == "/mascot") {
    http::Redirect(req, res, req.rawQuery.empty() ? "/mascot/" : "/mascot/?" + req.rawQuery, 301);
    return;
  }
  if (req.path.starts_with("/mascot/")) {
    handleMascot(req, res);
    return;
  }
  handleRoot(req, res);
}

Expected<int> Server::Listen() {
  auto server = std::make_unique<http::HttpServer>(
      [this](const Request& req, Response& res) { Handle(req, res); });
  for (int port = firstPort_; port <= lastPort_; ++port) {
    if (server->Bind("127.0.0.1", port)) {
      port_ = port;
      http_ = std::move(server);
      return port;
    }
  }
  return Fail(fmt::format("no available port in range {}-{}", firstPort_, lastPort_));
}

Status Server::Serve() {
  if (!http_) return Fail("http: server not listening");
  return http_->Serve();
}

void Server::Shutdown() {
  if (http_) http_->Shutdown();
}

Status Server::RecoverAgentBinary() { return Fail("agent provisioning unavailable"); }

Status Server::UpdateAgentIfNeeded() { return {}; }

std::string formatUptime(Duration d) {
  using namespace std::chrono;
  // Half a second or more rounds up, as a duration's rounding does.
  auto secs = duration_cast<seconds>(d + milliseconds(500));
  if (d < Duration::zero()) secs = -duration_cast<seconds>(-d + milliseconds(500));
  return FormatDuration(secs);
}

}  // namespace tarvo::server
