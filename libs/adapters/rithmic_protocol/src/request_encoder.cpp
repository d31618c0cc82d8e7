/*
 * Turns a typed request into the bytes of one outbound message. encode_request dispatches on the
 * variant to an encode overload, which checks the request before writing any field and returns the
 * first error found. The finished bytes then go through guard, which applies the size limit and
 * reads the template id back to compare it with the list of sendable ids. Login takes a longer
 * path: it builds a RequestLogin with its own copies of the credentials, encodes it, and wipes
 * those copies before the guard runs. The two public login helpers neither validate nor guard, so
 * that work stays with the caller.
 */
#include "rithmic_protocol/request_encoder.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

#include "detail/field_ids.hpp"
#include "detail/message_writer.hpp"
#include "rithmic_protocol/envelope.hpp"
#include "rithmic_protocol/text_rule.hpp"

namespace torvelane::rithmic_protocol {

namespace {

using foundation::fail;
using Kind = RithmicProtocolErrorKind;
using Error = RithmicProtocolError;
using EncodeResult = foundation::Result<EncodedMessage, Error>;
using CheckResult = foundation::Result<void, Error>;

namespace field {
using namespace detail::field;
}  // namespace field

// The allow list behind check_outbound_template. A new request type needs its id here as well as
// an encode overload, or guard will refuse its messages. The array size must be raised with it.
constexpr std::array<std::int32_t, 13> SENDABLE_TEMPLATES = {
    template_ids::REQUEST_LOGIN,
    template_ids::REQUEST_LOGOUT,
    template_ids::REQUEST_REFERENCE_DATA,
    template_ids::REQUEST_RITHMIC_SYSTEM_INFO,
    template_ids::REQUEST_HEARTBEAT,
    template_ids::REQUEST_MARKET_DATA_UPDATE,
    template_ids::REQUEST_SEARCH_SYMBOLS,
    template_ids::REQUEST_DEPTH_BY_ORDER_SNAPSHOT,
    template_ids::REQUEST_DEPTH_BY_ORDER_UPDATES,
    template_ids::REQUEST_TIME_BAR_UPDATE,
    template_ids::REQUEST_TIME_BAR_REPLAY,
    template_ids::REQUEST_TICK_BAR_UPDATE,
    template_ids::REQUEST_TICK_BAR_REPLAY,
};

// Both limits are inclusive: 10,000 is accepted and 10,001 is refused.
constexpr std::uint16_t MAX_BARS = 10'000;
constexpr std::uint16_t MAX_TICK_COUNT = 10'000;
// Replays always run forward in time and from the start of the range.
constexpr std::int32_t REPLAY_DIRECTION = 1;
constexpr std::int32_t REPLAY_TIME_ORDER = 1;
// Tick bars are counted in trades.
constexpr std::int32_t TICK_BAR_TYPE = 1;
constexpr std::int32_t TICK_BAR_SUB_TYPE = 1;

// Enumerations go on the wire as their position plus one.
template <typename Enum>
std::int32_t wire_enum(Enum value) {
  // An enumerator with value 0 is sent as 1. The wire value follows from the enumerator's value,
  // so reordering or inserting enumerators changes what is sent.
  return static_cast<std::int32_t>(value) + 1;
}

// A message holding its template id alone: the key bytes 98 B6 4B and the id.
EncodedMessage fixed_message(std::int32_t template_id) {
  // In the key, 98 and B6 have the high bit set, which marks a varint that continues, and 4B ends
  // it. The id is narrowed to one byte, and a single varint byte holds values up to 127, so this
  // form suits only ids below 128.
  return {0x98, 0xB6, 0x4B, static_cast<std::uint8_t>(template_id)};
}

// The size limit and the outbound guard, run on every encoded message.
EncodeResult guard(EncodedMessage bytes) {
  // A message of exactly MAX_MESSAGE_BYTES passes.
  if (bytes.size() > MAX_MESSAGE_BYTES)
    return fail(Error::frame_too_large(bytes.size(), MAX_MESSAGE_BYTES));
  // The id is read from the encoded bytes, not taken from the caller, so the check covers what
  // will really be sent.
  auto sendable = check_outbound_template(bytes);
  if (!sendable)
    return fail(sendable.error());
  return bytes;
}

// For the messages whose template id is their last field.
EncodeResult finish(detail::MessageWriter& writer, std::int32_t template_id) {
  writer.add_int32(TEMPLATE_ID_FIELD, template_id);
  return guard(writer.write());
}

// An absent text passes, since its field is then left out of the message.
CheckResult check_optional_text(const std::optional<std::string_view>& text, std::string_view name) {
  if (!text)
    return {};
  return check_text(*text, name);
}

// Equal indexes pass, so 5 to 5 is valid while 5 to 4 and -1 to 4 are not. A start of at least
// zero that does not exceed the finish also rules out a negative finish.
CheckResult check_range(std::int32_t start_index, std::int32_t finish_index) {
  if (start_index < 0 || start_index > finish_index)
    return fail(Error::of(Kind::InvalidRange));
  return {};
}

// The type is unsigned, so the lower test catches just zero.
CheckResult check_max_bars(std::uint16_t max_bars) {
  if (max_bars < 1 || max_bars > MAX_BARS)
    return fail(Error::of(Kind::InvalidMaximumBars));
  return {};
}

// Reports InvalidPeriod, the same kind as check_period, because the tick count plays the part of
// the period for tick bars.
CheckResult check_tick_count(std::uint16_t tick_count) {
  if (tick_count < 1 || tick_count > MAX_TICK_COUNT)
    return fail(Error::of(Kind::InvalidPeriod));
  return {};
}

// The upper limit depends on the unit, so the same period can be valid for one unit and refused
// for another.
CheckResult check_period(std::int32_t period, TimeBarUnit unit) {
  if (period < 1 || period > time_bar_period_limit(unit))
    return fail(Error::of(Kind::InvalidPeriod));
  return {};
}

// Runs the checks in order and stops at the first failure.
template <typename... Checks>
CheckResult first_failure(Checks&&... checks) {
  // Starts as success, which is also the answer for an empty list of checks. The fold below
  // assigns each result and goes on only while it holds a value. Callers pass lambdas rather than
  // results so that later checks do not run after a failure, and the argument order decides which
  // error is reported.
  CheckResult result;
  ((result = checks(), result.has_value()) && ...);
  return result;
}

// Decimal text of a tick count, held in place without a heap allocation. For example, 250 is
// stored as the characters 2, 5, 0 with a size of 3 and no terminator counted.
struct TickCountText {
  std::array<char, 8> digits{};
  std::size_t size = 0;
  // The largest uint16_t, 65535, has five digits, so to_chars cannot run out of the eight
  // characters and its error code needs no test.
  explicit TickCountText(std::uint16_t tick_count) {
    size = static_cast<std::size_t>(
        std::to_chars(digits.data(), digits.data() + digits.size(), tick_count).ptr - digits.data());
  }
  // The view points into this object, so the object must stay alive while the view is in use.
  std::string_view view() const { return {digits.data(), size}; }
};

// Like logout and heartbeat below, this request has no fields to validate, but it still goes
// through guard.
EncodeResult encode(const RithmicRequest::SystemInfo&) {
  return guard(fixed_message(template_ids::REQUEST_RITHMIC_SYSTEM_INFO));
}

EncodeResult encode(const RithmicRequest::Logout&) {
  return guard(fixed_message(template_ids::REQUEST_LOGOUT));
}

EncodeResult encode(const RithmicRequest::Heartbeat&) {
  return guard(fixed_message(template_ids::REQUEST_HEARTBEAT));
}

// Encodes a login after checking its texts in the order listed. The system name is checked twice,
// first against the text rule and then against the one supported name, so a malformed name and an
// unsupported one give different errors.
EncodeResult encode(const RithmicRequest::Login& login) {
  auto checked = first_failure([&] { return check_text(login.user, "user"); },
                               [&] { return check_text(login.password, "password"); },
                               [&] { return check_text(login.app_name, "app_name"); },
                               [&] { return check_text(login.app_version, "app_version"); },
                               [&] { return validate_system_name(login.system_name); });
  if (!checked)
    return fail(checked.error());
  if (login.system_name != SUPPORTED_SYSTEM_NAME)
    return fail(Error::of(Kind::UnsupportedSystem));

  RequestLogin message = build_login_request(login);
  EncodedMessage bytes = encode_login_request(message);
  // The copies are zeroed now rather than at the end of the scope, so no path
  // below can keep them alive.
  message.user.wipe();
  message.password.wipe();
  return guard(std::move(bytes));
}

EncodeResult encode(const RithmicRequest::MarketDataUpdate& request) {
  auto checked = validate_symbol_and_exchange(request.symbol, request.exchange);
  if (!checked)
    return fail(checked.error());
  // One bit for each selected feed: last trade adds 1, best bid and offer adds 2, and the order
  // book adds 4. Last trade with the order book gives 5, and all three give 7.
  const std::uint32_t update_bits =
      (request.last_trade ? 1u : 0u) | (request.best_bid_offer ? 2u : 0u) | (request.order_book ? 4u : 0u);
  // A request that selects nothing is refused here, whatever its action is.
  if (update_bits == 0)
    return fail(Error::of(Kind::EmptyMarketDataSelection));
  detail::MessageWriter writer;
  writer.add_int32(field::REQUEST, wire_enum(request.action));
  writer.add_string(field::SYMBOL, request.symbol);
  writer.add_string(field::EXCHANGE, request.exchange);
  writer.add_uint32(field::UPDATE_BITS, update_bits);
  return finish(writer, template_ids::REQUEST_MARKET_DATA_UPDATE);
}

// Same layout as the market data update but without the selection bits, so there is no empty
// selection to refuse.
EncodeResult encode(const RithmicRequest::DepthByOrderUpdates& request) {
  auto checked = validate_symbol_and_exchange(request.symbol, request.exchange);
  if (!checked)
    return fail(checked.error());
  detail::MessageWriter writer;
  writer.add_int32(field::REQUEST, wire_enum(request.action));
  writer.add_string(field::SYMBOL, request.symbol);
  writer.add_string(field::EXCHANGE, request.exchange);
  return finish(writer, template_ids::REQUEST_DEPTH_BY_ORDER_UPDATES);
}

// Shared by the requests that consist of a symbol and an exchange; the template id is what tells
// their messages apart.
EncodeResult encode_symbol_only(std::string_view symbol, std::string_view exchange,
                                std::int32_t template_id) {
  auto checked = validate_symbol_and_exchange(symbol, exchange);
  if (!checked)
    return fail(checked.error());
  detail::MessageWriter writer;
  writer.add_string(field::SYMBOL, symbol);
  writer.add_string(field::EXCHANGE, exchange);
  return finish(writer, template_id);
}

EncodeResult encode(const RithmicRequest::DepthByOrderSnapshot& request) {
  return encode_symbol_only(request.symbol, request.exchange, template_ids::REQUEST_DEPTH_BY_ORDER_SNAPSHOT);
}

EncodeResult encode(const RithmicRequest::ReferenceData& request) {
  return encode_symbol_only(request.symbol, request.exchange, template_ids::REQUEST_REFERENCE_DATA);
}

// The search text is required, while the three filters are optional. The instrument type is an
// enumeration, so it needs no text check.
EncodeResult encode(const RithmicRequest::SearchSymbols& request) {
  auto checked = first_failure([&] { return check_text(request.search_text, "search_text"); },
                               [&] { return check_optional_text(request.exchange, "exchange"); },
                               [&] { return check_optional_text(request.product_code, "product_code"); });
  if (!checked)
    return fail(checked.error());
  detail::MessageWriter writer;
  // An absent filter is left out altogether instead of being sent as an empty value.
  if (request.product_code)
    writer.add_string(field::PRODUCT_CODE, *request.product_code);
  if (request.exchange)
    writer.add_string(field::EXCHANGE, *request.exchange);
  if (request.instrument_type)
    writer.add_int32(field::INSTRUMENT_TYPE, wire_enum(*request.instrument_type));
  writer.add_string(field::SEARCH_TEXT, request.search_text);
  // The pattern follows the template id in this message, so finish, which adds the id last, cannot
  // be used and guard is called directly.
  writer.add_int32(TEMPLATE_ID_FIELD, template_ids::REQUEST_SEARCH_SYMBOLS);
  writer.add_int32(field::PATTERN, wire_enum(request.pattern));
  return guard(writer.write());
}

// The period is sent as a number next to its unit, and the pair is checked together because the
// limit depends on the unit.
EncodeResult encode(const RithmicRequest::TimeBarUpdate& request) {
  auto checked = first_failure([&] { return validate_symbol_and_exchange(request.symbol, request.exchange); },
                               [&] { return check_period(request.period, request.unit); });
  if (!checked)
    return fail(checked.error());
  detail::MessageWriter writer;
  writer.add_int32(field::REQUEST, wire_enum(request.action));
  writer.add_string(field::SYMBOL, request.symbol);
  writer.add_string(field::EXCHANGE, request.exchange);
  writer.add_int32(field::BAR_TYPE_PERIOD, request.period);
  writer.add_int32(field::BAR_TYPE, wire_enum(request.unit));
  return finish(writer, template_ids::REQUEST_TIME_BAR_UPDATE);
}

// Checks run in the order symbol and exchange, index range, bar limit, period. A replay has no
// action field, unlike the update request.
EncodeResult encode(const RithmicRequest::TimeBarReplay& request) {
  auto checked = first_failure([&] { return validate_symbol_and_exchange(request.symbol, request.exchange); },
                               [&] { return check_range(request.start_index, request.finish_index); },
                               [&] { return check_max_bars(request.max_bars); },
                               [&] { return check_period(request.period, request.unit); });
  if (!checked)
    return fail(checked.error());
  detail::MessageWriter writer;
  writer.add_string(field::SYMBOL, request.symbol);
  writer.add_string(field::EXCHANGE, request.exchange);
  writer.add_int32(field::BAR_TYPE_PERIOD, request.period);
  writer.add_int32(field::BAR_TYPE, wire_enum(request.unit));
  // Direction and time order are fixed constants, so callers cannot choose them through the
  // request.
  writer.add_int32(field::DIRECTION, REPLAY_DIRECTION);
  writer.add_int32(field::TIME_ORDER, REPLAY_TIME_ORDER);
  writer.add_int32(field::START_INDEX, request.start_index);
  writer.add_int32(field::FINISH_INDEX, request.finish_index);
  // Written explicitly as false rather than omitted.
  writer.add_bool(field::RESUME_BARS, false);
  writer.add_int32(field::USER_MAX_COUNT, request.max_bars);
  return finish(writer, template_ids::REQUEST_TIME_BAR_REPLAY);
}

EncodeResult encode(const RithmicRequest::TickBarUpdate& request) {
  auto checked = first_failure([&] { return validate_symbol_and_exchange(request.symbol, request.exchange); },
                               [&] { return check_tick_count(request.tick_count); });
  if (!checked)
    return fail(checked.error());
  // A named object keeps the digits alive until the specifier has been added to the writer. It is
  // built after the checks, so the count is already between 1 and 10,000.
  const TickCountText specifier(request.tick_count);
  detail::MessageWriter writer;
  writer.add_int32(field::REQUEST, wire_enum(request.action));
  writer.add_string(field::SYMBOL, request.symbol);
  writer.add_string(field::EXCHANGE, request.exchange);
  writer.add_int32(field::BAR_TYPE, TICK_BAR_TYPE);
  writer.add_int32(field::BAR_SUB_TYPE, TICK_BAR_SUB_TYPE);
  // Tick bars send their length as decimal text, where time bars send an integer period.
  writer.add_string(field::BAR_TYPE_SPECIFIER, specifier.view());
  return finish(writer, template_ids::REQUEST_TICK_BAR_UPDATE);
}

// Combines the range and bar limit rules of the time bar replay with the count rule and text
// specifier of the tick bar update.
EncodeResult encode(const RithmicRequest::TickBarReplay& request) {
  auto checked = first_failure([&] { return validate_symbol_and_exchange(request.symbol, request.exchange); },
                               [&] { return check_range(request.start_index, request.finish_index); },
                               [&] { return check_max_bars(request.max_bars); },
                               [&] { return check_tick_count(request.tick_count); });
  if (!checked)
    return fail(checked.error());
  const TickCountText specifier(request.tick_count);
  detail::MessageWriter writer;
  writer.add_string(field::SYMBOL, request.symbol);
  writer.add_string(field::EXCHANGE, request.exchange);
  writer.add_int32(field::BAR_TYPE, TICK_BAR_TYPE);
  writer.add_int32(field::BAR_SUB_TYPE, TICK_BAR_SUB_TYPE);
  writer.add_string(field::BAR_TYPE_SPECIFIER, specifier.view());
  writer.add_int32(field::DIRECTION, REPLAY_DIRECTION);
  writer.add_int32(field::TIME_ORDER, REPLAY_TIME_ORDER);
  writer.add_int32(field::START_INDEX, request.start_index);
  writer.add_int32(field::FINISH_INDEX, request.finish_index);
  writer.add_bool(field::RESUME_BARS, false);
  writer.add_int32(field::USER_MAX_COUNT, request.max_bars);
  return finish(writer, template_ids::REQUEST_TICK_BAR_REPLAY);
}

// Views the secret bytes as characters without making another copy that would need wiping. The
// view is valid only as long as the SecretBytes storage it points to.
std::string_view as_text(const platform_runtime::SecretBytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

// Fills the login message without checking anything; the Login overload of encode validates first.
// The user and password are copied into SecretBytes held by the returned message, and that
// overload wipes them after encoding.
RequestLogin build_login_request(const RithmicRequest::Login& login) {
  RequestLogin message;
  message.app_name = login.app_name;
  message.password = platform_runtime::SecretBytes::copy_of(login.password);
  message.user = platform_runtime::SecretBytes::copy_of(login.user);
  message.app_version = login.app_version;
  // The ticker plant is sent as 1 and any other plant as 3, so a new plant value would also get 3
  // until it has its own case.
  message.infra_type = login.plant == RithmicPlant::Ticker ? 1 : 3;
  message.system_name = login.system_name;
  message.template_version = REQUESTED_TEMPLATE_VERSION;
  // For other plants the value stays unset, and encode_login_request then leaves the field out.
  if (login.plant == RithmicPlant::Ticker)
    message.aggregated_quotes = false;
  return message;
}

// Writes the fields and the template id, but applies neither the size limit nor the template
// check. A caller that means to send the result has to run those itself, as the Login overload
// does through guard.
EncodedMessage encode_login_request(const RequestLogin& message) {
  detail::MessageWriter writer;
  writer.add_string(field::APP_NAME, message.app_name);
  writer.add_string(field::PASSWORD, as_text(message.password));
  writer.add_string(field::USER, as_text(message.user));
  writer.add_string(field::APP_VERSION, message.app_version);
  writer.add_int32(field::INFRA_TYPE, message.infra_type);
  writer.add_string(field::SYSTEM_NAME, message.system_name);
  writer.add_string(field::TEMPLATE_VERSION, message.template_version);
  // Tests whether a value is present, not whether it is true, so the false set for the ticker
  // plant is still written.
  if (message.aggregated_quotes)
    writer.add_bool(field::AGGREGATED_QUOTES, *message.aggregated_quotes);
  writer.add_int32(TEMPLATE_ID_FIELD, template_ids::REQUEST_LOGIN);
  return writer.write();
}

// Applies the text rule alone; comparing the name with the supported system is a separate step in
// the login encoder.
foundation::Result<void, RithmicProtocolError> validate_system_name(std::string_view system_name) {
  return check_text(system_name, "system_name");
}

// The symbol is checked first, so when both texts are bad the error names the symbol.
foundation::Result<void, RithmicProtocolError> validate_symbol_and_exchange(std::string_view symbol,
                                                                            std::string_view exchange) {
  auto checked = check_text(symbol, "symbol");
  if (!checked)
    return checked;
  return check_text(exchange, "exchange");
}

// Fails in two ways: with a converted decoding error when no template id can be read from the
// message, and with the offending id when it is not in SENDABLE_TEMPLATES.
foundation::Result<void, RithmicProtocolError> check_outbound_template(
    std::span<const std::uint8_t> message) {
  auto template_id = decode_template_id(message);
  if (!template_id)
    return fail(decode_error(template_id.error()));
  if (std::find(SENDABLE_TEMPLATES.begin(), SENDABLE_TEMPLATES.end(), *template_id) ==
      SENDABLE_TEMPLATES.end())
    return fail(Error::forbidden_outbound_template(*template_id));
  return {};
}

// Overload resolution picks the encoder for the alternative held by the variant. Adding an
// alternative without a matching encode overload therefore fails to compile instead of failing at
// run time.
foundation::Result<EncodedMessage, RithmicProtocolError> encode_request(const RithmicRequest& request) {
  return std::visit([](const auto& variant) { return encode(variant); }, request.value);
}

}  // namespace torvelane::rithmic_protocol
