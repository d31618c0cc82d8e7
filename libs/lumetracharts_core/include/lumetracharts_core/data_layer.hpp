// DataLayer: the row store of one chart. It keeps every series under a
// SeriesId that is never issued twice, lays all series out on one shared,
// sorted time axis, keeps each series' time index, level-of-detail summaries
// and value-range cache current, stores indicator outputs aligned to their
// source series, and records how logical indexes moved between commits.
// UI thread only, no locks. Arrays handed in are moved, not copied; views and
// spans handed out borrow the store and are valid until the next mutation.
// Streaming a row with a new newest time is amortised O(1) and touches no
// other series.
//
// Other names in use for some of these operations:
//   remove_series_slot         insert_series_slot (removal)
//   latest_valid_index         latest_valid_time
//   take_axis_moves            take_pending_range
//   replace_indicator_output   append_indicator_output
//   PlotList::next_valid_row   PlotList::nearest_row
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "lumetracharts_core/axis_move_map.hpp"
#include "lumetracharts_core/lod_index.hpp"
#include "lumetracharts_core/plot_list.hpp"
#include "lumetracharts_core/time_index.hpp"
#include "lumetracharts_core/value_columns.hpp"

namespace lumetracharts::core {

using SeriesId = std::uint32_t;
// Never issued: allocation stops the program before reaching it.
inline constexpr SeriesId NO_SERIES_ID = 0xFFFFFFFFu;

enum class StyleChannel : std::uint8_t { Color = 0, BorderColor = 1, WickColor = 2 };
inline constexpr std::size_t STYLE_CHANNELS = 3;

// Per-row colours, packed 0xRRGGBBAA; 0 means the row has no colour of its own.
struct RowStyle {
  std::array<std::optional<std::uint32_t>, STYLE_CHANNELS> colors{};
};

enum class MaintainSummaries : std::uint8_t { no, yes };

// The link of a derived series (an indicator output) to the series whose
// rows it follows: its row r lies at the source's row start + r.
struct DerivedRows {
  SeriesId source = 0;
  std::uint64_t start = 0;
  std::uint64_t length = 0;
  bool operator==(const DerivedRows&) const = default;
};

struct SeriesSlot {
  std::optional<DerivedRows> derivation;
  // Ascending, on the axis; empty for a derived series.
  std::vector<std::int64_t> times;
  // Each channel is empty or holds one entry per row.
  std::array<std::vector<std::uint32_t>, STYLE_CHANNELS> style_channels;
  LodIndex lod;
  ValueColumns columns;
  TimeIndex time_index;
  std::uint64_t lod_blocks_recomputed = 0;
  std::uint64_t revision = 0;

  std::uint64_t row_count() const { return columns.rows(); }
  void append_row(std::int64_t t, const RowValues& v, const RowStyle& s);
};

struct SeriesColumns {
  std::span<const std::int64_t> times;
  std::span<const double> open;
  std::span<const double> high;
  std::span<const double> low;
  std::span<const double> close;
};

struct IndicatorWrite {
  bool written = false;
  std::uint64_t first_changed_row = 0;
};

class DataLayer {
 public:
  DataLayer() = default;
  DataLayer(const DataLayer&) = delete;
  DataLayer& operator=(const DataLayer&) = delete;
  DataLayer(DataLayer&&) = default;
  DataLayer& operator=(DataLayer&&) = default;

  // Stops the program with "series identity space exhausted" once every
  // identity below NO_SERIES_ID has been issued.
  SeriesId allocate_series_id();
  bool remove_series_slot(SeriesId id);

  // Whole replacements with rows from validate_series_rows; arrays of unequal
  // length or times that do not strictly ascend are refused (false).
  bool replace_value_rows(SeriesId id, std::vector<std::int64_t> times, ColumnVector<double> values);
  bool replace_ohlc_rows(SeriesId id, std::vector<std::int64_t> times, ColumnVector<double> open,
                         ColumnVector<double> high, ColumnVector<double> low, ColumnVector<double> close);
  // Replaces the row at time t or inserts one; the streaming path.
  bool upsert_row(SeriesId id, std::int64_t t, const RowValues& values, const RowStyle& style,
                  MaintainSummaries maintain);
  // Drops the oldest rows so that at most n remain; the row count afterwards.
  std::optional<std::uint64_t> retain_last_rows(SeriesId id, std::uint64_t n);

  bool set_row_style(SeriesId id, StyleChannel channel, std::uint64_t row, std::uint32_t color);
  bool set_style_channels(SeriesId id,
                          std::array<std::optional<std::vector<std::uint32_t>>, STYLE_CHANNELS> channels);
  std::optional<std::uint32_t> row_style(SeriesId id, StyleChannel channel, std::uint64_t row) const;

  // Makes `output` a derived series of `source` whose values end at the
  // source's last row.
  bool replace_indicator_output(SeriesId output, SeriesId source, std::uint64_t start,
                                ColumnVector<double> values);
  // Replaces the output's rows from source row `start` on and extends them to
  // the source's end. The values are copied into the output's own column, so
  // a streamed tail that fits its capacity allocates nothing.
  IndicatorWrite write_indicator_output(SeriesId output, SeriesId source, std::uint64_t start,
                                        std::span<const double> values);

  // Set by the engine after it allocated its primary series and at the end of
  // every commit: the next axis change saves the axis it replaces.
  void arm_axis_tracking() { tracking_armed_ = true; }
  bool axis_tracking_armed() const { return tracking_armed_; }
  std::optional<AxisMoveMap> take_axis_moves();

  std::optional<std::uint64_t> latest_valid_index() const;
  std::optional<std::uint64_t> series_revision(SeriesId id) const;
  std::optional<std::uint64_t> slot_of(SeriesId id) const;
  const SeriesSlot* find_slot(SeriesId id) const;
  std::optional<SeriesColumns> series_columns(SeriesId id) const;
  std::optional<PlotList> series_view(SeriesId id) const;
  PlotList series_view_or_empty(SeriesId id) const;

  // The time of logical index i is axis()[i].
  std::span<const std::int64_t> axis() const { return axis_; }
  std::uint64_t axis_revision() const { return axis_revision_; }
  // Ids below next_id() and not live were removed; the others never existed.
  SeriesId next_id() const { return next_id_; }
  std::uint64_t live_series_count() const { return ids_.size(); }

 private:
  SeriesSlot* live_slot(SeriesId id);
  const SeriesSlot* live_slot(SeriesId id) const;
  std::optional<std::span<const std::int64_t>> resolve_times(const SeriesSlot& slot) const;
  SeriesSlot* detach_series(SeriesId id);
  void derive_time_index(SeriesSlot& series, const SeriesSlot& source, std::uint64_t start,
                         std::uint64_t length);
  void rebuild_axis();
  void rebuild_time_indexes();
  void rebuild_lod(SeriesSlot& slot);
  void rebuild_after_row_change();

  std::vector<SeriesSlot> slots_;
  std::vector<std::uint64_t> free_slots_;
  std::unordered_map<SeriesId, std::uint64_t> ids_;
  std::vector<std::int64_t> axis_;
  std::vector<std::int64_t> scratch_axis_;
  std::optional<std::vector<std::int64_t>> saved_axis_;
  std::uint64_t axis_revision_ = 0;
  SeriesId next_id_ = 0;
  bool tracking_armed_ = false;
};

}  // namespace lumetracharts::core
