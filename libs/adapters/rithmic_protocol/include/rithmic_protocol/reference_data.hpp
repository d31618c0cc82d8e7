// The answers to the terminal's instrument requests: the reference data of
// one instrument (or its refusal) and the hits and end of a symbol search,
// decoded into checked records that own their texts. Pure.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "foundation/result.hpp"
#include "rithmic_protocol/envelope.hpp"
#include "rithmic_protocol/protocol_error.hpp"

namespace torvelane::rithmic_protocol {

struct RithmicReferenceData {
  std::optional<double> min_qprice_change;
  std::optional<double> single_point_value;
  std::string symbol;
  std::string exchange;
  std::optional<std::string> exchange_symbol;
  std::optional<std::string> symbol_name;
  std::optional<std::string> product_code;
  std::optional<std::string> instrument_type;
  std::optional<std::string> underlying_symbol;
  std::optional<std::string> expiration_date;
  std::optional<std::string> currency;
  std::optional<std::string> price_display_format;
  std::optional<std::uint8_t> min_qprice_change_precision;
  friend bool operator==(const RithmicReferenceData&, const RithmicReferenceData&) = default;
};

// One search hit; a search answers with one frame per hit.
struct RithmicSearchResult {
  std::string symbol;
  std::string exchange;
  std::optional<std::string> symbol_name;
  std::optional<std::string> product_code;
  std::optional<std::string> instrument_type;
  std::optional<std::string> expiration_date;
  friend bool operator==(const RithmicSearchResult&, const RithmicSearchResult&) = default;
};

struct RithmicReferenceMessage {
  // The gateway refused the reference-data request.
  struct ReferenceDataRejected {
    friend bool operator==(const ReferenceDataRejected&, const ReferenceDataRejected&) = default;
  };
  // The last frame of a search.
  struct SearchCompleted {
    bool success = false;
    friend bool operator==(const SearchCompleted&, const SearchCompleted&) = default;
  };
  using Variant =
      std::variant<RithmicReferenceData, ReferenceDataRejected, RithmicSearchResult, SearchCompleted>;
  Variant value;
  friend bool operator==(const RithmicReferenceMessage&, const RithmicReferenceMessage&) = default;
};

// Owns templates 15 and 110.
foundation::Result<RithmicReferenceMessage, RithmicProtocolError> decode_reference_data(
    std::span<const std::uint8_t> frame);
foundation::Result<RithmicReferenceMessage, RithmicProtocolError> decode_reference_data(
    const InboundFrame& frame);

}  // namespace torvelane::rithmic_protocol
