// The worker's catalogue requests: the search and its rows, the selection
// and its reference data.
#include <limits>

#include "rithmic_protocol/price_conversion.hpp"
#include "rithmic_protocol/session_worker.hpp"

namespace torvelane::rithmic_protocol {

using Outcome = std::optional<WorkerOutcome>;

namespace {

WorkerOutcome malformed() {
  return WorkerOutcome::failed(RithmicFailureClass::MalformedMessage, true);
}
WorkerOutcome overflow() {
  return WorkerOutcome::failed(RithmicFailureClass::QueueOverflow, false);
}

net::MonotonicTime after_now(foundation::Duration duration) {
  const auto now = foundation::MonotonicClock::now();
  return net::checked_deadline(now, duration).value_or(net::MonotonicTime::max());
}

// Catalogue rows keep the exchange with its delayed suffix, while requests and their answers use
// the name without it.
std::string_view request_exchange(std::string_view exchange) {
  if (exchange.ends_with(DELAYED_EXCHANGE_SUFFIX))
    exchange.remove_suffix(DELAYED_EXCHANGE_SUFFIX.size());
  return exchange;
}

// No filter accepts everything; a filter set against a row that lacks the value refuses it.
bool passes_filter(const std::optional<std::string>& filter, const std::optional<std::string>& value) {
  return !filter || (value && *value == *filter);
}

std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
  if (!text)
    return std::nullopt;
  return std::string_view(*text);
}

}  // namespace

// Starts a symbol search and leaves a SearchPending for catalogue_message to fill. Bad limits and
// empty filters end in a malformed outcome, while a search already marked as running is answered
// with a reject.
Outcome SessionWorker::search(SearchInstruments&& command, bool& take_more) {
  if (command.limit > MAX_SEARCH_LIMIT || (command.exchange && command.exchange->empty()) ||
      (command.product_code && command.product_code->empty()))
    return malformed();
  if (*env_.request_marker == REQUEST_MARKER_SEARCH) {
    if (!reject(command.request_id, CatalogueRejectReason::SearchUnavailable))
      return overflow();
    return std::nullopt;
  }
  std::optional<RithmicInstrumentType> type;
  // A type without a known text is neither sent nor kept as a filter on the rows.
  if (instrument_type_text(command.instrument_type))
    type = static_cast<RithmicInstrumentType>(command.instrument_type);
  // The request holds views into the command's strings, so it must be sent before they are moved
  // into the pending state below.
  const RithmicRequest request{RithmicRequest::SearchSymbols{
      command.search_text, view_of(command.exchange), view_of(command.product_code), type,
      command.pattern == 0 ? SearchPattern::Equals : SearchPattern::Contains}};
  if (auto failed = send(request))
    return failed;
  *env_.request_marker = REQUEST_MARKER_SEARCH;
  SearchPending pending;
  pending.exchange = std::move(command.exchange);
  pending.product_code = std::move(command.product_code);
  if (const auto text = instrument_type_text(command.instrument_type))
    pending.instrument_type = std::string(*text);
  pending.limit = command.limit;
  pending.request_id = command.request_id;
  pending.deadline = after_now(request_timeout_);
  catalogue_state_ = std::move(pending);
  take_more = false;
  return std::nullopt;
}

Outcome SessionWorker::select(SelectInstrument&& command, bool& take_more) {
  // Id 0 stands for no catalogue, so a selection carrying 0 is stale even though the two ids
  // match.
  if (catalogue_.catalogue_id == 0 || catalogue_.catalogue_id != command.catalogue_id) {
    take_more = reject(command.request_id, CatalogueRejectReason::StaleCatalogue);
    return std::nullopt;
  }
  // The lookup uses the exchange as the row gave it, suffix included; the suffix is removed only
  // for the request.
  if (!catalogue_.rows.contains(CatalogueKey{command.exchange, command.symbol})) {
    take_more = reject(command.request_id, CatalogueRejectReason::UnknownRow);
    return std::nullopt;
  }
  const RithmicRequest request{
      RithmicRequest::ReferenceData{command.symbol, request_exchange(command.exchange)}};
  if (auto failed = send(request))
    return failed;
  // The command is moved only after the send, because the request views its symbol and exchange.
  catalogue_state_ = ReferencePending{std::move(command), after_now(request_timeout_)};
  take_more = false;
  return std::nullopt;
}

// Routes an answer by what is pending. Search rows or a completion while reference data is awaited
// are malformed, and so is any message with nothing pending.
Outcome SessionWorker::catalogue_message(RithmicReferenceMessage&& message) {
  auto& value = message.value;
  const bool search_form = std::holds_alternative<RithmicSearchResult>(value) ||
                           std::holds_alternative<RithmicReferenceMessage::SearchCompleted>(value);
  if (auto* referencing = std::get_if<ReferencePending>(&catalogue_state_)) {
    if (search_form)
      return malformed();
    // Moved out first, since reference_answer resets the state that holds it.
    ReferencePending pending = std::move(*referencing);
    return reference_answer(std::move(pending), std::move(message));
  }
  auto* searching = std::get_if<SearchPending>(&catalogue_state_);
  if (searching == nullptr || !search_form)
    return malformed();
  if (auto* row = std::get_if<RithmicSearchResult>(&value)) {
    // The gateway's rows are checked against the filters again; one row outside them makes the
    // whole answer malformed.
    if ((searching->exchange && row->exchange != *searching->exchange) ||
        !passes_filter(searching->product_code, row->product_code) ||
        !passes_filter(searching->instrument_type, row->instrument_type))
      return malformed();
    CatalogueKey key{row->exchange, row->symbol};
    // An identical repeat of a row is only counted, but the same key with different contents is
    // malformed. This comes before the limit check so that repeats do not use up the limit.
    if (const auto held = searching->rows.find(key); held != searching->rows.end()) {
      if (held->second != *row)
        return malformed();
      if (searching->repeats != std::numeric_limits<std::uint64_t>::max())
        ++searching->repeats;
      return std::nullopt;
    }
    // The limit counts distinct rows: with a limit of 2, the third new key is malformed.
    if (searching->rows.size() >= searching->limit)
      return malformed();
    searching->rows.emplace(std::move(key), std::move(*row));
    return std::nullopt;
  }
  // `searching` points into catalogue_state_, so the rows must be moved out before the state is
  // replaced. A failed search then leaves the previous catalogue selectable.
  SearchPending done = std::move(*searching);
  catalogue_state_ = CatalogueIdle{};
  if (!std::get<RithmicReferenceMessage::SearchCompleted>(value).success) {
    (void)reject(done.request_id, CatalogueRejectReason::SearchUnavailable);
    return std::nullopt;
  }
  CatalogueSearchResults results;
  results.rows.reserve(done.rows.size());
  // The rows are copied because the map itself becomes the catalogue that later selections are
  // looked up in.
  for (const auto& [key, row] : done.rows)
    results.rows.push_back(row);
  results.request_id = done.request_id;
  results.generation = env_.session_generation;
  catalogue_.rows = std::move(done.rows);
  // The search's request id doubles as the catalogue id that select compares.
  catalogue_.catalogue_id = done.request_id;
  if (!env_.sink->push_catalogue_event(env_.sink_generation, CatalogueEvent{std::move(results)}))
    return overflow();
  return std::nullopt;
}

// Builds an instrument from the reference data and then either reports it or starts the
// subscription change. An answer without data rejects the selection as an unknown row; data for
// another symbol or exchange is malformed.
Outcome SessionWorker::reference_answer(ReferencePending&& pending, RithmicReferenceMessage&& message) {
  catalogue_state_ = CatalogueIdle{};
  const SelectInstrument& command = pending.command;
  auto* data = std::get_if<RithmicReferenceData>(&message.value);
  if (data == nullptr) {
    (void)reject(command.request_id, CatalogueRejectReason::UnknownRow);
    return std::nullopt;
  }
  const std::string_view exchange = request_exchange(command.exchange);
  if (data->symbol != command.symbol || data->exchange != exchange)
    return malformed();

  RithmicInstrumentEntry entry;
  RithmicInstrument& instrument = entry.instrument;
  // Exchange "EX" and symbol "AB" give "rithmic:EX:AB"; the delayed suffix never appears in it, as
  // the exchange was just matched without it.
  instrument.instrument_id = "rithmic:" + data->exchange + ":" + data->symbol;
  instrument.provider_symbol = data->symbol;
  instrument.display_symbol = data->symbol_name.value_or(data->symbol);
  instrument.venue_id = data->exchange;
  // Older gateways send no precision: the increment's own decimals stand in
  // for it, so a fractional price still converts.
  if (data->min_qprice_change_precision)
    instrument.price_scale = *data->min_qprice_change_precision;
  else if (data->min_qprice_change)
    instrument.price_scale = exact_price_scale(*data->min_qprice_change).value_or(0);
  instrument.quantity_scale = 0;
  // A missing, zero or negative increment leaves price_increment unset.
  if (data->min_qprice_change && *data->min_qprice_change > 0.0)
    instrument.price_increment = increment_from_f64(*data->min_qprice_change, instrument.price_scale);
  entry.entitlement_id = command.entitlement_id;
  entry.last_trades = command.last_trades;
  entry.best_bid_offer = command.best_bid_offer;
  entry.order_book = command.order_book;
  if (!validate_rithmic_instrument(instrument))
    return malformed();

  // A resolve-only selection ends with this event and changes no subscription; its tag is 1 when
  // the increment is known and 0 otherwise.
  if (command.resolve_only) {
    const std::uint8_t tag = instrument.price_increment ? 1 : 0;
    if (!env_.sink->push_catalogue_event(
            env_.sink_generation,
            CatalogueEvent{CatalogueSelection{tag, instrument, entry.entitlement_id, command.request_id,
                                              env_.session_generation}}))
      return overflow();
    return std::nullopt;
  }
  // The list takes a copy, because the entry itself is moved into the reply on the next line.
  std::vector<RithmicInstrumentEntry> wanted{entry};
  return start_subscription_change(std::move(wanted), SelectionReply{std::move(entry), command.request_id});
}

}  // namespace torvelane::rithmic_protocol
