/*
 * Turns one decoded message into one of three outcomes: a canonical market event, no event, or a
 * failure. The state made by new_market_state carries the subscriptions, the generation, the
 * cached quotes and two kinds of book per depth instrument, so it has to exist before the first
 * message is applied. apply_market_message dispatches on the message type; the matching handler
 * finds the subscription, updates the quote or book it concerns, converts prices and sizes to the
 * instrument's scales and stamps the metadata. An event leaves only after validate_market_event
 * accepts it, and a refused one becomes a malformed failure.
 */
#include "rithmic_protocol/market_state.hpp"

#include <array>
#include <charconv>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "rithmic_protocol/price_conversion.hpp"

namespace torvelane::rithmic_protocol {

namespace {

namespace me = market_engine;

constexpr std::string_view TRADE_ID_PREFIX = "rithmic-local-";

MarketApplyOutcome malformed() {
  return MarketFailure::malformed();
}

ExchangeTime exchange_time(const RithmicTimestamp& time) {
  return {time.ssboe, static_cast<std::int32_t>(time.usecs)};
}

// An absent time stays absent instead of turning into zero, which would read as a real instant at
// the epoch.
std::optional<ExchangeTime> exchange_time(const std::optional<RithmicTimestamp>& time) {
  if (!time)
    return std::nullopt;
  return exchange_time(*time);
}

// Last gate for depth events, which are built as locals and moved in. Index 1 of the outcome is
// the market event; an event that breaks the depth limit or another validation rule is dropped and
// reported as malformed.
MarketApplyOutcome validated(me::MarketEvent&& event) {
  if (!me::validate_market_event(event, MARKET_EVENT_DEPTH_LIMIT))
    return malformed();
  return MarketApplyOutcome{std::in_place_index<1>, std::move(event)};
}

// For the events of every frame (trades, quotes): the outcome is built
// holding a default event, which `write` fills where it stands; it is then
// checked there, so that neither the event nor its texts are moved on the way
// out. `write` answers false when the message cannot become the event.
template <typename Event, typename Write>
MarketApplyOutcome written_in_place(Write&& write) {
  // Two nested constructions: index 1 selects the market event inside the outcome, and the type
  // tag selects which event it holds, default-built. The std::get calls below rely on both
  // choices.
  MarketApplyOutcome outcome(std::in_place_index<1>, std::in_place_type<Event>);
  me::MarketEvent& event = std::get<me::MarketEvent>(outcome);
  // The order matters: validation runs only once `write` has succeeded, so a half-filled event is
  // never checked. Assigning the failure destroys the event, after which the `event` reference
  // must not be used.
  if (!write(std::get<Event>(event)) || !me::validate_market_event(event, MARKET_EVENT_DEPTH_LIMIT))
    outcome = malformed();
  return outcome;
}

BookScales scales_of(const RithmicInstrumentEntry& entry) {
  return {entry.instrument.price_scale, entry.instrument.quantity_scale};
}

// Written in place: the longest id (two 20-digit decimals) fits inside the
// trade record, so a trade costs no heap allocation for its id.
void write_trade_id(me::TradeId& id, std::uint64_t generation, std::uint64_t ordinal) {
  // The largest 64-bit value, 18446744073709551615, has 20 digits. With the 14-character prefix
  // and one dash the longest id is 14 + 20 + 1 + 20 = 55 characters, which the assertion checks
  // against the inline capacity. It also means to_chars cannot run out of room, so its error code
  // is not read. Generation 3 and ordinal 42 give "rithmic-local-3-42".
  constexpr std::size_t DIGITS = 20;
  static_assert(TRADE_ID_PREFIX.size() + DIGITS + 1 + DIGITS <= me::TradeId::INLINE_BYTES);
  std::array<char, me::TradeId::INLINE_BYTES> text{};
  TRADE_ID_PREFIX.copy(text.data(), TRADE_ID_PREFIX.size());
  char* at = text.data() + TRADE_ID_PREFIX.size();
  at = std::to_chars(at, at + DIGITS, generation).ptr;
  *at++ = '-';
  at = std::to_chars(at, at + DIGITS, ordinal).ptr;
  id.assign(std::string_view(text.data(), static_cast<std::size_t>(at - text.data())));
}

// Price and size must both fit the instrument's scales; if either fails there is no level at all.
// The order count is passed through as it came, including when it is absent.
std::optional<me::DepthLevel> convert_level(std::optional<std::uint32_t> orders, double price,
                                            std::uint32_t size, BookScales scales) {
  auto mantissa = price_from_f64(price, scales.price_scale);
  if (!mantissa)
    return std::nullopt;
  auto quantity = quantity_from_size(size, scales.quantity_scale);
  if (!quantity)
    return std::nullopt;
  return me::DepthLevel{orders, mantissa.value(), quantity.value()};
}

// Stops at the first level that cannot be converted and answers false. Levels converted before it
// remain in `to`, so a caller has to discard the whole list on false.
bool convert_levels(const std::vector<RithmicBookLevel>& from, BookScales scales,
                    std::vector<me::DepthLevel>& to) {
  to.reserve(from.size());
  std::span<const RithmicBookLevel> remaining(from);
  std::optional<InvalidNumberFailure> failure;
  // An empty result means either that the levels ran out or that one failed; `failure` is what
  // tells the two apart after the loop.
  while (const auto level =
             convert_next_price_level(remaining, scales.price_scale, scales.quantity_scale, failure))
    to.push_back(me::DepthLevel{level->orders, level->price, level->quantity});
  return !failure;
}

// An update has three possible effects: a new level replaces the side, Cleared empties it, and
// anything else leaves the cached side as it was. The last case is what lets a quote that carries
// one side keep the other.
void apply_side(std::optional<QuoteLevel>& side, const QuoteSideUpdate& update) {
  if (const auto* level = std::get_if<QuoteSideUpdate::Updated>(&update.value))
    side = QuoteLevel{level->orders, level->price, level->size};
  else if (std::holds_alternative<QuoteSideUpdate::Cleared>(update.value))
    side.reset();
}

// One applier serves one message: the ordinal and receive time are fixed at construction and
// stamped on what it emits. std::visit picks the call operator by message type, so a new message
// alternative needs its own overload here to compile.
class MessageApplier {
 public:
  MessageApplier(RithmicMarketState& state, std::uint64_t ordinal, std::int64_t received_unix_nanos)
      : state_(state), ordinal_(ordinal), received_(received_unix_nanos) {}

  MarketApplyOutcome operator()(RithmicTrade& trade) const {
    const RithmicInstrumentEntry* entry = find_subscription(state_, trade.symbol, trade.exchange);
    if (entry == nullptr)
      return malformed();
    return written_in_place<me::CanonicalTrade>([&](me::CanonicalTrade& event) {
      const BookScales scales = scales_of(*entry);
      auto price = price_from_f64(trade.price, scales.price_scale);
      if (!price)
        return false;
      auto quantity = quantity_from_size(trade.size, scales.quantity_scale);
      if (!quantity)
        return false;
      write_metadata(event.metadata, *entry, exchange_time(trade.time));
      write_trade_id(event.trade_id, state_.generation, ordinal_);
      event.price = price.value();
      event.quantity = quantity.value();
      // An aggressor that is neither Buy nor Sell leaves the field at the event's default rather
      // than rejecting the trade.
      if (trade.aggressor == TradeAggressor::Buy)
        event.aggressor = me::AggressorSide::Buy;
      else if (trade.aggressor == TradeAggressor::Sell)
        event.aggressor = me::AggressorSide::Sell;
      return true;
    });
  }

  // Emits the merged top of book, not just what the message carried. With bid 100 and ask 101
  // cached, an update of the bid alone to 100.25 gives 100.25 / 101; the same message flagged as a
  // snapshot gives 100.25 and no ask.
  MarketApplyOutcome operator()(RithmicQuote& quote) const {
    const RithmicInstrumentEntry* entry = find_subscription(state_, quote.symbol, quote.exchange);
    if (entry == nullptr)
      return malformed();
    auto found = state_.quotes.find(entry->instrument.instrument_id);
    if (found == state_.quotes.end())
      found = state_.quotes.emplace(entry->instrument.instrument_id, QuoteState{}).first;
    QuoteState& cached = found->second;
    // Must come before the sides are applied: a snapshot replaces the whole quote, so a side it
    // does not mention must not survive from earlier messages.
    if (quote.is_snapshot)
      cached = QuoteState{};
    apply_side(cached.bid, quote.bid);
    apply_side(cached.ask, quote.ask);

    return written_in_place<me::TopOfBookQuote>([&](me::TopOfBookQuote& event) {
      const BookScales scales = scales_of(*entry);
      // An empty cached side is valid and leaves the event's side empty. A side that is present
      // but cannot be converted rejects the event, so it is not mistaken for an empty one.
      if (cached.bid) {
        event.bid = convert_level(cached.bid->orders, cached.bid->price, cached.bid->size, scales);
        if (!event.bid)
          return false;
      }
      if (cached.ask) {
        event.ask = convert_level(cached.ask->orders, cached.ask->price, cached.ask->size, scales);
        if (!event.ask)
          return false;
      }
      write_metadata(event.metadata, *entry, exchange_time(quote.time));
      return true;
    });
  }

  MarketApplyOutcome operator()(RithmicOrderBook& book) const {
    const RithmicInstrumentEntry* entry = find_subscription(state_, book.symbol, book.exchange);
    if (entry == nullptr)
      return malformed();
    const std::string& id = entry->instrument.instrument_id;
    // Both kinds of book publish depth for the same instrument. Once the book by order is live it
    // takes over, and aggregated messages are ignored without touching the aggregated book, so the
    // two do not alternate downstream.
    if (const auto by_order = state_.order_books.find(id);
        by_order != state_.order_books.end() && by_order->second.live)
      return MarketNoEvent{};
    const auto aggregated = state_.aggregated_books.find(id);
    if (aggregated == state_.aggregated_books.end())
      return malformed();

    // The message is consumed here, so nothing below may read `book`. Pending means the update is
    // not finished yet and gives no event; a rejected one is reported as a sequence gap.
    OrderBookOutcome outcome = apply_order_book(aggregated->second, std::move(book), ordinal_);
    if (std::holds_alternative<OrderBookPending>(outcome))
      return MarketNoEvent{};
    if (std::holds_alternative<OrderBookRejected>(outcome))
      return MarketFailure::sequence_gap();
    const auto& complete = std::get<OrderBookComplete>(outcome);
    const BookScales scales = scales_of(*entry);
    me::DepthUpdate event;
    if (!convert_levels(complete.bids, scales, event.bids) ||
        !convert_levels(complete.asks, scales, event.asks))
      return malformed();
    // Ordinal and time are taken from the completed book, not from ordinal_ and the current
    // message, which is why write_metadata is not used here.
    write_event_metadata(event.metadata, *entry, state_.generation, complete.ordinal,
                         exchange_time(complete.time), received_);
    return validated(std::move(event));
  }

  MarketApplyOutcome operator()(RithmicDepthSnapshot& snapshot) const {
    if (auto* part = std::get_if<RithmicDepthSnapshot::Orders>(&snapshot.value)) {
      const RithmicInstrumentEntry* entry = nullptr;
      DepthByOrderBook* book = book_for(part->symbol, part->exchange, entry);
      if (book == nullptr)
        return malformed();
      // The step is computed as an argument, so the book has already changed when published reads
      // it through the reference.
      return published(*entry, *book, apply_snapshot_level(*book, *part, scales_of(*entry)));
    }
    const auto& completion = std::get<RithmicDepthSnapshot::End>(snapshot.value);
    // An unfinished snapshot is reported as a transport failure before any instrument is looked
    // up, leaving the books as they are.
    if (!completion.complete)
      return MarketFailure::transport();
    const RithmicInstrumentEntry* entry = completion_instrument(completion);
    if (entry == nullptr)
      return malformed();
    const auto book = state_.order_books.find(entry->instrument.instrument_id);
    if (book == state_.order_books.end())
      return malformed();
    return published(*entry, book->second, complete_snapshot(book->second, completion, scales_of(*entry)));
  }

  MarketApplyOutcome operator()(RithmicDepthByOrder& message) const {
    const RithmicInstrumentEntry* entry = nullptr;
    DepthByOrderBook* book = book_for(message.symbol, message.exchange, entry);
    if (book == nullptr)
      return malformed();
    return published(*entry, *book, apply_depth_by_order(*book, std::move(message), scales_of(*entry)));
  }

  // The end marker must name exactly one subscribed instrument; none or several is malformed. It
  // changes no book and only checks whether the live one has kept up.
  MarketApplyOutcome operator()(RithmicDepthByOrderEnd& end) const {
    const RithmicInstrumentEntry* matched = nullptr;
    for (const RithmicInstrumentEntry& entry : state_.instruments) {
      if (!names_pair(end.instruments, entry.instrument.provider_symbol, entry.instrument.venue_id))
        continue;
      if (matched != nullptr)
        return malformed();
      matched = &entry;
    }
    if (matched == nullptr)
      return malformed();
    const auto found = state_.order_books.find(matched->instrument.instrument_id);
    if (found == state_.order_books.end())
      return malformed();
    const DepthByOrderBook& book = found->second;
    if (!names_pair(end.instruments, book.symbol, book.exchange) || !book.live)
      return MarketNoEvent{};
    // With last sequence 10, an end marker at 10 or lower brings nothing new, while 11 means
    // updates up to 11 were not all seen and gives a gap. A live book with no sequence yet also
    // falls through to the gap.
    if (book.last_sequence && end.sequence_number <= *book.last_sequence)
      return MarketNoEvent{};
    return MarketFailure::sequence_gap();
  }

 private:
  void write_metadata(me::EventMetadata& metadata, const RithmicInstrumentEntry& entry,
                      std::optional<ExchangeTime> time) const {
    write_event_metadata(metadata, entry, state_.generation, ordinal_, time, received_);
  }

  // Symbol and exchange must match within the same element; a symbol from one pair and an exchange
  // from another do not count.
  static bool names_pair(const std::vector<RithmicSymbolExchange>& pairs, std::string_view symbol,
                         std::string_view exchange) {
    for (const RithmicSymbolExchange& pair : pairs) {
      if (pair.symbol == symbol && pair.exchange == exchange)
        return true;
    }
    return false;
  }

  // The subscription and its book by order, when the book exists and is
  // this instrument's.
  DepthByOrderBook* book_for(std::string_view symbol, std::string_view exchange,
                             const RithmicInstrumentEntry*& entry) const {
    // `entry` is an output that can be set even when the result is null, so callers test the
    // returned book before using it.
    entry = find_subscription(state_, symbol, exchange);
    if (entry == nullptr)
      return nullptr;
    const auto found = state_.order_books.find(entry->instrument.instrument_id);
    if (found == state_.order_books.end())
      return nullptr;
    if (found->second.symbol != symbol || found->second.exchange != exchange)
      return nullptr;
    return &found->second;
  }

  // Named by the completion, or else the one subscription with an order book.
  const RithmicInstrumentEntry* completion_instrument(const RithmicDepthSnapshot::End& completion) const {
    if (completion.identity)
      return find_subscription(state_, completion.identity->symbol, completion.identity->exchange);
    const RithmicInstrumentEntry* only = nullptr;
    for (const RithmicInstrumentEntry& entry : state_.instruments) {
      if (!entry.order_book)
        continue;
      // Without an identity, two subscriptions with order books make the completion ambiguous, so
      // it is refused rather than credited to the first.
      if (only != nullptr)
        return nullptr;
      only = &entry;
    }
    return only;
  }

  // Shared end of the depth-by-order handlers. A failed step passes its error on, a step without a
  // value gives no event, and otherwise the levels are collected from the book itself, up to
  // MAX_PUBLISHED_LEVELS, with the time taken from the step.
  MarketApplyOutcome published(const RithmicInstrumentEntry& entry, const DepthByOrderBook& book,
                               BookStep&& step) const {
    if (!step)
      return step.error();
    if (!step.value())
      return MarketNoEvent{};
    me::DepthUpdate event;
    collect_full_book(book, MAX_PUBLISHED_LEVELS, event.bids, event.asks);
    write_metadata(event.metadata, entry, exchange_time(step.value()->time));
    return validated(std::move(event));
  }

  // Held by reference: the const call operators still change the caller's quotes and books, and
  // the state has to outlive the applier.
  RithmicMarketState& state_;
  std::uint64_t ordinal_;
  std::int64_t received_;
};

}  // namespace

// Books are created here only for entries that ask for an order book; handlers treat a missing one
// as malformed and do not add it later. Quote entries, by contrast, appear with the first quote.
// If two entries share an instrument id, the later one's books replace the earlier one's.
RithmicMarketState new_market_state(std::span<const RithmicInstrumentEntry> configured,
                                    std::uint64_t generation) {
  RithmicMarketState state;
  state.instruments.assign(configured.begin(), configured.end());
  state.generation = generation;
  for (const RithmicInstrumentEntry& entry : state.instruments) {
    if (!entry.order_book)
      continue;
    state.aggregated_books.insert_or_assign(
        entry.instrument.instrument_id,
        new_aggregated_book(entry.instrument.provider_symbol, entry.instrument.venue_id));
    state.order_books.insert_or_assign(
        entry.instrument.instrument_id,
        new_depth_by_order_book(entry.instrument.provider_symbol, entry.instrument.venue_id));
  }
  return state;
}

// The first matching entry wins. The pointer refers into state.instruments, so changing that
// vector can invalidate it; null means the pair is not subscribed.
const RithmicInstrumentEntry* find_subscription(const RithmicMarketState& state, std::string_view symbol,
                                                std::string_view exchange) {
  for (const RithmicInstrumentEntry& entry : state.instruments) {
    // std::string_view compares lengths before bytes.
    if (entry.instrument.provider_symbol == symbol && entry.instrument.venue_id == exchange)
      return &entry;
  }
  return nullptr;
}

void write_event_metadata(market_engine::EventMetadata& metadata, const RithmicInstrumentEntry& entry,
                          std::uint64_t generation, std::uint64_t ordinal, std::optional<ExchangeTime> time,
                          std::int64_t received_unix_nanos) {
  // sizeof counts the terminating null of the character array, hence the minus one.
  metadata.provider_id.assign(RITHMIC_PROVIDER_ID, sizeof RITHMIC_PROVIDER_ID - 1);
  metadata.instrument_id = entry.instrument.instrument_id;
  metadata.entitlement_id = entry.entitlement_id;
  metadata.source_sequence = ordinal;
  metadata.revision = generation;
  metadata.provider_unix_nanos.reset();
  metadata.exchange_unix_nanos.reset();
  // Without a time the exchange field stays empty after the reset above. For example,
  // 1,700,000,000 s and 250,000 µs give 1,700,000,000,250,000,000 ns.
  if (time) {
    // |seconds| x 10^9 + |microseconds| x 10^3 stays below 2^63.
    metadata.exchange_unix_nanos =
        std::int64_t{time->seconds} * 1'000'000'000 + std::int64_t{time->microseconds} * 1'000;
  }
  metadata.received_unix_nanos = received_unix_nanos;
}

MarketApplyOutcome apply_market_message(RithmicMarketState& state, RithmicMarketMessage&& message,
                                        std::uint64_t ordinal, std::int64_t received_unix_nanos) {
  // message.value is visited as an lvalue, which is why the handlers take plain references and
  // move out of the message themselves where they need to.
  return std::visit(MessageApplier(state, ordinal, received_unix_nanos), message.value);
}

}  // namespace torvelane::rithmic_protocol
