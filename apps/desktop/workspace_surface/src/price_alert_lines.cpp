/*
 * Turns saved price alerts into the two forms other parts use: monitors for the live market
 * runtime and lines drawn on a chart. An alert belongs to an instrument only when provider,
 * instrument id and entitlement id all agree. Both conversions check the raw numeric codes before
 * casting them to enums or bytes, and skip an alert that fails instead of rejecting the list. The
 * line conversion checks more, so an alert can be monitored without having a line.
 */
#include "workspace_surface/price_alert_lines.hpp"

#include <cmath>
#include <cstdio>
#include <limits>

#include "lumetracharts_engine/price_alerts.hpp"
#include "market_worker/workspace_sessions.hpp"

namespace torvelane::workspace_surface {
namespace {

// Keeps the later casts within the accepted codes: condition 0 to 4, frequency 0 or 1, status 0 or
// 1. The price scale side is not covered here, so chart_alert_lines tests it separately.
bool known_codes(const WorkspacePriceAlertState& alert) {
  return alert.condition >= 0 && alert.condition <= 4 && (alert.frequency == 0 || alert.frequency == 1) &&
         (alert.status == 0 || alert.status == 1);
}

}  // namespace

bool price_alert_market_matches(const WorkspacePriceAlertState& alert, std::string_view provider,
                                std::string_view instrument_id, std::string_view entitlement_id) {
  return alert.instrument && alert.instrument->provider == provider &&
         alert.instrument->instrument_id == instrument_id &&
         alert.instrument->entitlement_id == entitlement_id;
}

bool price_alert_instrument_matches(const WorkspacePriceAlertState& alert,
                                    const InstallProviderInstrument& instrument) {
  return price_alert_market_matches(alert, instrument.provider, instrument.instrument_id,
                                    instrument.entitlement_id);
}

// Returns copies in the order of the input, so the result stays valid when the source list
// changes.
std::vector<WorkspacePriceAlertState> matching_price_alerts(
    const std::vector<WorkspacePriceAlertState>& alerts, const InstallProviderInstrument& instrument) {
  std::vector<WorkspacePriceAlertState> matching;
  for (const WorkspacePriceAlertState& alert : alerts)
    if (price_alert_instrument_matches(alert, instrument))
      matching.push_back(alert);
  return matching;
}

std::vector<market_runtime::PriceAlert> collect_price_alert_monitors(
    const std::vector<WorkspacePriceAlertState>& alerts) {
  std::vector<market_runtime::PriceAlert> monitors;
  for (const WorkspacePriceAlertState& alert : alerts) {
    if (!alert.instrument || !known_codes(alert))
      continue;
    market_runtime::PriceAlert monitor;
    monitor.instrument = market_worker::engine_instrument(*alert.instrument);
    monitor.identity = alert.id;
    monitor.price = alert.price;
    monitor.frequency = static_cast<market_runtime::PriceAlertFrequency>(alert.frequency);
    monitor.condition = static_cast<market_runtime::PriceAlertCondition>(alert.condition);
    // Status 0 is the armed state. An alert with status 1 is still sent, but as inactive.
    monitor.active = alert.status == 0 ? 1 : 0;
    monitors.push_back(std::move(monitor));
  }
  return monitors;
}

std::vector<chart_integration::ChartPriceAlert> chart_alert_lines(
    const std::vector<WorkspacePriceAlertState>& alerts,
    const market_engine::ProviderInstrument& instrument) {
  std::vector<chart_integration::ChartPriceAlert> lines;
  for (const WorkspacePriceAlertState& alert : alerts) {
    if (!price_alert_market_matches(alert, instrument.provider, instrument.instrument_id,
                                    instrument.entitlement_id))
      continue;
    // The scale must fit a signed 32-bit integer, though it is stored unsigned.
    if (alert.instrument->price_scale > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
      continue;
    // The length limit counts bytes, not characters, so an id with multi-byte characters reaches
    // it sooner.
    if (alert.id.empty() || alert.id.size() > ALERT_ID_MAX_BYTES)
      continue;
    if (alert.price_scale_side >= 3 || !known_codes(alert))
      continue;
    // The chart refuses a whole list for one label it cannot show; the
    // alert itself stays armed and saved, only its line is left out.
    if (alert.instrument->display_symbol.size() > lumetracharts::engine::MAX_ALERT_LABEL_BYTES)
      continue;
    chart_integration::ChartPriceAlert line;
    line.id = alert.id;
    line.label = alert.instrument->display_symbol;
    line.pane_index = alert.pane_index;
    // The stored price is an integer with price_scale implied decimals: 1234550 at scale 2 becomes
    // 12345.5. The division is in floating point, so the result is for drawing, not for exact
    // comparison.
    line.price =
        static_cast<double>(alert.price) / std::pow(10.0, static_cast<double>(alert.instrument->price_scale));
    line.price_scale_side = static_cast<std::uint8_t>(alert.price_scale_side);
    line.status = alert.status == 1 ? 1 : 0;
    line.condition = static_cast<std::uint8_t>(alert.condition);
    line.frequency = static_cast<std::uint8_t>(alert.frequency);
    lines.push_back(std::move(line));
  }
  return lines;
}

void install_chart_alert_indicators(
    const std::optional<ui::Entity<chart_integration::LumetraChartView>>& view,
    const std::vector<WorkspacePriceAlertState>& alerts,
    const std::optional<market_engine::ProviderInstrument>& instrument) {
  // Without a chart or an instrument there is nothing to match against, and the chart keeps the
  // lines it has.
  if (!view || !instrument)
    return;
  auto lines = chart_alert_lines(alerts, *instrument);
  view->update([&](chart_integration::LumetraChartView& chart,
                   ui::EntityContext<chart_integration::LumetraChartView>& cx) {
    // The whole list is replaced, so an empty one is passed on as well. A refusal is only logged,
    // and the view is notified either way.
    if (auto replaced = chart.replace_price_alerts(std::move(lines)); !replaced)
      std::fprintf(stderr, "Torvelane chart alert indicators could not be installed: %s\n",
                   replaced.error().c_str());
    cx.notify();
  });
}

}  // namespace torvelane::workspace_surface
