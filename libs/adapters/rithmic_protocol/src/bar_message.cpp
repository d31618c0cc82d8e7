/*
 * Turns one inbound frame carrying a time bar or a tick bar into a checked BarMessage. Decoding
 * has two stages: read_bar_field collects raw values into one BarFields while the frame is walked,
 * and the check functions run only after the walk has succeeded, so the order of fields on the
 * wire does not matter. Live bars go straight to those checks, while replay responses first have
 * their response codes judged, which may end in a completion message or an error instead of a bar.
 * The first failed check decides the error that is returned.
 */
#include "rithmic_protocol/bar_message.hpp"

#include <array>
#include <cmath>

#include "detail/capped_texts.hpp"
#include "detail/field_ids.hpp"
#include "detail/field_reading.hpp"
#include "rithmic_protocol/control_response.hpp"
#include "rithmic_protocol/envelope.hpp"
#include "rithmic_protocol/response_codes.hpp"
#include "rithmic_protocol/text_rule.hpp"

namespace torvelane::rithmic_protocol {

namespace {

using foundation::fail;
using Kind = RithmicProtocolErrorKind;
using Error = RithmicProtocolError;
template <typename T>
using ProtocolResult = foundation::Result<T, Error>;
using detail::store;

// The rest of the file sorts these into time or tick and live or replay by comparing against
// single ids. A template added here alone would be read field by field as a live tick bar, yet
// pass through the replay response code checks in decode_bar_replay, so those comparisons must be
// extended with it.
constexpr std::array<std::int32_t, 4> OWNED_TEMPLATES = {template_ids::RESPONSE_TIME_BAR_REPLAY,
                                                         template_ids::RESPONSE_TICK_BAR_REPLAY,
                                                         template_ids::TIME_BAR, template_ids::TICK_BAR};
using namespace detail::field;

using OptionalText = std::optional<std::string_view>;

// Shared by both bar kinds, whose counts arrive under different field numbers. An absent count
// stays empty rather than zero and reaches the record that way, since no check demands one.
struct Counts {
  std::optional<std::int64_t> num_trades, volume, bid_volume, ask_volume;
};

// Raw values as they came off the wire, before any rule on presence or range is applied. Texts are
// views that own nothing, so the storage they point at must outlive this struct; the finished
// records hold their own strings.
struct BarFields {
  detail::CappedTexts<MAX_USER_MSG_ENTRIES> user_msg;
  detail::CappedTexts<2> rq_handler_rp_code;
  detail::CappedTexts<2> rp_code;
  OptionalText symbol, exchange, period, type_specifier;
  std::optional<std::int32_t> type, marker, sub_type;
  Counts counts;
  // This list and the two below are parallel: entry i of each describes the same tick bar key.
  // Their lengths are compared only in check_tick_bar, once the whole frame has been read.
  std::vector<std::string_view> sequences;
  std::vector<std::int32_t> seconds;
  std::vector<std::int32_t> microseconds;
  std::optional<double> open, high, low, close;
};

// Adds one occurrence of a repeated text field to the list. As with the other readers here, true
// means the value was taken from the reader, and an error ends the decoding.
WireResult<bool> push(WireReader& reader, FieldKey key, auto& list) {
  auto text = detail::read_text(reader, key);
  if (!text)
    return fail(text.error());
  list.push(*text);
  return true;
}

// For fields whose value no record needs. The read has already happened in the argument, so the
// reader has moved past the value and a malformed one still fails the frame; only the result is
// dropped.
template <typename T>
WireResult<bool> read_only(WireResult<T> value) {
  if (!value)
    return fail(value.error());
  return true;
}

// An absent field never gets here, which keeps "not sent" distinct from a count of zero. If a
// field occurs twice, the later value replaces the earlier one.
WireResult<bool> store_count(WireResult<std::uint64_t> value, std::optional<std::int64_t>& slot) {
  if (!value)
    return fail(value.error());
  slot = static_cast<std::int64_t>(*value);
  return true;
}

// Reads one field if it belongs to the given template. False is returned without touching the
// reader, both for unknown numbers and for known numbers that belong to another kind of message,
// so the value is still unread and is left to the caller, for_each_field.
WireResult<bool> read_bar_field(std::int32_t template_id, WireReader& reader, FieldKey key,
                                BarFields& fields) {
  const bool replay = template_id == template_ids::RESPONSE_TIME_BAR_REPLAY ||
                      template_id == template_ids::RESPONSE_TICK_BAR_REPLAY;
  const bool time =
      template_id == template_ids::RESPONSE_TIME_BAR_REPLAY || template_id == template_ids::TIME_BAR;
  // Holds only because the template was matched against OWNED_TEMPLATES before the walk began;
  // there is no third kind to tell apart here.
  const bool tick = !time;
  switch (key.number) {
    case USER_MSG:
      return replay ? push(reader, key, fields.user_msg) : false;
    case RQ_HANDLER_RP_CODE:
      return replay ? push(reader, key, fields.rq_handler_rp_code) : false;
    case RP_CODE:
      return replay ? push(reader, key, fields.rp_code) : false;
    case REQUEST_KEY:
      return replay ? read_only(detail::read_text(reader, key)) : false;
    case SYMBOL:
      return store(detail::read_text(reader, key), fields.symbol);
    case EXCHANGE:
      return store(detail::read_text(reader, key), fields.exchange);
    case TYPE:
      return store(detail::read_int32(reader, key), fields.type);
    case MARKER:
      return time ? store(detail::read_int32(reader, key), fields.marker) : false;
    case PERIOD:
      return time ? store(detail::read_text(reader, key), fields.period) : false;
    // The same four counts have one set of field numbers in time bars and another in tick bars,
    // and both sets end in fields.counts. The kind test keeps a number of the other set from
    // overwriting a count of this bar.
    case TIME_NUM_TRADES:
      return time ? store_count(detail::read_uint64(reader, key), fields.counts.num_trades) : false;
    case TIME_VOLUME:
      return time ? store_count(detail::read_uint64(reader, key), fields.counts.volume) : false;
    case TIME_BID_VOLUME:
      return time ? store_count(detail::read_uint64(reader, key), fields.counts.bid_volume) : false;
    case TIME_ASK_VOLUME:
      return time ? store_count(detail::read_uint64(reader, key), fields.counts.ask_volume) : false;
    case TICK_NUM_TRADES:
      return tick ? store_count(detail::read_uint64(reader, key), fields.counts.num_trades) : false;
    case TICK_VOLUME:
      return tick ? store_count(detail::read_uint64(reader, key), fields.counts.volume) : false;
    case TICK_BID_VOLUME:
      return tick ? store_count(detail::read_uint64(reader, key), fields.counts.bid_volume) : false;
    case TICK_ASK_VOLUME:
      return tick ? store_count(detail::read_uint64(reader, key), fields.counts.ask_volume) : false;
    case SUB_TYPE:
      return tick ? store(detail::read_int32(reader, key), fields.sub_type) : false;
    case CUSTOM_SESSION_OPEN_SSM:
      return tick ? read_only(detail::read_int32(reader, key)) : false;
    case TYPE_SPECIFIER:
      return tick ? store(detail::read_text(reader, key), fields.type_specifier) : false;
    // Sequence numbers are kept as text in order of arrival. They are not checked here, because
    // whether the list is allowed to be empty depends on the length of the time lists.
    case DATA_BAR_SEQ_NUM:
      if (!tick)
        return false;
      {
        auto text = detail::read_text(reader, key);
        if (!text)
          return fail(text.error());
        fields.sequences.push_back(*text);
        return true;
      }
    case DATA_BAR_SSBOE:
      return tick ? detail::consumed(detail::read_repeated_int32(reader, key, fields.seconds)) : false;
    case DATA_BAR_USECS:
      return tick ? detail::consumed(detail::read_repeated_int32(reader, key, fields.microseconds)) : false;
    case OPEN_PRICE:
      return store(detail::read_double(reader, key), fields.open);
    case HIGH_PRICE:
      return store(detail::read_double(reader, key), fields.high);
    case LOW_PRICE:
      return store(detail::read_double(reader, key), fields.low);
    case CLOSE_PRICE:
      return store(detail::read_double(reader, key), fields.close);
    // Settlement fields are decoded for time bars but not kept, as TimeBarRecord is built without
    // them.
    case SETTLEMENT_PRICE:
      return time ? read_only(detail::read_double(reader, key)) : false;
    case HAS_SETTLEMENT_PRICE:
    case MUST_CLEAR_SETTLEMENT_PRICE:
      return time ? read_only(detail::read_bool(reader, key)) : false;
    default:
      return false;
  }
}

// The bar text rule: absent is a missing field, then the codec's rule.
ProtocolResult<std::string> bar_text(OptionalText text, std::string_view field) {
  if (!text)
    return fail(Error::named(Kind::MissingField, field));
  auto checked = check_text(*text, field);
  if (!checked)
    return fail(checked.error());
  // The copy detaches the record from the storage behind the view.
  return std::string(*text);
}

struct Ohlc {
  double open = 0.0, high = 0.0, low = 0.0, close = 0.0;
};

// Needs all four prices, each finite, with open and close inside the range from low to high,
// bounds included. Low 9, high 12, open 10 and close 11 pass, while open 13 fails. A flat bar with
// four equal prices passes, and so do negative prices, as the sign is not tested.
ProtocolResult<Ohlc> check_bar_ohlc(const BarFields& fields) {
  if (!fields.open || !fields.high || !fields.low || !fields.close)
    return fail(Error::named(Kind::MissingField, "bar.ohlc"));
  const Ohlc p{*fields.open, *fields.high, *fields.low, *fields.close};
  const bool finite =
      std::isfinite(p.open) && std::isfinite(p.high) && std::isfinite(p.low) && std::isfinite(p.close);
  if (!finite || !(p.low <= p.high) || !(p.low <= p.open && p.open <= p.high) ||
      !(p.low <= p.close && p.close <= p.high))
    return fail(Error::named(Kind::InvalidNumber, "bar.ohlc"));
  return p;
}

struct Identity {
  std::string symbol;
  std::string exchange;
};

// Shared by both bar kinds. Symbol is checked before exchange, so a frame lacking both is reported
// as missing bar.symbol.
ProtocolResult<Identity> check_bar_identity(const BarFields& fields) {
  auto symbol = bar_text(fields.symbol, "bar.symbol");
  if (!symbol)
    return fail(symbol.error());
  auto exchange = bar_text(fields.exchange, "bar.exchange");
  if (!exchange)
    return fail(exchange.error());
  return Identity{std::move(*symbol), std::move(*exchange)};
}

ProtocolResult<TimeBarRecord> check_time_bar(const BarFields& fields) {
  // An absent type is reported as UnknownEnum, not as MissingField, because both cases share this
  // test.
  if (!fields.type || *fields.type < 1 || *fields.type > 4)
    return fail(Error::named(Kind::UnknownEnum, "time_bar.type"));
  if (!fields.marker)
    return fail(Error::named(Kind::MissingField, "time_bar.marker"));
  if (*fields.marker < 0)
    return fail(Error::named(Kind::InvalidNumber, "time_bar.marker"));
  auto identity = check_bar_identity(fields);
  if (!identity)
    return fail(identity.error());
  auto period = bar_text(fields.period, "time_bar.period");
  if (!period)
    return fail(period.error());
  auto prices = check_bar_ohlc(fields);
  if (!prices)
    return fail(prices.error());
  // The wire counts bar types from 1 and TimeBarUnit is cast from zero-based values, so wire type
  // 2 becomes enum value 1. The range test at the top keeps the cast within 0 to 3.
  return TimeBarRecord{std::move(identity->symbol),
                       std::move(identity->exchange),
                       std::move(*period),
                       static_cast<TimeBarUnit>(*fields.type - 1),
                       *fields.marker,
                       prices->open,
                       prices->high,
                       prices->low,
                       prices->close,
                       fields.counts.num_trades,
                       fields.counts.volume,
                       fields.counts.bid_volume,
                       fields.counts.ask_volume};
}

// The next key of a tick bar; the time lists were checked to be of one
// length, and the sequence list to be of that length or empty.
std::optional<TickBarKey> next_tick_bar_key(const BarFields& fields, std::size_t& index,
                                            std::optional<Error>& failure) {
  // An empty result means either the end of the list or a bad key. The caller tells them apart by
  // looking at failure, which is set only in the second case.
  if (index >= fields.seconds.size())
    return std::nullopt;
  const std::size_t i = index++;
  const bool numbered = !fields.sequences.empty();
  if (numbered) {
    if (auto sequence = check_text(fields.sequences[i], "tick_bar.sequence"); !sequence) {
      failure = sequence.error();
      return std::nullopt;
    }
  }
  // The cast lets one comparison cover both bounds: a negative value such as -1 becomes 4294967295
  // and fails the test against 1'000'000 just as a too large one does.
  const auto micros = static_cast<std::uint32_t>(fields.microseconds[i]);
  if (fields.seconds[i] < 0 || micros >= 1'000'000) {
    failure = Error::named(Kind::InvalidNumber, "tick_bar.timestamp");
    return std::nullopt;
  }
  return TickBarKey{numbered ? std::string(fields.sequences[i]) : std::string(), fields.seconds[i], micros};
}

ProtocolResult<TickBarRecord> check_tick_bar(const BarFields& fields) {
  // An empty optional compares unequal to 1, so a missing type or sub type is rejected here as
  // well.
  if (fields.type != 1 || fields.sub_type != 1)
    return fail(Error::named(Kind::UnknownEnum, "tick_bar.type"));
  // Gateway releases whose tick bars end at the two time lists send no
  // sequence numbers at all; their keys are told apart by time alone.
  const std::size_t n = fields.seconds.size();
  const bool sequences_fit = fields.sequences.empty() || fields.sequences.size() == n;
  // With three seconds, three microseconds and either no or three sequences the lists fit; two
  // sequences do not. next_tick_bar_key reads all lists with one index and relies on this test
  // having passed. The upper limit also bounds the reserve below.
  if (n < 1 || n > MAX_TICK_BAR_KEYS || !sequences_fit || fields.microseconds.size() != n)
    return fail(Error::named(Kind::ParallelFieldLength, "tick_bar.keys"));
  TickBarRecord record;
  record.keys.reserve(n);
  std::size_t index = 0;
  std::optional<Error> failure;
  while (auto key = next_tick_bar_key(fields, index, failure))
    record.keys.push_back(std::move(*key));
  // The loop also stops on a bad key, so without this test a record with only the keys before it
  // would be returned.
  if (failure)
    return fail(*failure);
  auto identity = check_bar_identity(fields);
  if (!identity)
    return fail(identity.error());
  auto type_specifier = bar_text(fields.type_specifier, "tick_bar.type_specifier");
  if (!type_specifier)
    return fail(type_specifier.error());
  auto prices = check_bar_ohlc(fields);
  if (!prices)
    return fail(prices.error());
  record.symbol = std::move(identity->symbol);
  record.exchange = std::move(identity->exchange);
  record.type_specifier = std::move(*type_specifier);
  record.open = prices->open;
  record.high = prices->high;
  record.low = prices->low;
  record.close = prices->close;
  record.num_trades = fields.counts.num_trades;
  record.volume = fields.counts.volume;
  record.bid_volume = fields.counts.bid_volume;
  record.ask_volume = fields.counts.ask_volume;
  return record;
}

// Live and replayed bars pass the same checks; replayed is only carried into the message so that
// the receiver can tell them apart.
ProtocolResult<BarMessage> bar(const BarFields& fields, bool time, bool replayed) {
  if (time) {
    auto record = check_time_bar(fields);
    if (!record)
      return fail(record.error());
    return BarMessage{BarMessage::TimeBar{std::move(*record), replayed}};
  }
  auto record = check_tick_bar(fields);
  if (!record)
    return fail(record.error());
  return BarMessage{BarMessage::TickBar{std::move(*record), replayed}};
}

}  // namespace

foundation::Result<BarMessage, RithmicProtocolError> decode_bar_replay(std::span<const std::uint8_t> frame) {
  auto read = read_inbound_frame(frame);
  if (!read)
    return fail(read.error());
  return decode_bar_replay(*read);
}

// Collects the fields, then decides between a live bar, a replayed bar, the end of a replay and an
// error. Fields are gathered completely first because the response codes may follow the bar values
// in the frame.
foundation::Result<BarMessage, RithmicProtocolError> decode_bar_replay(const InboundFrame& frame) {
  auto template_id = enter_inbound_decoder(frame, OWNED_TEMPLATES);
  if (!template_id)
    return fail(template_id.error());
  BarFields fields;
  auto read = detail::for_each_field(frame.bytes, [&](WireReader& reader, FieldKey key) {
    return read_bar_field(*template_id, reader, key, fields);
  });
  if (!read)
    return fail(decode_error(read.error()));

  const bool time =
      *template_id == template_ids::RESPONSE_TIME_BAR_REPLAY || *template_id == template_ids::TIME_BAR;
  // Live bars leave here because read_bar_field does not accept response codes for their
  // templates; the shape test below would reject each of them for having neither code.
  if (*template_id == template_ids::TIME_BAR || *template_id == template_ids::TICK_BAR)
    return bar(fields, time, false);

  const auto rq = fields.rq_handler_rp_code.kept();
  const auto rp = fields.rp_code.kept();
  auto codes = check_data_response_codes(fields.user_msg.kept(), rq, rp);
  if (!codes)
    return fail(codes.error());
  // Exactly one of the two codes must be present. Equal emptiness means that both or neither were
  // sent, and then the frame cannot be classed as data or as the end of the replay.
  if (rq.empty() == rp.empty())
    return fail(Error::of(Kind::ResponseCodeShape));
  // An rp code marks the end of the replay and the frame's bar fields are not looked at. A code
  // other than success still gives a ReplayCompleted message, with its flag false, not a decoding
  // error.
  if (!rp.empty())
    return BarMessage{BarMessage::ReplayCompleted{time ? BarKind::Time : BarKind::Tick, is_success_code(rp)}};
  // An rq code announces a bar, so one that is not a success fails the frame before the bar checks
  // could blame a field instead.
  if (!is_success_code(rq))
    return fail(Error::of(Kind::RejectedDataFrame));
  return bar(fields, time, true);
}

}  // namespace torvelane::rithmic_protocol
