/*
 * Rebuilds market sessions from saved workspace tabs and starts the engine client that runs them.
 * build_sessions_from_workspace first scans the panes, noting the largest ids and planning the
 * usable chart panes, then builds a handle and a session for each. The sessions move to the
 * client, while the handles go back to the caller with the command sender and three id counters.
 * take_identity later hands out new ids from such counters.
 */
#include "market_worker/workspace_sessions.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <limits>

namespace torvelane::market_worker {

namespace {

// Marks an exhausted counter and is never handed out as an id.
constexpr std::uint64_t MAX_ID = std::numeric_limits<std::uint64_t>::max();
constexpr std::int32_t CADENCE_SECONDS = 1;
constexpr std::int32_t CADENCE_CALENDAR_WEEKS = 4;
constexpr std::int32_t CADENCE_CALENDAR_MONTHS = 5;
constexpr std::uint8_t THREE_DAY_CODE = 12;

// Stays at the maximum instead of wrapping to zero, so a counter seeded from the largest possible
// id is exhausted from the start.
std::uint64_t one_above(std::uint64_t value) {
  return value == MAX_ID ? MAX_ID : value + 1;
}

// Borrows the pane from the caller's tabs, so a plan must not outlive them.
struct PlannedPane {
  std::uint64_t workspace_id = 0;
  const workspace_persistence::WorkspacePaneState* pane = nullptr;
  std::uint8_t cadence_code = 0;
};

// Why a chart pane cannot be restored, if it cannot.
std::optional<std::string_view> unusable(const workspace_persistence::WorkspacePaneState& pane,
                                         std::uint8_t& code) {
  // The order matters: the checks below read the series and the instrument's provider without
  // testing them again. The code is written only when the pane is usable.
  if (!pane.instrument)
    return CHART_INSTRUMENT_MISSING;
  if (!pane.series)
    return CHART_SERIES_MISSING;
  auto cadence = chart_cadence_code(pane.series->cadence, pane.series->cadence_value);
  // The three-day row is Hyperliquid's alone.
  if (!cadence ||
      (*cadence == THREE_DAY_CODE && pane.instrument->provider != market_engine::HYPERLIQUID_PROVIDER))
    return CHART_CADENCE_UNSUPPORTED;
  code = *cadence;
  return std::nullopt;
}

}  // namespace

// Returns the current value and leaves the counter one higher; concurrent callers get different
// ids. At the maximum minus one that value is still given out, and the next call returns nothing.
std::optional<std::uint64_t> take_identity(std::atomic<std::uint64_t>& counter) noexcept {
  std::uint64_t value = counter.load(std::memory_order_acquire);
  for (;;) {
    if (value == MAX_ID)
      return std::nullopt;
    // A failed exchange reloads value with the counter's current content, so the loop tests the
    // limit again before it retries.
    if (counter.compare_exchange_weak(value, value + 1, std::memory_order_acq_rel, std::memory_order_acquire))
      return value;
  }
}

foundation::Result<std::uint64_t, std::string> system_random_u64() {
  std::uint64_t value = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(&value);
  std::size_t filled = 0;
  while (filled < sizeof value) {
    // The call may deliver fewer bytes than asked for. If 5 of the 8 arrive, the next round asks
    // for the other 3 behind them; an interrupted call is simply repeated.
    const ssize_t got = ::getrandom(bytes + filled, sizeof value - filled, 0);
    if (got < 0) {
      if (errno == EINTR)
        continue;
      return foundation::fail(std::string(RANDOM_SOURCE_UNAVAILABLE));
    }
    filled += static_cast<std::size_t>(got);
  }
  return value;
}

std::optional<std::uint8_t> chart_cadence_code(std::int32_t cadence, std::uint32_t cadence_value) noexcept {
  // The position in this table determines the code: 60 is at index 0 and gives 1, 300 gives 3 and
  // 86400 gives 11. Inserting a value in the middle would shift the codes after it.
  static constexpr std::uint32_t SECONDS[] = {60,   180,   300,   900,   1800, 3600,
                                              7200, 14400, 28800, 43200, 86400};
  if (cadence == CADENCE_SECONDS) {
    for (std::uint8_t i = 0; i < std::size(SECONDS); ++i) {
      if (SECONDS[i] == cadence_value)
        return static_cast<std::uint8_t>(i + 1);
    }
    // The three-day row that Hyperliquid panes save.
    if (cadence_value == 259200)
      return THREE_DAY_CODE;
    return std::nullopt;
  }
  if (cadence == CADENCE_CALENDAR_WEEKS && cadence_value == 1)
    return 13;
  if (cadence == CADENCE_CALENDAR_MONTHS && cadence_value == 1)
    return 14;
  return std::nullopt;
}

market_engine::ProviderInstrument engine_instrument(
    const workspace_persistence::InstallProviderInstrument& persisted) {
  market_engine::ProviderInstrument instrument;
  // A saved increment too large for a signed 64-bit value is not converted, and the field keeps
  // its initial value.
  if (persisted.price_increment &&
      *persisted.price_increment <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    instrument.price_increment = static_cast<std::int64_t>(*persisted.price_increment);
  instrument.provider = persisted.provider;
  instrument.instrument_id = persisted.instrument_id;
  instrument.provider_symbol = persisted.provider_symbol;
  instrument.display_symbol = persisted.display_symbol;
  instrument.venue_id = persisted.venue_id;
  instrument.entitlement_id = persisted.entitlement_id;
  instrument.session_generation = persisted.session_generation;
  instrument.selection_generation = persisted.selection_generation;
  instrument.price_scale = persisted.price_scale;
  instrument.quantity_scale = persisted.quantity_scale;
  return instrument;
}

foundation::Result<WorkspaceSessions, std::string> build_sessions_from_workspace(
    const std::vector<workspace_persistence::WorkspaceTabState>& tabs, EngineSource engine,
    const RandomSource& random) {
  auto drawn = random();
  if (!drawn)
    return foundation::fail(std::string(RANDOM_SOURCE_UNAVAILABLE));
  // Zero is replaced by one, so the client id is never zero.
  const market_engine::ClientId client_id = *drawn == 0 ? 1 : *drawn;

  std::vector<PlannedPane> planned;
  std::uint64_t largest_workspace = 0;
  std::uint64_t largest_pane = 0;
  std::uint64_t largest_consumer = 0;
  bool any_identity = false;
  for (const auto& tab : tabs) {
    largest_workspace = std::max(largest_workspace, tab.workspace_id);
    for (const auto& pane : tab.panes) {
      // Ids are counted before any pane is skipped, so panes that are not charts or cannot be
      // restored still keep their ids from being issued again.
      any_identity = true;
      largest_pane = std::max(largest_pane, pane.pane_id);
      largest_consumer = std::max(largest_consumer, pane.consumer_id);
      if (pane.kind != 0)
        continue;
      std::uint8_t code = 0;
      // An unusable pane is logged and left out; the others are still restored. Only when none
      // remain does the whole build fail.
      if (auto why = unusable(pane, code)) {
        std::fprintf(stderr, "Torvelane workspace restore skipped: %.*s\n", static_cast<int>(why->size()),
                     why->data());
        continue;
      }
      planned.push_back({tab.workspace_id, &pane, code});
    }
  }
  if (planned.empty())
    return foundation::fail(std::string(NO_CHART_PANES));

  std::vector<MarketSessionHandle> handles;
  std::vector<MarketSession> sessions;
  sessions.reserve(planned.size());
  handles.reserve(planned.size());
  for (const auto& plan : planned) {
    const auto& pane = *plan.pane;
    std::optional<SessionViewport> viewport;
    if (pane.viewport_start_unix_nanos && pane.viewport_end_unix_nanos)
      viewport = SessionViewport{*pane.viewport_start_unix_nanos, *pane.viewport_end_unix_nanos};
    auto [handle, session] =
        build_market_session(plan.workspace_id, pane.pane_id, engine_instrument(*pane.instrument),
                             pane.consumer_id, plan.cadence_code, viewport, pane.generation);
    handles.push_back(std::move(handle));
    sessions.push_back(std::move(session));
  }
  // The receiver and all sessions pass to the client here; only the sender and the handles stay
  // for the caller.
  auto [sender, receiver] = new_market_session_channel();
  if (auto spawned =
          spawn_engine_market_client(std::move(engine), std::move(receiver), std::move(sessions), client_id);
      !spawned)
    return foundation::fail(std::move(spawned).error());
  // Each counter starts one above the largest saved id, so a largest pane id of 7 makes 8 the next
  // one.
  return WorkspaceSessions{
      std::move(sender),
      std::make_shared<std::atomic<std::uint64_t>>(tabs.empty() ? 1 : one_above(largest_workspace)),
      std::make_shared<std::atomic<std::uint64_t>>(any_identity ? one_above(largest_pane) : 1),
      std::make_shared<std::atomic<std::uint64_t>>(any_identity ? one_above(largest_consumer) : 1),
      std::move(handles)};
}

}  // namespace torvelane::market_worker
