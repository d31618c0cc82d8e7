#include "hyperliquid_market/stream_frame.hpp"

#include <array>
#include <memory>
#include <optional>
#include <span>

#include "detail/compact_frames.hpp"
#include "detail/frame_cache.hpp"
#include "foundation/json/arena_parser.hpp"
#include "foundation/json/parse.hpp"
#include "foundation/json/raw_text.hpp"
#include "hyperliquid_market/wire_records.hpp"

namespace torvelane::hyperliquid_market {
namespace {

namespace json = foundation::json;
using Kind = HyperliquidStreamFrame::Kind;

constexpr std::size_t kMaxDepth = 128;

// One parser and arena per thread, reused frame after frame.
struct FrameParser {
  json::ArenaParser parser{json::ParseOptions{kMaxDepth, json::RepeatedKey::KeepAll}};
  // The data value of the last frame and its text, for the payload readers.
  const json::Value* data = nullptr;
  std::string data_text;
  // The payload of the last frame when it was a compact "bbo" frame, its
  // views into data_text.
  std::optional<WireBboEnvelope> bbo;
  // The book of the last frame when it was a compact "l2Book" frame: its
  // levels in compact_book, its views into data_text.
  detail::CompactBookFrame compact_book;
  std::optional<WireBook> book;

  void forget() noexcept {
    data = nullptr;
    bbo.reset();
    book.reset();
  }

  const json::Value* parse(std::string_view text) {
    auto parsed = parser.parse(text);
    return parsed ? *parsed : nullptr;
  }
};

// Moves a view of a compact frame's data text onto the kept copy.
struct Rebase {
  const char* from;
  std::string_view to;

  std::string_view operator()(std::string_view view) const {
    return to.substr(static_cast<std::size_t>(view.data() - from), view.size());
  }
};

// Keeps the data text of a compact frame in place of the last document.
Rebase keep_compact_text(FrameParser& parser, std::string_view data_text) {
  parser.parser.clear();
  parser.data_text.assign(data_text);
  return Rebase{data_text.data(), parser.data_text};
}

// Keeps a compact "bbo" frame's payload for the quote reader.
void keep_compact_bbo(FrameParser& parser, const detail::CompactBboFrame& compact) {
  const Rebase rebase = keep_compact_text(parser, compact.data_text);
  WireBboEnvelope& kept = parser.bbo.emplace(compact.envelope);
  kept.coin = rebase(kept.coin);
  for (std::optional<WireLevel>* level : {&kept.bbo.first, &kept.bbo.second}) {
    if (*level) {
      (*level)->px = rebase((*level)->px);
      (*level)->sz = rebase((*level)->sz);
    }
  }
}

// Keeps the compact "l2Book" frame just read into parser.compact_book for
// the book reader.
void keep_compact_book(FrameParser& parser) {
  detail::CompactBookFrame& compact = parser.compact_book;
  const Rebase rebase = keep_compact_text(parser, compact.data_text);
  for (detail::CompactBookSide* side : {&compact.bids, &compact.asks}) {
    for (WireLevel& level : std::span(side->levels).first(side->count)) {
      level.px = rebase(level.px);
      level.sz = rebase(level.sz);
    }
  }
  parser.book =
      WireBook{rebase(compact.coin), compact.time_ms, true, compact.bids.view(), compact.asks.view()};
}

FrameParser& thread_frame_parser() {
  thread_local FrameParser parser;
  return parser;
}

// The frame record: "channel" (a string, required) and "data" (any value, kept
// with its exact text), as an object or as the array [channel, data].
struct WireFrame {
  std::string_view channel;
  const json::Value* data = nullptr;  // null when absent or JSON null
  std::string_view data_text;
};

bool json_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The value text of the last member of an object the parser has accepted,
// `from` being the offset just past the member before it (or past the '{'):
// the key is stepped over and the value runs to the object's closing brace.
// This spares a walk over a large last value, which the data of a book is.
std::optional<std::string_view> last_member_value(std::string_view text, std::size_t from) {
  auto skip_space = [&](std::size_t i) {
    while (i < text.size() && json_space(text[i]))
      ++i;
    return i;
  };
  std::size_t i = skip_space(from);
  if (i < text.size() && text[i] == ',')
    i = skip_space(i + 1);
  if (i >= text.size() || text[i] != '"')
    return std::nullopt;
  for (++i; i < text.size() && text[i] != '"'; ++i) {
    if (text[i] == '\\')
      ++i;
  }
  if (i >= text.size())
    return std::nullopt;
  i = skip_space(i + 1);
  if (i >= text.size() || text[i] != ':')
    return std::nullopt;
  i = skip_space(i + 1);
  std::size_t end = text.size();
  while (end > i && json_space(text[end - 1]))
    --end;
  if (end == i || text[end - 1] != '}')
    return std::nullopt;
  --end;
  while (end > i && json_space(text[end - 1]))
    --end;
  return text.substr(i, end - i);
}

std::optional<WireFrame> bind_frame(const json::Value& root, std::string_view text) {
  const json::Value* channel = nullptr;
  const json::Value* data = nullptr;
  std::string_view data_text;
  if (const json::Object* object = root.if_object()) {
    json::RawObjectCursor cursor(text);
    std::size_t position = text.find('{') + 1;
    for (std::size_t index = 0; index < object->size(); ++index) {
      const json::Member& member = (*object)[index];
      const bool is_data = member.key() == "data";
      std::string_view raw;
      if (is_data && index + 1 == object->size()) {
        const auto last = last_member_value(text, position);
        if (!last)
          return std::nullopt;
        raw = *last;
      } else {
        const auto entry = cursor.next();
        if (!entry)
          return std::nullopt;
        raw = entry->value;
        position = static_cast<std::size_t>(raw.data() - text.data()) + raw.size();
      }
      if (member.key() == "channel") {
        if (channel != nullptr)
          return std::nullopt;
        channel = &member.value();
      } else if (is_data) {
        if (data != nullptr)
          return std::nullopt;
        data = &member.value();
        data_text = raw;
      }
    }
  } else if (const json::Array* array = root.if_array()) {
    if (array->empty() || array->size() > 2)
      return std::nullopt;
    json::RawArrayCursor cursor(text);
    channel = &(*array)[0];
    (void)cursor.next();
    if (array->size() == 2) {
      data = &(*array)[1];
      const auto raw = cursor.next();
      if (!raw)
        return std::nullopt;
      data_text = *raw;
    }
  } else {
    return std::nullopt;
  }
  if (channel == nullptr)
    return std::nullopt;
  const auto name = channel->get_string();
  if (!name)
    return std::nullopt;
  WireFrame frame;
  frame.channel = *name;
  if (data != nullptr && !data->is_null()) {
    frame.data = data;
    frame.data_text = data_text;
  }
  return frame;
}

std::optional<std::string_view> string_member(const json::Value& value, std::string_view key) {
  const json::Object* object = value.if_object();
  if (object == nullptr)
    return std::nullopt;
  const json::Value* member = object->find(key);
  return member != nullptr ? member->get_string() : std::nullopt;
}

// The interval of a candle entry: "i" shadows "interval"; a member that is
// not a string names no interval.
std::string_view candle_entry_interval(const json::Value& entry) {
  const json::Object* object = entry.if_object();
  if (object == nullptr)
    return {};
  const json::Value* interval = object->find("i");
  if (interval == nullptr)
    interval = object->find("interval");
  if (interval == nullptr)
    return {};
  return interval->get_string().value_or(std::string_view());
}

HyperliquidResult<void> dispatch(const WireFrame& wire, HyperliquidStreamFrame& frame) {
  const std::string_view channel = wire.channel;
  if (channel == "pong") {
    frame.kind = Kind::Pong;
    return {};
  }
  if (channel == "subscriptionResponse" || channel == "subscribed") {
    frame.kind = Kind::SubscriptionAck;
    frame.data.assign(wire.data_text);
    return {};
  }
  if (channel == "error") {
    frame.kind = Kind::ServiceError;
    if (wire.data != nullptr)
      frame.data.assign(wire.data->get_string().value_or(wire.data_text));
    return {};
  }

  Kind kind;
  if (channel == "allMids")
    kind = Kind::AllMids;
  else if (channel == "l2Book")
    kind = Kind::L2Book;
  else if (channel == "bbo")
    kind = Kind::Bbo;
  else if (channel == "activeAssetCtx" || channel == "activeAssetContext")
    kind = Kind::ActiveAssetContext;
  else if (channel == "trades")
    kind = Kind::Trades;
  else if (channel == "candle")
    kind = Kind::Candle;
  else
    return foundation::fail(channel_unsupported_error(channel));

  if (wire.data == nullptr)
    return hyperliquid_failure(text::FRAME_DATA_MISSING);
  const json::Value& data = *wire.data;

  switch (kind) {
    case Kind::AllMids:
      break;
    case Kind::L2Book:
    case Kind::Bbo:
    case Kind::ActiveAssetContext: {
      const auto coin = string_member(data, "coin");
      if (!coin)
        return hyperliquid_failure(text::FRAME_COIN_MISSING);
      frame.coin.assign(*coin);
      break;
    }
    case Kind::Trades: {
      const json::Array* entries = data.if_array();
      if (entries == nullptr)
        return hyperliquid_failure(text::FRAME_PAYLOAD_NOT_ARRAY);
      if (entries->empty()) {
        frame.kind = Kind::EmptyTrades;
        return {};
      }
      const auto coin = string_member(entries->front(), "coin");
      if (!coin)
        return hyperliquid_failure(text::FRAME_COIN_MISSING);
      if (trades_payload_mixes_markets(std::span<const json::Value>(*entries), *coin))
        return hyperliquid_failure(text::TRADES_FRAME_MIXES_MARKETS);
      frame.coin.assign(*coin);
      break;
    }
    case Kind::Candle: {
      std::span<const json::Value> entries;
      if (const json::Array* list = data.if_array())
        entries = std::span<const json::Value>(*list);
      else if (data.is_object())
        entries = std::span<const json::Value>(&data, 1);
      else
        return hyperliquid_failure(text::CANDLE_PAYLOAD_MALFORMED);
      if (entries.empty())
        return hyperliquid_failure(text::CANDLE_PAYLOAD_EMPTY);
      const auto coin = candle_entry_coin(entries.front());
      if (!coin)
        return hyperliquid_failure(text::FRAME_COIN_MISSING);
      if (candle_payload_mixes_markets(entries, *coin))
        return hyperliquid_failure(text::CANDLE_FRAME_MIXES_MARKETS);
      frame.coin.assign(*coin);
      frame.interval.assign(candle_entry_interval(entries.front()));
      break;
    }
    default:
      break;
  }
  frame.kind = kind;
  frame.data.assign(wire.data_text);
  if (kind == Kind::L2Book || kind == Kind::Bbo) {
    FrameParser& parser = thread_frame_parser();
    parser.data = &data;
    parser.data_text.assign(wire.data_text);
  }
  return {};
}

}  // namespace

namespace detail {

const WireBook* last_frame_book(std::string_view payload) {
  const FrameParser& parser = thread_frame_parser();
  return parser.book && payload == parser.data_text ? &*parser.book : nullptr;
}

const WireBboEnvelope* last_frame_bbo(std::string_view payload) {
  const FrameParser& parser = thread_frame_parser();
  return parser.bbo && payload == parser.data_text ? &*parser.bbo : nullptr;
}

const json::Value* last_frame_data(std::string_view payload) {
  const FrameParser& parser = thread_frame_parser();
  return parser.data != nullptr && payload == parser.data_text ? parser.data : nullptr;
}

}  // namespace detail

HyperliquidResult<void> parse_hyperliquid_frame(std::string_view text, HyperliquidStreamFrame& frame) {
  frame.coin.clear();
  frame.interval.clear();
  frame.data.clear();
  if (text.size() > MAX_FRAME_BYTES)
    return hyperliquid_failure(text::FRAME_EXCEEDS_BOUND);
  if (text == HYPERLIQUID_GREETING) {
    frame.kind = Kind::Greeting;
    return {};
  }
  FrameParser& parser = thread_frame_parser();
  // Whichever road this frame takes, nothing of the last one stays readable:
  // the compact book is read into the storage the last book's views use.
  parser.forget();
  if (const auto compact = detail::read_compact_bbo_frame(text)) {
    keep_compact_bbo(parser, *compact);
    frame.kind = Kind::Bbo;
    frame.coin.assign(compact->envelope.coin);
    frame.data.assign(compact->data_text);
    return {};
  }
  if (detail::read_compact_book_frame(text, parser.compact_book)) {
    keep_compact_book(parser);
    frame.kind = Kind::L2Book;
    frame.coin.assign(parser.book->coin);
    frame.data.assign(parser.data_text);
    return {};
  }
  const json::Value* root = parser.parse(text);
  if (root == nullptr)
    return hyperliquid_failure(text::FRAME_MALFORMED);
  const auto wire = bind_frame(*root, text);
  if (!wire)
    return hyperliquid_failure(text::FRAME_MALFORMED);
  auto dispatched = dispatch(*wire, frame);
  if (!dispatched) {
    frame.coin.clear();
    frame.interval.clear();
    frame.data.clear();
  }
  return dispatched;
}

HyperliquidResult<HyperliquidStreamFrame> parse_hyperliquid_frame(std::string_view text) {
  HyperliquidStreamFrame frame;
  if (auto parsed = parse_hyperliquid_frame(text, frame); !parsed)
    return foundation::fail(std::move(parsed).error());
  return frame;
}

}  // namespace torvelane::hyperliquid_market
