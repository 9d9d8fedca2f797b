#pragma once
// Start-up decisions the entry and the attention prompts share.

#include <optional>

#include "agent/manager.h"
#include "config/config.h"

namespace tarvo::app {

// Starts the agent in the background when the settings are complete and the user has not
// paused it; logs why not otherwise.
void startAgentIfConfigured(agent::Manager& manager, const std::optional<config::Config>& settings);

}  // namespace tarvo::app
