// PlotList: the read-only view of one stored series (its time index, value
// columns and level-of-detail summaries) with the searches the frame builder,
// the host layout and the engine run over it. A view borrows the store's
// arrays and is valid until the next mutating call on the store; it never
// allocates.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "lumetracharts_core/lod_index.hpp"
#include "lumetracharts_core/time_index.hpp"
#include "lumetracharts_core/value_columns.hpp"

namespace lumetracharts::core {

enum class SearchMode : std::uint8_t {
  ExactOrPrevious = 0,
  Exact = 1,
  ExactOrNext = 2,
};

struct SearchResult {
  bool found = false;
  std::uint64_t row = 0;
  bool operator==(const SearchResult&) const = default;
};

class PlotList {
 public:
  // The empty view: Empty index, a single column without values, no summaries.
  PlotList();
  PlotList(const TimeIndex& index, const ValueColumns& columns, const LodIndex* summaries)
      : index_(&index), columns_(&columns), summaries_(summaries) {}

  const TimeIndex& time_index() const { return *index_; }
  const ValueColumns& columns() const { return *columns_; }
  // Absent only in the empty view.
  const LodIndex* summaries() const { return summaries_; }

  std::uint64_t lower_bound_time(std::int64_t t) const { return index_->lower_bound_time(t); }
  std::uint64_t upper_bound_time(std::int64_t t) const { return index_->upper_bound_time(t); }
  SearchResult search_time(std::int64_t t, SearchMode mode) const;
  bool is_whitespace_row(std::uint64_t row) const;
  // The first valid row at or after logical index t; never a row before t.
  std::optional<std::uint64_t> next_valid_row(std::int64_t t) const;
  std::optional<std::uint64_t> last_valid_row_at_time(std::int64_t t) const;
  std::optional<std::uint64_t> last_valid_row_before(std::uint64_t index) const;
  LodAggregate aggregate_range(std::uint64_t from, std::uint64_t to, std::uint64_t level_limit) const;

 private:
  const TimeIndex* index_;
  const ValueColumns* columns_;
  const LodIndex* summaries_;
};

}  // namespace lumetracharts::core
