#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>

#include "market_runtime/realtime.hpp"

namespace torvelane::market_runtime {
namespace {

using market_engine::SeriesDefinition;

SeriesDefinition minutes(const std::string& instrument) {
  return SeriesDefinition{
      "rithmic", instrument, "rithmic-cme", {market_engine::BarCadenceKind::Seconds, 60}, 1};
}

// The series whose empty ranges and covering-history waits are left, which
// always agree here, and those whose retries are left.
struct Left {
  std::set<std::string> waits;
  std::set<std::string> retries;
  friend bool operator==(const Left&, const Left&) = default;
  friend void PrintTo(const Left& left, std::ostream* out) {
    *out << "waits " << ::testing::PrintToString(left.waits) << ", retries "
         << ::testing::PrintToString(left.retries);
  }
};

// "rithmic" in session 4; each of ES, NQ, CL and GC has bookkeeping under
// session 4 in every structure.
struct Fixture {
  Fixture() : coordinator(market_engine::MarketEngine{}, {}) {
    auto& engine = coordinator.engine;
    EXPECT_TRUE(engine.register_provider(
        "rithmic", {"rithmic-cme", {0, 250'000'000}, market_engine::ProviderCapabilities{true, true, 11}}));
    EXPECT_TRUE(engine.providers().begin_session("rithmic", 4));
    for (const char* instrument : {"ES", "NQ", "CL", "GC"}) {
      const HistoryKey key{minutes(instrument), 4};
      flags[instrument] = std::make_shared<std::atomic<bool>>(false);
      coordinator.history_cancel_flags.emplace(key, flags[instrument]);
      coordinator.history_queued.emplace(key, HistoryWindow::latest());
      coordinator.empty_history_ranges.emplace(key, std::pair<std::int64_t, std::int64_t>{1, 2});
      coordinator.covering_history_required.insert(key);
      coordinator.history_retries.emplace(key, HistoryRetry{});
    }
  }

  void select(market_engine::ConsumerId consumer, const std::string& instrument) {
    auto& engine = coordinator.engine;
    if (engine.find_consumer(consumer) == nullptr) {
      ASSERT_TRUE(engine.register_consumer(1, 0, consumer, 0));
    }
    ASSERT_TRUE(engine.select_series(consumer, ++selections, minutes(instrument), 1));
  }

  Left left() {
    Left out;
    for (const auto& [key, range] : coordinator.empty_history_ranges) {
      out.waits.insert(key.definition.instrument_id);
      EXPECT_TRUE(coordinator.covering_history_required.contains(key));
    }
    EXPECT_EQ(coordinator.covering_history_required.size(), coordinator.empty_history_ranges.size());
    for (const auto& [key, retry] : coordinator.history_retries)
      out.retries.insert(key.definition.instrument_id);
    return out;
  }
  std::set<std::string> queued() {
    std::set<std::string> out;
    for (const auto& [key, window] : coordinator.history_queued)
      out.insert(key.definition.instrument_id);
    return out;
  }
  std::set<std::string> cancelled() {
    std::set<std::string> out;
    for (const auto& [instrument, flag] : flags) {
      if (flag->load()) {
        out.insert(instrument);
      }
    }
    return out;
  }

  EngineCoordinator coordinator;
  std::map<std::string, CancelFlag> flags;
  std::uint64_t selections = 0;
};

TEST(HistoryPruningTest, BookkeepingFollowsTheSelectedSeriesDemandAndTheCurrentSession) {
  Fixture f;
  auto& engine = f.coordinator.engine;
  // 1 and 2 select ES, 3 (paused) selects NQ, 4 selects CL: GC serves nobody.
  f.select(1, "ES");
  f.select(2, "ES");
  f.select(3, "NQ");
  ASSERT_TRUE(engine.set_consumer_flag(3, 1));
  f.select(4, "CL");
  prune_idle_series(f.coordinator);
  // A paused selection keeps its waits but demands nothing: its queued
  // request and retry go and its request in flight is told to stop, as GC's.
  EXPECT_EQ(f.left(), (Left{{"CL", "ES", "NQ"}, {"CL", "ES"}}));
  EXPECT_EQ(f.queued(), (std::set<std::string>{"CL", "ES"}));
  EXPECT_EQ(f.cancelled(), (std::set<std::string>{"GC", "NQ"}));
  // The flags stay until the worker's answers arrive.
  EXPECT_EQ(f.coordinator.history_cancel_flags.size(), 4u);

  // 1 switches from ES to NQ: 2 still selects ES.
  f.select(1, "NQ");
  prune_idle_series(f.coordinator);
  EXPECT_EQ(f.left(), (Left{{"CL", "ES", "NQ"}, {"CL", "ES"}}));

  // 2 switches to CL: ES goes, NQ and CL stay.
  f.select(2, "CL");
  prune_idle_series(f.coordinator);
  EXPECT_EQ(f.left(), (Left{{"CL", "NQ"}, {"CL"}}));
  EXPECT_EQ(f.queued(), (std::set<std::string>{"CL"}));
  EXPECT_EQ(f.cancelled(), (std::set<std::string>{"ES", "GC", "NQ"}));

  // A new session: waits and retries of session 4 go although still
  // selected and demanded; the queued request of a demanded key stays.
  ASSERT_TRUE(engine.providers().begin_session("rithmic", 5));
  prune_idle_series(f.coordinator);
  EXPECT_EQ(f.left(), Left{});
  EXPECT_EQ(f.queued(), (std::set<std::string>{"CL"}));
  EXPECT_EQ(f.cancelled(), (std::set<std::string>{"ES", "GC", "NQ"}));
}

TEST(HistoryPruningTest, WithoutConsumersOrWithoutASessionNothingWaits) {
  for (const bool session_ended : {false, true}) {
    SCOPED_TRACE(session_ended ? "session ended" : "no consumers");
    Fixture f;
    if (session_ended) {
      f.select(1, "ES");
      ASSERT_TRUE(f.coordinator.engine.providers().end_session("rithmic", 4));
    }
    prune_idle_series(f.coordinator);
    EXPECT_EQ(f.left(), Left{});
    EXPECT_EQ(f.queued(), session_ended ? std::set<std::string>{"ES"} : std::set<std::string>{});
  }
}

}  // namespace
}  // namespace torvelane::market_runtime
