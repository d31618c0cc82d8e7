// The gateway's encoders of instrument, market-data and bar answers. They
// write with FrameBuilder, not with the codec, so a round trip through the
// codec's decoders checks each decoder against a writer of its own; the field
// numbers are the protocol's one table.
#include <algorithm>
#include <string>
#include <variant>

#include "detail/field_ids.hpp"
#include "rithmic_test_gateway.hpp"

namespace torvelane::rithmic_protocol::testing::gateway_frames {

namespace {

namespace field = rithmic_protocol::detail::field;

// An absent value writes no field at all, which the decoder must turn back into nullopt. A present
// but empty string is still written, with length zero, so the two stay different on the wire.
void optional_text(FrameBuilder& frame, std::uint32_t field, const std::optional<std::string>& text) {
  if (text)
    frame.string(field, *text);
}

void optional_double(FrameBuilder& frame, std::uint32_t field, const std::optional<double>& value) {
  if (value)
    frame.double_value(field, *value);
}

// Zero is a value like any other and is written; only nullopt leaves the field out. The cast keeps
// the bits, so a negative count would go out as its 64-bit two's complement.
void optional_count(FrameBuilder& frame, std::uint32_t field, const std::optional<std::int64_t>& value) {
  if (value)
    frame.varint(field, static_cast<std::uint64_t>(*value));
}

// The end of a request's answers: "0" alone, or a refusal with its text.
void end_codes(FrameBuilder& frame, bool success) {
  if (success) {
    frame.string(field::RP_CODE, "0");
  } else {
    // The code and its text share one repeated field, so their order carries the meaning: first
    // "7", then "no data".
    frame.string(field::RP_CODE, "7").string(field::RP_CODE, "no data");
  }
}

// Time bars and tick bars use the same field numbers for their prices but different ones for their
// counts. The caller passes the four count numbers in this order: trades, volume, bid volume, ask
// volume.
struct BarCountFields {
  std::uint32_t num_trades, volume, bid_volume, ask_volume;
};

// Takes either bar record, since both name their prices and counts alike. The four prices are
// written in every bar, while a count without a value is left out.
void ohlc_and_counts(FrameBuilder& frame, const auto& record, const BarCountFields& fields) {
  frame.double_value(field::OPEN_PRICE, record.open)
      .double_value(field::HIGH_PRICE, record.high)
      .double_value(field::LOW_PRICE, record.low)
      .double_value(field::CLOSE_PRICE, record.close);
  optional_count(frame, fields.num_trades, record.num_trades);
  optional_count(frame, fields.volume, record.volume);
  optional_count(frame, fields.bid_volume, record.bid_volume);
  optional_count(frame, fields.ask_volume, record.ask_volume);
}

// Both parts are written even when they are zero, so a time of {0, 0} differs on the wire from a
// time that is absent.
void time_fields(FrameBuilder& frame, const RithmicTimestamp& time) {
  frame.int32(field::SSBOE, time.ssboe).varint(field::USECS, time.usecs);
}

void optional_time_fields(FrameBuilder& frame, const std::optional<RithmicTimestamp>& time) {
  if (time)
    time_fields(frame, *time);
}

// The field numbers of one side of a quote. The bit is 1 for the bid and 2 for the ask, and it
// marks the same side in both the presence mask and the clear mask.
struct QuoteSideFields {
  std::uint32_t price, size, orders, bit;
};

// A side has three states. Updated sets its presence bit and writes price and size; Cleared sets
// its clear bit and writes no values; any other state touches neither mask. The bits are added to
// what the masks already hold, so the caller must start both at zero and write them only after
// both sides are done.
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

// The levels travel as parallel repeated fields that are matched by position: the third price
// belongs to the third size. An optional column can therefore be sent only if every level has a
// value. With orders of 3 and nullopt, a lone 3 could not be matched to its level, so the whole
// column is left out and the 3 is not sent.
void book_side(FrameBuilder& frame, const std::vector<RithmicBookLevel>& levels,
               const BookSideFields& fields) {
  // For an empty side both flags come out true, which does no harm because the loop below then has
  // nothing to write.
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

// Symbol and exchange are written in every answer, and every other field of the record only if it
// has a value. The "0" in RP_CODE marks success; a refusal uses the same template with another
// code and no instrument.
Bytes reference_data(const RithmicReferenceData& data) {
  FrameBuilder frame;
  frame.template_id(15)
      .string(field::RP_CODE, "0")
      .string(field::SYMBOL, data.symbol)
      .string(field::EXCHANGE, data.exchange);
  optional_text(frame, field::EXCHANGE_SYMBOL, data.exchange_symbol);
  optional_text(frame, field::SYMBOL_NAME, data.symbol_name);
  optional_text(frame, field::PRODUCT_CODE, data.product_code);
  optional_text(frame, field::INSTRUMENT_TYPE, data.instrument_type);
  optional_text(frame, field::UNDERLYING_SYMBOL, data.underlying_symbol);
  optional_text(frame, field::EXPIRATION_DATE, data.expiration_date);
  optional_text(frame, field::CURRENCY, data.currency);
  optional_text(frame, field::PRICE_DISPLAY_FORMAT, data.price_display_format);
  optional_double(frame, field::MIN_QPRICE_CHANGE, data.min_qprice_change);
  optional_double(frame, field::SINGLE_POINT_VALUE, data.single_point_value);
  if (data.min_qprice_change_precision)
    frame.varint(field::MIN_QPRICE_CHANGE_PRECISION, *data.min_qprice_change_precision);
  return frame.bytes();
}

Bytes reference_data_rejected(std::string_view code, std::string_view text) {
  FrameBuilder frame;
  frame.template_id(15).string(field::RP_CODE, code).string(field::RP_CODE, text);
  return frame.bytes();
}

// A hit carries its "0" in RQ_HANDLER_RP_CODE, whereas the end of the search uses RP_CODE. Both
// have template 110, so that field is what tells a decoder whether it holds a result or the end.
Bytes search_result(const RithmicSearchResult& hit) {
  FrameBuilder frame;
  frame.template_id(110)
      .string(field::RQ_HANDLER_RP_CODE, "0")
      .string(field::SYMBOL, hit.symbol)
      .string(field::EXCHANGE, hit.exchange);
  optional_text(frame, field::SYMBOL_NAME, hit.symbol_name);
  optional_text(frame, field::PRODUCT_CODE, hit.product_code);
  optional_text(frame, field::INSTRUMENT_TYPE, hit.instrument_type);
  optional_text(frame, field::EXPIRATION_DATE, hit.expiration_date);
  return frame.bytes();
}

Bytes search_completed(bool success) {
  FrameBuilder frame;
  frame.template_id(110);
  end_codes(frame, success);
  return frame.bytes();
}

// A replayed bar and a live one differ in two places: the template, 203 against 250, and the
// handler code, which only the replayed bar carries. The rest of the frame is built the same way.
Bytes time_bar(const TimeBarRecord& record, bool replayed) {
  FrameBuilder frame;
  frame.template_id(replayed ? 203 : 250);
  if (replayed)
    frame.string(field::RQ_HANDLER_RP_CODE, "0");
  // The bar type on the wire is one above the enum's value, so a unit with the value 1 goes out as
  // 2. The period is sent as text.
  frame.string(field::SYMBOL, record.symbol)
      .string(field::EXCHANGE, record.exchange)
      .int32(field::BAR_TYPE, static_cast<std::int32_t>(record.unit) + 1)
      .string(field::BAR_TYPE_PERIOD, record.period)
      .int32(field::MARKER, record.marker);
  ohlc_and_counts(
      frame, record,
      {field::TIME_NUM_TRADES, field::TIME_VOLUME, field::TIME_BID_VOLUME, field::TIME_ASK_VOLUME});
  return frame.bytes();
}

// Follows the same split as time_bar: template 207 with a handler code for a replayed bar, 251
// without one for a live bar.
Bytes tick_bar(const TickBarRecord& record, bool replayed) {
  FrameBuilder frame;
  frame.template_id(replayed ? 207 : 251);
  if (replayed)
    frame.string(field::RQ_HANDLER_RP_CODE, "0");
  // Type 1 with sub-type 1: bars of a number of ticks.
  frame.string(field::SYMBOL, record.symbol)
      .string(field::EXCHANGE, record.exchange)
      .int32(field::BAR_TYPE, 1)
      .int32(field::BAR_SUB_TYPE, 1)
      .string(field::BAR_TYPE_SPECIFIER, record.type_specifier);
  // The keys are parallel repeated fields too, but here a gap can be filled. As soon as one key
  // has a sequence, every key writes one, empty or not: "17" and "" go out as two strings, and the
  // positions still match. If no key has one, the column is left out.
  const bool numbered = std::any_of(record.keys.begin(), record.keys.end(),
                                    [](const TickBarKey& key) { return !key.sequence.empty(); });
  for (const TickBarKey& key : record.keys) {
    if (numbered)
      frame.string(field::DATA_BAR_SEQ_NUM, key.sequence);
    frame.int32(field::DATA_BAR_SSBOE, key.seconds)
        .int32(field::DATA_BAR_USECS, static_cast<std::int32_t>(key.microseconds));
  }
  ohlc_and_counts(
      frame, record,
      {field::TICK_NUM_TRADES, field::TICK_VOLUME, field::TICK_BID_VOLUME, field::TICK_ASK_VOLUME});
  return frame.bytes();
}

// The end reuses the template of the replayed bars of its kind, 203 or 207. RP_CODE in place of
// the handler code, and the lack of a bar, set it apart.
Bytes bar_replay_completed(BarKind kind, bool success) {
  FrameBuilder frame;
  frame.template_id(kind == BarKind::Time ? 203 : 207);
  end_codes(frame, success);
  return frame.bytes();
}

Bytes last_trade(const RithmicTrade& trade) {
  FrameBuilder frame;
  frame.template_id(150)
      .string(field::SYMBOL, trade.symbol)
      .string(field::EXCHANGE, trade.exchange)
      .double_value(field::TRADE_PRICE, trade.price)
      .varint(field::TRADE_SIZE, trade.size);
  time_fields(frame, trade.time);
  // The flag is written only when it is true, so a decoder has to read its absence as false. The
  // aggressor below works the same way: None is sent as no field, Buy as 1 and Sell as 2.
  if (trade.is_snapshot)
    frame.varint(field::IS_SNAPSHOT, 1);
  if (trade.aggressor != TradeAggressor::None)
    frame.int32(field::AGGRESSOR, trade.aggressor == TradeAggressor::Buy ? 1 : 2);
  return frame.bytes();
}

Bytes best_bid_offer(const RithmicQuote& quote) {
  FrameBuilder frame;
  frame.template_id(151).string(field::SYMBOL, quote.symbol).string(field::EXCHANGE, quote.exchange);
  std::uint32_t presence = 0;
  std::uint32_t clear = 0;
  // Both calls add to the same two masks. A cleared bid with an unchanged ask ends with presence 0
  // and clear 1; two updated sides end with presence 3 and clear 0.
  quote_side(frame, quote.bid, {field::BID_PRICE, field::BID_SIZE, field::BID_ORDERS, 1}, presence, clear);
  quote_side(frame, quote.ask, {field::ASK_PRICE, field::ASK_SIZE, field::ASK_ORDERS, 2}, presence, clear);
  frame.varint(field::PRESENCE_BITS, presence).varint(field::CLEAR_BITS, clear);
  time_fields(frame, quote.time);
  if (quote.is_snapshot)
    frame.varint(field::IS_SNAPSHOT, 1);
  return frame.bytes();
}

// The presence bits come from the record's flags and not from the level lists, so a side can be
// marked present while it has no levels. Both sides give 1 | 2 = 3, the bid alone gives 1. The
// update type goes out one above its stored value.
Bytes order_book(const RithmicOrderBook& book) {
  FrameBuilder frame;
  frame.template_id(156)
      .string(field::SYMBOL, book.symbol)
      .string(field::EXCHANGE, book.exchange)
      .int32(field::BOOK_UPDATE_TYPE, book.update_type + 1)
      .varint(field::PRESENCE_BITS, (book.bid_present ? 1U : 0U) | (book.ask_present ? 2U : 0U));
  book_side(frame, book.bids,
            {field::BOOK_BID_PRICE, field::BOOK_BID_SIZE, field::BOOK_BID_ORDERS, field::BOOK_IMPL_BID_SIZE});
  book_side(frame, book.asks,
            {field::BOOK_ASK_PRICE, field::BOOK_ASK_SIZE, field::BOOK_ASK_ORDERS, field::BOOK_IMPL_ASK_SIZE});
  optional_time_fields(frame, book.time);
  return frame.bytes();
}

// One template, 116, serves two shapes. A frame of orders has the handler code, one price and
// side, and a run of orders; the end has RP_CODE and whatever identity and sequence number are
// known.
Bytes depth_snapshot(const RithmicDepthSnapshot& snapshot) {
  FrameBuilder frame;
  frame.template_id(116);
  if (const auto* orders = std::get_if<RithmicDepthSnapshot::Orders>(&snapshot.value)) {
    frame.string(field::RQ_HANDLER_RP_CODE, "0")
        .string(field::SYMBOL, orders->symbol)
        .string(field::EXCHANGE, orders->exchange)
        .varint(field::SEQUENCE_NUMBER, orders->sequence_number)
        .int32(field::DEPTH_SIDE, orders->side + 1)
        .double_value(field::DEPTH_PRICE, orders->price);
    // Each order adds one id, one priority and one size, so the three lists keep the same length
    // and an order is found at the same position in all of them.
    for (const RithmicSnapshotOrder& order : orders->orders)
      frame.string(field::EXCHANGE_ORDER_ID, order.exchange_order_id)
          .varint(field::DEPTH_ORDER_PRIORITY, order.priority)
          .varint(field::DEPTH_SIZE, order.size);
    return frame.bytes();
  }
  const auto& end = std::get<RithmicDepthSnapshot::End>(snapshot.value);
  end_codes(frame, end.complete);
  // Symbol and exchange are held in one optional, so the end names both or neither.
  if (end.identity)
    frame.string(field::SYMBOL, end.identity->symbol).string(field::EXCHANGE, end.identity->exchange);
  if (end.sequence_number)
    frame.varint(field::SEQUENCE_NUMBER, *end.sequence_number);
  return frame.bytes();
}

Bytes depth_by_order(const RithmicDepthByOrder& message) {
  FrameBuilder frame;
  frame.template_id(160)
      .string(field::SYMBOL, message.symbol)
      .string(field::EXCHANGE, message.exchange)
      .varint(field::SEQUENCE_NUMBER, message.sequence_number);
  // If no entry has a previous price, the flags are left out as well. Otherwise the price list may
  // be shorter than the entry list, and the flags say where its values belong. With the second of
  // three entries changed from 6001.25, the flags are 0, 1, 0 and the single price goes to the
  // second entry.
  const bool any_previous =
      std::any_of(message.entries.begin(), message.entries.end(),
                  [](const RithmicDepthEntry& e) { return e.previous_price.has_value(); });
  for (const RithmicDepthEntry& entry : message.entries) {
    // Update type and side are stored from zero and sent from one, so a stored side of 1 goes out
    // as 2.
    frame.int32(field::UPDATE_TYPE, entry.update_type + 1)
        .int32(field::DEPTH_SIDE, entry.side + 1)
        .double_value(field::DEPTH_PRICE, entry.price)
        .varint(field::DEPTH_SIZE, entry.size)
        .varint(field::DEPTH_ORDER_PRIORITY, entry.priority)
        .string(field::EXCHANGE_ORDER_ID, entry.exchange_order_id);
    // One flag per entry and a previous price only where the flag is set.
    if (any_previous)
      frame.varint(field::PREV_DEPTH_PRICE_FLAG, entry.previous_price ? 1 : 0);
    if (entry.previous_price)
      frame.double_value(field::PREV_DEPTH_PRICE, *entry.previous_price);
  }
  optional_time_fields(frame, message.time);
  return frame.bytes();
}

Bytes depth_by_order_end(const RithmicDepthByOrderEnd& end) {
  FrameBuilder frame;
  frame.template_id(161);
  // One symbol and one exchange are added per instrument, so the two lists pair up by position.
  // The sequence number and time follow once for the whole frame.
  for (const RithmicSymbolExchange& instrument : end.instruments)
    frame.string(field::SYMBOL, instrument.symbol).string(field::EXCHANGE, instrument.exchange);
  frame.varint(field::SEQUENCE_NUMBER, end.sequence_number);
  optional_time_fields(frame, end.time);
  return frame.bytes();
}

}  // namespace torvelane::rithmic_protocol::testing::gateway_frames
