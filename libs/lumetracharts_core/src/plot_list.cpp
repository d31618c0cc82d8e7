#include "lumetracharts_core/plot_list.hpp"

#include <algorithm>
#include <cmath>

#include "fatal_error.hpp"

namespace lumetracharts::core {

namespace {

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

struct Extremes {
  bool has_value = false;
  double min = 0.0;
  double max = 0.0;

  void add(double value) {
    if (std::isnan(value)) {
      return;
    }
    if (!has_value) {
      has_value = true;
      min = value;
      max = value;
      return;
    }
    min = std::min(min, value);
    max = std::max(max, value);
  }
  void add(const Extremes& other) {
    if (other.has_value) {
      add(other.min);
      add(other.max);
    }
  }
};

Extremes scan(std::span<const double> column, std::uint64_t begin, std::uint64_t end) {
  Extremes extremes;
  if (begin >= end) {
    return extremes;
  }
  if (end > column.size()) {
    detail::fatal_error("value range rows run past the column");
  }
  for (std::uint64_t row = begin; row < end; ++row) {
    extremes.add(column[row]);
  }
  return extremes;
}

}  // namespace

PlotList::PlotList() : index_(&empty_index()), columns_(&empty_columns()), summaries_(nullptr) {}

SearchResult PlotList::search_time(std::int64_t t, SearchMode mode) const {
  const std::uint64_t rows = index_->row_count();
  const std::uint64_t r = index_->lower_bound_time(t);
  const bool exact = r < rows && index_->logical_of(r) == t;
  switch (mode) {
    case SearchMode::Exact:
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
  return last_valid_row_before(at.row + 1);
}

std::optional<std::uint64_t> PlotList::last_valid_row_before(std::uint64_t index) const {
  if (summaries_ != nullptr) {
    return summaries_->last_valid_row_before(columns_->refs(), index);
  }
  for (std::uint64_t b = std::min(index_->row_count(), index); b > 0; --b) {
    if (!is_whitespace_row(b - 1)) {
      return b - 1;
    }
  }
  return std::nullopt;
}

std::optional<ValueRange> PlotList::value_range(std::int64_t from, std::int64_t to,
                                                std::span<const std::uint8_t> selectors,
                                                ValueRangeCache& cache) const {
  const std::optional<std::int64_t> first = index_->first_time();
  if (!first || selectors.empty()) {
    return std::nullopt;
  }
  const std::int64_t last = *index_->last_time();
  constexpr std::int64_t B = VALUE_RANGE_BUCKET;
  Extremes overall;
  for (const std::uint8_t selector : selectors) {
    if (selector > 3) {
      continue;
    }
    const std::span<const double> column = columns_->column(selector);
    const std::int64_t lo = std::max(from, *first);
    const std::int64_t hi = std::min(to, last);
    if (lo > hi) {
      continue;
    }
    const auto q = static_cast<std::int64_t>(std::ceil(static_cast<double>(lo) / static_cast<double>(B)));
    const auto r = static_cast<std::int64_t>(std::floor(static_cast<double>(hi) / static_cast<double>(B)));
    const std::int64_t head_end = B * q;
    const std::int64_t tail_begin = std::max(head_end, B * r);
    Extremes extremes = scan(column, lower_bound_time(lo), upper_bound_time(std::min(head_end, hi)));
    for (std::int64_t bucket = q; bucket < r; ++bucket) {
      const ValueRangeKey key{selector, bucket};
      auto found = cache.find(key);
      if (found == cache.end()) {
        const Extremes scanned =
            scan(column, lower_bound_time(B * bucket), upper_bound_time(B * bucket + (B - 1)));
        found = cache.emplace(key, ValueRangeEntry{scanned.has_value, scanned.min, scanned.max}).first;
      }
      if (found->second.has_value) {
        extremes.add(Extremes{true, found->second.min, found->second.max});
      }
    }
    extremes.add(scan(column, lower_bound_time(tail_begin), upper_bound_time(hi)));
    overall.add(extremes);
  }
  if (!overall.has_value) {
    return std::nullopt;
  }
  return ValueRange{overall.min, overall.max};
}

LodAggregate PlotList::aggregate_range(std::uint64_t from, std::uint64_t to,
                                       std::uint64_t level_limit) const {
  const LodIndex& summaries = summaries_ != nullptr ? *summaries_ : no_summaries();
  return summaries.aggregate_range(columns_->refs(), from, to, level_limit);
}

}  // namespace lumetracharts::core
