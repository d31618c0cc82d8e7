// The receive path's one walk of a frame: it finds the template id exactly
// as decode_template_id does and keeps, in the same pass, the fields the two
// most frequent messages (last trade, best bid and offer) read, so that
// their decoders take the values without walking the frame again.
// Allocation-free; the kept fields are views into the frame.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "detail/wire_cursor.hpp"
#include "foundation/result.hpp"
#include "rithmic_protocol/market_data.hpp"
#include "rithmic_protocol/protocol_error.hpp"

namespace torvelane::rithmic_protocol::detail {

// Every field number the last trade or the best bid and offer reads.
inline constexpr std::size_t STREAMING_FIELD_SLOTS = 33;

struct StreamingScan {
  std::int32_t template_id = 0;
  // One bit per slot that holds a field.
  std::uint64_t kept = 0;
  // A kept field number came more than once: only the decoder's own walk
  // checks every occurrence.
  bool repeated = false;
  std::array<WireField, STREAMING_FIELD_SLOTS> fields;
};

// False when the frame is malformed; read_inbound_frame then names why.
bool scan_frame(std::span<const std::uint8_t> frame, StreamingScan& scan);

// For a scan of a last trade or a best bid and offer: the answer
// decode_market_data gives for the same frame.
foundation::Result<std::optional<RithmicMarketMessage>, RithmicProtocolError> decode_scanned_market_data(
    std::span<const std::uint8_t> frame, const StreamingScan& scan);

}  // namespace torvelane::rithmic_protocol::detail
