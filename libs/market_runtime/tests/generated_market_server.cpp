#include "generated_market_server.hpp"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "foundation/json/parse.hpp"
#include "foundation/json/write.hpp"

namespace torvelane::market_runtime::testing {

namespace {

namespace json = foundation::json;
using net::testing::HttpReply;
using net::testing::HttpRequestSeen;
using net::testing::ServerConnection;
using SteadyClock = std::chrono::steady_clock;

// Every stream of a connection is pushed four times a real second.
constexpr auto TICK = std::chrono::milliseconds(250);
// A stream of a series asked for this soon after a page of it may be the
// same client's load, which the stream must continue; a client asks for
// both at once, and another client's pages are seldom this close.
constexpr auto MEETING = std::chrono::seconds(10);
// A candle the client's wall clock will still see open when the page
// arrives; closer to its end, the stream carries it instead.
constexpr std::int64_t FORMING_MARGIN_MS = 2'000;
constexpr std::size_t PAGE_LIMIT = 5'000;
// Candles a stream sends at once to catch up with the market.
constexpr std::size_t CATCH_UP_LIMIT = 20;
constexpr std::size_t TRADES_PER_FRAME = 500;
// Of a new trades stream's snapshot, as the service sends recent trades.
constexpr std::size_t RECENT_TRADES = 10;
// Every so many ticks a trades stream sends the service's empty batch and
// holds its trades for the next tick.
constexpr std::uint64_t EMPTY_BATCH_EVERY = 16;

constexpr std::string_view BAD_REQUEST = "Error parsing JSON into valid websocket request: ";

std::int64_t system_wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::chrono::nanoseconds thread_processor_time() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

std::string text_of(const json::Value* value) {
  if (value == nullptr)
    return {};
  if (const auto text = value->get_string())
    return std::string(*text);
  return json::to_compact(*value);
}

std::string error_frame(const std::string& text) {
  std::string out = R"({"channel":"error","data":)";
  json::append_quoted(out, text);
  return out + "}";
}

HttpReply json_reply(std::string body) {
  return HttpReply{200, {{"Content-Type", "application/json"}}, std::move(body)};
}

HttpReply refused() {
  return HttpReply{422, {}, "Failed to deserialize the JSON body"};
}

using SeriesKey = std::pair<std::string, std::string>;

// A page answered, by when and the first candle it did not give in full.
struct PageEnd {
  SteadyClock::time_point at;
  std::int64_t needs_from = 0;
};

}  // namespace

struct GeneratedMarketServer::State {
  explicit State(const GeneratedMarketSettings& settings)
      : market(settings, system_wall_ms(), SteadyClock::now()) {}

  GeneratedMarket market;
  net::TrustAnchors anchors;
  std::atomic<std::int64_t> processor_ns{0};

  mutable std::mutex mutex;
  std::deque<SeenMessage> kept;
  std::uint64_t messages_seen = 0;
  // The pages of each series answered within MEETING, oldest first.
  std::map<SeriesKey, std::deque<PageEnd>> page_ends;

  void count(std::chrono::nanoseconds spent) { processor_ns += spent.count(); }

  void keep(SeenMessage::Kind kind, std::string_view text) {
    std::string shown(text.substr(0, KEPT_MESSAGE_BYTES));
    if (text.size() > KEPT_MESSAGE_BYTES)
      shown += " ... (" + std::to_string(text.size()) + " bytes)";
    std::lock_guard lock(mutex);
    if (kept.size() == KEPT_MESSAGES)
      kept.pop_front();
    kept.push_back(SeenMessage{messages_seen++, kind, std::move(shown)});
  }

  HttpReply answer(const HttpRequestSeen& seen) {
    const auto started = thread_processor_time();
    HttpReply reply = answer_info(seen);
    count(thread_processor_time() - started);
    return reply;
  }

  HttpReply answer_info(const HttpRequestSeen& seen) {
    keep(SeenMessage::Kind::Info, seen.body);
    if (seen.method != "POST" || seen.target != "/info")
      return HttpReply{404, {}, "not found"};
    auto parsed = json::parse(seen.body);
    const json::Object* request = parsed ? parsed->if_object() : nullptr;
    if (request == nullptr)
      return refused();
    const std::string type = text_of(request->find("type"));
    const auto now = SteadyClock::now();
    const std::int64_t market_ms = market.clock().market_ms(now);
    if (type == "metaAndAssetCtxs") {
      const std::string dex = text_of(request->find("dex"));
      return dex.empty() ? json_reply(market.meta_and_asset_contexts(market_ms)) : HttpReply{500, {}, "null"};
    }
    if (type == "spotMetaAndAssetCtxs")
      return json_reply(market.spot_meta_and_asset_contexts(market_ms));
    if (type == "meta")
      return json_reply(market.meta());
    if (type == "spotMeta")
      return json_reply(market.spot_meta());
    if (type == "perpDexs")
      return json_reply(GeneratedMarket::perp_dexes());
    if (type != "candleSnapshot")
      return refused();
    const json::Value* req_value = request->find("req");
    const json::Object* req = req_value != nullptr ? req_value->if_object() : nullptr;
    if (req == nullptr)
      return refused();
    const std::string coin = text_of(req->find("coin"));
    const std::string interval = text_of(req->find("interval"));
    const json::Value* start = req->find("startTime");
    const json::Value* end = req->find("endTime");
    const auto start_ms = start != nullptr ? start->get_int64() : std::nullopt;
    const auto end_ms = end != nullptr ? end->get_int64() : std::nullopt;
    if (!start_ms || !end_ms || !candle_period(interval, 0))
      return refused();
    const MarketWalk* walk = market.walk(coin);
    if (walk == nullptr)
      return json_reply("[]");
    return json_reply(page(*walk, interval, *start_ms, *end_ms, now));
  }

  std::string page(const MarketWalk& walk, const std::string& interval, std::int64_t start_ms,
                   std::int64_t end_ms, SteadyClock::time_point now) {
    const std::int64_t market_ms = market.clock().market_ms(now);
    std::vector<WalkCandle> candles = market.candles(walk, interval, start_ms, end_ms, market_ms, PAGE_LIMIT);
    // The candle still forming goes out only if the client will see it as
    // forming: a market behind the wall clock has all its candles closed by
    // the client's reading, and a closed candle that the stream then
    // updates would be one the client holds twice.
    bool forming = false;
    if (!candles.empty()) {
      const std::int64_t last_ms = candle_period(interval, candles.back().open_ms)->end_ms - 1;
      if (last_ms > market_ms) {
        forming = last_ms > system_wall_ms() + FORMING_MARGIN_MS;
        if (!forming)
          candles.pop_back();
      }
    }
    // Only a page that reached the present is a load a stream continues: one
    // asked for a while ago (its answer held up, by a stopped server say)
    // ends where its client no longer is.
    const std::int64_t needs_from = candles.empty() ? 0
                                    : forming       ? candles.back().open_ms
                                                    : candle_period(interval, candles.back().open_ms)->end_ms;
    if (!candles.empty() && needs_from >= candle_period(interval, market_ms)->open_ms) {
      std::lock_guard lock(mutex);
      std::deque<PageEnd>& ends = recent_page_ends({std::string(walk.listing().coin), interval}, now);
      ends.push_back(PageEnd{now, needs_from});
    }
    return GeneratedMarket::candle_page(walk, interval, candles);
  }

  // The first candle a new stream of the series sends. Pages are never cut
  // to fit a stream: the server cannot tell whose page it answers, and a
  // stream another client opened moments before must not take candles out
  // of this client's page. The stream starts instead with the first candle
  // that any page answered within MEETING left out, or with the market's
  // current one: the client whose page it follows finds no gap, and a client
  // whose page reaches further already holds the older candles (its engine
  // passes over those it buffered while the page was on its way).
  std::int64_t stream_start(const MarketWalk& walk, const std::string& interval, std::int64_t current_open,
                            SteadyClock::time_point now) {
    const CandlePeriod current = *candle_period(interval, current_open);
    const std::int64_t reach = static_cast<std::int64_t>(CATCH_UP_LIMIT) * (current.end_ms - current.open_ms);
    std::int64_t from = current_open;
    std::lock_guard lock(mutex);
    for (const PageEnd& end : recent_page_ends({std::string(walk.listing().coin), interval}, now)) {
      if (end.needs_from <= current_open && current_open - end.needs_from <= reach)
        from = std::min(from, end.needs_from);
    }
    return from;
  }

  // Under `mutex`: the series' page ends, those older than MEETING dropped.
  std::deque<PageEnd>& recent_page_ends(const SeriesKey& series, SteadyClock::time_point now) {
    std::deque<PageEnd>& ends = page_ends[series];
    while (!ends.empty() && now - ends.front().at >= MEETING)
      ends.pop_front();
    return ends;
  }
};

namespace {

enum class FeedKind : std::uint8_t { Candle, Trades, Book, Bbo };

struct Feed {
  FeedKind kind = FeedKind::Candle;
  const MarketWalk* walk = nullptr;
  std::string interval;
  bool fast = false;
  // Candles: the first one the client lacks in full, and the trade count
  // of the forming one as last sent.
  std::int64_t candles_from = 0;
  std::int64_t forming_open = -1;
  std::int64_t forming_trades = -1;
  // Trades: sent up to this market time.
  std::int64_t trades_until = 0;
};

class Session {
 public:
  Session(GeneratedMarketServer::State& state, ServerConnection& connection)
      : state_(state), connection_(connection), next_tick_(SteadyClock::now()) {}

  SteadyClock::time_point next_tick() const { return next_tick_; }

  // Sends what is due at `now`; false when the connection ends.
  bool step(SteadyClock::time_point now) {
    if (now < next_tick_)
      return true;
    next_tick_ += TICK;
    if (next_tick_ <= now)
      next_tick_ = now + TICK;
    ++ticks_;
    const std::int64_t market_ms = state_.market.clock().market_ms(now);
    // One book a coin a tick, so the bbo is the book's top.
    std::map<const MarketWalk*, WalkBook> books;
    const auto book_of = [&](const MarketWalk* walk) -> const WalkBook& {
      auto found = books.find(walk);
      if (found == books.end())
        found = books.emplace(walk, walk->book(market_ms)).first;
      return found->second;
    };
    for (auto& [key, feed] : feeds_) {
      bool sent = true;
      switch (feed.kind) {
        case FeedKind::Candle:
          sent = push_candles(feed, market_ms);
          break;
        case FeedKind::Trades:
          sent = push_trades(feed, market_ms);
          break;
        case FeedKind::Book:
          sent =
              connection_.send_text(GeneratedMarket::book_frame(*feed.walk, book_of(feed.walk), feed.fast));
          break;
        case FeedKind::Bbo:
          sent = connection_.send_text(GeneratedMarket::bbo_frame(*feed.walk, book_of(feed.walk)));
          break;
      }
      if (!sent)
        return false;
    }
    return true;
  }

  // Answers one request; false when the connection ends.
  bool answer(const std::string& message) {
    auto request = json::parse(message);
    const json::Object* object = request ? request->if_object() : nullptr;
    const std::string method = object != nullptr ? text_of(object->find("method")) : std::string();
    if (method == "ping")
      return connection_.send_text(R"({"channel":"pong"})");
    const json::Value* subscription = object != nullptr ? object->find("subscription") : nullptr;
    if ((method != "subscribe" && method != "unsubscribe") || subscription == nullptr ||
        !subscription->is_object())
      return connection_.send_text(error_frame(std::string(BAD_REQUEST) + message));
    const std::string canonical = json::to_compact(*subscription);
    const std::string ack = R"({"channel":"subscriptionResponse","data":)" + message + "}";
    if (method == "unsubscribe") {
      feeds_.erase(canonical);
      return connection_.send_text(ack);
    }
    const json::Object& fields = *subscription->if_object();
    const std::string type = text_of(fields.find("type"));
    Feed feed;
    feed.walk = state_.market.walk(text_of(fields.find("coin")));
    feed.interval = text_of(fields.find("interval"));
    const json::Value* fast = fields.find("fast");
    feed.fast = fast != nullptr && fast->get_bool().value_or(false);
    const bool known_type = type == "candle" || type == "trades" || type == "l2Book" || type == "bbo";
    if (!known_type || feed.walk == nullptr || (type == "candle" && !candle_period(feed.interval, 0)))
      return connection_.send_text(error_frame(std::string(BAD_REQUEST) + message));
    if (feeds_.contains(canonical))
      return connection_.send_text(error_frame("Already subscribed: " + canonical));
    if (!connection_.send_text(ack))
      return false;
    const auto now = SteadyClock::now();
    const std::int64_t market_ms = state_.market.clock().market_ms(now);
    if (type == "candle") {
      feed.kind = FeedKind::Candle;
      const std::int64_t current = candle_period(feed.interval, market_ms)->open_ms;
      feed.candles_from = state_.stream_start(*feed.walk, feed.interval, current, now);
    } else if (type == "trades") {
      feed.kind = FeedKind::Trades;
      std::vector<WalkTrade> recent;
      feed.walk->trades_between(market_ms - MINUTE_MS, market_ms, recent);
      if (recent.size() > RECENT_TRADES)
        recent.erase(recent.begin(), recent.end() - static_cast<std::ptrdiff_t>(RECENT_TRADES));
      if (!recent.empty() && !connection_.send_text(GeneratedMarket::trades_frame(*feed.walk, recent)))
        return false;
      feed.trades_until = market_ms;
    } else {
      feed.kind = type == "l2Book" ? FeedKind::Book : FeedKind::Bbo;
    }
    feeds_.insert_or_assign(canonical, std::move(feed));
    // The stream's current state follows the acknowledgement at once.
    next_tick_ = now;
    return true;
  }

 private:
  // Each candle closed since the last tick in full (its last update before
  // the next opens, as the service sends it), then the forming one whenever
  // it traded since.
  bool push_candles(Feed& feed, std::int64_t market_ms) {
    const CandlePeriod current = *candle_period(feed.interval, market_ms);
    std::deque<std::int64_t> closed;
    for (std::int64_t open = feed.candles_from; open < current.open_ms;
         open = candle_period(feed.interval, open)->end_ms) {
      closed.push_back(open);
      // A stream far behind (a very fast market) resumes near the present.
      if (closed.size() > CATCH_UP_LIMIT)
        closed.pop_front();
    }
    for (const std::int64_t open : closed) {
      const auto candle = feed.walk->candle(open, candle_period(feed.interval, open)->end_ms - 1);
      if (candle && !connection_.send_text(GeneratedMarket::candle_frame(*feed.walk, feed.interval, *candle)))
        return false;
    }
    feed.candles_from = current.open_ms;
    const auto forming = feed.walk->candle(current.open_ms, market_ms);
    if (!forming || (feed.forming_open == current.open_ms && feed.forming_trades == forming->trades))
      return true;
    feed.forming_open = current.open_ms;
    feed.forming_trades = forming->trades;
    return connection_.send_text(GeneratedMarket::candle_frame(*feed.walk, feed.interval, *forming));
  }

  bool push_trades(Feed& feed, std::int64_t market_ms) {
    if (ticks_ % EMPTY_BATCH_EVERY == 0)
      return connection_.send_text(R"({"channel":"trades","data":[]})");
    trades_.clear();
    feed.walk->trades_between(feed.trades_until, market_ms, trades_);
    feed.trades_until = market_ms;
    if (trades_.empty())
      return connection_.send_text(R"({"channel":"trades","data":[]})");
    for (std::size_t at = 0; at < trades_.size(); at += TRADES_PER_FRAME) {
      const std::size_t n = std::min(TRADES_PER_FRAME, trades_.size() - at);
      if (!connection_.send_text(
              GeneratedMarket::trades_frame(*feed.walk, std::span(trades_).subspan(at, n))))
        return false;
    }
    return true;
  }

  GeneratedMarketServer::State& state_;
  ServerConnection& connection_;
  SteadyClock::time_point next_tick_;
  std::uint64_t ticks_ = 0;
  std::map<std::string, Feed> feeds_;
  std::vector<WalkTrade> trades_;
};

void serve(ServerConnection& connection, GeneratedMarketServer::State& state) {
  auto counted = thread_processor_time();
  const auto account = [&] {
    const auto now = thread_processor_time();
    state.count(now - counted);
    counted = now;
  };
  Session session(state, connection);
  if (!connection.send_text("Websocket connection established."))
    return;
  for (;;) {
    // The schedule is checked on every pass, whether a message arrived or
    // the read ran into the next tick.
    if (!session.step(SteadyClock::now()))
      break;
    account();
    const net::testing::TimedRead read = connection.read_message_until(session.next_tick());
    if (read.status == net::testing::TimedRead::Status::Closed)
      break;
    if (read.status == net::testing::TimedRead::Status::TimedOut)
      continue;
    state.keep(SeenMessage::Kind::Stream, read.text);
    if (!session.answer(read.text))
      break;
  }
  account();
}

}  // namespace

GeneratedMarketServer::GeneratedMarketServer(const GeneratedMarketSettings& settings,
                                             const net::testing::TestCertificateAuthority& authority,
                                             std::uint16_t port)
    : state_(std::make_shared<State>(settings)) {
  state_->anchors = authority.anchors();
  net::testing::WebSocketServerOptions options{authority.issue_localhost(), true,
                                               net::testing::HandshakeMode::Accept};
  options.port = port;
  options.limits.max_message_bytes = SERVICE_MESSAGE_BYTES;
  options.http = [state = state_](const HttpRequestSeen& seen) { return state->answer(seen); };
  server_ = std::make_unique<net::testing::WebSocketTestServer>(
      std::move(options), [state = state_](ServerConnection& connection) { serve(connection, *state); });
}

GeneratedMarketServer::~GeneratedMarketServer() = default;

std::uint16_t GeneratedMarketServer::port() const {
  return server_->port();
}

std::string GeneratedMarketServer::url() const {
  return server_->url();
}

std::string GeneratedMarketServer::host() const {
  return "localhost:" + std::to_string(server_->port());
}

const net::TrustAnchors& GeneratedMarketServer::anchors() const {
  return state_->anchors;
}

const GeneratedMarket& GeneratedMarketServer::market() const {
  return state_->market;
}

std::vector<SeenMessage> GeneratedMarketServer::messages_since(std::uint64_t first) const {
  std::lock_guard lock(state_->mutex);
  const auto from = std::find_if(state_->kept.begin(), state_->kept.end(),
                                 [first](const SeenMessage& message) { return message.sequence >= first; });
  return {from, state_->kept.end()};
}

std::chrono::nanoseconds GeneratedMarketServer::processor_time() const {
  return std::chrono::nanoseconds(state_->processor_ns.load());
}

}  // namespace torvelane::market_runtime::testing
