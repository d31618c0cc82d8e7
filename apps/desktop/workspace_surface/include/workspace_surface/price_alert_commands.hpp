// What the price alert dialog's commands need beside the surface: the fixed
// texts of their refusals, the sources of an alert's identity and creation
// time (injectable, so that a failing or repeating source can be shown), and
// the dialog listeners that reach a surface through a weak handle. The
// commands themselves are members of WorkspaceSurface.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/result.hpp"
#include "ui_framework/entity.hpp"
#include "workspace_persistence/workspace_state.hpp"
#include "workspace_surface/price_alert_dialog.hpp"

namespace torvelane::workspace_surface {

class WorkspaceSurface;

inline constexpr std::size_t ALERT_ID_RANDOM_BYTES = 16;
inline constexpr int ALERT_ID_ATTEMPTS = 4;

enum class PriceAlertCommandError : std::uint8_t {
  NoLiveMarket,
  AlertLimit,
  InvalidPrice,
  RandomUnavailable,
  IdentityExhausted,
  InvalidPane,
  CreateNotSent,
  RemoveNotSent,
};

// The dialog's text of each refusal.
std::string message(PriceAlertCommandError error);

// Fills all of `out`; false when the source failed.
using AlertRandomSource = std::function<bool(std::span<std::uint8_t, ALERT_ID_RANDOM_BYTES>)>;
// The wall clock as CLOCK_REALTIME reads it.
using AlertClock = std::function<std::timespec()>;

// getrandom(2), retried on interruption and short reads.
bool system_alert_random(std::span<std::uint8_t, ALERT_ID_RANDOM_BYTES> out) noexcept;
std::timespec system_alert_clock() noexcept;

struct PriceAlertSources {
  AlertRandomSource random = system_alert_random;
  AlertClock clock = system_alert_clock;
};

// 32 lower-case hexadecimal digits that no alert of `existing` has as its id,
// from at most four draws of `random`.
foundation::Result<std::string, PriceAlertCommandError> allocate_alert_identity(
    const std::vector<workspace_persistence::WorkspacePriceAlertState>& existing,
    const AlertRandomSource& random);

// Nanoseconds since the Unix epoch; the largest signed 64-bit value when the
// time does not fit or lies before the epoch.
std::int64_t alert_creation_nanos(std::timespec now) noexcept;

// The dialog's controls bound to the surface's commands; each does nothing
// once the surface is gone.
PriceAlertDialogListeners price_alert_dialog_listeners(ui::WeakEntity<WorkspaceSurface> surface);

}  // namespace torvelane::workspace_surface
