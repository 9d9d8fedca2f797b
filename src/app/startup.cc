/*
 * Decides at launch whether the agent's first start happens.
 */
#include "app/startup.h"

#include "base/log.h"

namespace tarvo::app {

void startAgentIfConfigured(agent::Manager& manager,
                            const std::optional<config::Config>& settings) {
  if (!settings || !settings->IsConfigured()) {
    Logf("Agent not configured — open settings to get started");
    return;
  }
  // Only the exact intent "paused" holds the agent back; every other value starts it.
  if (manager.Intent() == "paused") {
    Logf("Agent is paused — resume from the tray menu or dashboard when ready");
    return;
  }
  manager.StartWithRetry();
}

}  // namespace tarvo::app
