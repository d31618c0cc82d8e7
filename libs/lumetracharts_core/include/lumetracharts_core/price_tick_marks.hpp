// Price tick marks: the tick-span calculator that picks a round step (1, 2,
// 2.5, 4 or 5 times a power of ten, never finer than the minimum price move)
// and the mark record that PriceScale::tick_marks walks out of a scale's
// visible range. Pure values; the calculators keep their divisor lists inline,
// so choosing a step allocates nothing, and PriceTickSpans builds the lists
// once for callers that choose many steps over one base.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace lumetracharts::core {

struct PriceTickMark {
  // Frame coordinates, the scale's top included.
  double y;
  // Internal value of the scale, except in logarithmic mode, where it is the price.
  double value;
  friend bool operator==(const PriceTickMark&, const PriceTickMark&) = default;
};

class PriceTickSpanCalculator {
 public:
  // Largest fractional divisor list the factor walk can build.
  static constexpr std::size_t MAX_FRACTIONAL_DIVISORS = 102;

  // `base` is the price base (its reciprocal is the minimum move); the
  // integral divisors are applied cyclically while the step is 1 or more.
  PriceTickSpanCalculator(std::uint64_t base, std::array<double, 3> divisors);

  double tick_span(double high, double low, double min_step) const;
  // The walk of tick_span from its first candidate, the power of ten at or
  // above high - low (start_span), which callers of several orders share.
  double tick_span_from(double start, double min_step) const;
  static double start_span(double high, double low);

  std::uint64_t base() const { return base_; }
  const std::array<double, 3>& divisors() const { return divisors_; }
  std::size_t fractional_divisor_count() const { return fractional_count_; }
  double fractional_divisor(std::size_t i) const { return fractional_[i]; }

 private:
  std::array<double, 3> divisors_;
  std::array<double, MAX_FRACTIONAL_DIVISORS> fractional_{};
  std::size_t fractional_count_ = 0;
  std::uint64_t base_;
};

// The three cyclic divisor orders over one base, which between them reach 1,
// 2, 2.5, 4 and 5 times a power of ten.
class PriceTickSpans {
 public:
  explicit PriceTickSpans(std::uint64_t base);

  // The smallest step of the three orders that keeps marks at least
  // `min_spacing` pixels apart on `height` pixels. Aborts with "high < low"
  // when high is below low (a caller's bug).
  double span(double high, double low, double height, double min_spacing) const;

 private:
  std::array<PriceTickSpanCalculator, 3> calculators_;
};

// PriceTickSpans(base).span(high, low, height, min_spacing).
double compute_price_tick_span(double high, double low, std::uint64_t base, double height,
                               double min_spacing);

}  // namespace lumetracharts::core
