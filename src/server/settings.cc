// The settings form and its save.

#include <fmt/format.h>

#include <optional>

#include "base/build_info.h"
#include "base/log.h"
#include "config/config.h"
#include "server/assets/embedded.h"
#include "server/http/query.h"
#include "server/server.h"
#include "server/templates.h"

namespace tarvo::server {

using http::Request;
using http::Response;

namespace {

// The template sees the settings under "Config" plus an "Error" text; the stored TCGplayer
// password is never put into the page data.
PageData settingsPage(const config::Config& c, std::string error) {
  PageData cfg;
  cfg.Set("APIURL", c.APIURL);
  cfg.Set("APIKey", c.APIKey);
  cfg.Set("TCGplayerEmail", c.TCGplayerEmail);
  cfg.Set("Headed", c.Headed);
  cfg.Set("Debug", c.Debug);
  cfg.Set("AdoptChrome", c.AdoptChrome);
  cfg.Set("QuietImportPrices", c.QuietImportPrices);
  cfg.Set("UseV4Sync", c.UseV4Sync);
  cfg.Set("HideMascot", c.HideMascot);
  PageData data;
  data.Set("Config", std::move(cfg));
  data.Set("Error", std::move(error));
  return data;
}

void writeSettingsPage(Response& res, int status, const config::Config& c, std::string error) {
  res.status = status;
  res.SetHeader("Content-Type", "text/html; charset=utf-8");
  res.body = RenderPage("settings.html", settingsPage(c, std::move(error)));
}

// The form's fields: the first value of each, empty when absent. Only a form-encoded body
// counts; anything else reads as an empty form.
struct Form {
  // Kept in arrival order with duplicates; Get compares names case-sensitively and returns the
  // first match.
  http::Params values;
  std::string Get(std::string_view name) const {
    for (const auto& [k, v] : values) {
      if (k == name) return v;
    }
    return {};
  }
  // Only the exact value "1" counts as checked; "on", "true" or an absent field all read as
  // unchecked.
  bool Checked(std::string_view name) const { return Get(name) == "1"; }
};

Form parseForm(const Request& req) {
  Form form;
  std::string type = req.Header("Content-Type");
  // starts_with accepts a trailing "; charset=..." but the type itself must be in this exact case;
  // any other body yields an empty form, which still saves if a key is already stored.
  if (type.starts_with("application/x-www-form-urlencoded"))
    form.values = http::ParseQuery(req.body);
  return form;
}

}  // namespace

// Only POST saves; every other method renders the form.
void Server::handleSettings(const Request& req, Response& res) {
  if (req.method == "POST") {
    handleSettingsPost(req, res);
    return;
  }
  auto current = config::Read();
  // An unreadable file shows an all-empty form rather than the defaults.
  config::Config shown =
      current
          ? *current
          : config::Config{.AdoptChrome = false, .QuietImportPrices = false, .UseV4Sync = false};
  writeSettingsPage(res, 200, shown, "");
}

void Server::handleSettingsPost(const Request& req, Response& res) {
  Form form = parseForm(req);
  std::string apiURL = form.Get("api_url");
  std::string apiKey = form.Get("api_key");

  std::optional<config::Config> current;
  if (auto read = config::Read(); read) current = *read;
  // A blank key field keeps the stored key, so the form can be saved without re-entering it.
  if (apiKey.empty() && current) apiKey = current->APIKey;

  config::Config next;
  next.APIURL = apiURL.empty() ? std::string(build::kDefaultAPIURL) : apiURL;
  next.APIKey = apiKey;
  // The TCGplayer email and password come from the stored file, not the form; if the file cannot
  // be read they are saved empty.
  if (current) {
    next.TCGplayerEmail = current->TCGplayerEmail;
    next.TCGplayerPassword = current->TCGplayerPassword;
  }
  next.Headed = form.Checked("headed");
  next.Debug = form.Checked("debug");
  next.AdoptChrome = form.Checked("adopt_chrome");
  next.QuietImportPrices = form.Checked("quiet_import_prices");
  next.UseV4Sync = form.Checked("use_v4_sync");
  // The field is inverted: show_mascot "1" stores HideMascot false, and an absent field stores
  // true.
  next.HideMascot = !form.Checked("show_mascot");

  // Checked after the stored key is merged, so 400 only when neither form nor file has one; the
  // page re-renders with the submitted values.
  if (next.APIKey.empty()) {
    writeSettingsPage(res, 400, next, "API Key is required");
    return;
  }
  // The write must finish before the restart is queued, or the agent could start with the old
  // settings.
  if (auto st = config::Write(next); !st) {
    writeSettingsPage(res, 500, next, "Could not save settings: " + st.error().Message());
    return;
  }
  // The agent picks the new settings up when it starts again; the page does not wait for it.
  background_.Go([this] {
    // Runs in background_, which the destructor joins; a failure is only logged since the page has
    // already answered.
    if (auto st = agent_->Restart(); !st) Logf("Agent restart failed: {}", st.error().Message());
  });
  res.status = 200;
  res.SetHeader("Content-Type", "text/html; charset=utf-8");
  // A missing asset gives an empty body, still with status 200.
  res.body = std::string(assets::Find("restarting.html").value_or(""));
}

}  // namespace tarvo::server
