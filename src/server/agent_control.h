#pragma once
// What the dashboard reads from and does to the agent manager. The program uses the form over
// agent::Manager (NewManagerControl); handler tests use a fake.

#include <memory>
#include <string>
#include <vector>

#include "agent/manager.h"
#include "base/error.h"
#include "base/sync.h"
#include "base/timefmt.h"

namespace tarvo::server {

using LineQueue = std::shared_ptr<Chan<std::string>>;

class AgentControl {
 public:
  virtual ~AgentControl() = default;

  virtual agent::State State() = 0;
  virtual int PID() = 0;
  virtual Duration Uptime() = 0;
  virtual std::string LastAlertValue() = 0;
  virtual std::string Intent() = 0;
  virtual agent::SyncSummaryInfo SyncSummary() = 0;
  virtual agent::ActivityInfo LastActivity() = 0;
  virtual std::string SessionState() = 0;

  [[nodiscard]] virtual Status Pause() = 0;
  [[nodiscard]] virtual Status Resume() = 0;
  [[nodiscard]] virtual Status RestartExplicit() = 0;
  [[nodiscard]] virtual Status Restart() = 0;

  // The view buffer (Log) and the download buffer (DownloadLog), oldest line first.
  virtual std::vector<std::string> LogLines() = 0;
  virtual std::vector<std::string> DownloadLines() = 0;
  // Empties the view buffer and returns its marker line.
  virtual std::string ClearLog() = 0;
  // The live fan-out of new lines (Broadcast).
  virtual LineQueue Subscribe() = 0;
  virtual void Unsubscribe(const LineQueue& queue) = 0;
  virtual void Send(std::string_view line) = 0;
};

// The control over the program's one manager, which must outlive it.
std::unique_ptr<AgentControl> NewManagerControl(agent::Manager& manager);

}  // namespace tarvo::server
