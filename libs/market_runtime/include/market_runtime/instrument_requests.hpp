// The instrument search and selection requests a consumer sends through the
// client interface, which the coordinator forwards to a provider's catalogue
// worker, and their checks on the calling thread. Pure values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "market_engine/publication.hpp"

namespace torvelane::market_runtime {

inline constexpr std::uint32_t INSTRUMENT_SEARCH_LIMIT_MAX = 4096;

struct InstrumentSearchRequest {
  // "rithmic" or "hyperliquid".
  std::string provider;
  // Empty or white space only lists the catalogue.
  std::string query;
  market_engine::ConsumerId consumer = 0;
  // Non-zero; the result is matched to the request by it.
  std::uint64_t request_id = 0;
  // 1 to INSTRUMENT_SEARCH_LIMIT_MAX.
  std::uint32_t limit = 0;

  friend bool operator==(const InstrumentSearchRequest&, const InstrumentSearchRequest&) = default;
};

struct InstrumentSelectionRequest {
  std::string provider;
  // The chosen catalogue instrument; the provider runtime decides how it reads them.
  std::string instrument_id;
  std::string provider_symbol;
  std::string venue_id;
  market_engine::ConsumerId consumer = 0;
  std::uint64_t request_id = 0;
  // Non-zero; travels with the request unchanged.
  std::uint64_t request_word = 0;

  friend bool operator==(const InstrumentSelectionRequest&, const InstrumentSelectionRequest&) = default;
};

// Exactly "rithmic" or "hyperliquid".
bool is_engine_provider_key(std::string_view key) noexcept;
// 1 to 256 bytes without control characters.
bool is_valid_request_identity_text(std::string_view text) noexcept;
// Blank after trimming Unicode white space, or a valid identity text.
bool is_valid_search_query(std::string_view query) noexcept;

}  // namespace torvelane::market_runtime
