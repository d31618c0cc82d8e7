/*
 * Carries out the commands of one market session by turning them into engine client calls and
 * updates of the session's own fields. handle_session_command picks the branch by command type,
 * while start_session_series makes the first series selection. Selections, recoveries and depth
 * changes share the session's selection generation, depth flag and pending recovery. Some refusals
 * by the engine go to the session's mailbox as messages and count as handled; a returned error
 * means that the command itself could not be completed or reported.
 */
#include "market_worker/session_commands.hpp"

#include <utility>

namespace torvelane::market_worker {

namespace {

// Keeps only success or the error text; the content of a successful reply is dropped.
TextResult as_text_result(market_runtime::StatusReply reply) {
  if (!reply)
    return foundation::fail(std::move(reply).error());
  return {};
}

// Posts a recovery outcome carrying an error; a refused post is the failure.
TextResult post_recovery_failure(MarketSession& session, std::uint64_t request, std::string error) {
  const MailboxPushResult pushed = session.mailbox.push({RecoveryOutcomeMessage{request, std::move(error)}});
  if (pushed != MailboxPushResult::Accepted)
    return foundation::fail(push_failure_text(pushed));
  return {};
}

std::string loading_text(std::string_view provider) {
  return "Loading " + std::string(provider_display_name(provider)) + " history";
}

// Records the new recovery as pending and selects the series again under the current generation.
// On success nothing is posted here and the recovery stays pending. On a refusal it is cleared and
// the error is posted, so the result then tells only whether the mailbox took that message.
TextResult recover(market_runtime::MarketEngineClient& client, market_engine::ClientId client_id,
                   MarketSession& session, const RecoveryCommand& command) {
  const bool pending = session.recovery_reason != NO_RECOVERY;
  // Read before the next line overwrites it, because the older request still has to be answered.
  // With request 7 pending and 8 arriving, 7 receives the superseded error and 8 becomes the
  // pending one.
  const std::uint64_t previous = session.recovery_request;
  session.recovery_request = command.request;
  session.recovery_reason = command.reason;
  if (pending) {
    if (auto posted = post_recovery_failure(session, previous, std::string(RECOVERY_SUPERSEDED_BY_REQUEST));
        !posted)
      return posted;
  }
  auto definition = series_definition_for_instrument(session.instrument, session.cadence_code);
  if (!definition)
    return foundation::fail(std::move(definition).error());
  auto selected = client.select_series(client_id, session.consumer_id, session.selection_generation,
                                       *definition, stream_set_for(session.depth_visible));
  if (selected)
    return {};
  session.recovery_reason = NO_RECOVERY;
  return post_recovery_failure(session, command.request, std::move(selected).error());
}

// Moves the session to a new instrument, cadence and generation. A null selection only clears the
// startup fields and counts as success.
TextResult select_rithmic(market_runtime::MarketEngineClient& client, market_engine::ClientId client_id,
                          MarketSession& session, std::unique_ptr<RithmicSelection> selection) {
  session.startup_selection = StartupSelection::None;
  session.startup_instrument.reset();
  if (!selection)
    return {};
  // The definition is built before the session's instrument, cadence or generation change, so a
  // selection that cannot be charted leaves the current ones in place and is reported as a status.
  auto definition = series_definition_for_instrument(selection->instrument, selection->cadence_code);
  if (!definition) {
    (void)session.post_status(std::move(definition).error(), 4);
    return {};
  }
  // A recovery still pending belongs to the series being replaced, so it is answered with an error
  // before the new selection is announced.
  if (session.recovery_reason != NO_RECOVERY) {
    session.recovery_reason = NO_RECOVERY;
    if (auto posted = post_recovery_failure(session, session.recovery_request,
                                            std::string(RECOVERY_SUPERSEDED_BY_SELECTION));
        !posted)
      return posted;
  }
  (void)session.mailbox.push({SelectionAppliedMessage{selection->selection_generation}});
  (void)session.post_status(loading_text(selection->instrument.provider), 0);
  session.live_handoff_current = 0;
  // From here on, calls that read the session's generation, including the selection below, refer
  // to the new series. The instrument is moved out of the selection only after the loading text
  // has read its provider.
  session.selection_generation = selection->selection_generation;
  session.instrument = std::move(selection->instrument);
  session.cadence_code = selection->cadence_code;
  return as_text_result(client.select_series(client_id, session.consumer_id, session.selection_generation,
                                             *definition, stream_set_for(session.depth_visible)));
}

}  // namespace

std::string push_failure_text(MailboxPushResult result) {
  return std::string(message(push_error(result)));
}

// Any non-zero value asks for depth as well; zero asks for bars alone.
market_engine::StreamSet stream_set_for(std::uint8_t depth_visible) noexcept {
  return depth_visible != 0 ? STREAMS_WITH_DEPTH : STREAMS_BARS;
}

// The command is taken by value and visited by mutable reference, so each branch may move its
// payload into the client call.
TextResult handle_session_command(market_runtime::MarketEngineClient& client,
                                  market_engine::ClientId client_id, MarketSession& session,
                                  MarketSessionCommand command) {
  return std::visit(
      [&](auto& payload) -> TextResult {
        using Payload = std::decay_t<decltype(payload)>;
        if constexpr (std::is_same_v<Payload, RecoveryCommand>) {
          return recover(client, client_id, session, payload);
        } else if constexpr (std::is_same_v<Payload, SymbolSearchCommand>) {
          // Searches and selections are accepted only for the provider that the session already
          // shows.
          if (payload.request.provider != session.instrument.provider)
            return foundation::fail(std::string(UNSUPPORTED_CATALOG_COMMAND));
          // The session's own consumer id replaces whatever the request carried, so the request is
          // made for this session.
          payload.request.consumer = session.consumer_id;
          return as_text_result(client.search_provider_instruments(client_id, std::move(payload.request)));
        } else if constexpr (std::is_same_v<Payload, MarketSelectionCommand>) {
          if (payload.request.provider != session.instrument.provider)
            return foundation::fail(std::string(UNSUPPORTED_CATALOG_COMMAND));
          payload.request.consumer = session.consumer_id;
          return as_text_result(client.select_provider_instrument(client_id, std::move(payload.request)));
        } else if constexpr (std::is_same_v<Payload, RithmicSelectionCommand>) {
          return select_rithmic(client, client_id, session, std::move(payload.selection));
        } else if constexpr (std::is_same_v<Payload, ViewportCommand>) {
          // Generation zero means that no selection exists yet, so there is no history to ask for
          // and the command succeeds without a call.
          if (payload.selection_generation == 0)
            return {};
          return as_text_result(
              client.request_visible_history(client_id, session.consumer_id, payload.selection_generation,
                                             payload.start_unix_nanos, payload.end_unix_nanos));
        } else if constexpr (std::is_same_v<Payload, DepthVisibilityCommand>) {
          // Stored even when no series is selected, because a later selection reads it to choose
          // its streams.
          session.depth_visible = payload.visible;
          if (session.selection_generation == 0)
            return {};
          return as_text_result(client.set_stream_demand(
              client_id, session.consumer_id, session.selection_generation, stream_set_for(payload.visible)));
        } else if constexpr (std::is_same_v<Payload, VisibilityCommand>) {
          auto flagged = client.set_consumer_flag(client_id, session.consumer_id, payload.visibility);
          // Unlike the depth flag, visibility is remembered only once the engine has accepted it.
          if (flagged)
            session.visibility = payload.visibility;
          return as_text_result(std::move(flagged));
        } else if constexpr (std::is_same_v<Payload, AlertSnapshotCommand>) {
          auto replaced = client.replace_price_alerts(client_id, session.consumer_id, payload.alerts);
          if (replaced)
            return {};
          // Rejected alerts become a message for the presentation side; only a mailbox that
          // refuses the message makes the command fail.
          const MailboxPushResult pushed =
              session.mailbox.push({AlertRejectionMessage{std::move(replaced).error()}});
          if (pushed != MailboxPushResult::Accepted)
            return foundation::fail(push_failure_text(pushed));
          return {};
        } else {
          (void)client.release_consumer(client_id, session.consumer_id);
          // Any command type without a branch above ends up here and closes the session.
          // Retirement is acknowledged last, after the release call has been made and the session
          // is marked closed.
          session.open = 0;
          session.acknowledge_retirement();
          return {};
        }
      },
      command);
}

// An instrument or cadence without a series definition is returned as an error. A selection
// refused by the engine is posted as a status instead, and the function still succeeds.
TextResult start_session_series(market_runtime::MarketEngineClient& client, market_engine::ClientId client_id,
                                MarketSession& session) {
  auto definition = series_definition_for_instrument(session.instrument, session.cadence_code);
  if (!definition)
    return foundation::fail(std::move(definition).error());
  (void)session.post_status(loading_text(session.instrument.provider), 0);
  auto selected = client.select_series(client_id, session.consumer_id, session.selection_generation,
                                       *definition, stream_set_for(session.depth_visible));
  if (!selected) {
    (void)session.post_status(std::move(selected).error(), 4);
    return {};
  }
  // Requested only after the series has been selected; the outcome is ignored, so a failed
  // catalogue search does not undo the start.
  market_runtime::InstrumentSearchRequest catalogue{session.instrument.provider, "", session.consumer_id,
                                                    SERIES_CATALOG_REQUEST, SERIES_CATALOG_LIMIT};
  (void)client.search_provider_instruments(client_id, std::move(catalogue));
  return {};
}

// Looks for symbol and venue together over the whole list before settling for the symbol alone.
// With BTC listed on X and then on Y, venue Y finds the second entry, while an unlisted venue Z
// falls back to the first. Among equal matches the earliest wins.
foundation::Result<rithmic_protocol::RithmicSearchResult, std::string> find_catalog_instrument(
    const std::vector<rithmic_protocol::RithmicSearchResult>& results,
    const market_engine::ProviderInstrument& instrument) {
  for (const auto& result : results) {
    if (result.symbol == instrument.provider_symbol && result.exchange == instrument.venue_id)
      return result;
  }
  for (const auto& result : results) {
    if (result.symbol == instrument.provider_symbol)
      return result;
  }
  return foundation::fail("Hyperliquid catalog no longer contains " + instrument.display_symbol);
}

}  // namespace torvelane::market_worker
