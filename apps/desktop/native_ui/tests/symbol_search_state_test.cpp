/*
 * Checks the state behind a symbol search: which queries it accepts, and how its counters tie
 * searches, results and selections together. begin_search trims and validates the text, raises the
 * search generation and marks it pending; the test then stores results under that generation, as
 * the owner of the state would, and select_result picks from them. The last test covers the cells
 * that copies of the shared desktop state have in common.
 */
#include "native_ui/symbol_search_state.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "native_ui/shared_desktop_state.hpp"

namespace torvelane::native_ui {
namespace {

// Which of the two messages a refusal carries depends on allow_empty_query, not on what was wrong
// with the text.
constexpr std::string_view kStrict = "symbol search must be 1-64 printable bytes";
constexpr std::string_view kOptional = "symbol search must be at most 64 printable bytes";

TEST(SymbolSearchState, ValidatesQueries) {
  struct Case {
    std::string name;
    std::string text;
    bool allow_empty;
    std::optional<std::string> query;  // none: refused
  };
  // Exactly the limit, which counts bytes after trimming: with two spaces before and a tab and a
  // space after, the 68 bytes still pass.
  const std::string b64(64, 'B');
  const Case cases[] = {
      {"64 bytes", b64, false, b64},
      {"65 bytes", b64 + "B", false, {}},
      {"surrounding spaces do not count", "  " + b64 + "\t ", false, b64},
      {"surrounding Unicode spaces do not count", "\u00a0BTC\u2028\u3000\u00a0", false, "BTC"},
      {"a no-break space inside stays", "BTC\u00a0PERP", false, "BTC\u00a0PERP"},
      {"no-break spaces only", "\u00a0\u202f", true, ""},
      {"tab inside", "BT\tC", false, {}},
      {"DEL", "BT\x7F", false, {}},
      // U+0084: a C1 control that is no white space, so trimming leaves it.
      {"a C1 control", "BT\xC2\x84", false, {}},
      {"e acute", "caf\xC3\xA9", false, "caf\xC3\xA9"},
      {"non-Latin letters", "\xE6\x97\xA5\xE7\xB5\x8C", false, "\xE6\x97\xA5\xE7\xB5\x8C"},
      {"malformed bytes", "BT\xFF", false, {}},
      {"empty", "   ", false, {}},
      {"empty allowed", "   ", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new state for each case, so an accepted query must get generation 1 and a refused one must
    // leave the counter at 0.
    SymbolSearchState s;
    s.allow_empty_query = c.allow_empty;
    const auto started = s.begin_search(c.text);
    ASSERT_EQ(started.has_value(), c.query.has_value());
    if (started) {
      EXPECT_EQ(started->query, *c.query);
      EXPECT_EQ(started->generation, 1U);
      EXPECT_EQ(s.query, c.query);
    } else {
      EXPECT_EQ(message(started.error()), c.allow_empty ? kOptional : kStrict);
      EXPECT_EQ(s.search_generation, 0U) << "nothing changes";
      EXPECT_FALSE(s.query);
    }
  }
}

TEST(SymbolSearchState, SearchesDraftsAndSelectionsKeepTheirGenerations) {
  SymbolSearchState s;
  EXPECT_EQ(s.select_result(0), std::nullopt) << "no completed search";
  ASSERT_TRUE(s.begin_search(" BTC "));
  EXPECT_EQ(s.pending_generation, 1U);
  // While it runs the user goes on typing.
  EXPECT_EQ(s.set_draft_query("BTC").value(), true);
  // A draft equal to the running query, here "BTC" after trimming, returns true and is not kept;
  // one that differs returns false and is held in typed_query.
  EXPECT_FALSE(s.typed_query);
  EXPECT_EQ(s.set_draft_query("BTCU").value(), false);
  EXPECT_EQ(s.typed_query, "BTCU");
  EXPECT_FALSE(s.set_draft_query("bad\x01"));
  EXPECT_FALSE(s.typed_query) << "an invalid draft clears it";

  // The answer arrives, as the workspace stores it.
  s.results = {{"BTCUSDT", "binance", {}, {}, {}, {}}, {"BTC", "hyperliquid", "Bitcoin", {}, "perp", {}}};
  // The results take over the number of the search they answer, and a pending generation of 0 then
  // stands for no search running.
  s.results_generation = s.pending_generation;
  s.pending_generation = 0;
  s.query.reset();
  // With two results index 2 is out of range, and a failed choice must not use up a selection
  // number.
  EXPECT_EQ(s.select_result(2), std::nullopt);
  EXPECT_EQ(s.selection_generation, 0U);
  const auto chosen = s.select_result(1);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->result.exchange, "hyperliquid");
  EXPECT_EQ(chosen->selection_generation, 1U);
  // The choice records both numbers, so it can still be traced to its search after the results
  // have gone.
  EXPECT_EQ(chosen->results_generation, 1U);
  EXPECT_EQ(s.selected, chosen);

  ASSERT_TRUE(s.begin_search("ETH"));
  EXPECT_TRUE(s.results.empty());
  EXPECT_EQ(s.selected, chosen) << "a new search keeps the selection";

  // At the largest value the counters stay there.
  s.search_generation = std::numeric_limits<std::uint64_t>::max();
  // Wrapping round would bring back 0 and numbers already used, so old and new searches could no
  // longer be told apart.
  s.selection_generation = std::numeric_limits<std::uint64_t>::max();
  s.results = {{"ETH", "binance", {}, {}, {}, {}}};
  EXPECT_EQ(s.begin_search("ETH")->generation, std::numeric_limits<std::uint64_t>::max());
  // Filled again because begin_search on the line above emptied the results.
  s.results = {{"ETH", "binance", {}, {}, {}, {}}};
  EXPECT_EQ(s.select_result(0)->selection_generation, std::numeric_limits<std::uint64_t>::max());
}

TEST(SharedDesktopState, CellsAreSharedAndTheQuitFlagSetsOnce) {
  // Copying the state copies handles to the same cells: what one copy pushes the other takes, and
  // taking leaves the list empty for both.
  const auto state = new_shared_desktop_state<int, std::string>();
  const auto copy = state;
  EXPECT_TRUE(state.pending_retirements->empty());
  copy.surfaces->push_back("workspace");
  EXPECT_EQ(state.take_surfaces(), std::vector<std::string>{"workspace"});
  EXPECT_TRUE(copy.surfaces->empty());
  // Only the first call returns true, whichever copy makes it, so one caller alone gets to start
  // the shutdown.
  EXPECT_TRUE(copy.begin_shutdown());
  EXPECT_FALSE(state.begin_shutdown());
}

}  // namespace
}  // namespace torvelane::native_ui
