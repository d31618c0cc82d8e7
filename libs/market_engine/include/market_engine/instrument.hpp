// Instrument records: InstrumentIdentity (the identity chart snapshots and
// engine snapshots carry, with the decimal scales of its prices and
// quantities) and ProviderInstrument (a provider's instrument as installed in
// the engine). Pure values; validation is pure, allocates nothing and may run
// on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/result.hpp"
#include "market_engine/validation_error.hpp"

namespace torvelane::market_engine {

struct InstrumentIdentity {
  std::string instrument_id;
  std::string symbol;
  std::string venue_id;
  std::string trading_currency;
  std::uint64_t revision = 0;
  // Decimal places of prices and of quantities, 0 to MAX_DECIMAL_SCALE.
  std::uint8_t price_scale = 0;
  std::uint8_t quantity_scale = 0;

  // The texts have no length limit here, only the blank rule.
  foundation::Result<void, InstrumentIdentityError> validate() const noexcept;
  // The revision and the three texts a chart shows, the last steps of
  // validate(); a chart publication checks only these, not the id or scales.
  foundation::Result<void, InstrumentIdentityError> validate_revision_and_names() const noexcept;

  friend bool operator==(const InstrumentIdentity&, const InstrumentIdentity&) = default;
};

enum class ProviderInstrumentError : std::uint8_t { GenerationZero, IdentityInvalid, PrecisionInvalid };
std::string_view message(ProviderInstrumentError error) noexcept;

// The provider keys an instrument can be installed for.
inline constexpr std::string_view RITHMIC_PROVIDER = "rithmic";
inline constexpr std::string_view HYPERLIQUID_PROVIDER = "hyperliquid";

struct ProviderInstrument {
  // Minimum price increment as a price mantissa, when the provider gives one.
  std::optional<std::int64_t> price_increment;
  std::string provider;
  std::string instrument_id;
  std::string provider_symbol;
  std::string display_symbol;
  std::string venue_id;
  std::string entitlement_id;
  // The provider session in which the instrument was resolved, and the order
  // of selections within that session; both non-zero.
  std::uint64_t session_generation = 0;
  std::uint64_t selection_generation = 0;
  std::uint32_t price_scale = 0;
  std::uint32_t quantity_scale = 0;

  // The provider is "rithmic" or "hyperliquid" with both generations set; the
  // six texts are 1 to 256 bytes without control characters; both scales are
  // at most MAX_DECIMAL_SCALE.
  foundation::Result<void, ProviderInstrumentError> validate() const noexcept;

  friend bool operator==(const ProviderInstrument&, const ProviderInstrument&) = default;
};

}  // namespace torvelane::market_engine
