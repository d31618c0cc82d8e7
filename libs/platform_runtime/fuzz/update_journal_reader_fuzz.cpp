// The update journal's reader over arbitrary bytes, as recovery reads a state
// file it finds: nothing may crash, and every journal that reads must read
// back to the same journal from the bytes the writer makes of it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform_runtime/lifecycle/update_journal.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace torvelane::platform_runtime;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto journal = read_update_journal_json(text)) {
    std::string stored;
    write_update_journal_json(*journal, stored);
    auto again = read_update_journal_json(stored);
    if (!again || !(*again == *journal)) {
      std::abort();
    }
  }
  return 0;
}
