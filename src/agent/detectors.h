#pragma once
// Interpretation of the agent's output lines. Work is split in two so that the manager's lock
// is taken at most once per line, and not at all for the many lines that say nothing:
//   1. classifyLine() finds, without any lock, what a line says (a cheap prefilter first);
//   2. applyLocked() folds those facts into the manager's model under its lock and reports
//      which process-wide hooks the caller must call once the lock is released.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/timefmt.h"

namespace tarvo::agent {

// The small model of what the agent is doing, owned by the Manager and guarded by its lock.
struct OutputModel {
  std::string lastAlert;
  TimePoint lastSyncAt{};  // zero before the first sync result
  std::string lastSyncStatus;
  std::string lastSyncDuration;
  bool syncInProgress = false;
  std::string lastEventKind;  // "prices" or "orders"
  long long lastEventCount = 0;
  long long lastEventSeq = 0;
  TimePoint lastEventAt{};
  std::string sessionState;  // empty reads as "unknown"
  TimePoint lastLoginNotifyAt{};
  TimePoint lastReauthNotifyAt{};
};

// Everything one line can mean, found without the lock by classifyLine().
struct LineFacts {
  bool loginRequired = false;   // "[sign_in_required]"
  bool reauthRequired = false;  // "[reauth_required]"
  // Activity: kind is empty when no pattern matched or the count was 0.
  std::string_view activityKind;
  long long activityCount = 0;
  // Alert table row that decides (index into the table), or -1 when none matches.
  int alertRow = -1;
  // Sync result: the detectors' own encoding; see detectors.cc.
  int syncEvent = 0;
  std::string_view syncStatus;    // views into the line
  std::string_view syncDuration;
  // Session rules that the line's text triggers, as bits; see detectors.cc.
  unsigned sessionEvents = 0;

  // True when nothing needs applying, so the caller need not take the lock at all.
  bool Empty() const;
};

// What a line says. The views in the result point into `line`.
LineFacts classifyLine(std::string_view line);

// Standard-error lines hidden from the session log and live viewers.
bool hiddenFromSessionLog(std::string_view line);
// The same for a line already classified, without searching it again.
bool hiddenFromSessionLog(std::string_view line, const LineFacts& facts);
// The line carries one of the agent's sign-in signals.
bool isAgentSignal(std::string_view line);

// Which detectors apply: the first three (login, reauth, activity) run on every line; the
// last three (alert, sync, session) only on lines shown in the session log.
enum class DetectorSet { kEarly, kLate, kAll };

struct HookCalls {
  bool login = false;   // call OnLoginRequired
  bool reauth = false;  // call OnReauthRequired
};

// Folds a line's facts into the model, in the detectors' order. Call with the manager's write
// lock held; call the reported hooks after releasing it.
HookCalls applyLocked(OutputModel& model, const LineFacts& facts, DetectorSet set, TimePoint now);

// Status and duration of a "Done (<status>) <duration> ..." line; empty strings when absent.
struct SyncDone {
  std::string_view status;
  std::string_view duration;
};
SyncDone parseSyncDoneLine(std::string_view line);

// Process-wide hooks the entry installs before the agent starts; no-ops by default. They run on
// a reader's thread and must return quickly.
void SetOnLoginRequired(std::function<void()> hook);
void SetOnReauthRequired(std::function<void()> hook);
// Calls the hooks a line asked for (login first).
void callHooks(HookCalls calls);

}  // namespace tarvo::agent
