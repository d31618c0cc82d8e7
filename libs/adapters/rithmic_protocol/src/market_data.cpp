/*
 * Decodes market data frames into typed messages, and validates and converts book levels. Last
 * trades and best bid and offer take a two-step path: scan_frame keeps the last occurrence of each
 * streaming field in a fixed slot, then a decoder picks out its fields and checks them. The scan
 * can come from the dispatch or be made here, and templates let both routes build the record
 * directly in their own result type. Order books are read field by field into parallel arrays, and
 * the depth messages go to decoders declared elsewhere. Scanned texts are views into the frame, so
 * the frame must outlive the scan.
 */
#include "rithmic_protocol/market_data.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <type_traits>

#include "detail/field_ids.hpp"
#include "detail/market_fields.hpp"
#include "detail/streaming_scan.hpp"
#include "detail/wire_cursor.hpp"
#include "rithmic_protocol/envelope.hpp"
#include "rithmic_protocol/inbound_dispatch.hpp"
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
using detail::WireCursor;
using detail::WireField;

// The switch in decode_market_data sends any listed id without a case of its own to the end-event
// decoder, so a new id needs a case there as well.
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
// so that a scan keeps each field's last occurrence at a fixed place.
enum class Slot : int {
  // A slot's number is its index in STREAMING_FIELDS and in the scan's field array, and its bit in
  // the scan's masks. The table must therefore keep the same order; the static_assert below
  // compares only the count.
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

// Which of the two messages reads a field; the other reads past it whatever
// its wire type.
enum Readers : std::uint8_t { TRADE = 1, QUOTE = 2, BOTH = 3 };

// `readers` is a mask of Readers values, so a field with BOTH is picked by either message's test.
struct StreamingField {
  std::uint32_t number;
  WireType wire_type;
  std::uint8_t readers;
};

// In slot order. Fields a message reads for their wire format only (such as
// the trade's volume) are checked as the ones it keeps are.
constexpr std::array<StreamingField, detail::STREAMING_FIELD_SLOTS> STREAMING_FIELDS = {{
    {TRADE_PRICE, WireType::SixtyFourBit, TRADE},
    {NET_CHANGE, WireType::SixtyFourBit, TRADE},
    {VOLUME, WireType::Varint, TRADE},
    {PERCENT_CHANGE, WireType::SixtyFourBit, TRADE},
    {TRADE_SIZE, WireType::Varint, TRADE},
    {TRADE_TIME, WireType::LengthDelimited, TRADE},
    {VWAP, WireType::SixtyFourBit, TRADE},
    {IS_SNAPSHOT, WireType::Varint, BOTH},
    {AGGRESSOR, WireType::Varint, TRADE},
    {AGGRESSOR_EXCHANGE_ORDER_ID, WireType::LengthDelimited, TRADE},
    {f::SYMBOL, WireType::LengthDelimited, BOTH},
    {f::EXCHANGE, WireType::LengthDelimited, BOTH},
    {f::EXCHANGE_ORDER_ID, WireType::LengthDelimited, TRADE},
    {f::PRESENCE_BITS, WireType::Varint, BOTH},
    {f::CLEAR_BITS, WireType::Varint, BOTH},
    {f::SSBOE, WireType::Varint, BOTH},
    {f::USECS, WireType::Varint, BOTH},
    {f::SOURCE_SSBOE, WireType::Varint, TRADE},
    {f::SOURCE_USECS, WireType::Varint, TRADE},
    {f::SOURCE_NSECS, WireType::Varint, TRADE},
    {f::JOP_SSBOE, WireType::Varint, TRADE},
    {f::JOP_NSECS, WireType::Varint, TRADE},
    {BID_PRICE, WireType::SixtyFourBit, QUOTE},
    {ASK_PRICE, WireType::SixtyFourBit, QUOTE},
    {BID_SIZE, WireType::Varint, QUOTE},
    {ASK_SIZE, WireType::Varint, QUOTE},
    {BID_TIME, WireType::LengthDelimited, QUOTE},
    {ASK_TIME, WireType::LengthDelimited, QUOTE},
    {BID_ORDERS, WireType::Varint, QUOTE},
    {ASK_ORDERS, WireType::Varint, QUOTE},
    {BID_IMPLICIT_SIZE, WireType::Varint, QUOTE},
    {ASK_IMPLICIT_SIZE, WireType::Varint, QUOTE},
    {LEAN_PRICE, WireType::SixtyFourBit, QUOTE},
}};

// One 64-bit word holds a bit for each slot, which limits the table to 64 fields.
static_assert(static_cast<std::size_t>(Slot::LeanPrice) + 1 == detail::STREAMING_FIELD_SLOTS &&
              detail::STREAMING_FIELD_SLOTS <= 64);

constexpr std::uint64_t slot_bit(std::size_t slot) {
  return std::uint64_t{1} << slot;
}

constexpr std::uint64_t slot_bit(Slot slot) {
  return slot_bit(static_cast<std::size_t>(slot));
}

// IS_SNAPSHOT has readers 3 and lands in both messages' masks; BID_PRICE has readers 2, and 2 & 1
// is 0, so the trade's mask omits it.
constexpr std::uint64_t slots_read_by(Readers reader) {
  std::uint64_t slots = 0;
  for (std::size_t slot = 0; slot < STREAMING_FIELDS.size(); ++slot) {
    if ((STREAMING_FIELDS[slot].readers & reader) != 0)
      slots |= slot_bit(slot);
  }
  return slots;
}

// Length-delimited fields are the ones whose bytes must pass the UTF-8 check.
constexpr std::uint64_t text_slots() {
  std::uint64_t slots = 0;
  for (std::size_t slot = 0; slot < STREAMING_FIELDS.size(); ++slot) {
    if (STREAMING_FIELDS[slot].wire_type == WireType::LengthDelimited)
      slots |= slot_bit(slot);
  }
  return slots;
}

constexpr std::uint64_t TRADE_SLOTS = slots_read_by(TRADE);
constexpr std::uint64_t QUOTE_SLOTS = slots_read_by(QUOTE);
constexpr std::uint64_t TEXT_SLOTS = text_slots();

// A field number's slot by a perfect hash: every kept number has a bucket of
// its own, so that a lookup is a multiply, a load and one compare, whatever
// the number. The multiplier was chosen for these numbers; the build fails
// when a change of the fields makes two of them share a bucket.
constexpr std::uint32_t SLOT_HASH_MULTIPLIER = 0x6c918dffU;
// Six bits give 64 buckets for the 33 fields, enough room for a multiplier that separates them.
constexpr int SLOT_HASH_BITS = 6;

// The product wraps modulo 2^32 and its top six bits pick the bucket. Field number 1 gives the
// multiplier itself, and 0x6c918dff >> 26 is bucket 27.
constexpr std::size_t slot_bucket(std::uint32_t number) {
  return (number * SLOT_HASH_MULTIPLIER) >> (32 - SLOT_HASH_BITS);
}

struct SlotBuckets {
  // Zero in an empty bucket: field number 0 never leaves the cursor.
  std::array<std::uint32_t, std::size_t{1} << SLOT_HASH_BITS> numbers{};
  // An empty bucket also holds 0 here, which is a real slot, so a lookup must compare the number
  // before it uses the slot.
  std::array<std::int8_t, std::size_t{1} << SLOT_HASH_BITS> slots{};
  bool distinct = true;
};

constexpr SlotBuckets slot_buckets() {
  SlotBuckets buckets;
  for (std::size_t slot = 0; slot < STREAMING_FIELDS.size(); ++slot) {
    const std::size_t bucket = slot_bucket(STREAMING_FIELDS[slot].number);
    // A bucket that already has a number means a collision; the flag then stays false and fails
    // the static_assert.
    buckets.distinct = buckets.distinct && buckets.numbers[bucket] == 0;
    buckets.numbers[bucket] = STREAMING_FIELDS[slot].number;
    buckets.slots[bucket] = static_cast<std::int8_t>(slot);
  }
  return buckets;
}

constexpr SlotBuckets SLOT_BUCKETS = slot_buckets();
static_assert(SLOT_BUCKETS.distinct, "two streaming fields share a bucket: choose another multiplier");

// The slot of a field number, or -1 for a field neither message keeps.
inline int streaming_slot(std::uint32_t number) {
  // Unknown field numbers share buckets with kept ones, and the comparison with the stored number
  // is what tells them apart.
  const std::size_t bucket = slot_bucket(number);
  return SLOT_BUCKETS.numbers[bucket] == number ? SLOT_BUCKETS.slots[bucket] : -1;
}

// The optionals tell an absent field from one sent as zero, which the checks in finish_last_trade
// depend on. The texts still point into the frame.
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

// The values a scan kept, taken as protobuf takes them.
struct ScannedValues {
  const detail::StreamingScan& scan;

  // Slots are read only when their `kept` bit is set, which lets the accessors below report an
  // absent field as nullopt.
  bool has(Slot slot) const { return (scan.kept & slot_bit(slot)) != 0; }
  const detail::ScannedField& field(Slot slot) const { return scan.fields[static_cast<std::size_t>(slot)]; }

  // The scan stores raw bits, and the eight bytes of a double are reinterpreted here, not
  // converted as a number.
  std::optional<double> float64(Slot slot) const {
    return has(slot) ? std::optional<double>(std::bit_cast<double>(field(slot).bits)) : std::nullopt;
  }
  std::optional<std::int32_t> int32(Slot slot) const {
    return has(slot) ? std::optional<std::int32_t>(detail::int32_bits(field(slot).bits)) : std::nullopt;
  }
  std::optional<std::uint32_t> uint32(Slot slot) const {
    return has(slot) ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(field(slot).bits))
                     : std::nullopt;
  }
  // An absent flag reads as false, the protobuf default.
  bool boolean(Slot slot) const { return has(slot) && field(slot).bits != 0; }
  std::optional<std::string_view> text(Slot slot) const {
    return has(slot) ? std::optional<std::string_view>(field(slot).text()) : std::nullopt;
  }
};

// Every occurrence of every field the message reads has the field's wire
// type, and every text it reads is UTF-8; the scan checked all but the last
// occurrence of each text.
bool read_fields_acceptable(const detail::StreamingScan& scan, std::uint64_t read) {
  // Limited to the fields this message reads: a trade frame carrying BID_PRICE with a wrong wire
  // type still decodes, while the same fault in TRADE_PRICE refuses it.
  if ((scan.refused & read) != 0)
    return false;
  // Visits the set bits from the lowest up, as `texts & (texts - 1)` clears the lowest one:
  // 0b10100 checks slot 2, then slot 4. These are the final occurrences, which scan_frame has not
  // checked.
  for (std::uint64_t texts = scan.kept & read & TEXT_SLOTS; texts != 0; texts &= texts - 1) {
    if (!detail::is_wire_text(scan.fields[static_cast<std::size_t>(std::countr_zero(texts))].text()))
      return false;
  }
  return true;
}

// Volume, net change and the other trade fields missing here were still checked for wire type
// through TRADE_SLOTS; their values are dropped.
TradeFields trade_fields(const detail::StreamingScan& scan) {
  const ScannedValues values{scan};
  TradeFields fields;
  fields.price = values.float64(Slot::TradePrice);
  fields.size = values.int32(Slot::TradeSize);
  fields.symbol = values.text(Slot::Symbol);
  fields.exchange = values.text(Slot::Exchange);
  fields.is_snapshot = values.boolean(Slot::IsSnapshot);
  fields.aggressor = values.int32(Slot::Aggressor);
  fields.ssboe = values.int32(Slot::Ssboe);
  fields.usecs = values.uint32(Slot::Usecs);
  return fields;
}

// The decoder's own answer, and the dispatch's: a streaming message is built
// in the answer its caller returns, so that the record is never moved.
using MarketAnswer = ProtocolResult<std::optional<RithmicMarketMessage>>;
using DispatchAnswer = ProtocolResult<InboundMessage>;

// An answer holding a market message (a default trade), or none.
template <typename Answer>
Answer market_answer(bool with_message) {
  // The first in_place builds the result's value and the second fills the optional inside it.
  // Without the second, the answer is a success that carries no message.
  if constexpr (std::is_same_v<Answer, MarketAnswer>) {
    return with_message ? Answer(std::in_place, std::in_place) : Answer(std::in_place);
  } else {
    using Market = std::optional<RithmicMarketMessage>;
    return with_message ? Answer(std::in_place, std::in_place_type<Market>, std::in_place)
                        : Answer(std::in_place, std::in_place_type<Market>);
  }
}

// Callable only on an answer made with a message, since both branches dereference the optional
// without a test.
template <typename Answer>
RithmicMarketMessage& message_in(Answer& answer) {
  if constexpr (std::is_same_v<Answer, MarketAnswer>)
    return **answer;
  else
    return *std::get<std::optional<RithmicMarketMessage>>(*answer);
}

// Dereferences symbol, exchange, price and size, so finish_last_trade must have found all four
// present and the size non-negative. The strings are copied out of the frame here.
template <typename Answer>
Answer trade_message(const TradeFields& fields, TradeAggressor aggressor, RithmicTimestamp time) {
  Answer result = market_answer<Answer>(true);
  auto& trade = std::get<RithmicTrade>(message_in(result).value);
  trade.symbol = *fields.symbol;
  trade.exchange = *fields.exchange;
  trade.price = *fields.price;
  trade.time = time;
  trade.size = static_cast<std::uint32_t>(*fields.size);
  trade.is_snapshot = fields.is_snapshot;
  trade.aggressor = aggressor;
  return result;
}

// Checks run in a fixed order, and the first failure names the error: identity, price, size,
// aggressor, then time.
template <typename Answer>
Answer finish_last_trade(const TradeFields& fields) {
  auto identity = check_symbol_and_exchange(fields.symbol, fields.exchange);
  if (!identity)
    return fail(identity.error());
  // A frame with neither price nor size is accepted as carrying no trade, and its aggressor and
  // time are not looked at. One of the two without the other is an error.
  if (!fields.price && !fields.size)
    return market_answer<Answer>(false);
  if (!fields.price)
    return fail(Error::named(Kind::MissingField, "trade_price"));
  // A double from the wire can be NaN or infinite, and neither can be a price.
  if (!std::isfinite(*fields.price))
    return fail(Error::named(Kind::InvalidNumber, "trade_price"));
  if (!fields.size)
    return fail(Error::named(Kind::MissingField, "trade_size"));
  if (*fields.size < 0)
    return fail(Error::named(Kind::InvalidNumber, "trade_size"));
  TradeAggressor aggressor = TradeAggressor::None;
  // An absent aggressor gives None, but a value of 0 that was actually sent is refused as an
  // unknown enum, like 3 or -1.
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
  return trade_message<Answer>(fields, aggressor, *time);
}

// Wire-level acceptance comes first, so that no field of a wrong wire type is interpreted as a
// value.
template <typename Answer>
Answer decode_last_trade(const detail::StreamingScan& scan) {
  if (!read_fields_acceptable(scan, TRADE_SLOTS))
    return fail(Error::of(Kind::Decode));
  return finish_last_trade<Answer>(trade_fields(scan));
}

struct QuoteSideFields {
  std::optional<double> price;
  std::optional<std::int32_t> size;
  std::optional<std::int32_t> orders;
};

// Presence and clear bits default to 0, so a frame without them claims no change on either side,
// and any side value it does carry is inconsistent.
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

QuoteFields quote_fields(const detail::StreamingScan& scan) {
  const ScannedValues values{scan};
  QuoteFields fields;
  fields.bid = {values.float64(Slot::BidPrice), values.int32(Slot::BidSize), values.int32(Slot::BidOrders)};
  fields.ask = {values.float64(Slot::AskPrice), values.int32(Slot::AskSize), values.int32(Slot::AskOrders)};
  fields.symbol = values.text(Slot::Symbol);
  fields.exchange = values.text(Slot::Exchange);
  fields.is_snapshot = values.boolean(Slot::IsSnapshot);
  fields.presence_bits = values.uint32(Slot::PresenceBits).value_or(0);
  fields.clear_bits = values.uint32(Slot::ClearBits).value_or(0);
  fields.ssboe = values.int32(Slot::Ssboe);
  fields.usecs = values.uint32(Slot::Usecs);
  return fields;
}

// Decides what one side of the quote says: cleared, updated or unchanged. `name` is the label that
// errors carry, "bid" or "ask".
ProtocolResult<QuoteSideUpdate> quote_side(const QuoteSideFields& side, bool present, bool cleared,
                                           std::string_view name) {
  const auto invalid = [&] { return fail(Error::named(Kind::InvalidNumber, name)); };
  // The clear bit wins only when price or size is missing. With both sent, the presence bit
  // decides: set gives an update, unset falls through to InconsistentFields.
  if (cleared && (!side.price || !side.size)) {
    // Values sent along with a clear are discarded, but must still be valid: a size of -1 without
    // a price fails instead of clearing.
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
    // The order count is optional and stays unset when it was not sent, so that it is not mistaken
    // for zero orders.
    std::optional<std::uint32_t> orders;
    if (side.orders)
      orders = static_cast<std::uint32_t>(*side.orders);
    return QuoteSideUpdate{
        QuoteSideUpdate::Updated{*side.price, static_cast<std::uint32_t>(*side.size), orders}};
  }
  // Reached with neither a usable clear nor a presence bit, so any value here contradicts the
  // flags.
  if (side.price || side.size || side.orders)
    return fail(Error::named(Kind::InconsistentFields, name));
  return QuoteSideUpdate{QuoteSideUpdate::Unchanged{}};
}

template <typename Answer>
Answer quote_message(const QuoteFields& fields, const QuoteSideUpdate& bid, const QuoteSideUpdate& ask,
                     RithmicTimestamp time) {
  Answer result = market_answer<Answer>(true);
  // The answer starts out holding a default trade, which emplace replaces with the quote.
  message_in(result).value.template emplace<RithmicQuote>(RithmicQuote{
      std::string(*fields.symbol), std::string(*fields.exchange), bid, ask, time, fields.is_snapshot});
  return result;
}

template <typename Answer>
Answer finish_best_bid_offer(const QuoteFields& fields) {
  // Bit 2 is accepted and carries nothing the terminal uses.
  if (fields.presence_bits >= 8 || fields.clear_bits >= 8)
    return fail(Error::of(Kind::InvalidPresenceBits));
  // Bit 0 speaks for the bid and bit 1 for the ask. Presence bits 1 with clear bits 2 and only bid
  // values sent give an updated bid and a cleared ask.
  auto bid = quote_side(fields.bid, (fields.presence_bits & 1) != 0, (fields.clear_bits & 1) != 0, "bid");
  if (!bid)
    return fail(bid.error());
  auto ask = quote_side(fields.ask, (fields.presence_bits & 2) != 0, (fields.clear_bits & 2) != 0, "ask");
  if (!ask)
    return fail(ask.error());
  // Identity is checked after the sides here, unlike in the trade, so a frame with several faults
  // reports the side's error first.
  auto identity = check_symbol_and_exchange(fields.symbol, fields.exchange);
  if (!identity)
    return fail(identity.error());
  auto time = detail::required_time(fields.ssboe, fields.usecs);
  if (!time)
    return fail(time.error());
  return quote_message<Answer>(fields, *bid, *ask, *time);
}

template <typename Answer>
Answer decode_best_bid_offer(const detail::StreamingScan& scan) {
  if (!read_fields_acceptable(scan, QUOTE_SLOTS))
    return fail(Error::of(Kind::Decode));
  return finish_best_bid_offer<Answer>(quote_fields(scan));
}

// The decoders' own walk, for frames that reach them without the dispatch's scan.
MarketAnswer decode_streaming(std::span<const std::uint8_t> frame,
                              MarketAnswer (*decode)(const detail::StreamingScan&)) {
  // The caller has already chosen the decoder by template id, so the id this scan collects is not
  // consulted.
  detail::StreamingScan scan;
  if (!detail::scan_frame(frame, scan))
    return fail(Error::of(Kind::Decode));
  return decode(scan);
}

// Parallel arrays: index i of each non-empty vector describes the same level. build_book_side
// checks their lengths and joins them.
struct BookSideFields {
  std::vector<double> prices;
  std::vector<std::int32_t> sizes;
  std::vector<std::int32_t> orders;
  std::vector<std::int32_t> implicit_sizes;
};

// Symbol and exchange are views into the frame and are copied once the whole book has passed its
// checks.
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

// Stores one field and answers whether it took the value. The default case returns false with the
// reader untouched, which leaves the value to the walk. For a scalar sent twice the later value
// replaces the earlier, while repeated fields accumulate.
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

  // The wire's types 1 to 7 are stored as 0 to 6 in the message, so this range check also keeps
  // the subtraction below from going negative.
  if (!fields.update_type || *fields.update_type < 1 || *fields.update_type > 7)
    return fail(Error::named(Kind::UnknownEnum, "order_book.update_type"));
  // A book has flags for bid and ask alone, so 3 is the largest valid value; the quote allows up
  // to 7.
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
  // A book may come without a timestamp, unlike a trade or a quote.
  auto time = detail::optional_time(fields.ssboe, fields.usecs);
  if (!time)
    return fail(time.error());
  return std::optional<RithmicMarketMessage>{RithmicMarketMessage{RithmicOrderBook{
      std::move(identity->symbol), std::move(identity->exchange), std::move(*bids), std::move(*asks), *time,
      bid_present, ask_present, static_cast<std::uint8_t>(*fields.update_type - 1)}}};
}

// Lifts a decoder that must yield a message into the optional form that decode_market_data
// returns.
ProtocolResult<std::optional<RithmicMarketMessage>> some(ProtocolResult<RithmicMarketMessage> message) {
  if (!message)
    return fail(std::move(message).error());
  return std::optional<RithmicMarketMessage>{std::move(message).value()};
}

}  // namespace

namespace detail {

// Seconds are mandatory and must not be negative. Missing microseconds count as 0, and a full
// second's worth or more is refused, so that a timestamp has one form.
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
  // Both parts absent means no time was sent. Microseconds alone still go on to required_time,
  // which fails for the missing ssboe.
  if (!ssboe && !usecs)
    return std::optional<RithmicTimestamp>{};
  auto time = required_time(ssboe, usecs);
  if (!time)
    return fail(time.error());
  return std::optional<RithmicTimestamp>{*time};
}

// Walks the frame once and keeps the last occurrence of each streaming field, as protobuf does for
// a scalar sent twice. It returns false when the cursor refuses the frame or the template id
// cannot be read. Other faults are only recorded in `refused`, because the template id may come
// after the fields and the message that reads them is not yet known.
bool scan_frame(std::span<const std::uint8_t> frame, StreamingScan& scan) {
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
    const int slot = streaming_slot(field.key.number);
    // Fields without a slot are passed over, but the cursor has already checked that they are well
    // formed.
    if (slot < 0)
      continue;
    const std::uint64_t bit = slot_bit(static_cast<std::size_t>(slot));
    const WireType wire_type = STREAMING_FIELDS[static_cast<std::size_t>(slot)].wire_type;
    ScannedField& kept = scan.fields[static_cast<std::size_t>(slot)];
    // A text about to be overwritten is checked now, as a walk that took
    // every occurrence would have; one of another wire type is refused
    // already, and its bits are no length.
    if ((scan.kept & ~scan.refused & bit) != 0 && wire_type == WireType::LengthDelimited &&
        !is_wire_text(kept.text())) [[unlikely]]
      scan.refused |= bit;
    // A refusal is sticky: a later occurrence with the right wire type replaces the value but does
    // not clear the bit.
    if (field.key.wire_type != wire_type)
      scan.refused |= bit;
    scan.kept |= bit;
    // For a text the bits are its length and the pointer leads into the frame; nothing is copied.
    kept = {field.bits, field.run.data()};
  }
  return true;
}

// The caller must pass a scan of one of the two streaming templates, as any id other than
// LAST_TRADE is decoded as a best bid and offer.
foundation::Result<InboundMessage, RithmicProtocolError> decode_scanned_market_data(
    const StreamingScan& scan) {
  if (scan.template_id == template_ids::LAST_TRADE)
    return decode_last_trade<DispatchAnswer>(scan);
  return decode_best_bid_offer<DispatchAnswer>(scan);
}

}  // namespace detail

// Checks without copying, so the streaming decoders can test the identity before they build
// strings. The symbol is judged before the exchange, and an absent text is told apart from one
// that check_text refuses.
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

// Joins the parallel arrays of one side into levels in the order they were sent; nothing is sorted
// or merged. `field` is the label that errors carry. A present side with empty arrays gives an
// empty list.
foundation::Result<std::vector<RithmicBookLevel>, RithmicProtocolError> build_book_side(
    std::string_view field, bool present, std::span<const double> prices, std::span<const std::int32_t> sizes,
    std::span<const std::int32_t> orders, std::span<const std::int32_t> implicit_sizes) {
  // A side whose presence bit is unset must have no values in any array.
  if (!present && (!prices.empty() || !sizes.empty() || !orders.empty() || !implicit_sizes.empty()))
    return fail(Error::named(Kind::InconsistentFields, field));
  // The limit is applied before the reserve, so that the frame cannot dictate the size of the
  // allocation.
  if (prices.size() > MAX_BOOK_LEVELS)
    return fail(Error::repeated_field_limit(field, MAX_BOOK_LEVELS));
  // Sizes must match prices, while orders and implicit sizes may be left out entirely. Three
  // prices and three sizes with no orders pass; with two orders they fail, as the levels could not
  // be paired.
  if (sizes.size() != prices.size() || (!orders.empty() && orders.size() != sizes.size()) ||
      (!implicit_sizes.empty() && implicit_sizes.size() != sizes.size()))
    return fail(Error::named(Kind::ParallelFieldLength, field));
  std::vector<RithmicBookLevel> levels;
  levels.reserve(prices.size());
  for (std::size_t i = 0; i < prices.size(); ++i) {
    RithmicBookLevel level;
    // One bad level fails the whole side, so a book is never returned with levels dropped. The
    // sign checks must come before the casts to unsigned below, which would turn -1 into
    // 4294967295.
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

// Takes one level off the front of `remaining` and converts it, for use in a loop. A nullopt has
// two meanings: with `failure` unset the levels are used up, with it set a conversion failed.
// `failure` is never cleared here, so it must be empty before the first call.
std::optional<ConvertedPriceLevel> convert_next_price_level(std::span<const RithmicBookLevel>& remaining,
                                                            std::uint8_t price_scale,
                                                            std::uint8_t quantity_scale,
                                                            std::optional<InvalidNumberFailure>& failure) {
  if (remaining.empty())
    return std::nullopt;
  const RithmicBookLevel& level = remaining.front();
  // Advancing before the conversion means a level that fails is used up too. The reference stays
  // valid, because only the span moves and not the levels it views.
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

// For callers with raw bytes: the envelope check reads the size and template id, and the other
// overload does the rest.
foundation::Result<std::optional<RithmicMarketMessage>, RithmicProtocolError> decode_market_data(
    std::span<const std::uint8_t> frame) {
  auto read = read_inbound_frame(frame);
  if (!read)
    return fail(read.error());
  return decode_market_data(*read);
}

foundation::Result<std::optional<RithmicMarketMessage>, RithmicProtocolError> decode_market_data(
    const InboundFrame& frame) {
  // Templates outside OWNED_TEMPLATES fail with UnsupportedTemplate, which the dispatch takes as
  // leave to try the next decoder.
  auto template_id = enter_inbound_decoder(frame, OWNED_TEMPLATES);
  if (!template_id)
    return fail(template_id.error());
  const std::span<const std::uint8_t> bytes = frame.bytes;
  switch (*template_id) {
    case template_ids::LAST_TRADE:
      // This route scans the frame again and yields MarketAnswer; the dispatch instead hands its
      // own scan to decode_scanned_market_data.
      return decode_streaming(bytes, decode_last_trade<MarketAnswer>);
    case template_ids::BEST_BID_OFFER:
      return decode_streaming(bytes, decode_best_bid_offer<MarketAnswer>);
    case template_ids::ORDER_BOOK:
      return decode_order_book(bytes);
    case template_ids::RESPONSE_DEPTH_BY_ORDER_SNAPSHOT:
      return some(detail::decode_depth_snapshot(bytes));
    case template_ids::DEPTH_BY_ORDER:
      return some(detail::decode_depth_by_order(bytes));
    // Only DEPTH_BY_ORDER_END_EVENT is left at this point, since the check above refused ids that
    // are not owned.
    default:
      return some(detail::decode_depth_by_order_end(bytes));
  }
}

}  // namespace torvelane::rithmic_protocol
