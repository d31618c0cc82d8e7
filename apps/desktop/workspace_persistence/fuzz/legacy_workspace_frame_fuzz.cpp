#include <cstddef>
#include <cstdint>
#include <string_view>

#include "workspace_persistence/workspace_store.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace torvelane::workspace_persistence;
  auto state = decode_legacy_workspace_frame(std::string_view(reinterpret_cast<const char*>(data), size));
  if (state) {
    // A migrated state is always one the store can write.
    if (state->workspace_tabs.empty())
      __builtin_trap();
  } else {
    (void)state.error().display();
  }
  return 0;
}
