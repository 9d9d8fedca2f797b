#pragma once
// The dashboard alert: a table of line patterns, walked in order, where the first row whose
// pattern occurs in the line (without regard to case) sets or clears the alert.

#include <span>
#include <string>
#include <string_view>

namespace tarvo::agent {

struct AlertRow {
  std::string_view pattern;  // searched without regard to case
  std::string_view text;     // the alert to set; empty clears it
  // For a conditional clearing row: the alerts it may clear (others stay). Empty together
  // with an empty text means the row clears whatever is shown.
  std::span<const std::string_view> mayClear;
};

// The rows in the order they are tried. Built once; never freed.
std::span<const AlertRow> alertTable();

// Applies row `row` of the table to the current alert. Call under the manager's write lock.
void applyAlertRowLocked(std::string& alert, int row);

}  // namespace tarvo::agent
