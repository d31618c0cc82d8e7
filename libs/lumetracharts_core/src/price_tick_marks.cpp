#include "lumetracharts_core/price_tick_marks.hpp"

#include <cmath>
#include <limits>

#include "detail/scale_support.hpp"
#include "fatal_error.hpp"
#include "lumetracharts_core/price_scale.hpp"

namespace lumetracharts::core {

namespace {

constexpr double kEpsilon = 1e-14;

bool at_least(double a, double b) {
  return a >= b - kEpsilon;
}

bool is_power_of_ten(std::uint64_t value) {
  if (value < 10)
    return false;
  while (value % 10 == 0)
    value /= 10;
  return value == 1;
}

}  // namespace

PriceTickSpanCalculator::PriceTickSpanCalculator(std::uint64_t base, std::array<double, 3> divisors)
    : divisors_(divisors), base_(base) {
  auto push = [this](double divisor) { fractional_[fractional_count_++] = divisor; };
  if (base == 0 || base == 1 || is_power_of_ten(base)) {
    push(2.0);
    push(2.5);
    push(2.0);
    return;
  }
  // Only the base's factors 2 and 5 can be divided out evenly; a factor 5 is
  // taken as 2 then 2.5 so the steps stay on round values.
  auto b = static_cast<std::int64_t>(base);
  while (fractional_count_ < 101) {
    if (b % 2 == 0) {
      push(2.0);
      b /= 2;
    } else if (b % 5 == 0) {
      push(2.0);
      push(2.5);
      b /= 5;
    } else {
      break;
    }
    if (b == 1)
      break;
  }
}

double PriceTickSpanCalculator::start_span(double high, double low) {
  // fmax takes 0 when the exponent is NaN. A range beyond 1e308 (or wider than
  // the largest double) starts at 1e308: an infinite span divides into itself
  // forever.
  constexpr double kLargestPowerOfTen = 308.0;
  return std::pow(10.0, std::fmin(std::fmax(std::ceil(std::log10(high - low)), 0.0), kLargestPowerOfTen));
}

double PriceTickSpanCalculator::tick_span(double high, double low, double min_step) const {
  return tick_span_from(start_span(high, low), min_step);
}

double PriceTickSpanCalculator::tick_span_from(double start, double min_step) const {
  const double min_move = base_ == 0 ? 0.0 : 1.0 / static_cast<double>(base_);
  double span = start;

  if (at_least(span, min_move)) {
    std::size_t i = 0;
    while (at_least(span, 1.0) && span > min_move + kEpsilon && at_least(span, min_step * divisors_[i])) {
      span /= divisors_[i];
      i = (i + 1) % divisors_.size();
      if (!at_least(span, min_move))
        break;
    }
  }
  if (span <= min_move + kEpsilon)
    span = min_move;
  span = std::fmax(span, 1.0);

  if (fractional_count_ > 0 && std::fabs(span - 1.0) < kEpsilon && span > min_move + kEpsilon) {
    std::size_t i = 0;
    while (at_least(span, min_step * fractional_[i])) {
      span /= fractional_[i];
      if (!(span > min_move + kEpsilon))
        break;
      i = (i + 1) % fractional_count_;
    }
  }
  return span;
}

PriceTickSpans::PriceTickSpans(std::uint64_t base)
    : calculators_{PriceTickSpanCalculator(base, {2.0, 2.5, 2.0}),
                   PriceTickSpanCalculator(base, {2.0, 2.0, 2.5}),
                   PriceTickSpanCalculator(base, {2.5, 2.0, 2.0})} {}

double PriceTickSpans::span(double high, double low, double height, double min_spacing) const {
  if (high < low)
    detail::fatal_error("high < low");
  const double min_step = (high - low) * min_spacing / height;
  const double start = PriceTickSpanCalculator::start_span(high, low);
  double best = std::numeric_limits<double>::infinity();
  for (const auto& calculator : calculators_)
    best = std::fmin(best, calculator.tick_span_from(start, min_step));
  return best;
}

double compute_price_tick_span(double high, double low, std::uint64_t base, double height,
                               double min_spacing) {
  return PriceTickSpans(base).span(high, low, height, min_spacing);
}

std::vector<PriceTickMark> PriceScale::tick_marks(std::uint64_t base, double inset) const {
  std::vector<PriceTickMark> out;
  tick_marks(base, inset, out);
  return out;
}

void PriceScale::tick_marks(std::uint64_t base, double inset, std::vector<PriceTickMark>& out) const {
  out.clear();
  if (!usable())
    return;
  const bool logarithmic = mode_ == PriceScaleMode::Logarithmic;
  double bottom = internal_at(height_ - 1.0);
  double top = internal_at(0.0);
  if (logarithmic) {
    bottom = from_log(bottom, log_parameters());
    top = from_log(top, log_parameters());
  }
  const double hi = std::fmax(bottom, top);
  const double lo = std::fmin(bottom, top);
  if (hi == lo)
    return;

  const double min_spacing = std::ceil(font_size_ * tick_spacing_factor_);
  // Logarithmic mode chooses a new step at every mark: the divisor lists are
  // built once for the whole walk.
  const PriceTickSpans spans(base);
  double step = spans.span(hi, lo, height_, min_spacing);
  const double remainder = std::fmod(hi, step);
  double v = hi - (remainder < 0.0 ? remainder + step : remainder);

  // The step keeps the walk to about height / min_spacing candidates (per
  // accepted mark in logarithmic mode, where the step is recomputed). Deep
  // zoom can make the step vanish against v in floating point, so the walk is
  // bounded by that count rather than trusted to reach the lower end.
  const std::uint64_t per_step = detail::saturating_u64(height_ / std::fmax(min_spacing, 1.0)) + 2;
  std::uint64_t limit = per_step;
  if (logarithmic)
    limit = per_step > (std::uint64_t{1} << 31) ? std::numeric_limits<std::uint64_t>::max()
                                                : per_step * (per_step + 1);

  const LogParameters log = log_parameters();
  std::optional<double> last_y;
  for (std::uint64_t candidate = 0; candidate < limit && v > lo; ++candidate) {
    const double internal = logarithmic ? to_log(v, log) : v;
    const double y = local_y_of(internal);
    const bool inside = inset <= y && y <= height_ - 1.0 - inset;
    if (inside && (!last_y || std::fabs(y - *last_y) >= min_spacing)) {
      out.push_back({top_ + y, v});
      last_y = y;
      // Log values crowd towards the top, so the price step shrinks as they fall.
      if (logarithmic)
        step = spans.span(v, lo, height_, min_spacing);
    }
    v -= step;
  }
}

}  // namespace lumetracharts::core
