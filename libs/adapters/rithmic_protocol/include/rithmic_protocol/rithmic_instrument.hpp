// The Rithmic instrument records: the instrument descriptor that ties the
// terminal's instrument id to the gateway's symbol and exchange, the
// subscription entry that adds the entitlement and the streams, the system a
// gateway lists, and their checks. Plain values that own their texts, so a
// copy is deep (every text duplicated); the checks are pure.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "foundation/result.hpp"

namespace torvelane::rithmic_protocol {

inline constexpr std::size_t MAX_DISCOVERED_INSTRUMENTS = 128;

struct RithmicInstrument {
  // The minimum price change as a mantissa at price_scale.
  std::optional<std::int64_t> price_increment;
  std::string instrument_id;
  // The gateway's `symbol`.
  std::string provider_symbol;
  std::string display_symbol;
  // The gateway's `exchange`.
  std::string venue_id;
  std::uint8_t price_scale = 0;
  std::uint8_t quantity_scale = 0;

  friend bool operator==(const RithmicInstrument&, const RithmicInstrument&) = default;
};

// One subscription: equal only when every field is.
struct RithmicInstrumentEntry {
  RithmicInstrument instrument;
  std::string entitlement_id;
  bool last_trades = false;
  bool best_bid_offer = false;
  bool order_book = false;

  friend bool operator==(const RithmicInstrumentEntry&, const RithmicInstrumentEntry&) = default;
};

// One system of a gateway's system list.
struct DiscoveredSystem {
  std::string provider_id;
  std::string system_id;
  std::string environment;

  friend bool operator==(const DiscoveredSystem&, const DiscoveredSystem&) = default;
};

// Which rule refused an instrument; callers only tell valid from invalid.
struct InvalidInstrument {
  // A static text: "instrument_id", "provider_symbol", "display_symbol",
  // "venue_id", "scale" or "price_increment".
  std::string_view rule;
  friend bool operator==(const InvalidInstrument&, const InvalidInstrument&) = default;
};

// At least one character that is not Unicode white space, at most 256 bytes
// in all. Control characters are left to the codec's own text rule.
bool passes_instrument_text_check(std::string_view text);

// The four texts, then both scales at most 18, then a present increment
// above zero.
foundation::Result<void, InvalidInstrument> validate_rithmic_instrument(const RithmicInstrument& instrument);

// The three texts in order, each through the instrument text check.
[[nodiscard]] bool validate_discovered_system(const DiscoveredSystem& system);

// The whole list is accepted or refused: at most 128 entries, each a valid
// instrument with a usable entitlement id and at least one stream, and no
// two sharing an instrument id or a (venue, symbol) pair, compared as bytes.
[[nodiscard]] bool check_discovered_instruments(std::span<const RithmicInstrumentEntry> entries);

}  // namespace torvelane::rithmic_protocol
