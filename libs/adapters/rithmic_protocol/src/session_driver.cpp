/*
 * Runs one provider session from start to end on the calling thread. It logs in, publishes the
 * timings and discovery events to the sink, subscribes the configured instruments one by one, and
 * then hands over to session_worker_loop. Messages collected on the way are kept in a
 * PendingMessages queue that the loop receives, so they are not lost. The shared stop flag is read
 * between steps, and failures reach the sink as an invalidation with a class and a terminal flag.
 */
#include "rithmic_protocol/session_driver.hpp"

#include "rithmic_protocol/credential_record.hpp"
#include "rithmic_protocol/framed_io.hpp"
#include "rithmic_protocol/logged_in_session.hpp"
#include "rithmic_protocol/session_receive.hpp"
#include "rithmic_protocol/session_worker.hpp"

namespace torvelane::rithmic_protocol {

using foundation::fail;
using foundation::MonotonicClock;
using foundation::Result;
using Kind = SessionFailureKind;

namespace {

// When the sum has no valid value, the farthest possible time is used instead of one that has
// wrapped into the past.
net::MonotonicTime after_now(foundation::Duration duration) {
  const auto now = MonotonicClock::now();
  return net::checked_deadline(now, duration).value_or(net::MonotonicTime::max());
}

bool names(const RithmicInstrument& instrument, std::string_view symbol, std::string_view exchange) {
  return instrument.provider_symbol == symbol && instrument.venue_id == exchange;
}

// Keeps its own share of the socket, so the shutdown still works after the session has been moved
// into logout_and_close.
struct ShutdownOnExit {
  net::SharedSocket socket;
  ~ShutdownOnExit() {
    if (socket)
      socket->shutdown_both();
  }
};

class Driver {
 public:
  // Only references are kept, so the inputs must outlive the driver, and the config, sink and stop
  // pointers must not be null.
  explicit Driver(ProviderSessionInputs& inputs)
      : in_(inputs), config_(*inputs.config), sink_(*inputs.sink), stop_(*inputs.stop) {}

  void run(const SessionTarget& target) {
    // If the sink refuses this first event, the run ends before the secret is parsed or a
    // connection opened.
    if (!emit(ProviderCallbackEvent{DiscoveryStarted{}}))
      return;
    auto session = log_in(target);
    if (!session)
      return;
    // The abort slot shares the socket, so dropping the session alone would
    // leave it open until the slot lets go: every ending shuts it down.
    const ShutdownOnExit shutdown{session->connection.websocket().socket()};
    // The timings must be in range and accepted by the sink before the discovery events go out.
    // Either refusal ends the session as a terminal failure, without a logout.
    if (!check_post_login_timing(session->heartbeat_interval, config_.transport.request_timeout,
                                 config_.message_silence_timeout) ||
        !sink_.publish_timing(SessionTiming{in_.sink_generation, session->heartbeat_interval,
                                            config_.transport.request_timeout,
                                            config_.message_silence_timeout})) {
      invalidate(RithmicFailureClass::MalformedMessage, true);
      return;
    }
    const DiscoveredSystem system{RITHMIC_PROVIDER_ID, "RITHMIC_TEST", "Test"};
    // A refused event raises the stop flag, so it ends through the same logout as a stop from
    // outside. If the first event is refused, the second is not sent.
    if (!emit(ProviderCallbackEvent{SystemsDiscovered{{system}}}) ||
        !emit(ProviderCallbackEvent{AuthenticationChanged{in_.session_generation, AUTHENTICATION_ACCEPTED}}))
      stop_.store(true);
    if (stop_.load()) {
      (void)logout_and_close(std::move(*session));
      return;
    }

    PendingMessages pending;
    if (auto subscribed = subscribe_all(*session, pending); !subscribed) {
      // The flag is checked besides the error because a stop can show up as another failure, for
      // instance when the socket is shut down under a read. Such an ending is not reported as a
      // failure.
      if (subscribed.error() != Kind::Stopped && !stop_.load()) {
        const auto classified = classify_session_failure(subscribed.error());
        invalidate(classified.failure_class, classified.terminal);
      }
      return;
    }
    // Instruments are announced only after all their subscriptions have succeeded.
    InstrumentsDiscovered discovered;
    discovered.generation = in_.session_generation;
    for (const RithmicInstrumentEntry& entry : config_.instruments)
      discovered.instruments.push_back(entry.instrument);
    if (!emit(ProviderCallbackEvent{std::move(discovered)}))
      stop_.store(true);
    if (stop_.load()) {
      (void)logout_and_close(std::move(*session));
      return;
    }

    const WorkerOutcome outcome =
        session_worker_loop(*session, config_, in_.session_generation, in_.stop, *in_.commands,
                            in_.sink_generation, sink_, std::move(pending));
    // A stop wins over the loop's outcome: a failure found at the same time is not reported, and
    // the session logs out.
    if (stop_.load()) {
      (void)logout_and_close(std::move(*session));
      return;
    }
    if (outcome.failure)
      invalidate(outcome.failure->failure_class, outcome.failure->terminal);
  }

 private:
  bool emit(ProviderCallbackEvent&& event) {
    return validate_provider_callback(in_.sink_generation, sink_, std::move(event));
  }
  void invalidate(RithmicFailureClass failure_class, bool terminal) {
    sink_.invalidate(in_.sink_generation, failure_class, terminal);
  }

  // Steps 2 to 6: the secret is gone before anything is reported.
  std::optional<LoggedInSession> log_in(const SessionTarget& target) {
    auto credentials = parse_credential_record(in_.credential_secret.bytes());
    if (!credentials) {
      in_.credential_secret.wipe();
      invalidate(RithmicFailureClass::Authentication, true);
      return std::nullopt;
    }
    auto tls =
        target.anchors != nullptr ? build_tls_client_config(*target.anchors) : build_tls_client_config();
    // Starts out as a failure so that a TLS setup error skips the login and is handled with the
    // login errors below. The Stopped value is only a filler, since a good TLS setup means the
    // login result replaces it.
    Result<LoggedInSession, Kind> session = fail(tls ? Kind::Stopped : tls.error());
    if (tls) {
      session = connect_and_login(target.endpoint, *credentials, {config_.app_name, config_.app_version},
                                  config_.transport, in_.stop, in_.abort.get(), std::move(*tls),
                                  LoginPlant::Ticker);
    }
    // Reached on success and failure alike, so the secret does not outlast the login attempt.
    in_.credential_secret.wipe();
    if (session) {
      session->request_marker = REQUEST_MARKER_NONE;
      return std::move(*session);
    }
    const Kind kind = session.error();
    if (kind == Kind::Stopped || stop_.load())
      return std::nullopt;
    // Only a rejected login adds an authentication event before the invalidation. Its result is
    // ignored because the session ends either way.
    if (kind == Kind::LoginRejected)
      (void)emit(
          ProviderCallbackEvent{AuthenticationChanged{in_.session_generation, AUTHENTICATION_REJECTED}});
    const auto classified = classify_session_failure(kind);
    invalidate(classified.failure_class, classified.terminal);
    return std::nullopt;
  }

  Result<void, Kind> send(LoggedInSession& session, const RithmicRequest& request) {
    // The deadline is renewed for each request, so time spent on earlier ones does not count
    // against it.
    session.connection.set_deadline(after_now(config_.transport.request_timeout));
    return send_request(session.connection, request);
  }

  // Sends market data, then depth updates, then a snapshot request for each instrument, and waits
  // for each answer before the next request. The last two are sent only if the order book is
  // wanted: two instruments, one with an order book, make 3 + 1 = 4 requests. The first failure
  // ends the whole run of subscriptions.
  Result<void, Kind> subscribe_all(LoggedInSession& session, PendingMessages& pending) {
    std::size_t queued = 0;
    const auto timeout = config_.transport.request_timeout;
    for (const RithmicInstrumentEntry& entry : config_.instruments) {
      const RithmicInstrument& instrument = entry.instrument;
      const RithmicRequest subscribe{RithmicRequest::MarketDataUpdate{
          instrument.provider_symbol, instrument.venue_id, SubscriptionAction::Subscribe, entry.last_trades,
          entry.best_bid_offer, entry.order_book}};
      if (auto sent = send(session, subscribe); !sent)
        return sent;
      // Checked between send and wait, so a stop need not sit through the response timeout.
      if (stop_.load())
        return fail(Kind::Stopped);
      if (auto answered = await_subscription_response(session, timeout, SubscriptionResponseKind::MarketData,
                                                      queued, pending);
          !answered)
        return answered;
      if (!entry.order_book)
        continue;
      const RithmicRequest depth{RithmicRequest::DepthByOrderUpdates{
          instrument.provider_symbol, instrument.venue_id, SubscriptionAction::Subscribe}};
      if (auto sent = send(session, depth); !sent)
        return sent;
      if (auto answered =
              await_subscription_response(session, timeout, SubscriptionResponseKind::Depth, queued, pending);
          !answered)
        return answered;
      // The snapshot is requested only after depth updates are confirmed, so changes that arrive
      // while it is being collected are queued rather than missed.
      const RithmicRequest snapshot{
          RithmicRequest::DepthByOrderSnapshot{instrument.provider_symbol, instrument.venue_id}};
      if (auto sent = send(session, snapshot); !sent)
        return sent;
      if (auto collected = collect_snapshot(session, instrument, pending); !collected)
        return collected;
    }
    return {};
  }

  // Reads messages until a complete snapshot end arrives and queues them all for the worker loop,
  // including those that are not part of the snapshot. The single deadline covers the whole
  // snapshot; a steady flow of messages does not extend it.
  Result<void, Kind> collect_snapshot(LoggedInSession& session, const RithmicInstrument& instrument,
                                      PendingMessages& pending) {
    const auto deadline = after_now(config_.transport.request_timeout);
    std::uint64_t depth_entries = 0;
    for (std::size_t count = 1;; ++count) {
      auto message = receive_message(session, deadline);
      if (!message)
        return fail(message.error());
      if (inbound_form(*message) == InboundForm::SearchCompleted)
        session.request_marker = REQUEST_MARKER_NONE;
      // A reject or a forced logout ends the collection; other control responses are queued like
      // the rest.
      if (const auto* control = std::get_if<ControlResponse>(&*message)) {
        if (std::holds_alternative<ControlResponse::Reject>(control->value) ||
            std::holds_alternative<ControlResponse::ForcedLogout>(control->value))
          return fail(Kind::ProtocolViolation);
      }
      // The market alternative holds an optional that may be empty, so both layers are tested
      // before the snapshot is looked for. A null pointer means some other message.
      auto* market = std::get_if<std::optional<RithmicMarketMessage>>(&*message);
      auto* snapshot = market != nullptr && market->has_value()
                           ? std::get_if<RithmicDepthSnapshot>(&(*market)->value)
                           : nullptr;
      if (snapshot != nullptr) {
        if (auto* orders = std::get_if<RithmicDepthSnapshot::Orders>(&snapshot->value)) {
          if (!names(instrument, orders->symbol, orders->exchange))
            return fail(Kind::ProtocolViolation);
          // The total runs over all order messages of this snapshot, not per message: with a limit
          // of 5, messages of 3 and 2 entries pass and one more entry fails.
          depth_entries += orders->orders.size();
          if (depth_entries > MAX_SNAPSHOT_DEPTH_ENTRIES)
            return fail(Kind::ProtocolViolation);
        } else {
          auto& end = std::get<RithmicDepthSnapshot::End>(snapshot->value);
          if (!end.complete)
            return fail(Kind::ProtocolViolation);
          if (end.identity) {
            if (!names(instrument, end.identity->symbol, end.identity->exchange))
              return fail(Kind::ProtocolViolation);
          } else {
            // An end without a name is given the requested instrument's, so that a later reader of
            // the queue can tell whose snapshot it closes. This writes into the message itself and
            // so must come before the move.
            end.identity = RithmicSymbolExchange{instrument.provider_symbol, instrument.venue_id};
          }
          pending.push_back(std::move(*message));
          return {};
        }
      }
      pending.push_back(std::move(*message));
      // The end message returns before this test, so it may be the last one allowed. With a limit
      // of 3, two order messages and an end pass, while a third message that is not the end fails.
      if (count >= MAX_SNAPSHOT_MESSAGES)
        return fail(Kind::ProtocolViolation);
    }
  }

  ProviderSessionInputs& in_;
  const RithmicSessionConfig& config_;
  CallbackSink& sink_;
  std::atomic<bool>& stop_;
};

}  // namespace

void run_provider_session(ProviderSessionInputs&& inputs, const SessionTarget& target) {
  Driver(inputs).run(target);
}

}  // namespace torvelane::rithmic_protocol
