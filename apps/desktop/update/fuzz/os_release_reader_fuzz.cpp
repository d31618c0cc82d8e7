// The os-release reader over arbitrary bytes, as the update check reads the
// system's file: nothing may crash, a name read is never longer than the
// text it came from, and the label shown is never empty.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "update/system_label.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto name = torvelane::update::os_release_pretty_name(text);
  if (name && name->size() > text.size())
    __builtin_trap();
  if (torvelane::update::system_label_for(name).empty())
    __builtin_trap();
  return 0;
}
