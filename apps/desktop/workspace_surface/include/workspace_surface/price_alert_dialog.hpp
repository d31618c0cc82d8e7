// The price alert dialog of a chart pane: the alert being composed (its
// market, the price picked on the chart, its condition and frequency) and
// the dialog drawn over the pane from it, with the alerts that already exist
// for the same market. The state lives on the surface; the dialog is rebuilt
// from it every frame and changes nothing itself: what its controls do is
// what the listeners handed in do.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "market_runtime/price_alert.hpp"
#include "native_ui/control.hpp"
#include "terminal_ui/desktop_theme.hpp"
#include "ui_framework/ui_window.hpp"
#include "workspace_persistence/workspace_state.hpp"

namespace torvelane::workspace_surface {

// A chart keeps at most this many alerts over all of its markets.
inline constexpr std::size_t PRICE_ALERT_LIMIT = 32;
inline constexpr float PRICE_ALERT_DIALOG_WIDTH = 460.0F;
inline constexpr float PRICE_ALERT_DIALOG_MAX_HEIGHT = 600.0F;
// The least room the dialog leaves between itself and the pane's edges; in a
// pane too small for it, it takes the pane less this and its body scrolls.
inline constexpr float PRICE_ALERT_DIALOG_MARGIN = 8.0F;
inline constexpr float PRICE_ALERT_SCRIM_ALPHA = 0.72F;

// The codes are those a stored alert carries.
using market_runtime::PriceAlertCondition;
using market_runtime::PriceAlertFrequency;

inline constexpr std::int32_t PRICE_ALERT_CONDITION_COUNT = 5;

struct PriceAlertDialogState {
  // The pane's market when the dialog opened; its provider, instrument id and
  // entitlement pick the existing alerts shown.
  workspace_persistence::InstallProviderInstrument instrument;
  // The pane within the chart's own pane split that the price was read from.
  std::uint64_t pane_index = 0;
  double price = 0.0;
  // The decimals the chart showed prices with when the dialog opened (its
  // price axis and crosshair label); none shows the instrument's whole scale.
  // A market's scale is the precision of its wire prices, 8 for every
  // Hyperliquid market, far finer than its tick.
  std::optional<std::uint32_t> shown_decimals;
  std::uint8_t price_scale_side = 0;
  PriceAlertFrequency frequency = PriceAlertFrequency::OnlyOnce;
  PriceAlertCondition condition = PriceAlertCondition::Crossing;
};

// "Crossing" to "Less than (<)" for codes 0 to 4; "Alert" for any other
// stored code.
std::string_view price_alert_condition_label(std::int32_t code) noexcept;
// "Only once", "Every time"; empty for any other code.
std::string_view price_alert_frequency_label(std::int32_t code) noexcept;

// The price as a mantissa at `scale` decimals, rounded half away from zero;
// none when the price is not finite, the scale is above 18 or the mantissa
// leaves the signed 64-bit range.
std::optional<std::int64_t> scaled_alert_price(double price, std::uint32_t scale) noexcept;
// The state's price as the dialog shows it and as an alert created from it
// stores it: rounded half away from zero to the shown decimals (at most the
// instrument's scale), as a mantissa at the instrument's scale. None as for
// scaled_alert_price.
std::optional<std::int64_t> dialog_alert_price(const PriceAlertDialogState& state) noexcept;
// "{symbol} at {price}", the price as the chart shows it, "Unavailable"
// where it has no mantissa.
std::string price_alert_dialog_subtitle(const PriceAlertDialogState& state);
// The text of one existing-alert row: "{condition} · {price} · {frequency}",
// the price as the chart shows it with `shown_decimals` (its own scale's
// when none), the frequency left out for a code it does not know.
std::string price_alert_row_text(const workspace_persistence::WorkspacePriceAlertState& alert,
                                 std::optional<std::uint32_t> shown_decimals = std::nullopt);

// What the dialog's controls do, filled by the pane's command wiring; every
// member may be empty, and a control without one does nothing.
struct PriceAlertDialogListeners {
  // The close button, Cancel and a press on the scrim beside the dialog.
  std::function<void(ui::UiWindow&)> close;
  std::function<void(PriceAlertCondition, ui::UiWindow&)> select_condition;
  std::function<void(PriceAlertFrequency, ui::UiWindow&)> select_frequency;
  std::function<void(ui::UiWindow&)> create;
  // Takes the id of the alert the row showed when it was built.
  std::function<void(const std::string& alert_id, ui::UiWindow&)> remove;
};

// One frequency choice, ("price_alert_frequency", code).
native_ui::Control price_alert_frequency_control(PriceAlertFrequency frequency, bool selected,
                                                 const terminal_ui::DesktopTheme& theme,
                                                 const PriceAlertDialogListeners& listeners);

// The scrim over the whole pane with the dialog centred on it. `alerts` is
// every alert of the pane's chart (the limit counts them all); `notice` is
// shown in the body while present.
ui::AnyElement render_price_alert_dialog(
    const PriceAlertDialogState& state,
    const std::vector<workspace_persistence::WorkspacePriceAlertState>& alerts,
    const std::optional<std::string>& notice, const terminal_ui::DesktopTheme& theme,
    const PriceAlertDialogListeners& listeners);

}  // namespace torvelane::workspace_surface
