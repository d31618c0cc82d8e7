// CanonicalBar, the OHLCV bar every engine series holds, and its validator.
// Prices are mantissas at the series' price scale, the volume at its quantity
// scale. The validator is pure, allocates nothing and may run on any thread.
#pragma once

#include <cstdint>

#include "market_engine/market_event.hpp"

namespace torvelane::market_engine {

inline constexpr std::int64_t NANOS_PER_SECOND = 1'000'000'000;

struct CanonicalBar {
  std::uint64_t source_sequence = 0;
  // Seconds since the Unix epoch.
  std::int64_t open_time = 0;
  // Nanoseconds; its floor division by NANOS_PER_SECOND is open_time.
  std::int64_t exchange_timestamp = 0;
  std::int64_t open = 0;
  std::int64_t high = 0;
  std::int64_t low = 0;
  std::int64_t close = 0;
  std::int64_t volume = 0;

  friend bool operator==(const CanonicalBar&, const CanonicalBar&) = default;
};

// Quotient rounded toward minus infinity; `divisor` must be positive.
constexpr std::int64_t floor_div(std::int64_t dividend, std::int64_t divisor) noexcept {
  const std::int64_t quotient = dividend / divisor;
  return (dividend % divisor != 0 && dividend < 0) ? quotient - 1 : quotient;
}

// Zero or negative prices pass: only their mutual order is checked.
ValidationResult validate_canonical_bar(const CanonicalBar& bar) noexcept;

}  // namespace torvelane::market_engine
