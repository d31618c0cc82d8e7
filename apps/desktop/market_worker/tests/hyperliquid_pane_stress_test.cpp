// The market worker and the real engine on the local Hyperliquid market,
// driven as a trader drives the terminal: cadence switches, splits, closed
// panes, new and closed tabs in quick succession. Each pane is a session
// handle, read as its pane reads it. At the end every open pane must be live
// on the market's current bars, or say why: a pane whose last word is that
// its series is current while its bars stopped is the fault looked for.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "foundation/deadline.hpp"
#include "hyperliquid_engine.hpp"
#include "hyperliquid_test_server.hpp"
#include "market_runtime/engine_shutdown.hpp"
#include "market_worker/market_worker.hpp"
#include "worker_support.hpp"

namespace torvelane::market_worker {
namespace {

using namespace std::chrono_literals;
using market_runtime::testing::HyperliquidTestServer;
using market_runtime::testing::LiveMarket;

constexpr std::string_view LIVE_TEXT = "Hyperliquid history/live handoff is current";
constexpr std::int64_t MARKET_MINUTE_MS = 60'000;
constexpr std::int64_t MILLI_NANOS = 1'000'000;
// Cadence codes of 1m, 3m, 5m and 15m, and their minutes.
constexpr std::uint8_t CADENCES[] = {1, 2, 3, 4};
constexpr int CADENCE_MINUTES[] = {0, 1, 3, 5, 15};

// What one pane has been told since its current selection was applied.
struct Pane {
  Pane(MarketSessionHandle opened, std::uint64_t tab, std::uint8_t code)
      : handle(std::move(opened)), workspace(tab), cadence(code) {}

  MarketSessionHandle handle;
  std::uint64_t workspace = 0;
  std::uint8_t cadence = 1;
  std::uint64_t generation = 1;
  std::optional<StatusMessage> status;
  std::optional<std::int64_t> newest_open_nanos;
  std::chrono::steady_clock::time_point last_bar{};
  std::vector<std::string> history;

  void forget_selection() {
    status.reset();
    newest_open_nanos.reset();
    last_bar = {};
  }
  void take(const PresentationMessage& message) {
    history.push_back(testing::describe(message));
    if (history.size() > 40)
      history.erase(history.begin());
    if (const auto* applied = std::get_if<SelectionAppliedMessage>(&message.payload)) {
      if (applied->selection_generation == generation)
        forget_selection();
    } else if (const auto* status_message = std::get_if<StatusMessage>(&message.payload)) {
      status = *status_message;
    } else if (const auto* feed = std::get_if<ChartFeedMessage>(&message.payload)) {
      std::optional<std::int64_t> open;
      if (const auto* publication = std::get_if<chart_integration::ChartPublication>(&feed->update)) {
        if (!publication->batch.bars().empty())
          open = publication->batch.bars().back().bar.exchange_timestamp;
      } else if (const auto* update = std::get_if<chart_integration::ReplayUpdate>(&feed->update)) {
        open = update->bar.bar.exchange_timestamp;
      } else if (const auto* delta = std::get_if<chart_integration::ReplayDelta>(&feed->update)) {
        open = delta->bar.bar.exchange_timestamp;
      }
      if (open && (!newest_open_nanos || *open >= *newest_open_nanos))
        newest_open_nanos = open;
      last_bar = std::chrono::steady_clock::now();
    }
  }
  void drain() {
    if (auto* mailbox = handle.mailbox()) {
      for (const auto& message : mailbox->drain(256).messages)
        take(message);
    }
  }
};

struct Terminal {
  Terminal() : server(market()) {
    anchors = net::TrustAnchors::mozilla_roots();
    anchors.add_all(server.anchors());
    auto started = market_runtime::testing::start_hyperliquid_engine(
        hyperliquid_market::HyperliquidSite{server.host(), &anchors});
    if (!started) {
      ADD_FAILURE() << started.error();
      return;
    }
    engine.emplace(std::move(started).value());
    auto [sender, receiver] = new_market_session_channel();
    sessions.emplace(std::move(sender));
    EngineSource source =
        [client = *engine]() -> foundation::Result<market_runtime::MarketEngineClient, std::string> {
      return client;
    };
    std::vector<MarketSession> first;
    first.push_back(new_pane(1, 1));
    EXPECT_TRUE(spawn_engine_market_client(source, std::move(receiver), std::move(first), 9));
  }
  ~Terminal() {
    for (auto& [id, pane] : panes)
      close(pane);
    sessions.reset();
    if (engine) {
      EXPECT_TRUE(market_runtime::shutdown_market_engine(*engine, {5, 0}));
    }
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  static LiveMarket market() {
    LiveMarket plan;
    plan.minute = 600ms;
    plan.history_minutes = 90;
    plan.service_errors = false;
    return plan;
  }

  // The pane's worker half, its handle kept here.
  MarketSession new_pane(std::uint64_t workspace, std::uint8_t cadence) {
    const std::uint64_t id = next_pane++;
    auto [handle, session] = build_market_session(workspace, id, testing::hyperliquid_instrument("BTC"),
                                                  id + 100, cadence, std::nullopt, 1);
    panes.emplace(id, Pane(std::move(handle), workspace, cadence));
    return std::move(session);
  }
  void open_pane(std::uint64_t workspace, std::uint8_t cadence) {
    ASSERT_TRUE(sessions->send(new_pane(workspace, cadence)));
  }
  static void close(Pane& pane) {
    if (auto ack = pane.handle.retire()) {
      EXPECT_TRUE(MarketSessionHandle::wait_for_retirement(std::move(*ack)));
    }
  }
  void switch_cadence(Pane& pane, std::uint8_t cadence) {
    auto sent = pane.handle.send_rithmic_selection(testing::hyperliquid_instrument("BTC"), cadence);
    ASSERT_TRUE(sent);
    pane.generation = *sent;
    pane.cadence = cadence;
    pane.forget_selection();
  }
  void drain() {
    for (auto& [id, pane] : panes)
      pane.drain();
  }

  // The open time of the market's forming candle of `minutes`, in
  // nanoseconds: on the clock's grid, as the service's.
  std::int64_t forming_open_nanos(int minutes) const {
    const std::int64_t open_ms = server.closed_candle(server.market_minute()).open_time_ms;
    const std::int64_t into = open_ms / MARKET_MINUTE_MS % minutes;
    return (open_ms - into * MARKET_MINUTE_MS) * MILLI_NANOS;
  }
  // Live, with the market's forming candle (or the one just closed, while a
  // rollover is on its way), and bars still arriving.
  bool live(const Pane& pane) const {
    if (!pane.status || pane.status->tone != 1 || pane.status->text != LIVE_TEXT || !pane.newest_open_nanos)
      return false;
    const int minutes = CADENCE_MINUTES[pane.cadence];
    const std::int64_t forming = forming_open_nanos(minutes);
    const std::int64_t period = minutes * MARKET_MINUTE_MS * MILLI_NANOS;
    return *pane.newest_open_nanos >= forming - period &&
           std::chrono::steady_clock::now() - pane.last_bar < 2s;
  }
  static bool says_why(const Pane& pane) { return pane.status && pane.status->tone == 4; }

  HyperliquidTestServer server;
  net::TrustAnchors anchors;
  std::optional<market_runtime::MarketEngineClient> engine;
  std::optional<SessionChannelSender> sessions;
  std::map<std::uint64_t, Pane> panes;
  std::uint64_t next_pane = 1;
  std::uint64_t next_workspace = 2;
};

// Drains every pane for `span`, at the pace of a trader's hand.
void keep_reading(Terminal& terminal, std::chrono::milliseconds span) {
  const auto deadline = foundation::Deadline::after(span);
  while (!deadline.expired()) {
    terminal.drain();
    std::this_thread::sleep_for(5ms);
  }
}

TEST(HyperliquidPaneStress, EveryPaneIsLiveOrSaysWhyAfterCadenceTabAndPaneChanges) {
  Terminal terminal;
  ASSERT_TRUE(terminal.engine);
  std::mt19937 pick(93);
  const auto any_pane = [&]() -> std::map<std::uint64_t, Pane>::iterator {
    auto at = terminal.panes.begin();
    std::advance(at, static_cast<std::ptrdiff_t>(pick() % terminal.panes.size()));
    return at;
  };
  for (int step = 0; step < 60; ++step) {
    SCOPED_TRACE(step);
    const unsigned action = pick() % 10;
    const std::size_t open = terminal.panes.size();
    if (action < 4 || (open >= 8 && action < 8)) {
      auto pane = any_pane();
      terminal.switch_cadence(pane->second, CADENCES[pick() % std::size(CADENCES)]);
    } else if (action < 7) {
      terminal.open_pane(any_pane()->second.workspace, CADENCES[pick() % std::size(CADENCES)]);
    } else if (action == 7) {
      terminal.open_pane(terminal.next_workspace++, CADENCES[pick() % std::size(CADENCES)]);
    } else if (action == 8 && open > 3) {
      auto pane = any_pane();
      Terminal::close(pane->second);
      terminal.panes.erase(pane);
    } else if (open > 3) {
      // A closed tab; the terminal keeps at least two panes open.
      const std::uint64_t workspace = any_pane()->second.workspace;
      for (auto at = terminal.panes.begin(); at != terminal.panes.end() && terminal.panes.size() > 2;) {
        if (at->second.workspace != workspace) {
          ++at;
          continue;
        }
        Terminal::close(at->second);
        at = terminal.panes.erase(at);
      }
    }
    // Some changes come faster than a history page, some after one.
    keep_reading(terminal, std::chrono::milliseconds(step % 3 == 0 ? 400 : 60));
  }

  ASSERT_GE(terminal.panes.size(), 2u);
  const auto settled = [&] {
    for (const auto& [id, pane] : terminal.panes) {
      if (!terminal.live(pane) && !Terminal::says_why(pane))
        return false;
    }
    return true;
  };
  const auto deadline = foundation::Deadline::after(40s);
  while (!deadline.expired() && !settled())
    keep_reading(terminal, 50ms);
  // Live for a while more, so that a pane that stops right after its hand-off is caught.
  keep_reading(terminal, 3s);
  for (const auto& [id, pane] : terminal.panes) {
    SCOPED_TRACE("pane " + std::to_string(id) + " at cadence " + std::to_string(pane.cadence));
    std::string told;
    for (const auto& line : pane.history)
      told += "\n  " + line;
    EXPECT_TRUE(terminal.live(pane)) << (pane.status ? pane.status->text : std::string("no status")) << told;
  }
}

}  // namespace
}  // namespace torvelane::market_worker
