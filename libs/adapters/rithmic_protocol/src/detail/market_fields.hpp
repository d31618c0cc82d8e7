// Shared pieces of the market-data decoders: field numbers, the exchange-time
// rules and the read-only field helper.
#pragma once

#include <cstdint>
#include <optional>

#include "detail/field_reading.hpp"
#include "foundation/result.hpp"
#include "rithmic_protocol/market_data.hpp"

namespace torvelane::rithmic_protocol::detail {

namespace market_field {
inline constexpr std::uint32_t USER_MSG = 132760;
inline constexpr std::uint32_t RQ_HANDLER_RP_CODE = 132764;
inline constexpr std::uint32_t RP_CODE = 132766;
inline constexpr std::uint32_t SYMBOL = 110100;
inline constexpr std::uint32_t EXCHANGE = 110101;
inline constexpr std::uint32_t SEQUENCE_NUMBER = 112002;
inline constexpr std::uint32_t EXCHANGE_ORDER_ID = 149238;
inline constexpr std::uint32_t PRESENCE_BITS = 149138;
inline constexpr std::uint32_t SSBOE = 150100;
inline constexpr std::uint32_t USECS = 150101;
inline constexpr std::uint32_t SOURCE_SSBOE = 150400;
inline constexpr std::uint32_t SOURCE_USECS = 150401;
inline constexpr std::uint32_t SOURCE_NSECS = 150404;
inline constexpr std::uint32_t JOP_SSBOE = 150600;
inline constexpr std::uint32_t JOP_NSECS = 150604;
inline constexpr std::uint32_t CLEAR_BITS = 154571;
}  // namespace market_field

// A field decoded for its wire format only.
template <typename T>
WireResult<bool> read_only(WireResult<T> value) {
  if (!value)
    return foundation::fail(value.error());
  return true;
}

// ssboe present, at least 0; usecs (0 when absent) below one million.
foundation::Result<RithmicTimestamp, RithmicProtocolError> required_time(std::optional<std::int32_t> ssboe,
                                                                         std::optional<std::uint32_t> usecs);
// No time when neither is present; usecs alone is a missing ssboe.
foundation::Result<std::optional<RithmicTimestamp>, RithmicProtocolError> optional_time(
    std::optional<std::int32_t> ssboe, std::optional<std::uint32_t> usecs);

// The depth-by-order templates 116, 160 and 161.
foundation::Result<RithmicMarketMessage, RithmicProtocolError> decode_depth_snapshot(
    std::span<const std::uint8_t> frame);
foundation::Result<RithmicMarketMessage, RithmicProtocolError> decode_depth_by_order(
    std::span<const std::uint8_t> frame);
foundation::Result<RithmicMarketMessage, RithmicProtocolError> decode_depth_by_order_end(
    std::span<const std::uint8_t> frame);

}  // namespace torvelane::rithmic_protocol::detail
