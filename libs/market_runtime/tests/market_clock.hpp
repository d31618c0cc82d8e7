// The generated market's clock: market time runs `speed` times as fast as
// real time from a start `behind` the wall clock, until it reaches the wall
// clock, and in step with it from then on. It never runs ahead: the terminal
// reads the wall clock to count a bar down and to tell a forming candle from
// a closed one, so a candle from its future would count down past its bar
// and look like a second open period. Both clocks are read off the steady
// clock from one wall-clock reading at the start, so neither steps back when
// the system clock is set. Immutable; any thread may read it. Test tree only.
#pragma once

#include <chrono>
#include <cstdint>

namespace torvelane::market_runtime::testing {

class MarketClock {
 public:
  using SteadyClock = std::chrono::steady_clock;

  MarketClock(std::int64_t wall_ms_at_start, SteadyClock::time_point start, std::uint32_t speed,
              std::chrono::minutes behind);

  std::uint32_t speed() const { return speed_; }
  // Unix milliseconds of the market at `now`.
  std::int64_t market_ms(SteadyClock::time_point now) const;
  // Unix milliseconds of the wall clock at `now`.
  std::int64_t wall_ms(SteadyClock::time_point now) const;

 private:
  std::int64_t elapsed_ms(SteadyClock::time_point now) const;

  std::int64_t wall_at_start_;
  SteadyClock::time_point start_;
  std::uint32_t speed_;
  std::int64_t market_at_start_;
};

}  // namespace torvelane::market_runtime::testing
