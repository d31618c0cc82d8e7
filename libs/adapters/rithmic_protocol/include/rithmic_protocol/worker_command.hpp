// The commands the provider runtime sends a running session worker: an
// instrument search, an instrument selection and the complete wanted
// subscription list. Plain values that own their texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "rithmic_protocol/rithmic_instrument.hpp"

namespace torvelane::rithmic_protocol {

struct SearchInstruments {
  std::string search_text;
  std::optional<std::string> exchange;
  std::optional<std::string> product_code;
  std::uint64_t request_id = 0;
  std::uint64_t limit = 0;
  std::uint8_t pattern = 0;
  // 0..9 names an instrument type; any other value means none.
  std::uint8_t instrument_type = 255;
  friend bool operator==(const SearchInstruments&, const SearchInstruments&) = default;
};

struct SelectInstrument {
  std::string symbol;
  std::string exchange;
  std::string entitlement_id;
  std::uint64_t request_id = 0;
  std::uint64_t catalogue_id = 0;
  bool last_trades = false;
  bool best_bid_offer = false;
  bool order_book = false;
  bool resolve_only = false;
  friend bool operator==(const SelectInstrument&, const SelectInstrument&) = default;
};

// The whole wanted list, in the runtime's order; it replaces the last one.
struct SetSubscriptions {
  std::vector<RithmicInstrumentEntry> instruments;
  friend bool operator==(const SetSubscriptions&, const SetSubscriptions&) = default;
};

// Tags 0, 1 and 2 in this order.
struct SessionWorkerCommand {
  using Variant = std::variant<SearchInstruments, SelectInstrument, SetSubscriptions>;
  Variant value;
  friend bool operator==(const SessionWorkerCommand&, const SessionWorkerCommand&) = default;
};

}  // namespace torvelane::rithmic_protocol
