// ChartTimeframe: the one-byte codes of the timeframes the terminal offers
// (100T, 1m, 3m, 5m, 15m, 30m, 1h, 2h, 4h, 8h, 12h, 1D, 3D, 1W, 1M) and the rule
// by which a typed text picks them out while the user types. Pure; matching
// allocates nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace torvelane::market_engine {

enum class TimeframeUnit : std::uint8_t { Trades, Minutes, Hours, Days, Weeks, Months };

class ChartTimeframe {
 public:
  static constexpr std::uint8_t CODE_COUNT = 15;

  // None for a code of 15 or more.
  static std::optional<ChartTimeframe> from_code(std::uint8_t code) noexcept;

  std::uint8_t code() const noexcept { return code_; }

  // An empty query matches every code. Otherwise the query is a run of ASCII
  // digits and at most one more character: digits alone match when they begin
  // the code's number; digits and a unit letter must name the number exactly
  // and the code's unit (m minutes and M months are case-sensitive; h, d, w
  // and t are not).
  bool matches_query(std::string_view query) const noexcept;

  friend bool operator==(ChartTimeframe, ChartTimeframe) = default;

 private:
  explicit ChartTimeframe(std::uint8_t code) noexcept : code_(code) {}
  std::uint8_t code_;
};

}  // namespace torvelane::market_engine
