/*
 * Checks how parsed JSON turns into typed option values and how the control points of a curve
 * segment are computed. The option tests pass literal JSON text through one parsing helper and
 * look at what a predicate accepts or at what an optional string holds afterwards.
 */
#include "lumetracharts_engine/option_values.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "foundation/json/parse.hpp"
#include "lumetracharts_engine/curve_control_points.hpp"

namespace lumetracharts::engine {
namespace {

namespace json = torvelane::foundation::json;

json::Value parsed(const char* text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  // A failed parse is recorded without ending the test, so a default value is returned instead of
  // reading an empty result.
  return v ? std::move(v).value() : json::Value();
}

TEST(CurveControlPoints, TangentsUseTheNeighboursAndRepeatTheEnds) {
  // Control points lie a sixth of a neighbour difference away from their end point: for 0 to 1 the
  // second is (6,6) - ((12,0) - (0,0)) / 6 = (4,6), while the first uses point 0 as its own
  // predecessor and gives (1,1).
  const CurvePoint p[] = {{0, 0}, {6, 6}, {12, 0}};
  EXPECT_EQ(catmull_rom_control_points(p, 0, 1), std::pair(CurvePoint{1, 1}, CurvePoint{4, 6}));
  EXPECT_EQ(catmull_rom_control_points(p, 1, 2), std::pair(CurvePoint{8, 6}, CurvePoint{11, 1}));
  const CurvePoint two[] = {{0, 0}, {6, 12}};
  EXPECT_EQ(catmull_rom_control_points(two, 0, 1), std::pair(CurvePoint{1, 2}, CurvePoint{5, 10}));
}

TEST(OptionValues, PositiveFiniteNumbersOfEveryNumberKind) {
  struct Case {
    const char* json;
    bool positive;
  };
  const Case cases[] = {{"3", true},   {"0.5", true},    {"1e300", true}, {"0", false},   {"-0.0", false},
                        {"-2", false}, {"\"3\"", false}, {"null", false}, {"true", false}};
  for (const auto& c : cases)
    EXPECT_EQ(json_is_positive_finite_number(parsed(c.json)), c.positive) << c.json;
}

TEST(OptionValues, TakeStringReplacesOnlyWithAString) {
  std::optional<std::string> field = "old";
  json_take_string(parsed("12"), field);
  json_take_string(parsed("null"), field);
  EXPECT_EQ(field, "old");
  json_take_string(parsed("\"#fff\""), field);
  EXPECT_EQ(field, "#fff");
  std::optional<std::string> unset;
  json_take_string(parsed("\"x\""), unset);
  EXPECT_EQ(unset, "x");
}

}  // namespace
}  // namespace lumetracharts::engine
