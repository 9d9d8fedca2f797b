/*
 * Holds the fixed table of alert rows and applies one row to the dashboard's current alert string.
 * alertTable builds the rows on first call and keeps them for the life of the process.
 * classifyLine picks the lowest-numbered matching row, so a row's place in the table is its
 * priority, and applyLocked hands that index to applyAlertRowLocked. A row either replaces the
 * alert with its text, clears it outright, or clears it only when it equals one of the texts the
 * row lists.
 */
#include "agent/alerts.h"

#include <vector>

#include "base/build_info.h"

namespace tarvo::agent {
namespace {

// Both connection texts are named constants so the heartbeat row can list exactly these two as the
// alerts it may clear.
constexpr std::string_view kServerUnreachable =
    "Can't reach the Tarvo server. Check your internet connection.";
constexpr std::string_view kServerRefused =
    "Can't connect to the Tarvo server. It may be temporarily down.";

// A recovered heartbeat ends only the two connection alerts it answers.
constexpr std::string_view kHeartbeatClears[] = {kServerUnreachable, kServerRefused};

// AlertRow.text is a string_view, so this string is built once behind a static pointer that is
// never freed; the "HTTP 401" row's view into it stays valid for as long as the table exists.
const std::string& wrongStoreText() {
  static const std::string* text = new std::string(
      std::string("Tarvo can't read your orders from TCGplayer — it looks connected to the wrong "
                  "store (you have more than one TCGplayer account). Email ") +
      tarvo::build::kSupportEmail +
      " and we'll point it at the store you sell from. Your sales data is safe in the meantime; "
      "only order syncing is paused.");
  return *text;
}

// Order is priority: a line holding both "Logged in" and "no such host" clears the alert, because
// row 1 comes before row 8. A line with both "Login failed" and "may require CAPTCHA" gets the
// login-failed text.
std::vector<AlertRow>* buildTable() {
  return new std::vector<AlertRow>{
      {"Sync granted", "", {}},
      {"Logged in", "", {}},
      {"price updates imported", "", {}},
      {"Heartbeat recovered", "", kHeartbeatClears},
      {"[boot]", "", {}},
      {"Login failed",
       "TCGplayer login failed. You may need to solve a CAPTCHA (enable headed mode in Settings).",
       {}},
      {"may require CAPTCHA",
       "TCGplayer login requires a CAPTCHA. Enable headed mode in Settings so you can solve it.",
       {}},
      {"Browser launch failed", "Chrome couldn't start. Make sure Google Chrome is installed.", {}},
      {"no such host", kServerUnreachable, {}},
      {"connection refused", kServerRefused, {}},
      {"Cooling down after failure", "Sync failed. The agent is waiting before retrying.", {}},
      {"stopped unexpectedly", "The sync agent stopped unexpectedly and is restarting.", {}},
      {"Please restart from the tray menu",
       "The sync agent has stopped repeatedly. Restart from the tray menu or check Settings.",
       {}},
      {"HTTP 401", wrongStoreText(), {}},
      {"API error 401",
       "Tarvo couldn't reach your account — your Tarvo API key looks wrong. Open Settings and "
       "paste the key from your account page, then save.",
       {}},
  };
}

}  // namespace

// The function-local static is initialized once, even with concurrent first callers, and the
// vector is never deleted.
std::span<const AlertRow> alertTable() {
  static const std::vector<AlertRow>* table = buildTable();
  return *table;
}

// An out-of-range row, including the -1 that LineFacts uses for no row, leaves the alert as it is.
void applyAlertRowLocked(std::string& alert, int row) {
  auto table = alertTable();
  if (row < 0 || static_cast<size_t>(row) >= table.size()) return;
  const AlertRow& r = table[row];
  if (!r.text.empty()) {
    alert = r.text;
    return;
  }
  if (r.mayClear.empty()) {
    alert.clear();
    return;
  }
  // For the heartbeat row, an alert equal to kServerRefused is cleared, but a CAPTCHA alert stays
  // shown.
  for (std::string_view t : r.mayClear) {
    if (alert == t) {
      alert.clear();
      return;
    }
  }
}

}  // namespace tarvo::agent
