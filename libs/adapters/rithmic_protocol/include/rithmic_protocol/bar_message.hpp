// Live and replayed time and tick bars, and the end of a bar replay, decoded
// into checked records that own their texts and key lists. Pure.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "foundation/result.hpp"
#include "rithmic_protocol/envelope.hpp"
#include "rithmic_protocol/protocol_error.hpp"
#include "rithmic_protocol/request.hpp"

namespace torvelane::rithmic_protocol {

inline constexpr std::size_t MAX_TICK_BAR_KEYS = 10'000;

// Prices are finite with low <= open, close <= high; counts are as received.
struct TimeBarRecord {
  std::string symbol;
  std::string exchange;
  // Decimal text as the gateway sends it: seconds for minute bars.
  std::string period;
  TimeBarUnit unit = TimeBarUnit::Minute;
  // Unix seconds, at least 0.
  std::int32_t marker = 0;
  double open = 0.0;
  double high = 0.0;
  double low = 0.0;
  double close = 0.0;
  std::optional<std::int64_t> num_trades;
  std::optional<std::int64_t> volume;
  std::optional<std::int64_t> bid_volume;
  std::optional<std::int64_t> ask_volume;
  friend bool operator==(const TimeBarRecord&, const TimeBarRecord&) = default;
};

struct TickBarKey {
  // Empty for every key of a bar that came without sequence numbers.
  std::string sequence;
  // Unix seconds, at least 0.
  std::int32_t seconds = 0;
  // Below 1,000,000.
  std::uint32_t microseconds = 0;
  friend bool operator==(const TickBarKey&, const TickBarKey&) = default;
};

struct TickBarRecord {
  std::string symbol;
  std::string exchange;
  // Ticks per bar as decimal text.
  std::string type_specifier;
  // 1 to 10,000, wire order.
  std::vector<TickBarKey> keys;
  double open = 0.0;
  double high = 0.0;
  double low = 0.0;
  double close = 0.0;
  std::optional<std::int64_t> num_trades;
  std::optional<std::int64_t> volume;
  std::optional<std::int64_t> bid_volume;
  std::optional<std::int64_t> ask_volume;
  friend bool operator==(const TickBarRecord&, const TickBarRecord&) = default;
};

enum class BarKind : std::uint8_t { Time, Tick };

struct BarMessage {
  struct TimeBar {
    TimeBarRecord bar;
    // True for a replay answer, false for a live bar.
    bool replayed = false;
    friend bool operator==(const TimeBar&, const TimeBar&) = default;
  };
  struct TickBar {
    TickBarRecord bar;
    bool replayed = false;
    friend bool operator==(const TickBar&, const TickBar&) = default;
  };
  struct ReplayCompleted {
    BarKind bar_kind = BarKind::Time;
    bool success = false;
    friend bool operator==(const ReplayCompleted&, const ReplayCompleted&) = default;
  };
  using Variant = std::variant<TimeBar, TickBar, ReplayCompleted>;
  Variant value;
  friend bool operator==(const BarMessage&, const BarMessage&) = default;
};

// Owns templates 203, 207, 250 and 251.
foundation::Result<BarMessage, RithmicProtocolError> decode_bar_replay(std::span<const std::uint8_t> frame);
foundation::Result<BarMessage, RithmicProtocolError> decode_bar_replay(const InboundFrame& frame);

}  // namespace torvelane::rithmic_protocol
