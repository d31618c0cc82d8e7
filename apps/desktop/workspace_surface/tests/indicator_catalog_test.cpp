#include "workspace_surface/indicator_catalog.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chart_integration/chart_view.hpp"

namespace torvelane::workspace_surface {
namespace {

std::vector<std::uint8_t> kinds(std::string_view query) {
  std::vector<std::uint8_t> out;
  for (const IndicatorCatalogEntry* entry : filter_indicator_catalog(query))
    out.push_back(entry->kind);
  return out;
}

TEST(IndicatorCatalog, QueriesMatchNameSummaryKeyOrPaneText) {
  using K = std::vector<std::uint8_t>;
  struct Case {
    std::string query;
    K kinds;
  };
  const std::vector<Case> cases{
      {"ma", {0, 1, 2, 3, 4, 5, 8}},
      {"pane", {6, 7, 8, 9, 10}},
      {"14", {7, 9, 10}},
      {"bands", {4}},
      {"  BANDS ", {4}},
      {"average", {0, 1, 3, 5, 10}},
      {"volume", {5, 6}},
      {"ema", {1, 2}},
      {"SMA", {0}},
      {"", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {" \t ", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {"%k", {9}},
      {"zzz", {}},
      // Only A to Z are folded: a capital with an accent stays as it is.
      {"\xC3\x89MA", {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(kinds(c.query), c.kinds) << '"' << c.query << '"';
}

TEST(IndicatorCatalog, EachEntryAddsTheChartViewIndicatorOfItsKey) {
  // The catalog's kinds and the chart view's codes are two numberings; the
  // entry's key is the chart view's name for the code it carries.
  for (const IndicatorCatalogEntry& entry : NATIVE_INDICATOR_CATALOG) {
    const std::string key(entry.key);
    EXPECT_EQ(chart_integration::LumetraChartView::parse_indicator_kind(key), entry.chart_view_kind) << key;
  }
  EXPECT_EQ(NATIVE_INDICATOR_CATALOG[6].chart_view_kind, 0);
  EXPECT_EQ(NATIVE_INDICATOR_CATALOG[0].chart_view_kind, 2);
}

}  // namespace
}  // namespace torvelane::workspace_surface
