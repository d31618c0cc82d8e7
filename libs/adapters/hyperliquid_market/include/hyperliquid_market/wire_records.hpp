// The records the adapter reads from Hyperliquid's JSON, and their readers.
// Stream payloads (book levels, the best-bid-offer pair, candles, trades) are
// read from JSON text by a WireReader; metadata records are read from a value
// tree the info client has parsed. Every reader is strict: keys match byte for
// byte, undeclared keys are skipped, a declared key given twice fails, a
// record may also be an array of its field values in declaration order, and a
// failure anywhere fails the whole document with nothing returned.
//
// Records from a WireReader borrow: their texts point into the text that was
// read (raw decimals, as written) or into the reader's own storage (decoded
// strings), and stay valid until that reader's next read. A WireReader keeps
// its scratch memory between reads, so once warm it reads without touching
// the heap; one reader belongs to one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json/value.hpp"
#include "foundation/result.hpp"

namespace torvelane::hyperliquid_market {

enum class WireReadError : std::uint8_t {
  // The text is not one well-formed JSON document.
  MalformedJson,
  // Something other than an object or an array stands where a record must.
  NotARecord,
  // An array form with more elements than the record has fields.
  TooManyElements,
  RepeatedField,
  MissingField,
  // A field value of the wrong JSON kind or out of its range.
  InvalidField,
  // A raw decimal that is neither a string nor a number.
  DecimalNotText,
  // An array of records was expected.
  NotAnArray,
};

// Readers' own texts never leave the adapter: callers put their fixed text in
// place. DecimalNotText reads "hyperliquid decimal value is malformed".
std::string_view message(WireReadError error);

template <typename T>
using WireResult = foundation::Result<T, WireReadError>;

// One book level. Every key is required.
struct WireLevel {
  std::string_view px;
  std::string_view sz;
  std::uint32_t n = 0;

  friend bool operator==(const WireLevel&, const WireLevel&) = default;
};

// The two elements of a "bbo" array; null gives an absent level. Which side
// each position is belongs to the quote reader.
struct WireBboPair {
  std::optional<WireLevel> first;
  std::optional<WireLevel> second;

  friend bool operator==(const WireBboPair&, const WireBboPair&) = default;
};

// A "l2Book" payload: "coin", "time" (Unix milliseconds, may be negative
// here) and "levels". The levels are read along: two arrays of levels, bids
// first; `levels_readable` is false when "levels" is absent, null or not
// that shape, and the two spans are then empty.
struct WireBook {
  std::string_view coin;
  std::int64_t time_ms = 0;
  bool levels_readable = false;
  std::span<const WireLevel> bids;
  std::span<const WireLevel> asks;
};

// A "bbo" payload: "coin", "time" and the "bbo" pair, bid first.
struct WireBboEnvelope {
  std::string_view coin;
  std::int64_t time_ms = 0;
  WireBboPair bbo;
};

// One candle ("t", "T", "o", "h", "l", "c", "v"); every key has a default.
// Prices and volume are the exact JSON texts, a string with its quotes.
struct WireCandle {
  // "t" and "T", Unix milliseconds as the service sends them.
  std::int64_t open_time_ms = 0;
  std::int64_t close_time_ms = 0;
  std::optional<std::string_view> open;
  std::optional<std::string_view> high;
  std::optional<std::string_view> low;
  std::optional<std::string_view> close;
  std::optional<std::string_view> volume;

  friend bool operator==(const WireCandle&, const WireCandle&) = default;
};

// One element of a trades payload: "coin", "side", "px", "sz" and "time" are
// required, "tid" and "hash" may be null or absent.
struct WireTrade {
  std::string_view coin;
  std::string_view side;
  std::string_view px;
  std::string_view sz;
  std::int64_t time_ms = 0;
  std::optional<std::uint64_t> tid;
  std::optional<std::string_view> hash;

  friend bool operator==(const WireTrade&, const WireTrade&) = default;
};

class WireReader {
 public:
  WireReader();
  WireReader(WireReader&&) noexcept;
  WireReader& operator=(WireReader&&) noexcept;
  ~WireReader();

  WireResult<WireBook> book(std::string_view text);
  WireResult<WireBboEnvelope> bbo_envelope(std::string_view text);
  // The same from a value already parsed; its texts point into `node`.
  WireResult<WireBook> book(const foundation::json::Value& node);
  WireResult<WireBboEnvelope> bbo_envelope(const foundation::json::Value& node);
  WireResult<WireCandle> candle(std::string_view text);
  // An array of candles when the text is one; otherwise the text read as a
  // single candle. The document is parsed once either way.
  WireResult<std::span<const WireCandle>> candles_or_candle(std::string_view text);
  WireResult<std::span<const WireTrade>> trades(std::string_view text);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Metadata records, read from a value tree. They own their texts, kept as sent.
struct PerpAsset {
  std::string name;
  std::uint32_t sz_decimals = 0;

  friend bool operator==(const PerpAsset&, const PerpAsset&) = default;
};

struct PerpMeta {
  std::vector<PerpAsset> universe;

  friend bool operator==(const PerpMeta&, const PerpMeta&) = default;
};

struct SpotToken {
  std::string name;
  std::uint32_t sz_decimals = 0;
  std::uint32_t index = 0;

  friend bool operator==(const SpotToken&, const SpotToken&) = default;
};

struct SpotPair {
  std::string name;
  std::vector<std::uint32_t> tokens;
  std::optional<std::uint32_t> index;

  friend bool operator==(const SpotPair&, const SpotPair&) = default;
};

struct SpotMeta {
  std::vector<SpotPair> universe;
  std::vector<SpotToken> tokens;

  friend bool operator==(const SpotMeta&, const SpotMeta&) = default;
};

WireResult<PerpMeta> read_perp_meta(const foundation::json::Value& value);
WireResult<std::vector<PerpAsset>> read_perp_assets(const foundation::json::Value& value);
WireResult<SpotMeta> read_spot_meta(const foundation::json::Value& value);
WireResult<std::vector<SpotPair>> read_spot_pairs(const foundation::json::Value& value);
WireResult<std::vector<SpotToken>> read_spot_tokens(const foundation::json::Value& value);

// Checks of a stream payload's elements against the coin the frame was
// routed to; both stop at the first mismatch and an empty payload mixes
// nothing. A trade's coin is its "coin"; a candle's is its "s", else its
// "coin". Each must be a JSON string equal byte for byte to `coin`.
bool trades_payload_mixes_markets(std::span<const foundation::json::Value> elements, std::string_view coin);
bool candle_payload_mixes_markets(std::span<const foundation::json::Value> elements, std::string_view coin);

// The coin of one candle payload element: "s" when present, else "coin";
// nothing when the chosen member is absent or not a string.
std::optional<std::string_view> candle_entry_coin(const foundation::json::Value& element);

}  // namespace torvelane::hyperliquid_market
