/*
 * Maps between rows and logical times, stored either as a start and a count of consecutive times
 * or as an explicit list. Row lookups are checked against the row count first, while time lookups
 * answer with a row position even for times that are not present. Appending keeps the compact form
 * until a gap appears, then switches to the list.
 */
#include "lumetracharts_core/time_index.hpp"

#include <algorithm>

namespace lumetracharts::core {

namespace {

// t - start for t >= start, saturating at the largest i64.
std::uint64_t offset_from(std::int64_t t, std::int64_t start) {
  // Unsigned subtraction gives the exact distance even where a signed one would overflow: from -2
  // to 3 is 5.
  return static_cast<std::uint64_t>(t) - static_cast<std::uint64_t>(start);
}

}  // namespace

TimeIndex TimeIndex::range(std::int64_t start, std::uint64_t count) {
  TimeIndex index;
  index.form_ = TimeIndexForm::Range;
  index.start_ = start;
  index.count_ = count;
  return index;
}

TimeIndex TimeIndex::listed(std::vector<std::int64_t> entries) {
  TimeIndex index;
  index.form_ = TimeIndexForm::Explicit;
  // Not sorted or checked here; the binary searches below need ascending entries.
  index.entries_ = std::move(entries);
  return index;
}

std::uint64_t TimeIndex::row_count() const {
  switch (form_) {
    case TimeIndexForm::Empty:
      return 0;
    case TimeIndexForm::Range:
      return count_;
    case TimeIndexForm::Explicit:
      return entries_.size();
  }
  return 0;
}

std::optional<std::int64_t> TimeIndex::first_time() const {
  return time_at(0);
}

std::optional<std::int64_t> TimeIndex::last_time() const {
  const std::uint64_t rows = row_count();
  if (rows == 0) {
    return std::nullopt;
  }
  return logical_of(rows - 1);
}

std::optional<std::int64_t> TimeIndex::time_at(std::uint64_t row) const {
  if (row >= row_count()) {
    return std::nullopt;
  }
  return logical_of(row);
}

std::uint64_t TimeIndex::lower_bound_time(std::int64_t t) const {
  switch (form_) {
    case TimeIndexForm::Empty:
      return 0;
    case TimeIndexForm::Range:
      // With start 10 and count 5, t = 12 gives row 2 and t = 100 gives 5, one past the end.
      return t < start_ ? 0 : std::min(offset_from(t, start_), count_);
    case TimeIndexForm::Explicit:
      return static_cast<std::uint64_t>(std::lower_bound(entries_.begin(), entries_.end(), t) -
                                        entries_.begin());
  }
  return 0;
}

std::uint64_t TimeIndex::upper_bound_time(std::int64_t t) const {
  switch (form_) {
    case TimeIndexForm::Empty:
      return 0;
    case TimeIndexForm::Range:
      // t + 1 - start clamped to 0 .. count, in an order that cannot overflow.
      if (t < start_ || count_ == 0) {
        return 0;
      }
      return std::min(offset_from(t, start_), count_ - 1) + 1;
    case TimeIndexForm::Explicit:
      return static_cast<std::uint64_t>(std::upper_bound(entries_.begin(), entries_.end(), t) -
                                        entries_.begin());
  }
  return 0;
}

std::pair<std::uint64_t, std::uint64_t> TimeIndex::index_range(std::int64_t from, std::int64_t to) const {
  // Half-open: the second row is one past the last time not after `to`.
  return {lower_bound_time(from), upper_bound_time(to)};
}

void TimeIndex::push_logical(std::int64_t x) {
  const std::optional<std::int64_t> last = last_time();
  if (!last) {
    *this = range(x, 1);
    return;
  }
  // Dropping repeated or earlier times keeps the index strictly ascending.
  if (x <= *last) {
    return;
  }
  if (form_ == TimeIndexForm::Explicit) {
    entries_.push_back(x);
    return;
  }
  // Cannot overflow, since x is already known to exceed the last time.
  if (x == *last + 1) {
    ++count_;
    return;
  }
  std::vector<std::int64_t> entries;
  // A gap costs a full copy: 5, 6, 7 followed by 10 becomes the list 5, 6, 7, 10.
  entries.reserve(count_ + 1);
  for (std::uint64_t row = 0; row < count_; ++row) {
    entries.push_back(start_ + static_cast<std::int64_t>(row));
  }
  entries.push_back(x);
  *this = listed(std::move(entries));
}

}  // namespace lumetracharts::core
