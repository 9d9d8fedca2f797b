#pragma once
// Where the program keeps its files, and the settings file "agent.env" it shares with the agent.

#include <map>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tarvo::config {

// The settings directory: $HOME/.config/tarvo (the user database's home when HOME is unset).
std::string DefaultDir();
// "agent.env" in the settings directory.
std::string EnvPath();
// "tarvo-agent" in the settings directory.
std::string BinaryPath();

struct Config {
  std::string APIURL;             // TARVO_API_URL
  std::string APIKey;             // TARVO_API_KEY
  std::string TCGplayerEmail;     // TCGPLAYER_EMAIL
  std::string TCGplayerPassword;  // TCGPLAYER_PASSWORD
  bool Headed = false;            // HEADED
  bool Debug = false;             // DEBUG
  bool AdoptChrome = true;        // TARVO_AGENT_ADOPT_CHROME
  bool QuietImportPrices = true;  // TARVO_QUIET_IMPORT_PRICES
  bool UseV4Sync = true;          // TARVO_V4_SYNC
  bool HideMascot = false;        // TARVO_DESKTOP_MASCOT

  bool HasAPICredentials() const { return !APIURL.empty() && !APIKey.empty(); }
  bool IsConfigured() const { return HasAPICredentials(); }
};

// Reads EnvPath(); a missing file gives the defaults.
[[nodiscard]] Expected<Config> Read();
// Writes EnvPath() atomically.
[[nodiscard]] Status Write(const Config& config);
[[nodiscard]] Status WriteAtomic(const Config& config, const std::string& path);

// Key-to-value map of the settings format.
std::map<std::string, std::string, std::less<>> parseEnv(std::string_view text);

}  // namespace tarvo::config
