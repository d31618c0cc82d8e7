// Budgets of the workspace file's codec on a state of about 10 MiB (64 tabs
// of 16 panes, 32 alerts per chart, each chart with its drawing state): decode
// at least 200 MB/s, encode at least 400 MB/s. The persist step sizes and
// compares a 20-tab snapshot after every layout change, a splitter drag step
// included; both must allocate nothing. The state is varied the way real ones
// are: hexadecimal alert ids, prices of every magnitude, optional fields set
// and unset, split trees of several shapes, texts that are not all ASCII.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "alloc_counter.hpp"
#include "workspace_persistence/workspace_codec.hpp"
#include "workspace_persistence/workspace_state.hpp"

namespace {

using namespace torvelane::workspace_persistence;

// Only the variable's presence counts, so setting it to 0 or to nothing also selects the small
// states.
bool smoke() {
  return std::getenv("TORVELANE_BENCH_SMOKE") != nullptr;
}

// Builds 32 digits from a fresh draw each, using its low four bits as an index from 0 to 15.
std::string hex_id(std::mt19937_64& random) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id(32, '0');
  for (char& c : id)
    c = kHex[random() & 15];
  return id;
}

// `index` fixes the provider and the symbol, and `random` the numbers. Every third index is a
// rithmic one while the symbols repeat after eight, so pairs vary: index 0 gives
// rithmic:future:BTC and index 5 gives hyperliquid:perp:ESZ6. The mix of names only has to vary in
// length and content, not to exist on a market.
InstallProviderInstrument instrument(std::mt19937_64& random, int index) {
  static const char* const kSymbols[] = {"BTC", "ETH", "SOL", "HYPE", "kPEPE", "ESZ6", "NQH7", "CLF7"};
  const std::string symbol = kSymbols[static_cast<std::size_t>(index) % std::size(kSymbols)];
  const bool rithmic = index % 3 == 0;
  InstallProviderInstrument i;
  i.provider = rithmic ? "rithmic" : "hyperliquid";
  i.session_generation = 1 + random() % 5000;
  i.selection_generation = 1 + random() % 90000;
  i.instrument_id = i.provider + (rithmic ? ":future:" : ":perp:") + symbol;
  i.provider_symbol = symbol;
  i.display_symbol = symbol + (rithmic ? "" : "-PERP");
  i.venue_id = rithmic ? "CME Globex — Rithmic" : "Hyperliquid";
  i.price_scale = static_cast<std::uint32_t>(random() % 9);
  i.quantity_scale = static_cast<std::uint32_t>(random() % 9);
  i.entitlement_id = rithmic ? "rithmic-cme-level-2" : "hyperliquid-public";
  if (random() & 1)
    i.price_increment = random() % 1'000'000;
  return i;
}

// Builds a random split tree with exactly `leaves` leaves, which must be at least 1. Leaves take
// consecutive ids from `next_pane`, first subtree before second, and leave it one past the last id
// used.
WorkspaceLayoutState layout(std::mt19937_64& random, std::uint64_t& next_pane, int leaves) {
  if (leaves == 1)
    return {next_pane++, 0, 0, {}, {}};
  // Lies between 1 and leaves - 1, so both sides get at least one leaf and the recursion ends.
  // With two leaves the remainder is 0 and each side gets one.
  const int left = 1 + static_cast<int>(random() % static_cast<std::uint64_t>(leaves - 1));
  // Split nodes carry pane id 0, which no leaf uses because make_state counts from 1. The split
  // ratio falls between 500 and 9500.
  WorkspaceLayoutState node{
      0, static_cast<std::int32_t>(random() & 1), static_cast<std::uint32_t>(500 + random() % 9001), {}, {}};
  // Two separate statements fix the order in which the subtrees draw random numbers and take pane
  // ids.
  node.first = LayoutSubtree(layout(random, next_pane, left));
  node.second = LayoutSubtree(layout(random, next_pane, leaves - left));
  return node;
}

WorkspaceState make_state(int tabs, int panes, int alerts, std::size_t drawing_bytes) {
  // A fixed seed gives repeated runs of one build the same state, so their timings can be
  // compared. An added or removed draw shifts every value after it.
  std::mt19937_64 random(20261216);
  WorkspaceState state;
  state.provider = "hyperliquid";
  state.market = "BTC-PERP";
  state.interval_seconds = 60;
  state.watchlist = {"BTC-PERP", "ETH-PERP", "SOL-PERP", "ESZ6"};
  state.workspace_revision = 48211;
  state.schema_revision = 1;
  state.layout_generation = 9137;
  state.active_workspace_id = 3;
  std::uint64_t pane_id = 1;
  for (int t = 0; t < tabs; ++t) {
    WorkspaceTabState tab;
    tab.workspace_id = static_cast<std::uint64_t>(t + 1);
    tab.label = "Workspace " + std::to_string(t + 1);
    tab.split_axis = static_cast<std::int32_t>(random() & 1);
    // Taken before layout() advances `pane_id`, so that the panes below can be given the same ids
    // as the leaves of the tree.
    std::uint64_t first_pane = pane_id;
    tab.layout = layout(random, pane_id, panes);
    for (int p = 0; p < panes; ++p) {
      WorkspacePaneState pane;
      pane.pane_id = first_pane + static_cast<std::uint64_t>(p);
      pane.consumer_id = pane.pane_id + 1000;
      pane.instrument = instrument(random, p);
      pane.series = SeriesKey{pane.instrument->provider,
                              pane.instrument->instrument_id,
                              static_cast<std::uint32_t>(60 * (1 + random() % 720)),
                              1,
                              pane.instrument->entitlement_id,
                              1};
      // About a quarter of the panes get a viewport. Start and end are set together, exactly one
      // day apart in nanoseconds.
      if (random() % 4 == 0) {
        const std::int64_t start =
            1'700'000'000'000'000'000 + static_cast<std::int64_t>(random() % 1'000'000'000'000);
        pane.viewport_start_unix_nanos = start;
        pane.viewport_end_unix_nanos = start + 86'400'000'000'000;
      }
      // Integer division: 16 panes give 625 each, and a count that does not divide 10000 leaves a
      // remainder unassigned.
      pane.size_basis_points = static_cast<std::uint32_t>(10000 / panes);
      pane.generation = 1 + random() % 100;
      WorkspaceChartState chart;
      chart.chart_type = "candles";
      chart.lumetra_state_json.reserve(drawing_bytes);
      // Whole entries are appended until the target is reached, so the text usually ends up
      // slightly longer than `drawing_bytes`. The label's Greek letter takes two bytes in UTF-8.
      while (chart.lumetra_state_json.size() < drawing_bytes)
        chart.lumetra_state_json += "{\"kind\":\"trend_line\",\"points\":[" +
                                    std::to_string(random() % 100000) + "," + std::to_string(random()) +
                                    "],\"label\":\"Δ niveau\"},";
      chart.indicators = {{"volume", true}, {"ema", (random() & 1) != 0}, {"rsi", true}};
      chart.price_axis = WorkspacePriceAxisState{static_cast<std::uint32_t>(random() & 0x7FF), 0, false, 2};
      for (int d = static_cast<int>(random() % 6); d > 0; --d)
        chart.locked_drawing_ids.push_back(static_cast<std::uint32_t>(random() % 5000));
      chart.crosshair_mode = 1;
      for (int a = 0; a < alerts; ++a) {
        WorkspacePriceAlertState alert;
        alert.id = hex_id(random);
        alert.instrument = *pane.instrument;
        // The random shift of 0 to 59 bits spreads the magnitudes, which a plain draw would keep
        // almost entirely near the top of the range. A shift of 59 leaves five bits, a value from
        // 0 to 31. The last factor flips the sign about half the time.
        alert.price = static_cast<std::int64_t>(random() >> (random() % 60)) * ((random() & 1) ? 1 : -1);
        alert.pane_index = static_cast<std::uint32_t>(random() % 3);
        alert.price_scale_side = static_cast<std::uint32_t>(random() % 3);
        alert.condition = static_cast<std::int32_t>(random() % 5);
        alert.frequency = static_cast<std::int32_t>(random() % 2);
        alert.status = static_cast<std::int32_t>(random() % 2);
        alert.created_at_unix_nanos =
            1'700'000'000'000'000'000 + static_cast<std::int64_t>(random() % 10'000'000'000'000);
        chart.price_alerts.push_back(std::move(alert));
      }
      pane.chart = std::move(chart);
      tab.panes.push_back(std::move(pane));
    }
    tab.active_pane_id = first_pane;
    tab.generation = 1 + random() % 1000;
    state.workspace_tabs.push_back(std::move(tab));
  }
  return state;
}

// Built once on first use and then shared by the decode and encode benchmarks. The full size is
// 1024 panes with 32768 alerts, the smoke size 16 panes with 64 alerts.
const WorkspaceState& large_state() {
  static const WorkspaceState state = smoke() ? make_state(4, 4, 4, 256) : make_state(64, 16, 32, 4600);
  return state;
}

// The full size is 80 panes with 160 alerts. Callers fetch it before they read the allocation
// counter, because the first call builds the state.
const WorkspaceState& snapshot() {
  static const WorkspaceState state = make_state(smoke() ? 2 : 20, 4, 2, 512);
  return state;
}

// The input is encoded once outside the timed loop, and its real size is reported as a counter
// beside the throughput.
void BM_DecodeWorkspaceState(benchmark::State& state) {
  const std::vector<std::uint8_t> bytes = encode_workspace_state(large_state());
  state.counters["state_bytes"] = static_cast<double>(bytes.size());
  for (auto _ : state) {
    auto decoded = decode_workspace_state(bytes);
    // Without this check a decoder that fails early would show up as a very fast one.
    if (!decoded) {
      state.SkipWithError("the state did not decode");
      return;
    }
    benchmark::DoNotOptimize(decoded);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_DecodeWorkspaceState)->Unit(benchmark::kMillisecond);

void BM_EncodeWorkspaceState(benchmark::State& state) {
  // Fetched before the counter is read, so that building the state is not charged to the encoder.
  const WorkspaceState& source = large_state();
  std::size_t size = 0;
  const std::uint64_t before = torvelane::bench::heap_allocations();
  for (auto _ : state) {
    std::vector<std::uint8_t> bytes = encode_workspace_state(source);
    size = bytes.size();
    benchmark::DoNotOptimize(bytes);
  }
  // One exact-size buffer per encoding, never a reallocation.
  const double allocations = static_cast<double>(torvelane::bench::heap_allocations() - before) /
                             static_cast<double>(state.iterations());
  state.counters["allocs_per_op"] = allocations;
  // Comparing exactly is sound here, as a count equal to the iterations divides to exactly 1. A
  // single extra allocation in 100 iterations gives 1.01 and fails the benchmark.
  if (allocations != 1.0)
    state.SkipWithError("the encoder allocated more than its one buffer");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_EncodeWorkspaceState)->Unit(benchmark::kMillisecond);

void BM_SnapshotEncodedLength(benchmark::State& state) {
  const WorkspaceState& source = snapshot();
  const std::uint64_t before = torvelane::bench::heap_allocations();
  for (auto _ : state)
    benchmark::DoNotOptimize(source.encoded_len());
  // Compares totals instead of an average, so one allocation in any iteration is enough to fail.
  if (torvelane::bench::heap_allocations() != before)
    state.SkipWithError("the encoded length allocated");
}
BENCHMARK(BM_SnapshotEncodedLength);

void BM_SnapshotEquality(benchmark::State& state) {
  const WorkspaceState& a = snapshot();
  // An equal copy makes the comparison walk the whole state, where a difference could end it
  // early. Cloning allocates, so it has to come before the counter is read.
  const WorkspaceState b = a.clone();
  const std::uint64_t before = torvelane::bench::heap_allocations();
  for (auto _ : state) {
    const bool equal = a == b;
    benchmark::DoNotOptimize(equal);
    if (!equal) {
      state.SkipWithError("a copy compared unequal");
      return;
    }
  }
  if (torvelane::bench::heap_allocations() != before)
    state.SkipWithError("the equality allocated");
}
BENCHMARK(BM_SnapshotEquality);

}  // namespace
