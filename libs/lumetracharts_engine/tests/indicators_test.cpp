/*
 * Checks indicators on a chart engine: which additions are refused, what the output series look
 * like, how new rows flow through them and how they are drawn. A Chart holds 40 bars in series 0,
 * and add_indicator returns the output ids that the tests read back with values_of, times_of and
 * record. To stream a row, a test reads the source's revision, writes the row into engine.data and
 * then passes that earlier revision to update_indicators_for_series, in that order. Expected
 * averages come from naive_sma over the source's current closes and are compared without
 * tolerance.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "engine_test_support.hpp"
#include "lumetracharts_engine/chart_engine.hpp"

namespace lumetracharts::engine {
namespace {

using indicators::IndicatorParams;

std::vector<double> values_of(const ChartEngine& engine, SeriesId id) {
  const auto columns = engine.data.series_columns(id);
  if (!columns)
    return {};
  return {columns->close.begin(), columns->close.end()};
}

std::vector<std::int64_t> times_of(const ChartEngine& engine, SeriesId id) {
  const auto columns = engine.data.series_columns(id);
  if (!columns)
    return {};
  return {columns->times.begin(), columns->times.end()};
}

// Naive simple average of the closes, ending at every row from period - 1.
std::vector<double> naive_sma(const std::vector<double>& x, std::size_t period) {
  // A period longer than the input leaves the loop unentered and the result empty. So does period
  // 0, for which period - 1 wraps to the largest size_t.
  std::vector<double> out;
  for (std::size_t i = period - 1; i < x.size(); ++i) {
    // -0.0 is the neutral start for floating-point addition: a window of nothing but -0.0 keeps
    // its sign, which a start of 0.0 would lose. Results are compared exactly, so the order of
    // additions and the single division matter.
    double sum = -0.0;
    for (std::size_t k = i + 1 - period; k <= i; ++k)
      sum += x[k];
    out.push_back(sum / static_cast<double>(period));
  }
  return out;
}

// Series 0 holds 40 bars spaced 60 apart from time 1200, so the newest is row 39 at 1200 + 39 *
// 60. record dereferences the lookup without a check, so its id must belong to a live series.
struct Chart {
  ChartEngine engine{1000, 600, 1.0};
  Chart() { testing::load(engine, 40); }
  std::size_t live_series() const { return engine.data.live_series_count(); }
  const SeriesRecord& record(SeriesId id) const { return *engine.find_series(id); }
};

TEST(Indicators, RefusedAdditionsCreateNothing) {
  struct Case {
    const char* name;
    IndicatorParams params;
    bool use_volume;
    bool remove_volume;
    SeriesId source;
  };
  // The last three rows fail on their series, not on their periods: RSI is handed a volume series
  // it does not take, VWAP names one already removed, and 77 is no live series.
  const Case cases[] = {
      {"SMA of period 0", IndicatorParams::sma(0), false, false, 0},
      {"ribbon with one period 0", IndicatorParams::ema_ribbon({5, 8, 0, 21, 34}), false, false, 0},
      {"stochastic %D 0", IndicatorParams::stochastic(14, 0), false, false, 0},
      {"MACD fast above slow", IndicatorParams::macd(26, 12, 9), false, false, 0},
      {"RSI with a volume series", IndicatorParams::rsi(14), true, false, 0},
      {"VWAP with a removed volume series", IndicatorParams::vwap(), true, true, 0},
      {"dead source", IndicatorParams::sma(5), false, false, 77},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Chart c;
    const SeriesId volume = c.engine.add_series(SeriesType::Histogram);
    if (k.remove_volume)
      c.engine.remove_series(volume);
    const std::size_t before = c.live_series();
    EXPECT_TRUE(c.engine.add_indicator(k.params, k.source, k.use_volume, volume).empty());
    EXPECT_EQ(c.live_series(), before);
    EXPECT_TRUE(c.engine.indicators.empty());
  }
  Chart c;
  EXPECT_EQ(c.engine.add_indicator(IndicatorParams::macd(12, 12, 9), 0, false, 0).size(), 3u);
  EXPECT_EQ(c.engine.add_indicator(IndicatorParams::bollinger(20, -1.0), 0, false, 0).size(), 3u);
  const auto nan_bands = c.engine.add_indicator(IndicatorParams::bollinger(5, std::nan("")), 0, false, 0);
  ASSERT_EQ(nan_bands.size(), 3u);
  EXPECT_EQ(c.record(nan_bands[0]).options.title, "Bollinger 5 nan");
  EXPECT_EQ(values_of(c.engine, nan_bands[1]).size(), 36u);
  // Warm-ups beyond every row leave the outputs empty but in place.
  const auto huge =
      c.engine.add_indicator(IndicatorParams::macd(UINT64_MAX, UINT64_MAX, UINT64_MAX), 0, false, 0);
  // Three periods of UINT64_MAX do not fit in 64 bits when added, so a wrapped warm-up could look
  // short and produce rows. The empty outputs checked next rule that out.
  ASSERT_EQ(huge.size(), 3u);
  for (const SeriesId id : huge)
    EXPECT_TRUE(values_of(c.engine, id).empty());
}

TEST(Indicators, OutputsTitlesColoursAndInfo) {
  Chart c;
  const auto bands = c.engine.add_indicator(IndicatorParams::bollinger(20, 2.0), 0, false, 0);
  const auto wider = c.engine.add_indicator(IndicatorParams::bollinger(20, 2.5), 0, false, 0);
  ASSERT_EQ(bands.size(), 3u);
  EXPECT_EQ(c.record(bands[0]).options.title, "Bollinger 20 2");
  EXPECT_EQ(c.record(wider[2]).options.title, "Bollinger 20 2.5");
  EXPECT_EQ(c.record(bands[1]).series_type, SeriesType::Line);
  EXPECT_EQ(c.record(bands[1]).options.line_width, 2.0);
  EXPECT_FALSE(c.record(bands[1]).options.countdown_visible);
  EXPECT_EQ(c.record(bands[1]).pane, 0u);

  const auto ribbon = c.engine.add_indicator(IndicatorParams::ema_ribbon({5, 8, 13, 21, 34}), 0, false, 0);
  ASSERT_EQ(ribbon.size(), 5u);
  EXPECT_EQ(c.record(ribbon[2]).options.title, "EMA 13");
  EXPECT_EQ(c.record(ribbon[4]).options.color, "#fb3748");

  // ribbon[3] is the fourth output, so its period is 21 out of {5, 8, 13, 21, 34}. Its output name
  // counts from one, EMA 4, while the series title of ribbon[2] carries the period, EMA 13.
  const auto info = c.engine.indicator_output_info(ribbon[3]);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->key, "ema_ribbon");
  EXPECT_EQ(info->output_name, "EMA 4");
  EXPECT_EQ(info->output_index, 3u);
  EXPECT_EQ(info->output_count, 5u);
  EXPECT_EQ(info->first_output, ribbon[0]);
  EXPECT_EQ(info->period, 21u);
  EXPECT_EQ(info->source, 0u);
  EXPECT_FALSE(c.engine.indicator_output_info(0).has_value());

  const auto macd = c.engine.add_indicator(IndicatorParams::macd(12, 26, 9), 0, false, 0);
  EXPECT_EQ(c.record(macd[0]).options.title, "MACD 12 26 9");
  EXPECT_EQ(c.record(macd[2]).series_type, SeriesType::Histogram);
  EXPECT_EQ(c.engine.indicator_output_info(macd[1])->slow, 26u);
}

TEST(Indicators, OscillatorsGetTheirOwnPaneAndReferenceLines) {
  const struct {
    const char* name;
    IndicatorParams params;
    std::optional<std::pair<double, double>> levels;
  } cases[] = {
      {"RSI", IndicatorParams::rsi(14), std::pair{30.0, 70.0}},
      {"stochastic", IndicatorParams::stochastic(14, 3), std::pair{20.0, 80.0}},
      {"MACD", IndicatorParams::macd(12, 26, 9), std::nullopt},
      {"ATR", IndicatorParams::atr(14), std::nullopt},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Chart c;
    const auto outputs = c.engine.add_indicator(k.params, 0, false, 0);
    ASSERT_FALSE(outputs.empty());
    // The chart starts with one pane, so a size of 2 means that all outputs of the indicator share
    // a single new pane.
    ASSERT_EQ(c.engine.panes.size(), 2u);
    EXPECT_DOUBLE_EQ(c.engine.panes[1].stretch, 0.3);
    for (const SeriesId id : outputs)
      EXPECT_EQ(c.record(id).pane, 1u);
    const auto& lines = c.record(outputs[0]).price_lines;
    if (!k.levels) {
      EXPECT_TRUE(lines.empty());
      continue;
    }
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].price, k.levels->first);
    EXPECT_EQ(lines[1].price, k.levels->second);
    EXPECT_EQ(lines[0].color, 0x787B86FFu);
    EXPECT_EQ(lines[0].line_style, 1);
    EXPECT_FALSE(lines[1].axis_label_visible);
  }

  Chart full;
  // With the pane id counter at its 32-bit maximum no pane is added. The indicator is still
  // created, lands in pane 0 and keeps its two reference lines there.
  full.engine.next_pane_id = 0xFFFFFFFFu;
  const auto rsi = full.engine.add_indicator(IndicatorParams::rsi(14), 0, false, 0);
  ASSERT_EQ(rsi.size(), 1u);
  EXPECT_EQ(full.engine.panes.size(), 1u);
  EXPECT_EQ(full.record(rsi[0]).pane, 0u);
  EXPECT_EQ(full.record(rsi[0]).price_lines.size(), 2u);
}

TEST(Indicators, StreamedRowsCascadeIncrementallyInCreationOrder) {
  Chart c;
  const auto ema = c.engine.add_indicator(IndicatorParams::ema(5), 0, false, 0);
  const auto sma = c.engine.add_indicator(IndicatorParams::sma(3), ema[0], false, 0);
  ASSERT_EQ(sma.size(), 1u);
  EXPECT_EQ(values_of(c.engine, sma[0]), naive_sma(values_of(c.engine, ema[0]), 3));
  const auto source_times = times_of(c.engine, 0);
  EXPECT_EQ(times_of(c.engine, ema[0]),
            std::vector<std::int64_t>(source_times.begin() + 4, source_times.end()));

  // Overwrite the newest bar, then append one, each reported against the
  // revision it was made on.
  const struct {
    std::int64_t time;
    std::uint64_t row;
  } ticks[] = {{1200 + 39 * 60, 39}, {1200 + 40 * 60, 40}};
  for (const auto& tick : ticks) {
    // Must be read before the upsert, because it names the state the change was made on. A base
    // that does not match makes the run start over at row 0, as
    // StaleBaseRevisionRecomputesFromRowZero shows.
    const std::uint64_t base = *c.engine.data.series_revision(0);
    ASSERT_TRUE(c.engine.data.upsert_row(0, tick.time, core::RowValues{150, 152, 148, 151}, {},
                                         core::MaintainSummaries::yes));
    c.engine.update_indicators_for_series(0, {tick.row, base, false});
    // A full recomputation would report row 0. The bounds leave room for how far back a run
    // restarts and just demand that it begins near the end.
    EXPECT_GT(c.engine.indicators[0].state.last_run_first_row(), 30u);
    EXPECT_GT(c.engine.indicators[1].state.last_run_first_row(), 20u);
  }

  // The same rows computed from scratch give the same outputs.
  Chart fresh;
  ASSERT_TRUE(fresh.engine.data.upsert_row(0, 1200 + 39 * 60, core::RowValues{150, 152, 148, 151}, {},
                                           core::MaintainSummaries::yes));
  ASSERT_TRUE(fresh.engine.data.upsert_row(0, 1200 + 40 * 60, core::RowValues{150, 152, 148, 151}, {},
                                           core::MaintainSummaries::yes));
  fresh.engine.commit();
  const auto fresh_ema = fresh.engine.add_indicator(IndicatorParams::ema(5), 0, false, 0);
  const auto fresh_sma = fresh.engine.add_indicator(IndicatorParams::sma(3), fresh_ema[0], false, 0);
  EXPECT_EQ(values_of(c.engine, ema[0]), values_of(fresh.engine, fresh_ema[0]));
  EXPECT_EQ(values_of(c.engine, sma[0]), values_of(fresh.engine, fresh_sma[0]));
  // 41 bars after the append, less 4 rows of EMA warm-up and 2 of SMA warm-up, leave 35 values.
  EXPECT_EQ(values_of(c.engine, sma[0]).size(), 41u - 4u - 2u);
}

TEST(Indicators, StaleBaseRevisionRecomputesFromRowZero) {
  Chart c;
  const auto ema = c.engine.add_indicator(IndicatorParams::ema(5), 0, false, 0);
  const auto sma = c.engine.add_indicator(IndicatorParams::sma(5), 0, false, 0);
  const std::uint64_t base = *c.engine.data.series_revision(0);
  ASSERT_TRUE(c.engine.data.upsert_row(0, 1200 + 39 * 60, core::RowValues{150, 152, 148, 151}, {},
                                       core::MaintainSummaries::yes));
  c.engine.update_indicators_for_series(0, {39, base + 7, false});
  EXPECT_EQ(c.engine.indicators[0].state.last_run_first_row(), 0u);
  EXPECT_EQ(values_of(c.engine, sma[0]), naive_sma(values_of(c.engine, 0), 5));
  EXPECT_EQ(values_of(c.engine, ema[0]).size(), 36u);
}

TEST(Indicators, ReplacedSourceRowsRecomputeTheOutputs) {
  Chart c;
  const auto sma = c.engine.add_indicator(IndicatorParams::sma(4), 0, false, 0);
  // This test makes no update call of its own: the outputs have to be current once set_bars and
  // set_series_row_limit return.
  testing::set_bars(c.engine, 0, testing::make_bars(12, 1200));
  EXPECT_EQ(values_of(c.engine, sma[0]), naive_sma(values_of(c.engine, 0), 4));
  ASSERT_TRUE(c.engine.set_series_row_limit(0, ROW_LIMIT_BOUNDED, 8));
  EXPECT_EQ(values_of(c.engine, sma[0]), naive_sma(values_of(c.engine, 0), 4));
}

TEST(Indicators, MacdHistogramColours) {
  // The sign picks the hue, and the step from the previous value picks the low byte: ff when the
  // bar grows away from zero or has just changed sign, 80 when it shrinks. So 1.5 after 2 ends in
  // 80, -1 after 1.5 in ff and -1.5 after -2 in 80.
  const double sequence[] = {1, 2, 1.5, -1, -2, -1.5};
  const std::uint32_t expected[] = {0x089981ffu, 0x089981ffu, 0x08998180u,
                                    0xf7525fffu, 0xf7525fffu, 0xf7525f80u};
  std::optional<double> previous;
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(macd_histogram_color(sequence[i], previous), expected[i]) << i;
    previous = sequence[i];
  }
  // A missing previous value does not count as a fall: the first 1 above is solid, while a first
  // -0.5 gets the 80 byte that -1.5 gets when rising from -2.
  EXPECT_EQ(macd_histogram_color(-0.5, std::nullopt), 0xf7525f80u);

  // Stored colours follow the stored values, also after a streamed bar.
  Chart c;
  const auto macd = c.engine.add_indicator(IndicatorParams::macd(3, 6, 2), 0, false, 0);
  const auto check = [&] {
    const std::vector<double> h = values_of(c.engine, macd[2]);
    ASSERT_FALSE(h.empty());
    for (std::size_t r = 0; r < h.size(); ++r) {
      const auto color = c.engine.data.row_style(macd[2], core::StyleChannel::Color, r);
      // Row 0 has no stored neighbour and is coloured with nullopt; later rows use the value
      // before them. After the append, a colour left over from an earlier run would show up here.
      EXPECT_EQ(color, macd_histogram_color(h[r], r == 0 ? std::nullopt : std::optional(h[r - 1]))) << r;
    }
  };
  check();
  const std::uint64_t base = *c.engine.data.series_revision(0);
  ASSERT_TRUE(c.engine.data.upsert_row(0, 1200 + 40 * 60, core::RowValues{90, 92, 88, 89}, {},
                                       core::MaintainSummaries::yes));
  c.engine.update_indicators_for_series(0, {40, base, false});
  check();
}

TEST(Indicators, RemovingASourceRemovesItsIndicatorChain) {
  Chart c;
  const auto ema = c.engine.add_indicator(IndicatorParams::ema(5), 0, false, 0);
  const auto sma = c.engine.add_indicator(IndicatorParams::sma(3), ema[0], false, 0);
  const SeriesId other = c.engine.add_series(SeriesType::Line);
  const auto kept = c.engine.add_indicator(IndicatorParams::sma(3), 0, false, 0);
  // Removing an output removes its indicator and what reads it.
  EXPECT_EQ(c.engine.remove_series(ema[0]), (std::vector<SeriesId>{ema[0], sma[0]}));
  ASSERT_EQ(c.engine.indicators.size(), 1u);
  EXPECT_EQ(c.engine.indicators[0].outputs, kept);
  EXPECT_EQ(c.engine.remove_series(0), (std::vector<SeriesId>{kept[0], 0}));
  EXPECT_TRUE(c.engine.indicators.empty());
  EXPECT_NE(c.engine.find_series(other), nullptr);
}

TEST(Indicators, OscillatorBandAndBollingerFillInTheFrame) {
  Chart c;
  const auto rsi = c.engine.add_indicator(IndicatorParams::rsi(5), 0, false, 0);
  const auto bands = c.engine.add_indicator(IndicatorParams::bollinger(5, 2.0), 0, false, 0);
  c.engine.time_scale.set_visible_logical_range(0, 39, false);
  render::RenderFrame frame;
  c.engine.build_frame(frame);
  const auto entry = [&](std::uint64_t pane, SeriesId id) -> const render::CommandList& {
    for (const SeriesLayerEntry& e : c.engine.frame_cache.pane_caches[pane].series_entries) {
      if (e.series == id)
        return e.list;
    }
    ADD_FAILURE() << "no entry for " << id;
    // Static because the lambda returns a reference; a local list would be gone before the caller
    // reads it.
    static const render::CommandList empty;
    return empty;
  };
  const render::CommandList& rsi_list = entry(1, rsi[0]);
  ASSERT_FALSE(rsi_list.commands.empty());
  const auto* band = rsi_list.commands[0].get_if<render::FillRect>();
  ASSERT_NE(band, nullptr);
  // The reference lines' colour with a low byte of 0x33, which is 51, in place of 0xFF. The
  // Bollinger fill below is expected to have the same 51.
  EXPECT_EQ(band->color, 0x787B8633u);
  const auto& scale = c.engine.panes[1].price_scale(PriceScaleKind::Right, 0);
  const double y70 = scale.price_to_coordinate(70.0, 0.0);
  const double y30 = scale.price_to_coordinate(30.0, 0.0);
  // The smaller coordinate is the top edge, whichever level it belongs to. The height is rounded
  // from the unrounded distance: edges at 10.4 and 40.6 give 30, while subtracting the rounded
  // edges would give 31.
  EXPECT_EQ(band->y, std::lround(std::fmin(y70, y30)));
  EXPECT_EQ(band->height, std::lround(std::fabs(y30 - y70)));

  const render::CommandList& upper = entry(0, bands[0]);
  ASSERT_FALSE(upper.commands.empty());
  const auto* fill = upper.commands[0].get_if<render::BandFill>();
  ASSERT_NE(fill, nullptr);
  EXPECT_EQ(fill->point_count, 36u);
  EXPECT_EQ(fill->color & 0xFFu, 51u);
  EXPECT_EQ(entry(0, bands[1]).commands[0].get_if<render::BandFill>(), nullptr);
}

}  // namespace
}  // namespace lumetracharts::engine

namespace lumetracharts::engine {
namespace {

TEST(Indicators, OutputsDrawBelowPlainSeries) {
  Chart c;
  const auto sma = c.engine.add_indicator(IndicatorParams::sma(5), 0, false, 0);
  c.engine.time_scale.set_visible_logical_range(0, 39, false);
  render::RenderFrame frame;
  c.engine.build_frame(frame);
  const auto& layer = frame.panes[0].layers[1];
  ASSERT_FALSE(layer.empty());
  // The SMA's line comes first although the candles were added before it.
  EXPECT_NE(layer.front().get_if<render::Polyline>(), nullptr);
  // A count of one shows that the polyline at the front is the SMA's and that the candles drew
  // none of their own.
  EXPECT_EQ(std::count_if(layer.begin(), layer.end(),
                          [](const render::RenderCommand& command) {
                            return command.get_if<render::Polyline>() != nullptr;
                          }),
            1);
  (void)sma;
}

}  // namespace
}  // namespace lumetracharts::engine
