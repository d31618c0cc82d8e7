// The strict record readers over arbitrary bytes: nothing may crash, and every
// manifest or envelope that reads must read back to the same record from its
// own canonical bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform_runtime/lifecycle/record_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace torvelane::platform_runtime;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto manifest = read_release_manifest_document(text)) {
    std::string canonical;
    write_canonical_manifest_json(*manifest, canonical);
    auto again = read_release_manifest_document(canonical);
    if (!again || !(*again == *manifest)) {
      std::abort();
    }
  }
  if (auto envelope = read_signed_release_manifest_document(text)) {
    std::string stored;
    write_signed_manifest_json(*envelope, stored);
    auto again = read_signed_release_manifest_document(stored);
    if (!again || !(*again == *envelope)) {
      std::abort();
    }
  }
  if (auto active = read_active_release_document(text)) {
    std::string stored;
    write_active_release_json(*active, stored);
    auto again = read_active_release_document(stored);
    if (!again || !(*again == *active)) {
      std::abort();
    }
  }
  return 0;
}
