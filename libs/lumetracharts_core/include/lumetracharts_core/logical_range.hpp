// Visible ranges of the time axis: LogicalRange in fractional logical indexes
// and IndexRange in whole row indexes. Both keep right >= left. The checked
// constructors abort on a range that breaks it (a caller's bug); code that
// derives a range from user-controlled geometry uses `make`, which answers none
// instead. Plain values, no allocation.
#pragma once

#include <cstdint>
#include <optional>

namespace lumetracharts::core {

class LogicalRange {
 public:
  // Aborts with "right should be >= left" when right < left or an end is NaN.
  LogicalRange(double left, double right);
  // None when right < left or an end is NaN.
  static std::optional<LogicalRange> make(double left, double right);

  double left() const { return left_; }
  double right() const { return right_; }

  friend bool operator==(const LogicalRange&, const LogicalRange&) = default;

 private:
  struct Unchecked {};
  LogicalRange(Unchecked, double left, double right) : left_(left), right_(right) {}

  double left_;
  double right_;
};

class IndexRange {
 public:
  // Aborts with "right should be >= left" when right < left.
  IndexRange(std::int64_t left, std::int64_t right);
  // None when right < left.
  static std::optional<IndexRange> make(std::int64_t left, std::int64_t right);
  // floor(left) and ceil(right) of a logical range, saturating at the i64 limits.
  static IndexRange widen(const LogicalRange& range);

  std::int64_t left() const { return left_; }
  std::int64_t right() const { return right_; }

  friend bool operator==(const IndexRange&, const IndexRange&) = default;

 private:
  struct Unchecked {};
  IndexRange(Unchecked, std::int64_t left, std::int64_t right) : left_(left), right_(right) {}

  std::int64_t left_;
  std::int64_t right_;
};

}  // namespace lumetracharts::core
