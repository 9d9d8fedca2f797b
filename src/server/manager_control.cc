// Kept apart from the rest of the server so that handler tests, which use a fake control,
// do not link the agent manager.
#include "server/agent_control.h"
#include "server/server.h"

namespace tarvo::server {
namespace {

// Forwards each AgentControl call straight to the manager; it holds only a reference, so the
// manager must outlive it.
class ManagerControl final : public AgentControl {
 public:
  explicit ManagerControl(agent::Manager& m) : m_(m) {}

  agent::State State() override { return m_.State(); }
  int PID() override { return m_.PID(); }
  Duration Uptime() override { return m_.Uptime(); }
  std::string LastAlertValue() override { return m_.LastAlertValue(); }
  std::string Intent() override { return m_.Intent(); }
  agent::SyncSummaryInfo SyncSummary() override { return m_.SyncSummary(); }
  agent::ActivityInfo LastActivity() override { return m_.LastActivity(); }
  std::string SessionState() override { return m_.SessionState(); }

  Status Pause() override { return m_.Pause(); }
  Status Resume() override { return m_.Resume(); }
  Status RestartExplicit() override { return m_.RestartExplicit(); }
  Status Restart() override { return m_.Restart(); }

  // The page lines come from Log while downloads read DownloadLog, so ClearLog below empties only
  // the former.
  std::vector<std::string> LogLines() override { return m_.Log.Lines(); }
  std::vector<std::string> DownloadLines() override { return m_.DownloadLog.Lines(); }
  std::string ClearLog() override { return m_.Log.Clear(); }
  // Each queue handed out here should later be passed back to Unsubscribe; logs.cc does this
  // through its Subscription guard.
  LineQueue Subscribe() override { return m_.Broadcast.Subscribe(); }
  void Unsubscribe(const LineQueue& queue) override { m_.Broadcast.Unsubscribe(queue); }
  void Send(std::string_view line) override { m_.Broadcast.Send(line); }

 private:
  agent::Manager& m_;
};

}  // namespace

// Callers get only the AgentControl interface, which handler tests replace with a fake.
std::unique_ptr<AgentControl> NewManagerControl(agent::Manager& manager) {
  return std::make_unique<ManagerControl>(manager);
}

// Delegates to the AgentControl constructor, which builds the route table.
Server::Server(agent::Manager& manager, std::string version, std::string token)
    : Server(NewManagerControl(manager), std::move(version), std::move(token)) {}

}  // namespace tarvo::server
