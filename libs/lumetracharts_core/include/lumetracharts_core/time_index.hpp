// The logical index of every row of one series (TimeIndex: empty, a contiguous
// range, or an explicit list), owned by the series' slot in the store; UI
// thread only. A Range form answers bounds in constant time and allocates
// nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace lumetracharts::core {

enum class TimeIndexForm : std::uint8_t { Empty, Range, Explicit };

class TimeIndex {
 public:
  TimeIndex() = default;
  static TimeIndex range(std::int64_t start, std::uint64_t count);
  static TimeIndex listed(std::vector<std::int64_t> entries);

  TimeIndexForm form() const { return form_; }
  // Range form only.
  std::int64_t range_start() const { return start_; }
  // Explicit form only.
  const std::vector<std::int64_t>& entries() const { return entries_; }

  std::uint64_t row_count() const;
  std::optional<std::int64_t> first_time() const;
  std::optional<std::int64_t> last_time() const;
  std::optional<std::int64_t> time_at(std::uint64_t row) const;
  // Logical index of a row known to exist.
  std::int64_t logical_of(std::uint64_t row) const {
    return form_ == TimeIndexForm::Range ? start_ + static_cast<std::int64_t>(row) : entries_[row];
  }

  // First row whose logical index is not less than t (row count when none).
  std::uint64_t lower_bound_time(std::int64_t t) const;
  // First row whose logical index is greater than t (row count when none).
  std::uint64_t upper_bound_time(std::int64_t t) const;
  // Rows [lower_bound_time(from), upper_bound_time(to)).
  std::pair<std::uint64_t, std::uint64_t> index_range(std::int64_t from, std::int64_t to) const;

  // Records that the series' last row now sits at logical index x: a new row
  // at the end grows the index (a gap turns a Range into Explicit); an
  // overwritten last row leaves it as it is.
  void push_logical(std::int64_t x);

  bool operator==(const TimeIndex&) const = default;

 private:
  TimeIndexForm form_ = TimeIndexForm::Empty;
  std::int64_t start_ = 0;
  std::uint64_t count_ = 0;
  std::vector<std::int64_t> entries_;
};

}  // namespace lumetracharts::core
