// Cost per line of reading meaning from the agent's output: classifyLine, plus applyLocked for
// the lines that say something, on ordinary agent lines, on lines that carry events, and on
// 64 KiB lines (plain text, random bytes, nothing but markers).
//
//   detectors_bench [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "agent/detectors.h"

namespace {

using tarvo::TimePoint;
using namespace tarvo::agent;

const TimePoint kNow = TimePoint(std::chrono::hours(24 * 365 * 56));

// Lines like the sync agent's ordinary output, none of which changes the model.
const std::vector<std::string> kTypical = {
    "2026/12/15 10:00:01 [sync] fetching listings page 3 of 12 (100 items) from the marketplace...",
    "2026/12/15 10:00:02 [price-push-task] queued 17 price changes for review, next batch in 30s",
    "2026/12/15 10:00:03 heartbeat ok (latency 120ms), session healthy, next check in 60 seconds",
    "2026/12/15 10:00:04 [orders] polling order list: no new orders since 09:59:04, sleeping 60s",
    "2026/12/15 10:00:05 [sync] matched 96 of 100 listings to catalog products (4 unmatched)",
    "2026/12/15 10:00:06 [browser] navigating to https://store.tcgplayer.com/admin/orders?page=2",
    "2026/12/15 10:00:07 [price-push-task] computed market prices for 250 SKUs in 1.2s",
    "2026/12/15 10:00:08 GET /api/v1/inventory 200 OK in 84ms (12.4 KB)",
};

// Lines that carry facts: hooks, activity (regular expressions), alerts, sync results, session.
const std::vector<std::string> kEvents = {
    "2026/12/15 10:01:00 [price-push-task] pushed 17 price updates",
    "2026/12/15 10:01:01 ✓ Pushed 250 price updates",
    "2026/12/15 10:01:02 [orders] 3 orders uploaded",
    "2026/12/15 10:01:03 Done (success) 3m7s",
    "2026/12/15 10:01:04 [sync] Sync granted — starting sync cycle",
    "2026/12/15 10:01:05 ✓ Logged in",
    "2026/12/15 10:01:06 Heartbeat failed: dial tcp: lookup api.usetarvo.com: no such host",
    "2026/12/15 10:01:07 [sign_in_required] please sign in to TCGplayer in the browser window",
};

void feedLines(benchmark::State& state, const std::vector<std::string>& lines) {
  OutputModel model;
  size_t i = 0, bytes = 0;
  for (auto _ : state) {
    const std::string& line = lines[i];
    i = (i + 1) % lines.size();
    LineFacts facts = classifyLine(line);
    if (!facts.Empty()) {
      HookCalls calls = applyLocked(model, facts, DetectorSet::kAll, kNow);
      benchmark::DoNotOptimize(calls);
    }
    benchmark::DoNotOptimize(facts);
    bytes += line.size();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_TypicalLines(benchmark::State& state) { feedLines(state, kTypical); }
BENCHMARK(BM_TypicalLines);

void BM_EventLines(benchmark::State& state) { feedLines(state, kEvents); }
BENCHMARK(BM_EventLines);

// The standard-error path also asks whether a line stays out of the session log.
void BM_TypicalStderrFilter(benchmark::State& state) {
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(hiddenFromSessionLog(kTypical[i]));
    i = (i + 1) % kTypical.size();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TypicalStderrFilter);

std::string repeatTo64KiB(std::string_view piece) {
  std::string s;
  while (s.size() + piece.size() <= 64 * 1024) s += piece;
  return s;
}

std::string randomBytes64KiB() {
  std::mt19937 rng(1);
  std::string s(64 * 1024, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

void BM_Long(benchmark::State& state, const std::string& line) {
  for (auto _ : state) {
    LineFacts facts = classifyLine(line);
    OutputModel model;
    if (!facts.Empty())
      benchmark::DoNotOptimize(applyLocked(model, facts, DetectorSet::kAll, kNow));
    benchmark::DoNotOptimize(facts);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}
BENCHMARK_CAPTURE(BM_Long, text_64KiB, repeatTo64KiB(kTypical[0] + " "));
BENCHMARK_CAPTURE(BM_Long, random_bytes_64KiB, randomBytes64KiB());
BENCHMARK_CAPTURE(BM_Long, sign_in_markers_64KiB, repeatTo64KiB("[sign_in_required]"));
BENCHMARK_CAPTURE(BM_Long, anchor_pairs_64KiB, repeatTo64KiB("(s"));
BENCHMARK_CAPTURE(BM_Long, price_lines_64KiB, repeatTo64KiB("✓ Pushed 1 price updates "));
BENCHMARK_CAPTURE(BM_Long, digits_64KiB, std::string(64 * 1024 - 16, '7') + " orders uploaded");

}  // namespace

BENCHMARK_MAIN();
