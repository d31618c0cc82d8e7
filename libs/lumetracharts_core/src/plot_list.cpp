/*
 * Answers row lookups by time, skips whitespace rows and aggregates row ranges over an index and
 * columns that the list points to but does not own here. Time lookups go through search_time, and
 * the valid-row queries then walk from the row it finds. Summaries are optional and replace the
 * backward scan when set.
 */
#include "lumetracharts_core/plot_list.hpp"

#include <algorithm>

#include "fatal_error.hpp"

namespace lumetracharts::core {

namespace {

// The shared empty objects live until program exit, so a default list has valid pointers and its
// queries need no null check for index or columns.
const TimeIndex& empty_index() {
  static const TimeIndex index;
  return index;
}

const ValueColumns& empty_columns() {
  static const ValueColumns columns;
  return columns;
}

const LodIndex& no_summaries() {
  static const LodIndex summaries;
  return summaries;
}

constexpr std::string_view kUnreachable = "internal error: entered unreachable code";

}  // namespace

PlotList::PlotList() : index_(&empty_index()), columns_(&empty_columns()), summaries_(nullptr) {}

SearchResult PlotList::search_time(std::int64_t t, SearchMode mode) const {
  const std::uint64_t rows = index_->row_count();
  const std::uint64_t r = index_->lower_bound_time(t);
  // The bound is tested first, so logical_of is not called with a row past the end.
  const bool exact = r < rows && index_->logical_of(r) == t;
  switch (mode) {
    case SearchMode::Exact:
      // The row is the lower bound even when nothing matched.
      return {exact, r};
    case SearchMode::ExactOrNext: {
      if (exact) {
        return {true, r};
      }
      const std::uint64_t next = index_->upper_bound_time(t);
      return {next < rows, next};
    }
    case SearchMode::ExactOrPrevious: {
      if (exact) {
        return {true, r};
      }
      const std::uint64_t previous = r > 0 ? r - 1 : 0;
      // With times 10, 20, 30, t = 25 has lower bound 2 and gives row 1. For t = 5 the row stays
      // 0, and the time comparison reports it as not found.
      return {previous < rows && index_->logical_of(previous) < t, previous};
    }
  }
  detail::fatal_error(kUnreachable);
}

bool PlotList::is_whitespace_row(std::uint64_t row) const {
  if (row >= columns_->rows()) {
    detail::fatal_error("row past the end of its column");
  }
  return columns_->refs().is_whitespace(row);
}

std::optional<std::uint64_t> PlotList::next_valid_row(std::int64_t t) const {
  const SearchResult start = search_time(t, SearchMode::ExactOrNext);
  if (!start.found) {
    return std::nullopt;
  }
  // The walk is bounded by the index but each row is checked against the columns, so columns
  // shorter than the index can end in a fatal error.
  const std::uint64_t rows = index_->row_count();
  for (std::uint64_t row = start.row; row < rows; ++row) {
    if (!is_whitespace_row(row)) {
      return row;
    }
  }
  return std::nullopt;
}

std::optional<std::uint64_t> PlotList::last_valid_row_at_time(std::int64_t t) const {
  const SearchResult at = search_time(t, SearchMode::ExactOrPrevious);
  if (!at.found) {
    return std::nullopt;
  }
  // The bound is exclusive, so one is added to let the found row itself qualify.
  return last_valid_row_before(at.row + 1);
}

std::optional<std::uint64_t> PlotList::last_valid_row_before(std::uint64_t index) const {
  if (summaries_ != nullptr) {
    return summaries_->last_valid_row_before(columns_->refs(), index);
  }
  // b is one past the row under test, so the unsigned counter can stop at 0 without wrapping. The
  // min keeps a large index within the rows.
  for (std::uint64_t b = std::min(index_->row_count(), index); b > 0; --b) {
    if (!is_whitespace_row(b - 1)) {
      return b - 1;
    }
  }
  return std::nullopt;
}

LodAggregate PlotList::aggregate_range(std::uint64_t from, std::uint64_t to,
                                       std::uint64_t level_limit) const {
  // Without summaries an empty LodIndex stands in, so both cases take the same call.
  const LodIndex& summaries = summaries_ != nullptr ? *summaries_ : no_summaries();
  return summaries.aggregate_range(columns_->refs(), from, to, level_limit);
}

}  // namespace lumetracharts::core
