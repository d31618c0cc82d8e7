/*
 * Checks the wording the surface shows for scaled prices, chart notices and failed requests, and
 * the choice of an MNQ contract from search results. The functions are called directly, without a
 * window or session, mostly from tables that pair inputs with the exact expected result.
 */
#include "workspace_surface/surface_texts.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "workspace_surface/search_outcomes.hpp"

namespace torvelane::workspace_surface {
namespace {

TEST(ScaledDecimal, PrintsTheMantissaAtItsScale) {
  struct Case {
    std::int64_t value;
    std::uint32_t scale;
    const char* text;
  };
  // The smallest 64-bit value has a magnitude that no signed 64-bit integer holds, so plain
  // negation would overflow. The last row shows the scale stopping at 18: 12345 at 25 prints the
  // same 18 decimals as it would at 18.
  const std::vector<Case> cases{
      {12345, 2, "123.45"},
      {-5, 3, "-0.005"},
      {100, 2, "1.00"},
      {0, 4, "0.0000"},
      {42, 0, "42"},
      {std::numeric_limits<std::int64_t>::min(), 18, "-9.223372036854775808"},
      {std::numeric_limits<std::int64_t>::min(), 0, "-9223372036854775808"},
      {12345, 25, "0.000000000000012345"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(format_scaled_decimal(c.value, c.scale), c.text) << c.value << " at " << c.scale;
}

TEST(ChartNoticeDetail, TrimsDropsTheTitleAndCutsAt160Characters) {
  const std::string title = "Chart stale";
  EXPECT_EQ(chart_notice_detail(" \n\t \r\n", title), std::nullopt);
  // Trimming comes before the comparison, and ASCII case is ignored, so this only repeats the
  // title and leaves no detail.
  EXPECT_EQ(chart_notice_detail("  CHART STALE \n", title), std::nullopt);
  // Only ASCII letters fold: a non-ASCII letter in another case differs.
  EXPECT_EQ(chart_notice_detail("\u00c9t\u00e9", "\u00e9t\u00e9"),
            std::optional<std::string>("\u00c9t\u00e9"));
  // Trimming covers Unicode spaces too: an ideographic space in front and a no-break space behind.
  EXPECT_EQ(chart_notice_detail("\u3000 feed lagging\u00a0", title),
            std::optional<std::string>("feed lagging"));

  const std::string exact(160, 'a');
  EXPECT_EQ(chart_notice_detail(exact, title), exact);
  const std::string longer = exact + "b";
  // The ellipsis is added after the 160 kept characters, so a cut text is 161 characters long.
  EXPECT_EQ(chart_notice_detail(longer, title), exact + "\u2026");
  // These 160 characters take 320 bytes in UTF-8, so a limit counted in bytes would cut them.
  std::string two_byte;
  for (int i = 0; i < 160; ++i)
    two_byte += "\u00e9";
  EXPECT_EQ(chart_notice_detail(two_byte, title), two_byte) << "counted in scalars, not bytes";
  EXPECT_EQ(chart_notice_detail(two_byte + "\u00e9", title), two_byte + "\u2026");
}

native_ui::SymbolSearchResult contract(std::string symbol, std::optional<std::string> expires) {
  native_ui::SymbolSearchResult r;
  r.symbol = std::move(symbol);
  r.exchange = "CME";
  r.expiration_date = std::move(expires);
  return r;
}

TEST(NearestMnqContract, PicksTheEarliestExpiringOutright) {
  struct Case {
    const char* name;
    std::vector<native_ui::SymbolSearchResult> results;
    // An index into `results`, or empty when no candidate is left.
    std::optional<std::size_t> chosen;
  };
  // Dates are compared as text, which orders YYYYMMDD correctly and puts "20260320" before
  // "202603201". In the second row the spread and the bare root have the earliest date, 20260101,
  // yet index 3 wins as the only dated outright.
  const std::vector<Case> cases{
      {"earliest date wins",
       {contract("MNQM6", "20260619"), contract("MNQH6", "20260320"), contract("MNQU6", "20260918")},
       1},
      {"spreads, the bare root and undated contracts never win",
       {contract("MNQH6-MNQM6", "20260101"), contract("MNQ", "20260101"), contract("MNQZ5", std::nullopt),
        contract("MNQM6", "20260619")},
       3},
      {"other roots are not candidates",
       {contract("NQH6", "20260320"), contract("ESH6", "20260320")},
       std::nullopt},
      {"a tie keeps the earlier result", {contract("MNQH6", "20260320"), contract("MNQH6X", "20260320")}, 0},
      {"a shorter date that is a prefix sorts first",
       {contract("MNQH6", "202603201"), contract("MNQM6", "20260320")},
       1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(nearest_mnq_contract(c.results), c.chosen) << c.name;
}

TEST(RequestFailureText, FollowsThePanesProviderAndTheRequestKind) {
  struct Case {
    std::uint8_t provider;
    std::uint32_t reason;
    bool selection;
    const char* text;
  };
  // Reason 5 words a search and a selection differently, while reasons 2 and 3 name no provider.
  // The unknown reason 99 gets the same general wording as reason 0, with the pane's own provider
  // in it.
  const std::vector<Case> cases{
      {0, 0, false, "The Rithmic catalog request failed"},
      {1, 1, false, "Hyperliquid rejected the market search"},
      {1, 2, true, "A newer symbol search replaced this one"},
      {0, 3, true, "The selected symbol is no longer available"},
      {0, 4, true, "Rithmic rejected the market subscription"},
      {0, 5, false, "The Rithmic search could not be scheduled"},
      {0, 5, true, "The Rithmic selection could not be scheduled"},
      {1, 6, false, "The Hyperliquid market search timed out; try again"},
      {1, 7, true, "The Hyperliquid market selection timed out; try again"},
      {1, 99, false, "The Hyperliquid catalog request failed"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(request_failure_text(c.provider, c.reason, c.selection), c.text) << c.reason;
}

}  // namespace
}  // namespace torvelane::workspace_surface
