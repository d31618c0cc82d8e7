/*
 * Builds the error texts that have a variable part, by joining fixed wording with a field name,
 * HTTP status, cause or channel. The inserted text goes in unaltered and at any length, so
 * field_invalid_error("price") reads "hyperliquid price is invalid".
 */
#include "hyperliquid_market/adapter_error.hpp"

namespace torvelane::hyperliquid_market {

HyperliquidError field_invalid_error(std::string_view field) {
  std::string text = "hyperliquid ";
  text += field;
  text += " is invalid";
  return HyperliquidError(std::move(text));
}

HyperliquidError info_request_failed_error(std::uint32_t http_status) {
  return HyperliquidError("hyperliquid info request failed: HTTP " + std::to_string(http_status));
}

HyperliquidError info_transport_failed_error(std::string_view cause) {
  std::string text = "hyperliquid info transport failed: ";
  text += cause;
  return HyperliquidError(std::move(text));
}

HyperliquidError channel_unsupported_error(std::string_view channel) {
  std::string text = "hyperliquid channel is unsupported: ";
  text += channel;
  return HyperliquidError(std::move(text));
}

}  // namespace torvelane::hyperliquid_market
