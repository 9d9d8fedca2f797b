#include "agent/detectors.h"

#include <re2/re2.h>

#include <bit>
#include <charconv>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "agent/alerts.h"
#include "agent/markers.h"

namespace tarvo::agent {
namespace {

using namespace std::literals;

constexpr Duration kLoginNotifyCooldown = std::chrono::minutes(30);
constexpr Duration kReauthNotifyCooldown = std::chrono::minutes(30);

constexpr std::string_view kSignInRequired = "[sign_in_required]";
constexpr std::string_view kReauthRequired = "[reauth_required]";

// Markers searched in every line; their positions in this list are their bits in the scan
// result. The alert table's patterns follow them, row by row.
enum MarkerBit : unsigned {
  kBitSignIn,
  kBitReauth,
  kBitPriceUpdates,    // a digit, then " price updates": the prices pattern may match
  kBitOrdersUploaded,  // a digit, then " orders uploaded": the orders pattern may match
  kBitDoneSuccess,
  kBitDonePartial,
  kBitDoneFailed,
  kBitWaitingSignIn,
  kBitSyncGranted,
  kBitStartingCycle,
  kBitLoggedIn,
  kBitLoginFailed,
  kBitRevoked,
  kBitCooling,
  kBitHeartbeatRecovered,
  kBitHeartbeatFailed,
  kBitFirstAlertRow,
};

// Each marker names a three-byte anchor that is rare in the agent's output (not inside the words
// it prints on every line, such as "sync", "TCGplayer", "heartbeat", "price" or "login"); markers
// that share an anchor cost one look.
constexpr Marker kMarkers[] = {
    {kSignInRequired, false, false, "uir"},
    {kReauthRequired, false, false, "uir"},
    {" price updates", false, true, "pda"},
    {" orders uploaded", false, true, "upl"},
    {"Done (success)", false, false, "e ("},
    {"Done (partial)", false, false, "e ("},
    {"Done (failed)", false, false, "e ("},
    {"waiting for TCGplayer sign-in", false, false, "n-i"},
    {"Sync granted", false, false, "c g"},
    {"starting sync cycle", false, false, "cyc"},
    {"✓ Logged in", false, false, "gge"},
    {"✗ Login failed", false, false, "fai"},
    {"your Tarvo connection was revoked", false, false, "vok"},
    {"Cooling down after failure", false, false, "fai"},
    {"Heartbeat recovered", false, false, "cov"},
    {"Heartbeat failed", false, false, "fai"},
};
static_assert(std::size(kMarkers) == kBitFirstAlertRow);

constexpr uint64_t bit(unsigned b) { return uint64_t{1} << b; }

// Anchors for the alert table's patterns, in the same spirit.
constexpr std::pair<std::string_view, std::string_view> kAlertAnchors[] = {
    {"Sync granted", "c g"},
    {"Logged in", "gge"},
    {"price updates imported", "pda"},
    {"Heartbeat recovered", "cov"},
    {"[boot]", "[bo"},
    {"Login failed", "fai"},
    {"may require CAPTCHA", "uir"},
    {"Browser launch failed", "fai"},
    {"no such host", "h h"},
    {"connection refused", "efu"},
    {"Cooling down after failure", "fai"},
    {"stopped unexpectedly", "edl"},
    {"Please restart from the tray menu", "y m"},
    {"HTTP 401", "401"},
    {"API error 401", "401"},
};

std::string_view alertAnchor(std::string_view pattern) {
  for (const auto& [p, anchor] : kAlertAnchors) {
    if (p == pattern) return anchor;
  }
  return {};  // the scanner picks one
}

const MarkerScanner& scanner() {
  static const MarkerScanner* s = [] {
    std::vector<Marker> markers(std::begin(kMarkers), std::end(kMarkers));
    for (const AlertRow& row : alertTable()) {
      markers.push_back({row.pattern, true, false, alertAnchor(row.pattern)});
    }
    return new MarkerScanner(markers);
  }();
  return *s;
}

// The two activity patterns. RE2 runs in time linear in the line, and only on lines that the
// scan has already found to hold the pattern's fixed tail after a digit.
const RE2& pricesPattern() {
  static const RE2* re = new RE2(
      R"((?:\[price-push-task\] (?:pushed|TCGplayer accepted)|✓ Pushed) (\d+) price updates)");
  return *re;
}
const RE2& ordersPattern() {
  static const RE2* re = new RE2(R"((\d+) orders uploaded)");
  return *re;
}

// The count of the leftmost match, or nothing when the pattern does not match. A count that
// does not fit reads as 0, which records no activity.
std::optional<long long> matchCount(std::string_view line, const RE2& re) {
  re2::StringPiece group;
  if (!RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), re, &group)) {
    return std::nullopt;
  }
  long long n = 0;
  auto [ptr, ec] = std::from_chars(group.data(), group.data() + group.size(), n);
  if (ec != std::errc() || ptr != group.data() + group.size()) return 0;
  return n;
}

// Sync result encodings in LineFacts::syncEvent.
constexpr int kSyncNone = 0;
constexpr int kSyncDone = 1;         // "Done (success|partial|failed)": record the result
constexpr int kSyncInterrupted = 2;  // waiting for sign-in: no sync is running
constexpr int kSyncStarted = 3;      // "Sync granted" with "starting sync cycle"

// Session rule triggers in LineFacts::sessionEvents.
constexpr unsigned kSessLoggedIn = 1u << 0;
constexpr unsigned kSessLoginFailed = 1u << 1;
constexpr unsigned kSessNeedsLogin = 1u << 2;
constexpr unsigned kSessRevoked = 1u << 3;
constexpr unsigned kSessCooling = 1u << 4;
constexpr unsigned kSessHeartbeatRecovered = 1u << 5;
constexpr unsigned kSessHeartbeatFailed = 1u << 6;

// Length of the white-space character at s[i], 0 when there is none. Besides the ASCII ones,
// the Unicode spaces a trimmed field does not keep (NEL, NO-BREAK SPACE, the U+2000 block, ...).
size_t spaceAt(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
  unsigned c = b(0);
  switch (c) {
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
      return 1;
    case 0xC2:
      return (b(1) == 0x85 || b(1) == 0xA0) ? 2 : 0;
    case 0xE1:
      return (b(1) == 0x9A && b(2) == 0x80) ? 3 : 0;
    case 0xE2:
      if (b(1) == 0x80 &&
          ((b(2) >= 0x80 && b(2) <= 0x8A) || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF)) {
        return 3;
      }
      return (b(1) == 0x81 && b(2) == 0x9F) ? 3 : 0;
    case 0xE3:
      return (b(1) == 0x80 && b(2) == 0x80) ? 3 : 0;
    default:
      return 0;
  }
}

// Length of the white-space character ending at s[end-1], 0 when there is none.
size_t spaceBefore(std::string_view s, size_t end) {
  for (size_t len = 1; len <= 3 && len <= end; ++len) {
    if (spaceAt(s, end - len) == len) return len;
  }
  return 0;
}

std::string_view trimSpace(std::string_view s) {
  size_t n;
  while (!s.empty() && (n = spaceAt(s, 0)) > 0) s.remove_prefix(n);
  while (!s.empty() && (n = spaceBefore(s, s.size())) > 0) s.remove_suffix(n);
  return s;
}

std::string_view firstWord(std::string_view s) {
  size_t i = 0, n;
  while (i < s.size() && (n = spaceAt(s, i)) > 0) i += n;
  size_t start = i;
  while (i < s.size() && spaceAt(s, i) == 0) ++i;
  return s.substr(start, i - start);
}

bool cooledDown(TimePoint last, TimePoint now, Duration cooldown) {
  if (last == TimePoint{}) return true;
  // A wall clock set back must not silence the prompt until it catches up again.
  if (now < last) return true;
  return now - last >= cooldown;
}

void applySessionLocked(std::string& state, unsigned events) {
  if (state == "needs-reauth") {
    if (events & kSessHeartbeatRecovered) state = "ok";
    return;
  }
  if (events & kSessLoggedIn) {
    state = "ok";
  } else if (events & kSessLoginFailed) {
    state = "failed";
  } else if (events & kSessNeedsLogin) {
    state = "needs-login";
  } else if (events & kSessRevoked) {
    state = "needs-reauth";
  } else if (events & kSessCooling) {
    if (state != "needs-login") state = "cooling";
  } else if (events & kSessHeartbeatRecovered) {
    if (state == "api-error") state = "ok";
  } else if (events & kSessHeartbeatFailed) {
    state = "api-error";
  }
}

struct Hooks {
  std::mutex mu;  // guards both hooks
  std::function<void()> login;
  std::function<void()> reauth;
};

Hooks& hooks() {
  static Hooks* h = new Hooks;
  return *h;
}

}  // namespace

bool LineFacts::Empty() const {
  return !loginRequired && !reauthRequired && activityKind.empty() && alertRow < 0 &&
         syncEvent == kSyncNone && sessionEvents == 0;
}

LineFacts classifyLine(std::string_view line) {
  LineFacts f;
  const uint64_t found = scanner().Scan(line);
  if (found == 0) return f;

  f.loginRequired = found & bit(kBitSignIn);
  f.reauthRequired = found & bit(kBitReauth);

  std::optional<long long> count;
  std::string_view kind;
  if (found & bit(kBitPriceUpdates)) {
    count = matchCount(line, pricesPattern());
    kind = "prices";
  }
  if (!count && (found & bit(kBitOrdersUploaded))) {
    count = matchCount(line, ordersPattern());
    kind = "orders";
  }
  if (count && *count != 0) {
    f.activityKind = kind;
    f.activityCount = *count;
  }

  if (uint64_t rows = found >> kBitFirstAlertRow) f.alertRow = std::countr_zero(rows);

  if (found & (bit(kBitDoneSuccess) | bit(kBitDonePartial) | bit(kBitDoneFailed))) {
    SyncDone done = parseSyncDoneLine(line);
    f.syncEvent = kSyncDone;
    f.syncStatus = done.status;
    f.syncDuration = done.duration;
  } else if (found & (bit(kBitWaitingSignIn) | bit(kBitSignIn))) {
    f.syncEvent = kSyncInterrupted;
  } else if ((found & bit(kBitSyncGranted)) && (found & bit(kBitStartingCycle))) {
    f.syncEvent = kSyncStarted;
  }

  if (found & bit(kBitLoggedIn)) f.sessionEvents |= kSessLoggedIn;
  if (found & bit(kBitLoginFailed)) f.sessionEvents |= kSessLoginFailed;
  if (found & (bit(kBitWaitingSignIn) | bit(kBitSignIn))) f.sessionEvents |= kSessNeedsLogin;
  if (found & bit(kBitRevoked)) f.sessionEvents |= kSessRevoked;
  if (found & bit(kBitCooling)) f.sessionEvents |= kSessCooling;
  if (found & bit(kBitHeartbeatRecovered)) f.sessionEvents |= kSessHeartbeatRecovered;
  if (found & bit(kBitHeartbeatFailed)) f.sessionEvents |= kSessHeartbeatFailed;
  return f;
}

bool isAgentSignal(std::string_view line) {
  const char* p = line.data();
  const char* end = p + line.size();
  while (p < end) {
    const void* bracket = std::memchr(p, '[', static_cast<size_t>(end - p));
    if (bracket == nullptr) return false;
    std::string_view rest(static_cast<const char*>(bracket),
                          static_cast<size_t>(end - static_cast<const char*>(bracket)));
    if (rest.starts_with(kSignInRequired) || rest.starts_with(kReauthRequired)) return true;
    p = static_cast<const char*>(bracket) + 1;
  }
  return false;
}

namespace {

bool hasHiddenBeginning(std::string_view line) {
  return line.starts_with('[') || line.starts_with("DevTools listening on ws://") ||
         line.starts_with("Created TensorFlow Lite") ||
         line.starts_with("Trying to load the allocator");
}

}  // namespace

bool hiddenFromSessionLog(std::string_view line) {
  return hasHiddenBeginning(line) || isAgentSignal(line);
}

bool hiddenFromSessionLog(std::string_view line, const LineFacts& facts) {
  // The facts already say whether the line carries a sign-in signal.
  return hasHiddenBeginning(line) || facts.loginRequired || facts.reauthRequired;
}

HookCalls applyLocked(OutputModel& model, const LineFacts& facts, DetectorSet set, TimePoint now) {
  HookCalls calls;
  if (set != DetectorSet::kLate) {
    if (facts.loginRequired && cooledDown(model.lastLoginNotifyAt, now, kLoginNotifyCooldown)) {
      model.lastLoginNotifyAt = now;
      calls.login = true;
    }
    if (facts.reauthRequired && cooledDown(model.lastReauthNotifyAt, now, kReauthNotifyCooldown)) {
      model.lastReauthNotifyAt = now;
      calls.reauth = true;
    }
    if (!facts.activityKind.empty() && facts.activityCount != 0) {
      model.lastEventKind = facts.activityKind;
      model.lastEventCount = facts.activityCount;
      ++model.lastEventSeq;
      model.lastEventAt = now;
    }
  }
  if (set != DetectorSet::kEarly) {
    if (facts.alertRow >= 0) applyAlertRowLocked(model.lastAlert, facts.alertRow);
    switch (facts.syncEvent) {
      case kSyncDone:
        model.lastSyncAt = now;
        model.lastSyncStatus = facts.syncStatus;
        model.lastSyncDuration = facts.syncDuration;
        model.syncInProgress = false;
        break;
      case kSyncInterrupted:
        model.syncInProgress = false;
        break;
      case kSyncStarted:
        model.syncInProgress = true;
        break;
      default:
        break;
    }
    if (facts.sessionEvents != 0) applySessionLocked(model.sessionState, facts.sessionEvents);
  }
  return calls;
}

SyncDone parseSyncDoneLine(std::string_view line) {
  constexpr std::string_view kOpen = "Done (";
  size_t open = line.find(kOpen);
  if (open == std::string_view::npos) return {};
  std::string_view rest = line.substr(open + kOpen.size());
  size_t close = rest.find(')');
  if (close == std::string_view::npos) return {};
  return {trimSpace(rest.substr(0, close)), firstWord(rest.substr(close + 1))};
}

void SetOnLoginRequired(std::function<void()> hook) {
  std::lock_guard lock(hooks().mu);
  hooks().login = std::move(hook);
}

void SetOnReauthRequired(std::function<void()> hook) {
  std::lock_guard lock(hooks().mu);
  hooks().reauth = std::move(hook);
}

void callHooks(HookCalls calls) {
  if (!calls.login && !calls.reauth) return;
  std::function<void()> login, reauth;
  {
    std::lock_guard lock(hooks().mu);
    if (calls.login) login = hooks().login;
    if (calls.reauth) reauth = hooks().reauth;
  }
  if (login) login();
  if (reauth) reauth();
}

}  // namespace tarvo::agent
