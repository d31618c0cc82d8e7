/*
 * Tests the mapping between prices and vertical pixel coordinates. A price first becomes an
 * internal value that depends on the mode and, for the percentage and indexed modes, on a base
 * price; the range, height, top, margins and inversion then place it. The stored range is in
 * internal units, so a mode change must convert or drop it. A revision number moves when visible
 * state changes, and several tests check that it stays put otherwise.
 */
#include "lumetracharts_core/price_scale.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace lumetracharts::core {
namespace {

// Zero margins let the range fill the height exactly, which keeps the expected coordinates easy to
// work out.
PriceScale bare_scale(double height, PriceRange range, double top = 0.0) {
  PriceScale scale(0.0, 0.0);
  scale.set_height(height);
  scale.set_top(top);
  scale.set_range(range);
  return scale;
}

TEST(PriceScale, MapsTheRangeOntoTheHeightWithTopAndInversion) {
  // Pixels run from 0 to height - 1, so a height of 101 gives 100 steps and one price unit per
  // pixel. Price 25 is 75 below the maximum, and 40 + 75 is 115.
  PriceScale scale = bare_scale(101.0, {0.0, 100.0}, 40.0);
  EXPECT_DOUBLE_EQ(scale.price_to_coordinate(100.0, 0.0), 40.0);
  EXPECT_DOUBLE_EQ(scale.price_to_coordinate(0.0, 0.0), 140.0);
  EXPECT_DOUBLE_EQ(scale.price_to_coordinate(25.0, 0.0), 115.0);
  scale.set_invert_scale(true);
  EXPECT_DOUBLE_EQ(scale.price_to_coordinate(100.0, 0.0), 140.0);
  EXPECT_DOUBLE_EQ(scale.price_to_coordinate(0.0, 0.0), 40.0);
}

TEST(PriceScale, CreationMarginsKeepTheRangeOffTheEdges) {
  // The default margins take 20 of 100 pixels above and 10 below. The maximum sits at 20 and the
  // minimum at 100 - 10 - 1 = 89.
  PriceScale scale;
  scale.set_height(100.0);
  scale.set_range({0.0, 1.0});
  EXPECT_DOUBLE_EQ(scale.price_to_coordinate(1.0, 0.0), 20.0);
  EXPECT_DOUBLE_EQ(scale.price_to_coordinate(0.0, 0.0), 89.0);
  // Pixel margins add to the fractions.
  scale.set_margin_pixels(5.0, 3.0);
  EXPECT_DOUBLE_EQ(scale.price_to_coordinate(1.0, 0.0), 25.0);
  EXPECT_DOUBLE_EQ(scale.price_to_coordinate(0.0, 0.0), 86.0);
}

TEST(PriceScale, UnusableScaleAnswersItsTopEdge) {
  PriceScale no_range;
  no_range.set_height(100.0);
  no_range.set_top(7.0);
  // With no range there is nothing to divide by, so each price maps to the top edge and the
  // inverse gives 0.
  EXPECT_EQ(no_range.price_to_coordinate(5.0, 1.0), 7.0);
  EXPECT_EQ(no_range.coordinate_to_price(50.0, 1.0), 0.0);
  EXPECT_TRUE(no_range.tick_marks(100, 0.0).empty());

  PriceScale flat = bare_scale(100.0, {3.0, 3.0});
  EXPECT_FALSE(flat.usable());
  EXPECT_EQ(flat.price_to_coordinate(3.0, 0.0), 0.0);
  // The percentage inverse still runs on r = 0: 0 % above the base is the base.
  flat.set_mode(PriceScaleMode::Percentage);
  EXPECT_EQ(flat.coordinate_to_price(50.0, 40.0), 40.0);
}

TEST(PriceScale, ProjectionGivesTheSameCoordinatesBitForBit) {
  const double inf = std::numeric_limits<double>::infinity();
  const double prices[] = {0.0,    -0.0,  1e-16, 0.37, 25.0, 99.99,
                           4123.5, -12.0, 1e300, inf,  -inf, std::nan("")};
  const double bases[] = {40.0, -40.0, 0.0};
  for (const auto mode : {PriceScaleMode::Normal, PriceScaleMode::Logarithmic, PriceScaleMode::Percentage,
                          PriceScaleMode::IndexedTo100}) {
    for (const bool invert : {false, true}) {
      // The set mixes a scale with margins and a wide range, a plain one, a flat one and one left
      // without height or range, so the unusable paths are compared too.
      PriceScale scales[] = {PriceScale(), bare_scale(101.0, {0.0, 100.0}, 40.0),
                             bare_scale(100.0, {3.0, 3.0}), PriceScale()};
      scales[0].set_height(333.0);
      scales[0].set_top(101.0);
      scales[0].set_margin_pixels(5.0, 3.0);
      scales[0].set_range({-7.25, 5012.5});
      for (PriceScale& scale : scales) {
        scale.set_mode(mode);
        scale.set_invert_scale(invert);
        const PriceProjection project(scale);
        for (const double base : bases) {
          for (const double price : prices) {
            SCOPED_TRACE(::testing::Message() << "mode " << static_cast<int>(mode) << " invert " << invert
                                              << " base " << base << " price " << price);
            // Comparing bits catches what double equality misses: NaN differs from itself, and
            // -0.0 equals 0.0.
            EXPECT_EQ(std::bit_cast<std::uint64_t>(project(price, base)),
                      std::bit_cast<std::uint64_t>(scale.price_to_coordinate(price, base)));
          }
        }
      }
    }
  }
}

TEST(PriceScale, InternalValuesByMode) {
  struct Case {
    PriceScaleMode mode;
    double price;
    double base;
    double expected;
  };
  // Percentages divide by the magnitude of the base, so -55 against -50 is -10, and the indexed
  // form then moves away from zero to -110. The logarithm of 1 is log10(1 + 0.0001) + 4, about
  // 4.0000434. Negative prices mirror positive ones, and prices next to zero become 0.
  constexpr Case kCases[] = {
      {PriceScaleMode::Normal, 55.0, 50.0, 55.0},
      {PriceScaleMode::Percentage, 55.0, 50.0, 10.0},
      {PriceScaleMode::IndexedTo100, 55.0, 50.0, 110.0},
      {PriceScaleMode::Percentage, -55.0, -50.0, -10.0},
      {PriceScaleMode::IndexedTo100, -55.0, -50.0, -110.0},
      {PriceScaleMode::Logarithmic, 0.0, 0.0, 0.0},
      {PriceScaleMode::Logarithmic, 1e-16, 0.0, 0.0},
      {PriceScaleMode::Logarithmic, 1.0, 0.0, 4.0 + 0.0000434272768626696},
      {PriceScaleMode::Logarithmic, -1.0, 0.0, -(4.0 + 0.0000434272768626696)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.price);
    PriceScale scale;
    scale.set_mode(c.mode);
    EXPECT_NEAR(scale.to_internal(c.price, c.base), c.expected, 1e-12);
  }
}

TEST(PriceScale, RangeToInternalOrdersTheEndsAndRefusesABaseOfZero) {
  PriceScale scale;
  scale.set_mode(PriceScaleMode::Percentage);
  EXPECT_EQ(*scale.range_to_internal({40.0, 60.0}, 50.0), (PriceRange{-20.0, 20.0}));
  // (40 + 50) / 50 is 180 % and (60 + 50) / 50 is 220 %. A base of zero has no percentage at all,
  // so the conversion is refused.
  EXPECT_EQ(*scale.range_to_internal({40.0, 60.0}, -50.0), (PriceRange{180.0, 220.0}));
  EXPECT_FALSE(scale.range_to_internal({40.0, 60.0}, 0.0));
}

TEST(PriceScale, CoordinateToPriceUndoesPriceToCoordinateInEveryMode) {
  struct Case {
    PriceScaleMode mode;
    double base;
  };
  constexpr Case kCases[] = {
      {PriceScaleMode::Normal, 0.0},        {PriceScaleMode::Logarithmic, 0.0},
      {PriceScaleMode::Percentage, 80.0},   {PriceScaleMode::Percentage, -80.0},
      {PriceScaleMode::IndexedTo100, 80.0}, {PriceScaleMode::IndexedTo100, -80.0},
  };
  for (const auto& c : kCases) {
    for (const bool inverted : {false, true}) {
      SCOPED_TRACE(testing::Message()
                   << static_cast<int>(c.mode) << " base " << c.base << " inverted " << inverted);
      PriceScale scale;
      scale.set_mode(c.mode);
      scale.set_height(400.0);
      scale.set_top(30.0);
      scale.set_invert_scale(inverted);
      const double sign = c.base < 0.0 ? -1.0 : 1.0;
      // The range has to be converted after the mode is set, because it is stored in that mode's
      // units. For a negative base the pair passed in is {-50, -150}, and the conversion must put
      // it in order, since set_range ignores an inverted range.
      scale.set_range(*scale.range_to_internal({50.0 * sign, 150.0 * sign}, c.base));
      for (const double magnitude : {60.0, 100.0, 149.0}) {
        const double price = magnitude * sign;
        const double y = scale.price_to_coordinate(price, c.base);
        EXPECT_NEAR(scale.coordinate_to_price(y, c.base), price, 1e-9 * magnitude);
      }
    }
  }
}

TEST(PriceScale, LogParametersWidenTheExponentForNarrowPrices) {
  // For spreads below 1 the exponent grows by the rounded-up size of the logarithm: log10(0.004)
  // is about -2.4, so 4 + 3 = 7, and 0.5 gives 4 + 1 = 5. Spreads of 1 or more, near zero or NaN
  // keep the defaults.
  EXPECT_EQ(PriceScale::log_parameters(0.004), (LogParameters{7, 1e-7}));
  EXPECT_EQ(PriceScale::log_parameters(5.0), DEFAULT_LOG_PARAMETERS);
  EXPECT_EQ(PriceScale::log_parameters(1.0), DEFAULT_LOG_PARAMETERS);
  EXPECT_EQ(PriceScale::log_parameters(1e-16), DEFAULT_LOG_PARAMETERS);
  EXPECT_EQ(PriceScale::log_parameters(std::nan("")), DEFAULT_LOG_PARAMETERS);
  EXPECT_EQ(PriceScale::log_parameters(0.5).exponent, 5);
}

TEST(PriceScale, AutoScaleStepSeedsPadsAndTracksTheSource) {
  PriceScale fresh;
  const auto revision = fresh.revision();
  fresh.update_range(std::nullopt, 0.01);
  EXPECT_EQ(*fresh.range(), (PriceRange{-0.5, 0.5}));
  EXPECT_NE(fresh.revision(), revision);
  const auto seeded = fresh.revision();
  // Without source data the seeded range is kept, and a step that changes nothing must not move
  // the revision.
  fresh.update_range(std::nullopt, 0.01);
  EXPECT_EQ(fresh.revision(), seeded);

  PriceScale flat;
  flat.update_range(PriceRange{10.0, 10.0}, 0.25);
  // A flat range has no height to map, so it is padded by five price steps on each side: 5 * 0.25
  // is 1.25.
  EXPECT_EQ(*flat.range(), (PriceRange{8.75, 11.25}));
  EXPECT_EQ(flat.price_step(), 0.25);
  // A refused step keeps the last one, so a flat range still gets its padding.
  flat.update_range(PriceRange{20.0, 20.0}, std::nan(""));
  EXPECT_EQ(*flat.range(), (PriceRange{18.75, 21.25}));

  PriceScale spread;
  spread.update_range(PriceRange{3.0, 7.0}, 1.0);
  EXPECT_EQ(*spread.range(), (PriceRange{3.0, 7.0}));
  const auto settled = spread.revision();
  spread.update_range(PriceRange{3.0, 7.0}, 1.0);
  EXPECT_EQ(spread.revision(), settled);
}

TEST(PriceScale, LogarithmicAutoScaleRefitsItsParametersToTheVisiblePrices) {
  PriceScale scale;
  scale.set_mode(PriceScaleMode::Logarithmic);
  // The source range arrives as logarithms under the current parameters. Its prices differ by
  // 0.004, which calls for exponent 7, so the stored range must be rewritten with the new
  // parameters. Reading it back with the old ones would give other prices.
  scale.update_range(PriceRange{to_log(1.0, DEFAULT_LOG_PARAMETERS), to_log(1.004, DEFAULT_LOG_PARAMETERS)},
                     0.001);
  EXPECT_EQ(scale.log_parameters(), (LogParameters{7, 1e-7}));
  EXPECT_NEAR(from_log(scale.range()->min, scale.log_parameters()), 1.0, 1e-12);
  EXPECT_NEAR(from_log(scale.range()->max, scale.log_parameters()), 1.004, 1e-12);
}

TEST(PriceScale, ModeChangesKeepWhatCanBeTakenBackToPrices) {
  PriceScale scale;
  scale.set_auto_scale(false);
  scale.set_range({10.0, 20.0});
  scale.set_mode(PriceScaleMode::Logarithmic);
  scale.set_mode(PriceScaleMode::Normal);
  ASSERT_TRUE(scale.range());
  EXPECT_NEAR(scale.range()->min, 10.0, 1e-9);
  EXPECT_NEAR(scale.range()->max, 20.0, 1e-9);

  const auto revision = scale.revision();
  // No base price is passed to set_mode, so a normal range cannot become percentages. The range is
  // dropped and auto scale turned back on, which lets the next update supply a new one.
  scale.set_mode(PriceScaleMode::Percentage);
  EXPECT_FALSE(scale.range());
  EXPECT_TRUE(scale.auto_scale());
  EXPECT_NE(scale.revision(), revision);
  scale.set_mode(PriceScaleMode::Normal);
  EXPECT_FALSE(scale.range());
}

TEST(PriceScale, ScaleDragStartsOnlyOnAManualUsableScale) {
  PriceScale automatic = bare_scale(100.0, {0.0, 10.0}, 20.0);
  automatic.begin_scale_drag(50.0);
  EXPECT_FALSE(automatic.pan_anchor());

  PriceScale flat = bare_scale(100.0, {5.0, 5.0});
  flat.set_auto_scale(false);
  flat.begin_scale_drag(50.0);
  EXPECT_FALSE(flat.pan_anchor());

  PriceScale manual = bare_scale(100.0, {0.0, 10.0}, 20.0);
  manual.set_auto_scale(false);
  const auto revision = manual.revision();
  manual.begin_scale_drag(50.0);
  // The anchor is measured from the top edge of the scale: 50 - 20 is 30.
  EXPECT_EQ(*manual.pan_anchor(), 30.0);
  EXPECT_EQ(*manual.gesture_start_range(), (PriceRange{0.0, 10.0}));
  EXPECT_EQ(manual.revision(), revision);
  // A second start during a drag is ignored; it would otherwise move the anchor to 50 and lose the
  // starting range.
  manual.begin_scale_drag(70.0);
  EXPECT_EQ(*manual.pan_anchor(), 30.0);
  manual.end_gesture();
  EXPECT_FALSE(manual.pan_anchor());
  EXPECT_FALSE(manual.gesture_start_range());
}

TEST(PriceScale, TextColourChangesCountOnce) {
  PriceScale scale;
  const auto revision = scale.revision();
  scale.set_text_color(std::nullopt);
  EXPECT_EQ(scale.revision(), revision);
  scale.set_text_color("#fff");
  scale.set_text_color("#fff");
  EXPECT_EQ(scale.revision(), revision + 1);
  scale.set_text_color(std::nullopt);
  EXPECT_EQ(scale.revision(), revision + 2);
}

TEST(PriceScale, SettersIgnoreValuesThatAreNotFinite) {
  PriceScale scale = bare_scale(100.0, {0.0, 10.0});
  const auto revision = scale.revision();
  const double nan = std::nan("");
  scale.set_height(nan);
  scale.set_top(std::numeric_limits<double>::infinity());
  scale.set_range({nan, 1.0});
  scale.set_range({5.0, 1.0});
  // Setting the present height again is valid but changes nothing, so it must not count as a
  // revision either.
  scale.set_height(100.0);
  EXPECT_EQ(scale.revision(), revision);
  EXPECT_EQ(*scale.range(), (PriceRange{0.0, 10.0}));
}

TEST(PriceScale, MagnetCandidatesFollowTheSelectorsAndSkipGaps) {
  const PriceScale scale = bare_scale(101.0, {0.0, 100.0});
  const auto positions = [&](std::span<const double> row, std::span<const std::uint8_t> selectors) {
    const MagnetCandidates candidates = scale.magnet_candidates(row, selectors, 0.0);
    // The positions are copied out because the candidates object is local to the lambda.
    return std::vector<double>(candidates.positions().begin(), candidates.positions().end());
  };
  const double ohlc[] = {10.0, 40.0, std::nan(""), 20.0};
  const std::uint8_t all[] = {0, 1, 2, 3};
  // Here a coordinate is 100 minus the price, so 10, 40 and 20 give 90, 60 and 80 in selector
  // order. The NaN entry is skipped rather than placed.
  EXPECT_EQ(positions(ohlc, all), (std::vector<double>{90.0, 60.0, 80.0}));
  const std::uint8_t close_only[] = {3};
  EXPECT_EQ(positions(ohlc, close_only), (std::vector<double>{80.0}));
  const double single[] = {25.0};
  // A row with one value answers every selector with that value, and the repeats are kept.
  EXPECT_EQ(positions(single, all), (std::vector<double>{75.0, 75.0, 75.0, 75.0}));
}

}  // namespace
}  // namespace lumetracharts::core
