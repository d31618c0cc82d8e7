// Feeds outside bytes to the strict reader under both repeated-key policies
// and checks what must hold: the compact and the pretty text of an accepted
// document read back to an equal value, and the two policies agree up to the
// first repeated key.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "foundation/json/arena.hpp"
#include "foundation/json/parse.hpp"
#include "foundation/json/write.hpp"

namespace json = torvelane::foundation::json;

namespace {

void check(bool condition) {
  if (!condition)
    std::abort();
}

void round_trip(json::Parser& parser, const json::Value& value, json::Arena& arena) {
  std::string compact;
  check(json::write_compact(value, compact).has_value());
  auto again = parser.parse(compact, &arena);
  check(again.has_value() && *again == value);

  std::string pretty;
  check(json::write_pretty(value, pretty).has_value());
  auto from_pretty = parser.parse(pretty, &arena);
  check(from_pretty.has_value() && *from_pretty == value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static json::Parser strict;
  static json::Parser keep_last(json::ParseOptions{.repeated_key = json::RepeatedKey::KeepLast});
  static json::Arena arena;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  arena.reset();
  {
    auto rejected = strict.parse(text, &arena);
    auto kept = keep_last.parse(text, &arena);
    if (rejected) {
      check(kept.has_value() && *kept == *rejected);
      round_trip(strict, *rejected, arena);
    } else {
      check(rejected.error().offset <= size);
      check(!rejected.error().display().empty());
      // The two policies read alike up to the first repeated key.
      if (rejected.error().code != json::ParseErrorCode::RepeatedKey)
        check(!kept.has_value() && kept.error() == rejected.error());
      else if (!kept.has_value())
        check(kept.error().offset >= rejected.error().offset);
    }
    if (kept)
      round_trip(keep_last, *kept, arena);
  }
  return 0;
}
