// The gate evidence reader takes whatever bytes an evidence file holds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "readiness_conformance/live_market_gate.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (const auto record = torvelane::readiness_conformance::read_recorded_live_market_gate(bytes)) {
    // A record read back is whole: the enumerations hold one of their values.
    if (record->outcome != torvelane::readiness_conformance::GateOutcome::Passed &&
        record->outcome != torvelane::readiness_conformance::GateOutcome::Failed)
      __builtin_trap();
  }
  return 0;
}
