// Arbitrary rows, options texts, pane operations, indicators with streamed
// rows, range-brush gestures and alert lists on a small engine: no input may
// abort it, and every live series must keep pointing at a pane and a price
// scale that exist.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "lumetracharts_engine/axis_labels.hpp"
#include "lumetracharts_engine/chart_engine.hpp"

namespace {

using namespace lumetracharts::engine;

// Runs the input as a small program against one engine: each step reads an operation byte and then
// its arguments through the same Reader, which yields zeros once the bytes run out. The steps
// share the engine, so each one acts on whatever the earlier ones left behind. Ids, panes and
// numbers are only loosely bounded, so calls also get values that match nothing. check_bindings
// runs after each step, which ties a broken binding to the operation that caused it.
struct Reader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;

  bool done() const { return at >= size; }
  std::uint8_t byte() { return at < size ? data[at++] : 0; }
  double number() {
    double v = 0.0;
    if (size - at >= sizeof v) {
      std::memcpy(&v, data + at, sizeof v);
      at += sizeof v;
    } else {
      at = size;
    }
    return v;
  }
  std::string_view text(std::size_t length) {
    const std::size_t n = std::min(length, size - at);
    std::string_view out(reinterpret_cast<const char*>(data + at), n);
    at += n;
    return out;
  }
};

// Removed records stay in the list and are skipped. The pane index is tested first because the
// overlay lookup then indexes the panes with it; scales of the other kinds are not looked up.
void check_bindings(const ChartEngine& engine) {
  for (const auto& record : engine.series()) {
    if (record.removed)
      continue;
    if (record.pane >= engine.panes.size())
      std::abort();
    if (record.price_scale.kind == PriceScaleKind::Overlay &&
        engine.panes[record.pane].find_overlay(record.price_scale.overlay_id) == nullptr)
      std::abort();
  }
}

// The modulus is one more than next_id(), so the result can equal next_id() itself: with next_id()
// at 3, byte 7 gives 3. Ids of removed series come up as well.
SeriesId pick(const ChartEngine& engine, std::uint8_t b) {
  return engine.data.next_id() == 0 ? 0 : static_cast<SeriesId>(b % (engine.data.next_id() + 1));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ChartEngine engine(400, 300, 1);
  engine.time_scale.set_width(380);
  Reader in{data, size};
  // The cap bounds the work of one input; bytes left after 64 steps are ignored.
  for (int step = 0; step < 64 && !in.done(); ++step) {
    switch (in.byte() % 16) {
      case 0: {
        engine.add_series(static_cast<SeriesType>(in.byte() % 6));
        break;
      }
      case 1: {
        const SeriesId id = pick(engine, in.byte());
        const std::size_t rows = in.byte() % 16;
        std::vector<double> columns[5];
        // Raw eight-byte numbers are seldom usable times, so this flag swaps them for small whole
        // seconds, while the raw bytes are still consumed.
        const bool small_times = (in.byte() & 1) != 0;
        for (std::size_t r = 0; r < rows; ++r) {
          for (auto& column : columns)
            column.push_back(in.number());
          // Row 2 with byte 3 gets 2 x 60 + 3 x 600 = 1920. Times may repeat or run backwards: row
          // 0 with byte 1 gets 600, row 1 with byte 0 gets 60, and row 10 with byte 0 gets 600
          // again.
          if (small_times)
            columns[0].back() =
                static_cast<double>(static_cast<std::int64_t>(r) * 60 + (in.byte() % 4) * 600);
        }
        (void)engine.set_series_data(id, columns[0], columns[1], columns[2], columns[3], columns[4]);
        break;
      }
      case 2: {
        (void)engine.apply_options(in.text(in.byte()));
        break;
      }
      case 3:
        engine.commit();
        break;
      case 4:
        engine.remove_series(pick(engine, in.byte()));
        break;
      case 5: {
        const SeriesId id = pick(engine, in.byte());
        // Pane numbers up to 5 are passed whether or not the engine has that many panes.
        engine.move_series_to_pane(id, in.byte() % 6, in.number());
        break;
      }
      case 6:
        engine.set_series_row_limit(pick(engine, in.byte()), in.byte() % 2, in.byte());
        break;
      case 7:
        engine.set_now(in.number());
        break;
      case 8:
        engine.resize_pane_divider(in.byte() % 4, in.number());
        break;
      case 9:
        engine.set_visible_time_range(in.number(), in.number());
        (void)engine.visible_time_range();
        engine.scroll_to_realtime();
        break;
      case 10: {
        const SeriesId id = pick(engine, in.byte());
        engine.set_series_type(id, static_cast<SeriesType>(in.byte() % 6));
        engine.move_series_to_scale(id, static_cast<PriceScaleKind>(in.byte() % 4), in.byte());
        break;
      }
      case 12: {
        lumetracharts::indicators::IndicatorParams params;
        params.kind = static_cast<lumetracharts::indicators::IndicatorKind>(in.byte() % 10);
        // Periods run from 0 to 39, so zero is among the inputs.
        for (auto& period : params.periods)
          period = in.byte() % 40;
        params.multiplier = in.number();
        const SeriesId source = pick(engine, in.byte());
        (void)engine.add_indicator(params, source, (in.byte() & 1) != 0, pick(engine, in.byte()));
        break;
      }
      case 13: {
        const SeriesId id = pick(engine, in.byte());
        // Read before the upsert, so that the update below can name the revision the series had
        // before its new row; an id without a revision counts as 0.
        const std::uint64_t base = engine.data.series_revision(id).value_or(0);
        const double v = in.number();
        const auto t = static_cast<std::int64_t>(in.byte()) * 60;
        (void)engine.data.upsert_row(id, t, lumetracharts::core::RowValues{v, v + 1.0, v - 1.0, v}, {},
                                     lumetracharts::core::MaintainSummaries::yes);
        const std::uint8_t how = in.byte();
        // Bit 0 of how passes the true base, otherwise base + how; bit 1 sets the last flag. So 3
        // gives the base with true, and 4 gives base + 4 with false.
        engine.update_indicators_for_series(id,
                                            {in.byte(), (how & 1) != 0 ? base : base + how, (how & 2) != 0});
        break;
      }
      case 14: {
        const std::uint8_t op = in.byte();
        const double x = in.number();
        if (op % 5 == 0)
          (void)engine.add_range_brush(pick(engine, in.byte()),
                                       {std::nullopt, in.number(), in.byte(), in.byte()});
        else if (op % 5 == 1)
          (void)engine.hover_range_brushes(x);
        else if (op % 5 == 2)
          (void)engine.press_range_brushes(x, in.byte() % 3);
        else if (op % 5 == 3)
          (void)engine.release_range_brushes();
        else
          (void)engine.range_brush_selection(in.byte());
        break;
      }
      case 15: {
        // Up to three alerts with ids of at most two bytes, so that empty and equal ids turn up
        // often.
        std::vector<ChartPriceAlert> alerts(in.byte() % 4);
        for (auto& alert : alerts) {
          alert.id = std::string(in.text(in.byte() % 3));
          alert.pane_index = in.byte() % 4;
          alert.price = in.number();
          alert.price_scale_side = in.byte() % 4;
          alert.status = in.byte() % 4;
        }
        (void)engine.replace_price_alerts(std::move(alerts));
        // The new list goes through a frame build, label geometry and a hit test within the same
        // step, so an alert that upsets any of them fails here.
        engine.place_pointer(PointerPoint{in.number(), in.number()});
        lumetracharts::render::RenderFrame frame;
        engine.build_frame(frame);
        AxesFrame axes;
        build_alert_label_geometry(engine, axes);
        (void)engine.hit_alert_label(in.number(), in.number());
        (void)engine.drain_events();
        break;
      }
      // Reached by 11 alone, the one remainder of 16 without a case of its own.
      default: {
        const SeriesId id = pick(engine, in.byte());
        (void)format_countdown(engine, id);
        (void)engine.series_y_to_price(id, in.number());
        (void)engine.series_price_to_y(id, in.number());
        // An unknown id gives a null record, and the pane is checked before it is used as an
        // index. The pane's right scale is used whichever scale the series is bound to.
        if (const SeriesRecord* record = engine.find_series(id); record && record->pane < engine.panes.size())
          (void)format_series_price_label(engine, *record, engine.panes[record->pane].right_scale,
                                          in.number());
        break;
      }
    }
    check_bindings(engine);
  }
  return 0;
}
