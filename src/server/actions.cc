// Calls to the service on behalf of the pages: connection test, sync request, upload approval.

#include <chrono>

#include "config/config.h"
#include "server/jsonout.h"
#include "server/server.h"
#include "service/client.h"

namespace tarvo::server {

using http::Request;
using http::Response;

namespace {

constexpr auto kActionTimeout = std::chrono::seconds(5);

// Every outcome goes out as HTTP 200; success or failure is carried in "ok", and "error" is
// included only when a message is given.
void answer(Response& res, bool ok, const std::string& error = "") {
  OrderedJSON out = OrderedJSON::object();
  out["ok"] = ok;
  if (!error.empty()) out["error"] = error;
  WriteJSON(res, 200, out);
}

// {"api_url": ..., "api_key": ...} as the first JSON value of the body.
bool decodeTestConnection(const std::string& body, std::string& url, std::string& key) {
  // A body that is JSON null is accepted and leaves url and key empty. An object must hold both
  // members as strings, or the body is refused.
  auto value = ParseFirstJSON(body);
  if (!value) return false;
  if (value->is_null()) return true;
  if (!value->is_object()) return false;
  return ReadStringMember(*value, "api_url", url) && ReadStringMember(*value, "api_key", key);
}

}  // namespace

void Server::handleTestConnection(const Request& req, Response& res) {
  if (req.method != "POST") {
    http::MethodNotAllowed(res);
    return;
  }
  std::string url, key;
  if (!decodeTestConnection(req.body, url, key)) {
    answer(res, false, "Invalid request body");
    return;
  }
  service::Call call;
  // Only the status code matters here, so the response body is not read.
  call.url = service::BaseURL(url) + "/api/v1/status";
  call.apiKey = key;
  call.timeout = kActionTimeout;
  call.readBody = false;
  auto result = service::Send(call);
  if (!result) {
    answer(res, false, "Could not connect — check the API URL");
  } else if (result->status == 401) {
    answer(res, false, "API key is invalid");
  } else if (result->status < 200 || result->status > 299) {
    answer(res, false,
           "Unexpected response from server (HTTP " + std::to_string(result->status) + ")");
  } else {
    answer(res, true);
  }
}

void Server::handleSyncNow(const Request& req, Response& res) {
  if (req.method != "POST") {
    http::MethodNotAllowed(res);
    return;
  }
  // Uses the saved settings, not the request. A missing file gives defaults with empty URL and
  // key, which lands on "Agent not configured".
  auto settings = config::Read();
  if (!settings || settings->APIURL.empty() || settings->APIKey.empty()) {
    answer(res, false, "Agent not configured");
    return;
  }
  service::Call call;
  call.method = "POST";
  call.url = service::BaseURL(settings->APIURL) + "/api/v1/sync/request";
  call.apiKey = settings->APIKey;
  call.contentType = "application/json";
  call.timeout = kActionTimeout;
  call.readBody = false;
  auto result = service::Send(call);
  if (!result) {
    answer(res, false, "Server error");
  } else if (result->status == 401) {
    answer(res, false, "API key rejected");
  } else if (result->status < 200 || result->status > 299) {
    answer(res, false, "Server error");
  } else {
    answer(res, true);
  }
}

void Server::handlePushOnce(const Request& req, Response& res) { approveUpload(req, res, false); }

void Server::handleAlwaysPush(const Request& req, Response& res) { approveUpload(req, res, true); }

// Relays the service's status and body to the page unchanged; only an unreachable service gets the
// local 502. Unlike the other two calls, this one sets no timeout and reads the response body.
void Server::approveUpload(const Request& req, Response& res, bool always) {
  if (req.method != "POST") {
    http::MethodNotAllowed(res);
    return;
  }
  auto settings = config::Read();
  if (!settings) {
    http::Text(res, 503, "not configured");
    return;
  }
  service::Call call;
  call.method = "POST";
  // The same endpoint serves both buttons; "?always=true" is added only for the always-push
  // variant.
  call.url = service::BaseURL(settings->APIURL) + "/api/v1/sync/approve_upload" +
             (always ? "?always=true" : "");
  call.apiKey = settings->APIKey;
  auto result = service::Send(call);
  if (!result) {
    http::Text(res, 502, "{\"error\":\"server unreachable\"}");
    return;
  }
  // The service may have changed the account's mode; the next status asks it again.
  if (always) clearSyncModeCache();
  res.status = result->status;
  res.SetHeader("Content-Type", "application/json");
  res.body = std::move(result->body);
}

}  // namespace tarvo::server
