/*
 * Checks instrument descriptions before they are used and reports the first broken rule as a typed
 * error, without changing the object. InstrumentIdentity goes from its id through the decimal
 * scales to revision and names, while ProviderInstrument goes from provider and generations
 * through its texts to the scales. The order of the tests decides which error a caller sees when
 * several fields are wrong.
 */
#include "market_engine/instrument.hpp"

#include <array>

#include "market_engine/text_rules.hpp"

namespace torvelane::market_engine {

using foundation::fail;

foundation::Result<void, InstrumentIdentityError> InstrumentIdentity::validate() const noexcept {
  using Kind = InstrumentIdentityError::Kind;
  if (is_blank(instrument_id))
    return fail(Kind::EmptyInstrumentId);
  if (price_scale > MAX_DECIMAL_SCALE)
    return fail(InstrumentIdentityError::scale_out_of_range("price_scale", price_scale));
  if (quantity_scale > MAX_DECIMAL_SCALE)
    return fail(InstrumentIdentityError::scale_out_of_range("quantity_scale", quantity_scale));
  return validate_revision_and_names();
}

// Second half of validate(), also usable alone: it looks at neither the instrument id nor the
// scales, so success here doesn't mean the whole identity is valid.
foundation::Result<void, InstrumentIdentityError> InstrumentIdentity::validate_revision_and_names()
    const noexcept {
  if (revision == 0)
    return fail(InstrumentIdentityError::Kind::ZeroRevision);
  if (is_blank(symbol))
    return fail(InstrumentIdentityError::empty_field("symbol"));
  if (is_blank(venue_id))
    return fail(InstrumentIdentityError::empty_field("venue_id"));
  if (is_blank(trading_currency))
    return fail(InstrumentIdentityError::empty_field("trading_currency"));
  return {};
}

std::string_view message(ProviderInstrumentError error) noexcept {
  switch (error) {
    case ProviderInstrumentError::GenerationZero:
      return "provider instrument generation must be non-zero";
    case ProviderInstrumentError::IdentityInvalid:
      return "provider instrument identity is invalid";
    case ProviderInstrumentError::PrecisionInvalid:
      return "provider instrument precision is invalid";
  }
  // Reached when the value matches none of the cases, for instance after a cast from an integer;
  // the result is then an empty view.
  return {};
}

foundation::Result<void, ProviderInstrumentError> ProviderInstrument::validate() const noexcept {
  // An unknown provider shares the generation message.
  if ((provider != RITHMIC_PROVIDER && provider != HYPERLIQUID_PROVIDER) || session_generation == 0 ||
      selection_generation == 0)
    return fail(ProviderInstrumentError::GenerationZero);
  const std::array<std::string_view, 6> texts = {provider,       instrument_id, provider_symbol,
                                                 display_symbol, venue_id,      entitlement_id};
  for (const std::string_view text : texts) {
    // The length is counted in bytes, not characters, and a text of exactly MAX_IDENTITY_BYTES
    // passes. The error doesn't tell which of the six texts failed.
    if (text.empty() || text.size() > MAX_IDENTITY_BYTES || has_control_character(text))
      return fail(ProviderInstrumentError::IdentityInvalid);
  }
  if (price_scale > MAX_DECIMAL_SCALE || quantity_scale > MAX_DECIMAL_SCALE)
    return fail(ProviderInstrumentError::PrecisionInvalid);
  return {};
}

}  // namespace torvelane::market_engine
