/*
 * Feeds arbitrary bytes to the workspace state decoder and the legacy envelope decoder, and aborts
 * when an accepted state does not survive re-encoding or misstates its encoded length.
 */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "workspace_persistence/workspace_codec.hpp"

// Whatever decodes must encode to bytes that decode to the same state.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace torvelane::workspace_persistence;
  const std::span<const std::uint8_t> bytes(data, size);
  if (auto state = decode_workspace_state(bytes)) {
    const std::vector<std::uint8_t> encoded = encode_workspace_state(*state);
    if (encoded.size() != state->encoded_len())
      std::abort();
    // States are compared, not bytes, so an accepted input may be laid out differently from the
    // encoder's output.
    auto again = decode_workspace_state(encoded);
    if (!again || !(again.value() == state.value()))
      std::abort();
  } else {
    (void)state.error().display();
  }
  if (auto envelope = decode_legacy_workspace_envelope(bytes))
    (void)envelope->payload.has_value();
  return 0;
}
