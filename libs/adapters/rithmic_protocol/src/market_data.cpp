#include "rithmic_protocol/market_data.hpp"

#include <array>
#include <bit>
#include <cmath>

#include "detail/field_ids.hpp"
#include "detail/market_fields.hpp"
#include "detail/streaming_scan.hpp"
#include "detail/wire_cursor.hpp"
#include "rithmic_protocol/envelope.hpp"
#include "rithmic_protocol/text_rule.hpp"

namespace torvelane::rithmic_protocol {

namespace {

using foundation::fail;
using Kind = RithmicProtocolErrorKind;
using Error = RithmicProtocolError;
template <typename T>
using ProtocolResult = foundation::Result<T, Error>;
namespace f = detail::market_field;
using detail::store;
using detail::walk_fields;
using detail::WireCursor;
using detail::WireField;

constexpr std::array<std::int32_t, 6> OWNED_TEMPLATES = {
    template_ids::RESPONSE_DEPTH_BY_ORDER_SNAPSHOT,
    template_ids::LAST_TRADE,
    template_ids::BEST_BID_OFFER,
    template_ids::ORDER_BOOK,
    template_ids::DEPTH_BY_ORDER,
    template_ids::DEPTH_BY_ORDER_END_EVENT,
};
using namespace detail::field;

// The fields the last trade and the best bid and offer read, one slot each,
// so that each decoder takes a field by a dense switch on its slot.
enum class Slot : int {
  Unkept = -1,
  TradePrice,
  NetChange,
  Volume,
  PercentChange,
  TradeSize,
  TradeTime,
  Vwap,
  IsSnapshot,
  Aggressor,
  AggressorExchangeOrderId,
  Symbol,
  Exchange,
  ExchangeOrderId,
  PresenceBits,
  ClearBits,
  Ssboe,
  Usecs,
  SourceSsboe,
  SourceUsecs,
  SourceNsecs,
  JopSsboe,
  JopNsecs,
  BidPrice,
  AskPrice,
  BidSize,
  AskSize,
  BidTime,
  AskTime,
  BidOrders,
  AskOrders,
  BidImplicitSize,
  AskImplicitSize,
  LeanPrice,
};

Slot streaming_slot(std::uint32_t number) {
  switch (number) {
    case TRADE_PRICE:
      return Slot::TradePrice;
    case NET_CHANGE:
      return Slot::NetChange;
    case VOLUME:
      return Slot::Volume;
    case PERCENT_CHANGE:
      return Slot::PercentChange;
    case TRADE_SIZE:
      return Slot::TradeSize;
    case TRADE_TIME:
      return Slot::TradeTime;
    case VWAP:
      return Slot::Vwap;
    case IS_SNAPSHOT:
      return Slot::IsSnapshot;
    case AGGRESSOR:
      return Slot::Aggressor;
    case AGGRESSOR_EXCHANGE_ORDER_ID:
      return Slot::AggressorExchangeOrderId;
    case f::SYMBOL:
      return Slot::Symbol;
    case f::EXCHANGE:
      return Slot::Exchange;
    case f::EXCHANGE_ORDER_ID:
      return Slot::ExchangeOrderId;
    case f::PRESENCE_BITS:
      return Slot::PresenceBits;
    case f::CLEAR_BITS:
      return Slot::ClearBits;
    case f::SSBOE:
      return Slot::Ssboe;
    case f::USECS:
      return Slot::Usecs;
    case f::SOURCE_SSBOE:
      return Slot::SourceSsboe;
    case f::SOURCE_USECS:
      return Slot::SourceUsecs;
    case f::SOURCE_NSECS:
      return Slot::SourceNsecs;
    case f::JOP_SSBOE:
      return Slot::JopSsboe;
    case f::JOP_NSECS:
      return Slot::JopNsecs;
    case BID_PRICE:
      return Slot::BidPrice;
    case ASK_PRICE:
      return Slot::AskPrice;
    case BID_SIZE:
      return Slot::BidSize;
    case ASK_SIZE:
      return Slot::AskSize;
    case BID_TIME:
      return Slot::BidTime;
    case ASK_TIME:
      return Slot::AskTime;
    case BID_ORDERS:
      return Slot::BidOrders;
    case ASK_ORDERS:
      return Slot::AskOrders;
    case BID_IMPLICIT_SIZE:
      return Slot::BidImplicitSize;
    case ASK_IMPLICIT_SIZE:
      return Slot::AskImplicitSize;
    case LEAN_PRICE:
      return Slot::LeanPrice;
    default:
      return Slot::Unkept;
  }
}

struct TradeFields {
  std::optional<double> price;
  std::optional<std::int32_t> size;
  std::optional<std::string_view> symbol;
  std::optional<std::string_view> exchange;
  bool is_snapshot = false;
  std::optional<std::int32_t> aggressor;
  std::optional<std::int32_t> ssboe;
  std::optional<std::uint32_t> usecs;
};

// Fields the message does not read were read past by the walk and are taken
// as they are. Inlined into the walk and into the reading of a scan.
[[gnu::always_inline]] inline bool read_trade_slot(Slot slot, const WireField& field, TradeFields& fields) {
  switch (slot) {
    case Slot::TradePrice:
      return field.float64(fields.price);
    case Slot::NetChange:
    case Slot::PercentChange:
    case Slot::Vwap:
      return field.any_float64();
    case Slot::Volume:
      return field.any_varint();
    case Slot::TradeSize:
      return field.int32(fields.size);
    case Slot::TradeTime:
    case Slot::ExchangeOrderId:
    case Slot::AggressorExchangeOrderId:
      return field.any_text();
    case Slot::Symbol:
      return field.text(fields.symbol);
    case Slot::Exchange:
      return field.text(fields.exchange);
    case Slot::IsSnapshot:
      return field.boolean(fields.is_snapshot);
    case Slot::Aggressor:
      return field.int32(fields.aggressor);
    case Slot::PresenceBits:
    case Slot::ClearBits:
    case Slot::SourceSsboe:
    case Slot::SourceUsecs:
    case Slot::SourceNsecs:
    case Slot::JopSsboe:
    case Slot::JopNsecs:
      return field.any_varint();
    case Slot::Ssboe:
      return field.int32(fields.ssboe);
    case Slot::Usecs:
      return field.uint32(fields.usecs);
    default:
      return true;
  }
}

// The record is built where the dispatch finds it, not moved there.
ProtocolResult<std::optional<RithmicMarketMessage>> trade_message(const TradeFields& fields,
                                                                  TradeAggressor aggressor,
                                                                  RithmicTimestamp time) {
  ProtocolResult<std::optional<RithmicMarketMessage>> result(std::in_place, std::in_place);
  auto& trade = std::get<RithmicTrade>((*result)->value);
  trade.symbol = *fields.symbol;
  trade.exchange = *fields.exchange;
  trade.price = *fields.price;
  trade.time = time;
  trade.size = static_cast<std::uint32_t>(*fields.size);
  trade.is_snapshot = fields.is_snapshot;
  trade.aggressor = aggressor;
  return result;
}

ProtocolResult<std::optional<RithmicMarketMessage>> finish_last_trade(const TradeFields& fields) {
  auto identity = check_symbol_and_exchange(fields.symbol, fields.exchange);
  if (!identity)
    return fail(identity.error());
  if (!fields.price && !fields.size)
    return std::optional<RithmicMarketMessage>{};
  if (!fields.price)
    return fail(Error::named(Kind::MissingField, "trade_price"));
  if (!std::isfinite(*fields.price))
    return fail(Error::named(Kind::InvalidNumber, "trade_price"));
  if (!fields.size)
    return fail(Error::named(Kind::MissingField, "trade_size"));
  if (*fields.size < 0)
    return fail(Error::named(Kind::InvalidNumber, "trade_size"));
  TradeAggressor aggressor = TradeAggressor::None;
  if (fields.aggressor) {
    if (*fields.aggressor == 1)
      aggressor = TradeAggressor::Buy;
    else if (*fields.aggressor == 2)
      aggressor = TradeAggressor::Sell;
    else
      return fail(Error::named(Kind::UnknownEnum, "last_trade.aggressor"));
  }
  auto time = detail::required_time(fields.ssboe, fields.usecs);
  if (!time)
    return fail(time.error());
  return trade_message(fields, aggressor, *time);
}

ProtocolResult<std::optional<RithmicMarketMessage>> decode_last_trade(std::span<const std::uint8_t> frame) {
  TradeFields fields;
  if (!walk_fields(frame, [&](const WireField& field) {
        return read_trade_slot(streaming_slot(field.key.number), field, fields);
      }))
    return fail(Error::of(Kind::Decode));
  return finish_last_trade(fields);
}

struct QuoteSideFields {
  std::optional<double> price;
  std::optional<std::int32_t> size;
  std::optional<std::int32_t> orders;
};

struct QuoteFields {
  QuoteSideFields bid;
  QuoteSideFields ask;
  std::optional<std::string_view> symbol;
  std::optional<std::string_view> exchange;
  bool is_snapshot = false;
  std::uint32_t presence_bits = 0;
  std::uint32_t clear_bits = 0;
  std::optional<std::int32_t> ssboe;
  std::optional<std::uint32_t> usecs;
};

[[gnu::always_inline]] inline bool read_quote_slot(Slot slot, const WireField& field, QuoteFields& fields) {
  switch (slot) {
    case Slot::BidPrice:
      return field.float64(fields.bid.price);
    case Slot::AskPrice:
      return field.float64(fields.ask.price);
    case Slot::BidSize:
      return field.int32(fields.bid.size);
    case Slot::AskSize:
      return field.int32(fields.ask.size);
    case Slot::BidOrders:
      return field.int32(fields.bid.orders);
    case Slot::AskOrders:
      return field.int32(fields.ask.orders);
    case Slot::BidTime:
    case Slot::AskTime:
      return field.any_text();
    case Slot::BidImplicitSize:
    case Slot::AskImplicitSize:
      return field.any_varint();
    case Slot::LeanPrice:
      return field.any_float64();
    case Slot::Symbol:
      return field.text(fields.symbol);
    case Slot::Exchange:
      return field.text(fields.exchange);
    case Slot::IsSnapshot:
      return field.boolean(fields.is_snapshot);
    case Slot::PresenceBits:
      return field.uint32(fields.presence_bits);
    case Slot::ClearBits:
      return field.uint32(fields.clear_bits);
    case Slot::Ssboe:
      return field.int32(fields.ssboe);
    case Slot::Usecs:
      return field.uint32(fields.usecs);
    default:
      return true;
  }
}

ProtocolResult<QuoteSideUpdate> quote_side(const QuoteSideFields& side, bool present, bool cleared,
                                           std::string_view name) {
  const auto invalid = [&] { return fail(Error::named(Kind::InvalidNumber, name)); };
  if (cleared && (!side.price || !side.size)) {
    if ((side.price && !std::isfinite(*side.price)) || (side.size && *side.size < 0) ||
        (side.orders && *side.orders < 0))
      return invalid();
    return QuoteSideUpdate{QuoteSideUpdate::Cleared{}};
  }
  if (present) {
    if (!side.price)
      return fail(Error::named(Kind::MissingField, name));
    if (!std::isfinite(*side.price))
      return invalid();
    if (!side.size)
      return fail(Error::named(Kind::MissingField, name));
    if (*side.size < 0)
      return invalid();
    if (side.orders && *side.orders < 0)
      return invalid();
    std::optional<std::uint32_t> orders;
    if (side.orders)
      orders = static_cast<std::uint32_t>(*side.orders);
    return QuoteSideUpdate{
        QuoteSideUpdate::Updated{*side.price, static_cast<std::uint32_t>(*side.size), orders}};
  }
  if (side.price || side.size || side.orders)
    return fail(Error::named(Kind::InconsistentFields, name));
  return QuoteSideUpdate{QuoteSideUpdate::Unchanged{}};
}

ProtocolResult<std::optional<RithmicMarketMessage>> quote_message(const QuoteFields& fields,
                                                                  const QuoteSideUpdate& bid,
                                                                  const QuoteSideUpdate& ask,
                                                                  RithmicTimestamp time) {
  ProtocolResult<std::optional<RithmicMarketMessage>> result(std::in_place, std::in_place);
  (*result)->value.emplace<RithmicQuote>(RithmicQuote{
      std::string(*fields.symbol), std::string(*fields.exchange), bid, ask, time, fields.is_snapshot});
  return result;
}

ProtocolResult<std::optional<RithmicMarketMessage>> finish_best_bid_offer(const QuoteFields& fields) {
  // Bit 2 is accepted and carries nothing the terminal uses.
  if (fields.presence_bits >= 8 || fields.clear_bits >= 8)
    return fail(Error::of(Kind::InvalidPresenceBits));
  auto bid = quote_side(fields.bid, (fields.presence_bits & 1) != 0, (fields.clear_bits & 1) != 0, "bid");
  if (!bid)
    return fail(bid.error());
  auto ask = quote_side(fields.ask, (fields.presence_bits & 2) != 0, (fields.clear_bits & 2) != 0, "ask");
  if (!ask)
    return fail(ask.error());
  auto identity = check_symbol_and_exchange(fields.symbol, fields.exchange);
  if (!identity)
    return fail(identity.error());
  auto time = detail::required_time(fields.ssboe, fields.usecs);
  if (!time)
    return fail(time.error());
  return quote_message(fields, *bid, *ask, *time);
}

ProtocolResult<std::optional<RithmicMarketMessage>> decode_best_bid_offer(
    std::span<const std::uint8_t> frame) {
  QuoteFields fields;
  if (!walk_fields(frame, [&](const WireField& field) {
        return read_quote_slot(streaming_slot(field.key.number), field, fields);
      }))
    return fail(Error::of(Kind::Decode));
  return finish_best_bid_offer(fields);
}

// Each kept field once, in slot order: without repeats the order changes no
// value, and any malformed field fails the frame as the walk would.
template <typename Fields, typename ReadSlot>
bool read_kept_fields(const detail::StreamingScan& scan, Fields& fields, ReadSlot&& read_slot) {
  for (std::uint64_t kept = scan.kept; kept != 0; kept &= kept - 1) {
    const int slot = std::countr_zero(kept);
    if (!read_slot(static_cast<Slot>(slot), scan.fields[static_cast<std::size_t>(slot)], fields))
      return false;
  }
  return true;
}

struct BookSideFields {
  std::vector<double> prices;
  std::vector<std::int32_t> sizes;
  std::vector<std::int32_t> orders;
  std::vector<std::int32_t> implicit_sizes;
};

struct BookFields {
  std::optional<std::string_view> symbol;
  std::optional<std::string_view> exchange;
  std::uint32_t presence_bits = 0;
  std::optional<std::int32_t> ssboe;
  std::optional<std::uint32_t> usecs;
  BookSideFields bid;
  BookSideFields ask;
  std::optional<std::int32_t> update_type;
};

WireResult<bool> read_book_field(WireReader& reader, FieldKey key, BookFields& fields) {
  switch (key.number) {
    case f::SYMBOL:
      return store(detail::read_text(reader, key), fields.symbol);
    case f::EXCHANGE:
      return store(detail::read_text(reader, key), fields.exchange);
    case f::PRESENCE_BITS:
      return store(detail::read_uint32(reader, key), fields.presence_bits);
    case f::SSBOE:
      return store(detail::read_int32(reader, key), fields.ssboe);
    case f::USECS:
      return store(detail::read_uint32(reader, key), fields.usecs);
    case BOOK_BID_PRICE:
      return detail::consumed(detail::read_repeated_doubles(reader, key, fields.bid.prices));
    case BOOK_ASK_PRICE:
      return detail::consumed(detail::read_repeated_doubles(reader, key, fields.ask.prices));
    case BOOK_BID_SIZE:
      return detail::consumed(detail::read_repeated_int32(reader, key, fields.bid.sizes));
    case BOOK_ASK_SIZE:
      return detail::consumed(detail::read_repeated_int32(reader, key, fields.ask.sizes));
    case BOOK_BID_ORDERS:
      return detail::consumed(detail::read_repeated_int32(reader, key, fields.bid.orders));
    case BOOK_ASK_ORDERS:
      return detail::consumed(detail::read_repeated_int32(reader, key, fields.ask.orders));
    case BOOK_IMPL_BID_SIZE:
      return detail::consumed(detail::read_repeated_int32(reader, key, fields.bid.implicit_sizes));
    case BOOK_IMPL_ASK_SIZE:
      return detail::consumed(detail::read_repeated_int32(reader, key, fields.ask.implicit_sizes));
    case BOOK_UPDATE_TYPE:
      return store(detail::read_int32(reader, key), fields.update_type);
    default:
      return false;
  }
}

ProtocolResult<std::optional<RithmicMarketMessage>> decode_order_book(std::span<const std::uint8_t> frame) {
  BookFields fields;
  auto read = detail::for_each_field(
      frame, [&](WireReader& reader, FieldKey key) { return read_book_field(reader, key, fields); });
  if (!read)
    return fail(decode_error(read.error()));

  if (!fields.update_type || *fields.update_type < 1 || *fields.update_type > 7)
    return fail(Error::named(Kind::UnknownEnum, "order_book.update_type"));
  if (fields.presence_bits > 3)
    return fail(Error::of(Kind::InvalidPresenceBits));
  const bool bid_present = (fields.presence_bits & 1) != 0;
  const bool ask_present = (fields.presence_bits & 2) != 0;
  auto bids = build_book_side("order_book.bid", bid_present, fields.bid.prices, fields.bid.sizes,
                              fields.bid.orders, fields.bid.implicit_sizes);
  if (!bids)
    return fail(bids.error());
  auto asks = build_book_side("order_book.ask", ask_present, fields.ask.prices, fields.ask.sizes,
                              fields.ask.orders, fields.ask.implicit_sizes);
  if (!asks)
    return fail(asks.error());
  auto identity = require_symbol_and_exchange(fields.symbol, fields.exchange);
  if (!identity)
    return fail(identity.error());
  auto time = detail::optional_time(fields.ssboe, fields.usecs);
  if (!time)
    return fail(time.error());
  return std::optional<RithmicMarketMessage>{RithmicMarketMessage{RithmicOrderBook{
      std::move(identity->symbol), std::move(identity->exchange), std::move(*bids), std::move(*asks), *time,
      bid_present, ask_present, static_cast<std::uint8_t>(*fields.update_type - 1)}}};
}

ProtocolResult<std::optional<RithmicMarketMessage>> some(ProtocolResult<RithmicMarketMessage> message) {
  if (!message)
    return fail(std::move(message).error());
  return std::optional<RithmicMarketMessage>{std::move(message).value()};
}

}  // namespace

namespace detail {

foundation::Result<RithmicTimestamp, RithmicProtocolError> required_time(std::optional<std::int32_t> ssboe,
                                                                         std::optional<std::uint32_t> usecs) {
  if (!ssboe)
    return fail(Error::named(Kind::MissingField, "ssboe"));
  const std::uint32_t micros = usecs.value_or(0);
  if (*ssboe < 0 || micros >= MICROSECONDS_PER_SECOND)
    return fail(Error::of(Kind::InvalidHeartbeat));
  return RithmicTimestamp{*ssboe, micros};
}

foundation::Result<std::optional<RithmicTimestamp>, RithmicProtocolError> optional_time(
    std::optional<std::int32_t> ssboe, std::optional<std::uint32_t> usecs) {
  if (!ssboe && !usecs)
    return std::optional<RithmicTimestamp>{};
  auto time = required_time(ssboe, usecs);
  if (!time)
    return fail(time.error());
  return std::optional<RithmicTimestamp>{*time};
}

bool scan_frame(std::span<const std::uint8_t> frame, StreamingScan& scan) {
  static_assert(static_cast<std::size_t>(Slot::LeanPrice) + 1 == STREAMING_FIELD_SLOTS &&
                STREAMING_FIELD_SLOTS <= 64);
  WireCursor cursor(frame);
  WireField field;
  while (!cursor.at_end()) {
    if (!cursor.next(field))
      return false;
    if (field.key.number == TEMPLATE_ID_FIELD) {
      if (!field.int32(scan.template_id))
        return false;
      continue;
    }
    const Slot slot = streaming_slot(field.key.number);
    if (slot == Slot::Unkept)
      continue;
    const std::uint64_t bit = std::uint64_t{1} << static_cast<int>(slot);
    scan.repeated = scan.repeated || (scan.kept & bit) != 0;
    scan.kept |= bit;
    scan.fields[static_cast<std::size_t>(slot)] = field;
  }
  return true;
}

foundation::Result<std::optional<RithmicMarketMessage>, RithmicProtocolError> decode_scanned_market_data(
    std::span<const std::uint8_t> frame, const StreamingScan& scan) {
  if (scan.template_id == template_ids::LAST_TRADE) {
    if (scan.repeated)
      return decode_last_trade(frame);
    TradeFields fields;
    if (!read_kept_fields(scan, fields, [](Slot slot, const WireField& field, TradeFields& into) {
          return read_trade_slot(slot, field, into);
        }))
      return fail(Error::of(Kind::Decode));
    return finish_last_trade(fields);
  }
  if (scan.repeated)
    return decode_best_bid_offer(frame);
  QuoteFields fields;
  if (!read_kept_fields(scan, fields, [](Slot slot, const WireField& field, QuoteFields& into) {
        return read_quote_slot(slot, field, into);
      }))
    return fail(Error::of(Kind::Decode));
  return finish_best_bid_offer(fields);
}

}  // namespace detail

foundation::Result<void, RithmicProtocolError> check_symbol_and_exchange(
    std::optional<std::string_view> symbol, std::optional<std::string_view> exchange) {
  if (!symbol)
    return fail(Error::named(Kind::MissingField, "symbol"));
  auto symbol_checked = check_text(*symbol, "symbol");
  if (!symbol_checked)
    return fail(symbol_checked.error());
  if (!exchange)
    return fail(Error::named(Kind::MissingField, "exchange"));
  return check_text(*exchange, "exchange");
}

foundation::Result<RithmicSymbolExchange, RithmicProtocolError> require_symbol_and_exchange(
    std::optional<std::string_view> symbol, std::optional<std::string_view> exchange) {
  auto checked = check_symbol_and_exchange(symbol, exchange);
  if (!checked)
    return fail(checked.error());
  return RithmicSymbolExchange{std::string(*symbol), std::string(*exchange)};
}

foundation::Result<std::vector<RithmicBookLevel>, RithmicProtocolError> build_book_side(
    std::string_view field, bool present, std::span<const double> prices, std::span<const std::int32_t> sizes,
    std::span<const std::int32_t> orders, std::span<const std::int32_t> implicit_sizes) {
  if (!present && (!prices.empty() || !sizes.empty() || !orders.empty() || !implicit_sizes.empty()))
    return fail(Error::named(Kind::InconsistentFields, field));
  if (prices.size() > MAX_BOOK_LEVELS)
    return fail(Error::repeated_field_limit(field, MAX_BOOK_LEVELS));
  if (sizes.size() != prices.size() || (!orders.empty() && orders.size() != sizes.size()) ||
      (!implicit_sizes.empty() && implicit_sizes.size() != sizes.size()))
    return fail(Error::named(Kind::ParallelFieldLength, field));
  std::vector<RithmicBookLevel> levels;
  levels.reserve(prices.size());
  for (std::size_t i = 0; i < prices.size(); ++i) {
    RithmicBookLevel level;
    if (!std::isfinite(prices[i]) || sizes[i] < 0 || (!orders.empty() && orders[i] < 0) ||
        (!implicit_sizes.empty() && implicit_sizes[i] < 0))
      return fail(Error::named(Kind::InvalidNumber, field));
    level.price = prices[i];
    level.size = static_cast<std::uint32_t>(sizes[i]);
    if (!orders.empty())
      level.orders = static_cast<std::uint32_t>(orders[i]);
    if (!implicit_sizes.empty())
      level.implicit_size = static_cast<std::uint32_t>(implicit_sizes[i]);
    levels.push_back(level);
  }
  return levels;
}

std::optional<ConvertedPriceLevel> convert_next_price_level(std::span<const RithmicBookLevel>& remaining,
                                                            std::uint8_t price_scale,
                                                            std::uint8_t quantity_scale,
                                                            std::optional<InvalidNumberFailure>& failure) {
  if (remaining.empty())
    return std::nullopt;
  const RithmicBookLevel& level = remaining.front();
  remaining = remaining.subspan(1);
  auto price = price_from_f64(level.price, price_scale);
  if (!price) {
    failure = price.error();
    return std::nullopt;
  }
  auto quantity = quantity_from_size(level.size, quantity_scale);
  if (!quantity) {
    failure = quantity.error();
    return std::nullopt;
  }
  return ConvertedPriceLevel{level.orders, *price, *quantity};
}

foundation::Result<std::optional<RithmicMarketMessage>, RithmicProtocolError> decode_market_data(
    std::span<const std::uint8_t> frame) {
  auto read = read_inbound_frame(frame);
  if (!read)
    return fail(read.error());
  return decode_market_data(*read);
}

foundation::Result<std::optional<RithmicMarketMessage>, RithmicProtocolError> decode_market_data(
    const InboundFrame& frame) {
  auto template_id = enter_inbound_decoder(frame, OWNED_TEMPLATES);
  if (!template_id)
    return fail(template_id.error());
  const std::span<const std::uint8_t> bytes = frame.bytes;
  switch (*template_id) {
    case template_ids::LAST_TRADE:
      return decode_last_trade(bytes);
    case template_ids::BEST_BID_OFFER:
      return decode_best_bid_offer(bytes);
    case template_ids::ORDER_BOOK:
      return decode_order_book(bytes);
    case template_ids::RESPONSE_DEPTH_BY_ORDER_SNAPSHOT:
      return some(detail::decode_depth_snapshot(bytes));
    case template_ids::DEPTH_BY_ORDER:
      return some(detail::decode_depth_by_order(bytes));
    default:
      return some(detail::decode_depth_by_order_end(bytes));
  }
}

}  // namespace torvelane::rithmic_protocol
