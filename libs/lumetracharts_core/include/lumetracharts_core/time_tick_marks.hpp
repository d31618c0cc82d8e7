// Time tick marks: the weight of the calendar boundary between a bar and the
// bar before it (year 70 down to a bare change of second 10), the marks of the
// chart's time axis grouped by weight, and the selection of marks to label for
// a bar spacing and label width, heavier marks first: over the whole axis, or
// only the part of it in a range of indexes, worked out from the marks near
// that range. UI thread only; each selection is cached until the marks or the
// step change (the ranged one also until a range reaches past what it holds),
// and rebuilding it reuses the buffers it had.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace lumetracharts::core {

using TickMarkWeight = std::uint8_t;

struct TimeTickMark {
  std::int64_t index;
  TickMarkWeight weight;
  friend bool operator==(const TimeTickMark&, const TimeTickMark&) = default;
};

// Which boundary lies between `previous` and `time` (UTC seconds): 70 year,
// 60 month, 50 day, 33/32/31/30 for 12/6/3/1 hours, 22/21/20 for 30/5/1
// minutes, 10 any other change, 0 none.
TickMarkWeight tick_mark_weight(std::int64_t time, std::int64_t previous);

// Weighs rows `start`..n-1 against the row before. From row 0, row 0 itself is
// weighed against a virtual time one average gap earlier (left alone for a
// single row). `weights` must hold at least as many entries as `times`.
void fill_tick_mark_weights(std::span<const std::int64_t> times, std::span<std::uint8_t> weights,
                            std::uint64_t start);

// The part of `marks` (ordered by index) with an index in first..last, both
// inclusive; empty when first > last. Found by binary search, so a view of a
// few bars costs the same over any history.
std::span<const TimeTickMark> marks_in_index_range(std::span<const TimeTickMark> marks, std::int64_t first,
                                                   std::int64_t last);

class TimeTickMarks {
 public:
  void add_mark(std::int64_t index, TickMarkWeight weight);
  void rebuild_from_weights(std::span<const std::uint8_t> weights);
  // The marks to label, ordered by index; borrowed until the next change.
  std::span<const TimeTickMark> marks_for_spacing(double bar_spacing, double max_label_width);
  // The marks of that selection with an index in first..last, both inclusive,
  // as marks_in_index_range would cut them from it; borrowed until the next
  // call or change. Only the marks around the range are visited, so that a
  // zoom over a long history costs what the view holds.
  std::span<const TimeTickMark> marks_for_spacing_in(double bar_spacing, double max_label_width,
                                                     std::int64_t first, std::int64_t last);
  // The heaviest weight of any mark (0 without marks), which every selection
  // holds: nothing is chosen before the first mark of that weight, so nothing
  // crowds it out.
  TickMarkWeight heaviest_weight() const;

 private:
  // A mark of the ranged selection: chosen, or undecided because it depends
  // on marks outside the range that was looked at.
  struct RangeMark {
    std::int64_t index;
    TickMarkWeight weight;
    bool decided;
  };

  void select(std::int64_t step);
  void select_range(std::int64_t step, std::int64_t from, std::int64_t to);
  bool range_decides(std::int64_t first, std::int64_t last) const;

  std::int64_t cached_step_ = 0;
  bool cache_valid_ = false;
  std::vector<TimeTickMark> cached_marks_;
  std::vector<TimeTickMark> scratch_;
  // Axis positions under each weight, ascending.
  std::array<std::vector<std::int64_t>, 256> marks_by_weight_;
  // The ranged selection of step range_step_ over the marks in
  // range_from_..range_to_, ordered by index.
  bool range_valid_ = false;
  std::int64_t range_step_ = 0;
  std::int64_t range_from_ = 0;
  std::int64_t range_to_ = -1;
  std::vector<RangeMark> range_marks_;
  std::vector<RangeMark> range_scratch_;
  std::vector<TimeTickMark> range_answer_;
  // The highest index of any mark. While every mark came in above all
  // before it, no two share an index, which the ranged selection relies on;
  // marks added any other way are selected over the whole axis instead.
  std::optional<std::int64_t> highest_index_;
  bool indexes_ascend_ = true;
};

}  // namespace lumetracharts::core
