// The gate evidence reader takes whatever bytes an evidence file holds. A
// record it accepts must read back the same from its array form.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/json/write.hpp"
#include "readiness_conformance/live_market_gate.hpp"

namespace {

using namespace torvelane::readiness_conformance;

// The array form has no keys, so the reader tells values apart by position alone: these calls must
// keep the field order of RecordedLiveMarketGate.
std::string array_form(const RecordedLiveMarketGate& record) {
  std::string text;
  torvelane::foundation::json::Writer writer(text);
  writer.begin_array();
  writer.unsigned_integer(record.schema_version);
  writer.string(record.provider);
  writer.string(record.evidence_scope);
  // An outcome that arrived as {"passed": null} leaves here as plain "passed", so the round trip
  // also checks that both spellings read alike.
  writer.string(record.outcome == GateOutcome::Passed ? "passed" : "failed");
  writer.string(record.completion_state == CompletionState::Completed ? "completed" : "incomplete");
  writer.unsigned_integer(record.recorded_at_unix_seconds);
  writer.string(record.source_revision);
  writer.boolean(record.source_clean);
  writer.string(record.binary_path);
  writer.string(record.binary_sha256);
  writer.string(record.detail);
  writer.end_array();
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto record = read_recorded_live_market_gate(bytes);
  // Input that gives no record is skipped. For an accepted one, a refused array form yields an
  // empty optional, which differs from the held record and so traps just as a changed field does.
  if (record && read_recorded_live_market_gate(array_form(*record)) != record)
    __builtin_trap();
  return 0;
}
