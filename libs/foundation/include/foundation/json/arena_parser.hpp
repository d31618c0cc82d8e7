// ArenaParser: a reused parser and the arena its documents live in, for a
// thread that reads document after document (wire frames, responses). Each
// parse drops the last document, makes the arena's memory reusable and builds
// the new one there; an arena that one huge document grew past
// ARENA_KEEP_BYTES is replaced by a small one, so a single outlier does not
// pin its memory. Warm, a document no larger than the ones before takes
// nothing from the heap. One per thread; a document lives until the next
// parse or clear.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "foundation/json/arena.hpp"
#include "foundation/json/parse.hpp"
#include "foundation/json/value.hpp"
#include "foundation/result.hpp"

namespace torvelane::foundation::json {

inline constexpr std::size_t ARENA_KEEP_BYTES = std::size_t{1} << 20;
inline constexpr std::size_t ARENA_START_BYTES = 16 * 1024;

class ArenaParser {
 public:
  explicit ArenaParser(ParseOptions options);

  // The document's root, valid until the next parse or clear.
  Result<const Value*, ParseError> parse(std::string_view text);
  // Drops the document; its memory stays for the next one.
  void clear() noexcept { root_.reset(); }
  const Value* document() const noexcept { return root_ ? &*root_ : nullptr; }
  std::size_t arena_capacity() const noexcept { return arena_->capacity(); }

 private:
  Parser parser_;
  std::unique_ptr<Arena> arena_;
  // Built in the arena and moved in by construction: assigning a value of
  // another resource would copy the whole tree to the heap.
  std::optional<Value> root_;
};

}  // namespace torvelane::foundation::json
