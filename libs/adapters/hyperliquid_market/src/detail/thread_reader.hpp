// The wire reader of the calling thread, shared by the trade and candle
// converters so that each thread warms one set of scratch memory.
#pragma once

#include "hyperliquid_market/wire_records.hpp"

namespace torvelane::hyperliquid_market::detail {

WireReader& thread_wire_reader();

}  // namespace torvelane::hyperliquid_market::detail
