/*
 * Decodes the control messages a server sends, such as login, logout, heartbeat and reject, into a
 * ControlResponse. The envelope supplies the template id, one pass over the frame collects the
 * fields that this template defines, and the response codes are then judged before a per-template
 * step checks the remaining fields. A refusal by the server is a normal result with success set to
 * false; errors are kept for frames that break the format. Collected texts are views, so the frame
 * must stay alive until decoding ends.
 */
#include "rithmic_protocol/control_response.hpp"

#include <array>
#include <cmath>
#include <limits>

#include "detail/capped_texts.hpp"
#include "detail/error_code.hpp"
#include "detail/field_ids.hpp"
#include "detail/field_reading.hpp"
#include "rithmic_protocol/envelope.hpp"
#include "rithmic_protocol/protobuf_wire.hpp"
#include "rithmic_protocol/text_rule.hpp"

namespace torvelane::rithmic_protocol {

namespace {

using foundation::fail;
using Kind = RithmicProtocolErrorKind;
using Error = RithmicProtocolError;
template <typename T>
using ProtocolResult = foundation::Result<T, Error>;

namespace field {
using namespace detail::field;
}  // namespace field

// Templates this decoder accepts. One added here also needs a case in the final switch of
// decode_control_response(), where anything without a case becomes a Reject.
constexpr std::array<std::int32_t, 8> OWNED_TEMPLATES = {
    template_ids::RESPONSE_LOGIN,
    template_ids::RESPONSE_LOGOUT,
    template_ids::RESPONSE_RITHMIC_SYSTEM_INFO,
    template_ids::RESPONSE_HEARTBEAT,
    template_ids::REJECT,
    template_ids::FORCED_LOGOUT,
    template_ids::RESPONSE_MARKET_DATA_UPDATE,
    template_ids::RESPONSE_DEPTH_BY_ORDER_UPDATES,
};

// Every field any control message defines; which of them a given message
// reads depends on its template.
struct ControlFields {
  detail::CappedTexts<MAX_USER_MSG_ENTRIES> user_msg;
  detail::CappedTexts<MAX_RP_CODE_ENTRIES> rp_code;
  detail::CappedTexts<MAX_SYSTEM_INFO_ENTRIES> system_name;
  // A count of entries, summed over every occurrence of the field. The optional fields below
  // behave differently: a repeated field overwrites the slot, so the last value stands.
  std::size_t has_aggregated_quotes = 0;
  std::optional<double> heartbeat_interval;
  std::optional<std::string_view> template_version;
  std::optional<std::int32_t> ssboe;
  std::optional<std::int32_t> usecs;
};

// The wire type is checked first because it fixes how many bytes the value takes; reading eight
// bytes for another type would lose the position of the next key.
WireResult<double> read_double_field(WireReader& reader, FieldKey key) {
  auto expected = expect_wire_type(key, WireType::SixtyFourBit);
  if (!expected)
    return fail(expected.error());
  return reader.read_double();
}

// A repeated bool arrives packed (one length-delimited run) or as single
// varints; only the number of entries matters here.
WireResult<std::size_t> count_bool_entries(WireReader& reader, FieldKey key) {
  if (key.wire_type == WireType::LengthDelimited) {
    auto limit = reader.enter_nested();
    if (!limit)
      return fail(limit.error());
    // A packed run holding the bytes 01 00 01 gives 3, and an empty run gives 0. The same three
    // values sent singly give 1 per call, which the caller adds up.
    std::size_t entries = 0;
    while (reader.before(*limit)) {
      auto value = reader.read_varint();
      if (!value)
        return fail(value.error());
      ++entries;
    }
    auto finished = reader.finish_nested(*limit);
    if (!finished)
      return fail(finished.error());
    return entries;
  }
  auto expected = expect_wire_type(key, WireType::Varint);
  if (!expected)
    return fail(expected.error());
  auto value = reader.read_varint();
  if (!value)
    return fail(value.error());
  return std::size_t{1};
}

// Reads one field of the message `template_id`. Fields the message does not
// define are skipped, whatever their wire type.
WireResult<void> read_control_field(std::int32_t template_id, WireReader& reader, FieldKey key,
                                    ControlFields& fields) {
  // A forced logout is read for its template id alone: whatever else it
  // carries is skipped unread.
  const bool common = template_id != template_ids::FORCED_LOGOUT;
  // These flags decide which fields are read below; a field number that belongs to another
  // template is treated as unknown.
  const bool login = template_id == template_ids::RESPONSE_LOGIN;
  const bool system_info = template_id == template_ids::RESPONSE_RITHMIC_SYSTEM_INFO;
  const bool heartbeat = template_id == template_ids::RESPONSE_HEARTBEAT;

  // Reads the current field as text and hands it to store, which runs only if the read succeeded.
  auto text_into = [&](auto&& store) -> WireResult<void> {
    auto text = detail::read_text(reader, key);
    if (!text)
      return fail(text.error());
    store(*text);
    return {};
  };
  auto int32_into = [&](std::optional<std::int32_t>& slot) -> WireResult<void> {
    auto value = detail::read_int32(reader, key);
    if (!value)
      return fail(value.error());
    slot = *value;
    return {};
  };
  // Used for login texts that nobody needs. They are still read as text rather than skipped, so a
  // wrong wire type or bad content fails the frame.
  auto dropped_text = [](std::string_view) {};

  // Each field must be consumed exactly once. A case that returns has read the value itself; a
  // case that breaks leaves it to the skip() at the end. Doing both, or neither, would make the
  // next key start at the wrong byte.
  switch (key.number) {
    case TEMPLATE_ID_FIELD: {
      // Already read by the envelope; read again only to keep the position.
      auto value = detail::read_int32(reader, key);
      if (!value)
        return fail(value.error());
      return {};
    }
    case field::USER_MSG:
      if (common)
        return text_into([&](std::string_view text) { fields.user_msg.push(text); });
      break;
    case field::RP_CODE:
      if (common)
        return text_into([&](std::string_view text) { fields.rp_code.push(text); });
      break;
    case field::UNIQUE_USER_ID:
    case field::FCM_ID:
    case field::IB_ID:
    case field::COUNTRY_CODE:
    case field::STATE_CODE:
      if (login)
        return text_into(dropped_text);
      break;
    case field::TEMPLATE_VERSION:
      if (login)
        return text_into([&](std::string_view text) { fields.template_version = text; });
      break;
    case field::HEARTBEAT_INTERVAL:
      if (login) {
        auto value = read_double_field(reader, key);
        if (!value)
          return fail(value.error());
        fields.heartbeat_interval = *value;
        return {};
      }
      break;
    case field::SYSTEM_NAME:
      if (system_info)
        return text_into([&](std::string_view text) { fields.system_name.push(text); });
      break;
    case field::HAS_AGGREGATED_QUOTES:
      if (system_info) {
        auto entries = count_bool_entries(reader, key);
        if (!entries)
          return fail(entries.error());
        // Added rather than assigned, since the entries may be spread over several occurrences of
        // the field.
        fields.has_aggregated_quotes += *entries;
        return {};
      }
      break;
    case field::SSBOE:
      if (heartbeat)
        return int32_into(fields.ssboe);
      break;
    case field::USECS:
      if (heartbeat)
        return int32_into(fields.usecs);
      break;
    default:
      break;
  }
  return reader.skip(key);
}

// Reads key and value in turn until the frame ends, and stops at the first wire error. Fields that
// never occur stay absent or empty, and the later checks decide whether that matters.
WireResult<ControlFields> read_control_fields(std::int32_t template_id, std::span<const std::uint8_t> frame) {
  ControlFields fields;
  WireReader reader(frame);
  while (!reader.at_end()) {
    auto key = reader.read_key();
    if (!key)
      return fail(key.error());
    auto read = read_control_field(template_id, reader, *key, fields);
    if (!read)
      return fail(read.error());
  }
  return fields;
}

using detail::is_error_code;

// Success is exactly one entry that reads "0". The lists {"0", "text"} and {"00"} are not success,
// and neither is an empty list.
bool is_success(std::span<const std::string_view> rp_code) {
  return rp_code.size() == 1 && rp_code.front() == "0";
}

// One or more digits and full stops, at least one digit, 1 to 32 bytes.
bool is_template_version(std::optional<std::string_view> version) {
  // For example, "1.2" passes, "..." fails for want of a digit and "1.x" fails at the letter.
  if (!version || version->empty() || version->size() > 32)
    return false;
  bool digit = false;
  for (const char c : *version) {
    if (c >= '0' && c <= '9')
      digit = true;
    else if (c != '.')
      return false;
  }
  return digit;
}

// The interval must lie above zero and at or below the maximum. Infinity and NaN are refused.
bool is_heartbeat_interval(std::optional<double> interval) {
  return interval && std::isfinite(*interval) && *interval > 0.0 &&
         *interval <= MAX_HEARTBEAT_INTERVAL_SECONDS;
}

ProtocolResult<ControlResponse> login_response(const ControlFields& fields, bool success) {
  // A refused login needs neither a version nor an interval, so both go unchecked, and the
  // interval is passed on just as it was received, possibly absent.
  if (!success)
    return ControlResponse{ControlResponse::Login{fields.heartbeat_interval, false}};
  if (!is_template_version(fields.template_version))
    return fail(Error::of(Kind::TemplateVersionMismatch));
  if (!is_heartbeat_interval(fields.heartbeat_interval))
    return fail(Error::of(Kind::InvalidHeartbeat));
  return ControlResponse{ControlResponse::Login{fields.heartbeat_interval, true}};
}

// The limits and name checks apply whether or not the response reports success.
ProtocolResult<ControlResponse> system_info_response(const ControlFields& fields, bool success) {
  if (fields.system_name.count() > MAX_SYSTEM_INFO_ENTRIES)
    return fail(Error::repeated_field_limit("system_info.system_name", MAX_SYSTEM_INFO_ENTRIES));
  // The flags are counted against the same limit but are not matched to the names, so differing
  // counts are accepted.
  if (fields.has_aggregated_quotes > MAX_SYSTEM_INFO_ENTRIES)
    return fail(Error::repeated_field_limit("system_info.has_aggregated_quotes", MAX_SYSTEM_INFO_ENTRIES));
  // All names are checked before any is copied, so the first bad one fails the whole response.
  for (const std::string_view name : fields.system_name.kept()) {
    auto checked = check_text(name, "system_name");
    if (!checked)
      return fail(checked.error());
  }
  ControlResponse::SystemInfo info;
  info.system_names.reserve(fields.system_name.count());
  for (const std::string_view name : fields.system_name.kept())
    info.system_names.emplace_back(name);
  info.success = success;
  return ControlResponse{std::move(info)};
}

ProtocolResult<ControlResponse> heartbeat_response(const ControlFields& fields, bool success) {
  // Both fields must be present or both absent. A heartbeat with neither is valid.
  if (fields.ssboe.has_value() != fields.usecs.has_value())
    return fail(Error::of(Kind::InvalidHeartbeat));
  if (fields.ssboe && *fields.ssboe < 0)
    return fail(Error::of(Kind::InvalidHeartbeat));
  // The range is inclusive: 999'999 passes and 1'000'000 fails.
  if (fields.usecs && (*fields.usecs < 0 || *fields.usecs > 999'999))
    return fail(Error::of(Kind::InvalidHeartbeat));
  return ControlResponse{ControlResponse::Heartbeat{fields.ssboe, fields.usecs, success}};
}

}  // namespace

// Checks the shape of the two lists and leaves the verdict to is_success(). A list that reports a
// well-formed error passes here. The user messages are judged first, so their fault is reported
// ahead of one in the codes.
foundation::Result<void, RithmicProtocolError> check_response_codes(
    std::span<const std::string_view> user_msg, std::span<const std::string_view> rp_code) {
  if (user_msg.size() > MAX_USER_MSG_ENTRIES)
    return fail(Error::repeated_field_limit("user_msg", MAX_USER_MSG_ENTRIES));
  for (const std::string_view text : user_msg) {
    auto checked = check_text(text, "user_msg");
    if (!checked)
      return checked;
  }
  // This test also makes the front() and subspan(1) calls below valid.
  if (rp_code.empty())
    return fail(Error::of(Kind::ResponseCodeShape));
  if (is_success(rp_code))
    return {};
  if (rp_code.size() > MAX_RP_CODE_ENTRIES)
    return fail(Error::of(Kind::ResponseCodeShape));
  const std::string_view code = rp_code.front();
  // The first entry must be an error code; the entries after it are free text that explains it. A
  // lone "0" has already returned above, so a "0" followed by details is judged by this test too.
  if (!is_error_code(code))
    return fail(Error::of(Kind::ResponseCodeShape));
  // A sign and digits cannot hold control characters, but leading zeros can
  // still make the code too long.
  if (code.size() > MAX_TEXT_BYTES)
    return fail(Error::field_too_long("rp_code", MAX_TEXT_BYTES));
  // With a single entry the rest is empty and the loop does nothing.
  for (const std::string_view detail : rp_code.subspan(1)) {
    auto checked = check_text(detail, "rp_code_detail");
    if (!checked)
      return checked;
  }
  return {};
}

// Takes raw bytes: it reads the envelope, then hands over to the overload below. An envelope error
// is returned unchanged.
foundation::Result<ControlResponse, RithmicProtocolError> decode_control_response(
    std::span<const std::uint8_t> frame) {
  auto read = read_inbound_frame(frame);
  if (!read)
    return fail(read.error());
  return decode_control_response(*read);
}

// The template id is settled before any field is read, because it decides which fields count. Wire
// errors from the field pass are converted to protocol errors here.
foundation::Result<ControlResponse, RithmicProtocolError> decode_control_response(const InboundFrame& frame) {
  auto template_id = enter_inbound_decoder(frame, OWNED_TEMPLATES);
  if (!template_id)
    return fail(template_id.error());
  auto fields = read_control_fields(*template_id, frame.bytes);
  if (!fields)
    return fail(decode_error(fields.error()));

  // This must come before the code check. The fields of a forced logout are skipped, so its code
  // list is empty and check_response_codes() would refuse it.
  if (*template_id == template_ids::FORCED_LOGOUT)
    return ControlResponse{ControlResponse::ForcedLogout{}};
  // Applies to every remaining template, so a heartbeat or a reject without a response code is an
  // error as well.
  auto codes = check_response_codes(fields->user_msg.kept(), fields->rp_code.kept());
  if (!codes)
    return fail(codes.error());
  const bool success = is_success(fields->rp_code.kept());

  switch (*template_id) {
    case template_ids::RESPONSE_LOGIN:
      return login_response(*fields, success);
    case template_ids::RESPONSE_RITHMIC_SYSTEM_INFO:
      return system_info_response(*fields, success);
    case template_ids::RESPONSE_HEARTBEAT:
      return heartbeat_response(*fields, success);
    case template_ids::RESPONSE_LOGOUT:
      return ControlResponse{ControlResponse::Logout{success}};
    case template_ids::RESPONSE_MARKET_DATA_UPDATE:
      return ControlResponse{ControlResponse::MarketDataUpdate{success}};
    case template_ids::RESPONSE_DEPTH_BY_ORDER_UPDATES:
      return ControlResponse{ControlResponse::DepthByOrderUpdates{success}};
    // Only REJECT gets here, since the other accepted templates are handled above. Its codes must
    // be well formed, but they are not passed on.
    default:
      return ControlResponse{ControlResponse::Reject{}};
  }
}

}  // namespace torvelane::rithmic_protocol
