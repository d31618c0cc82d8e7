/*
 * Tests indicator outputs, series whose rows follow the rows of a source series from a given
 * source row onwards. While the link holds, an output stores values but no times, and reads its
 * times and axis positions through the source, possibly over several links. The tests cover whole
 * and incremental writes, then the events that cut the link and give the output times of its own:
 * streaming into it, trimming it or removing its source.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "lumetracharts_core/data_layer.hpp"

namespace lumetracharts::core {
namespace {

// std::span has no equality operator, so the tests compare and store copies.
std::vector<std::int64_t> to_vector(std::span<const std::int64_t> s) {
  return {s.begin(), s.end()};
}
std::vector<double> to_vector(std::span<const double> s) {
  return {s.begin(), s.end()};
}

ColumnVector<double> ramp(std::size_t n, double first) {
  ColumnVector<double> values(n);
  std::iota(values.begin(), values.end(), first);
  return values;
}

// A source with rows at times 1000, 1001, ... and an output over it.
struct Fixture {
  // Must stay ahead of source and output: members are initialised in the order of declaration, and
  // both call the layer for their identity.
  DataLayer layer;
  SeriesId source = layer.allocate_series_id();
  SeriesId output = layer.allocate_series_id();

  explicit Fixture(std::size_t rows) {
    std::vector<std::int64_t> times(rows);
    std::iota(times.begin(), times.end(), 1000);
    // A failing ASSERT returns from its function, which a constructor does not allow, so this is
    // an EXPECT.
    EXPECT_TRUE(layer.replace_value_rows(source, std::move(times), ramp(rows, 0)));
  }
  std::vector<std::int64_t> times_of(SeriesId id) const { return to_vector(layer.series_columns(id)->times); }
};

TEST(DerivedSeriesTest, WholeOutputMustEndAtTheSourcesLastRow) {
  Fixture f(100);
  // An output has to reach the source's end: 19 + 80 = 99 falls one short of 100 rows, while 19 +
  // 81 below fits. The next calls are refused for a start past the end, for a series that would
  // derive from itself, and for a source that does not exist.
  EXPECT_FALSE(f.layer.replace_indicator_output(f.output, f.source, 19, ramp(80, 0)));
  EXPECT_FALSE(f.layer.replace_indicator_output(f.output, f.source, 101, {}));
  EXPECT_FALSE(f.layer.replace_indicator_output(f.source, f.source, 0, ramp(100, 0)));
  EXPECT_FALSE(f.layer.replace_indicator_output(f.output, 99, 0, {}));
  ASSERT_TRUE(f.layer.replace_indicator_output(f.output, f.source, 19, ramp(81, 0)));

  const SeriesSlot& out = *f.layer.find_slot(f.output);
  EXPECT_TRUE(out.times.empty());
  EXPECT_EQ(out.derivation, (DerivedRows{f.source, 19, 81}));
  EXPECT_EQ(out.time_index, TimeIndex::range(19, 81));
  // Output row 0 reads the time of source row 19, which is 1000 + 19.
  EXPECT_EQ(f.times_of(f.output).front(), 1019);
  EXPECT_EQ(f.times_of(f.output).size(), 81u);
  EXPECT_EQ(f.layer.axis().size(), 100u);  // outputs add nothing to the axis
}

TEST(DerivedSeriesTest, IncrementalOutputFollowsNewSourceRows) {
  Fixture f(100);
  ASSERT_TRUE(f.layer.replace_indicator_output(f.output, f.source, 19, ramp(81, 0)));
  // The source now has 101 rows while the output still covers source rows 19 to 99.
  ASSERT_TRUE(f.layer.upsert_row(f.source, 1100, RowValues::flat(100), {}, MaintainSummaries::yes));
  const std::uint64_t revision = *f.layer.series_revision(f.output);

  // Rows end at source row 99, so writing from 101 would leave a gap.
  EXPECT_FALSE(f.layer.write_indicator_output(f.output, f.source, 101, std::vector<double>{}).written);
  // 18 + 83 reaches the right end, but row 18 lies before the output's first source row. The next
  // call ends at 100, one row short, and the last one names a series that is not an output.
  EXPECT_FALSE(f.layer.write_indicator_output(f.output, f.source, 18, ramp(83, 0)).written);
  EXPECT_FALSE(f.layer.write_indicator_output(f.output, f.source, 99, std::vector<double>{1}).written);
  EXPECT_FALSE(f.layer.write_indicator_output(f.source, f.source, 99, std::vector<double>{1, 2}).written);

  const IndicatorWrite write =
      f.layer.write_indicator_output(f.output, f.source, 99, std::vector<double>{-1, -2});
  ASSERT_TRUE(write.written);
  EXPECT_EQ(write.first_changed_row, 80u);
  EXPECT_EQ(f.layer.series_revision(f.output), revision + 1);
  const SeriesSlot& out = *f.layer.find_slot(f.output);
  EXPECT_EQ(out.row_count(), 82u);
  EXPECT_EQ(out.derivation, (DerivedRows{f.source, 19, 82}));
  EXPECT_EQ(out.time_index, TimeIndex::range(19, 82));
  EXPECT_EQ(out.columns.open()[79], 79);
  EXPECT_EQ(out.columns.open()[80], -1);
  EXPECT_EQ(out.columns.open()[81], -2);

  // The summaries changed by the partial write must match a full rebuild over the same columns.
  LodIndex fresh;
  fresh.rebuild(out.columns.refs());
  for (std::uint64_t k = 0; k < fresh.level_count(); ++k) {
    EXPECT_EQ(out.lod.level(k), fresh.level(k));
  }
}

TEST(DerivedSeriesTest, IncrementalWriteKeepsAndPadsStyleChannels) {
  Fixture f(20);
  ASSERT_TRUE(f.layer.replace_indicator_output(f.output, f.source, 10, ramp(10, 0)));
  ASSERT_TRUE(f.layer.set_row_style(f.output, StyleChannel::Color, 9, 77));
  ASSERT_TRUE(f.layer.set_row_style(f.output, StyleChannel::Color, 4, 55));
  ASSERT_TRUE(f.layer.upsert_row(f.source, 2000, RowValues::flat(1), {}, MaintainSummaries::yes));
  // Source row 19 is output row 9, so that row is rewritten and loses its colour 77. Row 10 is
  // new, and the channel is padded from 10 to 11 entries to keep one per row.
  ASSERT_TRUE(f.layer.write_indicator_output(f.output, f.source, 19, std::vector<double>{1, 2}).written);
  EXPECT_EQ(f.layer.row_style(f.output, StyleChannel::Color, 4), 55u);
  EXPECT_EQ(f.layer.row_style(f.output, StyleChannel::Color, 9), std::nullopt);  // rewritten row
  EXPECT_EQ(f.layer.find_slot(f.output)->style_channels[0].size(), 11u);
}

TEST(DerivedSeriesTest, ChainsResolveThroughEveryLink) {
  Fixture f(50);
  const SeriesId second = f.layer.allocate_series_id();
  ASSERT_TRUE(f.layer.replace_indicator_output(f.output, f.source, 10, ramp(40, 0)));
  // Offsets add up along the chain: row 0 of the second output is row 5 of the first and row 15 of
  // the source, at time 1015.
  ASSERT_TRUE(f.layer.replace_indicator_output(second, f.output, 5, ramp(35, 0)));
  EXPECT_EQ(f.times_of(second).front(), 1015);
  EXPECT_EQ(f.times_of(second).back(), 1049);
  EXPECT_EQ(f.layer.find_slot(second)->time_index, TimeIndex::range(15, 35));

  // A rebuild of the time indexes derives both from the root again.
  const SeriesId early = f.layer.allocate_series_id();
  // Two older times push the source up by two positions, so 10 becomes 12 and 15 becomes 17.
  ASSERT_TRUE(f.layer.replace_value_rows(early, {1, 2}, {1, 1}));
  EXPECT_EQ(f.layer.find_slot(f.output)->time_index, TimeIndex::range(12, 40));
  EXPECT_EQ(f.layer.find_slot(second)->time_index, TimeIndex::range(17, 35));
}

TEST(DerivedSeriesTest, ExplicitSourceIndexGivesARangeWhereTheSliceIsContiguous) {
  Fixture f(0);
  const SeriesId other = f.layer.allocate_series_id();
  ASSERT_TRUE(f.layer.replace_value_rows(f.source, {1, 2, 3, 5, 6}, ramp(5, 0)));
  ASSERT_TRUE(f.layer.replace_value_rows(other, {4}, {1}));
  // Time 4 belongs to the other series and takes position 3, which splits the source's positions
  // in two.
  ASSERT_EQ(f.layer.find_slot(f.source)->time_index, TimeIndex::listed({0, 1, 2, 4, 5}));
  // Source rows 3 and 4 sit at positions 4 and 5, past the split, so a range is enough. Starting
  // at row 2 below adds position 2 and needs the list again.
  ASSERT_TRUE(f.layer.replace_indicator_output(f.output, f.source, 3, ramp(2, 0)));
  EXPECT_EQ(f.layer.find_slot(f.output)->time_index, TimeIndex::range(4, 2));
  ASSERT_TRUE(f.layer.replace_indicator_output(f.output, f.source, 2, ramp(3, 0)));
  EXPECT_EQ(f.layer.find_slot(f.output)->time_index, TimeIndex::listed({2, 4, 5}));
}

TEST(DerivedSeriesTest, StreamingIntoAnOutputMakesItOwnData) {
  Fixture f(30);
  ASSERT_TRUE(f.layer.replace_indicator_output(f.output, f.source, 20, ramp(10, 0)));
  // Writing a row straight into an output cuts its link. It first receives copies of its source
  // times, 1020 to 1029, and then has its last value replaced.
  ASSERT_TRUE(f.layer.upsert_row(f.output, 1029, RowValues::flat(-5), {}, MaintainSummaries::yes));
  const SeriesSlot& out = *f.layer.find_slot(f.output);
  EXPECT_FALSE(out.derivation);
  EXPECT_EQ(out.times.size(), 10u);
  EXPECT_EQ(out.times.front(), 1020);
  EXPECT_EQ(out.columns.open()[9], -5);
  EXPECT_EQ(out.time_index, TimeIndex::range(20, 10));
  // The series is no longer an output of this source, so incremental writes are refused from now
  // on.
  EXPECT_FALSE(f.layer.write_indicator_output(f.output, f.source, 30, std::vector<double>{}).written);
}

TEST(DerivedSeriesTest, RemovingTheSourceLeavesOutputsAsOwnData) {
  Fixture f(30);
  ASSERT_TRUE(f.layer.replace_indicator_output(f.output, f.source, 20, ramp(10, 7)));
  ASSERT_TRUE(f.layer.remove_series_slot(f.source));
  const SeriesSlot& out = *f.layer.find_slot(f.output);
  EXPECT_FALSE(out.derivation);
  EXPECT_EQ(f.times_of(f.output).front(), 1020);
  EXPECT_EQ(to_vector(f.layer.series_columns(f.output)->close), to_vector(ramp(10, 7)));
  // Only the ten times the output took over are still in use, so the axis shrinks from 30 to 10
  // and the output starts at position 0.
  EXPECT_EQ(f.layer.axis().size(), 10u);
  EXPECT_EQ(out.time_index, TimeIndex::range(0, 10));
}

TEST(DerivedSeriesTest, TrimmingTheSourceCutsOutputRowsThatLostTheirTime) {
  Fixture f(30);
  ASSERT_TRUE(f.layer.replace_indicator_output(f.output, f.source, 20, ramp(10, 0)));
  ASSERT_EQ(f.layer.retain_last_rows(f.source, 25), 25u);
  // Source rows 20.. now end five rows earlier; an output detached now keeps
  // only the rows that still have a time.
  ASSERT_EQ(f.layer.retain_last_rows(f.output, 100), 5u);
  const SeriesSlot& out = *f.layer.find_slot(f.output);
  EXPECT_EQ(out.times.size(), out.row_count());
  EXPECT_EQ(out.times.front(), 1025);
}

TEST(DerivedSeriesTest, LatestValidIndexSeesOutputsThroughTheirSource) {
  Fixture f(10);
  const ColumnVector<double> nan_tail = {1, 2, std::numeric_limits<double>::quiet_NaN()};
  ColumnVector<double> values(10, std::numeric_limits<double>::quiet_NaN());
  ASSERT_TRUE(f.layer.replace_value_rows(f.source, f.times_of(f.source), values));
  // The values sit on source rows 7, 8 and 9. The last is NaN and the source itself holds nothing
  // but NaN, so row 8 is the newest valid position.
  ASSERT_TRUE(f.layer.replace_indicator_output(f.output, f.source, 7, nan_tail));
  EXPECT_EQ(f.layer.latest_valid_index(), 8u);
}

}  // namespace
}  // namespace lumetracharts::core
