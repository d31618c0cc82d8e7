/*
 * Delivers events pushed by the market engine to the session that owns the consumer id, and starts
 * such sessions. route_pushed_event picks the session, then offers the event in turn to the
 * start-up exchange, the catalogue answers, a running recovery and the general dispatch, which
 * turn it into messages on the session's mailbox. The session's startup_selection and
 * recovery_reason decide which of these takes it. Troubles that concern one pane are posted as
 * statuses; an error in the returned result is kept for events or answers that cannot be handled
 * at all.
 */
#include "market_worker/event_routing.hpp"

#include <cstdio>
#include <utility>

#include "chart_integration/shown_price.hpp"
#include "market_worker/session_commands.hpp"
#include "platform_notifications/user_notification.hpp"
#include "terminal_ui/order_book_ladder.hpp"

namespace torvelane::market_worker {

namespace {

using market_runtime::PushedEventKind;

// These are compared with the engine's error text word for word in start_provider_session. If
// either wording changes, the metadata refresh there no longer starts and the error is returned to
// the caller instead.
constexpr std::string_view STALE_SESSION = "provider instrument session is stale";
constexpr std::string_view STALE_SELECTION = "provider instrument selection is stale";
constexpr std::string_view SELECTION_CONFLICTS = "provider instrument selection conflicts";

// Codes without a case of their own, 4 and 6 among them, read as permanent, so an unknown class
// does not suggest that waiting will help.
std::string_view failure_class_text(std::uint32_t code) {
  switch (code) {
    case 0:
      return "retryable";
    case 1:
      return "offline";
    case 2:
      return "cancelled";
    case 3:
      return "permanent";
    case 5:
      return "corrupt local state";
    case 7:
      return "unauthenticated";
    default:
      return "permanent";
  }
}

// Codes without a case fall back to the general "market demand", so a stage number added elsewhere
// still gives a readable sentence.
std::string_view failure_stage_text(std::uint32_t code) {
  switch (code) {
    case 1:
      return "provider history";
    case 2:
      return "canonical validation";
    case 3:
      return "memory install";
    case 4:
      return "aggregation";
    case 9:
      return "history/live handoff";
    case 10:
      return "publication";
    case 12:
      return "chart install";
    case 13:
      return "provider realtime";
    default:
      return "market demand";
  }
}

std::string with_provider(std::string_view provider, std::string_view rest) {
  std::string text(provider_display_name(provider));
  text += rest;
  return text;
}

// A refused status-class push is followed by one error status carrying why.
void post_or_report(MarketSession& session, PresentationMessage message) {
  // The message is moved into the push, so a refusal is reported and not retried. The result of
  // that report is ignored, which stops a full mailbox from causing one report after another.
  const MailboxPushResult pushed = session.mailbox.push(std::move(message));
  if (pushed != MailboxPushResult::Accepted)
    (void)session.post_status(push_failure_text(pushed), 4);
}

// Outcome of comparing an event's generation with the session's. With the session at 5, an event
// at 5 is handled, one at 4 is a leftover of an earlier selection and is dropped, and one at 6 is
// ahead of what the session knows.
enum class GenerationCheck : std::uint8_t { Handle, Drop, Advanced };
GenerationCheck check_generation(std::uint64_t event, std::uint64_t session) {
  if (event == session)
    return GenerationCheck::Handle;
  return event < session ? GenerationCheck::Drop : GenerationCheck::Advanced;
}

std::string_view direction_text(market_runtime::PriceAlertCondition condition) {
  switch (condition) {
    case market_runtime::PriceAlertCondition::Crossing:
      return "crossed";
    case market_runtime::PriceAlertCondition::CrossingUp:
      return "crossed up through";
    case market_runtime::PriceAlertCondition::CrossingDown:
      return "crossed down through";
    case market_runtime::PriceAlertCondition::GreaterThan:
      return "moved above";
    case market_runtime::PriceAlertCondition::LessThan:
      return "moved below";
  }
  // Reached for a value outside the enumerators; the switch has no default, so a compiler can warn
  // when a new condition lacks its text.
  return "crossed";
}

// Codes 1 to 3 give 0; everything else, code 0 included, gives 1. The flag travels beside the
// rejection in the catalogue outcome.
std::uint8_t rejection_flag(std::uint32_t code) {
  return (code >= 1 && code <= 3) ? 0 : 1;
}

// Returns the text and sets phase on every path. The two numberings differ: state 2 becomes phase
// 3 and state 3 becomes phase 4. Phase 2 does not come from here; start_provider_session posts it
// for a session ready to search.
std::string provider_state_text(std::string_view provider, std::uint32_t state, std::uint8_t& phase) {
  switch (state) {
    case 0:
      phase = 0;
      return with_provider(provider, " realtime is disconnected");
    case 1:
      phase = 1;
      return with_provider(provider, " realtime is connecting");
    case 2:
      phase = 3;
      return with_provider(provider, " history and realtime are current");
    case 3:
      phase = 4;
      return with_provider(provider, " realtime is recovering; retained history remains visible");
    default:
      phase = 5;
      return with_provider(provider, " realtime stopped");
  }
}

// Turns the series phase into a status for the pane. The engine's own text is preferred in phases
// 1, 2 and 5, with a built sentence as fallback; phases 3 and 4 use fixed wording. Unknown phases
// are ignored.
void route_realtime_state(MarketSession& session, const market_runtime::RealtimeState& state) {
  const std::string_view provider = session.instrument.provider;
  switch (state.phase) {
    case 1:
    case 2:
      // Once the handoff has been reported as current, later loading phases stay silent, so they
      // do not replace the current status with a loading one.
      if (session.live_handoff_current == 0)
        post_or_report(
            session,
            {StatusMessage{state.status_text ? *state.status_text
                                             : "Market runtime is loading current " +
                                                   std::string(provider_display_name(provider)) + " coverage",
                           0}});
      return;
    case 3:
      post_or_report(
          session,
          {StatusMessage{with_provider(provider, " history is loaded; connecting the live edge"), 0}});
      return;
    case 4:
      // Set before the post, so the flag holds even if the mailbox refuses the status.
      session.live_handoff_current = 1;
      post_or_report(session,
                     {StatusMessage{with_provider(provider, " history/live handoff is current"), 1}});
      return;
    case 5:
      post_or_report(session, {StatusMessage{state.status_text ? *state.status_text
                                                               : with_provider(provider, " realtime failed"),
                                             4}});
      return;
    default:
      return;
  }
}

// Drops a book without a status when it is missing, belongs to another instrument or entitlement,
// or has a revision below the session generation. A failed ladder build is dropped in the same
// way.
void route_order_book(MarketSession& session, const market_runtime::OrderBookEvent& event) {
  if (!event.book)
    return;
  const auto& book = *event.book;
  const auto& instrument = session.instrument;
  if (book.provider_id != instrument.provider || book.instrument_id != instrument.instrument_id ||
      book.entitlement_id != instrument.entitlement_id || book.revision < instrument.session_generation ||
      instrument.price_scale > market_engine::MAX_DECIMAL_SCALE ||
      instrument.quantity_scale > market_engine::MAX_DECIMAL_SCALE)
    return;
  terminal_ui::OrderBookLadderRequest request;
  request.price_increment = instrument.price_increment;
  request.provider_id = instrument.provider;
  request.instrument_id = instrument.instrument_id;
  request.entitlement_id = instrument.entitlement_id;
  // Takes the book's revision, which may be ahead of the instrument's session generation, as the
  // check above sets just a lower limit.
  request.session_generation = book.revision;
  request.selection_generation = instrument.selection_generation;
  // The narrowing casts rely on the MAX_DECIMAL_SCALE limits checked above; without them a large
  // scale would be cut to its low eight bits.
  request.price_scale = static_cast<std::uint8_t>(instrument.price_scale);
  request.quantity_scale = static_cast<std::uint8_t>(instrument.quantity_scale);
  auto ladder = terminal_ui::build_order_book_rows(request, book);
  if (!ladder)
    return;
  post_or_report(session, {OrderBookMessage{std::move(*ladder)}});
}

// Sends a desktop notification and then tells the pane. The body is built first, because the alert
// is moved into the pane's message at the end.
void route_price_alert(MarketSession& session, market_runtime::FiredPriceAlert alert) {
  // Without shared cells the marker value makes price_alert_body fall back to the instrument's own
  // scale. Relaxed order is enough, since the number is used alone and no other data is read on
  // the strength of it.
  std::string body = price_alert_body(
      alert, session.cells ? session.cells->shown_price_decimals.load(std::memory_order_relaxed)
                           : NO_SHOWN_PRICE_DECIMALS);
  auto notification =
      platform_notifications::UserNotification::create(std::string(PRICE_ALERT_TITLE), std::move(body));
  std::string_view failure;
  if (!notification) {
    failure = platform_notifications::message(notification.error());
  } else if (auto sent = platform_notifications::send_user_notification(std::move(*notification)); !sent) {
    failure = platform_notifications::message(sent.error());
  }
  // A failed notification goes to stderr and does not stop the pane's message below. The precision
  // argument is needed because a string_view need not end in a zero byte.
  if (!failure.empty())
    std::fprintf(stderr, "Torvelane price alert notification was not delivered: %.*s\n",
                 static_cast<int>(failure.size()), failure.data());
  post_or_report(session, {PriceAlertTriggeredMessage{std::move(alert)}});
}

// The answers to the worker's own start-up requests; returns whether the
// event was consumed.
bool offer_startup_selection(market_runtime::MarketEngineClient& client, market_engine::ClientId client_id,
                             MarketSession& session, market_runtime::OutboxPayload& payload) {
  // This refers into session.startup_instrument, so the caller must have checked that it is set,
  // and nothing may read it after the reset() calls below.
  const auto& startup = *session.startup_instrument;
  if (auto* result = std::get_if<market_runtime::InstrumentSearchResult>(&payload)) {
    // Returning false leaves the event to the catalogue handling in route_pushed_event, which is
    // where answers to the user's own searches belong.
    if (result->consumer != session.consumer_id || result->request_id != STARTUP_REQUEST_TAG ||
        result->provider != startup.provider ||
        session.startup_selection != StartupSelection::AwaitingCatalogueRefresh)
      return false;
    auto chosen = find_catalog_instrument(result->hits, startup);
    if (!chosen) {
      (void)session.post_status(std::move(chosen).error(), 4);
      return true;
    }
    // A hit names its market by symbol and venue only; the persisted
    // instrument's identity stands for it in the request.
    market_runtime::InstrumentSelectionRequest selection{
        startup.provider,    startup.instrument_id, chosen->symbol,     chosen->exchange,
        session.consumer_id, STARTUP_REQUEST_TAG,   STARTUP_REQUEST_TAG};
    if (auto selected = client.select_provider_instrument(client_id, std::move(selection)); !selected) {
      (void)session.post_status(std::move(selected).error(), 4);
      return true;
    }
    // Moves on after the client has taken the request; the acceptance branch below ignores an
    // answer that arrives in a different state.
    session.startup_selection = StartupSelection::AwaitingStartupSelection;
    return true;
  }
  if (auto* rejected = std::get_if<market_runtime::InstrumentRequestRejected>(&payload)) {
    if (rejected->consumer != session.consumer_id || rejected->request_id != STARTUP_REQUEST_TAG ||
        rejected->provider != startup.provider)
      return false;
    // Read before the state is cleared, because the wording depends on which of the two requests
    // was rejected.
    const bool refreshing = session.startup_selection == StartupSelection::AwaitingCatalogueRefresh;
    session.startup_selection = StartupSelection::None;
    session.startup_instrument.reset();
    (void)session.post_status(refreshing ? "Hyperliquid startup catalog refresh was rejected"
                                         : "Hyperliquid startup selection was rejected",
                              4);
    return true;
  }
  if (auto* accepted = std::get_if<market_runtime::InstrumentSelectionAccepted>(&payload)) {
    if (accepted->consumer != session.consumer_id || accepted->request_id != STARTUP_REQUEST_TAG ||
        session.startup_selection != StartupSelection::AwaitingStartupSelection)
      return false;
    const auto& chosen = accepted->instrument;
    // Worked out before the reset, while startup is still valid. Provider, symbol and entitlement
    // must agree; the instrument id and the generations are not compared, and the accepted record
    // replaces the session's as a whole.
    const bool same = chosen.provider == startup.provider &&
                      chosen.provider_symbol == startup.provider_symbol &&
                      chosen.entitlement_id == startup.entitlement_id;
    session.startup_selection = StartupSelection::None;
    session.startup_instrument.reset();
    if (!same) {
      (void)session.post_status("Hyperliquid startup selection identity mismatched", 4);
      return true;
    }
    // The accepted instrument must be in place before the series is started from this session, or
    // the start would work with the refused one.
    session.instrument = std::move(accepted->instrument);
    if (auto started = start_session_series(client, client_id, session); !started)
      (void)session.post_status(std::move(started).error(), 4);
    return true;
  }
  return false;
}

// Recovery answers; returns whether the event was consumed, or the fatal error.
foundation::Result<bool, std::string> intercept_recovery(MarketSession& session,
                                                         market_runtime::OutboxPayload& payload) {
  // A demand error for this consumer and selection ends the recovery with a failure text. One for
  // another consumer or generation returns false and goes on to dispatch, which reports or drops
  // it.
  if (auto* error = std::get_if<market_runtime::DemandError>(&payload)) {
    if (error->consumer != session.consumer_id || error->selection_generation != session.selection_generation)
      return false;
    // Cleared before the push, so later events are no longer tried as recovery answers even when
    // the mailbox refuses this outcome.
    session.recovery_reason = NO_RECOVERY;
    const MailboxPushResult pushed = session.mailbox.push({RecoveryOutcomeMessage{
        session.recovery_request, market_failure_text(market_failure_from_demand_error(*error))}});
    if (pushed != MailboxPushResult::Accepted)
      return foundation::fail(push_failure_text(pushed));
    return true;
  }
  auto* published = std::get_if<market_engine::SnapshotPublication>(&payload);
  // A snapshot older than the instrument's session generation does not answer the recovery; it
  // returns false and is treated as an ordinary snapshot by dispatch.
  if (published == nullptr || !published->snapshot || published->consumer != session.consumer_id ||
      published->generation != session.selection_generation ||
      published->snapshot->generation < session.instrument.session_generation)
    return false;
  // A conversion failure here is returned as an error, whereas dispatch turns the same failure
  // into a status for the pane.
  auto publication = chart_publication_from_snapshot(*published);
  if (!publication)
    return foundation::fail(std::move(publication).error());
  // The delivery sequence serves as publication generation, the same number
  // chart_publication_from_snapshot hands to build_publication, so both halves of the recovery
  // message agree.
  auto bars = recovery_bars_from_snapshot(*published->snapshot, published->delivery_sequence,
                                          publication->batch.bars());
  if (!bars)
    return foundation::fail(std::move(bars).error());
  // Last use of the snapshot is above; letting it go here drops this reference before the outcome
  // is queued.
  published->snapshot.reset();
  session.recovery_reason = NO_RECOVERY;
  const RuntimeLabels labels = runtime_labels(session.instrument.provider);
  const MailboxPushResult pushed = session.mailbox.push({RecoveryOutcomeMessage{
      session.recovery_request, RecoverySnapshot{std::move(*publication), labels.consumer_label,
                                                 labels.display_name, std::move(*bars)}}});
  if (pushed != MailboxPushResult::Accepted)
    return foundation::fail(push_failure_text(pushed));
  return true;
}

// Step 7: nothing here is fatal; failures are the pane's.
void dispatch(MarketSession& session, market_runtime::OutboxPayload& payload) {
  auto report = [&](std::string text) { (void)session.post_status(std::move(text), 4); };
  // Shared entry check for events tied to a selection. A foreign consumer or a newer generation is
  // reported with the given text, an older generation is dropped quietly, and true means the
  // branch may go on.
  auto gated = [&](market_engine::ConsumerId consumer, std::uint64_t generation,
                   std::string_view identity_error, std::string_view generation_error) {
    if (consumer != session.consumer_id) {
      report(std::string(identity_error));
      return false;
    }
    switch (check_generation(generation, session.selection_generation)) {
      case GenerationCheck::Handle:
        return true;
      case GenerationCheck::Drop:
        return false;
      case GenerationCheck::Advanced:
        report(std::string(generation_error));
        return false;
    }
    return false;
  };
  std::visit(
      [&](auto& event) {
        using Event = std::decay_t<decltype(event)>;
        if constexpr (std::is_same_v<Event, market_runtime::ProviderStateReport>) {
          std::uint8_t phase = 0;
          std::string text = provider_state_text(session.instrument.provider, event.session_state, phase);
          // The engine's text replaces the built one, but the phase still comes from
          // session_state.
          if (event.status_text)
            text = *event.status_text;
          post_or_report(session, {SessionPhaseMessage{event.runtime_counter, std::move(text), phase,
                                                       event.connect_failed}});
        } else if constexpr (std::is_same_v<Event, market_engine::SnapshotPublication>) {
          // The shared snapshot is let go on every path.
          auto snapshot = std::move(event.snapshot);
          event.snapshot = nullptr;
          market_engine::SnapshotPublication held{event.consumer, event.generation, std::move(snapshot),
                                                  event.delivery_sequence};
          if (!gated(held.consumer, held.generation, "engine realtime snapshot identity mismatched",
                     "engine realtime snapshot generation advanced unexpectedly"))
            return;
          auto publication = chart_publication_from_snapshot(held);
          // Copied out before the reset below, since the text lives inside the snapshot. It is
          // empty when there is no snapshot, but then the conversion has failed and the name is
          // not used.
          const std::string provider = held.snapshot ? held.snapshot->definition.provider_id : std::string();
          held.snapshot.reset();
          if (!publication) {
            report(std::move(publication).error());
            return;
          }
          if (auto posted = post_chart_update(session.mailbox, std::move(*publication), provider); !posted)
            report(std::move(posted).error());
        } else if constexpr (std::is_same_v<Event, market_engine::BarUpdate>) {
          if (!gated(event.consumer, event.generation, "engine realtime update identity mismatched",
                     "engine realtime update generation advanced unexpectedly"))
            return;
          // The definition supplies the provenance texts and the provider name, so an update
          // without one is dropped.
          if (!event.definition)
            return;
          // The provider generation takes the place of the session generation and the event's own
          // generation that of the selection, matching how snapshots are converted.
          auto bar = replay_bar_from_engine_bar(*event.definition, event.provider_generation, event.consumer,
                                                event.generation, event.bar, wall_clock_unix_nanos());
          // Turns the bar into a tail update: the delivery sequence places it among the
          // publications, and the forming flag is passed as 1 or 0. This step can fail, and the
          // failure is reported to the pane.
          auto tail = chart_integration::ReplayBar::with_cursor_fields(
              std::move(bar), event.delivery_sequence, static_cast<std::uint8_t>(event.forming ? 1 : 0),
              event.appended);
          if (!tail) {
            report(tail.error().display());
            return;
          }
          if (auto posted =
                  post_chart_update(session.mailbox, std::move(*tail), event.definition->provider_id);
              !posted)
            report(std::move(posted).error());
        } else if constexpr (std::is_same_v<Event, market_runtime::RealtimeState>) {
          if (gated(event.consumer, event.selection_generation, "engine realtime state identity mismatched",
                    "engine realtime state generation advanced unexpectedly"))
            route_realtime_state(session, event);
        } else if constexpr (std::is_same_v<Event, market_runtime::DemandError>) {
          if (!gated(event.consumer, event.selection_generation, "engine demand-error consumer mismatched",
                     "engine demand-error generation advanced unexpectedly"))
            return;
          const MarketFailure failure = market_failure_from_demand_error(event);
          // Level 3 marks a retryable failure, class 0, and level 4 the rest. For demand errors
          // that means code 5 posts level 4 and other codes level 3.
          post_or_report(session,
                         {StatusMessage{market_failure_text(failure),
                                        static_cast<std::uint8_t>(failure.class_code == 0 ? 3 : 4)}});
        } else if constexpr (std::is_same_v<Event, market_runtime::OrderBookEvent>) {
          // Does not use gated: a book of another generation, older or newer, is dropped without a
          // report, and just a foreign consumer is reported.
          if (event.consumer != session.consumer_id) {
            report("engine order-book consumer mismatched");
            return;
          }
          if (event.selection_generation == session.selection_generation)
            route_order_book(session, event);
        } else if constexpr (std::is_same_v<Event, market_runtime::FiredPriceAlert>) {
          // Checked by consumer alone. The alert carries its own instrument, from which the text
          // is built, so it does not depend on the current selection.
          if (event.consumer != session.consumer_id) {
            report("engine price-alert identity mismatched");
            return;
          }
          route_price_alert(session, std::move(event));
        } else if constexpr (std::is_same_v<Event, market_runtime::EngineErrorEvent>) {
          // Posted without an identity check, as the session was already found by consumer id.
          // Payload types without a branch here are ignored.
          report(std::move(event.text));
        }
      },
      payload);
}

}  // namespace

// Stage 1, class 0, a delay of 500 and the detail "timeout" read "provider history failed
// (retryable) after 500 ms: timeout". The delay part is left out when none is set.
std::string market_failure_text(const MarketFailure& failure) {
  std::string text(failure_stage_text(failure.stage_code));
  text += " failed (";
  text += failure_class_text(failure.class_code);
  text += ')';
  if (failure.retry_delay_millis)
    text += " after " + std::to_string(*failure.retry_delay_millis) + " ms";
  text += ": ";
  text += failure.detail;
  return text;
}

// Prefers the error's message and uses its detail when the message is empty.
MarketFailure market_failure_from_demand_error(const market_runtime::DemandError& error) {
  MarketFailure failure;
  failure.detail = error.message.empty() ? error.detail : error.message;
  // A provider without a session is offline; the other history failures are
  // retried by the engine.
  constexpr std::uint32_t SESSION_UNAVAILABLE = 5;
  // Code 5 becomes class 1 and stage 1, "provider history failed (offline)". Any other code is
  // retryable and is itself the stage, so code 4 reads "aggregation failed (retryable)".
  failure.class_code = error.code == SESSION_UNAVAILABLE ? 1 : 0;
  failure.stage_code = error.code == SESSION_UNAVAILABLE ? 1 : error.code;
  return failure;
}

// Both prices use the instrument's scale and the same number of decimals, so the alert level and
// the last trade can be compared directly. The marker NO_SHOWN_PRICE_DECIMALS selects the full
// scale.
std::string price_alert_body(const market_runtime::FiredPriceAlert& alert, std::uint32_t shown_decimals) {
  const std::uint32_t scale = alert.instrument.price_scale;
  const std::uint32_t decimals = shown_decimals == NO_SHOWN_PRICE_DECIMALS ? scale : shown_decimals;
  std::string body = alert.instrument.display_symbol;
  body += ' ';
  body += direction_text(alert.condition);
  body += ' ';
  body += chart_integration::shown_price_text(alert.alert_price, scale, decimals);
  body += ". Last trade: ";
  body += chart_integration::shown_price_text(alert.trade_price, scale, decimals);
  body += '.';
  return body;
}

// A search-only session registers its consumer and reports ready. Otherwise the consumer is
// registered, the stored instrument installed and the series started. An empty result may also
// mean that a Hyperliquid metadata refresh is under way, in which case offer_startup_selection
// starts the series once the answers arrive.
TextResult start_provider_session(market_runtime::MarketEngineClient& client,
                                  market_engine::ClientId client_id, MarketSession& session) {
  if (session.search_only != 0) {
    if (auto registered = client.register_consumer(client_id, session.workspace_id, session.consumer_id);
        !registered)
      return foundation::fail(std::move(registered).error());
    // A refused push is an error here, because this message is the whole outcome of a search-only
    // start; the "Connecting" notice below is passing, and its result is ignored.
    const MailboxPushResult pushed = session.mailbox.push(
        {SessionPhaseMessage{std::nullopt, "Rithmic Test session is ready for instrument search", 2}});
    if (pushed != MailboxPushResult::Accepted)
      return foundation::fail(push_failure_text(pushed));
    return {};
  }
  (void)session.mailbox.push({SessionPhaseMessage{std::nullopt, "Connecting to market data", 1}});
  if (auto registered = client.register_consumer(client_id, session.workspace_id, session.consumer_id);
      !registered)
    return foundation::fail(std::move(registered).error());
  auto installed = client.install_provider_instrument(session.instrument);
  if (installed)
    return start_session_series(client, client_id, session);
  const std::string& error = installed.error();
  if (session.instrument.provider == market_engine::HYPERLIQUID_PROVIDER &&
      (error == STALE_SESSION || error == STALE_SELECTION || error == SELECTION_CONFLICTS)) {
    // Both fields are set before the search is sent: route_pushed_event offers answers to the
    // start-up exchange on the strength of them. The copy keeps the wanted instrument for matching
    // the refreshed catalogue.
    session.startup_instrument = session.instrument;
    session.startup_selection = StartupSelection::AwaitingCatalogueRefresh;
    (void)session.post_status("Refreshing Hyperliquid instrument metadata", 0);
    market_runtime::InstrumentSearchRequest refresh{session.instrument.provider,
                                                    session.instrument.provider_symbol, session.consumer_id,
                                                    STARTUP_REQUEST_TAG, STARTUP_REFRESH_LIMIT};
    auto searched = client.search_provider_instruments(client_id, std::move(refresh));
    if (!searched)
      return foundation::fail(std::move(searched).error());
    return {};
  }
  return foundation::fail(std::move(installed).error());
}

// Takes one event at a time, and the order of the steps matters because the same payload type can
// answer different requests. An error in the result stands for an event that fits no session rule
// or a recovery that could not be completed.
TextResult route_pushed_event(market_runtime::MarketEngineClient& client, market_engine::ClientId client_id,
                              std::vector<MarketSession>& sessions, market_runtime::PushedMarketEvent event) {
  // Consumer 0 addresses no single session. An engine error is then shown in every open session;
  // any other payload is an error.
  if (event.consumer == 0) {
    auto* error = std::get_if<market_runtime::EngineErrorEvent>(&event.event.payload);
    if (error == nullptr)
      return foundation::fail(std::string("engine pushed an unrouted market message"));
    for (auto& open : sessions) {
      if (open.open != 0)
        (void)open.post_status(error->text, 4);
    }
    return {};
  }
  MarketSession* session = nullptr;
  for (auto& candidate : sessions) {
    if (candidate.open != 0 && candidate.consumer_id == event.consumer) {
      session = &candidate;
      break;
    }
  }
  // No open session has this consumer, as can happen after a pane is closed, so the event is
  // dropped without an error.
  if (session == nullptr)
    return {};
  auto& payload = event.event.payload;
  // Has to come before the catalogue block, which would otherwise send the worker's own start-up
  // answers to the pane as search results.
  if (session->startup_selection != StartupSelection::None && session->startup_instrument &&
      offer_startup_selection(client, client_id, *session, payload))
    return {};

  const PushedEventKind kind = event.event.kind();
  if (kind == PushedEventKind::InstrumentSearchResult ||
      kind == PushedEventKind::InstrumentSelectionAccepted ||
      kind == PushedEventKind::InstrumentRequestRejected) {
    // The requires test picks up request_id from whichever payload type has one, so the three
    // answer types need no separate code. It is read before the payload is moved below.
    std::uint64_t request = 0;
    std::visit(
        [&](const auto& answer) {
          if constexpr (requires { answer.request_id; })
            request = answer.request_id;
        },
        payload);
    // A late answer to a start-up request that has already ended is dropped, so the pane does not
    // receive a result it did not ask for.
    if (request == STARTUP_REQUEST_TAG && session->startup_selection == StartupSelection::None)
      return {};
    CatalogueOutcomeMessage outcome{market_runtime::InstrumentSearchResult{}, 0};
    if (auto* result = std::get_if<market_runtime::InstrumentSearchResult>(&payload)) {
      outcome.record = std::move(*result);
    } else if (auto* accepted = std::get_if<market_runtime::InstrumentSelectionAccepted>(&payload)) {
      outcome.record = std::move(*accepted);
    } else {
      auto& rejected = std::get<market_runtime::InstrumentRequestRejected>(payload);
      // Taken from the code before the rejection is moved into the record. The other two outcomes
      // keep flag 0.
      outcome.flag = rejection_flag(rejected.code);
      outcome.record = std::move(rejected);
    }
    (void)session->mailbox.push({std::move(outcome)});
    return {};
  }
  // A state report naming a different provider is an error, since dispatch would word it with this
  // session's provider name.
  if (const auto* state = std::get_if<market_runtime::ProviderStateReport>(&payload);
      state != nullptr && state->provider != session->instrument.provider)
    return foundation::fail(std::string("engine provider state identity mismatched"));
  // While a recovery is pending it sees the event first. A true result means the event was used
  // up; false lets it continue to dispatch as usual.
  if (session->recovery_reason != NO_RECOVERY) {
    auto intercepted = intercept_recovery(*session, payload);
    if (!intercepted)
      return foundation::fail(std::move(intercepted).error());
    if (*intercepted)
      return {};
  }
  dispatch(*session, payload);
  return {};
}

}  // namespace torvelane::market_worker
