/*
 * Checks which chart timeframes a typed query finds, by running each code through matches_query
 * and comparing the list of hits.
 */
#include "market_engine/chart_timeframe.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace torvelane::market_engine {
namespace {

std::vector<int> matching_codes(std::string_view query) {
  std::vector<int> codes;
  for (std::uint8_t code = 0; code < ChartTimeframe::CODE_COUNT; ++code) {
    if (ChartTimeframe::from_code(code)->matches_query(query))
      codes.push_back(code);
  }
  return codes;
}

TEST(ChartTimeframe, OffersFifteenCodes) {
  EXPECT_TRUE(ChartTimeframe::from_code(14).has_value());
  EXPECT_FALSE(ChartTimeframe::from_code(15).has_value());
}

TEST(ChartTimeframe, MatchesTypedQueries) {
  struct Case {
    std::string_view query;
    std::vector<int> codes;
  };
  // A number alone matches by prefix: "1" finds codes 4 and 10, which "15m" and "12h" name in
  // full. With a unit the number must match completely, so "100t" finds code 0 and "10t" finds
  // nothing. Case separates "1m" from "1M" but not "1h" from "1H".
  const Case kCases[] = {
      {"", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
      {"1", {0, 1, 4, 6, 10, 11, 13, 14}},
      {"10", {0}},
      {"15", {4}},
      {"15m", {4}},
      {"1m", {1}},
      {"1M", {14}},
      {"1H", {6}},
      {"1h", {6}},
      {"12h", {10}},
      {"1d", {11}},
      {"3D", {12}},
      {"1w", {13}},
      {"100t", {0}},
      {"100T", {0}},
      {"10t", {}},
      {"01m", {}},
      {"1mm", {}},
      {"m", {}},
      {"1 m", {}},
      {"1x", {}},
      {"2", {7}},
      {"3", {2, 5, 12}},
      {"1\xC2\xB5", {}},
      {"1\xFF", {}},
      {"4000", {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.query));
    EXPECT_EQ(matching_codes(c.query), c.codes);
  }
}

}  // namespace
}  // namespace torvelane::market_engine
