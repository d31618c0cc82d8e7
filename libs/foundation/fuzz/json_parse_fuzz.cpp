// Feeds outside bytes to the strict reader under every repeated-key policy
// and checks what must hold: the compact and the pretty text of an accepted
// document read back to an equal value, and the policies agree up to the
// first repeated key; the raw text of each member or element reads back to it.
// Keeping every member reads exactly the documents that keeping the last does,
// and its text, folded by keeping the last, gives the same value. Under every
// set of options the reader's one-pass path gives what the library reader
// alone gives, and a value read onto the heap is the one read into an arena:
// the same value with the same texts, or the same fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "foundation/json/arena.hpp"
#include "foundation/json/parse.hpp"
#include "foundation/json/raw_text.hpp"
#include "foundation/json/write.hpp"
#include "json/library_reader.hpp"

namespace json = torvelane::foundation::json;

namespace {

void check(bool condition) {
  if (!condition)
    std::abort();
}

// Every member and element the raw-text cursors walk reads back to the value
// the parser built for it, in document order (the strict parser keeps each
// member where it stood).
void check_raw_text(json::Parser& parser, std::string_view text, const json::Value& value,
                    json::Arena& arena) {
  if (const json::Object* object = value.if_object()) {
    json::RawObjectCursor cursor(text);
    for (const json::Member& member : *object) {
      const auto raw = cursor.next();
      check(raw.has_value());
      auto again = parser.parse(raw->value, &arena);
      check(again.has_value() && *again == member.value());
    }
    check(!cursor.next().has_value());
  } else if (const json::Array* array = value.if_array()) {
    json::RawArrayCursor cursor(text);
    for (const json::Value& element : *array) {
      const auto raw = cursor.next();
      check(raw.has_value());
      auto again = parser.parse(*raw, &arena);
      check(again.has_value() && *again == element);
    }
    check(!cursor.next().has_value());
  }
}

bool inside(std::string_view part, std::string_view text) {
  return part.data() >= text.data() && part.data() + part.size() <= text.data() + text.size();
}

using Read = torvelane::foundation::Result<json::Value, json::ParseError>;

void check_same(const Read& a, const Read& b) {
  check(a.has_value() == b.has_value());
  if (!a) {
    check(a.error() == b.error());
    return;
  }
  check(*a == *b);
  std::string a_text;
  std::string b_text;
  const bool written = json::write_compact(*a, a_text).has_value();
  check(written == json::write_compact(*b, b_text).has_value());
  check(a_text == b_text);
}

void check_paths_agree(json::Parser& parser, std::string_view text, json::Arena& arena) {
  const auto read = parser.parse(text, &arena);
  check_same(read, json::detail::parse_with_library_reader(text, parser.options(), &arena));
  check_same(read, parser.parse(text));
}

void round_trip(json::Parser& parser, const json::Value& value, json::Arena& arena) {
  std::string compact;
  check(json::write_compact(value, compact).has_value());
  auto again = parser.parse(compact, &arena);
  check(again.has_value() && *again == value);

  std::string pretty;
  json::Writer writer(pretty, json::Layout::Pretty);
  writer.value(value);
  check(writer.status().has_value());
  auto from_pretty = parser.parse(pretty, &arena);
  check(from_pretty.has_value() && *from_pretty == value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static json::Parser strict;
  static json::Parser keep_last(json::ParseOptions{.repeated_key = json::RepeatedKey::KeepLast});
  static json::Parser keep_all(json::ParseOptions{.repeated_key = json::RepeatedKey::KeepAll});
  static json::Parser keep_text(
      json::ParseOptions{.out_of_range_numbers = json::OutOfRangeNumbers::KeepText});
  static json::Parser shallow(
      json::ParseOptions{.max_depth = 3, .repeated_key = json::RepeatedKey::KeepLast});
  static json::Arena arena;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  arena.reset();
  for (json::Parser* parser : {&strict, &keep_last, &keep_all, &keep_text, &shallow})
    check_paths_agree(*parser, text, arena);
  arena.reset();
  {
    auto rejected = strict.parse(text, &arena);
    auto kept = keep_last.parse(text, &arena);
    if (rejected) {
      check(kept.has_value() && *kept == *rejected);
      round_trip(strict, *rejected, arena);
      check_raw_text(strict, text, *rejected, arena);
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

    auto all = keep_all.parse(text, &arena);
    check(all.has_value() == kept.has_value());
    if (all) {
      round_trip(keep_all, *all, arena);
      std::string compact;
      check(json::write_compact(*all, compact).has_value());
      auto folded = keep_last.parse(compact, &arena);
      check(folded.has_value() && *folded == *kept);
    } else {
      check(all.error() == kept.error());
    }
  }
  // On text the parser refuses the raw-text cursors must still stay in bounds.
  json::RawObjectCursor members(text);
  while (const auto member = members.next())
    check(inside(member->key, text) && inside(member->value, text));
  json::RawArrayCursor elements(text);
  while (const auto element = elements.next())
    check(inside(*element, text));
  return 0;
}
