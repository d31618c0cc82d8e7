// Decodes arbitrary text as base64url: a text that decodes must be the one
// encoding of its bytes, and encoding the input bytes must decode back.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "platform_runtime/base64url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace torvelane::platform_runtime;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto decoded = decode_base64url(text); decoded) {
    if (base64url_encode(*decoded) != text)
      std::abort();
  }
  const std::string encoded = base64url_encode(std::span<const std::uint8_t>(data, size));
  auto back = decode_base64url(encoded);
  if (!back || back->size() != size || !std::equal(back->begin(), back->end(), data))
    std::abort();
  return 0;
}
