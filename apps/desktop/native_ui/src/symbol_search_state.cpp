/*
 * Checks symbol search text and numbers the searches and selections, so that each can be told from
 * earlier ones. validate guards both begin_search, which starts a new generation and clears the
 * old results, and set_draft_query, which only records what is being typed. A selection carries
 * its own generation and that of the results it came from.
 */
#include "native_ui/symbol_search_state.hpp"

#include <limits>

#include "market_engine/text_rules.hpp"
#include "utf8.hpp"

namespace torvelane::native_ui {
namespace {

std::uint64_t saturating_next(std::uint64_t g) {
  // Stays at the maximum instead of wrapping to 0, which select_result reads as having no results
  // generation.
  return g == std::numeric_limits<std::uint64_t>::max() ? g : g + 1;
}

}  // namespace

std::string_view message(SymbolSearchError error) {
  switch (error) {
    case SymbolSearchError::InvalidQuery:
      return "symbol search must be 1-64 printable bytes";
    case SymbolSearchError::InvalidOptionalQuery:
      return "symbol search must be at most 64 printable bytes";
  }
  return "symbol search must be 1-64 printable bytes";
}

foundation::Result<std::string, SymbolSearchError> SymbolSearchState::validate(std::string_view text) const {
  const SymbolSearchError error =
      allow_empty_query ? SymbolSearchError::InvalidOptionalQuery : SymbolSearchError::InvalidQuery;
  // Unicode white space, so that a pasted no-break space is not searched for.
  const std::string_view trimmed = market_engine::trim_unicode_white_space(text);
  // The limit counts UTF-8 bytes after trimming, so surrounding spaces are free but a two-byte
  // letter counts twice.
  if (trimmed.size() > SYMBOL_SEARCH_MAX_BYTES || (trimmed.empty() && !allow_empty_query))
    return foundation::fail(error);
  for (std::size_t i = 0; i < trimmed.size();) {
    const detail::Decoded d = detail::decode_utf8(trimmed, i);
    // Refuses malformed UTF-8 and the control ranges 0 to 31 and 127 to 159, so an inner tab fails
    // while "é" (233) passes.
    if (!d.valid || d.code_point < 32 || (d.code_point >= 127 && d.code_point <= 159))
      return foundation::fail(error);
    i += d.length;
  }
  return std::string(trimmed);
}

foundation::Result<SymbolSearchQuery, SymbolSearchError> SymbolSearchState::begin_search(
    std::string_view text) {
  auto valid = validate(text);
  if (!valid)
    return foundation::fail(valid.error());
  search_generation = saturating_next(search_generation);
  pending_generation = search_generation;
  // Copied, not moved, because the returned query still needs the string.
  query = *valid;
  results.clear();
  return SymbolSearchQuery{std::move(*valid), search_generation};
}

// Returns true when the trimmed draft equals the current query, and then keeps no draft. Invalid
// text also drops the earlier draft.
foundation::Result<bool, SymbolSearchError> SymbolSearchState::set_draft_query(std::string_view text) {
  auto valid = validate(text);
  if (!valid) {
    typed_query.reset();
    return foundation::fail(valid.error());
  }
  if (query && *valid == *query) {
    typed_query.reset();
    return true;
  }
  typed_query = std::move(*valid);
  return false;
}

std::optional<SymbolSearchSelection> SymbolSearchState::select_result(std::size_t index) {
  if (index >= results.size() || results_generation == 0)
    return std::nullopt;
  selection_generation = saturating_next(selection_generation);
  selected = SymbolSearchSelection{results[index], selection_generation, results_generation};
  return selected;
}

}  // namespace torvelane::native_ui
