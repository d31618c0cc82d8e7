// The subscriptions of one open Hyperliquid stream session and how they are
// kept equal to what the engine wants: reconcile_hyperliquid_subscriptions
// sends only the difference (unsubscribes first, then subscribes, each in
// key order), rebuilds the table of instruments by coin that stamps the
// converted records, and forgets the book sequence of every coin whose book
// is no longer subscribed. Runs on the provider thread that owns the session.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "hyperliquid_market/adapter_error.hpp"

namespace torvelane::hyperliquid_market {

// The most records of each wanted list that are subscribed; later ones are
// ignored.
inline constexpr std::size_t MAX_WANTED_PER_LIST = 512;

// One instrument as the live session needs it; `coin` is the provider symbol
// used in subscriptions and frames.
struct HyperliquidLiveInstrument {
  std::string coin;
  std::string instrument_id;
  std::string entitlement_id;
  std::uint8_t price_scale = 0;
  std::uint8_t quantity_scale = 0;

  friend bool operator==(const HyperliquidLiveInstrument&, const HyperliquidLiveInstrument&) = default;
};

struct HyperliquidCandleStream {
  std::string coin;
  std::string instrument_id;
  std::string entitlement_id;
  std::uint8_t price_scale = 0;
  std::uint8_t quantity_scale = 0;
  std::string interval;

  HyperliquidLiveInstrument instrument() const {
    return {coin, instrument_id, entitlement_id, price_scale, quantity_scale};
  }
  friend bool operator==(const HyperliquidCandleStream&, const HyperliquidCandleStream&) = default;
};

// One upstream subscription. Keys sort by kind, then coin, then interval,
// texts byte by byte.
struct HyperliquidSubscriptionKey {
  enum class Kind : std::uint8_t { Candle, Trades, Bbo, L2Book };
  Kind kind = Kind::Candle;
  std::string coin;
  // Candles only.
  std::string interval;

  friend auto operator<=>(const HyperliquidSubscriptionKey&, const HyperliquidSubscriptionKey&) = default;
  friend bool operator==(const HyperliquidSubscriptionKey&, const HyperliquidSubscriptionKey&) = default;
};

// The subscription state of one connection; a new connection starts empty.
struct HyperliquidSubscriptionTables {
  // Exactly the keys whose subscribe message was sent and not cancelled
  // since, with the text that was sent.
  std::map<HyperliquidSubscriptionKey, std::string> active;
  std::map<std::string, HyperliquidLiveInstrument, std::less<>> instruments;
  // The next book sequence per coin; a coin without entry starts at 1.
  std::map<std::string, std::uint64_t, std::less<>> book_sequences;
};

// Sends one text message on the session.
using HyperliquidTextSender = std::function<HyperliquidResult<void>(std::string_view)>;

// Records whose message cannot be built (a blank or long coin or interval)
// subscribe nothing but still enter their instrument. A failed send is
// returned at once: what was handled stays handled in `active`, the old
// instruments stay, and the caller ends the session.
HyperliquidResult<void> reconcile_hyperliquid_subscriptions(const HyperliquidTextSender& send,
                                                            std::span<const HyperliquidCandleStream> candles,
                                                            std::span<const HyperliquidLiveInstrument> trades,
                                                            std::span<const HyperliquidLiveInstrument> books,
                                                            HyperliquidSubscriptionTables& tables);

}  // namespace torvelane::hyperliquid_market
