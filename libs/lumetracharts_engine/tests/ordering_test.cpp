#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <vector>

#include "lumetracharts_engine/ordering.hpp"

namespace lumetracharts::engine {
namespace {

std::vector<SeriesId> order_of(std::vector<SeriesId> series, std::vector<std::vector<SeriesId>> indicators,
                               std::optional<SeriesId> highlighted = std::nullopt,
                               std::optional<SeriesId> hovered = std::nullopt, bool on_top = true) {
  std::vector<std::span<const SeriesId>> outputs(indicators.begin(), indicators.end());
  DrawOrderScratch scratch;
  std::vector<SeriesDrawEntry> out;
  compute_series_draw_order({series, outputs, highlighted, hovered, on_top}, scratch, out);
  std::vector<SeriesId> ids;
  for (const auto& entry : out)
    ids.push_back(entry.series);
  return ids;
}

using Ids = std::vector<SeriesId>;

TEST(SeriesDrawOrder, IndicatorOutputsLieBelowPlainSeries) {
  // Main candles 0, an SMA output 1, a second price series 2.
  EXPECT_EQ(order_of({0, 1, 2}, {{1}}), (Ids{1, 0, 2}));
}

TEST(SeriesDrawOrder, OutputsOfOneIndicatorStayTogetherInTheirOrder) {
  // Outputs 1 and 3 of one indicator with 2 added between them; 4 and 5 of
  // a later indicator.
  EXPECT_EQ(order_of({0, 1, 2, 3, 4, 5}, {{1, 3}, {4, 5}}), (Ids{1, 3, 4, 5, 0, 2}));
  // The group sorts by its smallest position, not its leader's.
  EXPECT_EQ(order_of({0, 5, 2, 3}, {{3, 5}}), (Ids{5, 3, 0, 2}));
}

TEST(SeriesDrawOrder, HighlightAndHoverRaise) {
  // The highlighted series goes above the others; the hovered one above it
  // only while hovered series go on top.
  EXPECT_EQ(order_of({0, 1, 2}, {}, 0), (Ids{1, 2, 0}));
  EXPECT_EQ(order_of({0, 1, 2}, {}, 0, 1), (Ids{2, 0, 1}));
  EXPECT_EQ(order_of({0, 1, 2}, {}, 0, 1, false), (Ids{1, 2, 0}));
  EXPECT_EQ(order_of({0, 1, 2}, {}, std::nullopt, 0, false), (Ids{0, 1, 2}));
  // Hover beats highlight on one series; a raised indicator output raises
  // its whole group with its members' order kept.
  EXPECT_EQ(order_of({0, 1, 2}, {}, 1, 1), (Ids{0, 2, 1}));
  EXPECT_EQ(order_of({0, 1, 2, 3}, {{1, 3}}, 3), (Ids{0, 2, 1, 3}));
}

TEST(SeriesDrawOrder, EntriesCarryTheGroupState) {
  const std::vector<SeriesId> series{0, 1, 2};
  const std::vector<SeriesId> indicator{1, 2};
  const std::span<const SeriesId> outputs[] = {indicator};
  DrawOrderScratch scratch;
  std::vector<SeriesDrawEntry> out;
  compute_series_draw_order({series, outputs, SeriesId{2}, std::nullopt, true}, scratch, out);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].series, 0u);
  EXPECT_EQ(out[0].group_state, DRAW_STATE_NORMAL);
  EXPECT_FALSE(out[0].indicator_group);
  EXPECT_EQ(out[1].series, 1u);
  EXPECT_EQ(out[1].group_state, DRAW_STATE_HIGHLIGHTED);
  EXPECT_TRUE(out[1].indicator_group);
  EXPECT_EQ(indicator_group_leader(outputs, 2), std::optional<SeriesId>(1));
  EXPECT_EQ(indicator_group_leader(outputs, 0), std::nullopt);
}

}  // namespace
}  // namespace lumetracharts::engine
