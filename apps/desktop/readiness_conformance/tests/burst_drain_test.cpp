/*
 * Checks how fixture publications are numbered and how draining a batch updates the burst
 * counters. Messages are built from one fixture snapshot with a chosen generation, put into a
 * MailboxDrain by hand and passed to drain_desktop_burst(), so no real mailbox is involved. The
 * table carries the counters from before to after each drain, including the drains that fail.
 */
#include "readiness_conformance/burst_drain.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "chart_integration/fixture_replay.hpp"

namespace torvelane::readiness_conformance {
namespace {

using market_worker::MailboxDrain;
using market_worker::PresentationMessage;

constexpr market_worker::RuntimeLabels LABELS{READINESS_FIXTURE_CONSUMER_LABEL,
                                              READINESS_FIXTURE_DISPLAY_NAME};

chart_integration::ChartPublication fixture() {
  return chart_integration::fixture_replay_snapshot(2).value();
}

PresentationMessage feed(std::uint64_t generation) {
  return fixture_publication(fixture(), generation, LABELS);
}

PresentationMessage status() {
  return PresentationMessage{market_worker::StatusMessage{"chart ready", 1}};
}

TEST(BurstDrain, FixturePublicationCarriesItsNumber) {
  // The number given must come back as the publication generation and as both ends of the sequence
  // range, while the bars stay those of the fixture.
  const PresentationMessage message = feed(77);
  ASSERT_EQ(message.kind(), market_worker::PresentationKind::ChartSnapshot);
  const auto& chart = std::get<market_worker::ChartFeedMessage>(message.payload);
  EXPECT_EQ(chart.consumer_label, "readiness_fixture");
  EXPECT_EQ(chart.display_name, "readiness fixture");
  EXPECT_EQ(chart.publication_generation, 77u);
  EXPECT_EQ(chart.retained_bar_count, 1u);
  EXPECT_EQ(chart.first_sequence, 77u);
  EXPECT_EQ(chart.last_sequence, 77u);
  EXPECT_EQ(std::get<chart_integration::ChartPublication>(chart.update).batch.bars(), fixture().batch.bars());
}

TEST(BurstDrain, CountsChartFeedsTheirOrderAndStopsAtAnythingElse) {
  constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* name;
    std::vector<int> batch;  // a generation, or -1 for a status message
    bool disconnected;
    // The three counters stand in the order delivered, last generation, out of order.
    BurstCounters before;
    BurstCounters after;
    const char* error;
  };
  // A message is in order when its generation is one above the one before it. In 1, 3, 2, 4 the
  // last three each miss that, which gives 3 out of order, while in 1, 3 only the 3 does. A
  // disconnected drain counts nothing, but a status message keeps the two feeds counted ahead of
  // it and hides the 7 behind it. A delivered count at its maximum stays there instead of wrapping
  // to 0.
  const Case cases[] = {
      {"in order", {1, 2, 3}, false, {0, 0, 0}, {3, 3, 0}, nullptr},
      {"two swapped", {1, 3, 2, 4}, false, {0, 0, 0}, {4, 4, 3}, nullptr},
      {"one dropped", {1, 3}, false, {0, 0, 0}, {2, 3, 1}, nullptr},
      {"following an earlier drain", {5, 6}, false, {4, 4, 0}, {6, 6, 0}, nullptr},
      {"empty", {}, false, {5, 9, 1}, {5, 9, 1}, nullptr},
      {"disconnected", {1, 2, 3}, true, {4, 4, 0}, {4, 4, 0}, "desktop burst mailbox disconnected"},
      {"status after two",
       {1, 2, -1, 7},
       false,
       {0, 0, 0},
       {2, 2, 0},
       "desktop burst received an unexpected presentation message"},
      {"saturated counts", {8}, false, {MAX, 7, MAX}, {MAX, 8, MAX}, nullptr},
      {"nothing follows the largest generation", {1}, false, {3, MAX, 0}, {4, 1, 1}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MailboxDrain drain;
    for (const int item : c.batch)
      drain.messages.push_back(item < 0 ? status() : feed(static_cast<std::uint64_t>(item)));
    drain.disconnected = c.disconnected;
    BurstCounters counters = c.before;
    auto result = drain_desktop_burst(counters, drain);
    EXPECT_EQ(result.has_value(), c.error == nullptr);
    // error() may be read only on a failed result, so an unexpected success is left to the check
    // above.
    if (c.error != nullptr && !result) {
      EXPECT_EQ(result.error(), c.error);
    }
    EXPECT_EQ(counters.delivered_updates, c.after.delivered_updates);
    EXPECT_EQ(counters.last_delivered_publication_generation, c.after.last_delivered_publication_generation);
    EXPECT_EQ(counters.out_of_order_updates, c.after.out_of_order_updates);
    // The list must end up empty in the failing cases too, even where messages were left
    // uncounted.
    EXPECT_TRUE(drain.messages.empty());
  }
}

}  // namespace
}  // namespace torvelane::readiness_conformance
