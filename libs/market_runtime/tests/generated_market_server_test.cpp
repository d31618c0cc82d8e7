// The generated market's server on loopback, read by the adapter's own
// readers and by the engine as the terminal runs it.
#include "generated_market_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/deadline.hpp"
#include "foundation/json/parse.hpp"
#include "hyperliquid_engine.hpp"
#include "hyperliquid_market/book_payloads.hpp"
#include "hyperliquid_market/candles.hpp"
#include "hyperliquid_market/hyperliquid_site.hpp"
#include "hyperliquid_market/info_client.hpp"
#include "hyperliquid_market/stream_frame.hpp"
#include "hyperliquid_market/trades.hpp"
#include "hyperliquid_testing/recorded_documents.hpp"
#include "market_runtime/consumer_history.hpp"
#include "market_runtime/engine_shutdown.hpp"
#include "net/websocket_session.hpp"
#include "net_testing/loopback_socket.hpp"
#include "net_testing/raw_tls_client.hpp"

namespace torvelane::market_runtime {
namespace {

using namespace std::chrono_literals;
using hyperliquid_market::HyperliquidStreamFrame;
using testing::GeneratedMarketServer;
using testing::GeneratedMarketSettings;
using testing::MarketWalk;
using testing::WalkTrade;
using FrameKind = HyperliquidStreamFrame::Kind;

const net::testing::TestCertificateAuthority& authority() {
  static const net::testing::TestCertificateAuthority ca("generated market test root");
  return ca;
}

std::int64_t wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A stream client: the greeting read, then frames as they come.
struct Client {
  explicit Client(const GeneratedMarketServer& server) : url(server.url()) {
    net::WebSocketConnectRequest request;
    request.url = url;
    request.timeout = 5s;
    request.anchors = &server.anchors();
    auto connected = net::connect_websocket(request);
    if (!connected) {
      ADD_FAILURE() << "no connection";
      return;
    }
    session.emplace(std::move(connected).value());
    EXPECT_EQ(next(), "Websocket connection established.");
  }
  void send(const std::string& text) {
    session->set_write_deadline(foundation::MonotonicClock::now() + 5s);
    EXPECT_TRUE(session->send(net::MessageKind::Text, text));
  }
  // The next text message, empty when none came within 5 s.
  std::string next() {
    session->set_read_deadline(foundation::MonotonicClock::now() + 5s);
    auto message = session->read();
    return message ? std::move(message.value().payload) : std::string();
  }

  std::string url;
  std::optional<net::WebSocketSession> session;
};

std::string subscribe(const std::string& subscription) {
  return R"({"method":"subscribe","subscription":)" + subscription + "}";
}

std::string candle_request(std::string_view interval, std::int64_t start_ms, std::int64_t end_ms) {
  return R"({"type":"candleSnapshot","req":{"coin":"BTC","interval":")" + std::string(interval) +
         R"(","startTime":)" + std::to_string(start_ms) + R"(,"endTime":)" + std::to_string(end_ms) + "}}";
}

std::string post_info(std::string_view body) {
  return "POST /info HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

std::size_t process_threads() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Threads:"))
      return std::stoul(line.substr(8));
  }
  return 0;
}

// The book's top is the bbo sent beside it and brackets the last trade the
// stream had sent by the book's time: best bid below it, best offer at or
// above it. Every frame reads as the adapter reads the service's.
TEST(GeneratedMarketServerTest, TheBooksTopIsTheBboAndBracketsTheLastTrade) {
  GeneratedMarketSettings settings;
  settings.speed = 60;
  GeneratedMarketServer server(settings, authority(), 0);
  Client client(server);
  ASSERT_TRUE(client.session);
  for (const char* coin : {R"("BTC")", R"("@107")"}) {
    client.send(subscribe(R"({"type":"trades","coin":)" + std::string(coin) + "}"));
    client.send(subscribe(R"({"type":"l2Book","coin":)" + std::string(coin) + R"(,"fast":true})"));
    client.send(subscribe(R"({"type":"bbo","coin":)" + std::string(coin) + "}"));
  }
  struct Seen {
    std::vector<market_engine::CanonicalTrade> trades;
    std::vector<market_engine::DepthUpdate> books;
    std::vector<market_engine::TopOfBookQuote> quotes;
  };
  std::map<std::string, Seen> seen;
  std::size_t empty_batches = 0;
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < until) {
    const std::string text = client.next();
    ASSERT_FALSE(text.empty());
    auto frame = hyperliquid_market::parse_hyperliquid_frame(text);
    ASSERT_TRUE(frame) << text;
    const std::string coin = frame->coin;
    const std::string id = "hyperliquid:" + coin;
    const hyperliquid_market::BookPayloadContext book{coin, id, "hyperliquid-public",
                                                      1,    1,  wall_ms() * 1'000'000};
    switch (frame->kind) {
      case FrameKind::Trades: {
        auto trades = hyperliquid_market::parse_hyperliquid_trades(
            frame->data, {coin, id, "hyperliquid-public", 1, wall_ms() * 1'000'000, 1});
        ASSERT_TRUE(trades) << trades.error().text();
        seen[coin].trades.insert(seen[coin].trades.end(), trades->begin(), trades->end());
        break;
      }
      case FrameKind::L2Book: {
        auto depth = hyperliquid_market::parse_hyperliquid_l2_book(frame->data, book);
        ASSERT_TRUE(depth) << depth.error().text();
        EXPECT_EQ(depth->bids.size(), 20u);
        EXPECT_EQ(depth->asks.size(), 20u);
        seen[coin].books.push_back(*depth);
        break;
      }
      case FrameKind::Bbo: {
        auto quote = hyperliquid_market::parse_hyperliquid_bbo(frame->data, book);
        ASSERT_TRUE(quote) << quote.error().text();
        seen[coin].quotes.push_back(*quote);
        break;
      }
      case FrameKind::EmptyTrades:
        ++empty_batches;
        break;
      case FrameKind::SubscriptionAck:
        break;
      default:
        ADD_FAILURE() << text;
    }
  }
  EXPECT_GT(empty_batches, 0u);
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& [coin, streams] : seen) {
    SCOPED_TRACE(coin);
    ASSERT_GT(streams.books.size(), 10u);
    ASSERT_FALSE(streams.trades.empty());
    bool bought = false;
    bool sold = false;
    for (const auto& trade : streams.trades)
      (trade.aggressor == market_engine::AggressorSide::Buy ? bought : sold) = true;
    EXPECT_TRUE(bought && sold);
    std::size_t matched = 0;
    for (const auto& depth : streams.books) {
      const std::int64_t time = *depth.metadata.exchange_unix_nanos;
      for (const auto& quote : streams.quotes) {
        if (*quote.metadata.exchange_unix_nanos != time)
          continue;
        ++matched;
        EXPECT_EQ(quote.bid, depth.bids.front());
        EXPECT_EQ(quote.ask, depth.asks.front());
      }
      const market_engine::CanonicalTrade* last = nullptr;
      for (const auto& trade : streams.trades) {
        if (*trade.metadata.exchange_unix_nanos <= time)
          last = &trade;
      }
      if (last == nullptr)
        continue;
      EXPECT_LT(depth.bids.front().price, last->price);
      EXPECT_GE(depth.asks.front().price, last->price);
    }
    EXPECT_GE(matched, streams.books.size() - 1);
  }
}

// A fast market that starts a few minutes behind the wall clock catches up
// and then keeps step: no candle, trade or book time passes the market's
// clock, the clock never passes the wall clock, and each candle the stream
// sends is its interval's current one or the one just closed (a tick of the
// stream, 30 market seconds at 120x, late at most).
TEST(GeneratedMarketServerTest, CandleTimesNeverRunAheadOfTheMarketClock) {
  GeneratedMarketSettings settings;
  settings.speed = 120;
  settings.behind = 4min;
  GeneratedMarketServer server(settings, authority(), 0);
  const testing::MarketClock& clock = server.market().clock();
  Client client(server);
  ASSERT_TRUE(client.session);
  client.send(subscribe(R"({"type":"candle","coin":"ETH","interval":"1m"})"));
  client.send(subscribe(R"({"type":"candle","coin":"ETH","interval":"5m"})"));
  client.send(subscribe(R"({"type":"trades","coin":"ETH"})"));
  client.send(subscribe(R"({"type":"l2Book","coin":"ETH","fast":true})"));
  std::int64_t last_open_1m = 0;
  std::size_t candles = 0;
  const auto until = std::chrono::steady_clock::now() + 4s;
  while (std::chrono::steady_clock::now() < until) {
    const std::string text = client.next();
    ASSERT_FALSE(text.empty());
    const std::int64_t market = clock.market_ms(std::chrono::steady_clock::now());
    ASSERT_LE(market, wall_ms() + 5);
    auto frame = hyperliquid_market::parse_hyperliquid_frame(text);
    ASSERT_TRUE(frame) << text;
    if (frame->kind == FrameKind::Candle) {
      auto candle = hyperliquid_market::parse_hyperliquid_live_candle(frame->data, 8, 8);
      ASSERT_TRUE(candle);
      const std::int64_t open = candle->open_time_nanos / 1'000'000;
      const std::int64_t bar = frame->interval == "1m" ? 60'000 : 300'000;
      EXPECT_LE(open, market) << frame->interval;
      EXPECT_GT(open + bar + 60'000, market) << frame->interval;
      if (frame->interval == "1m") {
        EXPECT_GE(open, last_open_1m);
        last_open_1m = open;
      }
      ++candles;
    } else if (frame->kind == FrameKind::Trades) {
      auto trades = hyperliquid_market::parse_hyperliquid_trades(
          frame->data, {"ETH", "hyperliquid:perp:ETH", "hyperliquid-public", 1, wall_ms() * 1'000'000, 1});
      ASSERT_TRUE(trades);
      for (const auto& trade : *trades)
        EXPECT_LE(*trade.metadata.exchange_unix_nanos / 1'000'000, market);
    } else if (frame->kind == FrameKind::L2Book) {
      EXPECT_NE(frame->data.find(R"("fast":true)"), std::string::npos);
    }
  }
  EXPECT_GT(candles, 10u);
  // Four minutes behind at 120x: caught up after about two seconds.
  EXPECT_GE(clock.market_ms(std::chrono::steady_clock::now()), wall_ms() - 1'000);
}

// A subscription the market cannot serve gets the service's error frame (the
// recorded one, for a bad interval) and leaves the connection serving.
TEST(GeneratedMarketServerTest, AnUnlistedCoinOrIntervalGetsTheServicesErrorFrame) {
  GeneratedMarketServer server(GeneratedMarketSettings{}, authority(), 0);
  Client client(server);
  ASSERT_TRUE(client.session);
  client.send(R"({"method":"subscribe","subscription":{"type":"candle","coin":"ETH","interval":"7m"}})");
  EXPECT_EQ(client.next(), hyperliquid_market::testing::recorded_document("ws/error_bad_interval.json"));
  const std::string unlisted = R"({"method":"subscribe","subscription":{"type":"trades","coin":"DOGE"}})";
  client.send(unlisted);
  const std::string answer = client.next();
  auto frame = hyperliquid_market::parse_hyperliquid_frame(answer);
  ASSERT_TRUE(frame) << answer;
  EXPECT_EQ(frame->kind, FrameKind::ServiceError);
  EXPECT_EQ(frame->data, "Error parsing JSON into valid websocket request: " + unlisted);
  client.send(subscribe(R"({"type":"bbo","coin":"BTC"})"));
  EXPECT_NE(client.next().find("subscriptionResponse"), std::string::npos);
  EXPECT_NE(client.next().find(R"({"channel":"bbo","data":{"coin":"BTC")"), std::string::npos);
}

// A page asked from the epoch, as the terminal asks for weekly and monthly
// charts, holds each period once and whole, in order: the fixed spans from
// the epoch, weeks from one Thursday to the next, months by the calendar,
// the page's first bar too.
TEST(GeneratedMarketServerTest, APageFromTheEpochHoldsEachPeriodOnceAndWhole) {
  using namespace std::chrono;
  GeneratedMarketServer server(GeneratedMarketSettings{}, authority(), 0);
  const hyperliquid_market::HyperliquidInfoEndpoint endpoint{"https://" + server.host() + "/info",
                                                             &server.anchors()};
  struct Case {
    const char* interval;
    std::int64_t span_ms;  // 0: a calendar month
  };
  constexpr Case kCases[] = {
      {"1m", 60'000},     {"3m", 180'000},     {"5m", 300'000},     {"15m", 900'000},   {"30m", 1'800'000},
      {"1h", 3'600'000},  {"2h", 7'200'000},   {"4h", 14'400'000},  {"8h", 28'800'000}, {"12h", 43'200'000},
      {"1d", 86'400'000}, {"3d", 259'200'000}, {"1w", 604'800'000}, {"1M", 0},
  };
  const auto month_of = [](std::int64_t ms) { return year_month_day{sys_days{days{ms / 86'400'000}}}; };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.interval);
    auto request = foundation::json::parse(candle_request(c.interval, 0, wall_ms()));
    ASSERT_TRUE(request);
    auto page = hyperliquid_market::post_hyperliquid_info(endpoint, *request,
                                                          hyperliquid_market::DEFAULT_INFO_LIMITS);
    ASSERT_TRUE(page) << page.error().text();
    auto parsed = foundation::json::parse(*page);
    const foundation::json::Array* candles = parsed ? parsed->if_array() : nullptr;
    ASSERT_NE(candles, nullptr);
    ASSERT_FALSE(candles->empty());
    EXPECT_LE(candles->size(), hyperliquid_market::MAX_CANDLES_PER_PAGE);
    std::int64_t previous_close = -1;
    for (std::size_t i = 0; i < candles->size(); ++i) {
      const foundation::json::Object* candle = (*candles)[i].if_object();
      ASSERT_NE(candle, nullptr);
      const std::int64_t open = candle->find("t")->get_int64().value_or(-1);
      const std::int64_t close = candle->find("T")->get_int64().value_or(-1);
      ASSERT_GT(open, previous_close) << "bar " << i << " opens before the one before it closed";
      previous_close = close;
      if (c.span_ms != 0) {
        ASSERT_EQ(open % c.span_ms, 0) << "bar " << i;
        ASSERT_EQ(close, open + c.span_ms - 1) << "bar " << i;
        continue;
      }
      const year_month_day month = month_of(open);
      ASSERT_EQ(open % 86'400'000, 0) << "bar " << i;
      ASSERT_EQ(month.day(), day{1}) << "bar " << i;
      const sys_days next{month.year() / month.month() / 1 + months{1}};
      ASSERT_EQ(close, next.time_since_epoch().count() * 86'400'000 - 1) << "bar " << i;
    }
    // Weeks and months since the epoch fit one page, which reaches back to
    // the epoch's own bar.
    const std::int64_t first = (*candles)[0].if_object()->find("t")->get_int64().value_or(-1);
    if (c.span_ms == 0 || c.span_ms == 604'800'000) {
      EXPECT_EQ(first, 0);
    }
    if (c.span_ms == 604'800'000) {
      EXPECT_EQ(weekday{sys_days{days{first / 86'400'000}}}, Thursday);
    }
  }
}

// Thousands of connections that never speak and hundreds that stop after
// the TLS handshake neither hold a thread each nor keep the next client
// waiting: it is served within a second.
TEST(GeneratedMarketServerTest, IdleAndSilentClientsDoNotKeepTheNextClientWaiting) {
  GeneratedMarketServer server(GeneratedMarketSettings{}, authority(), 0);
  const std::size_t threads_before = process_threads();
  std::vector<int> idle;
  for (int i = 0; i < 3'000; ++i) {
    const int fd = net::testing::connect_loopback(server.port());
    ASSERT_GE(fd, 0) << "idle client " << i;
    idle.push_back(fd);
  }
  std::vector<std::unique_ptr<net::testing::RawTlsClient>> silent;
  // Past the connection cap, so that silent ones also give way to each other.
  for (int i = 0; i < 300; ++i) {
    silent.push_back(net::testing::RawTlsClient::connect(server.port()));
    ASSERT_NE(silent.back(), nullptr) << "silent client " << i;
  }
  EXPECT_LE(process_threads(), threads_before + net::testing::PeerLimits{}.max_connections + 4);
  const auto started = std::chrono::steady_clock::now();
  Client client(server);
  ASSERT_TRUE(client.session);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  client.send(R"({"method":"ping"})");
  EXPECT_EQ(client.next(), R"({"channel":"pong"})");
  for (const int fd : idle)
    ::close(fd);
}

// A message past the service's size ends only its own connection, before
// the server keeps its bytes: a 64 MiB stream message, and a POST body
// announced as 64 MiB, which is answered 413 unread. What the server keeps
// of what it was sent stays within its count and size.
TEST(GeneratedMarketServerTest, AMessageOverTheServicesSizeEndsOnlyItsConnection) {
  GeneratedMarketServer server(GeneratedMarketSettings{}, authority(), 0);
  Client other(server);
  ASSERT_TRUE(other.session);
  {
    Client big(server);
    ASSERT_TRUE(big.session);
    big.session->set_write_deadline(foundation::MonotonicClock::now() + 20s);
    (void)big.session->send(net::MessageKind::Text, std::string(std::size_t{64} << 20, ' '));
    big.session->set_read_deadline(foundation::MonotonicClock::now() + 10s);
    for (auto read = big.session->read(); read; read = big.session->read()) {
    }
  }
  auto poster = net::testing::RawTlsClient::connect(server.port());
  ASSERT_NE(poster, nullptr);
  ASSERT_TRUE(
      poster->write("POST /info HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
                    "Content-Length: 67108864\r\n\r\n{"));
  EXPECT_TRUE(poster->read_some(64, 5s).starts_with("HTTP/1.1 413"));
  EXPECT_TRUE(poster->ended_within(5s));

  other.send(R"({"method":"ping"})");
  EXPECT_EQ(other.next(), R"({"channel":"pong"})");
  Client later(server);
  ASSERT_TRUE(later.session);
  for (int i = 0; i < 300; ++i)
    other.send(R"({"method":"ping","note":")" + std::string(2'000, 'n') + R"("})");
  // Once the last of those pings is answered, every one has been kept.
  for (int pongs = 0; pongs < 300;) {
    const std::string answer = other.next();
    ASSERT_FALSE(answer.empty()) << pongs << " pongs";
    pongs += answer == R"({"channel":"pong"})";
  }
  const auto kept = server.messages_since(0);
  EXPECT_EQ(kept.size(), testing::KEPT_MESSAGES);
  for (const testing::SeenMessage& message : kept)
    EXPECT_LE(message.text.size(), testing::KEPT_MESSAGE_BYTES + 32);
}

// A server that stops while a client is part way through a page it asked
// for ends that connection at once, however little the client reads.
TEST(GeneratedMarketServerTest, AServerStoppedMidPageEndsTheConnection) {
  auto server = std::make_unique<GeneratedMarketServer>(GeneratedMarketSettings{}, authority(), 0);
  auto client = net::testing::RawTlsClient::connect(server->port());
  ASSERT_NE(client, nullptr);
  ASSERT_TRUE(client->write(post_info(candle_request("1m", 0, wall_ms()))));
  EXPECT_TRUE(client->read_some(16, 10s).starts_with("HTTP/1.1 200"));
  const auto started = std::chrono::steady_clock::now();
  server.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  EXPECT_TRUE(client->ended_within(5s));
}

// Another client's load of a series that one client streams already: its
// page holds every candle up to the market clock (the first client's stream
// takes none of them out), and the stream it subscribes next starts with the
// first candle the page left out. On a market at the wall clock, as the
// development terminal's, and on one behind it, which moves a minute while
// the first client streams.
TEST(GeneratedMarketServerTest, AClientsPageAndStreamMeetWhateverAnotherClientStreams) {
  constexpr std::int64_t MINUTE = 60'000;
  struct Case {
    std::uint32_t speed;
    std::chrono::minutes behind;
  };
  for (const Case c : {Case{1, 0min}, Case{30, 480min}}) {
    SCOPED_TRACE(c.speed);
    GeneratedMarketSettings settings;
    settings.speed = c.speed;
    settings.behind = c.behind;
    GeneratedMarketServer server(settings, authority(), 0);
    const testing::MarketClock& clock = server.market().clock();
    const auto first_candle_open = [](Client& client) -> std::int64_t {
      for (std::string text = client.next(); !text.empty(); text = client.next()) {
        auto frame = hyperliquid_market::parse_hyperliquid_frame(text);
        if (!frame || frame->kind != FrameKind::Candle)
          continue;
        auto candle = hyperliquid_market::parse_hyperliquid_live_candle(frame->data, 8, 8);
        return candle ? candle->open_time_nanos / 1'000'000 : -1;
      }
      return -1;
    };
    const std::string eth_minutes = subscribe(R"({"type":"candle","coin":"ETH","interval":"1m"})");
    Client streaming(server);
    ASSERT_TRUE(streaming.session);
    streaming.send(eth_minutes);
    // Answered in order: once the pong is in, the stream has started.
    streaming.send(R"({"method":"ping"})");
    std::string text = streaming.next();
    while (!text.empty() && text != R"({"channel":"pong"})")
      text = streaming.next();
    ASSERT_FALSE(text.empty());

    // A market minute passes every 2 s at speed 30. At the wall clock, the
    // page is asked outside the last moments of a minute, whose candle the
    // page may leave to the stream.
    if (c.speed > 1)
      std::this_thread::sleep_for(2500ms);
    while (wall_ms() % MINUTE > MINUTE - 5'000)
      std::this_thread::sleep_for(100ms);
    const std::int64_t asked = wall_ms();
    const std::int64_t market_at_ask = clock.market_ms(std::chrono::steady_clock::now());
    const std::int64_t current = market_at_ask / MINUTE * MINUTE;
    // A minute has no candle before its first trade, which can come a while
    // after the minute opens.
    const testing::MarketWalk* walk = server.market().walk("ETH");
    ASSERT_NE(walk, nullptr);
    const auto current_traded = walk->last_trade(market_at_ask);
    const bool traded_before_ask = current_traded && current_traded->time_ms >= current;
    hyperliquid_market::HyperliquidCandleRequest request;
    request.cadence = {market_engine::BarCadenceKind::Seconds, 60};
    request.limits = hyperliquid_market::DEFAULT_INFO_LIMITS;
    request.coin = "ETH";
    request.start_time_ms = current - 60 * MINUTE;
    request.end_time_ms = asked;
    request.now_ms = asked;
    auto page = hyperliquid_market::fetch_hyperliquid_candles(
        {"https://" + server.host() + "/info", &server.anchors()}, request);
    ASSERT_TRUE(page) << page.error().text();
    ASSERT_TRUE(page->last_close_time_ms);
    // The current candle is in the page, as the forming bar, whenever it
    // had traded and the client reads it as open; otherwise the page runs up
    // to it.
    if (current + MINUTE - 1 > asked && traded_before_ask) {
      ASSERT_TRUE(page->forming) << "the page ends at " << *page->last_close_time_ms;
      EXPECT_GE(page->forming->exchange_timestamp / 1'000'000, current);
    } else if (page->forming) {
      EXPECT_GE(page->forming->exchange_timestamp / 1'000'000, current);
    } else {
      EXPECT_GE(*page->last_close_time_ms + 1, current);
    }
    const std::int64_t left_out =
        page->forming ? page->forming->exchange_timestamp / 1'000'000 : *page->last_close_time_ms + 1;

    Client loading(server);
    ASSERT_TRUE(loading.session);
    loading.send(eth_minutes);
    EXPECT_EQ(first_candle_open(loading), left_out);
  }
}

// The engine as the terminal runs it on the generated market: the program's
// own Hyperliquid providers on the server's host, driven through the client.
struct EngineOnMarket {
  static constexpr market_engine::ClientId CLIENT = 1;

  explicit EngineOnMarket(const GeneratedMarketServer& server) {
    anchors = net::TrustAnchors::mozilla_roots();
    anchors.add_all(server.anchors());
    auto started =
        testing::start_hyperliquid_engine(hyperliquid_market::HyperliquidSite{server.host(), &anchors});
    if (!started) {
      ADD_FAILURE() << started.error();
      return;
    }
    client.emplace(std::move(started).value());
    EXPECT_TRUE(client->attach_client(CLIENT));
  }
  // A failed step still ends the engine, whose connections the server's end
  // waits for.
  ~EngineOnMarket() {
    if (client) {
      EXPECT_TRUE(shutdown_market_engine(*client, {5, 0}));
    }
  }

  // The first event pulled since `from` (an index into `seen`) for which
  // `done` holds, pulling for every registered consumer for up to 20 s.
  template <typename Done>
  const PushedMarketEvent* pull_until(Done done, std::size_t from = 0) {
    const auto deadline = foundation::Deadline::after(20s);
    std::size_t looked = from;
    while (!deadline.expired()) {
      for (; looked < seen.size(); ++looked) {
        if (done(seen[looked]))
          return &seen[looked];
      }
      std::vector<ConsumerCredit> credits;
      for (const market_engine::ConsumerId consumer : consumers)
        credits.push_back(ConsumerCredit{consumer, 64});
      auto pulled = client->pull_pushed_events(CLIENT, credits);
      if (!pulled)
        return nullptr;
      for (auto& event : pulled.value())
        seen.push_back(std::move(event));
      if (pulled.value().empty())
        std::this_thread::sleep_for(2ms);
    }
    return nullptr;
  }

  // A pane of its own that finds `coin` in the catalogue and installs it as
  // the selection answer gives it.
  std::optional<market_engine::ProviderInstrument> install(market_engine::ConsumerId consumer,
                                                           const std::string& coin) {
    if (!client->register_consumer(CLIENT, consumer, consumer))
      return std::nullopt;
    consumers.push_back(consumer);
    if (!client->search_provider_instruments(CLIENT, {"hyperliquid", coin, consumer, 1, 20}))
      return std::nullopt;
    const PushedMarketEvent* found = pull_until([&](const PushedMarketEvent& e) {
      return e.consumer == consumer && std::holds_alternative<InstrumentSearchResult>(e.event.payload);
    });
    if (found == nullptr)
      return std::nullopt;
    const auto& hits = std::get<InstrumentSearchResult>(found->event.payload).hits;
    const auto hit = std::find_if(hits.begin(), hits.end(), [&](const auto& h) { return h.symbol == coin; });
    if (hit == hits.end() ||
        !client->select_provider_instrument(
            CLIENT, {"hyperliquid", "hyperliquid:perp:" + coin, hit->symbol, hit->exchange, consumer, 2, 7}))
      return std::nullopt;
    found = pull_until([&](const PushedMarketEvent& e) {
      return e.consumer == consumer && std::holds_alternative<InstrumentSelectionAccepted>(e.event.payload);
    });
    if (found == nullptr)
      return std::nullopt;
    return std::get<InstrumentSelectionAccepted>(found->event.payload).instrument;
  }

  net::TrustAnchors anchors;
  std::optional<MarketEngineClient> client;
  std::vector<market_engine::ConsumerId> consumers;
  std::vector<PushedMarketEvent> seen;
};

// BTC found in the catalogue, and an alert set one tick above the last
// trade fires on a trade at or above it.
TEST(GeneratedMarketServerTest, AnAlertJustAboveTheLastPriceFiresThroughTheEngine) {
  constexpr market_engine::ConsumerId CONSUMER = 1;
  GeneratedMarketServer server(GeneratedMarketSettings{}, authority(), 0);
  EngineOnMarket engine(server);
  ASSERT_TRUE(engine.client);
  const auto installed = engine.install(CONSUMER, "BTC");
  ASSERT_TRUE(installed);
  const market_engine::ProviderInstrument btc = *installed;
  ASSERT_EQ(btc.instrument_id, "hyperliquid:perp:BTC");

  // One tick (BTC's is 1) above the highest trade of the next two market
  // minutes, which pass while the alert is set, at a time the walk is known to
  // trade above it within the test's wait: the alert must cross on a later
  // trade, whichever way the market goes meanwhile.
  const MarketWalk& walk = *server.market().walk("BTC");
  constexpr std::int64_t SETTLING_MS = 120'000;
  // Where the walk is depends on the wall clock the market starts behind, and
  // a falling stretch can last: over two weeks of start times, one start in
  // eighty waited more than 20 s for it to rise, the longest 25 market minutes
  // (50 s).
  std::int64_t above = 0;
  for (const auto deadline = foundation::Deadline::after(90s); above == 0 && !deadline.expired();) {
    const std::int64_t now_ms = server.market().clock().market_ms(std::chrono::steady_clock::now());
    std::vector<WalkTrade> next;
    walk.trades_between(now_ms, now_ms + SETTLING_MS, next);
    const auto last = walk.last_trade(now_ms);
    ASSERT_TRUE(last);
    std::int64_t settled = last->price;
    for (const WalkTrade& trade : next)
      settled = std::max(settled, trade.price);
    // Well within the 20 s the alert is waited for, at the fastest the
    // market runs (a minute every 2 s).
    std::vector<WalkTrade> later;
    walk.trades_between(now_ms + SETTLING_MS, now_ms + 4 * SETTLING_MS, later);
    if (std::any_of(later.begin(), later.end(), [&](const WalkTrade& t) { return t.price > settled; }))
      above = settled + 1;
    else
      std::this_thread::sleep_for(500ms);
  }
  ASSERT_NE(above, 0) << "the walk never rose for 90 s";
  for (std::uint32_t i = 0; i < btc.price_scale; ++i)
    above *= 10;
  PriceAlert alert{btc, "just above", above, PriceAlertFrequency::OnlyOnce, PriceAlertCondition::CrossingUp,
                   1};
  ASSERT_TRUE(engine.client->replace_price_alerts(EngineOnMarket::CLIENT, CONSUMER, {alert}));
  const PushedMarketEvent* found = engine.pull_until(
      [](const PushedMarketEvent& e) { return std::holds_alternative<FiredPriceAlert>(e.event.payload); });
  ASSERT_NE(found, nullptr) << "no alert within 20 s";
  const auto& fired = std::get<FiredPriceAlert>(found->event.payload);
  EXPECT_EQ(fired.identity, "just above");
  EXPECT_GE(fired.trade_price, above);
}

// A saved workspace brings instruments resolved in the sessions of an earlier
// run: an ETH pane of that run's third session is restored beside a BTC pane
// already live in this run's first. The install moves the engine's session to
// the third; the runtime connects in it, and both panes go live there, the
// BTC pane's series reloaded for it.
TEST(GeneratedMarketServerTest, APaneRestoredFromALaterSessionOfAnEarlierRunGoesLive) {
  constexpr market_engine::ConsumerId BTC_PANE = 1;
  constexpr market_engine::ConsumerId ETH_PANE = 2;
  constexpr std::uint64_t SAVED_SESSION = 3;
  GeneratedMarketServer server(GeneratedMarketSettings{}, authority(), 0);
  EngineOnMarket engine(server);
  ASSERT_TRUE(engine.client);
  const auto minute = [](const market_engine::ProviderInstrument& instrument) {
    return market_engine::SeriesDefinition{"hyperliquid",
                                           instrument.instrument_id,
                                           instrument.entitlement_id,
                                           {market_engine::BarCadenceKind::Seconds, 60},
                                           1};
  };
  const auto live_bar = [](market_engine::ConsumerId consumer, std::uint64_t session) {
    return [=](const PushedMarketEvent& e) {
      const auto* update = std::get_if<market_engine::BarUpdate>(&e.event.payload);
      return e.consumer == consumer && update != nullptr && update->provider_generation >= session;
    };
  };

  const auto btc = engine.install(BTC_PANE, "BTC");
  ASSERT_TRUE(btc);
  ASSERT_EQ(btc->session_generation, 1u);
  ASSERT_TRUE(engine.client->select_series(EngineOnMarket::CLIENT, BTC_PANE, 1, minute(*btc),
                                           market_engine::STREAM_BARS));
  ASSERT_NE(engine.pull_until(live_bar(BTC_PANE, 1)), nullptr) << "BTC never went live";

  auto saved = engine.install(ETH_PANE, "ETH");
  ASSERT_TRUE(saved);
  saved->session_generation = SAVED_SESSION;
  ASSERT_TRUE(engine.client->install_provider_instrument(*saved));
  const std::size_t restored = engine.seen.size();
  ASSERT_TRUE(engine.client->select_series(EngineOnMarket::CLIENT, ETH_PANE, 1, minute(*saved),
                                           market_engine::STREAM_BARS));

  EXPECT_NE(engine.pull_until(
                [](const PushedMarketEvent& e) {
                  const auto* state = std::get_if<RealtimeState>(&e.event.payload);
                  return e.consumer == ETH_PANE && state != nullptr && state->phase == SERIES_LIVE;
                },
                restored),
            nullptr)
      << "the restored pane never went live";
  for (const market_engine::ConsumerId pane : {ETH_PANE, BTC_PANE})
    EXPECT_NE(engine.pull_until(live_bar(pane, SAVED_SESSION), restored), nullptr) << "pane " << pane;
  auto states = engine.client->provider_states();
  ASSERT_TRUE(states) << states.error();
  const auto& providers = states.value().providers;
  const auto hyperliquid = std::find_if(providers.begin(), providers.end(), [](const ProviderStateReport& p) {
    return p.provider == "hyperliquid";
  });
  ASSERT_NE(hyperliquid, providers.end());
  EXPECT_EQ(hyperliquid->session_generation, SAVED_SESSION);
  EXPECT_EQ(hyperliquid->session_state, 2u);
}

}  // namespace
}  // namespace torvelane::market_runtime
