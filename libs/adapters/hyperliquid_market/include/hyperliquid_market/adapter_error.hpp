// The one error value of the Hyperliquid adapter: an owned text, and the
// kind a caller branches on, handed to the caller by value. Every text the
// adapter defines begins with "hyperliquid " and is gathered here, so that
// callers and tests name them instead of retyping them. Texts are never
// translated or shortened, and never compared by the program.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "foundation/result.hpp"

namespace torvelane::hyperliquid_market {

// ReadTimedOut: a socket read that ended without a message by its deadline
// (SOCKET_READ_TIMED_OUT), which a reading loop takes as "nothing yet".
enum class HyperliquidErrorKind : std::uint8_t { Failure, ReadTimedOut };

// Holds an owned text and a kind, both set at construction and with no setters. Because the text
// is owned, an error can outlive the buffer it was made from.
class HyperliquidError {
 public:
  // A fresh owned copy of `text`.
  explicit HyperliquidError(std::string_view text, HyperliquidErrorKind kind = HyperliquidErrorKind::Failure)
      : text_(text), kind_(kind) {}
  // Takes over a string built at run time without copying it, and leaves the kind at Failure. A
  // bare string literal converts equally well to both constructors and is ambiguous, so pass a
  // string_view or a std::string.
  explicit HyperliquidError(std::string&& text) noexcept : text_(std::move(text)) {}

  const std::string& text() const& noexcept { return text_; }
  // Chosen for a temporary or a moved error. It returns the text by value, so nothing refers into
  // an object about to end; the error's own text is unspecified afterwards.
  std::string text() && noexcept { return std::move(text_); }
  HyperliquidErrorKind kind() const noexcept { return kind_; }

  // Compares the kind as well as the text, so the same text with Failure and with ReadTimedOut
  // gives two unequal errors.
  friend bool operator==(const HyperliquidError&, const HyperliquidError&) = default;

 private:
  std::string text_;
  // The default serves the constructor that takes only a string; the other sets the kind from its
  // argument.
  HyperliquidErrorKind kind_ = HyperliquidErrorKind::Failure;
};

template <typename T>
using HyperliquidResult = foundation::Result<T, HyperliquidError>;

// Has no parameter for the kind, so the result is a Failure. An error that a reading loop must see
// as ReadTimedOut has to be built with the two-argument constructor instead.
inline foundation::Unexpected<HyperliquidError> hyperliquid_failure(std::string_view text) {
  // The text is copied into the error here, so the view needs to stay valid only for this call.
  return foundation::Unexpected<HyperliquidError>(HyperliquidError(text));
}

// "hyperliquid {field} is invalid", where field is the name of an instrument
// field: instrument_id, wire_coin, display or venue (never the offending value).
HyperliquidError field_invalid_error(std::string_view field);
// Returns a bare error, as do the functions beside it, so a caller that returns a
// HyperliquidResult must wrap it in Unexpected itself.
HyperliquidError info_request_failed_error(std::uint32_t http_status);
HyperliquidError info_transport_failed_error(std::string_view cause);
HyperliquidError channel_unsupported_error(std::string_view channel);

namespace text {

// Decimal parsing.
inline constexpr std::string_view DECIMAL_VALUE_EMPTY = "hyperliquid decimal value is empty";
inline constexpr std::string_view DECIMAL_VALUE_MALFORMED = "hyperliquid decimal value is malformed";
// Concerns digits after the point and not the size of the number: 1.234 has three decimal places,
// one more than a scale of 2 can hold.
inline constexpr std::string_view DECIMAL_PRECISION_EXCEEDS_SCALE =
    "hyperliquid decimal precision exceeds scale";
// The fault lies in the scale argument, whatever the text holds. The readers fuzz target runs
// scales 0 to 19 and uses 19 to reach the refusal.
inline constexpr std::string_view DECIMAL_SCALE_UNSUPPORTED = "hyperliquid decimal scale is unsupported";
inline constexpr std::string_view DECIMAL_VALUE_OVERFLOWED = "hyperliquid decimal value overflowed";

// Instrument validation.
inline constexpr std::string_view INSTRUMENT_PRECISION_INVALID =
    "hyperliquid instrument precision is invalid";
inline constexpr std::string_view BUILDER_DEX_INVALID = "hyperliquid builder dex is invalid";

// Catalogue builder.
inline constexpr std::string_view PERP_META_MALFORMED = "hyperliquid perp meta is malformed";
// Perp, builder and spot metadata reach the catalogue builder as separate sources, and each has
// its own text, so the error tells which one could not be read.
inline constexpr std::string_view BUILDER_META_MALFORMED = "hyperliquid builder meta is malformed";
inline constexpr std::string_view SPOT_META_MALFORMED = "hyperliquid spot meta is malformed";
inline constexpr std::string_view PERP_COIN_INVALID = "hyperliquid perp coin is invalid";
inline constexpr std::string_view SPOT_PAIR_INVALID = "hyperliquid spot pair is invalid";
inline constexpr std::string_view BUILDER_MARKET_NAMESPACE_INVALID =
    "hyperliquid builder market namespace is invalid";
inline constexpr std::string_view BUILDER_MARKET_INVALID = "hyperliquid builder market is invalid";
inline constexpr std::string_view CATALOG_EMPTY = "hyperliquid catalog is empty";
// The catalogue is keyed by instrument id and every key must equal its market's own id, so two
// markets with one id cannot both be held.
inline constexpr std::string_view CATALOG_DUPLICATE_MARKET =
    "hyperliquid catalog contains a duplicate market";

// Info client.
inline constexpr std::string_view INFO_REQUEST_TOO_LARGE = "hyperliquid info request is too large";
inline constexpr std::string_view INFO_REQUEST_TIMED_OUT = "hyperliquid info request timed out";
inline constexpr std::string_view INFO_HOST_UNRESOLVED = "hyperliquid info host could not be resolved";
inline constexpr std::string_view INFO_CONNECTION_FAILED = "hyperliquid info connection failed";
inline constexpr std::string_view INFO_TLS_FAILED = "hyperliquid info TLS failed";
// Carries neither a status nor a cause; the two info error functions above take those as
// arguments.
inline constexpr std::string_view INFO_REQUEST_FAILED = "hyperliquid info request failed";
inline constexpr std::string_view INFO_RESPONSE_EXCEEDS_BOUND = "hyperliquid info response exceeds the bound";
inline constexpr std::string_view INFO_RESPONSE_UNREADABLE = "hyperliquid info response is unreadable";
inline constexpr std::string_view INFO_RESPONSE_MALFORMED = "hyperliquid info response is malformed";
inline constexpr std::string_view METADATA_AND_CONTEXTS_MALFORMED =
    "hyperliquid metadata and contexts are malformed";
inline constexpr std::string_view METADATA_UNIVERSE_MALFORMED = "hyperliquid metadata universe is malformed";
inline constexpr std::string_view ASSET_CONTEXTS_MALFORMED = "hyperliquid asset contexts are malformed";
// Differs from the malformed text above: here the complaint is that the two parts do not agree
// with each other.
inline constexpr std::string_view METADATA_AND_CONTEXTS_INCONSISTENT =
    "hyperliquid metadata and contexts are inconsistent";
inline constexpr std::string_view PERP_DEXES_MALFORMED = "hyperliquid perp dexes are malformed";
inline constexpr std::string_view PERP_DEX_ENTRY_MALFORMED = "hyperliquid perp dex entry is malformed";
inline constexpr std::string_view CANDLE_REQUEST_INVALID = "hyperliquid candle request is invalid";

// WebSocket connection, reading and sending.
inline constexpr std::string_view SOCKET_URL_INVALID = "hyperliquid socket URL is invalid";
inline constexpr std::string_view SOCKET_DEADLINE_OVERFLOWED = "hyperliquid socket deadline overflowed";
inline constexpr std::string_view SOCKET_CANCELLED = "hyperliquid socket cancelled";
inline constexpr std::string_view SOCKET_RESOLUTION_FAILED = "hyperliquid socket resolution failed";
inline constexpr std::string_view SOCKET_CONNECT_FAILED = "hyperliquid socket connect failed";
inline constexpr std::string_view SOCKET_SETUP_FAILED = "hyperliquid socket setup failed";
inline constexpr std::string_view TLS_SETUP_FAILED = "hyperliquid TLS setup failed";
inline constexpr std::string_view SOCKET_HANDSHAKE_FAILED = "hyperliquid socket handshake failed";
// Belongs with the kind ReadTimedOut. Passed through hyperliquid_failure it would become a
// Failure, and a reading loop that branches on the kind would no longer take it as "nothing yet".
inline constexpr std::string_view SOCKET_READ_TIMED_OUT = "hyperliquid socket read timed out";
inline constexpr std::string_view SOCKET_READ_FAILED = "hyperliquid socket read failed";
inline constexpr std::string_view SOCKET_CLOSED = "hyperliquid socket closed";
inline constexpr std::string_view SOCKET_SENT_BINARY = "hyperliquid socket sent binary";
inline constexpr std::string_view SOCKET_SEND_FAILED = "hyperliquid socket send failed";

// Subscription messages.
inline constexpr std::string_view SUBSCRIPTION_COIN_INVALID = "hyperliquid subscription coin is invalid";
// Applies to candles alone: their subscribe message is built from a coin and an interval, the
// book's from a coin.
inline constexpr std::string_view CANDLE_INTERVAL_INVALID = "hyperliquid candle interval is invalid";

// Frame dispatch.
inline constexpr std::string_view FRAME_MALFORMED = "hyperliquid frame is malformed";
// The bound counts the bytes of the frame's text. The frame fuzz target lengthens a frame by one
// space, so it skips texts of MAX_FRAME_BYTES or more; one byte less grows to exactly the bound.
inline constexpr std::string_view FRAME_EXCEEDS_BOUND = "hyperliquid frame exceeds the bound";
// Not every channel needs data: {"channel":"pong"} is accepted without it.
inline constexpr std::string_view FRAME_DATA_MISSING = "hyperliquid frame data is missing";
inline constexpr std::string_view FRAME_COIN_MISSING = "hyperliquid frame coin is missing";
inline constexpr std::string_view FRAME_PAYLOAD_NOT_ARRAY = "hyperliquid frame payload is not an array";
inline constexpr std::string_view TRADES_PAYLOAD_EMPTY = "hyperliquid trades payload is empty";
inline constexpr std::string_view CANDLE_PAYLOAD_EMPTY = "hyperliquid candle payload is empty";
inline constexpr std::string_view CANDLE_PAYLOAD_MALFORMED = "hyperliquid candle payload is malformed";
// A routed frame has a single coin field, so entries for two coins could not both be described by
// it.
inline constexpr std::string_view TRADES_FRAME_MIXES_MARKETS = "hyperliquid trades frame mixes markets";
inline constexpr std::string_view CANDLE_FRAME_MIXES_MARKETS = "hyperliquid candle frame mixes markets";

// Book and best bid and offer.
inline constexpr std::string_view BOOK_MALFORMED = "hyperliquid book is malformed";
inline constexpr std::string_view BOOK_LEVELS_MALFORMED = "hyperliquid book levels are malformed";
inline constexpr std::string_view BOOK_LEVEL_INVALID = "hyperliquid book level is invalid";
// Accepted bids fall strictly and accepted asks rise strictly from the best price, so bids at 101,
// 100, 100 do not qualify. The best bid must also lie below the best ask.
inline constexpr std::string_view BOOK_LEVELS_MISORDERED = "hyperliquid book levels are misordered";
// The depth is counted for each side by itself: 20 bids with 20 asks fit, while 21 bids do not,
// even with no asks.
inline constexpr std::string_view BOOK_EXCEEDS_DOCUMENTED_DEPTH =
    "hyperliquid book exceeds the documented depth";
inline constexpr std::string_view BOOK_TIMESTAMP_INVALID = "hyperliquid book timestamp is invalid";
inline constexpr std::string_view BOOK_TIMESTAMP_OVERFLOWED = "hyperliquid book timestamp overflowed";
// The expected coin comes from the caller's context, so a readable book for another market is
// still refused.
inline constexpr std::string_view BOOK_COIN_MISMATCH =
    "hyperliquid book coin does not match the subscription";
inline constexpr std::string_view BOOK_IDENTITY_INVALID = "hyperliquid book identity is invalid";
inline constexpr std::string_view BBO_MALFORMED = "hyperliquid bbo is malformed";
inline constexpr std::string_view BBO_TIMESTAMP_OVERFLOWED = "hyperliquid bbo timestamp overflowed";
inline constexpr std::string_view BBO_IDENTITY_OR_TIMESTAMP_INVALID =
    "hyperliquid bbo identity or timestamp is invalid";

// Trades.
inline constexpr std::string_view TRADES_MALFORMED = "hyperliquid trades are malformed";
inline constexpr std::string_view TRADE_BATCH_IDENTITY_INVALID =
    "hyperliquid trade batch identity is invalid";
inline constexpr std::string_view TRADE_BATCH_EXCEEDS_BOUND =
    "hyperliquid trade batch exceeds the provider bound";
inline constexpr std::string_view TRADE_COIN_MISMATCH =
    "hyperliquid trade coin does not match the subscription";
// Both must be above zero in an accepted trade; a size of zero is not enough.
inline constexpr std::string_view TRADE_PRICE_OR_SIZE_INVALID = "hyperliquid trade price or size is invalid";
inline constexpr std::string_view TRADE_TIMESTAMP_INVALID = "hyperliquid trade timestamp is invalid";
inline constexpr std::string_view TRADE_TIMESTAMP_OVERFLOWED = "hyperliquid trade timestamp overflowed";
// Trades are numbered from the batch's first sequence upwards, so a start of 7 with three trades
// gives 7, 8 and 9, and a start near the type's limit can run out of numbers.
inline constexpr std::string_view TRADE_SEQUENCE_OVERFLOWED = "hyperliquid trade sequence overflowed";

// Candles.
inline constexpr std::string_view CANDLES_MALFORMED = "hyperliquid candles are malformed";
inline constexpr std::string_view CANDLE_PAGE_EXCEEDS_LIMIT =
    "hyperliquid candle page exceeds the provider limit";
// A page has room for one forming bar beside its completed list. That bar takes the next number:
// after three completed bars it is 4.
inline constexpr std::string_view CANDLE_PAGE_TWO_OPEN_PERIODS =
    "hyperliquid candle page has two open periods";
// This text and the two after it tell apart three faults. For one-minute candles, 12:00 then 12:02
// leaves a gap, 12:02 then 12:01 is out of order, and 12:01 twice is a repeat.
inline constexpr std::string_view CANDLE_HISTORY_TIME_GAP = "hyperliquid candle history has a time gap";
inline constexpr std::string_view CANDLES_NOT_IN_ORDER = "hyperliquid candles are not in open-time order";
inline constexpr std::string_view CANDLE_OPEN_TIME_REPEATED = "hyperliquid candle page repeats an open time";
inline constexpr std::string_view CANDLE_OPENS_AFTER_CLOCK =
    "hyperliquid candle opens after the provider clock";
// The close time is the last millisecond inside the period: a one-minute candle opening at t
// closes at t + 59'999, not t + 60'000.
inline constexpr std::string_view CANDLE_SPAN_EXCEEDS_INTERVAL =
    "hyperliquid candle spans more than its interval";
inline constexpr std::string_view CANDLE_PRICE_INVALID = "hyperliquid candle price is invalid";
inline constexpr std::string_view CANDLE_FIELD_MISSING = "hyperliquid candle field is missing";
// In an accepted live candle the high is at least the open and the close, and the low at most
// either of them.
inline constexpr std::string_view CANDLE_OHLC_INVALID = "hyperliquid candle OHLC is invalid";
// Accepted volumes are zero or more, unlike trade sizes, which must be positive.
inline constexpr std::string_view CANDLE_VOLUME_INVALID = "hyperliquid candle volume is invalid";
inline constexpr std::string_view CANDLE_TIMESTAMP_INVALID = "hyperliquid candle timestamp is invalid";
// Candles arrive in milliseconds and bars hold nanoseconds, a factor of 1'000'000. A signed 64-bit
// count therefore ends at 9'223'372'036'854 whole milliseconds.
inline constexpr std::string_view CANDLE_TIMESTAMP_OVERFLOWED = "hyperliquid candle timestamp overflowed";
inline constexpr std::string_view CANDLE_SEQUENCE_OVERFLOWED = "hyperliquid candle sequence overflowed";
// Receiving the same bar again is canonical: it stays the forming bar and nothing is added to the
// completed list.
inline constexpr std::string_view CANDLE_ROLLOVER_NOT_CANONICAL =
    "hyperliquid candle rollover is not canonical";
inline constexpr std::string_view LIVE_CANDLE_MALFORMED = "hyperliquid live candle is malformed";
inline constexpr std::string_view LIVE_CANDLE_STALE = "hyperliquid live candle is stale";
// An accepted live candle has an open time of zero or later.
inline constexpr std::string_view LIVE_CANDLE_TIMESTAMP_INVALID =
    "hyperliquid live candle timestamp is invalid";
inline constexpr std::string_view HISTORY_UNAVAILABLE_FOR_INTERVAL =
    "hyperliquid history is unavailable for this interval";

}  // namespace text

}  // namespace torvelane::hyperliquid_market
