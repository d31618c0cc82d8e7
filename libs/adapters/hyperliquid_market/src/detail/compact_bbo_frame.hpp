// A "bbo" frame in the one shape the service sends it, read in a single pass
// without building a tree: {"channel":"bbo","data":{"coin":..,"time":..,
// "bbo":[level or null, level or null]}}, each level {"px":..,"sz":..,"n":..},
// no white space, keys in that order, strings of plain printable ASCII
// without escapes, whole numbers without sign or leading zeros. Only text
// that is valid JSON and that the general reader would read to the same
// values matches; anything else answers nothing and takes the general road,
// so the outcome of a frame never depends on which road it took.
#pragma once

#include <optional>
#include <string_view>

#include "hyperliquid_market/wire_records.hpp"

namespace torvelane::hyperliquid_market::detail {

struct CompactBboFrame {
  // The exact text of the "data" object.
  std::string_view data_text;
  // The payload as the wire reader would bind it; views point into the text.
  WireBboEnvelope envelope;
};

std::optional<CompactBboFrame> read_compact_bbo_frame(std::string_view text) noexcept;

}  // namespace torvelane::hyperliquid_market::detail
