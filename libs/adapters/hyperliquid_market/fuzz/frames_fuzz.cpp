// Feeds arbitrary bytes to the frame dispatcher, and what it routes to the
// book and best-bid-offer readers and to the subscribe message builders.
// Beyond not crashing: a routed frame's data text is a piece of the input, an
// accepted book holds at most 20 positive levels a side in strict price
// order, and every subscribe message built from a routed coin reads back as
// JSON whose unsubscribe repeats it; the compact and the general road of a
// "bbo" or "l2Book" frame agree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "foundation/json/parse.hpp"
#include "hyperliquid_market/book_payloads.hpp"
#include "hyperliquid_market/stream_frame.hpp"
#include "hyperliquid_market/stream_requests.hpp"

namespace {

using namespace torvelane::hyperliquid_market;
using Kind = HyperliquidStreamFrame::Kind;

void require(bool condition) {
  if (!condition)
    std::abort();
}

// The book of a routed "l2Book" frame, and the same data read again once
// another frame has replaced what the dispatch kept: the same book or the
// same refusal.
void check_book(const HyperliquidStreamFrame& frame) {
  const BookPayloadContext context{frame.coin, "hyperliquid:perp:X", "hyperliquid-public", 1, 1, 1};
  const auto book = parse_hyperliquid_l2_book(frame.data, context);
  require(parse_hyperliquid_frame(R"({"channel":"pong"})").has_value());
  const auto again = parse_hyperliquid_l2_book(frame.data, context);
  require(book.has_value() == again.has_value());
  require(book ? *book == *again : book.error().text() == again.error().text());
  if (!book)
    return;
  require(book->bids.size() <= MAX_BOOK_LEVELS_PER_SIDE && book->asks.size() <= MAX_BOOK_LEVELS_PER_SIDE);
  for (std::size_t i = 0; i < book->bids.size(); ++i) {
    require(book->bids[i].price > 0 && book->bids[i].quantity > 0);
    require(i == 0 || book->bids[i].price < book->bids[i - 1].price);
  }
  for (std::size_t i = 0; i < book->asks.size(); ++i) {
    require(book->asks[i].price > 0 && book->asks[i].quantity > 0);
    require(i == 0 || book->asks[i].price > book->asks[i - 1].price);
  }
  if (!book->bids.empty() && !book->asks.empty())
    require(book->bids.front().price < book->asks.front().price);
}

void check_bbo(const HyperliquidStreamFrame& frame) {
  const BookPayloadContext context{frame.coin, "hyperliquid:perp:X", "hyperliquid-public", 1, 1, 1};
  const auto quote = parse_hyperliquid_bbo(frame.data, context);
  if (quote && quote->bid && quote->ask)
    require(quote->bid->price < quote->ask->price);
  // Read again once another frame has replaced what the dispatch kept, the
  // data text gives the same quote or the same refusal.
  require(parse_hyperliquid_frame(R"({"channel":"pong"})").has_value());
  const auto again = parse_hyperliquid_bbo(frame.data, context);
  require(quote.has_value() == again.has_value());
  require(quote ? *quote == *again : quote.error().text() == again.error().text());
}

// The book of `frame`, routed from `text`, read right after `text` and
// right after `spaced` were dispatched: from what each road kept.
void check_book_roads(std::string_view text, std::string_view spaced, const HyperliquidStreamFrame& frame) {
  const BookPayloadContext context{frame.coin, "hyperliquid:perp:X", "hyperliquid-public", 1, 1, 1};
  const auto read_after = [&](std::string_view source) {
    require(parse_hyperliquid_frame(source).has_value());
    return parse_hyperliquid_l2_book(frame.data, context);
  };
  const auto first = read_after(text);
  const auto second = read_after(spaced);
  require(first.has_value() == second.has_value());
  require(first ? *first == *second : first.error().text() == second.error().text());
}

// A space after the opening brace changes no frame's meaning, but sends a
// compact "bbo" or "l2Book" frame the general road: both roads route it
// alike, and a book routed both ways reads alike from either data.
void check_roads(std::string_view text,
                 const torvelane::hyperliquid_market::HyperliquidResult<HyperliquidStreamFrame>& frame) {
  if (text.empty() || text.front() != '{' || text.size() >= MAX_FRAME_BYTES)
    return;
  const std::string spaced = "{ " + std::string(text.substr(1));
  const auto other = parse_hyperliquid_frame(spaced);
  require(frame.has_value() == other.has_value());
  if (frame) {
    require(frame->kind == other->kind && frame->coin == other->coin && frame->data == other->data);
    if (frame->kind == Kind::L2Book)
      check_book_roads(text, spaced, *frame);
  } else {
    require(frame.error().text() == other.error().text());
  }
}

void check_messages(const HyperliquidStreamFrame& frame) {
  const auto message = frame.kind == Kind::Candle
                           ? hyperliquid_candle_subscribe_message(frame.coin, frame.interval)
                           : hyperliquid_l2_book_subscribe_message(frame.coin);
  if (!message)
    return;
  const auto parsed = torvelane::foundation::json::parse(*message);
  // A coin that is not UTF-8 is copied as it stands; the service refuses it.
  if (!parsed)
    return;
  const auto* subscription = parsed->if_object()->find("subscription");
  require(subscription != nullptr);
  const std::string unsubscribe = hyperliquid_unsubscribe_message(*subscription);
  require(unsubscribe.find(message->substr(std::string_view(R"({"method":"subscribe",)").size())) !=
          std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto frame = parse_hyperliquid_frame(text);
  if (!frame) {
    check_roads(text, frame);
    return 0;
  }
  if (!frame->data.empty() && frame->kind != Kind::ServiceError)
    require(text.find(frame->data) != std::string_view::npos);
  switch (frame->kind) {
    case Kind::L2Book:
      check_book(*frame);
      check_messages(*frame);
      break;
    case Kind::Bbo:
      check_bbo(*frame);
      break;
    case Kind::Candle:
      check_messages(*frame);
      break;
    default:
      break;
  }
  check_roads(text, frame);
  return 0;
}
