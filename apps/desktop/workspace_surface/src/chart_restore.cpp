// Persisted chart restore: what a new chart view of the pane receives.
#include <cstdio>
#include <limits>

#include "workspace_surface/chart_settings.hpp"
#include "workspace_surface/workspace_surface.hpp"

namespace torvelane::workspace_surface {
namespace {

// The cap counts accepted entries: unknown kinds are skipped before the count, so they use up no
// slot.
constexpr std::size_t RESTORED_INDICATOR_LIMIT = 11;

}  // namespace

// Packs a saved axis into one word: bit 0 marks a precision, bits 8-15 hold it, 16-31 the flags,
// 32 the left side, 40-47 the mode. Flags 5, left, mode 2 and precision 2 give 0x020100050201,
// which price_axis_record unpacks to the same values. Flags above 65535 or a mode above 255 refuse
// the whole axis.
std::optional<std::uint64_t> persisted_price_axis_state(
    const workspace_persistence::WorkspacePriceAxisState& axis) {
  if (axis.flags > std::numeric_limits<std::uint16_t>::max() ||
      axis.mode > std::numeric_limits<std::uint8_t>::max())
    return std::nullopt;
  // Modes 4 to 255 become 3.
  const std::uint64_t mode = axis.mode > 3 ? 3 : axis.mode;
  std::uint64_t state = (static_cast<std::uint64_t>(axis.flags) << 16) |
                        (static_cast<std::uint64_t>(axis.left ? 1 : 0) << 32) | (mode << 40);
  // A precision of 256 or more would spill into the flags, so it is dropped and the rest of the
  // axis kept.
  if (axis.precision && *axis.precision < 256)
    state |= 1U | (static_cast<std::uint64_t>(*axis.precision) << 8);
  return state;
}

// Takes the first source present: the persisted chart, then the captured one, then the bare
// indicator list.
void WorkspaceSurface::restore_onto_new_view(const ui::Entity<ChartView>& view) {
  if (persisted_chart_) {
    // Moved out and cleared before use, so the persisted state is applied to one view only; later
    // views fall through to the captures.
    const workspace_persistence::WorkspaceChartState state = std::move(*edit_persisted_chart());
    edit_persisted_chart().reset();
    restore_persisted_chart(view, state, true);
    return;
  }
  if (captured_chart) {
    // Drawings come back only on the instrument they were captured on. Without a market, the
    // capture must have had none either.
    const bool same_instrument =
        market ? captured_chart_instrument && *captured_chart_instrument == market->instrument_id
               : !captured_chart_instrument;
    restore_persisted_chart(view, *captured_chart, same_instrument);
    return;
  }
  if (!captured_indicators.empty()) {
    const std::vector<chart_integration::ActiveIndicator> entries = captured_indicators;
    const std::uint8_t restored = view.update(
        [&](ChartView& chart, ui::EntityContext<ChartView>&) { return chart.restore_indicators(entries); });
    if (restored != chart_integration::INDICATORS_RESTORED)
      std::fprintf(stderr, "Torvelane chart indicators could not be restored: %s\n",
                   indicator_error_message(restored).c_str());
  }
}

void WorkspaceSurface::restore_persisted_chart(const ui::Entity<ChartView>& view,
                                               const workspace_persistence::WorkspaceChartState& state,
                                               bool restore_drawings) {
  std::vector<chart_integration::ActiveIndicator> entries;
  for (const auto& indicator : state.indicators) {
    const std::uint8_t code = ChartView::parse_indicator_kind(indicator.kind);
    if (code >= chart_integration::INDICATOR_KIND_COUNT)
      continue;
    entries.push_back({indicator.visible, code});
    if (entries.size() == RESTORED_INDICATOR_LIMIT)
      break;
  }
  const std::uint8_t type = chart_integration::parse_chart_type(state.chart_type);
  const std::optional<std::uint64_t> axis =
      state.price_axis ? persisted_price_axis_state(*state.price_axis) : std::nullopt;

  view.update([&](ChartView& chart, ui::EntityContext<ChartView>& vcx) {
    // An unknown saved type leaves the view's own; an equal one does not advance the view
    // revision.
    if (type != chart_integration::CHART_TYPE_UNKNOWN && type != chart.chart_type) {
      chart.chart_type = type;
      chart.apply_chart_type();
      chart_integration::saturating_increment(chart.view_revision);
    }
    if (const std::uint8_t restored = chart.restore_indicators(entries);
        restored != chart_integration::INDICATORS_RESTORED)
      std::fprintf(stderr, "Torvelane persisted indicators could not be restored: %s\n",
                   indicator_error_message(restored).c_str());
    if (restore_drawings && !state.lumetra_state_json.empty()) {
      // A failure here is reported and the restore goes on with the axis and crosshair. On success
      // the result lists the single drawings that were refused.
      auto drawn = chart.restore_drawings(state.lumetra_state_json, state.locked_drawing_ids);
      if (!drawn) {
        std::fprintf(stderr, "Torvelane persisted drawings could not be restored: %s\n",
                     drawn.error().c_str());
      } else {
        for (const chart_integration::RefusedDrawing& refused : *drawn)
          std::fprintf(stderr, "Torvelane persisted drawings could not be restored: %.*s\n",
                       static_cast<int>(refused.reason.size()), refused.reason.data());
      }
    }
    if (axis)
      (void)chart.restore_price_axis(*axis);
    // Checked before the cast to eight bits, so a larger value cannot wrap into the range 0 to 3.
    if (state.crosshair_mode <= 3)
      (void)chart.set_crosshair_mode(static_cast<std::uint8_t>(state.crosshair_mode));
    vcx.notify();
  });
}

}  // namespace torvelane::workspace_surface
