/*
 * Follows bars from the engine's entry points to the consumers that selected their series. The
 * fixture starts the providers; install() puts a whole snapshot into the store, publish() adds one
 * bar, and both return what active consumers receive. Each consumer has a cursor that numbers its
 * deliveries, and snapshots and single bars share that numbering. Suspending, resuming, recovery
 * and eviction are checked by how they move this number and the delivered mark. A provider session
 * must be active before a series can be written.
 */
#include "market_engine/publication.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "engine_records.hpp"

namespace torvelane::market_engine {
namespace {

using namespace testing_records;
using E = MarketEngineError;
using Kind = E::Kind;

class PublicationTest : public ::testing::Test {
 protected:
  // The tests pass provider generation 1 for the session started here; any other value is stale.
  void SetUp() override { start_providers(engine); }

  // A failure is reported and gives an empty list, so that the calling test goes on without
  // reading a missing value. The streamed error() is evaluated only when the expectation fails.
  MarketEngine::Publications install(std::vector<CanonicalBar> history,
                                     const SeriesDefinition& definition = series()) {
    auto installed = engine.install_series_snapshot(1, definition, 2, 3, std::move(history));
    EXPECT_TRUE(installed) << installed.error().display();
    return installed ? std::move(*installed) : MarketEngine::Publications{};
  }
  // The engine hands the updates back through the last argument. The bar is published as forming.
  std::vector<BarUpdate> publish(const CanonicalBar& b, const SeriesDefinition& definition = series()) {
    std::vector<BarUpdate> updates;
    auto published = engine.publish_series_bars(1, definition, 2, 3, b, true, updates);
    EXPECT_TRUE(published) << published.error().display();
    return updates;
  }
  // Returns void because ASSERT needs it. A failed ASSERT leaves this helper only, not the test
  // that called it.
  void consumer(ConsumerId id, const SeriesDefinition& definition = series(), std::uint64_t generation = 1) {
    ASSERT_TRUE(engine.register_consumer(1, 0, id, 0));
    ASSERT_TRUE(engine.select_series(id, generation, definition, 1));
  }
  // The consumer must have a cursor already: find() gives nullptr for one without deliveries.
  std::uint64_t sequence_of(ConsumerId id) const { return engine.cursors().find(id)->delivery_sequence; }

  MarketEngine engine;
};

// Keeps the order of the publications, so that comparisons also check the order of delivery.
std::vector<ConsumerId> consumers_of(const MarketEngine::Publications& publications) {
  std::vector<ConsumerId> out;
  for (const SnapshotPublication& publication : publications)
    out.push_back(publication.consumer);
  return out;
}

TEST_F(PublicationTest, InstallsCheckTheProviderSessionFirst) {
  SeriesDefinition unknown = series();
  unknown.provider_id = "cme";
  EXPECT_EQ(engine.install_series_snapshot(1, unknown, 2, 3, bars(1, 2)).error(),
            E::provider_not_registered("cme"));
  // The session runs at generation 1, so 2 is refused although it is greater: writing bars cannot
  // begin a session.
  EXPECT_EQ(engine.extend_series_history(2, series(), 2, 3, bars(1, 2)).error(),
            E::stale_provider_generation(1, 2));
  ASSERT_TRUE(engine.providers().end_session("hyperliquid", 1));
  EXPECT_EQ(engine.repair_series_history(1, series(), 2, 3, bars(1, 2)).error(),
            E::no_active_session("hyperliquid"));
  std::vector<BarUpdate> updates;
  EXPECT_EQ(engine.publish_series_bars(1, series(), 2, 3, bar(1), true, updates).error(),
            E::no_active_session("hyperliquid"));
  // None of the refused calls left a series behind, so the provider is checked before the store is
  // touched.
  EXPECT_TRUE(engine.store().series().empty());
}

// Traces the numbers of consumer 4: selection 1, bar four 2, the same bar again 3, repeated
// selection 4. Selecting ETH under generation 8 starts at 1 again.
TEST_F(PublicationTest, DeliveriesAreNumberedPerConsumerAndSelection) {
  install(bars(1, 3));
  ASSERT_TRUE(engine.register_consumer(1, 0, 4, 0));
  const auto selected = engine.select_series(4, 7, series(), 1);
  ASSERT_TRUE(selected && selected->has_value());
  EXPECT_EQ((*selected)->delivery_sequence, 1u);
  EXPECT_EQ((*selected)->generation, 7u);
  EXPECT_EQ((*selected)->snapshot, engine.series_bars(series()));

  const std::vector<BarUpdate> updates = publish(bar(4));
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].consumer, 4u);
  EXPECT_EQ(updates[0].generation, 7u);
  EXPECT_EQ(updates[0].provider_generation, 1u);
  EXPECT_EQ(updates[0].delivery_sequence, 2u);
  ASSERT_NE(updates[0].definition, nullptr);
  EXPECT_EQ(*updates[0].definition, series());
  EXPECT_EQ(updates[0].bar, bar(4));
  EXPECT_TRUE(updates[0].forming);
  EXPECT_TRUE(updates[0].appended);
  // The second publication of bar four updates the bar in place. It is still delivered and uses up
  // number 3.
  EXPECT_FALSE(publish(bar(4)).at(0).appended);

  // A repeated selection continues the numbering; a new one starts again.
  EXPECT_EQ((*engine.select_series(4, 7, series(), 1))->delivery_sequence, 4u);
  install(bars(1, 2), series("ETH"));
  EXPECT_EQ((*engine.select_series(4, 8, series("ETH"), 1))->delivery_sequence, 1u);
  // Nothing to deliver for a series the store does not hold.
  EXPECT_FALSE(engine.select_series(4, 9, series("SOL"), 1)->has_value());
  // The selection of a series that is not held replaced the old one, and the ETH cursor went with
  // it.
  EXPECT_EQ(engine.cursors().find(4), nullptr);
}

TEST_F(PublicationTest, FanOutGoesToActiveConsumersInAscendingOrder) {
  // Registered out of order so that ascending delivery cannot come from the order of registration.
  // The series is not installed yet, so these selections deliver nothing and the install below is
  // delivery 1.
  consumer(5);
  consumer(2);
  consumer(3);
  // Flag 1 suspends the consumer but keeps its selection; flag 0 makes it active again.
  ASSERT_TRUE(engine.set_consumer_flag(3, 1));
  consumer(8, series("ETH"));
  const MarketEngine::Publications publications = install(bars(1, 3));
  EXPECT_EQ(consumers_of(publications), (std::vector<ConsumerId>{2, 5}));
  for (const SnapshotPublication& publication : publications)
    EXPECT_EQ(publication.delivery_sequence, 1u);

  // An identical re-install still reaches them, with the same snapshot.
  const MarketEngine::Publications again = install(bars(1, 3));
  EXPECT_EQ(consumers_of(again), (std::vector<ConsumerId>{2, 5}));
  EXPECT_EQ(again[0].snapshot, publications[0].snapshot);
  EXPECT_EQ(again[1].delivery_sequence, 2u);

  const std::vector<BarUpdate> updates = publish(bar(4));
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_EQ(updates[0].consumer, 2u);
  EXPECT_EQ(updates[1].consumer, 5u);
  // Consumer 3 was suspended before the first install, so it has had no delivery and has no
  // cursor.
  EXPECT_EQ(engine.cursors().find(3), nullptr);

  // Every update names the series through the store's one definition, which
  // outlives re-installs, so fanning out copies no identity text.
  ASSERT_NE(updates[0].definition, nullptr);
  EXPECT_EQ(*updates[0].definition, series());
  EXPECT_EQ(updates[1].definition, updates[0].definition);
  install(bars(1, 5));
  EXPECT_EQ(publish(bar(6)).at(0).definition, updates[0].definition);
}

TEST_F(PublicationTest, ResumeContinuesTheSequenceAndMarksDelivery) {
  install(bars(1, 3));
  consumer(1);
  publish(bar(4));
  publish(bar(5));
  // One snapshot at selection and two bars make 3.
  ASSERT_EQ(sequence_of(1), 3u);
  EXPECT_TRUE(engine.series_delivered(1));

  ASSERT_FALSE(engine.set_consumer_flag(1, 2)->has_value());
  EXPECT_FALSE(engine.series_delivered(1));
  // Bar six reaches nobody but is still stored, which is why the snapshot on resuming holds 1 to
  // 6.
  EXPECT_TRUE(publish(bar(6)).empty());
  // Resuming returns a full snapshot in place of the missed bars and takes the next number, 4.
  const auto resumed = engine.set_consumer_flag(1, 0);
  ASSERT_TRUE(resumed && resumed->has_value());
  EXPECT_EQ((*resumed)->delivery_sequence, 4u);
  EXPECT_EQ(sequences(*(*resumed)->snapshot), (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_TRUE(engine.series_delivered(1));
  // An unknown consumer is reported as not delivered, without an error.
  EXPECT_FALSE(engine.series_delivered(99));
}

TEST_F(PublicationTest, OverflowRecoveryDeliversToTheOverflowedConsumerOnly) {
  install(bars(1, 3));
  consumer(1);
  consumer(2);
  consumer(3);
  publish(bar(4));
  ASSERT_EQ(sequence_of(1), 2u);

  // Gives one consumer a fresh snapshot after it lost updates. Only its own number moves, from 2
  // to 3, so the next bar is 4 for consumer 2 and 3 for the other two.
  const auto recovered = engine.take_series_bars(2, series());
  ASSERT_TRUE(recovered && recovered->has_value());
  EXPECT_EQ((*recovered)->consumer, 2u);
  EXPECT_EQ((*recovered)->delivery_sequence, 3u);
  EXPECT_EQ(sequences(*(*recovered)->snapshot), (std::vector<std::uint64_t>{1, 2, 3, 4}));
  // The other consumers' next delivery follows their last one without a gap.
  const std::vector<BarUpdate> updates = publish(bar(5));
  ASSERT_EQ(updates.size(), 3u);
  EXPECT_EQ(updates[0].delivery_sequence, 3u);
  EXPECT_EQ(updates[1].delivery_sequence, 4u);
  EXPECT_EQ(updates[2].delivery_sequence, 3u);

  // The call succeeds with nothing to deliver for a suspended consumer, for a series the consumer
  // has not selected, and for an unknown consumer.
  ASSERT_TRUE(engine.set_consumer_flag(3, 1));
  EXPECT_FALSE(engine.take_series_bars(3, series())->has_value());
  EXPECT_FALSE(engine.take_series_bars(1, series("ETH"))->has_value());
  EXPECT_FALSE(engine.take_series_bars(42, series())->has_value());
}

TEST_F(PublicationTest, UpkeepEvictsSeriesNobodySelects) {
  install(bars(1, 4), series("A"));
  install(bars(1, 2), series("B"));
  install(bars(1, 3), series("C"));
  consumer(1, series("A"));
  consumer(2, series("C"));
  ASSERT_TRUE(engine.set_consumer_flag(2, 1));
  // The bars are 4 + 2 + 3. Evicting A below takes away its 4 and leaves 5.
  ASSERT_EQ(engine.store().total_bars(), 9u);
  // Moving consumer 1 to B leaves A without any demand. C is still selected, but by a suspended
  // consumer.
  ASSERT_TRUE(engine.select_series(1, 2, series("B"), 1));
  ASSERT_TRUE(engine.series_delivered(1));

  // The third argument lists protected series. It names B and C, so C survives this pass although
  // its consumer is suspended.
  const auto evicted = engine.compact_and_publish(0, 0, engine.clone_series_definition_list());
  EXPECT_EQ(evicted, (std::vector<SeriesDefinition>{series("A")}));
  EXPECT_EQ(engine.store().total_bars(), 5u);
  EXPECT_NE(engine.store().find(series("C")), nullptr);
  EXPECT_TRUE(engine.series_delivered(1));

  // Without protection the demanded series still stays; the suspended one goes.
  EXPECT_EQ(engine.compact_and_publish(0, 0, {}), (std::vector<SeriesDefinition>{series("C")}));
  EXPECT_NE(engine.store().find(series("B")), nullptr);
}

TEST_F(PublicationTest, EvictionClearsDeliveredOfCursorsOfTheSeries) {
  install(bars(1, 2), series("A"));
  consumer(1, series("A"));
  // Suspending and resuming sends the snapshot once more, which brings the cursor to 2.
  ASSERT_TRUE(engine.set_consumer_flag(1, 1));
  ASSERT_TRUE(engine.set_consumer_flag(1, 0));
  ASSERT_TRUE(engine.series_delivered(1));
  ASSERT_TRUE(engine.set_consumer_flag(1, 1));
  // The suspended consumer's demand is gone; only protection would keep its series.
  EXPECT_EQ(engine.compact_and_publish(0, 0, {}), (std::vector<SeriesDefinition>{series("A")}));
  EXPECT_FALSE(engine.series_delivered(1));
  // Eviction keeps the cursor and its number, so the numbering is not lost with the bars.
  EXPECT_EQ(sequence_of(1), 2u);
}

}  // namespace
}  // namespace torvelane::market_engine
