/*
 * Adds technical indicators to the chart as ordinary line or histogram series and keeps them up to
 * date. add_indicator checks the request, creates one series per output and runs a first full
 * computation. Later changes arrive through update_indicators_for_series, which queues them and
 * walks the indicators in order, and recompute_indicator appends its own output changes to that
 * queue so that indicators built on other indicators follow. Stored data revisions decide whether
 * an indicator can resume from the changed row or must start again from row 0.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "fatal_error.hpp"
#include "lumetracharts_engine/chart_engine.hpp"
#include "lumetracharts_engine/indicators.hpp"
#include "lumetracharts_indicators/compute_indicator.hpp"

namespace lumetracharts::engine {

namespace {

// Above and below refer to zero, rising and falling to the previous value. The last byte is FF
// when a bar moves away from zero and 80 when it moves back towards it.
constexpr std::uint32_t kRisingAbove = 0x089981FFu;
constexpr std::uint32_t kFallingAbove = 0x08998180u;
constexpr std::uint32_t kRisingBelow = 0xF7525F80u;
constexpr std::uint32_t kFallingBelow = 0xF7525FFFu;

constexpr std::string_view kRibbonColors[indicators::MAX_OUTPUTS] = {"#335cff", "#FF9800", "#7d52f4",
                                                                     "#fb4ba3", "#fb3748"};

std::string_view title_word(IndicatorKind kind) {
  switch (kind) {
    case IndicatorKind::Sma:
      return "SMA";
    case IndicatorKind::Ema:
    case IndicatorKind::EmaRibbon:
      return "EMA";
    case IndicatorKind::Bollinger:
      return "Bollinger";
    case IndicatorKind::Rsi:
      return "RSI";
    case IndicatorKind::Macd:
      return "MACD";
    case IndicatorKind::Stochastic:
      return "Stochastic";
    case IndicatorKind::Atr:
      return "ATR";
    case IndicatorKind::Vwap:
      return "VWAP";
    case IndicatorKind::Wma:
      return "WMA";
  }
  return {};
}

// A whole multiplier without its fraction; otherwise the shortest decimal
// that reads back as the same number.
std::string multiplier_text(double m) {
  char buffer[64];
  // The 1e18 bound keeps the cast to long long in range. The integer form matters for round
  // values: 100000 would otherwise print as 1e+05.
  const bool whole = std::isfinite(m) && m == std::trunc(m) && std::fabs(m) < 1e18;
  const auto result = whole ? std::to_chars(buffer, buffer + sizeof buffer, static_cast<long long>(m))
                            : std::to_chars(buffer, buffer + sizeof buffer, m);
  return std::string(buffer, result.ptr);
}

bool valid_params(const IndicatorParams& params) {
  // Checks just the periods this kind uses; the remaining entries of the array may be zero.
  for (std::size_t i = 0; i < indicators::period_count(params.kind); ++i) {
    if (params.periods[i] == 0)
      return false;
  }
  // The kernel's MACD line needs the slow average's warm-up to cover the
  // fast one's.
  return params.kind != IndicatorKind::Macd || params.fast() <= params.slow();
}

}  // namespace

// Builds titles such as "MACD 12 26 9" or "Bollinger 20 2". The output index matters for the
// ribbon alone, where each line shows its own period; the outputs of any other kind share one
// title.
std::string indicator_output_title(const IndicatorParams& params, std::size_t output) {
  std::string title(title_word(params.kind));
  const auto add = [&](std::uint64_t v) {
    title += ' ';
    title += std::to_string(v);
  };
  switch (params.kind) {
    case IndicatorKind::Vwap:
      break;
    case IndicatorKind::EmaRibbon:
      // The clamp keeps an output index that is too large inside the periods array.
      add(params.periods[std::min(output, indicators::MAX_OUTPUTS - 1)]);
      break;
    case IndicatorKind::Bollinger:
      add(params.period());
      title += ' ';
      title += multiplier_text(params.multiplier);
      break;
    case IndicatorKind::Macd:
      add(params.fast());
      add(params.slow());
      add(params.signal());
      break;
    case IndicatorKind::Stochastic:
      add(params.k_period());
      add(params.d_period());
      break;
    default:
      add(params.period());
      break;
  }
  return title;
}

// Picks the colour from the sign of the value and its direction, and an equal value counts as
// rising. For example, 2 after 3 is falling above zero, and -1 after -2 is rising below it. The
// first bar has no previous value and counts as rising.
std::uint32_t macd_histogram_color(double v, std::optional<double> previous) {
  if (!previous)
    return v >= 0.0 ? kRisingAbove : kRisingBelow;
  const double u = *previous;
  if (v >= 0.0)
    return u <= v ? kRisingAbove : kFallingAbove;
  return u <= v ? kRisingBelow : kFallingBelow;
}

// Returns the output series in kernel order, or an empty list when the request is refused. All
// checks run before the first series is added, so a refusal leaves the chart as it was. A volume
// series is accepted for VWAP only, and it must be live.
std::vector<SeriesId> ChartEngine::add_indicator(const IndicatorParams& params, SeriesId source,
                                                 bool use_volume_series, SeriesId volume_series) {
  const SeriesRecord* source_record = live_record(source);
  if (source_record == nullptr)
    return {};
  if (params.kind == IndicatorKind::Vwap) {
    if (use_volume_series && live_record(volume_series) == nullptr)
      return {};
  } else if (use_volume_series || !valid_params(params)) {
    return {};
  }
  // Copied out here so that source_record is not read again once add_series has run.
  const core::PriceFormat format = source_record->options.price_format;
  const std::size_t count = indicators::output_count(params.kind);

  std::vector<SeriesId> outputs;
  outputs.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const SeriesId id = add_series(SeriesType::Line);
    bump_counter(ordering_generation_);
    SeriesRecord* record = live_record(id);
    if (record == nullptr)
      detail::fatal_error("newly added series must be live");
    SeriesOptions& o = record->options;
    o.title_visible = true;
    o.countdown_visible = false;
    o.title = indicator_output_title(params, i);
    o.line_width = 2.0;
    if (params.kind == IndicatorKind::EmaRibbon)
      o.color = std::string(kRibbonColors[i]);
    o.price_format = format;
    outputs.push_back(id);
  }

  // Both revisions start empty; recompute_indicator fills them in with the data revisions it has
  // read.
  Indicator indicator{
      params, indicators::KernelState(params), outputs, source, std::nullopt, std::nullopt, std::nullopt};
  if (use_volume_series)
    indicator.volume_source = volume_series;
  indicators.push_back(std::move(indicator));
  std::array<OutputChange, indicators::MAX_OUTPUTS> changes;
  // A full run, because the new series have no rows to continue from. The reported changes are not
  // passed on: no indicator can be using these outputs as a source yet.
  recompute_indicator(indicators.size() - 1, 0, true, changes);

  const auto own_pane = [&] {
    const auto pane = add_pane(false);
    // If no pane can be added, the outputs stay where add_series put them.
    if (!pane)
      return;
    panes[*pane].stretch = INDICATOR_PANE_STRETCH;
    for (const SeriesId id : outputs)
      move_series_to_pane(id, *pane, INDICATOR_PANE_STRETCH);
  };
  switch (params.kind) {
    case IndicatorKind::Rsi:
      own_pane();
      add_reference_lines(outputs[0], 30.0, 70.0);
      break;
    case IndicatorKind::Macd:
      // Index 2 is also the output that recompute_indicator colours row by row, so the two places
      // must agree.
      set_series_type(outputs[2], SeriesType::Histogram);
      own_pane();
      break;
    case IndicatorKind::Stochastic:
      own_pane();
      add_reference_lines(outputs[0], 20.0, 80.0);
      break;
    case IndicatorKind::Atr:
      own_pane();
      break;
    // The remaining kinds are drawn where add_series placed them and get no pane of their own.
    default:
      break;
  }
  return outputs;
}

void ChartEngine::add_reference_lines(SeriesId id, double low, double high) {
  for (const double price : {low, high}) {
    const std::uint32_t line = add_series_price_line(id, price, REFERENCE_LINE_COLOR, 1, 1, std::string());
    // The line is looked up by the id just returned, because its axis label can be hidden only
    // after it exists.
    if (SeriesRecord* record = live_record(id)) {
      for (SeriesPriceLine& l : record->price_lines) {
        if (l.id == line)
          l.axis_label_visible = false;
      }
    }
    bump_counter(ordering_generation_);
  }
}

// Finds the indicator that owns the series and describes it together with the position of this
// output. A series that no indicator produced gives nullopt. Only the fields that the kind uses
// are filled in, so the rest keep their defaults.
std::optional<IndicatorOutputInfo> ChartEngine::indicator_output_info(SeriesId id) const {
  for (const Indicator& indicator : indicators) {
    const auto at = std::find(indicator.outputs.begin(), indicator.outputs.end(), id);
    if (at == indicator.outputs.end())
      continue;
    const IndicatorParams& p = indicator.params;
    IndicatorOutputInfo info;
    info.output_index = static_cast<std::size_t>(at - indicator.outputs.begin());
    info.output_count = indicator.outputs.size();
    info.key = indicators::indicator_key(p.kind);
    info.output_name = indicators::output_name(p.kind, info.output_index);
    info.first_output = indicator.outputs.front();
    info.source = indicator.source;
    info.volume_source = indicator.volume_source;
    switch (p.kind) {
      case IndicatorKind::EmaRibbon:
        // Each ribbon line reports its own period here, while the full set goes into
        // ribbon_periods.
        info.period = p.periods[std::min(info.output_index, indicators::MAX_OUTPUTS - 1)];
        info.ribbon_periods = p.periods;
        break;
      case IndicatorKind::Bollinger:
        info.period = p.period();
        info.multiplier = p.multiplier;
        break;
      case IndicatorKind::Macd:
        info.fast = p.fast();
        info.slow = p.slow();
        info.signal = p.signal();
        break;
      case IndicatorKind::Stochastic:
        info.k_period = p.k_period();
        info.d_period = p.d_period();
        break;
      case IndicatorKind::Vwap:
        break;
      default:
        info.period = p.period();
        break;
    }
    return info;
  }
  return std::nullopt;
}

// Replaces the pending list with this single change, lets it spread through the dependent
// indicators, then commits once for all of them.
void ChartEngine::update_indicators_for_series(SeriesId id, IndicatorRowChange change) {
  pending_indicator_updates.assign(
      1, PendingIndicatorUpdate{id, change.from_row, change.base_revision, change.full});
  run_pending_indicator_updates();
  commit();
}

// One forward pass is enough: add_indicator wants a live source and appends at the end, so an
// indicator built on another's output comes after it and sees the entries that one has added.
void ChartEngine::run_pending_indicator_updates() {
  std::array<OutputChange, indicators::MAX_OUTPUTS> changes;
  // Indices, not iterators: a recomputation appends to the pending list, and
  // the appended entries must reach the indicators after this one.
  for (std::size_t i = 0; i < indicators.size(); ++i) {
    bool concerned = false;
    bool full = false;
    // The maximum stands for "no usable row yet" and turns into 0 below.
    std::uint64_t from_row = UINT64_MAX;
    bool mismatch = false;
    for (std::size_t e = 0; e < pending_indicator_updates.size(); ++e) {
      const PendingIndicatorUpdate entry = pending_indicator_updates[e];
      const Indicator& indicator = indicators[i];
      std::uint64_t expected = 0;
      if (entry.series == indicator.source)
        expected = indicator.source_revision.value_or(0);
      else if (indicator.volume_source && entry.series == *indicator.volume_source)
        expected = indicator.volume_revision.value_or(0);
      else
        continue;
      concerned = true;
      // The change must start from the revision this indicator last read. If it read revision 7
      // and the entry is based on 8, a change was missed in between, and only a full run brings
      // the output back in step.
      const bool matches = entry.base_revision == expected;
      full = full || entry.full || !matches;
      if (!matches)
        mismatch = true;
      else
        from_row = std::min(from_row, entry.from_row);
    }
    if (!concerned)
      continue;
    if (mismatch || from_row == UINT64_MAX)
      from_row = 0;
    const std::size_t n = recompute_indicator(i, from_row, full, changes);
    for (std::size_t c = 0; c < n; ++c)
      pending_indicator_updates.push_back(PendingIndicatorUpdate{changes[c].series, changes[c].from_row,
                                                                 changes[c].revision, changes[c].full});
  }
}

// Runs the kernel for one indicator, writes its outputs to the data layer and returns how many
// entries of changes it has filled. The outputs are marked as changed first, even when the source
// has no columns and nothing is computed.
std::size_t ChartEngine::recompute_indicator(std::size_t index, std::uint64_t from_row, bool full,
                                             std::array<OutputChange, indicators::MAX_OUTPUTS>& changes) {
  for (const SeriesId id : indicators[index].outputs)
    mark_series_changed(id);
  Indicator& indicator = indicators[index];
  const auto columns = data.series_columns(indicator.source);
  if (!columns)
    return 0;
  // Stays empty when there is no volume series or when it has no columns.
  std::span<const double> volume;
  if (indicator.volume_source) {
    if (const auto v = data.series_columns(*indicator.volume_source))
      volume = v->close;
  }
  const indicators::IndicatorInputs inputs{columns->times, columns->high, columns->low, columns->close,
                                           volume};
  indicators::compute_indicator(indicator.state, inputs, full ? 0 : from_row);
  // Remembers which revisions the kernel has read; run_pending_indicator_updates compares the next
  // change against them.
  indicator.source_revision = data.series_revision(indicator.source);
  if (indicator.volume_source)
    indicator.volume_revision = data.series_revision(*indicator.volume_source);

  const bool macd = indicator.params.kind == IndicatorKind::Macd;
  std::size_t reported = 0;
  for (std::size_t i = 0; i < indicator.outputs.size() && i < indicator.state.output_count(); ++i) {
    const SeriesId out = indicator.outputs[i];
    const std::span<const double> values = indicator.state.output(i);
    const std::uint64_t start = indicator.state.output_start(i);
    // Read before the write, since dependents compare it with the revision they last saw. The
    // fallback of 0 matches the one used for that comparison.
    const std::uint64_t before = data.series_revision(out).value_or(0);
    std::uint64_t first_changed = 0;
    if (full) {
      if (!data.replace_indicator_output(out, indicator.source, start,
                                         core::ColumnVector<double>(values.begin(), values.end())))
        continue;
    } else {
      const core::IndicatorWrite write = data.write_indicator_output(out, indicator.source, start, values);
      if (!write.written) {
        // The stored output no longer lines up with what the kernel resumed
        // from (its first row moved, say): redo the indicator from row 0.
        indicator.state.clear_outputs();
        // Recurses at most once, because the full branch never comes back here. The new run fills
        // changes from its first slot again and its count replaces this one.
        return recompute_indicator(index, 0, true, changes);
      }
      first_changed = write.first_changed_row;
    }
    if (macd && i == 2) {
      const core::SeriesSlot* slot = data.find_slot(out);
      const std::uint64_t first_row = slot != nullptr && slot->derivation ? slot->derivation->start : start;
      // Turns the kernel's start into a row of the stored output: a stored start of 33 and a
      // kernel start of 40 give row 7.
      const std::uint64_t offset = start >= first_row ? start - first_row : 0;
      if (full) {
        std::vector<std::uint32_t> colors(values.size());
        // The whole output is at hand in a full run, so the previous value comes from the same
        // span and only row 0 has none.
        for (std::size_t r = 0; r < values.size(); ++r)
          colors[r] = macd_histogram_color(values[r], r == 0 ? std::nullopt : std::optional(values[r - 1]));
        data.set_style_channels(out, {std::move(colors), std::nullopt, std::nullopt});
      } else if (slot != nullptr) {
        const std::span<const double> stored = slot->columns.close();
        for (std::size_t r = 0; r < values.size(); ++r) {
          const std::uint64_t row = offset + r;
          // In a partial run the value before the first new one is not in the span, so it is read
          // from the stored column.
          const std::optional<double> previous =
              row > 0 && row - 1 < stored.size() ? std::optional(stored[row - 1]) : std::nullopt;
          data.set_row_style(out, core::StyleChannel::Color, row, macd_histogram_color(values[r], previous));
        }
      }
    }
    const std::uint64_t after = data.series_revision(out).value_or(0);
    // An output whose revision did not move is not reported, which spares the indicators built on
    // it a needless run.
    if (after != before)
      changes[reported++] = OutputChange{out, full ? 0 : first_changed, before, full};
  }
  // The values have been handed to the data layer by now, so the kernel's copies can go. The spans
  // taken from the state must not be used after this.
  indicator.state.clear_outputs();
  return reported;
}

}  // namespace lumetracharts::engine
