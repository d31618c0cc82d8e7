// The data value of the frame last parsed on the calling thread, kept until
// that thread parses its next frame, so that the payload readers need not
// parse the same bytes a second time. Matched by content, never by address.
#pragma once

#include <string_view>

#include "foundation/json/value.hpp"
#include "hyperliquid_market/wire_records.hpp"

namespace torvelane::hyperliquid_market::detail {

// The parsed data of the last frame when `payload` is exactly its data text;
// null otherwise.
const foundation::json::Value* last_frame_data(std::string_view payload);

// The book of the last frame, read already, when that frame was a compact
// "l2Book" frame and `payload` is exactly its data text; null otherwise.
const WireBook* last_frame_book(std::string_view payload);

// The payload of the last frame, read already, when that frame was a compact
// "bbo" frame and `payload` is exactly its data text; null otherwise.
const WireBboEnvelope* last_frame_bbo(std::string_view payload);

}  // namespace torvelane::hyperliquid_market::detail
