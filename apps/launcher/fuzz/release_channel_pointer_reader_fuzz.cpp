/*
 * Passes arbitrary bytes to the release channel pointer reader and ignores the result, so only
 * crashes and sanitizer findings count.
 */
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "launcher_commands/release_channel.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)torvelane::launcher::read_release_channel_pointer_document(text);
  return 0;
}
