// Runs arbitrary edit sequences on a field: replacements with ranges,
// selections and marks taken from the input, caret moves and selections to
// any offset as the handlers clamp them. Afterwards the text must be valid
// UTF-8 on one line and every offset the field keeps on a character boundary.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "native_ui/input_state.hpp"
#include "native_ui/text_offsets.hpp"

namespace {

using torvelane::native_ui::ByteRange;
using torvelane::native_ui::InputState;

struct Reader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  bool done() const { return at >= size; }
  std::uint8_t byte() { return at < size ? data[at++] : 0; }
  std::size_t small() { return static_cast<std::size_t>(byte()) % 48; }
  std::string_view text() {
    const std::size_t n = std::min<std::size_t>(byte() % 16, size - std::min(at, size));
    const std::string_view s(reinterpret_cast<const char*>(data + at), n);
    at += n;
    return s;
  }
  std::optional<torvelane::ui::Utf16Range> range() {
    if (byte() % 2 == 0)
      return std::nullopt;
    const std::size_t a = small();
    return torvelane::ui::Utf16Range{a, small()};
  }
};

bool on_boundary(std::string_view text, std::size_t offset) {
  return offset <= text.size() && torvelane::native_ui::clamp_to_char_boundary(text, offset) == offset;
}

void check(const InputState& s) {
  if (torvelane::native_ui::to_valid_utf8(s.text) != s.text ||
      s.text.find_first_of("\r\n") != std::string::npos)
    __builtin_trap();
  const auto valid = [&](ByteRange r) {
    return r.start <= r.end && on_boundary(s.text, r.start) && on_boundary(s.text, r.end);
  };
  if (!valid(s.selection) || (s.marked_range && !valid(*s.marked_range)))
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in{data, size};
  InputState s;
  while (!in.done()) {
    switch (in.byte() % 6) {
      case 0: {
        const auto range = in.range();
        const std::string_view text = in.text();
        const auto selection = in.range();
        s.replace_range(range, text, selection, in.byte() % 2 == 1);
        break;
      }
      case 1:
        s.move_to(torvelane::native_ui::clamp_to_char_boundary(s.text, in.small()));
        break;
      case 2:
        s.select_to(torvelane::native_ui::clamp_to_char_boundary(s.text, in.small()));
        break;
      case 3:
        s.move_to(torvelane::native_ui::next_grapheme_boundary(s.text, s.caret()));
        break;
      case 4:
        s.select_to(torvelane::native_ui::previous_grapheme_boundary(s.text, s.caret()));
        break;
      default:
        s.select_all();
        break;
    }
    check(s);
  }
  return 0;
}
