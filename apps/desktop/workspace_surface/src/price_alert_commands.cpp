/*
 * Carries out the price alert dialog's commands on the surface: changing the open form, closing
 * it, and creating or removing an alert. Create and remove build a complete candidate list, send
 * the monitors collected from it through the session, and replace the surface's own list only once
 * that send succeeds. A failed command leaves its text in `alert_notice` and keeps both the list
 * and the dialog as they were. The listeners built at the end connect the dialog's controls to
 * these commands.
 */
#include "workspace_surface/price_alert_commands.hpp"

#include <sys/random.h>

#include <cerrno>
#include <limits>
#include <utility>

#include "workspace_surface/price_alert_lines.hpp"
#include "workspace_surface/workspace_surface.hpp"

namespace torvelane::workspace_surface {

namespace {

namespace wp = workspace_persistence;

constexpr std::int64_t NANOS_PER_SECOND = 1'000'000'000;
// 2^32 is the first index that no longer fits the alert's 32-bit pane field.
constexpr std::uint64_t PANE_INDEX_END = std::uint64_t{1} << 32U;

// Touches neither the dialog nor the list, so the user can correct the input and try again.
void fail_command(WorkspaceSurface& surface, PriceAlertCommandError error, WorkspaceSurface::Context& cx) {
  surface.alert_notice = message(error);
  cx.notify();
}

// The new list becomes the surface's, drawn on the chart and persisted at
// the terminal's next look.
void commit_alerts(WorkspaceSurface& surface, std::vector<wp::WorkspacePriceAlertState> alerts) {
  surface.edit_price_alerts() = std::move(alerts);
  surface.alert_notice.reset();
  surface.persist_requested = true;
  // Reads the list back from the surface, so it has to come after the assignment; `alerts` has
  // already been moved from by now.
  install_chart_alert_indicators(surface.chart_view, surface.price_alerts(), surface.market);
}

}  // namespace

std::string message(PriceAlertCommandError error) {
  switch (error) {
    case PriceAlertCommandError::NoLiveMarket:
      return "Select a live market before creating an alert";
    case PriceAlertCommandError::AlertLimit:
      return "A chart supports at most " + std::to_string(PRICE_ALERT_LIMIT) + " alerts";
    case PriceAlertCommandError::InvalidPrice:
      return "The selected alert price is invalid";
    case PriceAlertCommandError::RandomUnavailable:
      return "system CSPRNG is unavailable";
    case PriceAlertCommandError::IdentityExhausted:
      return "a unique alert identity could not be allocated";
    case PriceAlertCommandError::InvalidPane:
      return "The selected chart pane is invalid";
    case PriceAlertCommandError::CreateNotSent:
      return "Market data is unavailable; alert was not created";
    case PriceAlertCommandError::RemoveNotSent:
      return "Market data is unavailable; alert was not removed";
  }
  // Reached only by a value outside the cases above. With no default case, a compiler can still
  // warn when a new enumerator lacks a text.
  return {};
}

bool system_alert_random(std::span<std::uint8_t, ALERT_ID_RANDOM_BYTES> out) noexcept {
  std::size_t filled = 0;
  while (filled < out.size()) {
    // getrandom may return fewer bytes than asked for, so the loop carries on from `filled` until
    // the whole span is written.
    const ssize_t got = ::getrandom(out.data() + filled, out.size() - filled, 0);
    if (got < 0) {
      // A signal arriving during the wait is no failure; the same request is made again.
      if (errno == EINTR)
        continue;
      return false;
    }
    filled += static_cast<std::size_t>(got);
  }
  return true;
}

// A failed read comes back as -1 seconds, which alert_creation_nanos turns into its maximum value.
std::timespec system_alert_clock() noexcept {
  std::timespec now{};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0)
    return std::timespec{-1, 0};
  return now;
}

// Draws random bytes and writes them as lowercase hex, retrying with fresh bytes when an existing
// alert already has that id. Only collisions use up attempts: a missing or failing source ends the
// call at once.
foundation::Result<std::string, PriceAlertCommandError> allocate_alert_identity(
    const std::vector<wp::WorkspacePriceAlertState>& existing, const AlertRandomSource& random) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  for (int attempt = 0; attempt < ALERT_ID_ATTEMPTS; ++attempt) {
    std::array<std::uint8_t, ALERT_ID_RANDOM_BYTES> bytes{};
    if (!random || !random(std::span<std::uint8_t, ALERT_ID_RANDOM_BYTES>(bytes)))
      return foundation::fail(PriceAlertCommandError::RandomUnavailable);
    std::string id(2 * ALERT_ID_RANDOM_BYTES, '0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      // High half first, two digits a byte: 0xAF becomes "af".
      id[2 * i] = DIGITS[bytes[i] >> 4U];
      id[2 * i + 1] = DIGITS[bytes[i] & 0x0FU];
    }
    bool taken = false;
    for (const wp::WorkspacePriceAlertState& alert : existing)
      taken = taken || alert.id == id;
    if (!taken)
      return id;
  }
  return foundation::fail(PriceAlertCommandError::IdentityExhausted);
}

// Saturates instead of failing, so a bad or far-off clock reading never blocks the creation of an
// alert.
std::int64_t alert_creation_nanos(std::timespec now) noexcept {
  constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();
  if (now.tv_sec < 0 || now.tv_nsec < 0 || now.tv_nsec >= NANOS_PER_SECOND)
    return MAX;
  const auto seconds = static_cast<std::int64_t>(now.tv_sec);
  // The limit is divided rather than the seconds multiplied, so the test itself can't overflow. At
  // 9223372036 s, 854775807 ns still fits and gives exactly the maximum; one nanosecond more
  // returns it through this branch.
  if (seconds > (MAX - now.tv_nsec) / NANOS_PER_SECOND)
    return MAX;
  return seconds * NANOS_PER_SECOND + now.tv_nsec;
}

void WorkspaceSurface::set_alert_condition(PriceAlertCondition condition, Context& cx) {
  if (!price_alert_dialog)
    return;
  price_alert_dialog->condition = condition;
  alert_notice.reset();
  cx.notify();
}

void WorkspaceSurface::set_alert_frequency(PriceAlertFrequency frequency, Context& cx) {
  if (!price_alert_dialog)
    return;
  price_alert_dialog->frequency = frequency;
  alert_notice.reset();
  cx.notify();
}

void WorkspaceSurface::close_price_alert_dialog(Context& cx) {
  price_alert_dialog.reset();
  alert_notice.reset();
  cx.notify();
}

// The checks run before anything is sent, and the first that fails decides the notice.
void WorkspaceSurface::create_price_alert(Context& cx, const PriceAlertSources& sources) {
  if (!price_alert_dialog)
    return fail_command(*this, PriceAlertCommandError::NoLiveMarket, cx);
  if (price_alerts().size() >= PRICE_ALERT_LIMIT)
    return fail_command(*this, PriceAlertCommandError::AlertLimit, cx);
  const PriceAlertDialogState& dialog = *price_alert_dialog;
  const std::optional<std::int64_t> price = dialog_alert_price(dialog);
  if (!price)
    return fail_command(*this, PriceAlertCommandError::InvalidPrice, cx);
  auto id = allocate_alert_identity(price_alerts(), sources.random);
  if (!id)
    return fail_command(*this, id.error(), cx);
  if (dialog.pane_index >= PANE_INDEX_END)
    return fail_command(*this, PriceAlertCommandError::InvalidPane, cx);

  wp::WorkspacePriceAlertState alert;
  alert.id = std::move(*id);
  // The dialog keeps its own instrument, because it stays open if the send below fails.
  alert.instrument = dialog.instrument.clone();
  alert.price = *price;
  alert.pane_index = static_cast<std::uint32_t>(dialog.pane_index);
  alert.price_scale_side = dialog.price_scale_side;
  alert.condition = static_cast<std::int32_t>(dialog.condition);
  alert.frequency = static_cast<std::int32_t>(dialog.frequency);
  alert.status = 0;
  // A missing clock is treated like a failed one.
  alert.created_at_unix_nanos = alert_creation_nanos(sources.clock ? sources.clock() : std::timespec{-1, 0});

  // Works on a copy, so a failed send leaves the surface's list as it was.
  std::vector<wp::WorkspacePriceAlertState> alerts = wp::clone_price_alert_states(price_alerts());
  alerts.push_back(std::move(alert));
  if (!session.send_alert_snapshot(collect_price_alert_monitors(alerts)))
    return fail_command(*this, PriceAlertCommandError::CreateNotSent, cx);
  commit_alerts(*this, std::move(alerts));
  // `dialog` refers into this optional, so the reset must come after its last use.
  price_alert_dialog.reset();
  cx.notify();
}

void WorkspaceSurface::remove_price_alert(const std::string& alert_id, Context& cx) {
  std::vector<wp::WorkspacePriceAlertState> kept;
  kept.reserve(price_alerts().size());
  for (const wp::WorkspacePriceAlertState& alert : price_alerts()) {
    if (alert.id != alert_id)
      kept.push_back(alert);
  }
  // Nothing matched the id, for instance when the alert is already gone, so nothing is sent or
  // redrawn.
  if (kept.size() == price_alerts().size())
    return;
  if (!session.send_alert_snapshot(collect_price_alert_monitors(kept)))
    return fail_command(*this, PriceAlertCommandError::RemoveNotSent, cx);
  commit_alerts(*this, std::move(kept));
  cx.notify();
}

// Each listener holds its own copy of the weak handle and reaches the surface through `update`.
// The lambdas that capture by reference rely on `update` running them before it returns.
PriceAlertDialogListeners price_alert_dialog_listeners(ui::WeakEntity<WorkspaceSurface> surface) {
  PriceAlertDialogListeners listeners;
  listeners.close = [surface](ui::UiWindow&) {
    surface.update(
        [](WorkspaceSurface& s, WorkspaceSurface::Context& cx) { s.close_price_alert_dialog(cx); });
  };
  listeners.select_condition = [surface](PriceAlertCondition condition, ui::UiWindow&) {
    surface.update(
        [&](WorkspaceSurface& s, WorkspaceSurface::Context& cx) { s.set_alert_condition(condition, cx); });
  };
  listeners.select_frequency = [surface](PriceAlertFrequency frequency, ui::UiWindow&) {
    surface.update(
        [&](WorkspaceSurface& s, WorkspaceSurface::Context& cx) { s.set_alert_frequency(frequency, cx); });
  };
  listeners.create = [surface](ui::UiWindow&) {
    surface.update([](WorkspaceSurface& s, WorkspaceSurface::Context& cx) { s.create_price_alert(cx); });
  };
  listeners.remove = [surface](const std::string& alert_id, ui::UiWindow&) {
    surface.update(
        [&](WorkspaceSurface& s, WorkspaceSurface::Context& cx) { s.remove_price_alert(alert_id, cx); });
  };
  return listeners;
}

}  // namespace torvelane::workspace_surface
