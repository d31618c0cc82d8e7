// The two views of a pane's price alerts that must follow every change of
// its list: the monitor records the market engine watches live trades with,
// and the alert lines the chart draws for the market on screen. Both are new
// lists built by one filtering pass; the alert list itself is only read.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "chart_integration/chart_view.hpp"
#include "market_engine/instrument.hpp"
#include "market_runtime/price_alert.hpp"
#include "ui_framework/entity.hpp"
#include "workspace_persistence/workspace_state.hpp"

namespace torvelane::workspace_surface {

using workspace_persistence::InstallProviderInstrument;
using workspace_persistence::WorkspacePriceAlertState;

inline constexpr std::size_t ALERT_ID_MAX_BYTES = 128;

// The alert belongs to the market named by these three texts, compared byte
// for byte; an alert without an instrument belongs to none.
bool price_alert_market_matches(const WorkspacePriceAlertState& alert, std::string_view provider,
                                std::string_view instrument_id, std::string_view entitlement_id);
bool price_alert_instrument_matches(const WorkspacePriceAlertState& alert,
                                    const InstallProviderInstrument& instrument);
// Deep copies of the alerts of `instrument`, in list order.
std::vector<WorkspacePriceAlertState> matching_price_alerts(
    const std::vector<WorkspacePriceAlertState>& alerts, const InstallProviderInstrument& instrument);

// One monitor per alert with an instrument and known codes, in list order.
std::vector<market_runtime::PriceAlert> collect_price_alert_monitors(
    const std::vector<WorkspacePriceAlertState>& alerts);

// The alert lines of `instrument`'s alerts that the chart can draw; an alert
// whose display symbol is too long for a line's label has none.
std::vector<chart_integration::ChartPriceAlert> chart_alert_lines(
    const std::vector<WorkspacePriceAlertState>& alerts, const market_engine::ProviderInstrument& instrument);

// Replaces the chart's alert lines with those of `instrument`; without a view
// or an instrument the chart keeps the lines it has.
void install_chart_alert_indicators(
    const std::optional<ui::Entity<chart_integration::LumetraChartView>>& view,
    const std::vector<WorkspacePriceAlertState>& alerts,
    const std::optional<market_engine::ProviderInstrument>& instrument);

}  // namespace torvelane::workspace_surface
