// The gateway's encoders of instrument, market-data and bar answers. They
// write with FrameBuilder, not with the codec, so a round trip through the
// codec's decoders checks both sides against the field numbers on their own.
#include <algorithm>
#include <string>
#include <variant>

#include "rithmic_test_gateway.hpp"

namespace torvelane::rithmic_protocol::testing::gateway_frames {

namespace {

constexpr std::uint32_t RQ_HANDLER_RP_CODE = 132764;
constexpr std::uint32_t RP_CODE = 132766;
constexpr std::uint32_t SYMBOL = 110100;
constexpr std::uint32_t EXCHANGE = 110101;

namespace reference {
constexpr std::uint32_t EXCHANGE_SYMBOL = 110114;
constexpr std::uint32_t INSTRUMENT_TYPE = 110116;
constexpr std::uint32_t SYMBOL_NAME = 100003;
constexpr std::uint32_t EXPIRATION_DATE = 100067;
constexpr std::uint32_t PRODUCT_CODE = 100749;
constexpr std::uint32_t UNDERLYING_SYMBOL = 101026;
constexpr std::uint32_t MIN_QPRICE_CHANGE_PRECISION = 153068;
constexpr std::uint32_t CURRENCY = 154382;
constexpr std::uint32_t MIN_QPRICE_CHANGE = 154386;
constexpr std::uint32_t SINGLE_POINT_VALUE = 154389;
constexpr std::uint32_t PRICE_DISPLAY_FORMAT = 154390;
}  // namespace reference

namespace bar {
constexpr std::uint32_t TYPE = 119200;
constexpr std::uint32_t MARKER = 119100;
constexpr std::uint32_t PERIOD = 119112;
constexpr std::uint32_t TIME_NUM_TRADES = 119109;
constexpr std::uint32_t TIME_VOLUME = 119110;
constexpr std::uint32_t TIME_BID_VOLUME = 119117;
constexpr std::uint32_t TIME_ASK_VOLUME = 119118;
constexpr std::uint32_t TICK_NUM_TRADES = 119204;
constexpr std::uint32_t TICK_VOLUME = 119205;
constexpr std::uint32_t TICK_BID_VOLUME = 119213;
constexpr std::uint32_t TICK_ASK_VOLUME = 119214;
constexpr std::uint32_t SUB_TYPE = 119208;
constexpr std::uint32_t TYPE_SPECIFIER = 148162;
constexpr std::uint32_t DATA_BAR_SEQ_NUM = 119225;
constexpr std::uint32_t DATA_BAR_SSBOE = 119202;
constexpr std::uint32_t DATA_BAR_USECS = 119203;
constexpr std::uint32_t OPEN_PRICE = 100019;
constexpr std::uint32_t HIGH_PRICE = 100012;
constexpr std::uint32_t LOW_PRICE = 100013;
constexpr std::uint32_t CLOSE_PRICE = 100021;
}  // namespace bar

namespace market {
constexpr std::uint32_t SEQUENCE_NUMBER = 112002;
constexpr std::uint32_t EXCHANGE_ORDER_ID = 149238;
constexpr std::uint32_t PRESENCE_BITS = 149138;
constexpr std::uint32_t CLEAR_BITS = 154571;
constexpr std::uint32_t SSBOE = 150100;
constexpr std::uint32_t USECS = 150101;
constexpr std::uint32_t TRADE_PRICE = 100006;
constexpr std::uint32_t TRADE_SIZE = 100178;
constexpr std::uint32_t IS_SNAPSHOT = 110121;
constexpr std::uint32_t AGGRESSOR = 112003;
constexpr std::uint32_t BID_PRICE = 100022;
constexpr std::uint32_t ASK_PRICE = 100025;
constexpr std::uint32_t BID_SIZE = 100030;
constexpr std::uint32_t ASK_SIZE = 100031;
constexpr std::uint32_t BID_ORDERS = 154403;
constexpr std::uint32_t ASK_ORDERS = 154404;
constexpr std::uint32_t BOOK_BID_PRICE = 154282;
constexpr std::uint32_t BOOK_BID_SIZE = 154283;
constexpr std::uint32_t BOOK_ASK_PRICE = 154284;
constexpr std::uint32_t BOOK_ASK_SIZE = 154285;
constexpr std::uint32_t BOOK_BID_ORDERS = 154401;
constexpr std::uint32_t BOOK_ASK_ORDERS = 154402;
constexpr std::uint32_t BOOK_IMPL_BID_SIZE = 154412;
constexpr std::uint32_t BOOK_IMPL_ASK_SIZE = 154415;
constexpr std::uint32_t BOOK_UPDATE_TYPE = 157608;
// Depth by order: the side is the transaction type in 160, and the update
// type shares its number with the trade's snapshot flag.
constexpr std::uint32_t DEPTH_SIDE = 153612;
constexpr std::uint32_t DEPTH_ORDER_PRIORITY = 153613;
constexpr std::uint32_t DEPTH_PRICE = 154405;
constexpr std::uint32_t DEPTH_SIZE = 154406;
constexpr std::uint32_t DEPTH_UPDATE_TYPE = 110121;
constexpr std::uint32_t PREV_DEPTH_PRICE = 154906;
constexpr std::uint32_t PREV_DEPTH_PRICE_FLAG = 154930;
}  // namespace market

void optional_text(FrameBuilder& frame, std::uint32_t field, const std::optional<std::string>& text) {
  if (text)
    frame.string(field, *text);
}

void optional_double(FrameBuilder& frame, std::uint32_t field, const std::optional<double>& value) {
  if (value)
    frame.double_value(field, *value);
}

void optional_count(FrameBuilder& frame, std::uint32_t field, const std::optional<std::int64_t>& value) {
  if (value)
    frame.varint(field, static_cast<std::uint64_t>(*value));
}

// The end of a request's answers: "0" alone, or a refusal with its text.
void end_codes(FrameBuilder& frame, bool success) {
  if (success) {
    frame.string(RP_CODE, "0");
  } else {
    frame.string(RP_CODE, "7").string(RP_CODE, "no data");
  }
}

struct BarCountFields {
  std::uint32_t num_trades, volume, bid_volume, ask_volume;
};

void ohlc_and_counts(FrameBuilder& frame, const auto& record, const BarCountFields& fields) {
  frame.double_value(bar::OPEN_PRICE, record.open)
      .double_value(bar::HIGH_PRICE, record.high)
      .double_value(bar::LOW_PRICE, record.low)
      .double_value(bar::CLOSE_PRICE, record.close);
  optional_count(frame, fields.num_trades, record.num_trades);
  optional_count(frame, fields.volume, record.volume);
  optional_count(frame, fields.bid_volume, record.bid_volume);
  optional_count(frame, fields.ask_volume, record.ask_volume);
}

void time_fields(FrameBuilder& frame, const RithmicTimestamp& time) {
  frame.int32(market::SSBOE, time.ssboe).varint(market::USECS, time.usecs);
}

void optional_time_fields(FrameBuilder& frame, const std::optional<RithmicTimestamp>& time) {
  if (time)
    time_fields(frame, *time);
}

struct QuoteSideFields {
  std::uint32_t price, size, orders, bit;
};

void quote_side(FrameBuilder& frame, const QuoteSideUpdate& side, const QuoteSideFields& fields,
                std::uint32_t& presence, std::uint32_t& clear) {
  if (const auto* updated = std::get_if<QuoteSideUpdate::Updated>(&side.value)) {
    presence |= fields.bit;
    frame.double_value(fields.price, updated->price).varint(fields.size, updated->size);
    if (updated->orders)
      frame.varint(fields.orders, *updated->orders);
  } else if (std::holds_alternative<QuoteSideUpdate::Cleared>(side.value)) {
    clear |= fields.bit;
  }
}

struct BookSideFields {
  std::uint32_t price, size, orders, implicit_size;
};

void book_side(FrameBuilder& frame, const std::vector<RithmicBookLevel>& levels,
               const BookSideFields& fields) {
  const bool all_orders = std::all_of(levels.begin(), levels.end(), [](const auto& l) { return l.orders; });
  const bool all_implicit =
      std::all_of(levels.begin(), levels.end(), [](const auto& l) { return l.implicit_size; });
  for (const RithmicBookLevel& level : levels) {
    frame.double_value(fields.price, level.price).varint(fields.size, level.size);
    if (all_orders)
      frame.varint(fields.orders, *level.orders);
    if (all_implicit)
      frame.varint(fields.implicit_size, *level.implicit_size);
  }
}

}  // namespace

Bytes reference_data(const RithmicReferenceData& data) {
  FrameBuilder frame;
  frame.template_id(15).string(RP_CODE, "0").string(SYMBOL, data.symbol).string(EXCHANGE, data.exchange);
  optional_text(frame, reference::EXCHANGE_SYMBOL, data.exchange_symbol);
  optional_text(frame, reference::SYMBOL_NAME, data.symbol_name);
  optional_text(frame, reference::PRODUCT_CODE, data.product_code);
  optional_text(frame, reference::INSTRUMENT_TYPE, data.instrument_type);
  optional_text(frame, reference::UNDERLYING_SYMBOL, data.underlying_symbol);
  optional_text(frame, reference::EXPIRATION_DATE, data.expiration_date);
  optional_text(frame, reference::CURRENCY, data.currency);
  optional_text(frame, reference::PRICE_DISPLAY_FORMAT, data.price_display_format);
  optional_double(frame, reference::MIN_QPRICE_CHANGE, data.min_qprice_change);
  optional_double(frame, reference::SINGLE_POINT_VALUE, data.single_point_value);
  if (data.min_qprice_change_precision)
    frame.varint(reference::MIN_QPRICE_CHANGE_PRECISION, *data.min_qprice_change_precision);
  return frame.bytes();
}

Bytes reference_data_rejected(std::string_view code, std::string_view text) {
  FrameBuilder frame;
  frame.template_id(15).string(RP_CODE, code).string(RP_CODE, text);
  return frame.bytes();
}

Bytes search_result(const RithmicSearchResult& hit) {
  FrameBuilder frame;
  frame.template_id(110)
      .string(RQ_HANDLER_RP_CODE, "0")
      .string(SYMBOL, hit.symbol)
      .string(EXCHANGE, hit.exchange);
  optional_text(frame, reference::SYMBOL_NAME, hit.symbol_name);
  optional_text(frame, reference::PRODUCT_CODE, hit.product_code);
  optional_text(frame, reference::INSTRUMENT_TYPE, hit.instrument_type);
  optional_text(frame, reference::EXPIRATION_DATE, hit.expiration_date);
  return frame.bytes();
}

Bytes search_completed(bool success) {
  FrameBuilder frame;
  frame.template_id(110);
  end_codes(frame, success);
  return frame.bytes();
}

Bytes time_bar(const TimeBarRecord& record, bool replayed) {
  FrameBuilder frame;
  frame.template_id(replayed ? 203 : 250);
  if (replayed)
    frame.string(RQ_HANDLER_RP_CODE, "0");
  frame.string(SYMBOL, record.symbol)
      .string(EXCHANGE, record.exchange)
      .int32(bar::TYPE, static_cast<std::int32_t>(record.unit) + 1)
      .string(bar::PERIOD, record.period)
      .int32(bar::MARKER, record.marker);
  ohlc_and_counts(frame, record,
                  {bar::TIME_NUM_TRADES, bar::TIME_VOLUME, bar::TIME_BID_VOLUME, bar::TIME_ASK_VOLUME});
  return frame.bytes();
}

Bytes tick_bar(const TickBarRecord& record, bool replayed) {
  FrameBuilder frame;
  frame.template_id(replayed ? 207 : 251);
  if (replayed)
    frame.string(RQ_HANDLER_RP_CODE, "0");
  // Type 1 with sub-type 1: bars of a number of ticks.
  frame.string(SYMBOL, record.symbol)
      .string(EXCHANGE, record.exchange)
      .int32(bar::TYPE, 1)
      .int32(bar::SUB_TYPE, 1)
      .string(bar::TYPE_SPECIFIER, record.type_specifier);
  const bool numbered = std::any_of(record.keys.begin(), record.keys.end(),
                                    [](const TickBarKey& key) { return !key.sequence.empty(); });
  for (const TickBarKey& key : record.keys) {
    if (numbered)
      frame.string(bar::DATA_BAR_SEQ_NUM, key.sequence);
    frame.int32(bar::DATA_BAR_SSBOE, key.seconds)
        .int32(bar::DATA_BAR_USECS, static_cast<std::int32_t>(key.microseconds));
  }
  ohlc_and_counts(frame, record,
                  {bar::TICK_NUM_TRADES, bar::TICK_VOLUME, bar::TICK_BID_VOLUME, bar::TICK_ASK_VOLUME});
  return frame.bytes();
}

Bytes bar_replay_completed(BarKind kind, bool success) {
  FrameBuilder frame;
  frame.template_id(kind == BarKind::Time ? 203 : 207);
  end_codes(frame, success);
  return frame.bytes();
}

Bytes last_trade(const RithmicTrade& trade) {
  FrameBuilder frame;
  frame.template_id(150)
      .string(SYMBOL, trade.symbol)
      .string(EXCHANGE, trade.exchange)
      .double_value(market::TRADE_PRICE, trade.price)
      .varint(market::TRADE_SIZE, trade.size);
  time_fields(frame, trade.time);
  if (trade.is_snapshot)
    frame.varint(market::IS_SNAPSHOT, 1);
  if (trade.aggressor != TradeAggressor::None)
    frame.int32(market::AGGRESSOR, trade.aggressor == TradeAggressor::Buy ? 1 : 2);
  return frame.bytes();
}

Bytes best_bid_offer(const RithmicQuote& quote) {
  FrameBuilder frame;
  frame.template_id(151).string(SYMBOL, quote.symbol).string(EXCHANGE, quote.exchange);
  std::uint32_t presence = 0;
  std::uint32_t clear = 0;
  quote_side(frame, quote.bid, {market::BID_PRICE, market::BID_SIZE, market::BID_ORDERS, 1}, presence, clear);
  quote_side(frame, quote.ask, {market::ASK_PRICE, market::ASK_SIZE, market::ASK_ORDERS, 2}, presence, clear);
  frame.varint(market::PRESENCE_BITS, presence).varint(market::CLEAR_BITS, clear);
  time_fields(frame, quote.time);
  if (quote.is_snapshot)
    frame.varint(market::IS_SNAPSHOT, 1);
  return frame.bytes();
}

Bytes order_book(const RithmicOrderBook& book) {
  FrameBuilder frame;
  frame.template_id(156)
      .string(SYMBOL, book.symbol)
      .string(EXCHANGE, book.exchange)
      .int32(market::BOOK_UPDATE_TYPE, book.update_type + 1)
      .varint(market::PRESENCE_BITS, (book.bid_present ? 1U : 0U) | (book.ask_present ? 2U : 0U));
  book_side(
      frame, book.bids,
      {market::BOOK_BID_PRICE, market::BOOK_BID_SIZE, market::BOOK_BID_ORDERS, market::BOOK_IMPL_BID_SIZE});
  book_side(
      frame, book.asks,
      {market::BOOK_ASK_PRICE, market::BOOK_ASK_SIZE, market::BOOK_ASK_ORDERS, market::BOOK_IMPL_ASK_SIZE});
  optional_time_fields(frame, book.time);
  return frame.bytes();
}

Bytes depth_snapshot(const RithmicDepthSnapshot& snapshot) {
  FrameBuilder frame;
  frame.template_id(116);
  if (const auto* orders = std::get_if<RithmicDepthSnapshot::Orders>(&snapshot.value)) {
    frame.string(RQ_HANDLER_RP_CODE, "0")
        .string(SYMBOL, orders->symbol)
        .string(EXCHANGE, orders->exchange)
        .varint(market::SEQUENCE_NUMBER, orders->sequence_number)
        .int32(market::DEPTH_SIDE, orders->side + 1)
        .double_value(market::DEPTH_PRICE, orders->price);
    for (const RithmicSnapshotOrder& order : orders->orders)
      frame.string(market::EXCHANGE_ORDER_ID, order.exchange_order_id)
          .varint(market::DEPTH_ORDER_PRIORITY, order.priority)
          .varint(market::DEPTH_SIZE, order.size);
    return frame.bytes();
  }
  const auto& end = std::get<RithmicDepthSnapshot::End>(snapshot.value);
  end_codes(frame, end.complete);
  if (end.identity)
    frame.string(SYMBOL, end.identity->symbol).string(EXCHANGE, end.identity->exchange);
  if (end.sequence_number)
    frame.varint(market::SEQUENCE_NUMBER, *end.sequence_number);
  return frame.bytes();
}

Bytes depth_by_order(const RithmicDepthByOrder& message) {
  FrameBuilder frame;
  frame.template_id(160)
      .string(SYMBOL, message.symbol)
      .string(EXCHANGE, message.exchange)
      .varint(market::SEQUENCE_NUMBER, message.sequence_number);
  const bool any_previous =
      std::any_of(message.entries.begin(), message.entries.end(),
                  [](const RithmicDepthEntry& e) { return e.previous_price.has_value(); });
  for (const RithmicDepthEntry& entry : message.entries) {
    frame.int32(market::DEPTH_UPDATE_TYPE, entry.update_type + 1)
        .int32(market::DEPTH_SIDE, entry.side + 1)
        .double_value(market::DEPTH_PRICE, entry.price)
        .varint(market::DEPTH_SIZE, entry.size)
        .varint(market::DEPTH_ORDER_PRIORITY, entry.priority)
        .string(market::EXCHANGE_ORDER_ID, entry.exchange_order_id);
    // One flag per entry and a previous price only where the flag is set.
    if (any_previous)
      frame.varint(market::PREV_DEPTH_PRICE_FLAG, entry.previous_price ? 1 : 0);
    if (entry.previous_price)
      frame.double_value(market::PREV_DEPTH_PRICE, *entry.previous_price);
  }
  optional_time_fields(frame, message.time);
  return frame.bytes();
}

Bytes depth_by_order_end(const RithmicDepthByOrderEnd& end) {
  FrameBuilder frame;
  frame.template_id(161);
  for (const RithmicSymbolExchange& instrument : end.instruments)
    frame.string(SYMBOL, instrument.symbol).string(EXCHANGE, instrument.exchange);
  frame.varint(market::SEQUENCE_NUMBER, end.sequence_number);
  optional_time_fields(frame, end.time);
  return frame.bytes();
}

}  // namespace torvelane::rithmic_protocol::testing::gateway_frames
