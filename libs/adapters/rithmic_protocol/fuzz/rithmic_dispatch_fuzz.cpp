// Feeds arbitrary frames to the inbound dispatcher and checks that its answer
// agrees with the envelope: a decoded message has the template id of its
// variant and stays within its list bounds, and a pass-on names the id the
// frame really carries. The
// same bytes, split into two texts, also drive the request encoder, whose
// output must always carry a sendable template id.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>
#include <variant>

#include "rithmic_protocol/envelope.hpp"
#include "rithmic_protocol/inbound_dispatch.hpp"
#include "rithmic_protocol/request_encoder.hpp"

namespace {

using namespace torvelane::rithmic_protocol;

// Each overload ties one alternative to its wire id. There is no catch-all, so an alternative
// added to the variant without an overload here stops std::visit from compiling.
std::int32_t template_of(const ControlResponse& response) {
  struct Ids {
    std::int32_t operator()(const ControlResponse::Reject&) const { return template_ids::REJECT; }
    std::int32_t operator()(const ControlResponse::ForcedLogout&) const {
      return template_ids::FORCED_LOGOUT;
    }
    std::int32_t operator()(const ControlResponse::SystemInfo&) const {
      return template_ids::RESPONSE_RITHMIC_SYSTEM_INFO;
    }
    std::int32_t operator()(const ControlResponse::Login&) const { return template_ids::RESPONSE_LOGIN; }
    std::int32_t operator()(const ControlResponse::Logout&) const { return template_ids::RESPONSE_LOGOUT; }
    std::int32_t operator()(const ControlResponse::Heartbeat&) const {
      return template_ids::RESPONSE_HEARTBEAT;
    }
    std::int32_t operator()(const ControlResponse::MarketDataUpdate&) const {
      return template_ids::RESPONSE_MARKET_DATA_UPDATE;
    }
    std::int32_t operator()(const ControlResponse::DepthByOrderUpdates&) const {
      return template_ids::RESPONSE_DEPTH_BY_ORDER_UPDATES;
    }
  };
  return std::visit(Ids{}, response.value);
}

// Aborts so that the fuzzer records the input as a crash. Unlike assert, the check also stays in
// force in builds that define NDEBUG.
void require(bool condition) {
  if (!condition)
    std::abort();
}

// The case numbers are positions in the market variant, so its order matters here: swapping
// alternatives would pair a message with the wrong id, or make std::get throw in cases 2 and 4.
bool market_template_matches(const std::optional<RithmicMarketMessage>& message, std::int32_t id) {
  // The decoder may accept a frame yet have no market message to give; that is allowed for
  // last-trade frames only.
  if (!message)
    return id == template_ids::LAST_TRADE;
  switch (message->value.index()) {
    case 0:
      return id == template_ids::LAST_TRADE;
    case 1:
      return id == template_ids::BEST_BID_OFFER;
    case 2: {
      const auto& book = std::get<RithmicOrderBook>(message->value);
      // The update type is the decoder's raw value, 0 to 6. The constants in order_book_update are
      // one higher, so 6 here is COMPLETE_SNAPSHOT, 7 there.
      return id == template_ids::ORDER_BOOK && book.bids.size() <= MAX_BOOK_LEVELS &&
             book.asks.size() <= MAX_BOOK_LEVELS && book.update_type <= 6;
    }
    case 3:
      return id == template_ids::RESPONSE_DEPTH_BY_ORDER_SNAPSHOT;
    case 4: {
      const auto& depth = std::get<RithmicDepthByOrder>(message->value);
      return id == template_ids::DEPTH_BY_ORDER && !depth.entries.empty() &&
             depth.entries.size() <= MAX_DEPTH_ENTRIES && depth.sequence_number != 0;
    }
    default:
      return id == template_ids::DEPTH_BY_ORDER_END_EVENT;
  }
}

bool bar_template_matches(const BarMessage& message, std::int32_t id) {
  // A live bar and its replayed twin share one record type, so the replayed flag must choose the
  // expected id. The low/high comparison is also false when either price is NaN, so a NaN there
  // aborts too.
  if (const auto* time = std::get_if<BarMessage::TimeBar>(&message.value))
    return id == (time->replayed ? template_ids::RESPONSE_TIME_BAR_REPLAY : template_ids::TIME_BAR) &&
           time->bar.low <= time->bar.high;
  if (const auto* tick = std::get_if<BarMessage::TickBar>(&message.value))
    return id == (tick->replayed ? template_ids::RESPONSE_TICK_BAR_REPLAY : template_ids::TICK_BAR) &&
           !tick->bar.keys.empty() && tick->bar.keys.size() <= MAX_TICK_BAR_KEYS;
  // Only the third alternative is left once both get_if calls have returned null, so this std::get
  // cannot pick a wrong type.
  const auto& done = std::get<BarMessage::ReplayCompleted>(message.value);
  // A replay's end travels under the same id as its bars, so the bar kind alone decides which id
  // is expected.
  return id == (done.bar_kind == BarKind::Time ? template_ids::RESPONSE_TIME_BAR_REPLAY
                                               : template_ids::RESPONSE_TICK_BAR_REPLAY);
}

// The template id as a plain walk of the wire reader finds it: the quick
// walk of decode_template_id must agree with it on every frame, errors
// included.
WireResult<std::int32_t> walked_template_id(std::span<const std::uint8_t> frame) {
  WireReader reader(frame);
  // A frame without the field, the empty frame included, yields 0 and not an error.
  std::int32_t id = 0;
  // The walk does not stop at the first match. A later template id replaces an earlier one, and
  // malformed bytes after the id still turn the result into an error.
  while (!reader.at_end()) {
    auto key = reader.read_key();
    if (!key)
      return torvelane::foundation::fail(key.error());
    if (key->number != TEMPLATE_ID_FIELD) {
      if (auto skipped = reader.skip(*key); !skipped)
        return torvelane::foundation::fail(skipped.error());
      continue;
    }
    if (auto expected = expect_wire_type(*key, WireType::Varint); !expected)
      return torvelane::foundation::fail(expected.error());
    auto value = reader.read_varint();
    if (!value)
      return torvelane::foundation::fail(value.error());
    // Keeps the low 32 bits: a varint of 4294967306 (2^32 + 10) gives 10, and one with all 64 bits
    // set gives -1.
    id = static_cast<std::int32_t>(static_cast<std::uint32_t>(*value));
  }
  return id;
}

void check_dispatch(std::span<const std::uint8_t> frame) {
  auto decoded = decode_inbound_frame(frame);
  auto template_id = decode_template_id(frame);
  const auto walked = walked_template_id(frame);
  // Must come before the next check, which reads both values or both errors and so relies on the
  // two results having the same outcome.
  require(template_id.has_value() == walked.has_value());
  require(template_id ? *template_id == *walked : template_id.error() == walked.error());
  if (decoded) {
    require(template_id.has_value());
    if (const auto* control = std::get_if<ControlResponse>(&*decoded)) {
      require(template_of(*control) == *template_id);
      if (const auto* info = std::get_if<ControlResponse::SystemInfo>(&control->value))
        require(info->system_names.size() <= MAX_SYSTEM_INFO_ENTRIES);
    } else if (std::holds_alternative<RithmicReferenceMessage>(*decoded)) {
      // Reference answers come under two ids, and either is accepted without looking at which kind
      // of answer was decoded.
      require(*template_id == template_ids::RESPONSE_REFERENCE_DATA ||
              *template_id == template_ids::RESPONSE_SEARCH_SYMBOLS);
    } else if (const auto* market = std::get_if<std::optional<RithmicMarketMessage>>(&*decoded)) {
      // The outer variant holding this alternative does not mean that a message exists; the
      // optional is passed on whole so that the empty case is judged there.
      require(market_template_matches(*market, *template_id));
    } else {
      require(bar_template_matches(std::get<BarMessage>(*decoded), *template_id));
    }
    return;
  }
  const RithmicProtocolError& error = decoded.error();
  if (error.kind == RithmicProtocolErrorKind::UnsupportedTemplate) {
    // A pass-on needs a readable id, so a frame whose id cannot be read must fail in another way.
    require(template_id.has_value() && *template_id == error.template_id);
  } else if (error.kind == RithmicProtocolErrorKind::FrameTooLarge) {
    // Checked in one direction only: the error implies an oversized frame, while an oversized
    // frame may also end in a different error.
    require(frame.size() > MAX_MESSAGE_BYTES);
  } else if (!template_id) {
    // Reached for the remaining error kinds. When the id is unreadable the dispatcher must report
    // a decode error; when it is readable, the kind is left open.
    require(error.kind == RithmicProtocolErrorKind::Decode);
  }
  require(!error.debug().empty());
}

void check_encoder(std::span<const std::uint8_t> input) {
  const std::string_view text(reinterpret_cast<const char*>(input.data()), input.size());
  // Only the first zero byte splits: "ES", 0, "NYMEX" gives symbol "ES" and exchange "NYMEX", and
  // further zero bytes stay in the exchange text.
  const std::size_t split = text.find('\0');
  const std::string_view symbol = text.substr(0, split);
  // Without a zero byte the whole input is the symbol and a fixed exchange is used. A zero byte at
  // the very end gives an empty exchange, since substr accepts a start equal to the length.
  const std::string_view exchange = split == std::string_view::npos ? "CME" : text.substr(split + 1);
  const RithmicRequest requests[] = {
      {RithmicRequest::MarketDataUpdate{symbol, exchange, SubscriptionAction::Subscribe, true, false, true}},
      {RithmicRequest::SearchSymbols{symbol, exchange, std::nullopt, std::nullopt, SearchPattern::Contains}},
      {RithmicRequest::Login{symbol, exchange, "Torvelane", "0.2.2", "Rithmic Test", RithmicPlant::History}},
  };
  for (const RithmicRequest& request : requests) {
    auto encoded = encode_request(request);
    // Refusing arbitrary text is a valid answer; only requests that do encode are held to the
    // checks below.
    if (!encoded)
      continue;
    require(encoded->size() <= MAX_MESSAGE_BYTES);
    require(check_outbound_template(*encoded).has_value());
    // What the terminal sends is never something it would decode itself.
    auto echoed = decode_inbound_frame(*encoded);
    // The success test comes first because error() may be read only on a failed result.
    require(!echoed && echoed.error().kind == RithmicProtocolErrorKind::UnsupportedTemplate);
  }
}

}  // namespace

// Both checks see the same bytes and this function keeps nothing between calls, so a failing input
// can be replayed alone.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  check_dispatch(input);
  check_encoder(input);
  return 0;
}
