#include "lumetracharts_core/time_tick_marks.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "detail/scale_support.hpp"
#include "lumetracharts_core/civil_date.hpp"

namespace lumetracharts::core {

namespace {

std::int64_t saturating_distance(std::int64_t from, std::int64_t to) {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(to, from, &out))
    return to > from ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return out;
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out))
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return out;
}

// The first of the ascending [first, last) not below `value`, by doubling
// steps from `first`: a short gap costs a comparison or two, a long one its
// logarithm.
std::vector<std::int64_t>::const_iterator gallop(std::vector<std::int64_t>::const_iterator first,
                                                 std::vector<std::int64_t>::const_iterator last,
                                                 std::int64_t value) {
  if (first == last || *first >= value)
    return first;
  std::ptrdiff_t step = 1;
  auto lo = first;
  while (last - lo > step && *(lo + step) < value) {
    lo += step;
    step *= 2;
  }
  const auto hi = last - lo > step ? lo + step : last;
  return std::lower_bound(lo + 1, hi, value);
}

}  // namespace

TickMarkWeight tick_mark_weight(std::int64_t time, std::int64_t previous) {
  const std::int64_t day = floor_div(time, 86400);
  const std::int64_t previous_day = floor_div(previous, 86400);
  if (day != previous_day) {
    const auto date = civil_from_time(time);
    const auto previous_date = civil_from_time(previous);
    if (date.year != previous_date.year)
      return 70;
    if (date.month != previous_date.month)
      return 60;
    return 50;
  }
  // Every boundary below divides a day, so within one day comparing the
  // seconds of the day is comparing the floor divisions of the times; literal
  // divisors let the compiler replace the divisions by multiplications.
  const auto t = static_cast<std::uint32_t>(floor_mod(time, 86400));
  const auto p = static_cast<std::uint32_t>(floor_mod(previous, 86400));
  if (t / 43200 != p / 43200)
    return 33;
  if (t / 21600 != p / 21600)
    return 32;
  if (t / 10800 != p / 10800)
    return 31;
  if (t / 3600 != p / 3600)
    return 30;
  if (t / 1800 != p / 1800)
    return 22;
  if (t / 300 != p / 300)
    return 21;
  if (t / 60 != p / 60)
    return 20;
  return t != p ? 10 : 0;
}

void fill_tick_mark_weights(std::span<const std::int64_t> times, std::span<std::uint8_t> weights,
                            std::uint64_t start) {
  const std::size_t n = std::min(times.size(), weights.size());
  if (n == 0 || start >= n)
    return;
  double gaps = 0.0;
  for (std::size_t i = std::max<std::size_t>(start, 1); i < n; ++i) {
    weights[i] = tick_mark_weight(times[i], times[i - 1]);
    gaps += static_cast<double>(times[i]) - static_cast<double>(times[i - 1]);
  }
  if (start == 0 && n > 1) {
    // The first row has no predecessor; one average gap earlier stands in, so
    // a first daily bar on the 1st of a month still reads as a new month.
    const std::int64_t gap = detail::saturating_i64(std::ceil(gaps / static_cast<double>(n - 1)));
    std::int64_t virtual_previous = 0;
    if (__builtin_sub_overflow(times[0], gap, &virtual_previous))
      virtual_previous = std::numeric_limits<std::int64_t>::min();
    weights[0] = tick_mark_weight(times[0], virtual_previous);
  }
}

void TimeTickMarks::add_mark(std::int64_t index, TickMarkWeight weight) {
  cache_valid_ = false;
  marks_by_weight_[weight].push_back(index);
}

void TimeTickMarks::rebuild_from_weights(std::span<const std::uint8_t> weights) {
  cache_valid_ = false;
  for (auto& list : marks_by_weight_)
    list.clear();
  for (std::size_t i = 0; i < weights.size(); ++i)
    marks_by_weight_[weights[i]].push_back(static_cast<std::int64_t>(i));
}

std::span<const TimeTickMark> marks_in_index_range(std::span<const TimeTickMark> marks, std::int64_t first,
                                                   std::int64_t last) {
  if (first > last)
    return {};
  const auto begin = std::partition_point(marks.begin(), marks.end(),
                                          [&](const TimeTickMark& mark) { return mark.index < first; });
  const auto end =
      std::partition_point(begin, marks.end(), [&](const TimeTickMark& mark) { return mark.index <= last; });
  return {begin, end};
}

std::span<const TimeTickMark> TimeTickMarks::marks_for_spacing(double bar_spacing, double max_label_width) {
  const std::int64_t step = detail::saturating_i64(std::ceil(max_label_width / bar_spacing));
  if (!cache_valid_ || cached_step_ != step) {
    select(step);
    cached_step_ = step;
    cache_valid_ = true;
  }
  return cached_marks_;
}

void TimeTickMarks::select(std::int64_t step) {
  cached_marks_.clear();
  for (std::size_t w = marks_by_weight_.size(); w-- > 0;) {
    const auto& list = marks_by_weight_[w];
    if (list.empty())
      continue;
    // One merge pass per weight: the heavier marks already chosen are sorted,
    // and this list's marks come in ascending order, so the nearest chosen
    // mark before a candidate is the later of the last heavier one before it
    // and the last one this pass added.
    scratch_.clear();
    auto next = cached_marks_.begin();
    bool have_before = false;
    std::int64_t before = 0;
    for (auto at = list.begin(); at != list.end();) {
      const std::int64_t index = *at;
      while (next != cached_marks_.end() && next->index <= index) {
        scratch_.push_back(*next);
        before = next->index;
        have_before = true;
        ++next;
      }
      const bool clear_after = next == cached_marks_.end() || saturating_distance(index, next->index) >= step;
      const bool clear_before = !have_before || saturating_distance(before, index) >= step;
      if (clear_after && clear_before) {
        scratch_.push_back({index, static_cast<TickMarkWeight>(w)});
        before = index;
        have_before = true;
      }
      // The marks closer than a step after the last chosen one fail the test
      // before them (the last chosen only moves on), and those up to the
      // heavier mark this one was too close to fail the test after them, so
      // the walk leaps over both: a wide step over a long history then costs
      // a few searches per chosen mark instead of a look at every row.
      std::int64_t skip_below = have_before ? saturating_add(before, step) : index;
      if (!clear_after)
        skip_below = std::max(skip_below, next->index);
      at = gallop(at + 1, list.end(), skip_below);
    }
    scratch_.insert(scratch_.end(), next, cached_marks_.end());
    cached_marks_.swap(scratch_);
  }
}

}  // namespace lumetracharts::core
