/*
 * Brings the open Hyperliquid subscriptions in line with the candles, trades and books a caller
 * wants. It builds a map of wanted keys and their subscribe messages, unsubscribes active keys
 * that are not in it, then subscribes wanted keys that are not yet active. The tables carry the
 * state from one call to the next. A failed send ends the call early and leaves them at the point
 * reached, so the next call goes on from there.
 */
#include "hyperliquid_market/live_subscriptions.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "foundation/json/parse.hpp"
#include "hyperliquid_market/stream_requests.hpp"

namespace torvelane::hyperliquid_market {
namespace {

using Key = HyperliquidSubscriptionKey;
using Wanted = std::map<Key, std::string>;

// The first message built for a key stays; a key whose message could not be
// built is left out.
void insert_wanted_subscription(Wanted& wanted, Key key, HyperliquidResult<std::string> message) {
  if (!message)
    return;
  wanted.try_emplace(std::move(key), std::move(message).value());
}

// The stored subscribe text read back; nothing when it does not read.
std::optional<std::string> unsubscribe_text(const std::string& subscribe) {
  constexpr std::size_t kStoredDepth = 127;
  auto parsed = foundation::json::parse(subscribe, foundation::json::ParseOptions{kStoredDepth});
  if (!parsed)
    return std::nullopt;
  const foundation::json::Object* object = parsed->if_object();
  const foundation::json::Value* subscription = object != nullptr ? object->find("subscription") : nullptr;
  if (subscription == nullptr)
    return std::nullopt;
  return hyperliquid_unsubscribe_message(*subscription);
}

}  // namespace

HyperliquidResult<void> reconcile_hyperliquid_subscriptions(const HyperliquidTextSender& send,
                                                            std::span<const HyperliquidCandleStream> candles,
                                                            std::span<const HyperliquidLiveInstrument> trades,
                                                            std::span<const HyperliquidLiveInstrument> books,
                                                            HyperliquidSubscriptionTables& tables) {
  Wanted wanted;
  std::map<std::string, HyperliquidLiveInstrument, std::less<>> instruments;
  // Entries past the bound are ignored, so an active key found only there counts as unwanted and
  // is unsubscribed below.
  for (const auto& stream : candles.first(std::min(candles.size(), MAX_WANTED_PER_LIST))) {
    insert_wanted_subscription(wanted, Key{Key::Kind::Candle, stream.coin, stream.interval},
                               hyperliquid_candle_subscribe_message(stream.coin, stream.interval));
    instruments.insert_or_assign(stream.coin, stream.instrument());
  }
  for (const auto& instrument : trades.first(std::min(trades.size(), MAX_WANTED_PER_LIST))) {
    insert_wanted_subscription(wanted, Key{Key::Kind::Trades, instrument.coin, {}},
                               hyperliquid_trades_subscribe_message(instrument.coin));
    instruments.insert_or_assign(instrument.coin, instrument);
  }
  for (const auto& instrument : books.first(std::min(books.size(), MAX_WANTED_PER_LIST))) {
    insert_wanted_subscription(wanted, Key{Key::Kind::Bbo, instrument.coin, {}},
                               hyperliquid_bbo_subscribe_message(instrument.coin));
    insert_wanted_subscription(wanted, Key{Key::Kind::L2Book, instrument.coin, {}},
                               hyperliquid_l2_book_subscribe_message(instrument.coin));
    // The last list to name a coin decides its instrument: books over trades, trades over candles.
    instruments.insert_or_assign(instrument.coin, instrument);
  }

  // Keys are gathered first because erasing from the table while looping over it would invalidate
  // the loop's iterator.
  std::vector<Key> unwanted;
  for (const auto& [key, text] : tables.active) {
    if (!wanted.contains(key))
      unwanted.push_back(key);
  }
  for (const Key& key : unwanted) {
    const auto found = tables.active.find(key);
    const std::string subscribe = std::move(found->second);
    // Erased before the send: if that fails, this key is no longer active while the unwanted keys
    // after it still are.
    tables.active.erase(found);
    if (const auto message = unsubscribe_text(subscribe)) {
      if (auto sent = send(*message); !sent)
        return sent;
    }
  }

  // A coin whose book is no longer wanted loses its sequence, so a later subscription starts
  // without the old one.
  std::erase_if(tables.book_sequences, [&](const auto& entry) {
    return !wanted.contains(Key{Key::Kind::L2Book, entry.first, {}});
  });

  for (const auto& [key, text] : wanted) {
    if (tables.active.contains(key))
      continue;
    if (auto sent = send(text); !sent)
      return sent;
    // Recorded only once sent, so a key whose send failed is tried again by the next call that
    // wants it.
    tables.active.emplace(key, text);
  }

  // Reached only when no send failed; until then the previous instruments stay in place.
  tables.instruments = std::move(instruments);
  return {};
}

}  // namespace torvelane::hyperliquid_market
