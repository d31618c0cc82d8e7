/*
 * Validates instruments, systems and whole instrument lists before they are used. A single
 * instrument reports the name of the first rule it breaks, while the system and list checks answer
 * only yes or no. The list check applies the instrument check to each entry and then adds rules
 * that span entries.
 */
#include "rithmic_protocol/rithmic_instrument.hpp"

#include <set>
#include <utility>

#include "market_engine/text_rules.hpp"
#include "rithmic_protocol/price_conversion.hpp"

namespace torvelane::rithmic_protocol {

namespace {

constexpr std::size_t MAX_INSTRUMENT_TEXT_BYTES = 256;

// Stricter than the shared text check: control characters are refused as well.
bool is_usable_entitlement(std::string_view text) {
  return passes_instrument_text_check(text) && !market_engine::has_control_character(text);
}

}  // namespace

// The limit counts bytes, not characters: 256 bytes pass and 257 fail. Blank text fails too.
bool passes_instrument_text_check(std::string_view text) {
  return text.size() <= MAX_INSTRUMENT_TEXT_BYTES && !market_engine::is_blank(text);
}

foundation::Result<void, InvalidInstrument> validate_rithmic_instrument(const RithmicInstrument& instrument) {
  const std::pair<std::string_view, std::string_view> texts[] = {
      {instrument.instrument_id, "instrument_id"},
      {instrument.provider_symbol, "provider_symbol"},
      {instrument.display_symbol, "display_symbol"},
      {instrument.venue_id, "venue_id"},
  };
  for (const auto& [text, rule] : texts) {
    if (!passes_instrument_text_check(text))
      return foundation::fail(InvalidInstrument{rule});
  }
  if (instrument.price_scale > MAX_PRICE_SCALE || instrument.quantity_scale > MAX_PRICE_SCALE)
    return foundation::fail(InvalidInstrument{"scale"});
  // A missing increment is accepted; one that is present must be above zero.
  if (instrument.price_increment && *instrument.price_increment <= 0)
    return foundation::fail(InvalidInstrument{"price_increment"});
  return {};
}

bool validate_discovered_system(const DiscoveredSystem& system) {
  return passes_instrument_text_check(system.provider_id) && passes_instrument_text_check(system.system_id) &&
         passes_instrument_text_check(system.environment);
}

bool check_discovered_instruments(std::span<const RithmicInstrumentEntry> entries) {
  if (entries.size() > MAX_DISCOVERED_INSTRUMENTS)
    return false;
  // Borrowed keys: the sets live only for this call and copy no text.
  std::set<std::pair<std::string_view, std::string_view>> venue_symbols;
  std::set<std::string_view> instrument_ids;
  for (const RithmicInstrumentEntry& entry : entries) {
    if (!validate_rithmic_instrument(entry.instrument))
      return false;
    if (!is_usable_entitlement(entry.entitlement_id))
      return false;
    // An entry must ask for at least one kind of data, or there would be nothing to subscribe to.
    if (!entry.last_trades && !entry.best_bid_offer && !entry.order_book)
      return false;
    // Uniqueness is by venue and symbol together, so the same symbol at two venues passes. The
    // instrument id must be unique on its own.
    if (!venue_symbols.emplace(entry.instrument.venue_id, entry.instrument.provider_symbol).second)
      return false;
    if (!instrument_ids.emplace(entry.instrument.instrument_id).second)
      return false;
  }
  return true;
}

}  // namespace torvelane::rithmic_protocol
