/*
 * Writes single report entries through a JSON writer, each as a key followed by its value. A
 * 128-bit number is first turned into decimal digits and handed over as number text. The schema
 * version and gate status entries reuse the plain integer and text ones.
 */
#include "readiness_conformance/report_json.hpp"

#include <algorithm>

namespace torvelane::readiness_conformance {

// Digits come off the low end, so 120 is collected as 021 and then reversed. The loop body runs
// before its test, which makes zero give one digit instead of an empty text.
std::string decimal_text(Uint128 value) {
  std::string digits;
  do {
    digits.push_back(static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  } while (value != 0);
  std::reverse(digits.begin(), digits.end());
  return digits;
}

void json_pretty_write_key(foundation::json::Writer& writer, std::string_view key) {
  writer.key(key);
}

void json_pretty_entry_bool(foundation::json::Writer& writer, std::string_view key, bool value) {
  writer.key(key);
  writer.boolean(value);
}

void json_pretty_entry_u64(foundation::json::Writer& writer, std::string_view key, std::uint64_t value) {
  writer.key(key);
  writer.unsigned_integer(value);
}

void json_pretty_entry_u128(foundation::json::Writer& writer, std::string_view key, Uint128 value) {
  writer.key(key);
  writer.number_text(decimal_text(value));
}

void json_pretty_entry_text(foundation::json::Writer& writer, std::string_view key, std::string_view value) {
  writer.key(key);
  writer.string(value);
}

void json_pretty_entry_schema_version(foundation::json::Writer& writer, std::uint32_t version) {
  json_pretty_entry_u64(writer, "schema_version", version);
}

void json_pretty_entry_gate_status(foundation::json::Writer& writer, LiveMarketGateStatus status) {
  json_pretty_entry_text(writer, "live_market_gate", keyword(status));
}

}  // namespace torvelane::readiness_conformance
