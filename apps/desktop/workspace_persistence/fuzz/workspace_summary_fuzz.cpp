// The inspect program's summary over arbitrary file bytes: nothing may crash,
// it summarises exactly what decodes, as the summary of the decoded state,
// and every fact is a whole line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "workspace_persistence/workspace_codec.hpp"
#include "workspace_persistence/workspace_summary.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace torvelane::workspace_persistence;
  const std::span<const std::uint8_t> bytes(data, size);
  auto summary = summarize_workspace_bytes(bytes);
  auto state = decode_workspace_state(bytes);
  if (summary.has_value() != state.has_value())
    std::abort();
  if (!summary) {
    (void)summary.error().display();
    return 0;
  }
  if (summary->empty() || summary->back() != '\n' || *summary != format_workspace_summary(*state))
    std::abort();
  return 0;
}
