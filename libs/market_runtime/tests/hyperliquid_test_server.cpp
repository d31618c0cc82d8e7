/*
 * Runs the scripted peer that stream-client tests connect to. Each connection gets its own `serve`
 * loop, which first lets the optional live market send what is due, then waits for a message until
 * the next tick and passes it to `answer`. Requests for streams the market does not carry are
 * answered from recorded or built frames. All connections share one `State`, whose mutex guards
 * the message log, the trade ids and the market clock. Candles are computed from a minute and an
 * update number, not stored, so stream, history pages and test expectations agree. The clock
 * advances only while some candle feed is subscribed.
 */
#include "hyperliquid_test_server.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "foundation/json/parse.hpp"
#include "foundation/json/write.hpp"
#include "hyperliquid_testing/info_test_server.hpp"
#include "hyperliquid_testing/recorded_documents.hpp"

namespace torvelane::market_runtime::testing {

namespace {

namespace json = foundation::json;
using net::testing::ServerConnection;

// A function-local static gives the whole process one authority, so a certificate issued for one
// server also verifies against the anchors of another.
const net::testing::TestCertificateAuthority& authority() {
  static const net::testing::TestCertificateAuthority ca("hyperliquid stream test root");
  return ca;
}

std::string recorded(std::string_view name) {
  return hyperliquid_market::testing::recorded_document("ws/" + std::string(name));
}

std::string json_string(std::string_view text) {
  std::string out;
  json::append_quoted(out, text);
  return out;
}

// Lies inside the minute that `candle_frame` reports: 1791480420000 <= 1791480444439 <=
// 1791480479999.
constexpr std::string_view kTime = "1791480444439";

// Bids fall from 100.5 to 96.5 and asks rise from 101.5 to 105.5. The best level of each side has
// the price, size and order count that `bbo_frame` quotes, so the two must be changed together.
std::string book_frame(const std::string& coin) {
  std::string bids, asks;
  for (int i = 0; i < 5; ++i) {
    bids += std::string(i ? "," : "") + R"({"px":")" + std::to_string(100 - i) + R"(.5","sz":"1.25","n":)" +
            std::to_string(i + 1) + "}";
    asks += std::string(i ? "," : "") + R"({"px":")" + std::to_string(101 + i) + R"(.5","sz":"2.5","n":)" +
            std::to_string(i + 2) + "}";
  }
  return R"({"channel":"l2Book","data":{"coin":)" + json_string(coin) + R"(,"time":)" + std::string(kTime) +
         R"(,"levels":[[)" + bids + "],[" + asks + R"(]],"fast":true}})";
}

std::string bbo_frame(const std::string& coin) {
  return R"({"channel":"bbo","data":{"coin":)" + json_string(coin) + R"(,"time":)" + std::string(kTime) +
         R"(,"bbo":[{"px":"100.5","sz":"1.25","n":1},{"px":"101.5","sz":"2.5","n":2}]}})";
}

// The trade ids are 700, 701 and 702, and the price lies between the quotes of `bbo_frame`.
std::string trades_frame(const std::string& coin) {
  std::string out = R"({"channel":"trades","data":[)";
  for (int i = 0; i < 3; ++i)
    out += std::string(i ? "," : "") + R"({"coin":)" + json_string(coin) +
           R"(,"side":"B","px":"100.75","sz":"0.5",)" + R"("time":)" + std::string(kTime) +
           R"(,"hash":"0x00","tid":)" + std::to_string(700 + i) + R"(,"users":["0xa","0xb"]})";
  return out + "]}";
}

// Only the coin and the interval come from the subscription; times and prices are constants.
std::string candle_frame(const std::string& coin, const std::string& interval) {
  return R"({"channel":"candle","data":{"t":1791480420000,"T":1791480479999,"s":)" + json_string(coin) +
         R"(,"i":)" + json_string(interval) +
         R"(,"o":"100.5","c":"101.0","h":"101.5","l":"100.0","v":"12.34","n":7}})";
}

// The frames a subscription is answered with after its acknowledgement.
std::vector<std::string> pushes(std::string_view type, const std::string& coin, const std::string& interval) {
  const bool btc = coin == "BTC";
  if (type == "l2Book")
    return {btc ? recorded("l2book_btc_20x20.json") : book_frame(coin)};
  if (type == "bbo")
    return {btc ? recorded("bbo_btc.json") : bbo_frame(coin)};
  if (type == "trades")
    return {btc ? recorded("trades_btc.json") : trades_frame(coin), recorded("trades_empty.json")};
  // The recorded candle is a 1m one, so BTC with another interval also gets a built frame that
  // echoes the interval asked for.
  if (type == "candle")
    return {btc && interval == "1m" ? recorded("candle_btc_1m.json") : candle_frame(coin, interval)};
  // An unknown type has already been acknowledged by `answer`; it simply gets no frames.
  return {};
}

// A missing member becomes an empty string and a string loses its quotes. Other values become
// their JSON text, so a malformed request still yields something that can be compared.
std::string text_of(const json::Value* value) {
  if (value == nullptr)
    return {};
  if (const auto text = value->get_string())
    return std::string(*text);
  return json::to_compact(*value);
}

}  // namespace

namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr std::int64_t MINUTE_MS = 60'000;
// How far the market lies behind the wall clock, well inside the latest
// history window.
constexpr std::int64_t MARKET_LAG_MINUTES = 300;

// The candle of `minute` after its `update`-th update: shaped on the recorded
// BTC minute (open 80429, high 80470, low 80416, close 80459, volume 30.8389,
// 241 trades), its prices wandering from minute to minute.
MarketCandle candle_at(const LiveMarket& plan, std::int64_t first_open_ms, int minute, int update) {
  MarketCandle candle;
  candle.open_time_ms = first_open_ms + minute * MINUTE_MS;
  // The offset stays within -11 and +11: minute 0 opens at 80418, minute 3 at 80439.
  candle.open = 80429 + (minute * 7) % 23 - 11;
  candle.high = candle.open;
  candle.low = candle.open;
  // Replays the updates from the first, so high and low keep earlier extremes without stored
  // state. For minute 0, update 0 closes at 80398 and sets the low; update 1 closes at 80427 and
  // lifts the high to 80428; update 2 closes at 80415 and changes neither.
  for (int u = 0; u <= update; ++u) {
    candle.close = candle.open + (minute * 13 + u * 29) % 41 - 20;
    candle.high = std::max(candle.high, candle.close + (u % 3));
    candle.low = std::min(candle.low, candle.close - (u % 2));
  }
  const int updates = std::max(plan.updates_per_minute, 1);
  // Multiplying before dividing makes the last update reach the full volume. With 8 updates, the
  // first gives 38548 (3.8548) and the eighth 308389.
  candle.volume_e4 = 308'389 * (update + 1) / updates;
  // The extra 1 keeps the count above zero even when the division gives 0. With 8 updates it runs
  // from 31 to 242.
  candle.trades = 241 * (update + 1) / updates + 1;
  return candle;
}

std::string price_text(std::int64_t whole) {
  return "\"" + std::to_string(whole) + ".0\"";
}

// Expects a volume that is not negative, since a minus sign would end up inside the fraction.
std::string volume_text(std::int64_t e4) {
  std::string fraction = std::to_string(e4 % 10'000);
  // Restores the leading zeros that `to_string` drops: 10005 must read 1.0005, not 1.5.
  fraction.insert(0, 4 - fraction.size(), '0');
  return "\"" + std::to_string(e4 / 10'000) + "." + fraction + "\"";
}

// The minutes of a candle interval the market serves, or 0: the intervals of
// whole minutes up to a day.
int interval_minutes(std::string_view interval) {
  static constexpr std::pair<std::string_view, int> SERVED[] = {
      {"1m", 1},   {"3m", 3},   {"5m", 5},   {"15m", 15},  {"30m", 30},  {"1h", 60},
      {"2h", 120}, {"4h", 240}, {"8h", 480}, {"12h", 720}, {"1d", 1440},
  };
  for (const auto& [name, minutes] : SERVED) {
    if (name == interval)
      return minutes;
  }
  // Callers must test for 0 before using the result as a period, because `period_first` takes a
  // remainder by it.
  return 0;
}

// The stream's frame of a candle, members in the recorded frame's order.
std::string market_candle_frame(const std::string& coin, const std::string& interval, const MarketCandle& c) {
  const std::int64_t span = interval_minutes(interval) * MINUTE_MS;
  // `T` is the last millisecond inside the candle, so a 1m candle ends 59999 ms after it opens and
  // adjacent candles do not overlap.
  return R"({"channel":"candle","data":{"t":)" + std::to_string(c.open_time_ms) + R"(,"T":)" +
         std::to_string(c.open_time_ms + span - 1) + R"(,"s":)" + json_string(coin) + R"(,"i":)" +
         json_string(interval) + R"(,"o":)" + price_text(c.open) + R"(,"c":)" + price_text(c.close) +
         R"(,"h":)" + price_text(c.high) + R"(,"l":)" + price_text(c.low) + R"(,"v":)" +
         volume_text(c.volume_e4) + R"(,"n":)" + std::to_string(c.trades) + "}}";
}

// A candle of a history page, members in alphabetical order as the service
// writes them there.
std::string page_candle(const std::string& coin, const std::string& interval, const MarketCandle& c) {
  const std::int64_t span = interval_minutes(interval) * MINUTE_MS;
  return R"({"T":)" + std::to_string(c.open_time_ms + span - 1) + R"(,"c":)" + price_text(c.close) +
         R"(,"h":)" + price_text(c.high) + R"(,"i":)" + json_string(interval) + R"(,"l":)" +
         price_text(c.low) + R"(,"n":)" + std::to_string(c.trades) + R"(,"o":)" + price_text(c.open) +
         R"(,"s":)" + json_string(coin) + R"(,"t":)" + std::to_string(c.open_time_ms) + R"(,"v":)" +
         volume_text(c.volume_e4) + "}";
}

// `text` with the integer after each `key` replaced by `next()`.
template <typename Next>
std::string replace_integers(std::string text, std::string_view key, Next next) {
  // `next` is called once per occurrence, so the trades of one frame each get their own id. With
  // ids 900 and 901, `"tid":7,"tid":8` becomes `"tid":900,"tid":901`.
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at)) {
    at += key.size();
    std::size_t end = at;
    // Only digits directly after the key are replaced. If a space, quote or minus sign follows,
    // the new number is inserted in front of it.
    while (end < text.size() && text[end] >= '0' && text[end] <= '9')
      ++end;
    const std::string value = std::to_string(next());
    text.replace(at, end - at, value);
    // Resumes after the new number, whose length may differ from the old one's.
    at += value.size();
  }
  return text;
}

}  // namespace

// Shared by the threads of all connections. The constructors fill the members above the mutex
// before the server exists, and the connection scripts only read them, so they need no lock.
struct HyperliquidTestServer::State {
  net::TrustAnchors anchors;
  std::vector<ServerMode> modes;
  std::optional<LiveMarket> market;
  std::int64_t first_open_ms = 0;
  std::unique_ptr<hyperliquid_market::testing::InfoTestServer> info;
  // The recorded frames the market's trades, books and quotes are made of.
  std::string trades_frame;
  std::string empty_trades_frame;
  std::string book_frame;
  std::string bbo_frame;

  // Guards the members below it. It is not recursive, so a method that holds it must not call
  // another that locks, such as `elapsed`.
  mutable std::mutex mutex;
  std::vector<std::string> received;
  std::vector<std::vector<std::string>> received_by_connection;
  std::size_t connections = 0;
  // One counter for all connections, so no two live trades share an id.
  std::int64_t next_trade_id = 900'000'000'000;
  // Counts candle feeds, not connections: one connection with 1m and 5m candles counts as two.
  std::size_t watchers = 0;
  // Running time of the finished spans; `running_since` has a meaning only while `watchers` is
  // above zero.
  SteadyClock::duration banked{};
  SteadyClock::time_point running_since{};

  std::size_t open_connection() {
    std::lock_guard lock(mutex);
    // The message list is added in the same locked step that hands out the index, so `record`
    // finds its list.
    received_by_connection.emplace_back();
    return connections++;
  }
  ServerMode mode_of(std::size_t index) const {
    return index < modes.size() ? modes[index] : ServerMode::Serve;
  }
  void record(std::size_t index, const std::string& text) {
    std::lock_guard lock(mutex);
    received.push_back(text);
    received_by_connection[index].push_back(text);
  }
  std::int64_t trade_id() {
    std::lock_guard lock(mutex);
    return next_trade_id++;
  }

  // The market's clock runs while some connection streams its candles: a
  // client's history page, fetched before its stream is subscribed, then
  // always ends in the minute its stream starts in. (A page fetched in one
  // minute and a stream that starts in the next would leave the end of that
  // minute to nobody.)
  void watch(SteadyClock::time_point now) {
    std::lock_guard lock(mutex);
    // Only the first watcher sets the start; setting it again for a second one would lose the time
    // already run.
    if (watchers++ == 0)
      running_since = now;
  }
  void unwatch(SteadyClock::time_point now) {
    std::lock_guard lock(mutex);
    // Each call must match an earlier `watch`, because the unsigned count would wrap below zero.
    // Time is banked when the last watcher leaves: a run of 2 s, a pause of 5 s and a run of 1 s
    // make 3 s elapsed.
    if (--watchers == 0) {
      banked += now - running_since;
      running_since = {};
    }
  }
  SteadyClock::duration elapsed(SteadyClock::time_point now) const {
    std::lock_guard lock(mutex);
    return watchers > 0 ? banked + (now - running_since) : banked;
  }
  int minute_at(SteadyClock::time_point now) const {
    // Counts whole market minutes. With 30 minutes of history and 400 ms per minute, 1000 ms
    // elapsed gives minute 32; before any candle feed the market rests at minute 30.
    return market->history_minutes + static_cast<int>(elapsed(now) / market->minute);
  }
  int update_at(SteadyClock::time_point now) const {
    const auto into = elapsed(now) % market->minute;
    // The remainder is shorter than a minute, so the result stays below the number of updates. At
    // 1000 ms elapsed, 200 ms lie in the current 400 ms minute, and 200 * 8 / 400 gives update 4.
    return static_cast<int>(into * std::max(market->updates_per_minute, 1) / market->minute);
  }
  bool silent(int minute) const {
    return std::find(market->silent_minutes.begin(), market->silent_minutes.end(), minute) !=
           market->silent_minutes.end();
  }
  MarketCandle candle(int minute, int update) const {
    return candle_at(*market, first_open_ms, minute, update);
  }
  MarketCandle closed(int minute) const {
    // Updates count from 0, so the final one of 8 is number 7.
    return candle(minute, std::max(market->updates_per_minute, 1) - 1);
  }
  // The market time of an update, for the frames that carry one.
  std::int64_t time_ms(int minute, int update) const {
    // Spreads the updates evenly over 60 market seconds: with 8 of them, update 4 of minute 32
    // lies 1950000 ms after the first open.
    return first_open_ms + minute * MINUTE_MS + update * MINUTE_MS / std::max(market->updates_per_minute, 1);
  }

  // The first minute of the `period`-minute candle that holds `minute`: the
  // periods lie on the clock's grid, as the service's do, so the first one
  // may begin before the market's first minute.
  int period_first(int period, int minute) const {
    const std::int64_t absolute = first_open_ms / MINUTE_MS + minute;
    // Can be negative. If minute 0 is minute 1007 of the clock, 1007 % 5 = 2, so its 5m candle
    // begins at minute -2 and the next one at minute 3.
    return minute - static_cast<int>(absolute % period);
  }
  // The `period`-minute candle that holds `minute`, after that minute's
  // `update`-th update: its earlier minutes closed, silent ones left out;
  // none while all of them were silent.
  std::optional<MarketCandle> period_candle(int period, int minute, int update) const {
    const int first = period_first(period, minute);
    std::optional<MarketCandle> out;
    // Minutes before the market's first have no candles, so a period that begins earlier is built
    // from minute 0 on.
    for (int m = std::max(first, 0); m <= minute; ++m) {
      if (silent(m))
        continue;
      const MarketCandle part = m < minute ? closed(m) : candle(m, update);
      if (!out) {
        out = part;
        // The first minute with trades supplies the open price, but the candle still opens at the
        // start of its period: if minutes 3 and 4 are silent, a candle of minutes 3 to 7 opens at
        // minute 3.
        out->open_time_ms = first_open_ms + first * MINUTE_MS;
        continue;
      }
      out->high = std::max(out->high, part.high);
      out->low = std::min(out->low, part.low);
      out->close = part.close;
      out->volume_e4 += part.volume_e4;
      out->trades += part.trades;
    }
    return out;
  }

  // The page of the closed candles of `interval` from the one containing
  // `start` to `end`: the market runs hours behind the wall clock, so the
  // forming candle, which a client would take for a closed one, is left out.
  std::optional<std::string> candle_page(const std::string& coin, const std::string& interval,
                                         std::int64_t start, std::int64_t end) const {
    const int period = interval_minutes(interval);
    if (coin != market->coin || period == 0)
      return std::nullopt;
    // Read once, so the page has one fixed end even if the clock moves on meanwhile. At minute 32
    // a 1m page ends with minute 31; with a lag of 1 it ends with minute 30.
    const int current = minute_at(SteadyClock::now()) - market->page_lag_minutes;
    const int last_update = std::max(market->updates_per_minute, 1) - 1;
    std::string out = "[";
    for (int first = period_first(period, 0); first + period <= current; first += period) {
      const std::int64_t open = first_open_ms + first * MINUTE_MS;
      // Keeps a candle that overlaps the range: one that began before `start` but closes after it
      // stays, one that opens exactly at `end` does not.
      if (open + period * MINUTE_MS <= start || open >= end)
        continue;
      // A period whose minutes were all silent yields no candle and leaves a gap in the page. The
      // size test puts a comma before each entry but the first.
      if (const auto closed_candle = period_candle(period, first + period - 1, last_update))
        out += (out.size() > 1 ? "," : "") + page_candle(coin, interval, *closed_candle);
    }
    return out + "]";
  }
};

namespace {

// The market's streams that one connection subscribed to, pushed on the
// market's clock: one update of each per tick.
class MarketStreams {
 public:
  // Needs a state with a market and must not outlive it, since it keeps references to both. The
  // tick is a market minute divided by its updates, 50 ms with the defaults.
  MarketStreams(HyperliquidTestServer::State& state, std::size_t connection)
      : state_(state),
        plan_(*state.market),
        connection_(connection),
        tick_(plan_.minute / std::max(plan_.updates_per_minute, 1)),
        next_tick_(SteadyClock::now()) {}

  // Whether the market serves the subscription.
  bool subscribe(const std::string& canonical, const std::string& type, const std::string& coin,
                 const std::string& interval) {
    const int period = type == "candle" ? interval_minutes(interval) : 0;
    const bool served =
        coin == plan_.coin && (type == "trades" || type == "l2Book" || type == "bbo" || period > 0);
    if (served) {
      // Watches only for a feed that is new, because its removal will unwatch once; a second count
      // would keep the clock running for good.
      if (type == "candle" && !feeds_.contains(canonical))
        state_.watch(SteadyClock::now());
      feeds_.insert_or_assign(canonical, Feed{type, interval, period});
      // The stream's current state follows the acknowledgement at once.
      next_tick_ = SteadyClock::now();
    }
    // On false the caller falls back to the fixed frames of `pushes`.
    return served;
  }
  void unsubscribe(const std::string& canonical) {
    const auto found = feeds_.find(canonical);
    // Also reached for streams the market never took on, which hold no watch to give back.
    if (found == feeds_.end())
      return;
    if (found->second.type == "candle")
      state_.unwatch(SteadyClock::now());
    feeds_.erase(found);
  }
  // Gives back the watches of feeds still open when the connection ends, however it ends;
  // otherwise the clock would run on without a listener.
  ~MarketStreams() {
    for (const auto& [key, feed] : feeds_) {
      if (feed.type == "candle")
        state_.unwatch(SteadyClock::now());
    }
  }
  // A copy would release the same watches a second time.
  MarketStreams(const MarketStreams&) = delete;
  MarketStreams& operator=(const MarketStreams&) = delete;

  SteadyClock::time_point next_tick() const { return next_tick_; }

  // Sends what is due at `now`; false when the connection ends.
  bool step(ServerConnection& connection, SteadyClock::time_point now) {
    const int minute = state_.minute_at(now);
    // Comes before the tick test, so the drop does not wait for the next frame. Only connection 0
    // is affected; a client that reconnects gets a higher index and is served on.
    if (connection_ == 0 && plan_.drop_first_connection_at && minute >= *plan_.drop_first_connection_at) {
      connection.drop();
      return false;
    }
    if (now < next_tick_)
      return true;
    next_tick_ += tick_;
    // After a delay the missed ticks are skipped, not sent in a burst. With a 50 ms tick due at
    // 100, a pass at 130 sets the next to 150, while a pass at 170 sets it to 220.
    if (next_tick_ <= now)
      next_tick_ = now + tick_;
    const int update = state_.update_at(now);
    const int last_update = std::max(plan_.updates_per_minute, 1) - 1;
    const bool quiet = state_.silent(minute);
    const std::int64_t time = state_.time_ms(minute, update);
    ++ticks_;
    for (auto& [key, feed] : feeds_) {
      std::vector<std::string> frames;
      if (feed.type == "candle") {
        // The service sends a minute's last update before the next minute
        // opens; a late tick must not skip it.
        if (feed.minute && *feed.minute < minute && feed.update != last_update) {
          if (const auto done = state_.period_candle(feed.period, *feed.minute, last_update))
            frames.push_back(market_candle_frame(plan_.coin, feed.interval, *done));
          // Marks the minute as finished. While silent minutes follow, `feed.minute` stays as it
          // is, and without this mark the same closing candle would be sent on every tick.
          feed.update = last_update;
        }
        // A silent minute sends nothing, for the longer intervals too, whose candles it would not
        // change.
        if (!quiet) {
          if (const auto now_candle = state_.period_candle(feed.period, minute, update))
            frames.push_back(market_candle_frame(plan_.coin, feed.interval, *now_candle));
          feed.minute = minute;
          feed.update = update;
        }
      } else if (feed.type == "trades") {
        // Every fourth tick carries the recorded empty trades frame, so a client also meets frames
        // without a trade.
        if (!quiet && ticks_ % 4 == 0)
          frames.push_back(state_.empty_trades_frame);
        else if (!quiet)
          frames.push_back(
              replace_integers(replace_integers(state_.trades_frame, "\"time\":", [&] { return time; }),
                               "\"tid\":", [&] { return state_.trade_id(); }));
      } else if (feed.type == "l2Book") {
        // Books and quotes keep coming in silent minutes, which are only without trades.
        frames.push_back(replace_integers(state_.book_frame, "\"time\":", [&] { return time; }));
      } else {
        // Must be "bbo", the only type left that `subscribe` accepts.
        frames.push_back(replace_integers(state_.bbo_frame, "\"time\":", [&] { return time; }));
      }
      // The closing candle of the old minute was queued first and so goes out before the new
      // minute's.
      for (const std::string& frame : frames) {
        if (!connection.send_text(frame))
          return false;
      }
    }
    return true;
  }

 private:
  struct Feed {
    std::string type;
    std::string interval{};
    // Minutes per candle, candle feeds only.
    int period = 0;
    // The last minute sent on this feed, unset until its first candle.
    std::optional<int> minute{};
    int update = -1;
  };

  HyperliquidTestServer::State& state_;
  const LiveMarket& plan_;
  std::size_t connection_;
  SteadyClock::duration tick_;
  SteadyClock::time_point next_tick_;
  std::uint64_t ticks_ = 0;
  // Keyed by the compact JSON of the subscription, the same text `Session::subscribed` holds.
  std::map<std::string, Feed> feeds_;
};

struct Session {
  ServerMode mode = ServerMode::Serve;
  std::set<std::string> subscribed;
  // Once set, messages are still read and recorded, but nothing more is sent.
  bool silent = false;
  bool errors_sent = false;
  bool send_service_errors = true;
  std::optional<MarketStreams> market;
};

// Answers one request; false when the connection ends.
bool answer(ServerConnection& connection, Session& session, const std::string& message) {
  auto request = json::parse(message);
  // Text that does not parse and JSON that is not an object both leave this null, so they get the
  // error reply below and the connection stays open.
  const json::Object* object = request ? request->if_object() : nullptr;
  const std::string method = object != nullptr ? text_of(object->find("method")) : std::string();
  if (method == "ping")
    return connection.send_text(R"({"channel":"pong"})");
  const json::Value* subscription = object != nullptr ? object->find("subscription") : nullptr;
  if ((method != "subscribe" && method != "unsubscribe") || subscription == nullptr ||
      !subscription->is_object())
    return connection.send_text(R"({"channel":"error","data":)" +
                                json_string("Error parsing JSON into valid websocket request: " + message) +
                                "}");
  // Compact text makes requests that differ only in spacing count as the same subscription.
  const std::string canonical = json::to_compact(*subscription);
  if (method == "unsubscribe") {
    session.subscribed.erase(canonical);
    if (session.market)
      session.market->unsubscribe(canonical);
    // The request is inserted unquoted, which keeps the reply valid because the message has
    // already parsed as JSON. Unsubscribing from a stream that was not subscribed is acknowledged
    // as well.
    return connection.send_text(R"({"channel":"subscriptionResponse","data":)" + message + "}");
  }
  if (!session.subscribed.insert(canonical).second)
    return connection.send_text(R"({"channel":"error","data":)" +
                                json_string("Already subscribed: " + canonical) + "}");
  // The acknowledgement goes out before the mode takes effect, so a client in each failure mode
  // has seen its subscription accepted.
  if (!connection.send_text(R"({"channel":"subscriptionResponse","data":)" + message + "}"))
    return false;
  switch (session.mode) {
    case ServerMode::StallAfterSubscribe:
      session.silent = true;
      return true;
    case ServerMode::DropAfterSubscribe:
      connection.drop();
      return false;
    case ServerMode::CutFrameAfterSubscribe:
      // A 100-byte text frame of which the first 13 bytes arrive.
      (void)connection.write_raw(std::string("\x81\x64") + R"({"channel":"b)");
      connection.drop();
      return false;
    case ServerMode::Misbehave:
      // These parse as JSON, but the coin is a bare number and the quote is absent. The stream's
      // regular frames follow them, so a client can show that it recovers.
      for (int i = 0; i < 100; ++i) {
        if (!connection.send_text(R"({"channel":"bbo","data":{"coin":)" + std::to_string(i) + "}}"))
          return false;
      }
      break;
    case ServerMode::Serve:
      break;
  }
  // The service's answers to redundant and bad requests, each twice: the
  // client must tell them from malformed data.
  if (session.send_service_errors && !session.errors_sent) {
    session.errors_sent = true;
    for (const char* name : {"error_already_subscribed.json", "error_bad_interval.json"}) {
      for (int i = 0; i < 2; ++i) {
        if (!connection.send_text(recorded(name)))
          return false;
      }
    }
  }
  const json::Object& fields = *subscription->if_object();
  const std::string type = text_of(fields.find("type"));
  const std::string coin = text_of(fields.find("coin"));
  const std::string interval = text_of(fields.find("interval"));
  // A stream the market carries gets its first frames from `step` on the next pass of `serve`, not
  // from here.
  if (session.market && session.market->subscribe(canonical, type, coin, interval))
    return true;
  for (const std::string& frame : pushes(type, coin, interval)) {
    if (!connection.send_text(frame))
      return false;
  }
  return true;
}

void serve(ServerConnection& connection, HyperliquidTestServer::State& state) {
  // Taken before anything is sent, so indexes follow the order in which the connection scripts
  // start.
  const std::size_t index = state.open_connection();
  Session session;
  session.mode = state.mode_of(index);
  if (state.market) {
    // Built in place because `MarketStreams` cannot be copied. It is destroyed with the session,
    // which releases its watches on every return path.
    session.market.emplace(state, index);
    session.send_service_errors = state.market->service_errors;
  }
  if (!connection.send_text("Websocket connection established."))
    return;
  for (;;) {
    // The market's schedule is checked on every pass, whether a message
    // arrived or the read ran into the next tick.
    auto deadline = SteadyClock::time_point::max();
    // A stalled session skips the market and keeps the maximal deadline, so it just waits for
    // messages or the close.
    if (session.market && !session.silent) {
      if (!session.market->step(connection, SteadyClock::now()))
        return;
      deadline = session.market->next_tick();
    }
    const net::testing::TimedRead read = connection.read_message_until(deadline);
    if (read.status == net::testing::TimedRead::Status::Closed)
      return;
    if (read.status == net::testing::TimedRead::Status::TimedOut)
      continue;
    // Recorded before it is answered, so a test that has seen the reply finds the request in
    // `received`.
    state.record(index, read.text);
    if (!session.silent && !answer(connection, session, read.text))
      return;
  }
}

net::testing::WebSocketServerOptions server_options(const net::testing::TestCertificateAuthority& issuer) {
  return net::testing::WebSocketServerOptions{issuer.issue_localhost(), true,
                                              net::testing::HandshakeMode::Accept};
}

}  // namespace

HyperliquidTestServer::HyperliquidTestServer(std::vector<ServerMode> modes)
    : state_(std::make_shared<State>()) {
  state_->anchors = authority().anchors();
  state_->modes = std::move(modes);
  // Comes last because a connection may start its script as soon as the server exists. The
  // callback holds its own share of the state.
  server_ = std::make_unique<net::testing::WebSocketTestServer>(
      server_options(authority()),
      [state = state_](ServerConnection& connection) { serve(connection, *state); });
}

HyperliquidTestServer::HyperliquidTestServer(LiveMarket market)
    : HyperliquidTestServer(std::move(market), authority(), 0) {}

HyperliquidTestServer::HyperliquidTestServer(LiveMarket market,
                                             const net::testing::TestCertificateAuthority& issuer,
                                             std::uint16_t port)
    : state_(std::make_shared<State>()) {
  State& state = *state_;
  state.anchors = issuer.anchors();
  state.market = std::move(market);
  const auto wall_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  // Rounds the wall clock down to a minute and goes back 300 minutes: at 12:34:56 the market opens
  // at 07:34:00, and with 30 minutes of history its clock starts at 08:04:00.
  state.first_open_ms = wall_ms / MINUTE_MS * MINUTE_MS - MARKET_LAG_MINUTES * MINUTE_MS;
  state.trades_frame = recorded("trades_btc.json");
  state.empty_trades_frame = recorded("trades_empty.json");
  state.book_frame = recorded("l2book_btc_20x20.json");
  state.bbo_frame = recorded("bbo_btc.json");
  state.info = std::make_unique<hyperliquid_market::testing::InfoTestServer>();
  // The info server is owned by the state, so the state outlives the source.
  state.info->set_candle_source(
      [&state](const std::string& coin, const std::string& interval, std::int64_t start, std::int64_t end) {
        return state.candle_page(coin, interval, start, end);
      });
  auto options = server_options(issuer);
  options.port = port;
  // Lets HTTP requests and the stream share one port.
  options.http = state.info->handler();
  server_ = std::make_unique<net::testing::WebSocketTestServer>(
      std::move(options), [state = state_](ServerConnection& connection) { serve(connection, *state); });
}

// Members are destroyed in reverse order, so the server goes before this object's share of the
// state.
HyperliquidTestServer::~HyperliquidTestServer() = default;

std::string HyperliquidTestServer::url() const {
  return server_->url();
}

std::string HyperliquidTestServer::host() const {
  return "localhost:" + std::to_string(server_->port());
}

const net::TrustAnchors& HyperliquidTestServer::anchors() const {
  return state_->anchors;
}

std::size_t HyperliquidTestServer::connections() const {
  std::lock_guard lock(state_->mutex);
  return state_->connections;
}

// Returns a copy made under the lock, so the caller can inspect it while connections go on
// recording.
std::vector<std::string> HyperliquidTestServer::received() const {
  std::lock_guard lock(state_->mutex);
  return state_->received;
}

std::vector<std::string> HyperliquidTestServer::received_on(std::size_t connection) const {
  std::lock_guard lock(state_->mutex);
  // An index that has not connected yet gives an empty list, so a test may poll for it.
  return connection < state_->received_by_connection.size() ? state_->received_by_connection[connection]
                                                            : std::vector<std::string>{};
}

std::vector<std::string> HyperliquidTestServer::info_requests() const {
  return state_->info ? state_->info->bodies() : std::vector<std::string>{};
}

int HyperliquidTestServer::market_minute() const {
  // Without a market the answer is 0, a value no running clock with history gives.
  return state_->market ? state_->minute_at(SteadyClock::now()) : 0;
}

bool HyperliquidTestServer::silent(int minute) const {
  return state_->market && state_->silent(minute);
}

MarketCandle HyperliquidTestServer::closed_candle(int minute) const {
  // Computes a candle for silent minutes too, although neither stream nor page shows one; check
  // `silent` first when comparing.
  return state_->market ? state_->closed(minute) : MarketCandle{};
}

}  // namespace torvelane::market_runtime::testing
