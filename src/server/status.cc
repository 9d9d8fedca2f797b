// "/api/status" and the agent control endpoints.

#include <chrono>

#include "config/config.h"
#include "server/jsonout.h"
#include "server/server.h"
#include "service/client.h"

namespace tarvo::server {

using http::Request;
using http::Response;

namespace {

// A fetched sync mode is reused for under 30 seconds; the timeout bounds the service call, and
// since the lock is held across it, other status requests may wait that long.
constexpr auto kSyncModeTTL = std::chrono::seconds(30);
constexpr auto kSyncModeTimeout = std::chrono::seconds(3);

// A default TimePoint means nothing happened yet and is sent as "" rather than a timestamp.
std::string timeOrEmpty(TimePoint t) {
  return t == TimePoint{} ? std::string() : FormatRFC3339UTC(t);
}

}  // namespace

// Keys are written in insertion order; "alert" appears only when non-empty, every other key
// always. fetchSyncMode may block on the network.
void Server::handleAPIStatus(const Request&, Response& res) {
  agent::SyncSummaryInfo sync = agent_->SyncSummary();
  std::string syncTime = timeOrEmpty(sync.at);
  agent::ActivityInfo activity = agent_->LastActivity();
  std::string activityTime = timeOrEmpty(activity.at);
  std::string_view state = agent::String(agent_->State());
  // Paused reflects the requested intent, not the process state.
  bool paused = agent_->Intent() == "paused";
  int pid = agent_->PID();
  std::string uptime = formatUptime(agent_->Uptime());
  std::string alert = agent_->LastAlertValue();
  std::string session = agent_->SessionState();
  std::string syncMode = fetchSyncMode();

  OrderedJSON out = OrderedJSON::object();
  out["state"] = state;
  out["paused"] = paused;
  out["pid"] = pid;
  out["uptime"] = uptime;
  out["version"] = version_;
  if (!alert.empty()) out["alert"] = alert;
  out["last_sync_time"] = syncTime;
  out["last_sync_status"] = sync.status;
  out["last_sync_dur"] = sync.duration;
  out["sync_in_progress"] = sync.inProgress;
  out["session"] = session;
  out["sync_mode"] = syncMode;
  out["last_event"] = activity.kind;
  out["last_event_count"] = activity.count;
  out["last_event_seq"] = activity.seq;
  out["last_event_time"] = activityTime;
  WriteJSON(res, 200, out);
}

std::string Server::fetchSyncMode() {
  // Held across the call to the service: concurrent status requests wait for one answer
  // instead of asking in parallel.
  std::lock_guard lock(syncModeMu_);
  // The clock is the wall clock: a cache time in the future means it was set back, and the
  // cached mode is then as stale as it can be rather than fresh for the size of the jump.
  auto age = clock_->Now() - syncModeFetched_;
  // A hit needs a non-empty mode and an age in [0, 30s): age 29s returns the cache, age 30s or a
  // negative age fetches again.
  if (!cachedSyncMode_.empty() && age >= Duration::zero() && age < kSyncModeTTL) {
    return cachedSyncMode_;
  }
  // On a failed fetch the last known mode is returned, or "full" if none; the fetch time is not
  // updated, so the next request retries.
  std::string fallback = cachedSyncMode_.empty() ? "full" : cachedSyncMode_;
  auto settings = config::Read();
  // Without readable settings, URL or key the answer is "full" even when a mode is cached, and the
  // cache is left as it is.
  if (!settings || settings->APIURL.empty() || settings->APIKey.empty()) return "full";

  service::Call call;
  call.url = service::BaseURL(settings->APIURL) + "/api/v1/status";
  call.apiKey = settings->APIKey;
  call.timeout = kSyncModeTimeout;
  auto answer = service::Send(call);
  if (!answer || answer->status != 200) return fallback;
  auto body = ParseFirstJSON(answer->body);
  // A null body is taken as an answer with no mode and ends up cached as "full"; any other
  // non-object body uses the fallback.
  if (!body || !(body->is_object() || body->is_null())) return fallback;
  std::string mode;
  // A non-string sync_mode uses the fallback; a missing or null one leaves mode empty, which
  // becomes "full".
  if (body->is_object() && !ReadStringMember(*body, "sync_mode", mode)) return fallback;
  if (mode.empty()) mode = "full";
  cachedSyncMode_ = mode;
  syncModeFetched_ = clock_->Now();
  return mode;
}

// Emptying the mode forces the next fetchSyncMode to ask the service, and makes its fallback
// "full".
void Server::clearSyncModeCache() {
  std::lock_guard lock(syncModeMu_);
  cachedSyncMode_.clear();
  syncModeFetched_ = TimePoint{};
}

namespace {

// Non-POST gets 405; a failing op gets 500 with its message as plain text; success is 200 with an
// empty body.
void control(const Request& req, Response& res, const std::function<Status()>& op) {
  if (req.method != "POST") {
    http::MethodNotAllowed(res);
    return;
  }
  if (auto st = op(); !st) {
    http::Text(res, 500, st.error().Message());
    return;
  }
  res.status = 200;
}

}  // namespace

void Server::handleStart(const Request& req, Response& res) {
  control(req, res, [this] { return agent_->Resume(); });
}

void Server::handleStop(const Request& req, Response& res) {
  control(req, res, [this] { return agent_->Pause(); });
}

void Server::handleRestart(const Request& req, Response& res) {
  control(req, res, [this] { return agent_->RestartExplicit(); });
}

// Reconnect does the same explicit restart as the restart endpoint.
void Server::handleReconnect(const Request& req, Response& res) {
  control(req, res, [this] { return agent_->RestartExplicit(); });
}

}  // namespace tarvo::server
