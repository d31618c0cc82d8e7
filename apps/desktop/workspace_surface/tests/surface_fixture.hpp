// One chart pane in an offscreen window: a real market session whose worker
// half the test plays (pushing presentation messages into the real mailbox
// and reading the commands the surface sends), the surface with its real
// chart and order-book views, and a count of the surface's notifications.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "market_worker/market_session.hpp"
#include "market_worker/presentation_message.hpp"
#include "test_bars.hpp"
#include "ui_harness.hpp"
#include "workspace_persistence/chart_chrome_settings.hpp"
#include "workspace_surface/workspace_surface.hpp"

namespace torvelane::workspace_surface::testing {

namespace ci = chart_integration;
namespace mw = market_worker;

inline Instrument rithmic_market(std::string_view symbol = "MNQ") {
  return mw::default_rithmic_instrument(symbol);
}

// The stored form of a Rithmic market, as alerts and chart states keep it.
inline workspace_persistence::InstallProviderInstrument stored(std::string_view symbol,
                                                               std::uint32_t scale = 2) {
  // The identity is copied from the same market the panes use, so a stored alert matches its
  // chart. The scale comes from the argument instead, which lets a test vary it without breaking
  // the match.
  const Instrument market = rithmic_market(symbol);
  workspace_persistence::InstallProviderInstrument out;
  out.provider = market.provider;
  out.instrument_id = market.instrument_id;
  out.entitlement_id = market.entitlement_id;
  out.provider_symbol = market.provider_symbol;
  out.display_symbol = market.display_symbol;
  out.venue_id = market.venue_id;
  out.session_generation = 1;
  out.selection_generation = 1;
  out.price_scale = scale;
  return out;
}

inline Instrument hyperliquid_market() {
  // Fields not overwritten below, such as the provider symbol, keep what the Rithmic default gives
  // for "BTC".
  Instrument instrument = mw::default_rithmic_instrument("BTC");
  instrument.provider = "hyperliquid";
  instrument.instrument_id = "instrument:hyperliquid:perp:BTC";
  instrument.entitlement_id = "hyperliquid-public";
  instrument.venue_id = "HYPERLIQUID";
  instrument.display_symbol = "BTC-PERP";
  return instrument;
}

// Bars `first` to `last` of the test series, one minute apart.
inline ci::ChartPublication publication(std::uint64_t last, std::uint64_t first = 1,
                                        std::uint64_t generation = 1) {
  // Both ends are included, so first 11 and last 30 give 20 bars.
  auto built = ci::build_publication(ci::testing::test_instrument(), true, ci::testing::test_bar_definition(),
                                     generation, ci::testing::test_bars(first, last));
  EXPECT_TRUE(built) << (built ? "" : built.error().display());
  return std::move(*built);
}

// The message's count and bounds are derived from the same arguments as its bars: snapshot(30, 11)
// announces 20 bars, from 11 to 30.
inline mw::PresentationMessage snapshot(std::uint64_t last, std::uint64_t first = 1) {
  return {mw::ChartFeedMessage{publication(last, first), mw::RITHMIC_CONSUMER_LABEL, mw::RITHMIC_DISPLAY_NAME,
                               1, last - first + 1, first, last, std::nullopt}};
}

// One bar that follows directly on its predecessor: delta(21) names 20 as the sequence before it,
// so it continues snapshot(20). The totals assume a series that began at bar 1, here 21 bars from
// 1 to 21.
inline mw::PresentationMessage delta(std::uint64_t sequence) {
  return {mw::ChartFeedMessage{ci::ReplayDelta{ci::testing::test_bar(sequence), sequence - 1, sequence},
                               mw::RITHMIC_CONSUMER_LABEL, mw::RITHMIC_DISPLAY_NAME, 1, sequence, 1, sequence,
                               std::nullopt}};
}

inline mw::PresentationMessage status(std::uint8_t tone, std::string text) {
  return {mw::StatusMessage{std::move(text), tone}};
}

inline mw::PresentationMessage phase(std::uint8_t code, std::string text,
                                     std::optional<std::uint64_t> round_trip = std::nullopt) {
  return {mw::SessionPhaseMessage{round_trip, std::move(text), code}};
}

// A search hit on `exchange`, a futures contract when it has an expiration.
inline rithmic_protocol::RithmicSearchResult search_hit(
    std::string symbol, std::string exchange = "CME", std::optional<std::string> expiration = std::nullopt) {
  // The type is set only together with an expiration, so a hit without one carries neither.
  std::optional<std::string> type;
  if (expiration)
    type = "Future";
  return {std::move(symbol), std::move(exchange), std::nullopt,
          std::nullopt,      std::move(type),     std::move(expiration)};
}

// The caller chooses the provider and request id, so a test can answer a particular request or
// send an answer that belongs to another.
inline mw::PresentationMessage search_results(std::string provider, std::uint64_t id,
                                              std::vector<rithmic_protocol::RithmicSearchResult> hits) {
  market_runtime::InstrumentSearchResult result;
  result.provider = std::move(provider);
  result.request_id = id;
  result.hits = std::move(hits);
  return {mw::CatalogueOutcomeMessage{std::move(result), 0}};
}

// Messages go in through push and reach the surface in drain; what the surface sends comes back
// through the worker's cells and command queue. Nothing is drained by itself, so a test decides
// when a pushed message takes effect.
struct Pane {
  ui::testing::Harness h;
  SharedState shared =
      native_ui::new_shared_desktop_state<mw::SessionRetirementWait, ui::WeakEntity<WorkspaceSurface>>();
  // Optional so that the destructor can end the worker half before the surface that holds the
  // other half.
  std::optional<mw::MarketSession> worker;
  ui::Entity<WorkspaceSurface> surface;
  int notifies = 0;
  ui::Subscription counting;

  // A pane of `instrument`'s market, or the local shell without one.
  explicit Pane(std::optional<Instrument> instrument,
                std::optional<workspace_persistence::WorkspaceChartState> chart = std::nullopt,
                std::uint8_t cadence = 1, std::optional<mw::SessionViewport> viewport = std::nullopt,
                std::uint32_t chrome = workspace_persistence::DEFAULT_CHART_CHROME_SETTINGS,
                ui::Size window = {200, 200})
      : h([](ui::UiWindow&) { return ui::into_element(ui::div()); }, window) {
    // A session is built even for the local shell, with MNQ standing in as its market. The shell
    // differs in that its start descriptor is never taken and the surface receives a null
    // selection.
    auto [handle, session] =
        mw::build_market_session(1, 2, instrument ? *instrument : rithmic_market(), 3, cadence, viewport, 1);
    worker.emplace(std::move(session));
    std::unique_ptr<mw::SessionStartDescriptor> selection;
    // This has to come before the handle is moved into the surface below.
    if (instrument)
      selection = handle.take_start_descriptor();
    surface = WorkspaceSurface::make(std::move(selection), std::move(handle), shared, chrome,
                                     std::move(chart), *h.window);
    counting = h.ui.entities().observe(surface.id(), [this] {
      ++notifies;
      return true;
    });
  }
  ~Pane() {
    // The worker half goes first, so that the handle finds it gone at once.
    worker.reset();
    // The counting callback writes to this pane, so it is dropped before the surface is released.
    counting = {};
    surface = {};
  }
  // The counting callback holds this pane's address; a copy would leave it counting for the other
  // object.
  Pane(const Pane&) = delete;
  Pane& operator=(const Pane&) = delete;

  const WorkspaceSurface& state() const { return surface.read(); }
  // Runs `f` inside an entity update, with the context that changes to the surface need. The inner
  // lambda returns by value, so a reference returned by `f` is copied.
  template <typename F>
  decltype(auto) act(F&& f) {
    return surface.update([&](WorkspaceSurface& s, WorkspaceSurface::Context& cx) { return f(s, cx); });
  }
  void push(mw::PresentationMessage message) {
    // A failed ASSERT leaves only this function, so deliver would still go on to drain.
    ASSERT_EQ(worker->mailbox.push(std::move(message)), mw::MailboxPushResult::Accepted);
  }
  // The drain of one frame: at most 64 messages, in mailbox order.
  void drain() {
    act([](WorkspaceSurface& s, WorkspaceSurface::Context& cx) {
      // With 70 messages waiting, one call applies 64 and the next applies the remaining 6.
      mw::MailboxDrain drained = s.session.mailbox()->drain(64);
      for (mw::PresentationMessage& message : drained.messages)
        s.apply_market_event(std::move(message), cx);
    });
  }
  // Messages pushed earlier are still ahead in the mailbox and are applied first. With 64 or more
  // of them waiting, this message stays queued for another drain.
  void deliver(mw::PresentationMessage message) {
    push(std::move(message));
    drain();
  }
  const ci::LumetraChartView& chart() const { return state().chart_view->read(); }
  ci::ChartMarketHost& host() { return *state().chart_view->cell()->get().market_host; }
  // The drain's recovery send of the pending request; its id.
  std::uint64_t send_recovery() {
    // A request must already be pending. The id is read after the request is marked as sent, and 0
    // means that no request is there to read.
    ci::ChartMarketHost& market = host();
    EXPECT_TRUE(market.request.has_value());
    market.mark_request_sent();
    return market.request ? market.request->id : 0;
  }
  // Selections are collected from the worker's cells, while searches arrive in the command queue
  // that sent_search reads.
  std::unique_ptr<mw::RithmicSelection> sent_rithmic_selection() {
    return worker->cells->take_rithmic_selection();
  }
  std::optional<mw::MarketSelectionCommand> sent_market_selection() {
    return worker->cells->take_market_selection();
  }
  std::optional<mw::SymbolSearchCommand> sent_search() {
    // This consumes one command whatever its kind. An empty result therefore means either an empty
    // queue or a command that was not a search, and the latter is gone from the queue.
    auto command = worker->commands.try_recv();
    if (!command)
      return std::nullopt;
    auto* search = std::get_if<mw::SymbolSearchCommand>(&*command);
    return search ? std::optional<mw::SymbolSearchCommand>(std::move(*search)) : std::nullopt;
  }
};

}  // namespace torvelane::workspace_surface::testing
