// Chart settings and chart state capture.
#include "workspace_surface/chart_settings.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>

#include "chart_integration/indicator_error.hpp"
#include "workspace_persistence/chart_chrome_settings.hpp"
#include "workspace_surface/workspace_surface.hpp"

namespace torvelane::workspace_surface {

// The fallback is dereferenced unchecked, so UNKNOWN_INDICATOR must keep having a text.
std::string indicator_error_message(std::uint8_t code) {
  // Codes past the kinds (a failed restore's) read as the missing market data.
  std::optional<std::string> text = chart_integration::indicator_error_text(code);
  return text ? std::move(*text)
              : *chart_integration::indicator_error_text(chart_integration::UNKNOWN_INDICATOR);
}

// Reverses persisted_price_axis_state: 0x020100050201 gives flags 5, mode 2, left side and
// precision 2. The low byte decides first: the no-state marker gives no record at all, whatever
// the higher bits hold.
std::optional<workspace_persistence::WorkspacePriceAxisState> price_axis_record(std::uint64_t state) {
  if ((state & 0xFFU) == chart_integration::NO_PRICE_AXIS_STATE)
    return std::nullopt;
  workspace_persistence::WorkspacePriceAxisState axis;
  axis.flags = static_cast<std::uint32_t>((state >> 16) & 0xFFFFU);
  axis.mode = static_cast<std::uint32_t>((state >> 40) & 0xFFU);
  axis.left = ((state >> 32) & 1U) != 0;
  // Any other low byte that gets this far yields a record without a precision; bits 8-15 are then
  // ignored.
  if ((state & 0xFFU) == 1)
    axis.precision = static_cast<std::uint32_t>((state >> 8) & 0xFFU);
  return axis;
}

namespace {

// Starts at 1, above the initial saved_order of 0. Relaxed order is enough because only the number
// itself counts; the file and saved_order are guarded by the mutex.
std::atomic<std::uint64_t> next_save_order{1};
// Held over both the order check and the write, so two tasks cannot pass the check together and
// then write in the wrong order.
std::mutex save_mutex;
// The order of the newest task whose bytes reached the file.
std::uint64_t saved_order = 0;

}  // namespace

// The order is taken when the task is built, not when it runs, so tasks must be built in the order
// of the changes they save. Copies keep the number.
ChartChromeSaveTask::ChartChromeSaveTask(std::uint32_t settings)
    : order_(next_save_order.fetch_add(1, std::memory_order_relaxed)), settings_(settings) {}

// Lets the newest settings win when the executor runs tasks out of order. If task 2 has written
// first, saved_order is 2 and task 1 returns true without touching the file, since newer settings
// are already there.
bool ChartChromeSaveTask::run() const {
  std::lock_guard lock(save_mutex);
  if (order_ < saved_order)
    return true;
  auto written = workspace_persistence::write_chart_chrome_file(settings_);
  // Advanced only on success: after a failed write, an older task still waiting is not skipped and
  // can write its own settings.
  if (written)
    saved_order = order_;
  if (!written) {
    const std::string_view text = workspace_persistence::message(written.error());
    std::fprintf(stderr, "Torvelane chart chrome could not be saved: %.*s\n", static_cast<int>(text.size()),
                 text.data());
  }
  return written.has_value();
}

// The closure owns a copy, so the task object may be gone before the work runs. The result is
// dropped here because run reports a failed write itself.
void ChartChromeSaveTask::spawn(ui::BackgroundExecutor& executor) const {
  const ChartChromeSaveTask task = *this;
  executor.spawn<bool>(std::function<bool()>([task] { return task.run(); }), [](bool) {}).detach();
}

namespace {

// Everything of a live chart's state but the alerts, which are the surface's.
workspace_persistence::WorkspaceChartState live_chart_state(const ChartView& view) {
  workspace_persistence::WorkspaceChartState state;
  // A code with no known type leaves the default chart_type in the state.
  if (auto type = chart_integration::chart_type_from_code(view.chart_type))
    state.chart_type = std::string(chart_integration::chart_type_keyword(*type));
  state.lumetra_state_json = view.export_drawings_json();
  for (const chart_integration::ActiveIndicator& indicator : view.active_indicators())
    state.indicators.push_back(
        {std::string(ChartView::indicator_kind_key(indicator.kind)), indicator.visible});
  // When the first reading carries no state, a second is made with the flag set. If that has none
  // either, price_axis_record stores no axis. live_chart_rest_matches reads the axis in the same
  // two steps and must stay in line with this, or equal charts would compare as different.
  std::uint64_t axis = view.price_axis_state(0, false);
  if ((axis & 0xFFU) == chart_integration::NO_PRICE_AXIS_STATE)
    axis = view.price_axis_state(0, true);
  state.price_axis = price_axis_record(axis);
  state.locked_drawing_ids = view.locked_drawing_ids();
  state.crosshair_mode = view.engine.crosshair_mode();
  return state;
}

// A view without a market host does not count as live; callers then fall back to the persisted
// chart.
bool has_live_chart(const WorkspaceSurface& surface) {
  return surface.chart_view && surface.chart_view->read().market_host;
}

// The key stands for what the axis and indicator readings depend on. A new view setting that
// changes either must be added here, unless it advances one of the two revisions, or the shortcut
// in live_chart_rest_matches would miss the change.
ChartStateMemo::ViewKey view_key(const ChartView& view) {
  return {view.engine.revision(),       view.view_revision,       view.precision_override,
          view.volume_overlay_shown,    view.title_labels_hidden, view.last_value_labels_hidden,
          view.price_line_labels_hidden};
}

// Everything but the drawings' export and the alerts: those the caller has
// already settled.
bool live_chart_rest_matches(const ChartView& view, const workspace_persistence::WorkspaceChartState& stored,
                             ChartStateMemo& memo) {
  std::string_view type;
  if (auto code = chart_integration::chart_type_from_code(view.chart_type))
    type = chart_integration::chart_type_keyword(*code);
  // Compared on every call, ahead of the key shortcut, so these two do not depend on the key.
  if (stored.chart_type != type || stored.crosshair_mode != view.engine.crosshair_mode())
    return false;
  // Reading the price axis writes and parses the scale's options: skipped
  // while nothing it reads can have moved.
  const ChartStateMemo::ViewKey key = view_key(view);
  // Relies on the memo's key having been recorded while the stored state matched: an equal key
  // then means that match still holds.
  if (key == memo.view)
    return true;
  std::uint64_t axis = view.price_axis_state(0, false);
  if ((axis & 0xFFU) == chart_integration::NO_PRICE_AXIS_STATE)
    axis = view.price_axis_state(0, true);
  if (stored.price_axis != price_axis_record(axis))
    return false;
  const std::vector<chart_integration::ActiveIndicator> indicators = view.active_indicators();
  // Both ranges are given with their ends, so lists of different length are unequal. The order of
  // the indicators counts too.
  const bool same = std::equal(
      indicators.begin(), indicators.end(), stored.indicators.begin(), stored.indicators.end(),
      [](const chart_integration::ActiveIndicator& live,
         const workspace_persistence::WorkspaceChartIndicatorState& kept) {
        return live.visible == kept.visible && ChartView::indicator_kind_key(live.kind) == kept.kind;
      });
  // Equal under this key: a chart whose series move on (which advances the
  // engine revision) is read again only once per change.
  if (same)
    memo.view = key;
  return same;
}

}  // namespace

// Renews the stamp before handing out the reference, whether or not the caller then writes, which
// makes existing memos stale. Don't keep the reference: a later write through it would leave the
// stamp unchanged and a memo could report a match that is gone.
std::optional<workspace_persistence::WorkspaceChartState>& WorkspaceSurface::edit_persisted_chart() noexcept {
  chart_state_stamp_ = next_chart_state_stamp();
  return persisted_chart_;
}

// Same rule as edit_persisted_chart: ask for the reference again for each edit, so that the stamp
// moves with it.
std::vector<workspace_persistence::WorkspacePriceAlertState>& WorkspaceSurface::edit_price_alerts() noexcept {
  chart_state_stamp_ = next_chart_state_stamp();
  return price_alerts_;
}

// One counter serves all surfaces, so a stamp given to one is not given to another.
std::uint64_t WorkspaceSurface::next_chart_state_stamp() noexcept {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

// A live chart wins over the persisted one, but its alerts come from the surface. With neither
// chart the result is empty.
std::optional<workspace_persistence::WorkspaceChartState> build_workspace_chart_state(
    const WorkspaceSurface& surface) {
  if (has_live_chart(surface)) {
    workspace_persistence::WorkspaceChartState state = live_chart_state(surface.chart_view->read());
    state.price_alerts = workspace_persistence::clone_price_alert_states(surface.price_alerts());
    return state;
  }
  if (surface.persisted_chart())
    return surface.persisted_chart()->clone();
  return std::nullopt;
}

// Full comparison, without a memo. With no live chart, two empty states count as equal.
bool workspace_chart_state_matches(const WorkspaceSurface& surface,
                                   const std::optional<workspace_persistence::WorkspaceChartState>& stored) {
  if (!has_live_chart(surface))
    return surface.persisted_chart() == stored;
  // The alerts are most of the state: compared where they lie, first.
  if (!stored || surface.price_alerts() != stored->price_alerts)
    return false;
  // Builds the whole live state, drawings export included. A field added to live_chart_state must
  // be compared below as well, or its changes go unseen.
  const workspace_persistence::WorkspaceChartState live = live_chart_state(surface.chart_view->read());
  return live.chart_type == stored->chart_type && live.lumetra_state_json == stored->lumetra_state_json &&
         live.indicators == stored->indicators && live.price_axis == stored->price_axis &&
         live.locked_drawing_ids == stored->locked_drawing_ids &&
         live.crosshair_mode == stored->crosshair_mode;
}

// Records the inputs of the live state instead of the state itself. Take it while the surface and
// the stored state are known to match: the memo overload only checks that nothing has moved since.
ChartStateMemo chart_state_memo(const WorkspaceSurface& surface) {
  ChartStateMemo memo;
  memo.stamp = surface.chart_state_stamp();
  memo.live = has_live_chart(surface);
  if (memo.live) {
    const ChartView& view = surface.chart_view->read();
    memo.view = view_key(view);
    memo.drawings = view.engine.drawings;
    memo.locked_ids = view.locked_ids;
    memo.refused_drawing_texts = view.refused_drawing_texts;
    memo.unread_drawing_state = view.unread_drawing_state;
  }
  return memo;
}

bool workspace_chart_state_matches(const WorkspaceSurface& surface,
                                   const std::optional<workspace_persistence::WorkspaceChartState>& stored,
                                   ChartStateMemo& memo) {
  const bool live = has_live_chart(surface);
  // An equal stamp means that neither the alerts nor the persisted chart went through an edit call
  // since the memo was taken. The live flag is compared too, because a chart can gain or lose its
  // market host without an edit.
  if (memo.stamp == surface.chart_state_stamp() && memo.live == live) {
    // With no live chart then or now, the unchanged stamp is enough, and the stored state is not
    // looked at.
    if (!live)
      return true;
    const ChartView& view = surface.chart_view->read();
    // The export is a function of the drawings and the kept texts of refused
    // ones: equal inputs export equally.
    if (stored && view.engine.drawings == memo.drawings && view.locked_ids == memo.locked_ids &&
        view.refused_drawing_texts == memo.refused_drawing_texts &&
        view.unread_drawing_state == memo.unread_drawing_state)
      return live_chart_rest_matches(view, *stored, memo);
  }
  // This path does not refresh the memo, so later calls repeat the full comparison for as long as
  // the same difference remains.
  return workspace_chart_state_matches(surface, stored);
}

void WorkspaceSurface::apply_theme(const terminal_ui::DesktopTheme& desktop_theme, Context& cx) {
  order_book_view.update([&](terminal_ui::ReadOnlyOrderBookView& view,
                             ui::EntityContext<terminal_ui::ReadOnlyOrderBookView>& vcx) {
    view.apply_theme(desktop_theme, vcx);
  });
  // The chart is only told whether the theme is dark and needs its own notify; the order book
  // above gets the whole theme along with its context.
  if (chart_view) {
    chart_view->update([&](ChartView& view, ui::EntityContext<ChartView>& vcx) {
      view.apply_theme(desktop_theme.mode == terminal_ui::ThemeMode::Dark);
      vcx.notify();
    });
  }
  theme = desktop_theme;
  cx.notify();
}

// Keeps what restore_onto_new_view needs for the next view. Without a live chart it returns early,
// so an earlier capture survives. The axis word holds only the precision: an override of 2 gives 1
// + 2 * 256 = 513, no override gives 0.
void WorkspaceSurface::capture_chart_state() {
  if (!chart_view || !chart_view->read().market_host)
    return;
  const ChartView& view = chart_view->read();
  captured_indicators = view.active_indicators();
  // The view's price-axis word: the precision command it was last given.
  captured_price_axis_word =
      view.precision_override
          ? static_cast<std::uint16_t>(1U | (static_cast<unsigned>(*view.precision_override) << 8))
          : 0;
  captured_chart = build_workspace_chart_state(*this);
  // Stored beside the chart so that a restore can tell whether the drawings belong to the market
  // then shown.
  captured_chart_instrument = market ? std::optional<std::string>(market->instrument_id) : std::nullopt;
}

// Returns true only if the chart took the indicator. Both failure paths leave a notice on the
// surface, and a success clears the previous one.
bool WorkspaceSurface::add_indicator(std::uint8_t kind, Context& cx) {
  if (!chart_view) {
    indicator_notice = "Chart data is not available yet";
    cx.notify();
    return false;
  }
  auto added = chart_view->update([&](ChartView& view, ui::EntityContext<ChartView>& vcx) {
    auto result = view.add_indicator(kind);
    if (result)
      vcx.notify();
    return result;
  });
  if (!added) {
    indicator_notice = indicator_error_message(added.error());
    cx.notify();
    return false;
  }
  indicator_notice.reset();
  // Captured after the change, so that a view created later gets the new indicator too.
  capture_chart_state();
  cx.notify();
  return true;
}

// The code is kept on the surface even without a view, and chart_toolbar_args shows it until a
// view exists.
void WorkspaceSurface::set_chart_type(std::uint8_t code, Context& cx) {
  chart_type = code;
  if (chart_view) {
    chart_view->update([&](ChartView& view, ui::EntityContext<ChartView>& vcx) {
      // Choosing the current type again skips the rebuild and the revision, but the choice is
      // still saved below.
      if (view.chart_type != code) {
        view.chart_type = code;
        view.apply_chart_type();
        chart_integration::saturating_increment(view.view_revision);
      }
      vcx.notify();
    });
  }
  // Label visibility and chart type are packed together, so each save writes both. Without an
  // executor the choice lasts only as long as the surface.
  if (background != nullptr)
    ChartChromeSaveTask(ChartChrome{label_visibility, chart_type}.pack()).spawn(*background);
  cx.notify();
}

void WorkspaceSurface::select_drawing_tool(std::uint8_t tool, Context& cx) {
  if (!chart_view)
    return;
  chart_view->update([&](ChartView& view, ui::EntityContext<ChartView>& vcx) {
    view.select_drawing_tool(tool);
    vcx.notify();
  });
  cx.notify();
}

// Both the view and the surface are notified only if a step was applied, so an empty history
// causes no redraw.
void WorkspaceSurface::undo_redo_drawings(bool undo, Context& cx) {
  if (!chart_view)
    return;
  const bool changed = chart_view->update([&](ChartView& view, ui::EntityContext<ChartView>& vcx) {
    const bool applied = view.undo_redo_drawings(undo);
    if (applied)
      vcx.notify();
    return applied;
  });
  if (changed)
    cx.notify();
}

void WorkspaceSurface::remove_drawings(Context& cx) {
  if (!chart_view)
    return;
  chart_view->update([&](ChartView& view, ui::EntityContext<ChartView>& vcx) {
    view.clear_drawings();
    // Clearing does not end a drawing in progress here; the active tool is cancelled as a step of
    // its own.
    view.cancel_drawing_tool();
    vcx.notify();
  });
  cx.notify();
}

}  // namespace torvelane::workspace_surface
