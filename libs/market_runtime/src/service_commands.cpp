/*
 * Answers the engine's service commands: provider states, attaching and detaching clients, and
 * pulls of queued events. dispatch_service_command routes a payload to its handler and sends the
 * result through the command's reply. The handlers share the EngineCoordinator, where
 * attached_clients gates pulls, consumer_owners ties a consumer to its client and outboxes hold
 * the events waiting for it. A client must be attached before it pulls, and detaching also forgets
 * the consumers the engine removed with it.
 */
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "market_runtime/command_dispatch.hpp"
#include "market_runtime/engine_coordinator.hpp"
#include "market_runtime/provider_handles.hpp"
#include "market_runtime/realtime.hpp"

namespace torvelane::market_runtime {

namespace {

using market_engine::ClientId;
using market_engine::ConsumerId;

// Entries are keyed by a pair whose first part is the consumer, so one pass removes its requests
// whatever the second part is.
void erase_consumer_requests(PendingInstrumentRequests& pending, ConsumerId consumer) {
  std::erase_if(pending, [consumer](const auto& entry) { return entry.first.first == consumer; });
}

ProviderStatesReport provider_states(const EngineCoordinator& c) {
  ProviderStatesReport report;
  for (std::string_view provider : {market_engine::RITHMIC_PROVIDER, market_engine::HYPERLIQUID_PROVIDER}) {
    if (auto state = provider_state(c.engine.providers(), c.providers, provider))
      report.providers.push_back(std::move(*state));
  }
  report.attached_clients = c.attached_clients.size();
  report.series_count = c.engine.store().series().size();
  report.bar_count = c.engine.store().total_bars();
  // Counts 64 bytes a bar, so 1,000 bars report 64,000. The division test comes first because the
  // product could wrap; a count too large reports UINT64_MAX instead.
  report.bar_bytes = report.bar_count > UINT64_MAX / 64 ? UINT64_MAX : report.bar_count * 64;
  return report;
}

StatusReply attach_client(EngineCoordinator& c, ClientId client, SharedDoorbell news) {
  // A second attach is refused before the doorbell is stored, so the first attachment keeps its
  // own.
  if (!c.attached_clients.insert(client).second)
    return foundation::fail(std::string(CLIENT_ALREADY_ATTACHED));
  if (news)
    c.client_news[client] = EngineCoordinator::ClientNews{std::move(news), false};
  return {};
}

void detach_client(EngineCoordinator& c, ClientId client) {
  c.attached_clients.erase(client);
  c.client_news.erase(client);
  c.client_engine_errors.erase(client);
  // The engine names the consumers it removed. They are forgotten here before subscriptions are
  // reconciled, so that the reconcile works on what is left.
  const std::vector<ConsumerId> removed = c.engine.detach_client(client);
  for (ConsumerId consumer : removed)
    forget_consumer(c, consumer);
  if (!removed.empty()) {
    (void)reconcile_provider_subscriptions(c);
    c.hyperliquid_subscriptions_dirty = true;
  }
  reconcile_after_demand_change(c);
}

PullReply pull_pushed_events(EngineCoordinator& c, const PullPushedEventsCommand& command) {
  if (!c.attached_clients.contains(command.client))
    return foundation::fail(std::string(CLIENT_NOT_ATTACHED));
  // The whole list is checked before anything changes: one foreign or unknown consumer refuses the
  // pull, and no event is taken.
  for (const ConsumerCredit& credit : command.credits) {
    const auto owner = c.consumer_owners.find(credit.consumer);
    if (owner == c.consumer_owners.end() || owner->second != command.client)
      return foundation::fail(std::string(CONSUMER_NOT_OWNED_BY_CLIENT));
  }
  // The client is looking: what this pull leaves behind is news again.
  if (const auto news = c.client_news.find(command.client); news != c.client_news.end())
    news->second.rung = false;
  // Per consumer its largest credit, in ascending id.
  std::vector<std::pair<ConsumerId, std::uint64_t>>& credits = c.pull_credits;
  // The list lives in the coordinator and is reused from pull to pull, so the previous contents
  // must go first.
  credits.clear();
  for (const ConsumerCredit& credit : command.credits) {
    if (credit.credit != 0)
      credits.emplace_back(credit.consumer, std::min(credit.credit, PULL_EVENTS_MAX));
  }
  // Equal ids sort with the larger credit first, because unique keeps the first of each run.
  // Credits (7,3), (5,2), (7,10) become (5,2), (7,10), if PULL_EVENTS_MAX is at least 10.
  std::sort(credits.begin(), credits.end(), [](const auto& a, const auto& b) {
    return a.first < b.first || (a.first == b.first && a.second > b.second);
  });
  credits.erase(std::unique(credits.begin(), credits.end(),
                            [](const auto& a, const auto& b) { return a.first == b.first; }),
                credits.end());
  std::uint64_t limit = 0;
  for (const auto& entry : credits)
    limit = std::min(limit + entry.second, PULL_EVENTS_MAX);
  // The reply's list is sized once from what the credited outboxes hold, so
  // a pull carrying many events allocates no more than one carrying few.
  std::uint64_t ready = 0;
  for (const auto& [consumer, credit] : credits) {
    if (const auto outbox = c.outboxes.find(consumer); outbox != c.outboxes.end())
      ready += std::min<std::uint64_t>(credit, outbox->second.pending());
  }
  if (limit > 0 && c.client_engine_errors.contains(command.client))
    ++ready;
  std::vector<PushedMarketEvent> events;
  events.reserve(static_cast<std::size_t>(std::min(ready, limit)));
  // An error meant for every pane of the client goes out first, under no
  // consumer, and only to a pull that has room for something.
  if (limit > 0) {
    if (auto pending = c.client_engine_errors.find(command.client); pending != c.client_engine_errors.end()) {
      events.push_back(
          PushedMarketEvent{0, OutboxEvent{OutboxPayload(std::in_place_type<EngineErrorEvent>,
                                                         EngineErrorEvent{std::move(pending->second)})}});
      c.client_engine_errors.erase(pending);
      // The error uses one place of the pull but no consumer's credit. With credits of 2 for
      // consumer 5 and 1 for consumer 7, a limit of 3 falls to 2, so both give one event and a
      // second from 5 waits.
      --limit;
    }
  }
  // Consumers take turns, one event each in ascending id, so a busy consumer
  // cannot starve the others of a pull.
  while (limit > 0) {
    bool took = false;
    for (auto& [consumer, credit] : credits) {
      if (limit == 0)
        break;
      if (credit == 0)
        continue;
      const auto outbox = c.outboxes.find(consumer);
      if (outbox == c.outboxes.end())
        continue;
      auto event = outbox->second.take_next();
      if (!event)
        continue;
      events.push_back(PushedMarketEvent{consumer, std::move(*event)});
      --credit;
      --limit;
      took = true;
    }
    // A full round without an event means nothing more can be had under these credits. Without
    // this exit the loop would not end, as limit no longer falls.
    if (!took)
      break;
  }
  return events;
}

template <typename Command, typename Reply>
void answer(Command& command, Reply reply) {
  (void)command.reply.send(std::move(reply));
}

}  // namespace

// Once the owner entry is gone, a later pull that names this consumer fails the ownership check.
void forget_consumer(EngineCoordinator& c, ConsumerId consumer) {
  c.outboxes.erase(consumer);
  c.consumer_owners.erase(consumer);
  erase_consumer_requests(c.pending_instrument_searches, consumer);
  erase_consumer_requests(c.pending_instrument_selections, consumer);
  PriceAlerts::remove_consumer(c.price_alert_index, c.price_alert_last_prices, consumer);
  c.release_consumer_series(consumer);
}

void dispatch_service_command(EngineCoordinator& c, EngineCommand command) {
  std::visit(
      [&c](auto& payload) {
        using T = std::decay_t<decltype(payload)>;
        if constexpr (std::is_same_v<T, ProviderStatesCommand>) {
          answer(payload, ProviderStatesReply(provider_states(c)));
        } else if constexpr (std::is_same_v<T, AttachClientCommand>) {
          answer(payload, attach_client(c, payload.client, std::move(payload.news)));
        } else if constexpr (std::is_same_v<T, DetachClientCommand>) {
          detach_client(c, payload.client);
          answer(payload, StatusReply{});
        } else if constexpr (std::is_same_v<T, PullPushedEventsCommand>) {
          answer(payload, pull_pushed_events(c, payload));
        } else if constexpr (std::is_same_v<T, ConsumerQueryCommand>) {
          // This branch must stand ahead of the general one, which would also match but answers
          // with a StatusReply instead of a ConsumerQueryReply.
          answer(payload, ConsumerQueryReply(foundation::fail(std::string(WRONG_DISPATCHER))));
        } else if constexpr (requires { payload.reply; }) {
          // A command without a reply member matches no branch and is dropped without an answer.
          answer(payload, StatusReply(foundation::fail(std::string(WRONG_DISPATCHER))));
        }
      },
      command.payload);
}

}  // namespace torvelane::market_runtime
