/*
 * Runs the Rithmic provider on one thread: it takes live demand and catalogue requests from the
 * engine's queues, opens provider sessions for them, and sends events and replies back. While idle
 * it looks at live demand first, then serves one catalogue request with a short session of its
 * own; a live session also answers catalogue requests while it runs. A session is built, then
 * started, and its subscriptions go out only after the provider has reported its instruments. Two
 * counters run side by side: the provider's generation guards against stale callbacks, while the
 * runtime's own generation labels what the engine receives. If the environment monitors cannot
 * start, requests are only refused.
 */
#include "market_runtime/rithmic_live_runtime.hpp"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "market_engine/instrument.hpp"
#include "market_runtime/rithmic_environment.hpp"
#include "market_runtime/rithmic_live_events.hpp"
#include "market_runtime/rithmic_subscription.hpp"
#include "rithmic_protocol/credential_checks.hpp"

namespace torvelane::market_runtime {

namespace {

namespace rp = rithmic_protocol;
using foundation::MonotonicClock;
using rp::SessionState;
using Kind = RithmicLiveEventKind;

constexpr std::string_view RITHMIC_PROVIDER = "rithmic";

// Stays at the maximum instead of wrapping to 0, which rejections use for a missing generation. So
// 7 gives 8, and the largest value gives itself.
std::uint64_t saturating_next(std::uint64_t value) {
  return value == std::numeric_limits<std::uint64_t>::max() ? value : value + 1;
}

std::uint8_t class_byte(rp::RithmicFailureClass failure_class) {
  return static_cast<std::uint8_t>(failure_class);
}

// Gives 0 for an empty list; a list with generations 3 and 5 gives 5.
std::uint64_t largest_generation(const std::vector<MarketSelection>& selections) {
  std::uint64_t largest = 0;
  for (const auto& selection : selections)
    largest = std::max(largest, selection.instrument.session_generation);
  return largest;
}

// Selection texts: not blank, at most 256 bytes, no control characters.
bool valid_selection_text(std::string_view text) {
  return rp::is_valid_field_text(text);
}

rp::RithmicInstrumentEntry subscription_entry(const RithmicMarketSubscription& subscription) {
  rp::RithmicInstrumentEntry entry;
  entry.instrument.price_increment = subscription.price_increment;
  entry.instrument.instrument_id = subscription.instrument_id;
  entry.instrument.provider_symbol = subscription.provider_symbol;
  entry.instrument.display_symbol = subscription.display_symbol;
  entry.instrument.venue_id = subscription.venue_id;
  entry.instrument.price_scale = subscription.price_scale;
  entry.instrument.quantity_scale = subscription.quantity_scale;
  entry.entitlement_id = subscription.entitlement_id;
  // The stream flags are positional: trades, best bid and offer, then order book. Flags of 1, 0, 1
  // ask for trades and the book without the quote.
  entry.last_trades = subscription.streams[0] != 0;
  entry.best_bid_offer = subscription.streams[1] != 0;
  entry.order_book = subscription.streams[2] != 0;
  return entry;
}

// Exit ends the runtime thread, NoDemand goes back to the idle loop, and NewDemand carries a list
// that was already taken from the queue, so it must be passed on or it is lost.
enum class EndKind : std::uint8_t { Exit, NoDemand, NewDemand };
struct SessionEnd {
  EndKind kind = EndKind::NoDemand;
  std::vector<MarketSelection> demand;
  // The session's end was reported already (a failure, then a wait).
  bool reported = false;
};

// Holds all state of the runtime thread and is driven by a single call of run. Settings, queues
// and command sender are kept by reference and must outlive it. The session pointer is set only
// between build_session and drop_session, and the methods that dereference it rely on that.
class Runtime {
 public:
  // Seconds are capped at 1,000,000 before the conversion, because a huge setting would overflow
  // the nanosecond count; the cap amounts to 10^15 ns. A delay of 5 s and 250,000,000 ns becomes
  // 5.25 s.
  Runtime(const RithmicLiveSettings& settings, RithmicRuntimeQueues& queues, EngineCommandSender& commands,
          market_engine::ReconnectDelay delay)
      : settings_(settings),
        queues_(queues),
        commands_(commands),
        restart_delay_(std::chrono::seconds(std::min<std::uint64_t>(delay.seconds, 1'000'000)) +
                       std::chrono::nanoseconds(delay.nanoseconds)) {}

  void run() {
    auto monitors = EnvironmentMonitors::start(settings_.bus_address, queues_.doorbell);
    if (!monitors)
      return degraded();
    monitors_.emplace(std::move(*monitors));
    // Read once as the starting value; later changes arrive as monitor messages and are stored by
    // take_environment.
    network_available_ = monitors_->initial_network_available();
    idle();
    // The runtime ends abnormally, as a monitor that failed did, so that the
    // engine names it among the workers that panicked.
    if (auto fault = monitors_->stop())
      throw std::runtime_error(*fault);
  }

 private:
  // ---- events ----

  void send_live(Kind kind, std::uint8_t failure_class = NO_FAILURE_CLASS, LivePayload payload = {},
                 std::optional<std::uint64_t> generation = std::nullopt) {
    // Without an explicit generation the event carries the current one, so generation_ must be
    // advanced before the start of a new session is announced.
    RithmicLiveEvent event{kind, failure_class, generation.value_or(generation_), std::move(payload)};
    (void)send_live_provider_event(queues_.live_events, ProviderEvent{std::move(event)}, never_stop_,
                                   commands_);
  }

  void send_reply(CatalogueReply reply) {
    (void)send_provider_event(queues_.catalogue_events, ProviderEvent{std::move(reply)}, never_stop_,
                              commands_);
  }

  void reject(market_engine::ConsumerId consumer, std::uint64_t request_id, bool selection,
              std::optional<std::uint64_t> generation, std::uint32_t reason = CATALOGUE_REJECTED_BY_RUNTIME) {
    // The reason goes into both the reason and the code field, and a missing generation is sent as
    // 0. The consumer and request id let the engine match the refusal to its request.
    InstrumentRequestRejected rejection;
    rejection.reason = reason;
    rejection.generation = generation.value_or(0);
    rejection.provider = std::string(RITHMIC_PROVIDER);
    rejection.consumer = consumer;
    rejection.request_id = request_id;
    rejection.code = reason;
    rejection.selection = selection;
    send_reply(std::move(rejection));
  }

  void reject(const CatalogueRequest& request, std::optional<std::uint64_t> generation) {
    if (const auto* search = std::get_if<InstrumentSearchRequest>(&request))
      reject(search->consumer, search->request_id, false, generation);
    else {
      const auto& selection = std::get<InstrumentSelectionRequest>(request);
      reject(selection.consumer, selection.request_id, true, generation);
    }
  }

  // ---- degraded mode ----

  void degraded() {
    // Refuses every catalogue request and answers a non-empty live demand with an ended session,
    // until the live queue is closed. The event takes the demand's largest generation because
    // generation_ stays at 0 in this mode. Stops and empty lists need no answer, as no session
    // runs.
    for (;;) {
      for (auto request = queues_.catalogue_requests.try_recv(); request;
           request = queues_.catalogue_requests.try_recv())
        reject(*request, std::nullopt);
      auto command = queues_.live_requests.try_recv();
      if (!command) {
        if (command.error() == foundation::TryRecvError::Disconnected)
          return;
        wait_for_requests();
        continue;
      }
      if (const auto* wanted = std::get_if<RithmicSelections>(&*command);
          wanted && !wanted->selections.empty())
        send_live(Kind::SessionEnded, NO_FAILURE_CLASS, {}, largest_generation(wanted->selections));
    }
  }

  // ---- idle loop ----

  void idle() {
    // Each turn handles live demand before it takes at most one catalogue request, so a demand
    // that arrives during a catalogue session is seen before the next request. A closed queue of
    // either kind ends the loop, and the thread sleeps only after both were found empty.
    for (;;) {
      std::optional<std::vector<MarketSelection>> wanted;
      auto command = queues_.live_requests.try_recv();
      if (!command && command.error() == foundation::TryRecvError::Disconnected)
        return;
      if (command) {
        if (const auto* list = std::get_if<RithmicSelections>(&*command); list && !list->selections.empty()) {
          wanted = list->selections;
          // The newest list wins; a stop among them cancels it.
          for (auto next = queues_.live_requests.try_recv(); next && wanted;
               next = queues_.live_requests.try_recv()) {
            if (const auto* newer = std::get_if<RithmicSelections>(&*next))
              wanted = newer->selections;
            else if (std::holds_alternative<LiveStop>(*next))
              wanted.reset();
            if (wanted && wanted->empty())
              wanted.reset();
          }
        }
      }
      // A session that failed waits for the next demand itself and returns it here, so the loop
      // starts the following session directly instead of going back to the queue.
      while (wanted) {
        SessionEnd end = run_session(std::move(*wanted));
        wanted.reset();
        if (end.kind == EndKind::Exit)
          return;
        if (end.kind == EndKind::NewDemand)
          wanted = std::move(end.demand);
      }
      auto request = queues_.catalogue_requests.try_recv();
      if (!request) {
        if (request.error() == foundation::TryRecvError::Disconnected)
          return;
        wait_for_requests();
        continue;
      }
      if (!catalogue_session(std::move(*request)))
        return;
    }
  }

  // Without a session nothing is due until the engine asks for something:
  // the thread sleeps until a request queue, or the environment, has news.
  // The engine's stop reaches it the same way, as a stop message or closed
  // queues.
  void wait_for_requests() { (void)queues_.doorbell->wait_until(foundation::Deadline::never()); }

  // Picks the generation of the next live session. If a catalogue session has just handed out the
  // current number and the demand names it, the number is kept, so the selected instruments still
  // match. Otherwise it moves forward: from 4, a demand with largest 9 gives 9, and one with
  // largest 2 gives 5.
  void advance_generation_for(const std::vector<MarketSelection>& demand) {
    const std::uint64_t largest = largest_generation(demand);
    if (handed_out_ && *handed_out_ == generation_ && generation_ == largest)
      return;
    generation_ = std::max(largest, saturating_next(generation_));
    handed_out_.reset();
  }

  // Sleeps only when the previous live session could not be built or ended by a callback failure.
  // The whole thread sleeps, so requests wait in their queues meanwhile.
  void pause_before_restart() {
    if (park_before_restart_ && restart_delay_ > std::chrono::nanoseconds::zero())
      std::this_thread::sleep_for(restart_delay_);
  }

  // ---- the session ----

  bool build_session() {
    // Retry state, pending requests and readiness belong to one connection, so they are cleared
    // for the new session. If building fails, nothing is changed and false is returned.
    auto built = build_live_session(settings_.sessions);
    if (!built)
      return false;
    session_ = std::move(*built);
    reconnect_ = {};
    pending_searches_.clear();
    pending_selections_.clear();
    ready_.reset();
    return true;
  }

  // Stops the session before releasing it and forgets its demand and pending requests. It copes
  // with a session that is already gone, which happens after a failure because run_session calls
  // it again. The generation is kept, so later sessions count on from it.
  void drop_session() {
    if (session_)
      (void)session_->stop();
    session_.reset();
    held_.clear();
    pending_searches_.clear();
    pending_selections_.clear();
    ready_.reset();
  }

  SessionEnd run_session(std::vector<MarketSelection> demand) {
    // The generation moves first because every event sent below carries it. The restart flag is
    // read by the pause and then cleared, so one failure delays one start.
    advance_generation_for(demand);
    pause_before_restart();
    park_before_restart_ = false;
    if (!build_session()) {
      send_live(Kind::SessionEnded);
      // The end has been reported already, so the wait for new demand happens here, and the next
      // attempt is delayed.
      park_before_restart_ = true;
      return await_next_demand();
    }
    send_live(Kind::SessionStarted);
    // The demand is only stored at this point. It is submitted by a later pass, once discovery has
    // set ready_.
    held_ = std::move(demand);
    dirty_ = true;
    if (!start_session())
      send_live(Kind::SessionRecovering);

    for (;;) {
      if (auto end = session_pass()) {
        // An end after a failure was announced before the wait for new demand; a second
        // SessionEnded here would be a duplicate. A stop or a closed queue has not been announced
        // yet.
        if (!end->reported && end->kind != EndKind::NewDemand)
          send_live(Kind::SessionEnded);
        drop_session();
        return std::move(*end);
      }
      std::this_thread::sleep_for(RITHMIC_RUNTIME_PACE);
    }
  }

  // A session that ended by a failure: its end was reported already.
  SessionEnd end_after_failure(bool park) {
    // The session is dropped before the wait, which may last long, so no provider connection stays
    // open without demand. The park flag decides whether the next start is delayed: callback
    // failures set it, refused subscription lists do not.
    drop_session();
    park_before_restart_ = park;
    SessionEnd end = await_next_demand();
    end.reported = true;
    return end;
  }

  // One pass of the session loop; a value ends the session.
  std::optional<SessionEnd> session_pass() {
    // 1. Environment.
    if (auto message = monitors_->messages().try_recv()) {
      // Without the monitors the runtime would no longer learn of network or power changes, so a
      // stopped monitor ends the thread.
      if (message->kind == EnvironmentKind::MonitorStopped)
        return SessionEnd{EndKind::Exit, {}};
      take_environment(*message);
      // There are three outcomes. An error is reported as recovering. True counts as a new
      // session: the generation goes from 6 to 7, say, and the held demand is marked for
      // submission after the next discovery. False reports an end, yet the loop goes on, so a
      // later message can still bring a new start.
      auto applied = apply_environment_change(*session_, *session_->sink(), reconnect_, *message);
      if (!applied) {
        send_live(Kind::SessionRecovering);
      } else if (*applied) {
        generation_ = saturating_next(generation_);
        send_live(Kind::SessionStarted);
        dirty_ = true;
        ready_.reset();
      } else {
        send_live(Kind::SessionEnded);
      }
    } else if (message.error() == foundation::TryRecvError::Disconnected) {
      return SessionEnd{EndKind::Exit, {}};
    }

    // 2. Live commands.
    for (;;) {
      // Drains the queue, so of several lists only the last is kept for step 6. An empty list
      // means the same as a stop.
      auto command = queues_.live_requests.try_recv();
      if (!command) {
        if (command.error() == foundation::TryRecvError::Disconnected)
          return SessionEnd{EndKind::Exit, {}};
        break;
      }
      if (std::holds_alternative<LiveStop>(*command))
        return SessionEnd{EndKind::NoDemand, {}};
      if (const auto* list = std::get_if<RithmicSelections>(&*command)) {
        if (list->selections.empty())
          return SessionEnd{EndKind::NoDemand, {}};
        held_ = list->selections;
        dirty_ = true;
      }
    }

    // 3. Catalogue requests.
    for (;;) {
      auto request = queues_.catalogue_requests.try_recv();
      if (!request) {
        if (request.error() == foundation::TryRecvError::Disconnected)
          return SessionEnd{EndKind::Exit, {}};
        break;
      }
      submit_catalog_request(*request, true);
    }

    // 4. Catalogue responses.
    while (auto entry = session_->sink()->pop_secondary_event()) {
      // The entry has already been popped, so one from an earlier provider generation is discarded
      // here.
      if (!accepts_catalogue_entry(*entry))
        continue;
      if (auto selected = deliver_catalog_response(std::move(*entry)))
        send_reply(std::move(*selected));
    }

    // 5. Callback events.
    while (session_->sink()->has_pending()) {
      PollResult result = poll_session_events(MonotonicClock::now());
      if (std::holds_alternative<PollNothing>(result))
        break;
      if (auto* event = std::get_if<PollEvent>(&result)) {
        forward(std::move(event->popped));
      } else if (auto* retry = std::get_if<PollRetry>(&result)) {
        send_live(Kind::SessionRecovering, class_byte(retry->retry.failure_class));
        // Clearing readiness holds step 6 back until the reconnected session has discovered its
        // instruments again.
        ready_.reset();
      } else if (auto* failed = std::get_if<PollNoRetry>(&result)) {
        // The name is printed with an explicit length because a size and pointer do not promise a
        // terminating zero.
        std::fprintf(stderr, "Torvelane Rithmic live session failed: %.*s\n",
                     static_cast<int>(rp::name(failed->failure_class).size()),
                     rp::name(failed->failure_class).data());
        // Sent before the call below, which blocks until the engine asks again; in the other order
        // the engine would hear of the failure only after its next demand.
        send_live(Kind::SessionEnded, class_byte(failed->failure_class));
        return end_after_failure(true);
      } else {
        const std::string text = std::get<rp::ProviderCallbackError>(result).message();
        std::fprintf(stderr, "Torvelane Rithmic live callback failed: %s\n", text.c_str());
        send_live(Kind::SessionEnded);
        return end_after_failure(true);
      }
    }

    // 6. Subscriptions.
    if (dirty_ && ready_ && session_->owned_by_caller() && live_state() &&
        session_->generation() == *ready_) {
      // Reached only with unsent demand and a discovery that belongs to the current connection. If
      // ready_ is 3 and the session has moved on to 4, the demand waits for the next discovery.
      auto converted = rithmic_market_subscriptions(held_);
      if (!converted) {
        send_live(Kind::SessionEnded);
        return end_after_failure(false);
      }
      std::vector<rp::RithmicInstrumentEntry> entries;
      entries.reserve(converted->size());
      for (const auto& subscription : *converted)
        entries.push_back(subscription_entry(subscription));
      auto submitted = rp::submit_subscriptions(*session_->sink(), *ready_, entries);
      // Each refusal is handled in its own way. A full queue leaves both flags set, so the next
      // pass tries again. An invalid list would be refused again, so it ends the session. Other
      // refusals clear readiness and wait for a new discovery.
      if (submitted) {
        dirty_ = false;
      } else if (submitted.error() == rp::CommandRefusal::InvalidList) {
        send_live(Kind::SessionEnded);
        return end_after_failure(false);
      } else if (submitted.error() != rp::CommandRefusal::QueueFull) {
        ready_.reset();
      }
    }

    // 7. Reconnect.
    auto restarted = session_->restart_when_due(reconnect_, MonotonicClock::now());
    if (restarted && *restarted) {
      // Pending requests are refused under the old generation before the new number is stored, and
      // only then is the start announced. The demand must be submitted again because the new
      // connection has no subscriptions.
      generation_ = abandon_catalog_requests();
      send_live(Kind::SessionStarted);
      dirty_ = true;
      ready_.reset();
    }
    return std::nullopt;
  }

  // An invalidated session counts as live because it may still reconnect. Needs a session to be
  // set.
  bool live_state() const {
    const SessionState state = session_->state();
    return state == SessionState::Connecting || state == SessionState::Streaming ||
           state == SessionState::Invalidated;
  }

  // Keeps the runtime's own copy of the environment, which outlasts any session, so one built
  // later can be aligned with it. For network a non-zero value means available; for power, zero
  // means suspended.
  void take_environment(EnvironmentMessage message) {
    if (message.kind == EnvironmentKind::Network)
      network_available_ = message.value != 0;
    else if (message.kind == EnvironmentKind::Power)
      suspended_ = message.value == 0;
  }

  // Brings a new session into line with the environment and starts it when
  // allowed. The demand is marked wanted before a park, so that the session
  // starts once the network is back or the machine has woken.
  bool start_session() {
    auto& session = *session_;
    if (!network_available_ || suspended_) {
      if (!session.owned_by_caller() || session.state() == SessionState::Stopped)
        return false;
      session.set_connection_wanted(true);
      // A session just built has not seen earlier messages, so the stored state is applied to it,
      // the network first and then the suspend. True here means parked as intended, not connected.
      if (!network_available_ &&
          !apply_environment_change(session, *session.sink(), reconnect_, NETWORK_DOWN))
        return false;
      if (suspended_ && !apply_environment_change(session, *session.sink(), reconnect_, POWER_SUSPEND))
        return false;
      return true;
    }
    const SessionState state = session.state();
    // A session that is already connecting or streaming gives false too, as there is nothing to
    // start.
    if (!session.owned_by_caller() || state == SessionState::Connecting || state == SessionState::Streaming ||
        state == SessionState::Stopped)
      return false;
    session.set_connection_wanted(true);
    // The wish to connect is recorded, but the session cannot start yet. This counts as success
    // and leaves the start to a later step.
    if (state == SessionState::ReleasePending || session.suspended() || !session.network_available())
      return true;
    // An invalidated session had a connection before, so this start is marked as a retry rather
    // than an initial one.
    auto started = session.start_connection(state == SessionState::Invalidated ? rp::StartReason::Retry
                                                                               : rp::StartReason::Initial);
    return static_cast<bool>(started);
  }

  SessionEnd await_next_demand() {
    for (;;) {
      // Every message since the last wake: one ring may stand for several.
      for (;;) {
        // Drained completely before any sleep, since a message left behind might have no further
        // ring to announce it. There is no session to change, so the messages only update the
        // stored environment.
        auto message = monitors_->messages().try_recv();
        if (!message) {
          if (message.error() == foundation::TryRecvError::Disconnected)
            return SessionEnd{EndKind::Exit, {}};
          break;
        }
        if (message->kind == EnvironmentKind::MonitorStopped)
          return SessionEnd{EndKind::Exit, {}};
        take_environment(*message);
      }
      auto command = queues_.live_requests.try_recv();
      if (!command) {
        if (command.error() == foundation::TryRecvError::Disconnected)
          return SessionEnd{EndKind::Exit, {}};
        wait_for_requests();
        continue;
      }
      // The first list decides: a filled one starts the next session, an empty one sends the
      // runtime back to idle, just as a stop does.
      if (const auto* list = std::get_if<RithmicSelections>(&*command)) {
        if (!list->selections.empty())
          return SessionEnd{EndKind::NewDemand, list->selections};
        return SessionEnd{EndKind::NoDemand, {}};
      }
      if (std::holds_alternative<LiveStop>(*command))
        return SessionEnd{EndKind::NoDemand, {}};
    }
  }

  // ---- callback events ----

  PollResult poll_session_events(MonotonicClock::time_point now) {
    return market_runtime::poll_session_events(*session_, *session_->sink(), reconnect_, now);
  }

  void forward(rp::PoppedCallback popped) {
    // Both values are read before the callback is moved into the conversion, which empties it.
    const bool discovered = std::holds_alternative<rp::InstrumentsDiscovered>(popped.event.value);
    const std::uint64_t generation = popped.generation;
    if (auto event = live_event_of(std::move(popped), generation_)) {
      if (discovered)
        ready_ = generation;
      (void)send_live_provider_event(queues_.live_events, ProviderEvent{std::move(*event)}, never_stop_,
                                     commands_);
    }
  }

  // ---- catalogue requests ----

  void submit_catalog_request(const CatalogueRequest& request, bool live) {
    // Sends one request to the session's worker, or refuses it at once when the session is
    // unusable or a field is invalid. The answer comes later through deliver_catalog_response. The
    // live flag tells a request made during a live session from one that has a session of its own.
    const std::optional<std::uint64_t> generation = generation_;
    if (!session_ || !session_->owned_by_caller() || !live_state() || session_->generation() == 0)
      return reject(request, generation);
    if (const auto* select = std::get_if<InstrumentSelectionRequest>(&request)) {
      // The exchange is the Rithmic market-data entitlement of an instrument.
      if (select->request_id == 0 || select->request_word == 0 ||
          !valid_selection_text(select->provider_symbol) || !valid_selection_text(select->venue_id))
        return reject(request, generation);
      rp::SelectInstrument command;
      command.symbol = select->provider_symbol;
      command.exchange = select->venue_id;
      command.entitlement_id = select->venue_id;
      command.request_id = select->request_id;
      command.catalogue_id = select->request_word;
      command.best_bid_offer = true;
      // During a live session the command only resolves the instrument and has the trade and book
      // flags set. In a catalogue session all three are false.
      command.last_trades = live;
      command.order_book = live;
      command.resolve_only = live;
      if (!session_->sink()->try_send_worker_command(session_->generation(),
                                                     rp::SessionWorkerCommand{std::move(command)}))
        return reject(request, generation);
      // Recorded only after the command was accepted, so a refused request leaves nothing that
      // could be answered twice. The response carries just the request id, and this entry leads it
      // back to its consumer.
      pending_selections_[select->request_id] = select->consumer;
      return;
    }
    const auto& search = std::get<InstrumentSearchRequest>(request);
    // Limits from 1 up to and including RITHMIC_SEARCH_LIMIT_MAX pass; 0 is refused, and so is a
    // request id of 0.
    if (search.request_id == 0 || search.limit < 1 || search.limit > RITHMIC_SEARCH_LIMIT_MAX ||
        !rp::is_valid_field_text(search.query))
      return reject(request, generation);
    rp::SearchInstruments command;
    command.search_text = search.query;
    command.request_id = search.request_id;
    command.limit = search.limit;
    command.pattern = 0;
    if (!session_->sink()->try_send_worker_command(session_->generation(),
                                                   rp::SessionWorkerCommand{std::move(command)}))
      return reject(request, generation);
    pending_searches_[search.request_id] = search.consumer;
  }

  bool accepts_catalogue_entry(const rp::PoppedCatalogueEvent& entry) const {
    return session_->owned_by_caller() && live_state() && entry.generation == session_->generation();
  }

  market_engine::ProviderInstrument provider_instrument(const rp::RithmicInstrument& instrument,
                                                        const std::string& entitlement) {
    market_engine::ProviderInstrument made;
    made.price_increment = instrument.price_increment;
    made.provider = std::string(RITHMIC_PROVIDER);
    made.instrument_id = instrument.instrument_id;
    made.provider_symbol = instrument.provider_symbol;
    made.display_symbol = instrument.display_symbol;
    made.venue_id = instrument.venue_id;
    made.entitlement_id = entitlement;
    // Both fields take the runtime's generation rather than the provider's. A demand that names
    // this number later lets advance_generation_for recognise the session that made the selection.
    made.session_generation = generation_;
    made.selection_generation = generation_;
    made.price_scale = instrument.price_scale;
    made.quantity_scale = instrument.quantity_scale;
    return made;
  }

  // A selection result for the caller to send; search results and
  // rejections are sent here.
  std::optional<CatalogueReply> deliver_catalog_response(rp::PoppedCatalogueEvent entry) {
    if (auto* results = std::get_if<rp::CatalogueSearchResults>(&entry.event.value)) {
      // Extracting finds and removes the entry in one step, so a repeated response for the same id
      // finds nothing and is dropped.
      auto pending = pending_searches_.extract(results->request_id);
      if (pending.empty())
        return std::nullopt;
      InstrumentSearchResult reply;
      reply.consumer = pending.mapped();
      reply.provider = std::string(RITHMIC_PROVIDER);
      reply.request_id = results->request_id;
      reply.hits = std::move(results->rows);
      send_reply(std::move(reply));
      return std::nullopt;
    }
    if (auto* selected = std::get_if<rp::CatalogueSelection>(&entry.event.value)) {
      auto pending = pending_selections_.extract(selected->request_id);
      if (pending.empty())
        return std::nullopt;
      InstrumentSelectionResult reply;
      reply.consumer = pending.mapped();
      reply.provider = std::string(RITHMIC_PROVIDER);
      reply.request_id = selected->request_id;
      reply.instrument = provider_instrument(selected->instrument, selected->entitlement_id);
      last_selection_tag_ = selected->tag;
      return CatalogueReply{std::move(reply)};
    }
    const auto& rejected = std::get<rp::CatalogueRejected>(entry.event.value);
    const std::uint8_t kind = rejected.reason;
    // Kinds 1, 2, 3 and 5 answer selections and the others answer searches. The two maps are
    // separate, so a wrong choice here would miss the consumer and leave the request pending.
    const bool selection = kind == 1 || kind == 2 || kind == 3 || kind == 5;
    auto& map = selection ? pending_selections_ : pending_searches_;
    auto pending = map.extract(rejected.request_id);
    if (pending.empty())
      return std::nullopt;
    // Kinds 0 to 3 are shifted up by one, so kind 2 becomes reason 3. Higher kinds share the
    // runtime's general reason.
    const std::uint32_t reason = kind <= 3 ? kind + 1u : CATALOGUE_REJECTED_BY_RUNTIME;
    reject(pending.mapped(), rejected.request_id, selection, generation_, reason);
    return std::nullopt;
  }

  // Refuses everything still pending under the current generation and returns the next number
  // without storing it; the caller assigns it. With generation_ at 6 the refusals carry 6 and the
  // result is 7.
  std::uint64_t abandon_catalog_requests() {
    for (const auto& [request_id, consumer] : pending_searches_)
      reject(consumer, request_id, false, generation_);
    for (const auto& [request_id, consumer] : pending_selections_)
      reject(consumer, request_id, true, generation_);
    pending_searches_.clear();
    pending_selections_.clear();
    return saturating_next(generation_);
  }

  bool pending_requests() const { return !pending_searches_.empty() || !pending_selections_.empty(); }

  // Serves one request with a session of its own until the first selection
  // is answered or the session fails. False when the runtime must end.
  bool catalogue_session(CatalogueRequest first) {
    if (!build_session()) {
      // No session existed, so the refusal carries no generation. The pause keeps a run of
      // requests from retrying the build without a break, and the runtime goes on afterwards.
      reject(first, std::nullopt);
      if (restart_delay_ > std::chrono::nanoseconds::zero())
        std::this_thread::sleep_for(restart_delay_);
      return true;
    }
    // Advanced before the request is submitted, because both refusals and the selected instrument
    // are stamped with it. The start comes before the submit, which refuses requests while the
    // session is not live.
    generation_ = saturating_next(generation_);
    (void)start_session();
    submit_catalog_request(first, false);
    // The exits from the loop below go through here, so the session is dropped each time. The
    // argument becomes the return value, where false ends the runtime.
    const auto finish = [this](bool keep_running) {
      drop_session();
      return keep_running;
    };
    for (;;) {
      if (auto message = monitors_->messages().try_recv()) {
        if (message->kind == EnvironmentKind::MonitorStopped)
          return finish(false);
        take_environment(*message);
        auto applied = apply_environment_change(*session_, *session_->sink(), reconnect_, *message);
        if (!applied)
          return finish(false);
        // The change made a new connection, so requests sent over the old one are refused and the
        // session ends. With nothing pending, only the generation moves on.
        if (*applied) {
          if (pending_requests()) {
            generation_ = abandon_catalog_requests();
            return finish(true);
          }
          generation_ = saturating_next(generation_);
        }
      } else if (message.error() == foundation::TryRecvError::Disconnected) {
        return finish(false);
      }

      for (;;) {
        auto request = queues_.catalogue_requests.try_recv();
        if (!request) {
          if (request.error() == foundation::TryRecvError::Disconnected)
            return finish(false);
          break;
        }
        submit_catalog_request(*request, false);
      }

      while (auto entry = session_->sink()->pop_secondary_event()) {
        if (!accepts_catalogue_entry(*entry))
          continue;
        // Search results and refusals are sent inside the call and the session continues; only a
        // selection comes back and ends it.
        auto selected = deliver_catalog_response(std::move(*entry));
        if (!selected)
          continue;
        // The session is stopped before the reply goes out, so the consumer does not receive the
        // instrument while this connection is still open.
        if (!session_->stop()) {
          const auto& result = std::get<InstrumentSelectionResult>(*selected);
          if (last_selection_tag_ <= 1)
            reject(result.consumer, result.request_id, true, generation_);
          return finish(false);
        }
        send_reply(std::move(*selected));
        // Lets the next live session keep this number: if the instrument was stamped 8 and the
        // demand's largest is 8, that session runs as 8 instead of 9.
        handed_out_ = generation_;
        return finish(true);
      }

      while (session_->sink()->has_pending()) {
        // Accepted events are dropped, since a catalogue session forwards no market data. Polling
        // is still needed because it is what tells the session about discovery, heartbeats and
        // failures.
        PollResult result = poll_session_events(MonotonicClock::now());
        if (std::holds_alternative<PollNothing>(result) || std::holds_alternative<PollRetry>(result))
          break;
        if (std::holds_alternative<PollNoRetry>(result) ||
            std::holds_alternative<rp::ProviderCallbackError>(result)) {
          // A final failure refuses what is pending and ends this session only; the runtime
          // returns to its idle loop.
          generation_ = abandon_catalog_requests();
          return finish(true);
        }
      }

      auto restarted = session_->restart_when_due(reconnect_, MonotonicClock::now());
      // Requests sent before a reconnect are refused rather than sent again, and the session stays
      // open for new ones.
      if (restarted && *restarted)
        generation_ = abandon_catalog_requests();
      std::this_thread::sleep_for(RITHMIC_RUNTIME_PACE);
    }
  }

  const RithmicLiveSettings& settings_;
  RithmicRuntimeQueues& queues_;
  EngineCommandSender& commands_;
  const std::chrono::nanoseconds restart_delay_;
  // Sends wait only while the coordinator's queue is full; this runtime is
  // stopped through its queues, never through a flag.
  const std::atomic<bool> never_stop_{false};

  std::optional<EnvironmentMonitors> monitors_;
  // The last known environment. Both values are kept across sessions.
  bool network_available_ = true;
  bool suspended_ = false;
  std::unique_ptr<rp::RithmicProviderSession> session_;
  std::vector<MarketSelection> held_;
  // Set while held_ has not been submitted to the current connection, and cleared once a
  // submission is accepted.
  bool dirty_ = false;
  // The provider generation whose instruments were discovered; empty while subscriptions must
  // wait.
  std::optional<std::uint64_t> ready_;
  // The generation the engine sees. It never goes down, and it stays at the maximum once it gets
  // there.
  std::uint64_t generation_ = 0;
  std::optional<std::uint64_t> handed_out_;
  rp::ReconnectState reconnect_;
  // Consumers waiting for an answer, by request id. Searches and selections are kept apart, so the
  // same id may occur in both.
  std::map<std::uint64_t, market_engine::ConsumerId> pending_searches_;
  std::map<std::uint64_t, market_engine::ConsumerId> pending_selections_;
  bool park_before_restart_ = false;
  // Stored by deliver_catalog_response for catalogue_session, which reads it when stopping the
  // session fails.
  std::uint8_t last_selection_tag_ = 0;
};

}  // namespace

void RithmicLiveRuntime::run(RithmicRuntimeQueues& queues, EngineCommandSender& commands,
                             market_engine::ReconnectDelay reconnect_delay) {
  // The idle wait dereferences the doorbell without a check, so the caller must supply one; the
  // assert is absent from builds with NDEBUG.
  assert(queues.doorbell != nullptr);
  Runtime runtime(settings_, queues, commands, reconnect_delay);
  // Blocks until the runtime ends. A monitor fault leaves as an exception, and all session state
  // goes with the local object.
  runtime.run();
}

std::unique_ptr<RithmicRuntime> make_rithmic_live_runtime() {
  return std::make_unique<RithmicLiveRuntime>(RithmicLiveSettings{});
}

}  // namespace torvelane::market_runtime
