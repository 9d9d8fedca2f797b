/*
 * Tests the agent-output detectors. Each line is classified once into LineFacts, then applyLocked
 * updates an OutputModel and returns the HookCalls that callHooks later runs. The model holds the
 * alert text, the sync summary, activity events, the session state and the hook cooldown marks.
 * feed reproduces the manager's order and skips lines that classify as empty. Most tests are
 * tables of line, prior state and expected state. The last ones cover concurrent readers, long or
 * random input, and agreement between the MarkerScanner's fast path, its portable path and a plain
 * search.
 */
#include "agent/detectors.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "agent/alerts.h"
#include "agent/markers.h"
#include "base/build_info.h"

namespace tarvo::agent {
namespace {

using namespace std::chrono_literals;

// Far enough past the clock's epoch that earlier times such as kT0 - 24h stay positive.
const TimePoint kT0 = TimePoint(std::chrono::hours(24 * 365 * 55));

// Texts of the alert table by row number (1-based, as the table is read).
std::string alertText(int row) { return std::string(alertTable()[row - 1].text); }

// One line through the detectors as the manager runs them.
HookCalls feed(OutputModel& m, std::string_view line, TimePoint now = kT0,
               DetectorSet set = DetectorSet::kAll) {
  // An empty classification gives the detectors nothing to do: the model is left unchanged and no
  // hooks are requested.
  LineFacts facts = classifyLine(line);
  if (facts.Empty()) return {};
  return applyLocked(m, facts, set, now);
}

// Each case starts from `before`, and one line must leave `after`. The first four lines clear the
// alert, and matching ignores case ("LOGGED IN", "No Such Host"). A login failure that also
// mentions a captcha still gets row 6, because row 6 is checked before row 7.
TEST(AlertTest, FirstMatchingRowDecidesWithoutRegardToCase) {
  const std::string captcha = alertText(6);
  struct Case {
    std::string before;
    std::string line;
    std::string after;
  } cases[] = {
      {"x", "[sync] Sync granted", ""},
      {"x", "LOGGED IN as seller", ""},
      {"x", "42 Price Updates Imported", ""},
      {"x", "[BOOT] agent 1.2.3", ""},
      {"", "LOGIN FAILED: bad password", captcha},
      {"", "Login failed; this may require CAPTCHA", captcha},
      {"", "login may require captcha", alertText(7)},
      {"", "Browser launch failed: exec", alertText(8)},
      {"", "dial tcp: lookup api.usetarvo.com: No Such Host", alertText(9)},
      {"", "dial tcp 1.2.3.4:443: connect: connection refused", alertText(10)},
      {"", "Cooling down after failure (60s)", alertText(11)},
      {"", "agent stopped unexpectedly", alertText(12)},
      {"", "Please restart from the tray menu.", alertText(13)},
      {"", "orders: HTTP 401 from marketplace", alertText(14)},
      {"", "heartbeat: API error 401", alertText(15)},
      // Row 2 comes before row 6 and row 14.
      {"x", "Logged in after Login failed; HTTP 401", ""},
      // The connection alerts are cleared by a recovered heartbeat; other alerts stay, and the
      // walk stops at that row even when a later row would set something.
      {alertText(9), "Heartbeat recovered", ""},
      {alertText(10), "heartbeat RECOVERED", ""},
      {alertText(11), "Heartbeat recovered", alertText(11)},
      {alertText(11), "Heartbeat recovered; connection refused", alertText(11)},
      // Nothing in the table: the alert stays.
      {"kept", "[sync] fetched 20 orders", "kept"},
      {"kept", "Logged i n", "kept"},
  };
  // A fresh model per case, so no case sees another case's alert.
  for (const Case& c : cases) {
    OutputModel m;
    m.lastAlert = c.before;
    feed(m, c.line);
    EXPECT_EQ(m.lastAlert, c.after) << c.line;
  }
}

// Checks the wording around the support address and the closing sentence. The address itself comes
// from build::kSupportEmail and is not fixed here.
TEST(AlertTest, WrongStoreTextNamesTheSupportAddress) {
  std::string text = alertText(14);
  EXPECT_THAT(text, ::testing::StartsWith("Tarvo can't read your orders from TCGplayer — it looks "
                                          "connected to the wrong store (you have more than one "
                                          "TCGplayer account). Email "));
  EXPECT_THAT(text, ::testing::HasSubstr(std::string("Email ") + build::kSupportEmail +
                                         " and we'll point it at the store you sell from."));
  EXPECT_THAT(text, ::testing::EndsWith("only order syncing is paused."));
}

// A result is recorded only for an exact-case "Done (" that has a closing parenthesis. Recording
// stamps lastSyncAt with the feed time and ends the sync. The duration is the next space-separated
// word, so the comma in "3m7s," is kept. A sign-in pause ends a sync without a result. "Sync
// granted" starts a sync only when "starting sync cycle" follows on the same line.
TEST(SyncEventTest, LinesChangeTheSyncSummary) {
  struct Case {
    std::string line;
    bool inProgressBefore;
    bool recorded;  // a sync result was recorded
    std::string status, duration;
    bool inProgressAfter;
  } cases[] = {
      {"Done (failed) 3m7s, 2 errors", true, true, "failed", "3m7s,", false},
      {"cycle 4: Done (success) 12s", true, true, "success", "12s", false},
      {"Done (partial)", true, true, "partial", "", false},
      // The first "Done (" is parsed, even when a later one made the line count.
      {"Done (odd) then Done (success) 5s", true, true, "odd", "then", false},
      {"Done (success", true, false, "", "", true},
      {"done (success) 5s", true, false, "", "", true},
      {"Paused: waiting for TCGplayer sign-in", true, false, "", "", false},
      {"[sign_in_required] open the browser", true, false, "", "", false},
      {"Sync granted", false, false, "", "", false},
      {"Sync granted — starting sync cycle", false, false, "", "", true},
      {"starting sync cycle", false, false, "", "", false},
  };
  for (const Case& c : cases) {
    OutputModel m;
    m.syncInProgress = c.inProgressBefore;
    feed(m, c.line, kT0 + 5s);
    EXPECT_EQ(m.syncInProgress, c.inProgressAfter) << c.line;
    EXPECT_EQ(m.lastSyncAt, c.recorded ? kT0 + 5s : TimePoint{}) << c.line;
    EXPECT_EQ(m.lastSyncStatus, c.status) << c.line;
    EXPECT_EQ(m.lastSyncDuration, c.duration) << c.line;
  }
}

// The status is the trimmed text inside the first parentheses. The duration is the next word after
// any spaces, tabs or no-break spaces, and it is read even after an empty status, which gives ")"
// for "Done () ) x". Without a closing parenthesis, both fields stay empty.
TEST(SyncEventTest, ParseSyncDoneLine) {
  struct Case {
    std::string line, status, duration;
  } cases[] = {
      {"Done (success) 3m7s and more", "success", "3m7s"},
      {"Done ( partial\t) ", "partial", ""},
      {"Done (failed)", "failed", ""},
      {"Done (failed)   \t 5s.", "failed", "5s."},
      {"Done (success)\u00a04s", "success", "4s"},  // a no-break space separates too
      {"Done ()", "", ""},
      {"Done (success", "", ""},
      {"no result here", "", ""},
      {"Done () ) x", "", ")"},
  };
  for (const Case& c : cases) {
    SyncDone d = parseSyncDoneLine(c.line);
    EXPECT_EQ(d.status, c.status) << c.line;
    EXPECT_EQ(d.duration, c.duration) << c.line;
  }
}

// A prices event needs the ✓ mark or the price-push-task tag, so the bare "Pushed 5 price updates"
// does not count. Leading zeros read as decimal (007 gives 7), only the first match counts, and a
// zero count makes no event.
TEST(ActivityTest, PatternsAndCounts) {
  struct Case {
    std::string line;
    std::string kind;  // empty: no event
    long long count;
  } cases[] = {
      {"Pushed 5 price updates", "", 0},
      {"✓ Pushed 12 price updates", "prices", 12},
      {"[price-push-task] pushed 3 price updates", "prices", 3},
      {"[price-push-task] TCGplayer accepted 7 price updates (batch 2)", "prices", 7},
      {"[price-push-task] pushed 007 price updates", "prices", 7},
      {"✓ Pushed 2 price updates, ✓ Pushed 9 price updates", "prices", 2},
      {"4 orders uploaded", "orders", 4},
      {"[sync] 15 orders uploaded", "orders", 15},
      {"0 orders uploaded", "", 0},
      {"orders uploaded: 4", "", 0},
      // The prices pattern matched, so the orders pattern is not tried.
      {"✓ Pushed 0 price updates; 4 orders uploaded", "", 0},
      {"✓ Pushed x price updates; 4 orders uploaded", "orders", 4},
      // A count that does not fit reads as 0.
      {"✓ Pushed 99999999999999999999999 price updates", "", 0},
  };
  for (const Case& c : cases) {
    OutputModel m;
    feed(m, c.line, kT0 + 1s);
    EXPECT_EQ(m.lastEventKind, c.kind) << c.line;
    EXPECT_EQ(m.lastEventCount, c.count) << c.line;
    // From a fresh model, one event sets the sequence to 1 and lastEventAt to the feed time.
    EXPECT_EQ(m.lastEventSeq, c.kind.empty() ? 0 : 1) << c.line;
    EXPECT_EQ(m.lastEventAt, c.kind.empty() ? TimePoint{} : kT0 + 1s) << c.line;
  }
}

// Every event advances the sequence, even a repeat with the same kind and count, so identical
// events still differ by sequence number.
TEST(ActivityTest, SequenceCountsEveryEvent) {
  OutputModel m;
  feed(m, "✓ Pushed 3 price updates", kT0);
  feed(m, "3 orders uploaded", kT0 + 1s);
  feed(m, "3 orders uploaded", kT0 + 2s);
  EXPECT_EQ(m.lastEventSeq, 3);
  EXPECT_EQ(m.lastEventKind, "orders");
  EXPECT_EQ(m.lastEventAt, kT0 + 2s);
}

// Each case starts from `from`. Login lines need their exact text, so "LOGIN FAILED" changes
// nothing. needs-reauth ignores logins and heartbeat failures and is left only through a recovered
// heartbeat. Cooling down does not override needs-login, and a recovered heartbeat clears
// api-error but not cooling.
TEST(SessionTest, StateMachine) {
  struct Case {
    std::string from, line, to;
  } cases[] = {
      {"", "✓ Logged in", "ok"},
      {"unknown", "✗ Login failed", "failed"},
      {"ok", "LOGIN FAILED", "ok"},  // the rule needs the exact text
      {"ok", "Logged in", "ok"},
      {"failed", "[sign_in_required]", "needs-login"},
      {"ok", "waiting for TCGplayer sign-in", "needs-login"},
      {"ok", "your Tarvo connection was revoked", "needs-reauth"},
      {"ok", "Cooling down after failure", "cooling"},
      {"needs-login", "Cooling down after failure", "needs-login"},
      {"api-error", "Heartbeat recovered", "ok"},
      {"cooling", "Heartbeat recovered", "cooling"},
      {"ok", "Heartbeat failed", "api-error"},
      {"needs-reauth", "✓ Logged in", "needs-reauth"},
      {"needs-reauth", "Heartbeat failed", "needs-reauth"},
      {"needs-reauth", "Heartbeat recovered", "ok"},
      // The first rule that applies decides, even when it changes nothing.
      {"ok", "Heartbeat recovered after Heartbeat failed", "ok"},
      {"needs-login", "Cooling down after failure; Heartbeat failed", "needs-login"},
      {"api-error", "✓ Logged in; Heartbeat failed", "ok"},
      {"ok", "✗ Login failed; [sign_in_required]", "failed"},
      {"ok", "nothing of note", "ok"},
  };
  // A fresh model per case, with only the session state preset.
  for (const Case& c : cases) {
    OutputModel m;
    m.sessionState = c.from;
    feed(m, c.line);
    EXPECT_EQ(m.sessionState, c.to) << c.from << " + " << c.line;
  }
}

// The login hook has a 30-minute cooldown from its last firing. At 29 minutes it is held back, at
// exactly 30 it fires again, and a cleared mark lets it fire at once. Each firing stores the feed
// time.
TEST(HookTest, LoginCooldownAndResetAtExit) {
  OutputModel m;
  EXPECT_TRUE(feed(m, "[sign_in_required]", kT0).login);
  EXPECT_FALSE(feed(m, "[sign_in_required]", kT0 + 29min).login);
  EXPECT_TRUE(feed(m, "[sign_in_required]", kT0 + 30min).login);
  // The exit handling clears the mark, so the next run's first request fires at once.
  m.lastLoginNotifyAt = TimePoint{};
  EXPECT_TRUE(feed(m, "[sign_in_required]", kT0 + 31min).login);
  EXPECT_EQ(m.lastLoginNotifyAt, kT0 + 31min);
}

// The reauth cooldown runs from its own mark, which clearing the login mark and resetting the
// session state do not touch. Ten minutes later nothing fires; thirty minutes later it fires. A
// reauth line never requests the login hook.
TEST(HookTest, ReauthCooldownSpansRestarts) {
  OutputModel m;
  HookCalls first = feed(m, "x [reauth_required] y", kT0);
  EXPECT_TRUE(first.reauth);
  EXPECT_FALSE(first.login);
  // A restart in between keeps the reauth mark (only the login mark is cleared).
  m.lastLoginNotifyAt = TimePoint{};
  m.sessionState = "unknown";
  EXPECT_FALSE(feed(m, "[reauth_required]", kT0 + 10min).reauth);
  EXPECT_TRUE(feed(m, "[reauth_required]", kT0 + 30min).reauth);
}

// A feed time earlier than the stored mark fires again instead of waiting out a cooldown measured
// from a future mark.
TEST(HookTest, ClockSetBackDoesNotSilenceThePrompt) {
  OutputModel m;
  EXPECT_TRUE(feed(m, "[sign_in_required]", kT0).login);
  EXPECT_TRUE(feed(m, "[sign_in_required]", kT0 - 24h).login);
}

// Two adjacent markers with no separator both count.
TEST(HookTest, BothSignalsOnOneLine) {
  OutputModel m;
  HookCalls calls = feed(m, "[reauth_required][sign_in_required]");
  EXPECT_TRUE(calls.login);
  EXPECT_TRUE(calls.reauth);
}

// A hook runs only when its flag is set and a hook is installed; nullptr uninstalls it, and login
// runs before reauth. Expected: "login" and "reauth" from the first installed call, "reauth" from
// the second, nothing from the empty call or after uninstalling.
TEST(HookTest, CallHooksRunsInstalledHooksLoginFirst) {
  callHooks({true, true});  // the defaults do nothing
  std::vector<std::string> calls;
  SetOnLoginRequired([&] { calls.push_back("login"); });
  SetOnReauthRequired([&] { calls.push_back("reauth"); });
  callHooks({true, true});
  callHooks({false, true});
  callHooks({});
  SetOnLoginRequired(nullptr);
  SetOnReauthRequired(nullptr);
  callHooks({true, true});
  EXPECT_THAT(calls, ::testing::ElementsAre("login", "reauth", "reauth"));
}

// Both readers classify at once (the first use builds the shared scanner) and call hooks while
// the entry may still be installing them.
TEST(HookTest, ReadersRunConcurrently) {
  std::atomic<int> calls{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      OutputModel m;  // each reader's own model; the manager's lock is not under test here
      for (int i = 0; i < 500; ++i) {
        // Clearing the mark makes every feed request the login hook, so each reader asks 500
        // times.
        m.lastLoginNotifyAt = TimePoint{};
        callHooks(feed(m, "[sign_in_required] ✓ Pushed 3 price updates", kT0));
      }
    });
  }
  // Installed while the readers already run, so the count depends on timing. The bound is 2 × 500
  // requests.
  SetOnLoginRequired([&] { calls.fetch_add(1); });
  for (auto& t : readers) t.join();
  SetOnLoginRequired(nullptr);
  EXPECT_LE(calls.load(), 1000);
}

// kEarly runs only the hook and activity detectors: login is requested and the event recorded,
// while the alert, sync flag and session keep their values. kLate runs the rest: no hook and no
// event, but the alert is cleared, the sync ends and the session becomes needs-login.
TEST(DetectorSetTest, EarlyAndLateHalves) {
  const std::string line = "[sign_in_required] ✓ Pushed 4 price updates [boot]";
  OutputModel early;
  early.lastAlert = "kept";
  early.syncInProgress = true;
  EXPECT_TRUE(feed(early, line, kT0, DetectorSet::kEarly).login);
  EXPECT_EQ(early.lastEventCount, 4);
  EXPECT_EQ(early.lastAlert, "kept");
  EXPECT_TRUE(early.syncInProgress);
  EXPECT_EQ(early.sessionState, "");

  OutputModel late;
  late.lastAlert = "kept";
  late.syncInProgress = true;
  EXPECT_FALSE(feed(late, line, kT0, DetectorSet::kLate).login);
  EXPECT_EQ(late.lastLoginNotifyAt, TimePoint{});
  EXPECT_EQ(late.lastEventSeq, 0);
  EXPECT_EQ(late.lastAlert, "");
  EXPECT_FALSE(late.syncInProgress);
  EXPECT_EQ(late.sessionState, "needs-login");
}

// Hidden lines are those starting with "[", the DevTools websocket notice, two known noise lines,
// and any line carrying an agent signal. A leading space defeats the "[" rule, and an unclosed
// signal is hidden only by that rule.
TEST(SessionLogFilterTest, HiddenStandardErrorLines) {
  struct Case {
    std::string line;
    bool hidden;
  } cases[] = {
      {"[1234:5678:ERROR:gpu_init.cc] oops", true},
      {"DevTools listening on ws://127.0.0.1:9222/devtools/browser/x", true},
      {"Created TensorFlow Lite XNNPACK delegate for CPU.", true},
      {"Trying to load the allocator", true},
      {"note: [sign_in_required]", true},
      {"note: [reauth_required] now", true},
      {"", false},
      {" [leading space", false},
      {"DevTools listening on http://x", false},
      {"panic: runtime error", false},
      {"[sign_in_required", true},  // still begins with "["
      {"x [sign_in_required", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hiddenFromSessionLog(c.line), c.hidden) << c.line;
    // The overload taking facts already classified must agree with the one that classifies the
    // line itself.
    EXPECT_EQ(hiddenFromSessionLog(c.line, classifyLine(c.line)), c.hidden) << c.line;
  }
  // The bracketed token must be exact: extra opening brackets before it are allowed, but a space
  // before "]" is not.
  EXPECT_TRUE(isAgentSignal("[[[[sign_in_required]"));
  EXPECT_FALSE(isAgentSignal("[sign_in_required ]"));
}

// Lines without a complete marker classify as empty, bare fragments of markers included.
TEST(ClassifyTest, OrdinaryLinesSayNothing) {
  for (std::string_view line :
       {"", "x", "2024/05/01 10:00:00 [sync] fetched page 3 of 10 (200 items)", "Done", "✓", "[",
        "[sign_in_required", "reauth_required]"}) {
    EXPECT_TRUE(classifyLine(line).Empty()) << line;
  }
}

// Long, hostile and marker-only lines: bounded work and the same answers as anywhere else.
TEST(ClassifyTest, HostileLines) {
  // A fixed seed gives the same random bytes on every run. Their results are not checked; these
  // calls only have to finish.
  std::mt19937 rng(7);
  std::string noise(64 * 1024, '\0');
  for (char& c : noise) c = static_cast<char>(rng());
  classifyLine(noise);
  hiddenFromSessionLog(noise);
  parseSyncDoneLine(noise);

  auto repeat = [](std::string_view piece) {
    std::string s;
    while (s.size() + piece.size() <= 64 * 1024) s += piece;
    return s;
  };
  OutputModel m;
  EXPECT_TRUE(feed(m, repeat("[sign_in_required]")).login);
  EXPECT_TRUE(isAgentSignal(repeat("[reauth_required]")));
  // Long repeats of marker prefixes ("[", "(s", the first two bytes of ✓) never complete a marker.
  EXPECT_TRUE(classifyLine(repeat("[")).Empty());
  EXPECT_TRUE(classifyLine(repeat("(s")).Empty());
  EXPECT_TRUE(classifyLine(repeat("\xE2\x9C")).Empty());

  // Without a closing parenthesis nothing is recorded. In the closed repeat, the status comes from
  // the first copy, and the duration is the word right after ")", which is the "Done" of the
  // second copy, since no space separates them.
  OutputModel done;
  feed(done, repeat("Done (success"));
  EXPECT_EQ(done.lastSyncAt, TimePoint{});
  feed(done, repeat("Done (success)"));
  EXPECT_EQ(done.lastSyncStatus, "success");
  EXPECT_EQ(done.lastSyncDuration, "Done");

  OutputModel digits;
  // Counts of 60000 digits do not fit, read as 0 and make no event, so the sequence stays 0. A
  // repeated "1 orders uploaded" records the count of its first match.
  feed(digits, "✓ Pushed " + std::string(60000, '9') + " price updates");
  feed(digits, std::string(60000, '7') + " orders uploaded");
  EXPECT_EQ(digits.lastEventSeq, 0);
  feed(digits, repeat("1 orders uploaded "));
  EXPECT_EQ(digits.lastEventCount, 1);

  // A marker right at the end of a long line is still seen.
  OutputModel tail;
  // The 8-byte marker fills the last bytes of a 65,533-byte line.
  feed(tail, std::string(64 * 1024 - 11, 'x') + "HTTP 401");
  EXPECT_EQ(tail.lastAlert, alertText(14));
}

// The one-pass scan, in both its forms, must agree with a plain search for every marker,
// wherever it sits, in any case where case is ignored, and next to any bytes.
TEST(MarkerScannerTest, AgreesWithPlainSearch) {
  // The fields in order are the text, caseless, digitBefore and a further string that the two Done
  // rows share. The set mixes caseless and exact markers, a multibyte one (✓) and one that needs a
  // digit before it.
  const Marker markers[] = {
      {"Heartbeat failed", false, false, "fai"},
      {"[boot]", true, false, "[BO"},
      {"Done (success)", false, false, "e ("},
      {"Done (partial)", false, false, "e ("},  // anchors may be shared
      {" price updates", false, true},
      {"✓ Logged in"},
      {"http 401", true},
      {"ggg"},
      {"heartbeat recovered", true, false, "cov"},
      {"Login failed", true, false, "fai"},
  };
  // The fast scanner may use SIMD and the portable one may not, so both code paths are checked
  // against the same reference.
  const MarkerScanner fast(markers);
  const MarkerScanner portable(markers, /*allowSimd=*/false);
  // Lowers ASCII letters only, so multibyte and high bytes stay as they are in the reference.
  auto lower = [](std::string s) {
    for (char& c : s) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    return s;
  };
  // Bit i is set when marker i occurs. A digitBefore marker counts only right after an ASCII digit
  // in the original line, and later occurrences are tried when an earlier one fails that test.
  auto expected = [&](const std::string& line) {
    uint64_t bits = 0;
    for (size_t i = 0; i < std::size(markers); ++i) {
      const Marker& mk = markers[i];
      std::string hay = mk.caseless ? lower(line) : line;
      std::string needle = mk.caseless ? lower(std::string(mk.text)) : std::string(mk.text);
      for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) {
        if (mk.digitBefore && (at == 0 || line[at - 1] < '0' || line[at - 1] > '9')) continue;
        bits |= uint64_t{1} << i;
        break;
      }
    }
    return bits;
  };
  // Whole markers in other cases, near misses, the first two bytes of ✓, a 0xFF byte and a digit,
  // so random joins can build or break markers across piece boundaries.
  std::vector<std::string> pieces = {"Heartbeat failed",
                                     "HEARTBEAT FAILED",
                                     "HeartBeat Recovered",
                                     "[BOOT]",
                                     "[boot",
                                     "{boot}",
                                     "Done (success)",
                                     "Done (partial)",
                                     "Done (succes",
                                     "LOGIN FAILED",
                                     "login fail",
                                     "5 price updates",
                                     "x price updates",
                                     "✓ Logged in",
                                     "\xE2\x9C",
                                     "Http 401",
                                     "HTTP 40",
                                     "g",
                                     "G",
                                     " ",
                                     "7",
                                     "\xFF",
                                     "(s",
                                     "[",
                                     "Done (",
                                     "0123456789abcdefghijklmnopqrstuvwxyz"};
  // Added separately, because a NUL inside a string literal would end the piece before it.
  pieces.push_back(std::string(1, '\0'));
  std::mt19937 rng(42);
  // 30000 lines of 0 to 11 random pieces each, from a fixed seed. ASSERT stops at the first
  // disagreement and prints the line.
  for (int round = 0; round < 30000; ++round) {
    std::string line;
    int n = static_cast<int>(rng() % 12);
    for (int k = 0; k < n; ++k) line += pieces[rng() % pieces.size()];
    uint64_t want = expected(line);
    ASSERT_EQ(fast.Scan(line), want) << line;
    ASSERT_EQ(portable.Scan(line), want) << line;
  }
}

}  // namespace
}  // namespace tarvo::agent
