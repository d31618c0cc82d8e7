/*
 * Tests DataLayer, which keeps the rows of many series and merges their times into one sorted
 * axis. The first tests pin single rules: identities and slots, refused input, streaming, recorded
 * axis moves, column widening, style channels and trimming. StoreOracle then applies random
 * operations to a layer and to a plain map-based model and compares the two after each step. Row
 * numbers count within one series, while time indexes hold positions on the shared axis, so a row
 * added to one series can shift the indexes of another.
 */
#include "lumetracharts_core/data_layer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "random_rows.hpp"

namespace lumetracharts::core {
namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
// Four NaN values mark a row that has a time but nothing to draw. Such a row does not count as
// flat, so it also makes a single column widen.
constexpr RowValues kWhitespace{kNan, kNan, kNan, kNan};
const RowStyle kNoStyle{};

// NaN never equals itself, so a plain comparison would fail on matching whitespace rows.
bool same_value(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || a == b;
}

std::vector<std::int64_t> axis_of(const DataLayer& layer) {
  return {layer.axis().begin(), layer.axis().end()};
}

// A failed ASSERT leaves only this helper; the calling test goes on and reports its own mismatches
// too.
void stream(DataLayer& layer, SeriesId id, std::int64_t t, double value) {
  ASSERT_TRUE(layer.upsert_row(id, t, RowValues::flat(value), kNoStyle, MaintainSummaries::yes));
}

TEST(DataLayerTest, IdentitiesAreNeverReusedButSlotsAre) {
  DataLayer layer;
  std::vector<SeriesId> ids;
  for (int i = 0; i < 5; ++i) {
    ids.push_back(layer.allocate_series_id());
  }
  EXPECT_EQ(ids, (std::vector<SeriesId>{0, 1, 2, 3, 4}));
  const std::uint64_t slot3 = *layer.slot_of(3);
  EXPECT_TRUE(layer.remove_series_slot(3));
  EXPECT_FALSE(layer.remove_series_slot(3));
  EXPECT_EQ(layer.slot_of(3), std::nullopt);
  const SeriesId reused = layer.allocate_series_id();
  EXPECT_EQ(reused, 5u);
  // Identity 5 takes over the storage place that 3 gave up, yet its revision starts at 0 again, so
  // nothing of the old series shows through.
  EXPECT_EQ(layer.slot_of(reused), slot3);
  EXPECT_EQ(layer.next_id(), 6u);
  EXPECT_EQ(layer.series_revision(reused), 0u);
}

TEST(DataLayerTest, AbsentIdsChangeNothing) {
  DataLayer layer;
  const SeriesId id = layer.allocate_series_id();
  stream(layer, id, 10, 1);
  const std::uint64_t axis_revision = layer.axis_revision();
  // Only identity 0 has been handed out, so 7 has no slot.
  const SeriesId absent = 7;
  EXPECT_FALSE(layer.replace_value_rows(absent, {1, 2}, {1, 2}));
  EXPECT_FALSE(layer.replace_ohlc_rows(absent, {1}, {1}, {1}, {1}, {1}));
  EXPECT_FALSE(layer.upsert_row(absent, 20, RowValues::flat(1), kNoStyle, MaintainSummaries::yes));
  EXPECT_EQ(layer.retain_last_rows(absent, 0), std::nullopt);
  EXPECT_FALSE(layer.set_row_style(absent, StyleChannel::Color, 0, 1));
  EXPECT_FALSE(layer.set_style_channels(absent, {}));
  EXPECT_EQ(layer.row_style(absent, StyleChannel::Color, 0), std::nullopt);
  EXPECT_EQ(layer.series_revision(absent), std::nullopt);
  EXPECT_EQ(layer.series_columns(absent), std::nullopt);
  EXPECT_EQ(layer.series_view(absent), std::nullopt);
  // Unlike series_view, this form gives a usable view with no rows, whose summaries pointer is
  // null and must be tested before use.
  const PlotList empty = layer.series_view_or_empty(absent);
  EXPECT_EQ(empty.time_index().form(), TimeIndexForm::Empty);
  EXPECT_EQ(empty.columns().rows(), 0u);
  EXPECT_EQ(empty.summaries(), nullptr);
  EXPECT_EQ(axis_of(layer), (std::vector<std::int64_t>{10}));
  EXPECT_EQ(layer.axis_revision(), axis_revision);
}

TEST(DataLayerTest, RefusesRowSetsThatAreNotValidated) {
  DataLayer layer;
  const SeriesId id = layer.allocate_series_id();
  ASSERT_TRUE(layer.replace_value_rows(id, {1, 2}, {1, 2}));
  EXPECT_FALSE(layer.replace_value_rows(id, {1, 2, 3}, {1, 2}));
  // Times must strictly increase, so the repeated 3 is refused just as the descending {2, 1} is
  // below.
  EXPECT_FALSE(layer.replace_value_rows(id, {1, 3, 3}, {1, 2, 3}));
  EXPECT_FALSE(layer.replace_ohlc_rows(id, {1, 2}, {1, 2}, {1, 2}, {1}, {1, 2}));
  EXPECT_FALSE(layer.replace_ohlc_rows(id, {2, 1}, {1, 2}, {1, 2}, {1, 2}, {1, 2}));
  EXPECT_EQ(axis_of(layer), (std::vector<std::int64_t>{1, 2}));
  // The one accepted replacement raised the revision to 1; the refused calls left it and the axis
  // alone.
  EXPECT_EQ(layer.series_revision(id), 1u);
}

TEST(DataLayerTest, StreamingOntoAnEmptyChartStartsTheAxis) {
  DataLayer layer;
  const SeriesId id = layer.allocate_series_id();
  stream(layer, id, 1000, 5);
  EXPECT_EQ(axis_of(layer), (std::vector<std::int64_t>{1000}));
  // A range holds the first axis position and the row count, here one row at position 0.
  EXPECT_EQ(layer.series_view(id)->time_index(), TimeIndex::range(0, 1));
  EXPECT_EQ(layer.series_revision(id), 1u);
  EXPECT_EQ(layer.axis_revision(), 1u);
}

TEST(DataLayerTest, StreamingAtTheNewestEndNeverRecordsAMove) {
  DataLayer layer;
  const SeriesId id = layer.allocate_series_id();
  ASSERT_TRUE(layer.replace_value_rows(id, {10, 20, 30}, {1, 2, 3}));
  layer.arm_axis_tracking();
  const std::uint64_t axis_revision = layer.axis_revision();

  // The time is already on the axis, so only the value changes and the axis revision stays.
  stream(layer, id, 30, 4);  // overwrites the newest row
  EXPECT_EQ(layer.axis_revision(), axis_revision);
  EXPECT_EQ(layer.series_columns(id)->close.back(), 4);
  EXPECT_EQ(layer.series_columns(id)->close.size(), 3u);

  stream(layer, id, 40, 5);  // a new newest time
  EXPECT_EQ(layer.axis_revision(), axis_revision + 1);
  EXPECT_EQ(layer.series_view(id)->time_index(), TimeIndex::range(0, 4));
  // Appending at the end leaves the old positions where they were, so there is no move to report.
  // Taking the moves also disarms tracking, even when the result is empty-handed like this.
  EXPECT_EQ(layer.take_axis_moves(), std::nullopt);
  EXPECT_FALSE(layer.axis_tracking_armed());
}

TEST(DataLayerTest, StreamingARowOlderThanTheChartShiftsEveryIndex) {
  DataLayer layer;
  const SeriesId a = layer.allocate_series_id();
  const SeriesId b = layer.allocate_series_id();
  ASSERT_TRUE(layer.replace_value_rows(a, {10, 20, 30, 40}, {1, 2, 3, 4}));
  ASSERT_TRUE(layer.replace_value_rows(b, {30, 40}, {1, 2}));
  // Time 30 sits at position 2 of the axis 10, 20, 30, 40, and two rows follow from there.
  EXPECT_EQ(layer.series_view(b)->time_index(), TimeIndex::range(2, 2));
  layer.arm_axis_tracking();
  // Time 5 goes in front of the whole axis. Series b gets no row, but its range must still move
  // from position 2 to 3.
  stream(layer, a, 5, 0);
  EXPECT_EQ(axis_of(layer), (std::vector<std::int64_t>{5, 10, 20, 30, 40}));
  EXPECT_EQ(layer.series_view(a)->time_index(), TimeIndex::range(0, 5));
  EXPECT_EQ(layer.series_view(b)->time_index(), TimeIndex::range(3, 2));
  const std::optional<AxisMoveMap> moves = layer.take_axis_moves();
  ASSERT_TRUE(moves);
  // Old position 0 (time 10) is now 1 and old position 3 (time 40) is now 4. Only the two ends of
  // the shifted run are listed, not the positions between them.
  EXPECT_EQ(moves->moves(), (std::vector<AxisMove>{{0, 1}, {3, 4}}));
  EXPECT_EQ(layer.take_axis_moves(), std::nullopt);
}

TEST(DataLayerTest, OnlyTheFirstAxisChangeAfterArmingIsSaved) {
  DataLayer layer;
  const SeriesId id = layer.allocate_series_id();
  ASSERT_TRUE(layer.replace_value_rows(id, {10, 20, 30}, {1, 2, 3}));
  layer.arm_axis_tracking();
  stream(layer, id, 5, 0);
  stream(layer, id, 1, 0);
  // The series holds 1, 5, 10, 20, 30 at this point, and keeping three rows restores the axis that
  // was current when tracking was armed.
  ASSERT_EQ(layer.retain_last_rows(id, 3), 3u);  // axis 10, 20, 30 again
  const std::optional<AxisMoveMap> moves = layer.take_axis_moves();
  // A map is present because the axis did change, but it is empty because the comparison runs from
  // the armed axis to the present one, and those are equal. Recording each step on its own would
  // have left moves that cancel out.
  ASSERT_TRUE(moves);
  EXPECT_TRUE(moves->empty());
  // Changes while disarmed are not recorded.
  stream(layer, id, 2, 0);
  EXPECT_EQ(layer.take_axis_moves(), std::nullopt);
}

TEST(DataLayerTest, ColumnsWidenAtTheFirstRowThatIsNotFlat) {
  DataLayer layer;
  const SeriesId id = layer.allocate_series_id();
  stream(layer, id, 1, 2);
  EXPECT_TRUE(layer.series_view(id)->columns().is_single());
  ASSERT_TRUE(layer.upsert_row(id, 2, kWhitespace, kNoStyle, MaintainSummaries::yes));
  // This reference is read again after the next streamed row, so it has to refer to the layer's
  // live columns and not to the temporary view.
  const ValueColumns& columns = layer.series_view(id)->columns();
  EXPECT_FALSE(columns.is_single());
  // Widening copies the earlier flat value 2 into the new columns, so old rows read the same as
  // before.
  EXPECT_EQ(columns.high()[0], 2);
  stream(layer, id, 3, 7);
  EXPECT_EQ(columns.open()[2], 7);
  EXPECT_EQ(columns.high()[2], 7);
  EXPECT_EQ(columns.low()[2], 7);
  EXPECT_EQ(columns.close()[2], 7);
  // Only a whole replacement returns to a single column.
  ASSERT_TRUE(layer.replace_value_rows(id, {1}, {1}));
  EXPECT_TRUE(layer.series_view(id)->columns().is_single());
}

TEST(DataLayerTest, PerRowColoursNeedAChannelThatHoldsValues) {
  DataLayer layer;
  const SeriesId id = layer.allocate_series_id();
  ASSERT_TRUE(layer.replace_value_rows(id, {1, 2, 3}, {1, 2, 3}));
  // Index 0 of the colours is StyleChannel::Color.
  RowStyle red;
  red.colors[0] = 0xFF0000FFu;
  ASSERT_TRUE(layer.upsert_row(id, 4, RowValues::flat(4), red, MaintainSummaries::yes));
  // The series has no Color channel yet, so the streamed colour is dropped rather than creating
  // one. set_row_style or set_style_channels has to bring the channel into being first.
  EXPECT_EQ(layer.row_style(id, StyleChannel::Color, 3), std::nullopt);
  EXPECT_TRUE(layer.find_slot(id)->style_channels[0].empty());

  const std::uint64_t revision = *layer.series_revision(id);
  // Four rows are numbered 0 to 3, so row 4 is refused.
  EXPECT_FALSE(layer.set_row_style(id, StyleChannel::Color, 4, 0x00FF00FFu));
  ASSERT_TRUE(layer.set_row_style(id, StyleChannel::Color, 1, 0x00FF00FFu));
  // Colouring a row does not count as a data change, so the revision stays.
  EXPECT_EQ(layer.series_revision(id), revision);
  for (std::uint64_t row = 0; row < 4; ++row) {
    EXPECT_EQ(layer.row_style(id, StyleChannel::Color, row),
              row == 1 ? std::optional<std::uint32_t>(0x00FF00FFu) : std::nullopt);
  }
  // Once the channel exists, a streamed row without a colour stores 0 in it.
  stream(layer, id, 5, 5);
  EXPECT_EQ(layer.find_slot(id)->style_channels[0].size(), 5u);
  EXPECT_EQ(layer.row_style(id, StyleChannel::Color, 4), std::nullopt);
  // Time 0 is older than the other rows and becomes row 0. The channel must shift along with the
  // values: the colour set on row 1 is read from row 2 afterwards.
  ASSERT_TRUE(layer.upsert_row(id, 0, RowValues::flat(0), red, MaintainSummaries::yes));
  EXPECT_EQ(layer.row_style(id, StyleChannel::Color, 0), 0xFF0000FFu);
  EXPECT_EQ(layer.row_style(id, StyleChannel::Color, 2), 0x00FF00FFu);
  EXPECT_EQ(layer.row_style(id, StyleChannel::BorderColor, 2), std::nullopt);
}

TEST(DataLayerTest, StyleChannelsAreReplacedTogetherOrNotAtAll) {
  DataLayer layer;
  const SeriesId id = layer.allocate_series_id();
  ASSERT_TRUE(layer.replace_value_rows(id, {1, 2, 3}, {1, 2, 3}));
  ASSERT_TRUE(
      layer.set_style_channels(id, {std::vector<std::uint32_t>{1, 2, 3}, std::nullopt, std::nullopt}));
  // Two colours cannot cover three rows, so the whole call is refused. The Color channel keeps its
  // values although its own entry in this call was an empty list.
  EXPECT_FALSE(layer.set_style_channels(
      id, {std::vector<std::uint32_t>{}, std::vector<std::uint32_t>{7, 8}, std::nullopt}));
  EXPECT_EQ(layer.row_style(id, StyleChannel::Color, 2), 3u);
  EXPECT_EQ(layer.row_style(id, StyleChannel::BorderColor, 0), std::nullopt);
  // A nullopt entry removes that channel, so Color is gone once this call succeeds.
  ASSERT_TRUE(
      layer.set_style_channels(id, {std::nullopt, std::nullopt, std::vector<std::uint32_t>{4, 5, 6}}));
  EXPECT_EQ(layer.row_style(id, StyleChannel::Color, 2), std::nullopt);
  EXPECT_EQ(layer.row_style(id, StyleChannel::WickColor, 0), 4u);
}

TEST(DataLayerTest, RetainLastRowsDropsTheOldest) {
  DataLayer layer;
  const SeriesId id = layer.allocate_series_id();
  ASSERT_TRUE(layer.replace_value_rows(id, {1, 2, 3, 4}, {1, 2, 3, 4}));
  ASSERT_TRUE(layer.set_row_style(id, StyleChannel::WickColor, 3, 9));
  const std::uint64_t revision = *layer.series_revision(id);
  // Asking for as many rows as there are, or more, changes nothing: the result is the count
  // actually held and the revision stays.
  EXPECT_EQ(layer.retain_last_rows(id, 4), 4u);
  EXPECT_EQ(layer.retain_last_rows(id, 10), 4u);
  EXPECT_EQ(layer.series_revision(id), revision);

  EXPECT_EQ(layer.retain_last_rows(id, 2), 2u);
  EXPECT_EQ(axis_of(layer), (std::vector<std::int64_t>{3, 4}));
  const SeriesColumns columns = *layer.series_columns(id);
  EXPECT_EQ(std::vector<double>(columns.close.begin(), columns.close.end()), (std::vector<double>{3, 4}));
  // The colour was set on row 3, and dropping the two oldest rows makes that row 1. Style channels
  // have to be cut at the same end as the values.
  EXPECT_EQ(layer.row_style(id, StyleChannel::WickColor, 1), 9u);

  EXPECT_EQ(layer.retain_last_rows(id, 0), 0u);
  EXPECT_TRUE(layer.axis().empty());
  EXPECT_EQ(layer.series_view(id)->time_index().form(), TimeIndexForm::Empty);
}

TEST(DataLayerTest, LatestValidIndexIgnoresTrailingWhitespace) {
  DataLayer layer;
  const SeriesId id = layer.allocate_series_id();
  EXPECT_EQ(layer.latest_valid_index(), std::nullopt);
  std::vector<std::int64_t> times;
  ColumnVector<double> values;
  for (int i = 0; i < 10; ++i) {
    times.push_back(100 + i);
    values.push_back(i < 8 ? 1.0 : kNan);
  }
  ASSERT_TRUE(layer.replace_value_rows(id, times, values));
  // Times 100 to 109 take positions 0 to 9, and the last two are whitespace, so the newest real
  // value is at position 7.
  EXPECT_EQ(layer.latest_valid_index(), 7u);
  const SeriesId later = layer.allocate_series_id();
  // A value at time 109 in one series is enough to make position 9 valid, even though the other
  // series has whitespace there. Time 200 holds only NaN and is ignored.
  ASSERT_TRUE(layer.replace_value_rows(later, {109, 200}, {1, kNan}));
  EXPECT_EQ(layer.latest_valid_index(), 9u);
  ASSERT_TRUE(layer.replace_value_rows(later, {200}, {kNan}));
  ASSERT_TRUE(layer.replace_value_rows(id, {100}, {kNan}));
  EXPECT_EQ(layer.latest_valid_index(), std::nullopt);
}

TEST(DataLayerTest, TimeIndexIsARangeOnlyForContiguousRows) {
  DataLayer layer;
  const SeriesId dense = layer.allocate_series_id();
  const SeriesId sparse = layer.allocate_series_id();
  ASSERT_TRUE(layer.replace_value_rows(dense, {1, 2, 3, 4, 5}, {1, 1, 1, 1, 1}));
  ASSERT_TRUE(layer.replace_value_rows(sparse, {2, 4}, {1, 1}));
  EXPECT_EQ(layer.series_view(dense)->time_index(), TimeIndex::range(0, 5));
  // Times 2 and 4 lie at positions 1 and 3 of the axis, with 3 between them, so a first position
  // and a count cannot describe them.
  EXPECT_EQ(layer.series_view(sparse)->time_index(), TimeIndex::listed({1, 3}));
  // Streaming past a gap turns the range into a list.
  stream(layer, dense, 9, 1);
  stream(layer, sparse, 9, 1);
  // The jump from time 5 to 9 is no gap here: 9 takes the next axis position, 5, and contiguity is
  // judged by position, not by time.
  EXPECT_EQ(layer.series_view(dense)->time_index(), TimeIndex::range(0, 6));
  EXPECT_EQ(layer.series_view(sparse)->time_index(), TimeIndex::listed({1, 3, 5}));
  stream(layer, sparse, 10, 1);
  EXPECT_EQ(layer.series_view(dense)->time_index(), TimeIndex::range(0, 6));
  EXPECT_EQ(layer.series_view(sparse)->time_index(), TimeIndex::listed({1, 3, 5, 6}));
}

// A reference model of the store: each series a sorted map from time to row.
struct ModelRow {
  RowValues values;
  // 0 stands for no colour, as it does in the layer's own channels.
  std::array<std::uint32_t, STYLE_CHANNELS> colors{};
};
struct ModelSeries {
  std::map<std::int64_t, ModelRow> rows;
  // Tells whether the layer holds this channel for the series. Streamed colours are kept only in
  // channels that already exist, so the model needs this to predict them.
  std::array<bool, STYLE_CHANNELS> channel_used{};
};

// Drives a DataLayer and a simple model with the same random operations. apply_random_operation
// changes both sides, check compares their whole state, and commit compares the recorded axis
// moves with the real change of positions. The generator is seeded, so a failing step can be
// repeated from its seed and step number.
class StoreOracle {
 public:
  explicit StoreOracle(std::uint64_t seed) : rng_(seed) {}

  void run(int steps) {
    for (int i = 0; i < 4; ++i) {
      add_series();
    }
    layer_.arm_axis_tracking();
    // Must be the axis as it was when tracking was armed, since the moves taken later are measured
    // from there.
    committed_axis_ = axis_of(layer_);
    for (int step = 0; step < steps; ++step) {
      apply_random_operation();
      SCOPED_TRACE(step);
      check();
      // An ASSERT returns only from the helper it is in. Stopping here keeps one mismatch from
      // being reported again at each later step.
      if (::testing::Test::HasFatalFailure()) {
        return;
      }
      // Committing on about one step in eight lets several axis changes pile up between arming and
      // taking the moves.
      if (rng_() % 8 == 0) {
        commit();
      }
    }
  }

 private:
  void add_series() {
    const SeriesId id = layer_.allocate_series_id();
    // Indexing inserts an empty series, so one without rows is checked as well.
    model_[id];
  }

  std::int64_t newest() const { return layer_.axis().empty() ? 0 : layer_.axis().back(); }

  RowStyle random_style() {
    RowStyle style;
    for (auto& color : style.colors) {
      if (rng_() % 2 == 0) {
        color = static_cast<std::uint32_t>(rng_() % 3);
      }
    }
    return style;
  }

  // Out of 100 draws, about 80 upsert a row, 7 trim, 6 colour a row, 4 replace all rows and 3
  // remove a series. Each branch has to update the model exactly as the layer should behave.
  void apply_random_operation() {
    const auto pick = std::next(model_.begin(), static_cast<std::ptrdiff_t>(rng_() % model_.size()));
    const SeriesId id = pick->first;
    ModelSeries& series = pick->second;
    const int op = static_cast<int>(rng_() % 100);
    if (op < 80) {
      std::int64_t t = 0;
      const int where = static_cast<int>(rng_() % 10);
      // Half the upserts append 1 to 3 past the newest time and a fifth rewrite the series' own
      // last row. The rest land up to 59 before the newest time, either on an existing row or
      // between rows. A series without rows has no last row, so it takes the last branch instead.
      if (where < 5) {
        t = newest() + 1 + static_cast<std::int64_t>(rng_() % 3);
      } else if (where < 7 && !series.rows.empty()) {
        t = series.rows.rbegin()->first;
      } else {
        t = newest() - static_cast<std::int64_t>(rng_() % 60);
      }
      const RowValues values = testing::random_row(rng_);
      const RowStyle style = random_style();
      ASSERT_TRUE(layer_.upsert_row(id, t, values, style, MaintainSummaries::yes));
      ModelRow& row = series.rows[t];
      row.values = values;
      for (std::size_t c = 0; c < STYLE_CHANNELS; ++c) {
        // Without a channel the colour is lost, and with one a missing colour overwrites the row
        // with 0, even where a colour stood before.
        row.colors[c] = series.channel_used[c] ? style.colors[c].value_or(0) : 0;
      }
    } else if (op < 87) {
      // Drops up to four rows. The min keeps the unsigned subtraction from wrapping: with 2 rows
      // and a draw of 4 it gives 0.
      const std::uint64_t n = series.rows.size() - std::min<std::uint64_t>(series.rows.size(), rng_() % 5);
      ASSERT_EQ(layer_.retain_last_rows(id, n), n);
      while (series.rows.size() > n) {
        series.rows.erase(series.rows.begin());
      }
      if (series.rows.empty()) {
        series.channel_used = {};  // a channel cut to no rows is an empty channel
      }
    } else if (op < 93) {
      if (series.rows.empty()) {
        return;
      }
      const std::uint64_t row = rng_() % series.rows.size();
      const auto channel = static_cast<std::size_t>(rng_() % STYLE_CHANNELS);
      // Starts at 1 because 0 would read back as no colour.
      const auto color = static_cast<std::uint32_t>(1 + rng_() % 5);
      ASSERT_TRUE(layer_.set_row_style(id, static_cast<StyleChannel>(channel), row, color));
      series.channel_used[channel] = true;
      std::next(series.rows.begin(), static_cast<std::ptrdiff_t>(row))->second.colors[channel] = color;
    } else if (op < 97) {
      std::vector<std::int64_t> times;
      ColumnVector<double> values;
      // A whole replacement also discards the style channels, so the model starts from an empty
      // series.
      series = ModelSeries{};
      // Forty rows with steps of 1 or 2 start 11 to 50 before the newest time, so they overlap the
      // present axis and may run past its end.
      for (std::int64_t t = newest() - 50 + static_cast<std::int64_t>(rng_() % 40); times.size() < 40;
           t += 1 + static_cast<std::int64_t>(rng_() % 2)) {
        times.push_back(t);
        values.push_back(static_cast<double>(rng_() % 9));
        series.rows[t].values = RowValues::flat(values.back());
      }
      ASSERT_TRUE(layer_.replace_value_rows(id, std::move(times), std::move(values)));
    } else if (model_.size() > 2) {
      ASSERT_TRUE(layer_.remove_series_slot(id));
      // Erasing ends the life of the series reference taken above, so nothing may use it
      // afterwards. The series added next keeps the count at four and lets a freed slot be used
      // again.
      model_.erase(pick);
      add_series();
    }
  }

  // Checks that the recorded moves carry each surviving time from its committed position to its
  // present one. Then it arms tracking again for the next round.
  void commit() {
    const std::optional<AxisMoveMap> moves = layer_.take_axis_moves();
    const std::vector<std::int64_t> now = axis_of(layer_);
    for (std::size_t i = 0; i < committed_axis_.size(); ++i) {
      const auto at = std::lower_bound(now.begin(), now.end(), committed_axis_[i]);
      // A time that has left the axis has no new position to compare with.
      if (at == now.end() || *at != committed_axis_[i]) {
        continue;
      }
      const auto new_position = static_cast<double>(at - now.begin());
      // No map means that no old position moved, so the index has to map to itself.
      const double mapped = moves ? moves->map_logical(static_cast<double>(i)) : static_cast<double>(i);
      ASSERT_EQ(mapped, new_position) << "time " << committed_axis_[i];
    }
    layer_.arm_axis_tracking();
    committed_axis_ = now;
  }

  void check() {
    std::set<std::int64_t> all_times;
    for (const auto& [id, series] : model_) {
      for (const auto& [t, row] : series.rows) {
        all_times.insert(t);
      }
    }
    // The axis must be exactly the sorted union of the times in all series, without times that no
    // series uses any more.
    const std::vector<std::int64_t> axis(all_times.begin(), all_times.end());
    ASSERT_EQ(axis_of(layer_), axis);

    std::optional<std::int64_t> latest;
    for (const auto& [id, series] : model_) {
      SCOPED_TRACE(::testing::Message() << "series " << id);
      const SeriesColumns columns = *layer_.series_columns(id);
      const PlotList view = *layer_.series_view(id);
      ASSERT_EQ(columns.times.size(), series.rows.size());
      ASSERT_EQ(view.time_index().row_count(), series.rows.size());
      std::uint64_t r = 0;
      for (const auto& [t, row] : series.rows) {
        ASSERT_EQ(columns.times[r], t);
        const auto position = std::lower_bound(axis.begin(), axis.end(), t) - axis.begin();
        ASSERT_EQ(view.time_index().logical_of(r), position);
        // A single column serves all four fields from one stored value, so open is the expected
        // answer for high, low and close too.
        const bool flat = view.columns().is_single();
        ASSERT_TRUE(same_value(columns.open[r], row.values.open));
        ASSERT_TRUE(same_value(columns.high[r], flat ? row.values.open : row.values.high));
        ASSERT_TRUE(same_value(columns.low[r], flat ? row.values.open : row.values.low));
        ASSERT_TRUE(same_value(columns.close[r], flat ? row.values.open : row.values.close));
        if (!view.is_whitespace_row(r)) {
          latest = std::max(latest.value_or(t), t);
        }
        for (std::size_t c = 0; c < STYLE_CHANNELS; ++c) {
          const std::optional<std::uint32_t> expected =
              row.colors[c] == 0 ? std::nullopt : std::optional<std::uint32_t>(row.colors[c]);
          ASSERT_EQ(layer_.row_style(id, static_cast<StyleChannel>(c), r), expected);
        }
        ++r;
      }

      // The layer updates its summaries step by step. They have to equal, level by level, what a
      // full rebuild over the same columns gives, whatever order of edits led there.
      LodIndex fresh;
      fresh.rebuild(view.columns().refs());
      const LodIndex& kept = *view.summaries();
      ASSERT_EQ(kept.level_count(), fresh.level_count());
      for (std::uint64_t k = 0; k < fresh.level_count(); ++k) {
        ASSERT_EQ(kept.level(k), fresh.level(k)) << "level " << k;
      }
    }
    // The newest time with a value is turned into its axis position; no value at all means no
    // index.
    const std::optional<std::uint64_t> expected_latest =
        latest
            ? std::optional<std::uint64_t>(std::lower_bound(axis.begin(), axis.end(), *latest) - axis.begin())
            : std::nullopt;
    ASSERT_EQ(layer_.latest_valid_index(), expected_latest);
  }

  std::mt19937_64 rng_;
  DataLayer layer_;
  std::map<SeriesId, ModelSeries> model_;
  std::vector<std::int64_t> committed_axis_;
};

TEST(DataLayerTest, RandomOperationsAgreeWithAReferenceModel) {
  for (const std::uint64_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    StoreOracle(seed).run(1500);
  }
}

}  // namespace
}  // namespace lumetracharts::core
