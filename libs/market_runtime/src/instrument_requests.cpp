/*
 * Checks the provider keys and texts of instrument requests: a key must be one of two known
 * providers, and an identity text must be non-empty, bounded in bytes and free of control
 * characters.
 */
#include "market_runtime/instrument_requests.hpp"

#include "market_engine/instrument.hpp"
#include "market_engine/text_rules.hpp"

namespace torvelane::market_runtime {

bool is_engine_provider_key(std::string_view key) noexcept {
  return key == market_engine::RITHMIC_PROVIDER || key == market_engine::HYPERLIQUID_PROVIDER;
}

bool is_valid_request_identity_text(std::string_view text) noexcept {
  return !text.empty() && text.size() <= market_engine::MAX_IDENTITY_BYTES &&
         !market_engine::has_control_character(text);
}

// A blank query passes without the length and control-character checks, so a search may go out
// with no text.
bool is_valid_search_query(std::string_view query) noexcept {
  return market_engine::is_blank(query) || is_valid_request_identity_text(query);
}

}  // namespace torvelane::market_runtime
