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

// The bars one label needs.
std::int64_t label_step(double bar_spacing, double max_label_width) {
  return detail::saturating_i64(std::ceil(max_label_width / bar_spacing));
}

// Whether a mark at `before`, once chosen, keeps out a mark at `after` (not
// before it): they lie less than a step apart.
bool crowds(std::optional<std::int64_t> before, std::int64_t after, std::int64_t step) {
  return before && saturating_distance(*before, after) < step;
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
  range_valid_ = false;
  if (highest_index_ && index <= *highest_index_)
    indexes_ascend_ = false;
  highest_index_ = highest_index_ ? std::max(*highest_index_, index) : index;
  marks_by_weight_[weight].push_back(index);
}

void TimeTickMarks::rebuild_from_weights(std::span<const std::uint8_t> weights) {
  cache_valid_ = false;
  range_valid_ = false;
  for (auto& list : marks_by_weight_)
    list.clear();
  for (std::size_t i = 0; i < weights.size(); ++i)
    marks_by_weight_[weights[i]].push_back(static_cast<std::int64_t>(i));
  indexes_ascend_ = true;
  highest_index_.reset();
  if (!weights.empty())
    highest_index_ = static_cast<std::int64_t>(weights.size() - 1);
}

TickMarkWeight TimeTickMarks::heaviest_weight() const {
  for (std::size_t w = marks_by_weight_.size(); w-- > 0;) {
    if (!marks_by_weight_[w].empty())
      return static_cast<TickMarkWeight>(w);
  }
  return 0;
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
  const std::int64_t step = label_step(bar_spacing, max_label_width);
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

std::span<const TimeTickMark> TimeTickMarks::marks_for_spacing_in(double bar_spacing, double max_label_width,
                                                                  std::int64_t first, std::int64_t last) {
  range_answer_.clear();
  if (first > last || !highest_index_)
    return {};
  const auto cut_from_whole = [&] {
    const auto whole = marks_in_index_range(marks_for_spacing(bar_spacing, max_label_width), first, last);
    range_answer_.assign(whole.begin(), whole.end());
    return std::span<const TimeTickMark>(range_answer_);
  };
  if (!indexes_ascend_)
    return cut_from_whole();
  const std::int64_t step = label_step(bar_spacing, max_label_width);
  const bool cached = range_valid_ && range_step_ == step && first >= range_from_ && last <= range_to_ &&
                      range_decides(first, last);
  if (!cached) {
    // The range's own width on either side answers a scroll within it from
    // the cache, and a few steps reach past the neighbours a choice usually
    // hangs on. Where that leaves a mark of the range undecided, the marks
    // looked at double on either side, until none lies outside them or they
    // reach the ends of the indexes, where only the whole selection answers.
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
    const std::int64_t steps = step <= 0 ? 0 : step > most / 8 ? most : 8 * step;
    std::int64_t pad = std::max<std::int64_t>({saturating_distance(first, last), steps, 1});
    for (;;) {
      select_range(step, saturating_add(first, -pad), saturating_add(last, pad));
      if (range_decides(first, last))
        break;
      if (pad == most) {
        range_valid_ = false;
        return cut_from_whole();
      }
      pad = saturating_add(pad, pad);
    }
  }
  const auto begin = std::partition_point(range_marks_.begin(), range_marks_.end(),
                                          [&](const RangeMark& mark) { return mark.index < first; });
  for (auto at = begin; at != range_marks_.end() && at->index <= last; ++at)
    range_answer_.push_back({at->index, at->weight});
  return range_answer_;
}

bool TimeTickMarks::range_decides(std::int64_t first, std::int64_t last) const {
  const auto begin = std::partition_point(range_marks_.begin(), range_marks_.end(),
                                          [&](const RangeMark& mark) { return mark.index < first; });
  for (auto at = begin; at != range_marks_.end() && at->index <= last; ++at) {
    if (!at->decided)
      return false;
  }
  return true;
}

void TimeTickMarks::select_range(std::int64_t step, std::int64_t from, std::int64_t to) {
  // The whole-axis selection of a mark depends only on the chosen marks less
  // than a step from it: heavier ones on either side, and those of its own
  // weight before it. So the marks in from..to are taken in the same order
  // as there, with the marks outside counted as unknown: a mark is dropped
  // when a chosen one crowds it, left undecided when only a mark that is
  // undecided or outside could, and chosen otherwise. Every mark decided so
  // is decided as over the whole axis; the undecided ones gather near the
  // ends, and are kept so that the marks they could crowd stay undecided too.
  range_valid_ = true;
  range_step_ = step;
  range_from_ = from;
  range_to_ = to;
  range_marks_.clear();
  // The nearest marks outside that a choice in here can hang on: below the
  // range, of this weight or a heavier one; above it, of a heavier one only,
  // as lighter ones are chosen later.
  std::optional<std::int64_t> outside_below;
  std::optional<std::int64_t> outside_above;
  for (std::size_t w = marks_by_weight_.size(); w-- > 0;) {
    const auto& list = marks_by_weight_[w];
    if (list.empty())
      continue;
    const auto begin = std::lower_bound(list.begin(), list.end(), from);
    const auto end = std::upper_bound(begin, list.end(), to);
    if (begin != list.begin())
      outside_below = std::max(outside_below.value_or(*(begin - 1)), *(begin - 1));
    range_scratch_.clear();
    std::optional<std::int64_t> chosen_before;
    std::optional<std::int64_t> undecided_before = outside_below;
    auto next = range_marks_.cbegin();
    auto next_chosen = next;
    auto next_undecided = next;
    const auto heavier_end = range_marks_.cend();
    for (auto at = begin; at != end;) {
      const std::int64_t index = *at;
      for (; next != heavier_end && next->index <= index; ++next) {
        range_scratch_.push_back(*next);
        (next->decided ? chosen_before : undecided_before) = next->index;
      }
      while (next_chosen != heavier_end && (next_chosen->index <= index || !next_chosen->decided))
        ++next_chosen;
      while (next_undecided != heavier_end && (next_undecided->index <= index || next_undecided->decided))
        ++next_undecided;
      const bool crowded_after = next_chosen != heavier_end && crowds(index, next_chosen->index, step);
      if (!crowded_after && !crowds(chosen_before, index, step)) {
        const bool undecided =
            crowds(undecided_before, index, step) ||
            (next_undecided != heavier_end && crowds(index, next_undecided->index, step)) ||
            (outside_above && crowds(index, *outside_above, step));
        range_scratch_.push_back({index, static_cast<TickMarkWeight>(w), !undecided});
        (undecided ? undecided_before : chosen_before) = index;
      }
      // As in the whole selection, the marks a chosen one crowds out, before
      // or after them, are leapt over, so that a wide step over a long range
      // costs a few searches per chosen mark.
      std::int64_t skip_below = chosen_before ? saturating_add(*chosen_before, step) : index;
      if (crowded_after)
        skip_below = std::max(skip_below, next_chosen->index);
      at = gallop(at + 1, end, skip_below);
    }
    range_scratch_.insert(range_scratch_.end(), next, heavier_end);
    range_marks_.swap(range_scratch_);
    if (end != list.end())
      outside_above = std::min(outside_above.value_or(*end), *end);
  }
}

}  // namespace lumetracharts::core
