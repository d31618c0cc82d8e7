/*
 * Gives each thread one WireReader, built on first use and reused.
 */
#include "detail/thread_reader.hpp"

namespace torvelane::hyperliquid_market::detail {

WireReader& thread_wire_reader() {
  thread_local WireReader reader;
  return reader;
}

}  // namespace torvelane::hyperliquid_market::detail
