// The engine's indicators: a kernel run over one source series (and for VWAP
// an optional volume series) whose outputs are ordinary line series of the
// engine. Each indicator keeps its kernel state between runs, so a streamed
// row costs the rows from the first changed one; changes of an output cascade
// to the indicators computed from it, in creation order.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumetracharts_core/data_layer.hpp"
#include "lumetracharts_indicators/indicator_kind.hpp"
#include "lumetracharts_indicators/kernel_state.hpp"

namespace lumetracharts::engine {

using core::SeriesId;
using indicators::IndicatorKind;
using indicators::IndicatorParams;

struct Indicator {
  IndicatorParams params;
  indicators::KernelState state;
  std::vector<SeriesId> outputs;
  SeriesId source = 0;
  std::optional<SeriesId> volume_source;
  std::optional<std::uint64_t> source_revision;
  std::optional<std::uint64_t> volume_revision;
};

// Rows of `series` changed from `from_row` on, against data revision
// `base_revision`; `full` asks for a run from row 0.
struct PendingIndicatorUpdate {
  SeriesId series = 0;
  std::uint64_t from_row = 0;
  std::uint64_t base_revision = 0;
  bool full = false;
  friend bool operator==(const PendingIndicatorUpdate&, const PendingIndicatorUpdate&) = default;
};

struct IndicatorRowChange {
  std::uint64_t from_row = 0;
  std::uint64_t base_revision = 0;
  bool full = false;
};

// What an output series is, for the legend and for persistence.
struct IndicatorOutputInfo {
  std::string_view key;
  std::string_view output_name;
  std::size_t output_index = 0;
  std::size_t output_count = 0;
  SeriesId first_output = 0;
  SeriesId source = 0;
  std::optional<SeriesId> volume_source;
  std::optional<std::uint64_t> period;
  std::optional<std::array<std::uint64_t, indicators::MAX_OUTPUTS>> ribbon_periods;
  std::optional<double> multiplier;
  std::optional<std::uint64_t> fast;
  std::optional<std::uint64_t> slow;
  std::optional<std::uint64_t> signal;
  std::optional<std::uint64_t> k_period;
  std::optional<std::uint64_t> d_period;
};

// "SMA 20", "EMA 9" (a ribbon output's own period), "Bollinger 20 2.5",
// "MACD 12 26 9", "Stochastic 14 3", "VWAP".
std::string indicator_output_title(const IndicatorParams& params, std::size_t output);

// The histogram colours of a value after its predecessor (none for the first).
std::uint32_t macd_histogram_color(double value, std::optional<double> previous);

inline constexpr double INDICATOR_PANE_STRETCH = 0.3;
inline constexpr std::uint32_t REFERENCE_LINE_COLOR = 0x787B86FFu;

}  // namespace lumetracharts::engine
