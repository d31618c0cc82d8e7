/*
 * Runs the market worker: it obtains the engine, attaches one client and serves all sessions from
 * a single loop. A pass adopts new sessions, applies what the panes asked for, removes closed
 * sessions, then pulls events for the free room in the mailboxes and routes them. It sleeps on one
 * doorbell when there is nothing to do. A session from the channel that fails to start is retired
 * alone, while an engine or routing failure ends the loop and is posted to the sessions. Sessions
 * are acknowledged once, on whichever path they leave.
 */
#include "market_worker/market_worker.hpp"

#include <pthread.h>

#include <functional>
#include <memory>
#include <utility>

#include "foundation/named_thread.hpp"
#include "market_worker/event_routing.hpp"
#include "market_worker/session_commands.hpp"

namespace torvelane::market_worker {

namespace {

// Every source of the worker's work rings the one doorbell: the session
// channel, each pane's cells and commands, each mailbox the pane drains from
// full, and the engine when the client's consumers have events waiting. A
// ring is kept until the next wait, so nothing that came during a pass is
// slept through, and the worker sleeps for as long as nothing comes.
void wait_for_work(const market_runtime::SharedDoorbell& doorbell) {
  (void)doorbell->wait_until(foundation::Deadline::never());
}

void adopt_session(MarketSession& session, const market_runtime::SharedDoorbell& doorbell,
                   const MailboxWaker& room) {
  if (session.cells)
    session.cells->install_doorbell(doorbell);
  // A full mailbox earns no credit, so without this waker the worker could sleep on after the pane
  // had made room.
  session.mailbox.set_room_waker(room);
}

MailboxWaker room_waker(const market_runtime::SharedDoorbell& doorbell) {
  // The waker may outlive the worker inside a mailbox, so it holds the doorbell weakly and does
  // nothing once the doorbell is gone.
  return std::make_shared<const std::function<void()>>(
      [weak = std::weak_ptr<market_runtime::QueueDoorbell>(doorbell)] {
        if (auto alive = weak.lock())
          alive->ring();
      });
}

// A session that leaves the worker: its consumer is released (failures do
// not matter any more), and the pane is told it has retired.
void close_session(market_runtime::MarketEngineClient& client, market_engine::ClientId client_id,
                   MarketSession& session) {
  (void)client.release_consumer(client_id, session.consumer_id);
  // Marks the session for removal by the loop and keeps the other closing paths from acknowledging
  // it a second time.
  session.open = 0;
  session.acknowledge_retirement();
}

void take_new_sessions(market_runtime::MarketEngineClient& client, market_engine::ClientId client_id,
                       std::vector<MarketSession>& sessions, std::optional<SessionChannelReceiver>& receiver,
                       const market_runtime::SharedDoorbell& doorbell, const MailboxWaker& room) {
  // Takes whatever is waiting and returns when the channel is empty. The receiver must be engaged
  // on entry; it is reset when the senders are gone, which later lets the loop end.
  for (;;) {
    auto next = receiver->try_recv();
    if (!next) {
      if (next.error() == foundation::TryRecvError::Disconnected)
        receiver.reset();
      return;
    }
    MarketSession session = std::move(*next);
    adopt_session(session, doorbell, room);
    // A session that cannot start gets the error and is retired without joining the list, so the
    // others go on undisturbed.
    if (auto started = start_provider_session(client, client_id, session); !started) {
      (void)session.post_status(std::move(started).error(), 4);
      close_session(client, client_id, session);
      continue;
    }
    sessions.push_back(std::move(session));
  }
}

// Whether a queued command was served: the queue may hold more, which the
// next pass serves without waiting.
bool serve_requests(market_runtime::MarketEngineClient& client, market_engine::ClientId client_id,
                    MarketSession& session) {
  // A failed request becomes a status on its own pane and does not stop the worker.
  auto report = [&](TextResult result) {
    if (!result)
      (void)session.post_status(std::move(result).error(), 4);
  };
  // Selections are applied first, so the visibility and depth changes below act on the session as
  // those selections leave it.
  if (auto selection = session.cells->take_market_selection())
    report(handle_session_command(client, client_id, session, std::move(*selection)));
  if (auto selection = session.cells->take_rithmic_selection())
    report(handle_session_command(client, client_id, session, RithmicSelectionCommand{std::move(selection)}));
  if (auto visibility = session.cells->take_visibility()) {
    // The session records the new value once the engine has taken it; after a failure the old one
    // stays.
    if (auto flagged = client.set_consumer_flag(client_id, session.consumer_id, *visibility); flagged)
      session.visibility = *visibility;
    else
      (void)session.post_status(std::move(flagged).error(), 4);
  }
  if (auto depth = session.cells->take_depth_visibility()) {
    // At generation 0 no demand is sent to the engine; the wish is just remembered in the session.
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
  // One queued command is served per pass, so a pane with a long queue cannot hold up the other
  // panes.
  auto command = session.commands.try_recv();
  if (command) {
    report(handle_session_command(client, client_id, session, std::move(*command)));
    return true;
  }
  // The pane has dropped its sender. The check on open prevents a second acknowledgement if the
  // session was closed earlier in this call.
  if (command.error() == foundation::TryRecvError::Disconnected && session.open != 0)
    close_session(client, client_id, session);
  return false;
}

}  // namespace

EngineSource shared_market_engine_source(desktop_clients::MarketEngineStarter start) {
  return [start = std::move(start)]() -> foundation::Result<market_runtime::MarketEngineClient, std::string> {
    // The outcome is shared and const, so each call copies the client out and leaves it in place
    // for the next caller.
    const desktop_clients::MarketEngineStart& outcome = desktop_clients::start_market_engine_once(start);
    if (!outcome)
      return foundation::fail(outcome.error());
    return *outcome;
  };
}

void broadcast_market_error(std::vector<MarketSession>& sessions, const std::string& text) {
  for (auto& session : sessions) {
    // The push result is ignored, so one full mailbox does not keep the text from the others.
    if (session.open != 0)
      (void)session.post_status(text, 4);
  }
}

// Returns success once the session channel is gone and no session is open. It fails when a session
// passed in at the start cannot be started, or when pulling or routing events fails; sessions
// still open are then left for the caller to close.
TextResult run_market_worker_loop(market_runtime::MarketEngineClient& client,
                                  market_engine::ClientId client_id, std::vector<MarketSession>& sessions,
                                  std::optional<SessionChannelReceiver>& receiver,
                                  const market_runtime::SharedDoorbell& doorbell) {
  const MailboxWaker room = room_waker(doorbell);
  for (auto& session : sessions) {
    adopt_session(session, doorbell, room);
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
      take_new_sessions(client, client_id, sessions, receiver, doorbell, room);
    }

    bool more_commands = false;
    for (auto& session : sessions) {
      // The call stands to the left of the "or" so that it runs for every open session; the other
      // way round, the first pane with a command would cut off those after it.
      if (session.open != 0)
        more_commands = serve_requests(client, client_id, session) || more_commands;
    }
    // Closed sessions go before credits are counted, so no events are pulled for them.
    std::erase_if(sessions, [](const MarketSession& session) { return session.open == 0; });
    if (sessions.empty()) {
      // Without a session channel no session can come: the loop ends above.
      if (receiver.has_value())
        wait_for_work(doorbell);
      continue;
    }

    credits.clear();
    for (const auto& session : sessions) {
      const MailboxCounters counters = session.mailbox.counters();
      // The credit is the free room: capacity 8 with 5 queued gives 3. Status headroom can take
      // the queue past its capacity, and 8 minus 9 would wrap to a huge number, so the comparison
      // comes first.
      if (counters.capacity > counters.queued)
        credits.push_back({session.consumer_id, counters.capacity - counters.queued});
    }
    if (credits.empty()) {
      // The ring for a queued command may already be used up, so the worker must not sleep while
      // commands may be left.
      if (!more_commands)
        wait_for_work(doorbell);
      continue;
    }

    auto pulled = client.pull_pushed_events(client_id, credits);
    if (!pulled) {
      broadcast_market_error(sessions, pulled.error());
      return foundation::fail(std::move(pulled).error());
    }
    if (pulled->empty()) {
      if (!more_commands)
        wait_for_work(doorbell);
      continue;
    }
    // After routing, the loop goes round without waiting, and so keeps pulling until a pull comes
    // back empty.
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
  // Posted before the engine is asked for, so the pane has something to show while that call runs.
  for (auto& session : sessions)
    (void)session.mailbox.push({SessionPhaseMessage{std::nullopt, "Connecting to market data", 1}});
  std::optional<std::string> error;
  // True once the loop has run, when every session has been acknowledged either by the loop or
  // right after it.
  bool released = false;
  {
    auto shared = engine();
    if (!shared) {
      receiver.reset();
      error = std::move(shared).error();
    } else {
      market_runtime::MarketEngineClient client = std::move(*shared);
      // Without a session channel there is no doorbell to share, so one is made for the engine and
      // the panes to ring.
      const market_runtime::SharedDoorbell doorbell =
          receiver ? receiver->doorbell() : std::make_shared<market_runtime::QueueDoorbell>();
      if (auto attached = client.attach_client(client_id, doorbell); !attached) {
        receiver.reset();
        error = std::move(attached).error();
      } else {
        auto ran = run_market_worker_loop(client, client_id, sessions, receiver, doorbell);
        // Sessions left open by a failed loop are released while the client is still attached.
        for (auto& session : sessions) {
          if (session.open != 0)
            close_session(client, client_id, session);
        }
        released = true;
        auto detached = client.detach_client(client_id);
        // The loop's error takes precedence; a detach failure is reported when the loop itself
        // ended well.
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
        // The receiver and the sessions are moved on, so they end with the run and not with the
        // closure.
        run_engine_market_client(inputs->engine, std::move(inputs->receiver), std::move(inputs->sessions),
                                 inputs->client_id);
      });
  // If no thread starts, the inputs die with the closure. Their panes get no acknowledgement but
  // see the retirement channel disconnect, which also counts as retired.
  if (!spawned)
    return foundation::fail(std::string(foundation::message(spawned.error())));
  // The worker's end is seen through the mailboxes and retirement channels.
  spawned->detach();
  return {};
}

}  // namespace torvelane::market_worker
