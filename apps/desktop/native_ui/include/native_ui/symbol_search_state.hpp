// The model behind a chart pane's instrument search: the validated query
// sent last, a further query typed while that search runs, the results that
// came back and the result chosen from them, each stamped with a generation
// so that late answers can be told from current ones. A plain record of the
// UI thread; generations saturate instead of wrapping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/result.hpp"

namespace torvelane::native_ui {

// One instrument a provider search found, as the market engine delivers it.
struct SymbolSearchResult {
  std::string symbol;
  std::string exchange;
  std::optional<std::string> symbol_name;
  std::optional<std::string> product_code;
  std::optional<std::string> instrument_type;
  std::optional<std::string> expiration_date;
  friend bool operator==(const SymbolSearchResult&, const SymbolSearchResult&) = default;
};

struct SymbolSearchSelection {
  SymbolSearchResult result;
  std::uint64_t selection_generation = 0;
  std::uint64_t results_generation = 0;
  friend bool operator==(const SymbolSearchSelection&, const SymbolSearchSelection&) = default;
};

struct SymbolSearchQuery {
  std::string query;
  std::uint64_t generation = 0;
  friend bool operator==(const SymbolSearchQuery&, const SymbolSearchQuery&) = default;
};

enum class SymbolSearchError : std::uint8_t { InvalidQuery, InvalidOptionalQuery };
std::string_view message(SymbolSearchError error);

// The longest query, in bytes after trimming.
inline constexpr std::size_t SYMBOL_SEARCH_MAX_BYTES = 64;

struct SymbolSearchState {
  std::vector<SymbolSearchResult> results;
  std::optional<std::string> query;
  std::optional<std::string> typed_query;
  std::optional<SymbolSearchSelection> selected;
  std::optional<SymbolSearchSelection> accepted;
  std::size_t results_limit = 0;
  std::uint64_t search_generation = 0;
  std::uint64_t pending_generation = 0;
  std::uint64_t results_generation = 0;
  std::uint64_t selection_generation = 0;
  bool allow_empty_query = false;

  // The trimmed query when it is one: at most 64 bytes, printable code
  // points only, not empty unless empty queries are allowed.
  foundation::Result<std::string, SymbolSearchError> validate(std::string_view text) const;
  foundation::Result<SymbolSearchQuery, SymbolSearchError> begin_search(std::string_view text);
  // True when the typed text is the query already sent.
  foundation::Result<bool, SymbolSearchError> set_draft_query(std::string_view text);
  std::optional<SymbolSearchSelection> select_result(std::size_t index);
};

}  // namespace torvelane::native_ui
