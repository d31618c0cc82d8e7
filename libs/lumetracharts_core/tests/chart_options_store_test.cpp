/*
 * Exercises a store that keeps a JSON document, merges patches into it and derives typed options
 * by reading the merged result. The document and the options can disagree: a patch that makes the
 * document unreadable is still stored, while the built-in options apply. The revision counts the
 * object patches taken, whether or not the result reads.
 */
#include "lumetracharts_core/chart_options_store.hpp"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "lumetracharts_core/json_merge_patch.hpp"

#include "options_test_support.hpp"

namespace lumetracharts::core {
namespace {

using testing::compact;
using testing::compact_text;
using testing::parse_json;

void apply(ChartOptionsStore& store, std::string_view patch) {
  store.apply_patch(parse_json(patch));
}

TEST(JsonMergePatch, MergesObjectsInPlaceAppendsNewKeysAndReplacesEverythingElse) {
  struct Case {
    std::string_view target;
    std::string_view patch;
    std::string_view expected;
  };
  // Null is stored as an ordinary value and does not remove the key. Objects merge only with
  // objects; if either side is anything else, the patch replaces the target. New keys go to the
  // end, so in the first case "e" follows "d" and "f" comes last.
  constexpr Case kCases[] = {
      {R"({"a":1,"b":{"c":2,"d":3}})", R"({"b":{"c":9,"e":4},"f":5,"a":null})",
       R"({"a":null,"b":{"c":9,"d":3,"e":4},"f":5})"},
      {R"({"a":{"x":1}})", R"({"a":[1]})", R"({"a":[1]})"},
      {R"({"a":{"x":1}})", R"({"a":null})", R"({"a":null})"},
      {R"({"a":null})", R"({"a":{"x":1}})", R"({"a":{"x":1}})"},
      {R"({"a":1})", "[1,2]", "[1,2]"},
      {"5", R"({"a":1})", R"({"a":1})"},
      {R"({"a":1})", "{}", R"({"a":1})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.patch);
    auto target = parse_json(c.target);
    merge_json_patch(target, parse_json(c.patch));
    EXPECT_EQ(compact(target), compact_text(c.expected));
  }
}

TEST(ChartOptionsStore, StartsWithTheBuiltInRecordAndItsWholeDocument) {
  const ChartOptionsStore store;
  EXPECT_EQ(store.options(), ChartOptions{});
  EXPECT_EQ(compact(store.document()), compact(ChartOptions{}.to_json()));
  EXPECT_EQ(store.revision(), 0U);
}

TEST(ChartOptionsStore, PatchesThatAreNoObjectsChangeNothing) {
  ChartOptionsStore store;
  apply(store, R"({"layout":{"textColor":"#515151"}})");
  const std::string document = compact(store.document());
  // The revision stays at 1 from the patch above, so a refused patch is not counted.
  for (const auto patch : {"[1,2]", "5", R"("text")", "null", "true"}) {
    SCOPED_TRACE(patch);
    apply(store, patch);
    EXPECT_EQ(store.revision(), 1U);
    EXPECT_EQ(compact(store.document()), document);
    EXPECT_EQ(store.options().layout.text_color, "#515151");
  }
  apply(store, "{}");
  // An empty object changes no value but still counts as a patch.
  EXPECT_EQ(store.revision(), 2U);
  EXPECT_EQ(store.options().layout.text_color, "#515151");
}

TEST(ChartOptionsStore, UnknownKeysStayInTheDocumentWhereTheyArrived) {
  ChartOptionsStore store;
  apply(store, R"({"foo":1,"layout":{"bar":2,"textColor":"#515151"}})");
  ChartOptions expected;
  expected.layout.text_color = "#515151";
  EXPECT_EQ(store.options(), expected);
  const auto& top = *store.document().if_object();
  EXPECT_EQ(top[top.size() - 1].key(), "foo");
  const auto& layout = *top.find("layout")->if_object();
  EXPECT_EQ(layout[layout.size() - 1].key(), "bar");

  apply(store, R"({"timeScale":{"rightOffset":5,"borderVisible":false}})");
  EXPECT_FALSE(store.options().time_scale.border_visible);
  // The existing borderVisible keeps its place although the patch names rightOffset first; only
  // the new key is appended.
  EXPECT_EQ(compact(*store.document().if_object()->find("timeScale")),
            R"({"borderVisible":false,"borderColor":"#262626","rightOffset":5})");
}

TEST(ChartOptionsStore, NestedPatchesKeepTheirSiblings) {
  ChartOptionsStore store;
  apply(store, R"({"grid":{"vertLines":{"visible":false}}})");
  ChartOptions expected;
  expected.grid.vert_lines.visible = false;
  EXPECT_EQ(store.options(), expected);

  apply(store, R"({"rightPriceScale":{"textColor":"#fff"}})");
  apply(store, R"({"rightPriceScale":{"textColor":null}})");
  // A null text colour reads as unset, which equals the default, so only the grid change is left.
  EXPECT_EQ(store.options(), expected);

  // A patch that carries only a border colour leaves the stored "visible" false.
  apply(store, R"({"leftPriceScale":{"borderColor":"#515151"}})");
  // Read alone, a left scale without "visible" would be shown. Here the merge keeps the false that
  // the starting document already holds.
  EXPECT_FALSE(store.options().left_price_scale.visible);
  apply(store, R"({"layout":{"fontSize":-3.5}})");
  EXPECT_EQ(store.options().layout.font_size, -3.5);
}

TEST(ChartOptionsStore, AnUnreadableDocumentPutsTheBuiltInRecordInForceUntilItIsMended) {
  ChartOptionsStore store;
  apply(store, R"({"layout":{"textColor":"#515151"},"crosshair":{"mode":7}})");
  EXPECT_EQ(store.options().crosshair.mode, 7);

  apply(store, R"({"crosshair":{"mode":256}})");
  // One code above 255 fails the whole read, so the text colour set earlier falls back as well,
  // not just the mode.
  EXPECT_EQ(store.options(), ChartOptions{});
  EXPECT_EQ(compact(*store.document().if_object()->find("crosshair")->if_object()->find("mode")), "256");

  // Stored, but not in force while the document still does not read.
  apply(store, R"({"layout":{"mutedTextColor":"#f7f7f7"}})");
  EXPECT_EQ(store.options(), ChartOptions{});

  // Mending the mode brings back everything stored so far, including the muted colour that arrived
  // while the document was unreadable.
  apply(store, R"({"crosshair":{"mode":3}})");
  EXPECT_EQ(store.options().crosshair.mode, 3);
  EXPECT_EQ(store.options().layout.text_color, "#515151");
  EXPECT_EQ(store.options().layout.muted_text_color, "#f7f7f7");
  // All four patches count, also the two that left the document unreadable.
  EXPECT_EQ(store.revision(), 4U);
}

TEST(ChartOptionsStore, AGroupReplacedByNullReadsAgainFromItsOwnDefaults) {
  ChartOptionsStore store;
  apply(store, R"({"watermark":{"text":"lost"}})");
  apply(store, R"({"watermark":null})");
  // A null group does not read as an object, so the whole built-in record applies.
  EXPECT_EQ(store.options(), ChartOptions{});
  apply(store, R"({"watermark":{"visible":true}})");
  ChartOptions expected;
  // The object replaced the null outright, so the earlier text is gone and the other fields come
  // from the group's defaults.
  expected.watermark.visible = true;
  EXPECT_EQ(store.options(), expected);

  // Null followed by an empty object wipes the stored "visible" false. The group's own default is
  // true, so the left scale now shows.
  apply(store, R"({"leftPriceScale":null})");
  apply(store, R"({"leftPriceScale":{}})");
  EXPECT_TRUE(store.options().left_price_scale.visible);
}

}  // namespace
}  // namespace lumetracharts::core
