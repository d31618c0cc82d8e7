/*
 * Derives wall and market time from one start reading by adding the steady time elapsed, plain for
 * the wall and multiplied for the market, with sums held inside the 64-bit range.
 */
#include "market_clock.hpp"

#include <algorithm>
#include <limits>

namespace torvelane::market_runtime::testing {

namespace {

constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  // A sum overflows only when both addends share a sign, so the sign of b tells which end was
  // passed.
  return __builtin_add_overflow(a, b, &sum) ? (b > 0 ? MAX : std::numeric_limits<std::int64_t>::min()) : sum;
}

}  // namespace

MarketClock::MarketClock(std::int64_t wall_ms_at_start, SteadyClock::time_point start, std::uint32_t speed,
                         std::chrono::minutes behind)
    : wall_at_start_(wall_ms_at_start),
      start_(start),
      speed_(std::max<std::uint32_t>(speed, 1)),
      market_at_start_(saturating_add(
          wall_ms_at_start, -std::chrono::duration_cast<std::chrono::milliseconds>(behind).count())) {}

std::int64_t MarketClock::elapsed_ms(SteadyClock::time_point now) const {
  if (now <= start_)
    return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(now - start_).count();
}

std::int64_t MarketClock::wall_ms(SteadyClock::time_point now) const {
  return saturating_add(wall_at_start_, elapsed_ms(now));
}

std::int64_t MarketClock::market_ms(SteadyClock::time_point now) const {
  const std::int64_t elapsed = elapsed_ms(now);
  std::int64_t sped = 0;
  if (__builtin_mul_overflow(elapsed, static_cast<std::int64_t>(speed_), &sped))
    sped = MAX;
  // At speed 60 and 60 minutes behind, 61 s elapsed give 3,660,000 - 3,600,000 = 60,000 ms past
  // the start, still under the wall's 61,000.
  return std::min(saturating_add(market_at_start_, sped), wall_ms(now));
}

}  // namespace torvelane::market_runtime::testing
