// Shared pieces of the market-data decoders: field numbers, the exchange-time
// rules and the read-only field helper.
#pragma once

#include <cstdint>
#include <optional>

#include "detail/field_ids.hpp"
#include "detail/field_reading.hpp"
#include "foundation/result.hpp"
#include "rithmic_protocol/market_data.hpp"

namespace torvelane::rithmic_protocol::detail {

namespace market_field {
using namespace field;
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
