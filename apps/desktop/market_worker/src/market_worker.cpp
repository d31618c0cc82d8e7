#include "market_worker/market_worker.hpp"

#include <pthread.h>

#include <memory>
#include <thread>
#include <utility>

#include "foundation/named_thread.hpp"
#include "market_worker/event_routing.hpp"
#include "market_worker/session_commands.hpp"

namespace torvelane::market_worker {

namespace {

void idle() {
  std::this_thread::sleep_for(MARKET_WORKER_IDLE_SLEEP);
}

// A session that leaves the worker: its consumer is released (failures do
// not matter any more), and the pane is told it has retired.
void close_session(market_runtime::MarketEngineClient& client, market_engine::ClientId client_id,
                   MarketSession& session) {
  (void)client.release_consumer(client_id, session.consumer_id);
  session.open = 0;
  session.acknowledge_retirement();
}

void take_new_sessions(market_runtime::MarketEngineClient& client, market_engine::ClientId client_id,
                       std::vector<MarketSession>& sessions,
                       std::optional<SessionChannelReceiver>& receiver) {
  for (;;) {
    auto next = receiver->try_recv();
    if (!next) {
      if (next.error() == foundation::TryRecvError::Disconnected)
        receiver.reset();
      return;
    }
    MarketSession session = std::move(*next);
    if (auto started = start_provider_session(client, client_id, session); !started) {
      (void)session.post_status(std::move(started).error(), 4);
      close_session(client, client_id, session);
      continue;
    }
    sessions.push_back(std::move(session));
  }
}

void serve_requests(market_runtime::MarketEngineClient& client, market_engine::ClientId client_id,
                    MarketSession& session) {
  auto report = [&](TextResult result) {
    if (!result)
      (void)session.post_status(std::move(result).error(), 4);
  };
  if (auto selection = session.cells->take_market_selection())
    report(handle_session_command(client, client_id, session, std::move(*selection)));
  if (auto selection = session.cells->take_rithmic_selection())
    report(handle_session_command(client, client_id, session, RithmicSelectionCommand{std::move(selection)}));
  if (auto visibility = session.cells->take_visibility()) {
    if (auto flagged = client.set_consumer_flag(client_id, session.consumer_id, *visibility); flagged)
      session.visibility = *visibility;
    else
      (void)session.post_status(std::move(flagged).error(), 4);
  }
  if (auto depth = session.cells->take_depth_visibility()) {
    if (session.selection_generation == 0) {
      session.depth_visible = *depth;
    } else if (auto demanded = client.set_stream_demand(
                   client_id, session.consumer_id, session.selection_generation, stream_set_for(*depth & 1U));
               demanded) {
      session.depth_visible = *depth;
    } else {
      (void)session.post_status(std::move(demanded).error(), 4);
    }
  }
  if (auto alerts = session.cells->take_alert_snapshot())
    (void)handle_session_command(client, client_id, session, AlertSnapshotCommand{std::move(*alerts)});
  auto command = session.commands.try_recv();
  if (command) {
    report(handle_session_command(client, client_id, session, std::move(*command)));
  } else if (command.error() == foundation::TryRecvError::Disconnected && session.open != 0) {
    close_session(client, client_id, session);
  }
}

}  // namespace

EngineSource shared_market_engine_source(desktop_clients::MarketEngineStarter start) {
  return [start = std::move(start)]() -> foundation::Result<market_runtime::MarketEngineClient, std::string> {
    const desktop_clients::MarketEngineStart& outcome = desktop_clients::start_market_engine_once(start);
    if (!outcome)
      return foundation::fail(outcome.error());
    return *outcome;
  };
}

void broadcast_market_error(std::vector<MarketSession>& sessions, const std::string& text) {
  for (auto& session : sessions) {
    if (session.open != 0)
      (void)session.post_status(text, 4);
  }
}

TextResult run_market_worker_loop(market_runtime::MarketEngineClient& client,
                                  market_engine::ClientId client_id, std::vector<MarketSession>& sessions,
                                  std::optional<SessionChannelReceiver>& receiver) {
  for (auto& session : sessions) {
    if (auto started = start_provider_session(client, client_id, session); !started) {
      receiver.reset();
      return started;
    }
  }
  std::vector<market_runtime::ConsumerCredit> credits;
  credits.reserve(4);
  for (;;) {
    if (!receiver.has_value()) {
      bool any_open = false;
      for (const auto& session : sessions)
        any_open = any_open || session.open != 0;
      if (!any_open)
        return {};
    } else {
      take_new_sessions(client, client_id, sessions, receiver);
    }

    for (auto& session : sessions) {
      if (session.open != 0)
        serve_requests(client, client_id, session);
    }
    std::erase_if(sessions, [](const MarketSession& session) { return session.open == 0; });
    if (sessions.empty()) {
      idle();
      continue;
    }

    credits.clear();
    for (const auto& session : sessions) {
      const MailboxCounters counters = session.mailbox.counters();
      if (counters.capacity > counters.queued)
        credits.push_back({session.consumer_id, counters.capacity - counters.queued});
    }
    if (credits.empty()) {
      idle();
      continue;
    }

    auto pulled = client.pull_pushed_events(client_id, credits);
    if (!pulled) {
      broadcast_market_error(sessions, pulled.error());
      return foundation::fail(std::move(pulled).error());
    }
    if (pulled->empty()) {
      idle();
      continue;
    }
    for (auto& event : *pulled) {
      if (auto routed = route_pushed_event(client, client_id, sessions, std::move(event)); !routed) {
        broadcast_market_error(sessions, routed.error());
        return routed;
      }
    }
  }
}

void run_engine_market_client(const EngineSource& engine, std::optional<SessionChannelReceiver> receiver,
                              std::vector<MarketSession> sessions, market_engine::ClientId client_id) {
  for (auto& session : sessions)
    (void)session.mailbox.push({SessionPhaseMessage{std::nullopt, "Connecting to market data", 1}});
  std::optional<std::string> error;
  bool released = false;
  {
    auto shared = engine();
    if (!shared) {
      receiver.reset();
      error = std::move(shared).error();
    } else {
      market_runtime::MarketEngineClient client = std::move(*shared);
      if (auto attached = client.attach_client(client_id); !attached) {
        receiver.reset();
        error = std::move(attached).error();
      } else {
        auto ran = run_market_worker_loop(client, client_id, sessions, receiver);
        for (auto& session : sessions) {
          if (session.open != 0)
            close_session(client, client_id, session);
        }
        released = true;
        auto detached = client.detach_client(client_id);
        if (!ran)
          error = std::move(ran).error();
        else if (!detached)
          error = std::move(detached).error();
      }
    }
  }
  if (error) {
    for (auto& session : sessions)
      (void)session.post_status(*error, 4);
  }
  receiver.reset();
  // The loop acknowledged every session it served; after a failed start or
  // attach none was, so each is acknowledged here, once.
  while (!sessions.empty()) {
    if (!released)
      sessions.front().acknowledge_retirement();
    sessions.erase(sessions.begin());
  }
}

TextResult spawn_engine_market_client(EngineSource engine, std::optional<SessionChannelReceiver> receiver,
                                      std::vector<MarketSession> sessions,
                                      market_engine::ClientId client_id) {
  struct Inputs {
    EngineSource engine;
    std::optional<SessionChannelReceiver> receiver;
    std::vector<MarketSession> sessions;
    market_engine::ClientId client_id;
  };
  auto inputs = std::make_unique<Inputs>(
      Inputs{std::move(engine), std::move(receiver), std::move(sessions), client_id});
  auto spawned = foundation::NamedThread::spawn(
      std::string(MARKET_WORKER_THREAD),
      [inputs = std::shared_ptr<Inputs>(std::move(inputs))](std::stop_token) {
        run_engine_market_client(inputs->engine, std::move(inputs->receiver), std::move(inputs->sessions),
                                 inputs->client_id);
      });
  if (!spawned)
    return foundation::fail(std::string(foundation::message(spawned.error())));
  // The worker's end is seen through the mailboxes and retirement channels.
  spawned->detach();
  return {};
}

}  // namespace torvelane::market_worker
