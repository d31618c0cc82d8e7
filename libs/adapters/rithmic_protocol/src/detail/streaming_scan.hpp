// The receive path's one walk of a frame: it finds the template id exactly
// as decode_template_id does and keeps, in the same pass, the fields the two
// most frequent messages (last trade, best bid and offer) read, so that
// their decoders take the values without walking the frame again. Every
// occurrence of a kept field is checked as it goes by, so a repeated field
// needs no second walk. Allocation-free; the kept fields are views into the
// frame.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "detail/wire_cursor.hpp"
#include "foundation/result.hpp"
#include "rithmic_protocol/inbound_dispatch.hpp"
#include "rithmic_protocol/protocol_error.hpp"

namespace torvelane::rithmic_protocol::detail {

// Every field number the last trade or the best bid and offer reads.
inline constexpr std::size_t STREAMING_FIELD_SLOTS = 33;

// The last occurrence of a kept field: a varint's or fixed value's bits, or
// a run's length and its first byte. No initialisers: a scan leaves the slots
// a frame does not carry untouched instead of clearing them for every frame.
struct ScannedField {
  std::uint64_t bits;
  const char* run;

  std::string_view text() const { return {run, static_cast<std::size_t>(bits)}; }
};

struct StreamingScan {
  std::int32_t template_id = 0;
  // One bit per slot that holds a field.
  std::uint64_t kept = 0;
  // One bit per slot an occurrence of which had another wire type than the
  // field's own, or was a text that was not UTF-8 and came again later (the
  // last occurrence's text is checked by the decoder that reads it).
  std::uint64_t refused = 0;
  // Set only for the slots in `kept`.
  std::array<ScannedField, STREAMING_FIELD_SLOTS> fields;
};

// False when the frame is malformed; read_inbound_frame then names why.
bool scan_frame(std::span<const std::uint8_t> frame, StreamingScan& scan);

// For a scan of a last trade or a best bid and offer: the answer
// decode_market_data gives for the same frame, as the dispatch answers it.
foundation::Result<InboundMessage, RithmicProtocolError> decode_scanned_market_data(
    const StreamingScan& scan);

}  // namespace torvelane::rithmic_protocol::detail
