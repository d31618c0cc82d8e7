#include <algorithm>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <variant>

#include "foundation/deadline.hpp"
#include "market_engine/instrument.hpp"
#include "market_runtime/command_dispatch.hpp"
#include "market_runtime/consumer_history.hpp"
#include "market_runtime/consumer_pushes.hpp"
#include "market_runtime/engine_coordinator.hpp"
#include "market_runtime/history_submission.hpp"
#include "market_runtime/live_publication.hpp"
#include "market_runtime/market_engine_client.hpp"
#include "market_runtime/provider_handles.hpp"
#include "market_runtime/realtime.hpp"
#include "market_runtime/series_checks.hpp"

namespace torvelane::market_runtime {

namespace {

using market_engine::ClientId;
using market_engine::ConsumerId;

constexpr std::uint8_t DEPTH_STREAM = 8;

StatusReply failure(std::string_view text) {
  return foundation::fail(std::string(text));
}

StatusReply check_owner(const EngineCoordinator& coordinator, ClientId client, ConsumerId consumer) {
  const market_engine::ConsumerEntry* entry = coordinator.engine.find_consumer(consumer);
  if (entry == nullptr || entry->client != client)
    return failure(CONSUMER_NOT_OWNED);
  return {};
}

ConsumerOutbox* outbox_of(EngineCoordinator& coordinator, ConsumerId consumer) {
  const auto found = coordinator.outboxes.find(consumer);
  return found == coordinator.outboxes.end() ? nullptr : &found->second;
}

StatusReply register_consumer(EngineCoordinator& c, const RegisterConsumerCommand& command) {
  if (!c.attached_clients.contains(command.client))
    return failure(CLIENT_MUST_ATTACH);
  if (auto registered =
          c.engine.register_consumer(command.client, command.registration_word, command.consumer, 0);
      !registered)
    return foundation::fail(registered.error().display());
  c.outboxes.insert_or_assign(command.consumer, ConsumerOutbox{});
  c.consumer_owners.insert_or_assign(command.consumer, command.client);
  return {};
}

StatusReply release_consumer(EngineCoordinator& c, const ReleaseConsumerCommand& command) {
  if (auto owned = check_owner(c, command.client, command.consumer); !owned)
    return owned;
  forget_consumer(c, command.consumer);
  (void)c.engine.release_consumer(command.consumer);
  (void)reconcile_provider_subscriptions(c);
  c.hyperliquid_subscriptions_dirty = true;
  reconcile_after_demand_change(c);
  return {};
}

StatusReply request_visible_history(EngineCoordinator& c, const RequestVisibleHistoryCommand& command) {
  if (auto owned = check_owner(c, command.client, command.consumer); !owned)
    return owned;
  const market_engine::ConsumerEntry* entry = c.engine.find_consumer(command.consumer);
  if (entry->selection_generation == 0)
    return foundation::fail(market_engine::MarketEngineError::no_series_demand(command.consumer).display());
  // A request of an earlier selection has nothing left to serve.
  if (entry->selection_generation != command.selection_generation)
    return {};
  (void)c.engine.set_visible_range(command.consumer, market_engine::VisibleRange{command.start, command.end});
  return consumer_history(c, command.consumer, command.selection_generation, command.start, command.end,
                          foundation::MonotonicClock::now());
}

// The realtime phase a resumed consumer is shown with its bars again.
std::uint32_t resumed_phase(const EngineCoordinator& c, ConsumerId consumer,
                            const market_engine::SeriesDefinition& series) {
  if (series_is_live(c, series))
    return SERIES_LIVE;
  return c.engine.series_delivered(consumer) ? SNAPSHOT_DELIVERED : SERIES_NOT_STORED;
}

bool waits_for_history(const EngineCoordinator& c, ConsumerId consumer,
                       const market_engine::SeriesDefinition& series) {
  const auto waiting = c.history_waiters.find(series);
  return waiting != c.history_waiters.end() &&
         std::ranges::any_of(waiting->second, [consumer](const HistoryWaiter& waiter) {
           return waiter.consumer_id == consumer;
         });
}

// Only a live entry takes the trades into a series' stored bars, and it
// lives only while someone demands the series: without one, the bars stopped
// following the market when the last demand went.
bool kept_current(const EngineCoordinator& c, const market_engine::SeriesDefinition& series) {
  return c.rithmic_live_series.contains(series) || c.hyperliquid_live_series.contains(series);
}

// Stored bars that were not kept current lack the trades of the time nobody
// demanded them: the latest history replaces them before the series is
// reported live, as after a live session change. A request already out for
// the key brings that history. True when a request is out, whose install
// hands the bars to every consumer in force.
bool reload_stale_bars(EngineCoordinator& c, const market_engine::SeriesDefinition& series,
                       std::uint64_t session, MonotonicInstant now) {
  const HistoryKey key{series, session};
  c.covering_history_required.insert(key);
  if (c.history_in_flight.contains(key))
    return true;
  if (auto parked = park_retry(c, series, session, now); !parked) {
    push_series_notice(c, series, std::string(parked.error()));
    return false;
  }
  return c.history_in_flight.contains(key);
}

// What a resume hands its consumer: the stored bars, or nothing until the
// reload that brings the bars formed meanwhile is installed.
enum class ResumedBars : std::uint8_t { Stored, Reloading };
using ResumeReply = EngineReply<ResumedBars>;

// A suspension withdraws the consumer's demand, which drops the live entry
// of a series nobody else demands (and abandons its history); without it the
// series would never go live again. The resume accepts the series again and
// hands it the stored bars, as a selection does; a series without bars has
// its history asked for now, also when the consumer selected it while
// suspended.
ResumeReply restore_live_series(EngineCoordinator& c, ConsumerId consumer, MonotonicInstant now) {
  const market_engine::ConsumerEntry* entry = c.engine.find_consumer(consumer);
  if (entry == nullptr || !entry->series || entry->selection_generation == 0)
    return ResumedBars::Stored;
  const market_engine::SeriesDefinition series = *entry->series;
  const std::uint64_t selection = entry->selection_generation;
  const bool held = kept_current(c, series);
  const market_engine::SharedSeriesSnapshot stored = c.engine.series_bars(series);
  if (held && (stored || waits_for_history(c, consumer, series)))
    return ResumedBars::Stored;
  auto session = check_series_definition(c, series);
  if (!session)
    return foundation::fail(session.error());
  if (!held) {
    if (auto accepted = accept_upstream_subscription(c, series); !accepted)
      return foundation::fail(accepted.error());
  }
  if (stored)
    return reload_stale_bars(c, series, session.value(), now) ? ResumedBars::Reloading : ResumedBars::Stored;
  // Without a live entry nobody demanded the series, so the request its
  // waiters joined before their suspension was abandoned: the first to
  // resume asks again, the others join it when they resume.
  if (!held)
    c.history_waiters.erase(series);
  wait_for_consumer_history(c, consumer, selection, series, session.value(), now);
  return ResumedBars::Stored;
}

StatusReply set_consumer_flag(EngineCoordinator& c, const SetConsumerFlagCommand& command) {
  const MonotonicInstant now = foundation::MonotonicClock::now();
  // A client may not suspend, resume or fill the order book of a consumer it
  // does not own: nothing of the follow-up below runs for it.
  if (auto owned = check_owner(c, command.client, command.consumer); !owned)
    return owned;
  StatusReply reply;
  const std::uint8_t before = c.engine.find_consumer(command.consumer)->suspension;
  auto flagged = c.engine.set_consumer_flag(command.consumer, command.suspension);
  if (!flagged) {
    reply = foundation::fail(flagged.error().display());
  } else {
    ConsumerOutbox* outbox = outbox_of(c, command.consumer);
    ResumedBars bars = ResumedBars::Stored;
    if (command.suspension == 0) {
      auto restored = restore_live_series(c, command.consumer, now);
      if (restored)
        bars = restored.value();
      else
        reply = foundation::fail(std::move(restored).error());
    }
    if (!reply && before != 0) {
      // A refused resume leaves the consumer suspended, as its client still
      // takes it to be, so that asking again resumes it.
      (void)c.engine.set_consumer_flag(command.consumer, before);
    } else if (flagged.value() && bars == ResumedBars::Reloading) {
      // The stored bars end where the series stopped being kept current: a
      // pane handed them would show the market of the moment it left. The
      // reload's install hands over the bars with the time between; until
      // then the pane keeps what it holds and is told the bars are being
      // refreshed, never that they are live.
      const market_engine::SnapshotPublication& stale = *flagged.value();
      if (outbox != nullptr) {
        outbox->clear_series_queue();
        outbox->set_slot(
            OutboxSlot::RealtimeState,
            OutboxEvent{RealtimeState{stale.snapshot->definition, std::string(REFRESHING_PROVIDER_COVERAGE),
                                      stale.consumer, stale.generation, SERIES_STORED}});
      }
    } else if (flagged.value()) {
      market_engine::SnapshotPublication publication = std::move(*flagged.value());
      const market_engine::SeriesDefinition series = publication.snapshot->definition;
      const std::uint32_t phase = resumed_phase(c, command.consumer, series);
      if (outbox != nullptr)
        publish_consumer_history(*outbox, std::move(publication), phase, std::nullopt);
    }
    if (command.suspension != 0 && outbox != nullptr)
      outbox->clear_slot(OutboxSlot::OrderBook);
  }
  c.rebuild_order_books();
  if (command.suspension == 0)
    push_order_book_to_consumer(c, command.consumer);
  reconcile_after_demand_change(c);
  return reply;
}

StatusReply set_stream_demand(EngineCoordinator& c, const SetStreamDemandCommand& command) {
  StatusReply reply = [&]() -> StatusReply {
    if (auto owned = check_owner(c, command.client, command.consumer); !owned)
      return owned;
    auto changed =
        c.engine.set_stream_demand(command.consumer, command.selection_generation, command.streams);
    if (!changed) {
      if (changed.error().kind() == market_engine::MarketEngineError::Kind::StaleConsumerGeneration)
        return {};
      return foundation::fail(changed.error().display());
    }
    if (!changed.value())
      return {};
    const market_engine::ConsumerEntry* entry = c.engine.find_consumer(command.consumer);
    if (entry == nullptr || !entry->series)
      return failure(NO_SELECTED_SERIES);
    const market_engine::SeriesDefinition series = *entry->series;
    c.rebuild_order_books();
    const bool depth = (command.streams & DEPTH_STREAM) != 0;
    if (ConsumerOutbox* outbox = outbox_of(c, command.consumer); !depth && outbox != nullptr)
      outbox->clear_slot(OutboxSlot::OrderBook);
    if (auto accepted = accept_upstream_subscription(c, series); !accepted)
      return foundation::fail(accepted.error());
    if (depth)
      push_order_book_to_consumer(c, command.consumer);
    return {};
  }();
  reconcile_after_demand_change(c);
  return reply;
}

// Starts the consumer's view of the newly selected series afresh.
void reset_selection_outbox(EngineCoordinator& c, ConsumerId consumer, std::string_view provider) {
  ConsumerOutbox* outbox = outbox_of(c, consumer);
  if (outbox == nullptr)
    return;
  outbox->clear_series_queue();
  outbox->clear_slot(OutboxSlot::RealtimeState);
  outbox->clear_slot(OutboxSlot::DemandError);
  if (auto report = consumer_provider_state(c, provider, std::nullopt))
    outbox->set_slot(OutboxSlot::ProviderState, OutboxEvent{std::move(*report)});
  else
    outbox->clear_slot(OutboxSlot::ProviderState);
}

StatusReply select_series(EngineCoordinator& c, const SelectSeriesCommand& command) {
  const MonotonicInstant now = foundation::MonotonicClock::now();
  if (auto owned = check_owner(c, command.client, command.consumer); !owned)
    return owned;
  const market_engine::SeriesDefinition& series = command.definition;
  auto session = check_series_definition(c, series);
  if (!session)
    return foundation::fail(session.error());
  // What the acceptance below would refuse whoever demands the series is
  // refused before the selection takes effect.
  if (auto acceptable = check_upstream_subscription(c, series); !acceptable)
    return foundation::fail(acceptable.error());
  auto selected =
      c.engine.select_series(command.consumer, command.selection_generation, series, command.streams);
  if (!selected)
    return foundation::fail(selected.error().display());
  std::optional<market_engine::SnapshotPublication>& publication = selected.value();
  c.rebuild_order_books();
  c.release_consumer_series(command.consumer);
  reset_selection_outbox(c, command.consumer, series.provider_id);
  refresh_series_demand(c);
  prune_idle_series(c);
  const market_engine::SeriesStore& store = c.engine.store();
  (void)c.engine.compact_and_publish(store.series_limit(), store.bar_limit(),
                                     c.engine.clone_series_definition_list());
  if (const market_engine::ConsumerEntry* entry = c.engine.find_consumer(command.consumer);
      entry != nullptr && entry->suspension != 0) {
    // A suspended consumer demands nothing yet: its series is accepted, and
    // its bars delivered or its history asked for, when it resumes.
    reconcile_live_workers(c);
    return {};
  }
  // Read before the acceptance, which gives the series a live entry.
  const bool kept = kept_current(c, series);
  auto accepted = accept_upstream_subscription(c, series);
  reconcile_live_workers(c);
  if (!accepted)
    return foundation::fail(accepted.error());
  push_order_book_to_consumer(c, command.consumer);

  if (publication) {
    // Bars nobody kept current are shown, but not as live before the latest
    // history has replaced them, as on a resume; bars of an older session
    // are shown as being refreshed either way.
    bool refreshing = publication->snapshot->generation != session.value();
    if (kept) {
      auto refresh = submit_consumer_history(c, series, session.value(), *publication->snapshot, now);
      if (!refresh)
        return foundation::fail(refresh.error());
      refreshing = refresh.value();
    }
    if (ConsumerOutbox* outbox = outbox_of(c, command.consumer)) {
      if (refreshing)
        publish_consumer_history(*outbox, std::move(*publication), SERIES_STORED,
                                 std::string(REFRESHING_PROVIDER_COVERAGE));
      else
        publish_consumer_history(*outbox, std::move(*publication), SNAPSHOT_DELIVERED, std::nullopt);
    }
    // After the stored bars' state, so that a reload that cannot be asked
    // for is what the pane is left saying.
    if (!kept)
      reload_stale_bars(c, series, session.value(), now);
    if (refreshing)
      return {};
    series_status(c, series);
    return {};
  }
  wait_for_consumer_history(c, command.consumer, command.selection_generation, series, session.value(), now);
  return {};
}

StatusReply check_request_owner(const EngineCoordinator& c, ClientId client, ConsumerId consumer) {
  if (consumer == 0)
    return failure(IDENTITY_MUST_BE_NON_ZERO);
  return check_owner(c, client, consumer);
}

StatusReply forward_instrument_request(EngineCoordinator& c, ClientId client, CatalogueRequest request,
                                       PendingInstrumentRequests& pending) {
  const auto [provider, consumer, request_id] = std::visit(
      [](const auto& r) {
        return std::tuple{r.provider, r.consumer, r.request_id};
      },
      request);
  if (auto owned = check_request_owner(c, client, consumer); !owned)
    return owned;
  if (auto sent = forward_catalogue_request(c.providers, provider, std::move(request)); !sent)
    return foundation::fail(sent.error());
  pending.insert_or_assign({consumer, provider}, request_id);
  return {};
}

StatusReply replace_price_alerts(EngineCoordinator& c, ReplacePriceAlertsCommand& command) {
  if (auto owned = check_owner(c, command.client, command.consumer); !owned)
    return owned;
  if (auto replaced = c.replace_price_alerts(command.consumer, std::move(command.alerts)); !replaced)
    return foundation::fail(replaced.error());
  (void)reconcile_provider_subscriptions(c);
  reconcile_live_workers(c);
  return {};
}

ConsumerQueryReply take_pending_event(EngineCoordinator& c, const ConsumerQueryCommand& command) {
  if (auto owned = check_owner(c, command.client, command.consumer); !owned)
    return foundation::fail(owned.error());
  ConsumerOutbox* outbox = outbox_of(c, command.consumer);
  return outbox == nullptr ? std::nullopt : outbox->take_next();
}

template <typename Command, typename Reply>
void answer(Command& command, Reply reply) {
  // A caller that stopped waiting drops the reply; the work stands.
  (void)command.reply.send(std::move(reply));
}

}  // namespace

void dispatch_client_command(EngineCoordinator& c, EngineCommand command) {
  std::visit(
      [&c](auto& payload) {
        using T = std::decay_t<decltype(payload)>;
        if constexpr (std::is_same_v<T, RegisterConsumerCommand>) {
          answer(payload, register_consumer(c, payload));
        } else if constexpr (std::is_same_v<T, ReleaseConsumerCommand>) {
          answer(payload, release_consumer(c, payload));
        } else if constexpr (std::is_same_v<T, RequestVisibleHistoryCommand>) {
          answer(payload, request_visible_history(c, payload));
        } else if constexpr (std::is_same_v<T, SetConsumerFlagCommand>) {
          answer(payload, set_consumer_flag(c, payload));
        } else if constexpr (std::is_same_v<T, SetStreamDemandCommand>) {
          answer(payload, set_stream_demand(c, payload));
        } else if constexpr (std::is_same_v<T, SelectSeriesCommand>) {
          answer(payload, select_series(c, payload));
        } else if constexpr (std::is_same_v<T, SearchProviderInstrumentsCommand>) {
          answer(payload, forward_instrument_request(c, payload.client, payload.request,
                                                     c.pending_instrument_searches));
        } else if constexpr (std::is_same_v<T, SelectProviderInstrumentCommand>) {
          answer(payload, forward_instrument_request(c, payload.client, payload.request,
                                                     c.pending_instrument_selections));
        } else if constexpr (std::is_same_v<T, InstallProviderInstrumentCommand>) {
          answer(payload, c.install_provider_instrument(payload.instrument));
        } else if constexpr (std::is_same_v<T, ReplacePriceAlertsCommand>) {
          answer(payload, replace_price_alerts(c, payload));
        } else if constexpr (std::is_same_v<T, ConsumerQueryCommand>) {
          answer(payload, take_pending_event(c, payload));
        } else if constexpr (std::is_same_v<T, ProviderStatesCommand>) {
          answer(payload, ProviderStatesReply(foundation::fail(std::string(WRONG_DISPATCHER))));
        } else if constexpr (std::is_same_v<T, PullPushedEventsCommand>) {
          answer(payload, PullReply(foundation::fail(std::string(WRONG_DISPATCHER))));
        } else if constexpr (std::is_same_v<T, AttachClientCommand> ||
                             std::is_same_v<T, DetachClientCommand>) {
          answer(payload, failure(WRONG_DISPATCHER));
        }
        // History results and the wake-up carry no reply channel.
      },
      command.payload);
}

}  // namespace torvelane::market_runtime
