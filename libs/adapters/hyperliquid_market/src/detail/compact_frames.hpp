// The "bbo" and "l2Book" frames in the one shape the service sends them, read
// in a single pass without building a tree:
//   {"channel":"bbo","data":{"coin":..,"time":..,"bbo":[level or null,
//   level or null]}}
//   {"channel":"l2Book","data":{"coin":..,"time":..,"levels":[[level,..],
//   [level,..]]}}, the book's data optionally ending in "fast":true or false,
// each level {"px":..,"sz":..,"n":..}, no white space, keys in that order,
// strings of plain printable ASCII without escapes, whole numbers without
// sign or leading zeros, and a book of at most MAX_BOOK_LEVELS_PER_SIDE
// levels a side. Only text that is valid JSON and that the general reader
// would read to the same values matches; anything else answers nothing and
// takes the general road, so the outcome of a frame never depends on which
// road it took. Neither reader touches the heap.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "hyperliquid_market/book_payloads.hpp"
#include "hyperliquid_market/wire_records.hpp"

namespace torvelane::hyperliquid_market::detail {

struct CompactBboFrame {
  // The exact text of the "data" object.
  std::string_view data_text;
  // The payload as the wire reader would bind it; views point into the text.
  WireBboEnvelope envelope;
};

std::optional<CompactBboFrame> read_compact_bbo_frame(std::string_view text) noexcept;

// A book past the documented depth is refused by the book reader anyway, so
// the single pass never needs room for more.
struct CompactBookSide {
  std::array<WireLevel, MAX_BOOK_LEVELS_PER_SIDE> levels{};
  std::size_t count = 0;

  std::span<const WireLevel> view() const noexcept { return std::span(levels).first(count); }
};

struct CompactBookFrame {
  // The exact text of the "data" object.
  std::string_view data_text;
  std::string_view coin;
  std::int64_t time_ms = 0;
  CompactBookSide bids;
  CompactBookSide asks;
};

// Reads into `frame`, whose views then point into `text`; on false `frame`
// holds nothing usable.
bool read_compact_book_frame(std::string_view text, CompactBookFrame& frame) noexcept;

}  // namespace torvelane::hyperliquid_market::detail
