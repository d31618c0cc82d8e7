/*
 * Gives callers plain blocking methods on top of the coordinator's command queue. Each method
 * checks its arguments, opens a reply channel of its own, sends a command that carries the sending
 * end and waits on the receiving end for the answer. A request that fails its checks returns an
 * error before any channel is opened, so the coordinator does not see it. Zero is not a valid
 * identity in any of these requests, and the checks here cover only the form of a request, while
 * its outcome comes with the reply.
 */
#include "market_runtime/market_engine_client.hpp"

#include <initializer_list>
#include <string>
#include <utility>

#include "market_runtime/instrument_requests.hpp"

namespace torvelane::market_runtime {

namespace {

using foundation::fail;

// Copies the text into an owned string, so the error does not depend on the storage behind the
// view.
auto error(std::string_view text) {
  return fail(std::string(text));
}

// Lets each method test all its identities in one call. The resulting error does not say which of
// them was zero.
bool any_zero(std::initializer_list<std::uint64_t> identities) {
  for (const std::uint64_t identity : identities) {
    if (identity == 0)
      return true;
  }
  return false;
}

}  // namespace

// Shared last step of every request. The command already owns the sending end of the channel, and
// answer stays with the calling method, which must keep it alive until this returns.
template <typename Reply, typename Command>
Reply MarketEngineClient::deliver(Command command, foundation::ReplyReceiver<Reply>& answer) {
  // A failed send leaves the command, with its reply sender, to be dropped here.
  if (!commands_.send(EngineCommand{std::move(command)}))
    return error(COORDINATOR_UNAVAILABLE);
  auto reply = answer.recv();
  // The command was accepted but its sending end went away without an answer. This has its own
  // error, so callers can tell it from a queue that refused the command; here the request may
  // already have had some effect.
  if (!reply)
    return error(COORDINATOR_STOPPED_BEFORE_REPLYING);
  return std::move(reply).value();
}

// Has no arguments to check, so it can fail only in delivery or in the reply itself.
ProviderStatesReply MarketEngineClient::provider_states() {
  auto [reply, answer] = foundation::reply_channel<ProviderStatesReply>();
  return deliver(ProviderStatesCommand{std::move(reply)}, answer);
}

// The doorbell is moved into the command, so from then on the client keeps no hold on it through
// this call.
StatusReply MarketEngineClient::attach_client(market_engine::ClientId client, SharedDoorbell news) {
  if (any_zero({client}))
    return error(IDENTITY_MUST_BE_NON_ZERO);
  auto [reply, answer] = foundation::reply_channel<StatusReply>();
  return deliver(AttachClientCommand{client, std::move(reply), std::move(news)}, answer);
}

StatusReply MarketEngineClient::detach_client(market_engine::ClientId client) {
  if (any_zero({client}))
    return error(IDENTITY_MUST_BE_NON_ZERO);
  auto [reply, answer] = foundation::reply_channel<StatusReply>();
  return deliver(DetachClientCommand{client, std::move(reply)}, answer);
}

// The registration word is treated as an identity and must be non-zero like the other two.
StatusReply MarketEngineClient::register_consumer(market_engine::ClientId client,
                                                  std::uint64_t registration_word,
                                                  market_engine::ConsumerId consumer) {
  if (any_zero({client, registration_word, consumer}))
    return error(IDENTITY_MUST_BE_NON_ZERO);
  auto [reply, answer] = foundation::reply_channel<StatusReply>();
  return deliver(RegisterConsumerCommand{client, registration_word, consumer, std::move(reply)}, answer);
}

StatusReply MarketEngineClient::release_consumer(market_engine::ClientId client,
                                                 market_engine::ConsumerId consumer) {
  if (any_zero({client, consumer}))
    return error(IDENTITY_MUST_BE_NON_ZERO);
  auto [reply, answer] = foundation::reply_channel<StatusReply>();
  return deliver(ReleaseConsumerCommand{client, consumer, std::move(reply)}, answer);
}

StatusReply MarketEngineClient::request_visible_history(market_engine::ClientId client,
                                                        market_engine::ConsumerId consumer,
                                                        std::uint64_t selection_generation,
                                                        std::int64_t start, std::int64_t end) {
  if (any_zero({client, consumer, selection_generation}))
    return error(IDENTITY_MUST_BE_NON_ZERO);
  // The range must have a positive length: a start of 100 with an end of 100 is refused, and so is
  // a reversed range.
  if (start >= end)
    return error(VIEWPORT_START_MUST_PRECEDE_END);
  auto [reply, answer] = foundation::reply_channel<StatusReply>();
  return deliver(
      RequestVisibleHistoryCommand{client, consumer, selection_generation, start, end, std::move(reply)},
      answer);
}

// The suspension value is passed on as it is; zero is allowed here because it is not an identity.
StatusReply MarketEngineClient::set_consumer_flag(market_engine::ClientId client,
                                                  market_engine::ConsumerId consumer,
                                                  std::uint8_t suspension) {
  if (any_zero({client, consumer}))
    return error(IDENTITY_MUST_BE_NON_ZERO);
  auto [reply, answer] = foundation::reply_channel<StatusReply>();
  return deliver(SetConsumerFlagCommand{client, consumer, suspension, std::move(reply)}, answer);
}

// The selection generation goes with the demand, which ties it to one particular selection of the
// consumer. The stream set is forwarded without a check.
StatusReply MarketEngineClient::set_stream_demand(market_engine::ClientId client,
                                                  market_engine::ConsumerId consumer,
                                                  std::uint64_t selection_generation,
                                                  market_engine::StreamSet streams) {
  if (any_zero({client, consumer, selection_generation}))
    return error(IDENTITY_MUST_BE_NON_ZERO);
  auto [reply, answer] = foundation::reply_channel<StatusReply>();
  return deliver(SetStreamDemandCommand{client, consumer, selection_generation, streams, std::move(reply)},
                 answer);
}

// Only the identities are checked at this point; the definition and the streams travel on as
// given.
StatusReply MarketEngineClient::select_series(market_engine::ClientId client,
                                              market_engine::ConsumerId consumer,
                                              std::uint64_t selection_generation,
                                              const market_engine::SeriesDefinition& definition,
                                              market_engine::StreamSet streams) {
  if (any_zero({client, consumer, selection_generation}))
    return error(IDENTITY_MUST_BE_NON_ZERO);
  auto [reply, answer] = foundation::reply_channel<StatusReply>();
  return deliver(
      SelectSeriesCommand{client, consumer, selection_generation, definition, streams, std::move(reply)},
      answer);
}

// The checks run in a fixed order: request identities, then content, then the client. With both a
// bad query and a zero client, the caller gets the invalid-search error.
StatusReply MarketEngineClient::search_provider_instruments(market_engine::ClientId client,
                                                            InstrumentSearchRequest request) {
  if (any_zero({request.consumer, request.request_id}))
    return error(IDENTITY_MUST_BE_NON_ZERO);
  // The limit must lie between 1 and INSTRUMENT_SEARCH_LIMIT_MAX. A blank query is accepted,
  // unlike the texts in select_provider_instrument.
  if (!is_engine_provider_key(request.provider) || request.limit == 0 ||
      request.limit > INSTRUMENT_SEARCH_LIMIT_MAX || !is_valid_search_query(request.query))
    return error(INSTRUMENT_SEARCH_INVALID);
  if (any_zero({client}))
    return error(IDENTITY_MUST_BE_NON_ZERO);
  auto [reply, answer] = foundation::reply_channel<StatusReply>();
  return deliver(SearchProviderInstrumentsCommand{std::move(request), client, std::move(reply)}, answer);
}

// Uses the same order of checks as the search. The request is moved into the command only after
// all of them have passed.
StatusReply MarketEngineClient::select_provider_instrument(market_engine::ClientId client,
                                                           InstrumentSelectionRequest request) {
  if (any_zero({request.consumer, request.request_id, request.request_word}))
    return error(IDENTITY_MUST_BE_NON_ZERO);
  // All three texts must be present, because the identity check refuses empty ones.
  if (!is_engine_provider_key(request.provider) || !is_valid_request_identity_text(request.instrument_id) ||
      !is_valid_request_identity_text(request.provider_symbol) ||
      !is_valid_request_identity_text(request.venue_id))
    return error(INSTRUMENT_SELECTION_INVALID);
  if (any_zero({client}))
    return error(IDENTITY_MUST_BE_NON_ZERO);
  auto [reply, answer] = foundation::reply_channel<StatusReply>();
  return deliver(SelectProviderInstrumentCommand{std::move(request), client, std::move(reply)}, answer);
}

// Takes no client or consumer, so the install is not tied to either; the instrument's own
// validation is the only check before sending.
StatusReply MarketEngineClient::install_provider_instrument(
    const market_engine::ProviderInstrument& instrument) {
  if (auto valid = instrument.validate(); !valid)
    return error(market_engine::message(valid.error()));
  auto [reply, answer] = foundation::reply_channel<StatusReply>();
  return deliver(InstallProviderInstrumentCommand{instrument, std::move(reply)}, answer);
}

StatusReply MarketEngineClient::replace_price_alerts(market_engine::ClientId client,
                                                     market_engine::ConsumerId consumer,
                                                     const std::vector<PriceAlert>& alerts) {
  // One invalid instrument refuses the whole list, and nothing is sent. An empty list passes and
  // is sent on as the replacement.
  for (const PriceAlert& alert : alerts) {
    if (auto valid = alert.instrument.validate(); !valid)
      return error(market_engine::message(valid.error()));
  }
  if (any_zero({client, consumer}))
    return error(IDENTITY_MUST_BE_NON_ZERO);
  auto [reply, answer] = foundation::reply_channel<StatusReply>();
  return deliver(ReplacePriceAlertsCommand{alerts, client, consumer, std::move(reply)}, answer);
}

// An empty credit list is accepted, but a single zero consumer refuses the whole pull. The reply
// is a PullReply instead of a plain status.
PullReply MarketEngineClient::pull_pushed_events(market_engine::ClientId client,
                                                 const std::vector<ConsumerCredit>& credits) {
  for (const ConsumerCredit& entry : credits) {
    if (entry.consumer == 0)
      return error(IDENTITY_MUST_BE_NON_ZERO);
  }
  if (any_zero({client}))
    return error(IDENTITY_MUST_BE_NON_ZERO);
  auto [reply, answer] = foundation::reply_channel<PullReply>();
  return deliver(PullPushedEventsCommand{credits, client, std::move(reply)}, answer);
}

}  // namespace torvelane::market_runtime
