// The entry writers of the self-test reports: each writes one member of the
// object being built, in the JSON writer's pretty layout (two spaces per
// level, "key": value, one member a line). Unsigned 128-bit values are plain
// decimal numbers like the 64-bit ones.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/json/write.hpp"
#include "readiness_conformance/live_market_gate.hpp"

namespace torvelane::readiness_conformance {

__extension__ typedef unsigned __int128 Uint128;

// The decimal digits of `value`.
std::string decimal_text(Uint128 value);

void json_pretty_write_key(foundation::json::Writer& writer, std::string_view key);
void json_pretty_entry_bool(foundation::json::Writer& writer, std::string_view key, bool value);
void json_pretty_entry_u64(foundation::json::Writer& writer, std::string_view key, std::uint64_t value);
void json_pretty_entry_u128(foundation::json::Writer& writer, std::string_view key, Uint128 value);
void json_pretty_entry_text(foundation::json::Writer& writer, std::string_view key, std::string_view value);
// `schema_version`.
void json_pretty_entry_schema_version(foundation::json::Writer& writer, std::uint32_t version);
// `live_market_gate` with the status keyword.
void json_pretty_entry_gate_status(foundation::json::Writer& writer, LiveMarketGateStatus status);

}  // namespace torvelane::readiness_conformance
