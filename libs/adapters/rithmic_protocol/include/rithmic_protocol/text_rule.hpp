// The one rule every text the codec checks must meet, inbound or outbound: not
// empty, at most 256 UTF-8 bytes, no control characters (below U+0020 and
// U+007F to U+009F). Pure and allocation-free.
#pragma once

#include <cstddef>
#include <string_view>

#include "foundation/result.hpp"
#include "rithmic_protocol/protocol_error.hpp"

namespace torvelane::rithmic_protocol {

inline constexpr std::size_t MAX_TEXT_BYTES = 256;

// Checks in the order empty, length, control characters and reports the first
// failure under `field` (a static text). An outbound text that is not UTF-8
// cannot be written as a protobuf string and fails with Decode.
foundation::Result<void, RithmicProtocolError> check_text(std::string_view text, std::string_view field);

}  // namespace torvelane::rithmic_protocol
