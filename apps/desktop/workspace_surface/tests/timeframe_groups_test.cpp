/*
 * Pins how cadence codes are grouped, counted, filtered and highlighted for providers 0 and 1.
 * Expected lists hold bare cadence codes, while the highlight checks expect a row index into the
 * kept list.
 */
#include "workspace_surface/timeframe_groups.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace torvelane::workspace_surface {
namespace {

using Codes = std::vector<std::uint8_t>;

TEST(TimeframeGroups, GroupsAndRowCountsOfTheOfferedLists) {
  const Codes groups{1, 2, 3, 4, 5};
  for (const std::uint8_t provider : {0, 1}) {
    EXPECT_EQ(group_timeframes_by_unit(offered_cadences(provider)), groups);
    // With 255, which names no group, the count is that of the groups themselves; with a group id
    // it is that group's cadences.
    EXPECT_EQ(timeframe_row_count(provider, 255), 5U);
    EXPECT_EQ(timeframe_row_count(provider, TIMEFRAME_GROUP_TICKS), 0U);
  }
  EXPECT_EQ(offered_cadences(0).size(), 13U);
  EXPECT_EQ(offered_cadences(1).size(), 14U);
  EXPECT_EQ(timeframe_row_count(0, TIMEFRAME_GROUP_DAYS), 1U);
  EXPECT_EQ(timeframe_row_count(1, TIMEFRAME_GROUP_DAYS), 2U);
  EXPECT_EQ(cadences_in_group(TIMEFRAME_GROUP_HOURS, offered_cadences(0)), (Codes{6, 7, 8, 9, 10}));
  EXPECT_TRUE(cadences_in_group(TIMEFRAME_GROUP_TICKS, offered_cadences(0)).empty());
  // Codes 1 and 2 share group 1, but 6 lies between them, so group 1 appears twice. A list must
  // keep its units together for each group to show once.
  EXPECT_EQ(group_timeframes_by_unit(Codes{1, 6, 2}), (Codes{1, 2, 1}))
      << "only consecutive repeats collapse";
}

TEST(TimeframeGroups, TypedFilterKeepsWhatTheTextNames) {
  struct Case {
    const char* text;
    std::uint8_t provider;
    Codes kept;
  };
  // Bare digits match as a prefix: "1" keeps 4, whose short code is 15m. Case decides between 1m
  // (code 1) and 1M (code 14), yet not for days.
  const std::vector<Case> cases{
      {"5m", 0, {3}},   {"5M", 0, {}},        {"1", 0, {1, 4, 6, 10, 11, 13, 14}},
      {"3", 0, {2, 5}}, {"3", 1, {2, 5, 12}}, {"1d", 0, {11}},
      {"1D", 0, {11}},  {"1w", 0, {13}},      {"1M", 0, {14}},
      {"1m", 0, {1}},   {"100", 1, {}},       {"100t", 1, {}},
      {"10", 0, {}},    {" 5", 0, {}},        {"5mm", 0, {}},
      {"5 m", 0, {}},   {"m", 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(filter_timeframe_codes(c.provider, c.text), c.kept);
  }
  EXPECT_EQ(filter_timeframe_codes(0, "").size(), 13U);
  EXPECT_EQ(filter_timeframe_codes(1, "").size(), 14U);
}

TEST(TimeframeGroups, TypedHighlightPrefersAnExactShortCode) {
  const Codes one = filter_timeframe_codes(0, "1");
  // Code 6 is at index 2 of {1, 4, 6, 10, 11, 13, 14}.
  EXPECT_EQ(typed_timeframe_highlight(one, "1", 6), 2U) << "the current cadence's row";
  EXPECT_EQ(typed_timeframe_highlight(one, "1", 3), 0U) << "current cadence not kept";
  EXPECT_EQ(typed_timeframe_highlight(Codes{4}, "15m", 1), 0U);
  // An empty list also gives 0, so the result alone doesn't prove that a row exists.
  EXPECT_EQ(typed_timeframe_highlight(Codes{}, "", 1), 0U);
}

}  // namespace
}  // namespace torvelane::workspace_surface
