// The logs page, the live log stream, the log download and clearing.

#include <fmt/format.h>

#include "config/config.h"
#include "server/internal.h"
#include "server/jsonout.h"
#include "server/server.h"
#include "server/templates.h"

namespace tarvo::server {

using http::Request;
using http::Response;

namespace {

// Takes the subscription back when the stream ends, however it ends (also when the body is
// never written, as for a HEAD request).
class Subscription {
 public:
  Subscription(AgentControl& agent, LineQueue queue) : agent_(agent), queue_(std::move(queue)) {}
  ~Subscription() { agent_.Unsubscribe(queue_); }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  const LineQueue& queue() const { return queue_; }

 private:
  AgentControl& agent_;
  LineQueue queue_;
};

std::string event(std::string_view line) { return fmt::format("data: {}\n\n", line); }

}  // namespace

// True unless the settings can be read and hide the mascot.
bool mascotEnabled() {
  auto settings = config::Read();
  return !(settings && settings->HideMascot);
}

void Server::handleLogs(const Request&, Response& res) {
  OrderedJSON lines = OrderedJSON::array();
  for (auto& line : agent_->LogLines()) lines.push_back(std::move(line));
  PageData data;
  data.Set("LinesJSON", DumpJSON(lines));
  data.Set("State", std::string(agent::String(agent_->State())));
  data.Set("PID", std::to_string(agent_->PID()));
  data.Set("Uptime", formatUptime(agent_->Uptime()));
  data.Set("Version", version_);
  data.Set("Alert", agent_->LastAlertValue());
  data.Set("Mascot", PageData().Set("Enabled", mascotEnabled()));
  res.status = 200;
  res.SetHeader("Content-Type", "text/html; charset=utf-8");
  res.body = RenderPage("logs.html", data);
}

void Server::handleLogStream(const Request& req, Response& res) {
  res.SetHeader("Content-Type", "text/event-stream");
  res.SetHeader("Cache-Control", "no-cache");
  res.SetHeader("Connection", "keep-alive");
  auto sub = std::make_shared<Subscription>(*agent_, agent_->Subscribe());
  // Nothing is sent before the first line: the status line and headers go out with it.
  std::optional<std::string> first = sub->queue()->Recv(req.cancel);
  if (!first) return;  // the client left or the server is closing
  std::stop_token cancel = req.cancel;
  res.status = 200;
  res.stream = [sub, cancel, first = std::move(*first)](http::StreamWriter& out) {
    // A failed write is not fatal by itself: the stream ends when the request is cancelled.
    (void)out.Write(event(first));
    for (;;) {
      // Lines still queued when the client or the server has gone are not written.
      if (cancel.stop_requested()) return;
      std::optional<std::string> line = sub->queue()->Recv(cancel);
      if (!line) return;
      (void)out.Write(event(*line));
    }
  };
}

void Server::handleLogsDownload(const Request&, Response& res) {
  std::string body;
  for (const auto& line : agent_->DownloadLines()) {
    body += line;
    body.push_back('\n');
  }
  if (body.empty()) body = "\n";
  res.status = 200;
  res.SetHeader("Content-Type", "text/plain; charset=utf-8");
  res.SetHeader("Content-Disposition", fmt::format("attachment; filename=\"tarvo-agent-{}.log\"",
                                                   FormatFileStamp(clock_->Now())));
  res.body = std::move(body);
}

void Server::handleLogsClear(const Request& req, Response& res) {
  if (req.method != "POST") {
    http::MethodNotAllowed(res);
    return;
  }
  std::string marker = agent_->ClearLog();
  agent_->Send(marker);
  res.status = 204;
}

}  // namespace tarvo::server
