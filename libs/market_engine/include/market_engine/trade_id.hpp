// TradeId: the owned text of a trade's identity. Texts up to INLINE_BYTES
// live inside the record, so that a provider's trade ids (R|Protocol's
// "rithmic-local-" with two 64-bit decimals, Hyperliquid's "hl:" with the coin,
// time and trade number) cost no heap allocation per trade; longer texts (the
// trade check refuses them past 256 bytes) are kept on the heap.
//
// InstrumentId: the catalogue id every event's metadata carries
// ("rithmic:CME:ESZ6" is past the 15 bytes a std::string keeps inline).
#pragma once

#include "market_engine/inline_text.hpp"

namespace torvelane::market_engine {

using TradeId = InlineText<55>;
using InstrumentId = InlineText<47>;

}  // namespace torvelane::market_engine
