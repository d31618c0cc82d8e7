/*
 * Parses JSON text into a value kept here, reusing one arena between calls unless it has grown
 * past ARENA_KEEP_BYTES. A returned pointer is good only until the next parse.
 */
#include "foundation/json/arena_parser.hpp"

#include <utility>

namespace torvelane::foundation::json {

ArenaParser::ArenaParser(ParseOptions options)
    : parser_(options), arena_(std::make_unique<Arena>(ARENA_START_BYTES)) {}

Result<const Value*, ParseError> ArenaParser::parse(std::string_view text) {
  // Destroyed first, while the arena that was passed to its parse is still intact.
  root_.reset();
  if (arena_->capacity() > ARENA_KEEP_BYTES)
    arena_ = std::make_unique<Arena>(ARENA_START_BYTES);
  else
    arena_->reset();
  auto parsed = parser_.parse(text, arena_.get());
  if (!parsed)
    return fail(std::move(parsed).error());
  root_.emplace(std::move(parsed).value());
  return &*root_;
}

}  // namespace torvelane::foundation::json
