#include <optional>
#include <utility>
#include <vector>

#include "workspace_surface/persisted_forms.hpp"
#include "workspace_surface/workspace_surface.hpp"

namespace torvelane::workspace_surface {

namespace {

// What one notification of the chart hands over; each is taken once.
struct ChartHandOver {
  bool pressed = false;
  std::optional<chart_integration::ContextMenuRequest> menu;
  std::optional<lumetracharts::engine::ChartEvent> alert_request;
  // The decimals the chart shows prices with, for the dialog's texts.
  std::optional<std::uint32_t> shown_decimals;
};

}  // namespace

void WorkspaceSurface::subscribe_chart_events(const ui::Entity<ChartView>& view, Context& cx) {
  chart_view_observation = cx.observe<ChartView>(
      view, [](WorkspaceSurface& surface, const ui::Entity<ChartView>& changed, Context& scx) {
        surface.on_chart_view_changed(changed, scx);
        return true;
      });
}

void WorkspaceSurface::on_chart_view_changed(const ui::Entity<ChartView>& view, Context& cx) {
  // A chart this pane no longer shows speaks for nobody.
  if (!chart_view || chart_view->id() != view.id())
    return;
  bool changed = false;
  if (const std::uint64_t revision = view.read().view_revision; revision != chart_revision) {
    chart_revision = revision;
    persist_requested = true;
    changed = true;
  }

  ChartHandOver taken = view.update([](ChartView& chart, ui::EntityContext<ChartView>&) {
    ChartHandOver out;
    out.pressed = chart.take_clicked();
    out.menu = chart.take_context_menu_request();
    // Presses drained together open the dialog once, as the last one asks.
    std::vector<lumetracharts::engine::ChartEvent> events = chart.engine.drain_events();
    if (!events.empty()) {
      out.alert_request = events.back();
      out.shown_decimals = chart.precision_override.value_or(chart.display_precision);
    }
    return out;
  });
  if (taken.pressed)
    activation_requested = true;
  if (taken.menu)
    pending_chart_menu = std::move(taken.menu);
  if (taken.alert_request) {
    if (!market) {
      alert_notice = "Select a live market before creating an alert";
    } else {
      PriceAlertDialogState dialog;
      dialog.instrument = persisted_instrument(*market);
      dialog.pane_index = taken.alert_request->pane_index;
      dialog.price = taken.alert_request->price;
      dialog.shown_decimals = taken.shown_decimals;
      dialog.price_scale_side = taken.alert_request->price_scale_side;
      dialog.frequency = taken.alert_request->frequency == 1 ? PriceAlertFrequency::EveryTime
                                                             : PriceAlertFrequency::OnlyOnce;
      dialog.condition = static_cast<PriceAlertCondition>(taken.alert_request->condition);
      price_alert_dialog = std::move(dialog);
      alert_notice.reset();
    }
  }
  changed = changed || taken.pressed || taken.menu || taken.alert_request;

  const ChartView& chart = view.read();
  // A fired alert's notification writes its prices as the chart shows them.
  session.set_shown_price_decimals(chart.precision_override.value_or(chart.display_precision));
  if (chart.market_host) {
    captured_indicators = chart.active_indicators();
    crosshair_mode = chart.engine.crosshair_mode();
  }

  if (const auto range = chart.engine.visible_time_range()) {
    if (const auto nanos = viewport_nanos(range->first, range->second)) {
      const TimeRange sent{nanos->first, nanos->second};
      if (last_viewport != sent && session.has_command_sender()) {
        // A full or closed channel hands the range back; it goes again with
        // a later notification.
        const market_worker::SendResult result = session.send_command(
            market_worker::ViewportCommand{sent.start, sent.end, session.selection_generation()});
        if (result == market_worker::SendResult::Sent)
          last_viewport = sent;
      }
    }
  }
  if (changed)
    cx.notify();
}

}  // namespace torvelane::workspace_surface
