// The Hyperliquid road through a running engine for the end-to-end test and
// its benchmark: the real Hyperliquid history, catalogue and live runtimes on
// the loopback test servers, and the small share of the coordinator's
// command dispatch and Hyperliquid event handling that the road crosses
// (search and selection forwarding, install, series selection, stream
// demand, order books, session transitions, candles, depth, pulls), built
// from the engine's own operations. Test tree only.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "foundation/deadline.hpp"
#include "market_engine/stream_set.hpp"
#include "market_runtime/consumer_history.hpp"
#include "market_runtime/consumer_pushes.hpp"
#include "market_runtime/engine_coordinator.hpp"
#include "market_runtime/engine_start.hpp"
#include "market_runtime/history_completion.hpp"
#include "market_runtime/hyperliquid_catalog_runtime.hpp"
#include "market_runtime/hyperliquid_history.hpp"
#include "market_runtime/hyperliquid_live_runtime.hpp"
#include "market_runtime/live_fan_out.hpp"
#include "market_runtime/live_publication.hpp"
#include "market_runtime/provider_handles.hpp"
#include "market_runtime/realtime.hpp"
#include "market_runtime/series_checks.hpp"
#include "test_coordinator.hpp"
#include "test_runtimes.hpp"

namespace torvelane::market_runtime::testing {

inline constexpr std::string_view HYPERLIQUID = market_engine::HYPERLIQUID_PROVIDER;

// Holds no engine state of its own: sessions, order books, outboxes and pending requests live in
// the coordinator passed to each call. Commands change that state, provider events are checked
// against it, and pushed events leave through the outboxes when a consumer pulls them.
class HyperliquidRoadServices final : public CoordinatorServices {
 public:
  void handle_rithmic_live_event(EngineCoordinator&, RithmicLiveEvent) override {}

  // The event's session generation is compared with the registry's before anything else is
  // touched. With the registry at 3, a candle from 2 is dropped, while a SessionStarted carrying 4
  // begins the new session. Events of the other handled kinds must match the current generation
  // exactly.
  void handle_hyperliquid_live_event(EngineCoordinator& c, HyperliquidLiveEvent event) override {
    const std::uint64_t generation = event.session_generation;
    // Zero has to be refused before the comparisons: `current` also falls back to 0 when the
    // provider has no session, so an event with generation zero would otherwise count as current.
    if (generation == 0)
      return;
    auto& registry = c.engine.providers();
    const auto session = registry.session_generation(HYPERLIQUID);
    const std::uint64_t current = session ? session->generation : 0;
    switch (event.kind) {
      case HyperliquidLiveEventKind::SessionStarted:
        // An equal generation goes straight on to the state change, because installing an
        // instrument may already have begun that session. With 5 current, a start for 4 returns,
        // one for 5 only sets the state, and one for 6 must first be accepted by the registry.
        if (generation < current ||
            (generation > current && !registry.begin_session(HYPERLIQUID, generation)))
          return;
        (void)registry.set_session_state(HYPERLIQUID, generation, 1);
        return;
      case HyperliquidLiveEventKind::SessionStreaming:
      case HyperliquidLiveEventKind::Heartbeat: {
        // Heartbeats share this path, so each one marks the session's series again. If the
        // registry refuses the state, no series is touched.
        if (generation != current || !registry.set_session_state(HYPERLIQUID, generation, 2))
          return;
        std::vector<market_engine::SeriesDefinition> live;
        std::vector<market_engine::SeriesDefinition> waiting;
        // Sorts the series into the two lists; only those in `live` have their status published
        // from here.
        mark_session_ready(c.hyperliquid_live_series, generation, live, waiting);
        for (const auto& series : live)
          series_status(c, series);
        // A waiting series has its history requested by its selection here.
        return;
      }
      case HyperliquidLiveEventKind::Candle: {
        // The payload is a variant, so `get_if` gives null when it does not hold what the kind
        // announces, and the event is dropped.
        const auto* candle = std::get_if<HyperliquidCandle>(&event.payload);
        if (generation != current || candle == nullptr)
          return;
        // The vector is reused between candles; without this clear, failures of an earlier candle
        // would request their history again.
        failures_.clear();
        fan_out_hyperliquid_candle(c.hyperliquid_live_series, generation, *candle, failures_);
        // A series the candle could not be applied to gets a history request under the same
        // generation, while the other series keep the candle.
        for (const auto& failure : failures_)
          (void)require_hyperliquid_covering_history(
              c, failure.series, generation, "Hyperliquid candle replacement requires covering history",
              foundation::MonotonicClock::now());
        return;
      }
      case HyperliquidLiveEventKind::Depth: {
        const auto* depth = std::get_if<market_engine::DepthUpdate>(&event.payload);
        // The update's revision is compared with the session generation, so depth from another
        // session is refused even when the event around it looks current.
        if (generation != current || depth == nullptr || depth->metadata.provider_id != HYPERLIQUID ||
            depth->metadata.revision != generation)
          return;
        auto book =
            c.order_books.find(InstrumentKey{std::string(HYPERLIQUID), depth->metadata.instrument_id});
        // A book exists only while some selected series demands depth, so a late update after the
        // last such series has gone ends here. The entitlement must equal that of the instrument
        // the book was built from.
        if (book == c.order_books.end() ||
            book->second.instrument.entitlement_id != depth->metadata.entitlement_id)
          return;
        // Consumers are pushed the book only when the snapshot was taken; a refused one causes no
        // push.
        if (book->second.apply_snapshot(*depth, depth->metadata.received_unix_nanos))
          push_order_book(c, HYPERLIQUID, depth->metadata.instrument_id);
        return;
      }
      default:
        return;
    }
  }

  void handle_catalogue_reply(EngineCoordinator& c, CatalogueReply reply) override {
    if (auto* search = std::get_if<InstrumentSearchResult>(&reply))
      c.deliver_instrument_search(std::move(*search));
    else if (auto* selection = std::get_if<InstrumentSelectionResult>(&reply))
      c.complete_instrument_selection(std::move(*selection));
    else if (auto* rejection = std::get_if<InstrumentRequestRejected>(&reply))
      c.reject_instrument_request(std::move(*rejection));
  }

  void publish_rithmic_live_updates(EngineCoordinator& c) override {
    market_runtime::publish_rithmic_live_updates(c);
  }
  void publish_hyperliquid_live_updates(EngineCoordinator& c) override {
    market_runtime::publish_hyperliquid_live_updates(c);
  }
  void reconcile_live_workers(EngineCoordinator& c) override { market_runtime::reconcile_live_workers(c); }
  void run_due_work(EngineCoordinator& c, HistoryCompletion completion) override {
    market_runtime::run_due_work(c, completion.series, completion.session_generation, completion.window,
                                 std::move(completion.result), foundation::MonotonicClock::now());
  }

  // An instrument resolved in a newer provider session starts that session.
  foundation::Result<void, std::string> install_provider_instrument(
      EngineCoordinator& c, const market_engine::ProviderInstrument& instrument) override {
    // Checked on its own because zero is never greater than the current generation: it would skip
    // the session start below and still be put in the catalogue.
    if (instrument.session_generation == 0)
      return foundation::fail(std::string("provider instrument session is invalid"));
    const auto session = c.engine.providers().session_generation(instrument.provider);
    // A missing session counts as 0, so the first instrument of a provider begins one. With
    // session 2 current, an instrument from 3 begins session 3, and one from 2 leaves the registry
    // alone. A refused start returns before the catalogue changes.
    if (instrument.session_generation > (session ? session->generation : 0)) {
      if (auto begun = c.engine.providers().begin_session(instrument.provider, instrument.session_generation);
          !begun)
        return foundation::fail(begun.error().display());
    }
    c.instrument_catalog.insert_or_assign(InstrumentKey{instrument.provider, instrument.instrument_id},
                                          instrument);
    // Must follow the insert: a book is created only for a key found in the catalogue.
    rebuild_order_books(c);
    return {};
  }

  void dispatch_service_command(EngineCoordinator& c, EngineCommand command) override {
    if (auto* pull = std::get_if<PullPushedEventsCommand>(&command.payload)) {
      std::vector<PushedMarketEvent> events;
      // Credit is the most events a consumer receives in this pull. With credit 3 and two events
      // queued, both are taken and the third attempt ends the loop. Events stay in order per
      // consumer, and consumers follow the order of the credits.
      for (const ConsumerCredit& credit : pull->credits) {
        auto outbox = c.outboxes.find(credit.consumer);
        // A consumer without an outbox fails the loop condition at once and adds nothing, rather
        // than failing the whole pull.
        for (std::uint64_t n = 0; outbox != c.outboxes.end() && n < credit.credit; ++n) {
          auto event = outbox->second.take_next();
          if (!event)
            break;
          // The reply is one flat list, so each event carries its consumer's id.
          events.push_back(PushedMarketEvent{credit.consumer, std::move(*event)});
        }
      }
      (void)pull->reply.send(std::move(events));
    } else {
      answer_success(command);
    }
  }

  // The handled branches finish their work on the coordinator before sending the reply, so a
  // caller that has its answer can rely on the change being in place.
  void dispatch_client_command(EngineCoordinator& c, EngineCommand command) override {
    if (auto* search = std::get_if<SearchProviderInstrumentsCommand>(&command.payload)) {
      (void)search->reply.send(forward(c, search->request, c.pending_instrument_searches));
    } else if (auto* choice = std::get_if<SelectProviderInstrumentCommand>(&command.payload)) {
      (void)choice->reply.send(forward(c, choice->request, c.pending_instrument_selections));
    } else if (auto* install = std::get_if<InstallProviderInstrumentCommand>(&command.payload)) {
      (void)install->reply.send(install_provider_instrument(c, install->instrument));
    } else if (auto* registration = std::get_if<RegisterConsumerCommand>(&command.payload)) {
      auto registered = c.engine.register_consumer(registration->client, 0, registration->consumer, 0);
      // Creates an empty outbox if there is none and keeps an existing one with its queued events.
      // Selecting a series looks the outbox up with `at`, which throws when the entry is missing.
      c.outboxes[registration->consumer];
      StatusReply reply;
      if (!registered)
        reply = foundation::fail(registered.error().display());
      (void)registration->reply.send(std::move(reply));
    } else if (auto* release = std::get_if<ReleaseConsumerCommand>(&command.payload)) {
      (void)c.engine.release_consumer(release->consumer);
      c.outboxes.erase(release->consumer);
      c.release_consumer_series(release->consumer);
      rebuild_order_books(c);
      reconcile_after_demand_change(c);
      (void)release->reply.send(StatusReply{});
    } else if (auto* selection = std::get_if<SelectSeriesCommand>(&command.payload)) {
      (void)selection->reply.send(select_series(c, *selection));
    } else if (auto* demand = std::get_if<SetStreamDemandCommand>(&command.payload)) {
      (void)demand->reply.send(set_stream_demand(c, *demand));
    } else {
      answer_success(command);
    }
  }

 private:
  // Success means only that the provider's catalogue took the request; the result arrives later
  // through `handle_catalogue_reply`.
  template <typename Request>
  static StatusReply forward(EngineCoordinator& c, const Request& request,
                             PendingInstrumentRequests& pending) {
    auto sent = forward_catalogue_request(c.providers, request.provider, CatalogueRequest{request});
    if (!sent)
      return foundation::fail(sent.error());
    // Recorded only once sent, so a refused request leaves the earlier entry standing. The key is
    // consumer and provider: request 8 after request 7 from the same consumer replaces it.
    pending[{request.consumer, request.provider}] = request.request_id;
    return {};
  }

  // One runtime book per installed instrument whose depth a selected series demands.
  static void rebuild_order_books(EngineCoordinator& c) {
    // A set, because several series can share one instrument and must lead to a single book.
    std::set<InstrumentKey> wanted;
    for (const auto& series : c.engine.clone_series_definition_list()) {
      const auto demand = c.engine.demand().combined_streams(series);
      const InstrumentKey key{series.provider_id, series.instrument_id};
      if (demand && (demand->streams & market_engine::STREAM_DEPTH) != 0 &&
          c.instrument_catalog.contains(key))
        wanted.insert(key);
    }
    // With books for B and C and wanted keys A and B, C is erased here, B is kept and A is added
    // below. A second run then finds nothing to change and leaves the subscription flag alone.
    bool changed =
        std::erase_if(c.order_books, [&](const auto& entry) { return !wanted.contains(entry.first); }) != 0;
    for (const auto& key : wanted) {
      // A kept book retains the depth already applied to it; building it anew would empty it.
      if (c.order_books.contains(key))
        continue;
      RuntimeOrderBook book;
      // `at` cannot throw here, since only keys present in the catalogue were put in `wanted`.
      book.instrument = c.instrument_catalog.at(key);
      book.session_generation = book.instrument.session_generation;
      c.order_books.emplace(key, std::move(book));
      changed = true;
    }
    if (changed)
      c.hyperliquid_subscriptions_dirty = true;
  }

  // A definition or selection that is refused returns before books, series demand or workers are
  // touched here. After that the two outcomes differ by whether the engine already holds a
  // snapshot for the series.
  static StatusReply select_series(EngineCoordinator& c, const SelectSeriesCommand& select) {
    const MonotonicInstant now = foundation::MonotonicClock::now();
    auto generation = check_series_definition(c, select.definition);
    if (!generation)
      return foundation::fail(generation.error());
    auto selected = c.engine.select_series(select.consumer, select.selection_generation, select.definition,
                                           select.streams);
    if (!selected)
      return foundation::fail(selected.error().display());
    // Needs the engine's accepted selection, since the wanted books are derived from its series
    // and their combined streams.
    rebuild_order_books(c);
    c.release_consumer_series(select.consumer);
    refresh_series_demand(c);
    prune_idle_series(c);
    auto accepted = accept_upstream_subscription(c, select.definition);
    // Runs before the subscription result is examined: the selection has already changed demand,
    // so the workers must follow it even when the subscription is refused.
    market_runtime::reconcile_live_workers(c);
    if (!accepted)
      return foundation::fail(accepted.error());
    push_order_book_to_consumer(c, select.consumer);
    if (selected.value()) {
      // Comes before publishing, because publishing moves the selection away and this call still
      // reads its snapshot.
      auto refresh =
          submit_consumer_history(c, select.definition, generation.value(), *selected.value()->snapshot, now);
      if (!refresh)
        return foundation::fail(refresh.error());
      // If a refresh was submitted, the stored history goes out marked as stored, with the
      // refreshing message; otherwise it goes out as delivered and the series status follows at
      // once.
      publish_consumer_history(
          c.outboxes.at(select.consumer), std::move(*selected.value()),
          refresh.value() ? SERIES_STORED : SNAPSHOT_DELIVERED,
          refresh.value() ? std::optional(std::string(REFRESHING_PROVIDER_COVERAGE)) : std::nullopt);
      if (!refresh.value())
        series_status(c, select.definition);
    } else {
      // Nothing is stored yet, so nothing is published now; the wait is tied to this selection
      // generation.
      wait_for_consumer_history(c, select.consumer, select.selection_generation, select.definition,
                                generation.value(), now);
    }
    return {};
  }

  // An unchanged demand succeeds without rebuilding books or subscribing again.
  static StatusReply set_stream_demand(EngineCoordinator& c, const SetStreamDemandCommand& command) {
    auto changed =
        c.engine.set_stream_demand(command.consumer, command.selection_generation, command.streams);
    StatusReply reply;
    if (!changed) {
      reply = foundation::fail(changed.error().display());
    } else if (changed.value()) {
      const auto* entry = c.engine.find_consumer(command.consumer);
      if (entry == nullptr || !entry->series) {
        reply = foundation::fail(std::string("market consumer has no selected series"));
      } else {
        // Copied, so the calls below do not depend on the engine's consumer entry staying where it
        // is.
        const market_engine::SeriesDefinition series = *entry->series;
        rebuild_order_books(c);
        // The book is pushed only after the subscription is accepted and when depth is among the
        // requested streams, so a consumer turning depth on need not wait for the next update.
        if (auto accepted = accept_upstream_subscription(c, series); !accepted)
          reply = foundation::fail(accepted.error());
        else if ((command.streams & market_engine::STREAM_DEPTH) != 0)
          push_order_book_to_consumer(c, command.consumer);
      }
    }
    // Reached on every path, including the failed ones, before the reply goes back.
    reconcile_after_demand_change(c);
    return reply;
  }

  // Scratch space for one candle event, kept as a member so its storage can be reused; its
  // contents mean nothing between events.
  std::vector<LiveSeriesFailure> failures_;
};

// The engine with the real Hyperliquid runtimes on the test servers'
// endpoints; Rithmic gets idle stand-ins. The history's wall clock is the
// test's, so that its candles meet the stream's.
inline foundation::Result<MarketEngineClient, std::string> start_hyperliquid_engine(
    std::string info_url, const net::TrustAnchors& info_anchors, std::string stream_url,
    const net::TrustAnchors& stream_anchors, HyperliquidHistory::WallClock clock) {
  auto probe = std::make_shared<RuntimeProbe>();
  EngineProvider rithmic;
  rithmic.history = history_provider(probe);
  rithmic.runtimes.rithmic = std::make_unique<TestRithmicRuntime>(probe, Ending::WhenStopped);

  // Holds the address of the caller's trust anchors, as the live settings do for the stream's, so
  // both sets must outlive the engine. It is copied into the catalogue settings and used again for
  // the history, so both talk to the same server.
  const hyperliquid_market::HyperliquidInfoEndpoint info{std::move(info_url), &info_anchors};
  HyperliquidCatalogSettings catalog;
  catalog.endpoint = info;
  catalog.poll_interval = std::chrono::milliseconds(50);
  HyperliquidLiveSettings live;
  live.url = std::move(stream_url);
  live.anchors = &stream_anchors;
  live.connect_timeout = std::chrono::seconds(5);
  EngineProvider hyperliquid;
  hyperliquid.history = std::make_unique<HyperliquidHistory>(info, std::move(clock));
  hyperliquid.runtimes.hyperliquid_catalog = std::make_unique<HyperliquidCatalogService>(std::move(catalog));
  hyperliquid.runtimes.hyperliquid_provider = std::make_unique<HyperliquidLiveRuntime>(std::move(live));
  // Ownership of both providers and of the services passes to the engine; a failed start comes
  // back as the error text in the result.
  return start_market_engine(std::move(rithmic), std::move(hyperliquid), spawn_worker_thread,
                             std::make_unique<HyperliquidRoadServices>());
}

}  // namespace torvelane::market_runtime::testing
