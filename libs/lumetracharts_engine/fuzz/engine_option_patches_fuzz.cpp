// Arbitrary texts through the price-scale and series option patches of a
// small engine: nothing may abort, and every writer's text applied back to
// its own scale or series must change no field.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "lumetracharts_engine/chart_engine.hpp"
#include "lumetracharts_engine/price_scale_options.hpp"

namespace {

using namespace lumetracharts::engine;

// Patches one scale and one series with texts cut from the input, then writes out the options of
// the engine's scales and series and applies them back. The first byte selects the targets, which
// may be a pane or series that does not exist. A written text that is refused, or that reads
// differently after being applied, aborts the process, which the fuzzer reports as a crash.
constexpr PriceScaleKind kKinds[] = {PriceScaleKind::Right, PriceScaleKind::Left, PriceScaleKind::Default,
                                     PriceScaleKind::Overlay};

void check_scale_round_trip(ChartEngine& engine, std::uint64_t pane, PriceScaleKind kind) {
  const auto written = PriceScaleOptions::to_json(engine, pane, kind, 1);
  if (!written)
    return;
  // Taken before the patch, because applying a scale's own options must leave the revision alone
  // as well as the text.
  const std::uint64_t revision = engine.panes[pane].price_scale(kind, 1).revision();
  if (!engine.apply_price_scale_options(pane, kind, 1, *written))
    std::abort();
  if (PriceScaleOptions::to_json(engine, pane, kind, 1) != written ||
      engine.panes[pane].price_scale(kind, 1).revision() != revision)
    std::abort();
}

void check_series_round_trip(ChartEngine& engine, SeriesId id) {
  const auto written = SeriesOptions::to_json(engine, id);
  if (!written)
    return;
  if (!engine.apply_series_options(id, *written) || SeriesOptions::to_json(engine, id) != written)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0)
    return 0;
  const std::uint8_t selector = data[0];
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  // The first zero byte parts the two texts. Without one, both the scale and the series get the
  // whole remainder.
  const std::size_t cut = rest.find('\0');
  const std::string_view scale_text = rest.substr(0, cut);
  const std::string_view series_text = cut == std::string_view::npos ? rest : rest.substr(cut + 1);

  ChartEngine engine(800, 600, 1);
  (void)engine.add_pane(false);
  OverlayScale overlay;
  // The same id that the scale calls here pass, so that the Overlay kind finds a scale in pane 0.
  overlay.id = 1;
  overlay.name = "vol";
  engine.panes[0].overlays.push_back(overlay);
  const SeriesId line = engine.add_series(SeriesType::Line);

  // One byte holds three choices: 45 gives kind 45 % 4 = 1 (Left), pane 11 % 3 = 2 and series 2 %
  // 3 = 2.
  const PriceScaleKind kind = kKinds[selector % 4];
  const std::uint64_t pane = (selector >> 2) % 3;  // pane 2 does not exist
  const SeriesId series = (selector >> 4) % 3;     // series 2 does not exist
  (void)engine.apply_price_scale_options(pane, kind, 1, scale_text);
  (void)engine.apply_series_options(series, series_text);
  (void)engine.parse_price_format(series, series_text);

  for (std::uint64_t p = 0; p < engine.panes.size(); ++p) {
    for (const PriceScaleKind k : kKinds)
      check_scale_round_trip(engine, p, k);
  }
  check_series_round_trip(engine, 0);
  check_series_round_trip(engine, line);
  return 0;
}
