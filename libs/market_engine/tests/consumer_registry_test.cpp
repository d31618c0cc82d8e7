/*
 * Drives a MarketEngine through the life of its consumers: registration, series selection,
 * suspension, stream changes, visible ranges and release. The fixture's helpers perform steps that
 * must succeed, while the tests call the engine directly where a refusal or a return value
 * matters. Effects are read back through find_consumer and through the demand view, where a series
 * appears only while an active consumer selects it. Selections carry a generation number, which
 * orders them per consumer and lets the engine refuse late ones.
 */
#include "market_engine/consumer_registry.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_records.hpp"

namespace torvelane::market_engine {
namespace {

using namespace testing_records;
using E = MarketEngineError;
using Kind = E::Kind;

class ConsumerRegistryTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object per test, so each test starts with an empty registry
  // and both providers in session 1.
  void SetUp() override { start_providers(engine); }

  // ASSERT in a helper leaves only the helper, so a failed step is reported but the calling test
  // runs on.
  void add(ConsumerId consumer, ClientId client = 1, std::uint8_t suspension = 0) {
    ASSERT_TRUE(engine.register_consumer(client, 0, consumer, suspension));
  }
  void select(ConsumerId consumer, std::uint64_t generation, const SeriesDefinition& definition,
              StreamSet streams = 1) {
    const auto selected = engine.select_series(consumer, generation, definition, streams);
    ASSERT_TRUE(selected) << selected.error().display();
  }
  std::optional<DemandCombination> combined(const SeriesDefinition& definition) const {
    return engine.demand().combined_streams(definition);
  }

  MarketEngine engine;
};

TEST_F(ConsumerRegistryTest, ConsumerLimitAndDuplicates) {
  // Fills the registry to its limit of 256. The client is the id modulo 3, so consumer 5 belongs
  // to client 2, which is checked below.
  for (ConsumerId consumer = 1; consumer <= CONSUMER_LIMIT; ++consumer)
    add(consumer, consumer % 3);
  const auto refused = engine.register_consumer(1, 0, 1000, 0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "consumer limit 256 exceeded");

  // The registry is still full here, so this answer also shows that a duplicate id is detected
  // before the limit is applied. The stored client and suspension stay as first registered.
  const auto twice = engine.register_consumer(9, 77, 5, 4);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(), E::consumer_already_registered(5));
  EXPECT_EQ(engine.find_consumer(5)->client, 2u);
  EXPECT_EQ(engine.find_consumer(5)->suspension, 0);

  EXPECT_TRUE(engine.release_consumer(17));
  EXPECT_FALSE(engine.release_consumer(17));
  EXPECT_TRUE(engine.register_consumer(1, 0, 1000, 0));
}

TEST_F(ConsumerRegistryTest, SelectionChecksComeInOrderAndChangeNothing) {
  add(1);
  SeriesDefinition unknown_provider = series();
  unknown_provider.provider_id = "cme";
  SeriesDefinition bad_cadence = series("BTC", 61);
  struct Case {
    std::string name;
    ConsumerId consumer;
    SeriesDefinition definition;
    StreamSet streams;
    E expected;
  };
  // Consumer 99 is not registered, yet the first four cases report something else, so the consumer
  // lookup comes after those checks. Stream set 4 is refused because the providers were registered
  // with 11, which is 8 + 2 + 1 and lacks 4.
  const std::vector<Case> cases = {
      {"quotes before the consumer is looked up", 99, series(), 4,
       E::unsupported_stream("hyperliquid", MarketDataStreamKind::Quotes)},
      {"unknown provider", 99, unknown_provider, 1, E::provider_not_registered("cme")},
      {"invalid definition", 99, bad_cadence, 1,
       E::invalid_market_data(MarketDataValidationError::Kind::InvalidPeriod)},
      {"no streams", 99, series(), 0, Kind::EmptyStreamDemand},
      {"unregistered consumer", 99, series(), 11, E::consumer_not_registered(99)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto selected = engine.select_series(c.consumer, 3, c.definition, c.streams);
    ASSERT_FALSE(selected);
    EXPECT_EQ(selected.error(), c.expected);
  }
  EXPECT_FALSE(engine.find_consumer(1)->series.has_value());
  EXPECT_TRUE(engine.demand().clone_consumer_demand_list().empty());
}

TEST_F(ConsumerRegistryTest, SelectionGenerationsMoveForwardOrRepeatExactly) {
  add(1);
  select(1, 40, series());
  ASSERT_TRUE(engine.set_visible_range(1, VisibleRange{10, 20}));

  const auto older = engine.select_series(1, 39, series("ETH"), 1);
  ASSERT_FALSE(older);
  EXPECT_EQ(older.error(), E::stale_consumer_generation(1, 40, 39));
  // The same generation with a different definition counts as stale too, so the error carries 40
  // as both current and received.
  const auto other_cadence = engine.select_series(1, 40, series("BTC", 300), 1);
  ASSERT_FALSE(other_cadence);
  EXPECT_EQ(other_cadence.error(), E::stale_consumer_generation(1, 40, 40));
  const auto other_streams = engine.select_series(1, 40, series(), 11);
  ASSERT_FALSE(other_streams);

  // A repetition changes nothing, not even the visible range.
  select(1, 40, series());
  EXPECT_EQ(engine.find_consumer(1)->visible_range, (VisibleRange{10, 20}));
  // A newer generation is a new selection even for the same series, so the visible range is
  // cleared.
  select(1, 41, series());
  EXPECT_FALSE(engine.find_consumer(1)->visible_range.has_value());
  EXPECT_EQ(engine.find_consumer(1)->selection_generation, 41u);
}

TEST_F(ConsumerRegistryTest, DemandFollowsSelectionsAndSuspension) {
  add(1);
  add(2);
  select(1, 1, series("A"), 1);
  EXPECT_EQ(combined(series("A")), (DemandCombination{1, 1}));
  select(1, 2, series("B"), 1);
  EXPECT_FALSE(combined(series("A")).has_value());
  EXPECT_EQ(combined(series("B")), (DemandCombination{1, 1}));

  select(2, 1, series("B"), 11);
  // The pair is the number of active consumers and their combined streams. The two ask for 1 and
  // 11; 11 already contains 1, so the combination is 11.
  EXPECT_EQ(combined(series("B")), (DemandCombination{2, 11}));
  ASSERT_TRUE(engine.set_consumer_flag(2, 1));
  EXPECT_EQ(combined(series("B")), (DemandCombination{1, 1}));
  // Values 1 and 2 both take the consumer out of demand, and 0 brings it back.
  ASSERT_TRUE(engine.set_consumer_flag(2, 2));
  EXPECT_EQ(combined(series("B")), (DemandCombination{1, 1}));
  ASSERT_TRUE(engine.set_consumer_flag(2, 0));
  EXPECT_EQ(combined(series("B")), (DemandCombination{2, 11}));

  // Setting the stored value again keeps the demand.
  const auto same = engine.set_consumer_flag(2, 0);
  ASSERT_TRUE(same);
  EXPECT_FALSE(same->has_value());
  EXPECT_EQ(combined(series("B")), (DemandCombination{2, 11}));
  EXPECT_EQ(engine.set_consumer_flag(3, 1).error(), E::consumer_not_registered(3));

  // A suspended consumer's selection moves without entering demand.
  ASSERT_TRUE(engine.set_consumer_flag(2, 1));
  select(2, 2, series("C"), 11);
  EXPECT_FALSE(combined(series("C")).has_value());
  // The definition list includes series C, held only by a suspended consumer, while the demand
  // list below leaves it out.
  EXPECT_EQ(engine.clone_series_definition_list(), (std::vector<SeriesDefinition>{series("B"), series("C")}));

  const std::vector<SeriesDemandSummary> list = engine.demand().clone_consumer_demand_list();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].definition, series("B"));
  EXPECT_EQ(list[0].combination, (DemandCombination{1, 1}));
}

TEST_F(ConsumerRegistryTest, StreamDemandChanges) {
  add(1);
  EXPECT_EQ(engine.set_stream_demand(1, 1, 11).error(), E::no_series_demand(1));
  EXPECT_EQ(engine.set_stream_demand(2, 1, 11).error(), E::consumer_not_registered(2));
  select(1, 5, series(), 1);
  EXPECT_EQ(engine.set_stream_demand(1, 5, 0).error(), MarketEngineError(Kind::EmptyStreamDemand));
  EXPECT_EQ(engine.set_stream_demand(1, 5, 4).error(),
            E::unsupported_stream("hyperliquid", MarketDataStreamKind::Quotes));
  EXPECT_EQ(engine.set_stream_demand(1, 4, 11).error(), E::stale_consumer_generation(1, 5, 4));
  // The returned bool tells whether the stored set changed, so repeating 1 gives false.
  EXPECT_EQ(*engine.set_stream_demand(1, 5, 1), false);
  EXPECT_EQ(*engine.set_stream_demand(1, 5, 11), true);
  EXPECT_EQ(combined(series()), (DemandCombination{1, 11}));

  // While suspended only the stored set changes; resuming demands it.
  ASSERT_TRUE(engine.set_consumer_flag(1, 1));
  EXPECT_EQ(*engine.set_stream_demand(1, 5, 1), true);
  EXPECT_FALSE(combined(series()).has_value());
  ASSERT_TRUE(engine.set_consumer_flag(1, 0));
  EXPECT_EQ(combined(series()), (DemandCombination{1, 1}));
}

TEST_F(ConsumerRegistryTest, ReleaseAndDetachRemoveDemandWithTheLastConsumer) {
  add(7, 4);
  add(3, 4);
  add(9, 4);
  add(5, 8);
  select(7, 1, series("A"));
  select(3, 1, series("A"));
  select(5, 1, series("A"));
  // The ids come back in ascending order, not in the order of registration, and include 9, which
  // has selected no series. Consumer 5 belongs to client 8 and keeps series A in demand.
  EXPECT_EQ(engine.detach_client(4), (std::vector<ConsumerId>{3, 7, 9}));
  EXPECT_EQ(combined(series("A")), (DemandCombination{1, 1}));
  EXPECT_EQ(engine.find_consumer(7), nullptr);
  EXPECT_TRUE(engine.detach_client(4).empty());
  EXPECT_TRUE(engine.release_consumer(5));
  EXPECT_FALSE(combined(series("A")).has_value());
}

TEST_F(ConsumerRegistryTest, HistoryStateListsActiveConsumersWithVisibleRanges) {
  for (const ConsumerId consumer : {4, 2, 6, 8})
    add(consumer);
  // Generations are 10 plus the id, so consumer 4 is at 14 and consumer 6 at 16 in the results
  // below.
  for (const ConsumerId consumer : {4, 2, 6, 8})
    select(consumer, 10 + consumer, series());
  ASSERT_TRUE(engine.set_visible_range(4, VisibleRange{100, 200}));
  ASSERT_TRUE(engine.set_visible_range(6, VisibleRange{300, 400}));
  ASSERT_TRUE(engine.set_visible_range(8, VisibleRange{500, 600}));
  ASSERT_TRUE(engine.set_consumer_flag(8, 1));
  EXPECT_FALSE(engine.set_visible_range(99, VisibleRange{1, 2}));

  // Consumer 2 is missing because it has no visible range, and 8 because it is suspended.
  EXPECT_EQ(engine.series_history_state(series()),
            (std::vector<SeriesHistoryState>{{4, 14, 100, 200}, {6, 16, 300, 400}}));
  // Coverage is the entry of one consumer, here 4, and not a span from 100 to 400 over both.
  EXPECT_EQ(engine.series_coverage(series()), (SeriesHistoryState{4, 14, 100, 200}));
  EXPECT_FALSE(engine.series_coverage(series("ETH")).has_value());
}

}  // namespace
}  // namespace torvelane::market_engine
