/*
 * Decodes two kinds of inbound frame, a reference data response and a symbol search response, into
 * one RithmicReferenceMessage. The template id picks the field reader; both readers fill the same
 * Fields struct, whose texts are views rather than copies. After the whole frame has been walked,
 * the response codes decide the outcome: a rejection, the end of a search, an error, or a data
 * message. Only in the data case does a builder check the collected values and copy the texts into
 * owned strings. Wire faults met while reading are converted with decode_error, so callers see a
 * single error type.
 */
#include "rithmic_protocol/reference_data.hpp"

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

// The ids handed to enter_inbound_decoder. The decoder later treats an id that is not the
// reference one as a search, so a third id here would need its own branch there.
constexpr std::array<std::int32_t, 2> OWNED_TEMPLATES = {template_ids::RESPONSE_REFERENCE_DATA,
                                                         template_ids::RESPONSE_SEARCH_SYMBOLS};
using namespace detail::field;

using OptionalText = std::optional<std::string_view>;

// Scratch space for one frame. An empty optional means the field was not stored, which the
// builders tell apart from a present value. The texts are string_views, so the struct must not
// outlive the bytes they view; the builders copy what they keep.
struct Fields {
  // The template argument is the cap on kept entries. For user_msg the decoder compares count()
  // with that cap after the loop.
  detail::CappedTexts<MAX_USER_MSG_ENTRIES> user_msg;
  detail::CappedTexts<2> rq_handler_rp_code;
  detail::CappedTexts<2> rp_code;
  OptionalText symbol, exchange, exchange_symbol, instrument_type, symbol_name, expiration_date, product_code,
      underlying_symbol, currency, price_display_format;
  std::optional<double> strike_price, ftoq_price, qtof_price, min_qprice_change, min_fprice_change,
      single_point_value;
  std::optional<std::uint32_t> min_qprice_change_precision;
};

// The list is a deduced type so that one function serves lists with different caps. It does not
// report an excess of entries itself; the decoder has to look at count() afterwards.
WireResult<bool> push(WireReader& reader, FieldKey key, auto& list) {
  auto text = detail::read_text(reader, key);
  if (!text)
    return fail(text.error());
  list.push(*text);
  return true;
}

// Reads one field of a reference data response. The result has three outcomes: true when the key
// was handled, false when it is not known here, and an error when its value could not be read.
WireResult<bool> read_reference_field(WireReader& reader, FieldKey key, Fields& fields) {
  switch (key.number) {
    case USER_MSG:
      return push(reader, key, fields.user_msg);
    case RP_CODE:
      return push(reader, key, fields.rp_code);
    case SYMBOL:
      return store(detail::read_text(reader, key), fields.symbol);
    case EXCHANGE:
      return store(detail::read_text(reader, key), fields.exchange);
    case EXCHANGE_SYMBOL:
      return store(detail::read_text(reader, key), fields.exchange_symbol);
    case INSTRUMENT_TYPE:
      return store(detail::read_text(reader, key), fields.instrument_type);
    case SYMBOL_NAME:
      return store(detail::read_text(reader, key), fields.symbol_name);
    case STRIKE_PRICE:
      return store(detail::read_double(reader, key), fields.strike_price);
    case EXPIRATION_DATE:
      return store(detail::read_text(reader, key), fields.expiration_date);
    case PRODUCT_CODE:
      return store(detail::read_text(reader, key), fields.product_code);
    case UNDERLYING_SYMBOL:
      return store(detail::read_text(reader, key), fields.underlying_symbol);
    case MIN_QPRICE_CHANGE_PRECISION:
      return store(detail::read_uint32(reader, key), fields.min_qprice_change_precision);
    case CURRENCY:
      return store(detail::read_text(reader, key), fields.currency);
    case FTOQ_PRICE:
      return store(detail::read_double(reader, key), fields.ftoq_price);
    case QTOF_PRICE:
      return store(detail::read_double(reader, key), fields.qtof_price);
    case MIN_QPRICE_CHANGE:
      return store(detail::read_double(reader, key), fields.min_qprice_change);
    case MIN_FPRICE_CHANGE:
      return store(detail::read_double(reader, key), fields.min_fprice_change);
    case SINGLE_POINT_VALUE:
      return store(detail::read_double(reader, key), fields.single_point_value);
    case PRICE_DISPLAY_FORMAT:
      return store(detail::read_text(reader, key), fields.price_display_format);
    // These texts are read and then discarded, which moves the reader past them and still lets a
    // malformed value fail the frame. They have no slot in Fields.
    case PUT_CALL_INDICATOR:
    case TICK_SIZE_TYPE:
    case IS_TRADABLE:
    case IS_UNDERLYING_FOR_BINARY_CONTRACTS:
    case TRADING_SYMBOL:
    case TRADING_EXCHANGE: {
      auto text = detail::read_text(reader, key);
      if (!text)
        return fail(text.error());
      return true;
    }
    // Same treatment as the discarded texts above, but read as unsigned integers.
    case PRESENCE_BITS:
    case CLEAR_BITS: {
      auto value = detail::read_uint32(reader, key);
      if (!value)
        return fail(value.error());
      return true;
    }
    // The reader has not been touched at this point, so the value of an unknown key is still
    // unread when false goes back to the caller.
    default:
      return false;
  }
}

// Search counterpart of read_reference_field with a smaller set of keys. It alone accepts
// RQ_HANDLER_RP_CODE, the code list that marks a search hit, and it leaves the price and currency
// slots of Fields empty.
WireResult<bool> read_search_field(WireReader& reader, FieldKey key, Fields& fields) {
  switch (key.number) {
    case USER_MSG:
      return push(reader, key, fields.user_msg);
    case RQ_HANDLER_RP_CODE:
      return push(reader, key, fields.rq_handler_rp_code);
    case RP_CODE:
      return push(reader, key, fields.rp_code);
    case SYMBOL:
      return store(detail::read_text(reader, key), fields.symbol);
    case EXCHANGE:
      return store(detail::read_text(reader, key), fields.exchange);
    case SYMBOL_NAME:
      return store(detail::read_text(reader, key), fields.symbol_name);
    case PRODUCT_CODE:
      return store(detail::read_text(reader, key), fields.product_code);
    case INSTRUMENT_TYPE:
      return store(detail::read_text(reader, key), fields.instrument_type);
    case EXPIRATION_DATE:
      return store(detail::read_text(reader, key), fields.expiration_date);
    default:
      return false;
  }
}

// Turns a view into an owned string. An absent field gives MissingField with the given name, while
// a present one that breaks the text rule gives the error from check_text.
ProtocolResult<std::string> require_text(std::string_view field, OptionalText text) {
  if (!text)
    return fail(Error::named(Kind::MissingField, field));
  auto checked = check_text(*text, field);
  if (!checked)
    return fail(checked.error());
  return std::string(*text);
}

// Absence is a success here and yields an empty optional. A present text must still pass
// check_text, so a bad optional field fails the whole message instead of being dropped.
ProtocolResult<std::optional<std::string>> check_optional_text(std::string_view field, OptionalText text) {
  if (!text)
    return std::optional<std::string>{};
  auto checked = check_text(*text, field);
  if (!checked)
    return fail(checked.error());
  return std::optional<std::string>{std::string(*text)};
}

// NaN and both infinities fail the first test. Zero passes, and so does negative zero, because
// -0.0 < 0.0 is false.
bool is_finite_non_negative(double value) {
  return std::isfinite(value) && !(value < 0.0);
}

// Builds the message for an accepted reference response. Numbers are checked first, then symbol
// and exchange, then the optional texts in table order, so a frame with several faults reports the
// earliest in that sequence.
ProtocolResult<RithmicReferenceMessage> reference_data(const Fields& fields) {
  if (fields.min_qprice_change && !is_finite_non_negative(*fields.min_qprice_change))
    return fail(Error::named(Kind::InvalidNumber, "reference.min_qprice_change"));
  if (fields.single_point_value && !is_finite_non_negative(*fields.single_point_value))
    return fail(Error::named(Kind::InvalidNumber, "reference.single_point_value"));
  // The upper bound is inclusive: 18 is accepted and 19 is refused. It also makes the later
  // narrowing to uint8_t lossless.
  if (fields.min_qprice_change_precision && *fields.min_qprice_change_precision > 18)
    return fail(Error::named(Kind::InvalidNumber, "reference.min_qprice_change_precision"));
  // These values are not copied into the result, yet a NaN or infinity in one still fails the
  // message. Negative values are allowed, unlike for the two fields checked above. The pairs hold
  // references into fields, so no optional is copied.
  const std::pair<const std::optional<double>&, std::string_view> dropped[] = {
      {fields.strike_price, "reference.strike_price"},
      {fields.ftoq_price, "reference.ftoq_price"},
      {fields.qtof_price, "reference.qtof_price"},
      {fields.min_fprice_change, "reference.min_fprice_change"},
  };
  for (const auto& [value, name] : dropped) {
    if (value && !std::isfinite(*value))
      return fail(Error::named(Kind::InvalidNumber, name));
  }
  RithmicReferenceData data;
  auto symbol = require_text("reference.symbol", fields.symbol);
  if (!symbol)
    return fail(symbol.error());
  auto exchange = require_text("reference.exchange", fields.exchange);
  if (!exchange)
    return fail(exchange.error());
  // Pairs a destination inside data with its source view and error name. The pointers refer to the
  // local data object, so the loop has to finish before data is moved into the return value.
  const std::pair<std::optional<std::string>*, std::pair<OptionalText, std::string_view>> optional_texts[] = {
      {&data.exchange_symbol, {fields.exchange_symbol, "reference.exchange_symbol"}},
      {&data.symbol_name, {fields.symbol_name, "reference.symbol_name"}},
      {&data.product_code, {fields.product_code, "reference.product_code"}},
      {&data.instrument_type, {fields.instrument_type, "reference.instrument_type"}},
      {&data.underlying_symbol, {fields.underlying_symbol, "reference.underlying_symbol"}},
      {&data.expiration_date, {fields.expiration_date, "reference.expiration_date"}},
      {&data.currency, {fields.currency, "reference.currency"}},
      {&data.price_display_format, {fields.price_display_format, "reference.price_display_format"}},
  };
  for (const auto& [slot, source] : optional_texts) {
    auto text = check_optional_text(source.second, source.first);
    if (!text)
      return fail(text.error());
    *slot = std::move(*text);
  }
  data.min_qprice_change = fields.min_qprice_change;
  data.single_point_value = fields.single_point_value;
  data.symbol = std::move(*symbol);
  data.exchange = std::move(*exchange);
  if (fields.min_qprice_change_precision)
    data.min_qprice_change_precision = static_cast<std::uint8_t>(*fields.min_qprice_change_precision);
  return RithmicReferenceMessage{std::move(data)};
}

// Builds one search hit in the same way as reference_data, with error names that start with
// "search." and no numeric fields to check.
ProtocolResult<RithmicReferenceMessage> search_result(const Fields& fields) {
  RithmicSearchResult hit;
  auto symbol = require_text("search.symbol", fields.symbol);
  if (!symbol)
    return fail(symbol.error());
  auto exchange = require_text("search.exchange", fields.exchange);
  if (!exchange)
    return fail(exchange.error());
  const std::pair<std::optional<std::string>*, std::pair<OptionalText, std::string_view>> optional_texts[] = {
      {&hit.symbol_name, {fields.symbol_name, "search.symbol_name"}},
      {&hit.product_code, {fields.product_code, "search.product_code"}},
      {&hit.instrument_type, {fields.instrument_type, "search.instrument_type"}},
      {&hit.expiration_date, {fields.expiration_date, "search.expiration_date"}},
  };
  for (const auto& [slot, source] : optional_texts) {
    auto text = check_optional_text(source.second, source.first);
    if (!text)
      return fail(text.error());
    *slot = std::move(*text);
  }
  hit.symbol = std::move(*symbol);
  hit.exchange = std::move(*exchange);
  return RithmicReferenceMessage{std::move(hit)};
}

}  // namespace

// Convenience form for raw bytes: it reads the frame, then passes it to the overload below, which
// does the decoding.
foundation::Result<RithmicReferenceMessage, RithmicProtocolError> decode_reference_data(
    std::span<const std::uint8_t> frame) {
  auto read = read_inbound_frame(frame);
  if (!read)
    return fail(read.error());
  return decode_reference_data(*read);
}

foundation::Result<RithmicReferenceMessage, RithmicProtocolError> decode_reference_data(
    const InboundFrame& frame) {
  auto template_id = enter_inbound_decoder(frame, OWNED_TEMPLATES);
  if (!template_id)
    return fail(template_id.error());
  // Relies on enter_inbound_decoder having limited the id to OWNED_TEMPLATES, so false means a
  // search response.
  const bool reference = *template_id == template_ids::RESPONSE_REFERENCE_DATA;
  Fields fields;
  auto read = detail::for_each_field(frame.bytes, [&](WireReader& reader, FieldKey key) {
    return reference ? read_reference_field(reader, key, fields) : read_search_field(reader, key, fields);
  });
  if (!read)
    return fail(decode_error(read.error()));
  // Checked once the loop is over because push accepts any number of entries without failing.
  if (fields.user_msg.count() > MAX_USER_MSG_ENTRIES)
    return fail(Error::repeated_field_limit("user_msg", MAX_USER_MSG_ENTRIES));
  // For a reference response rq is empty, since read_reference_field does not recognise that key.
  const auto rq = fields.rq_handler_rp_code.kept();
  const auto rp = fields.rp_code.kept();
  auto codes = check_data_response_codes(fields.user_msg.kept(), rq, rp);
  if (!codes)
    return fail(codes.error());

  // A reference response must carry rp codes. A code other than success is returned as a
  // ReferenceDataRejected value, not an error, and before the builder runs, so a rejection without
  // a symbol still decodes.
  if (reference) {
    if (rp.empty())
      return fail(Error::of(Kind::ResponseCodeShape));
    if (!is_success_code(rp))
      return RithmicReferenceMessage{RithmicReferenceMessage::ReferenceDataRejected{}};
    return reference_data(fields);
  }
  // Exactly one of the two lists must be filled. Both empty compares true with true and both
  // filled compares false with false, so either case fails.
  if (rq.empty() == rp.empty())
    return fail(Error::of(Kind::ResponseCodeShape));
  // With rp alone the search has ended, and the flag records whether it ended in success. No
  // symbol is required here.
  if (!rp.empty())
    return RithmicReferenceMessage{RithmicReferenceMessage::SearchCompleted{is_success_code(rp)}};
  // With rq alone the frame is a hit and must carry a success code; otherwise its data is refused
  // as an error.
  if (!is_success_code(rq))
    return fail(Error::of(Kind::RejectedDataFrame));
  return search_result(fields);
}

}  // namespace torvelane::rithmic_protocol
