// Exchange trade dates of the US futures exchanges: the date follows US
// Central time (America/Chicago in the system's time-zone database, the
// present US rule past the database's table) and turns at 17:00 local time.
// Maps an instant to the index of its trade week or trade month. Total and
// thread-safe; reads no clock.
#pragma once

#include <cstdint>

namespace torvelane::rithmic_protocol {

// Any value other than TradeWeek's zero byte counts as monthly.
enum class TradePeriodKind : std::uint8_t { TradeWeek = 0, TradeMonth = 1 };

inline constexpr std::int64_t CENTRAL_DAYLIGHT_OFFSET_SECONDS = -18'000;
inline constexpr std::int64_t CENTRAL_STANDARD_OFFSET_SECONDS = -21'600;

// The offset of US Central time from UTC at `unix_seconds`: always one of
// the two above (standard time before the zone had one). Without the zone in
// the database, the US rules of 2007 on and of 1987 to 2006 by UTC year.
std::int64_t central_time_offset(std::int64_t unix_seconds);

// Days since 1970-01-01 of the trade date of `unix_seconds`.
std::int64_t exchange_trade_date(std::int64_t unix_seconds);

// Weekly: the day number of the Monday that starts the trade date's week.
// Monthly: year x 12 + month (1 to 12) of the trade date.
std::int64_t exchange_trade_period_index(std::int64_t unix_seconds, TradePeriodKind kind);

}  // namespace torvelane::rithmic_protocol
