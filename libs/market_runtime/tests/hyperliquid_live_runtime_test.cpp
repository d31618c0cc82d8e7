#include "market_runtime/hyperliquid_live_runtime.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "hyperliquid_test_server.hpp"
#include "market_runtime/provider_event_handling.hpp"
#include "test_support/stderr_capture.hpp"

namespace torvelane::market_runtime {
namespace {

using namespace std::chrono_literals;
using Kind = HyperliquidLiveEventKind;
using testing::HyperliquidTestServer;
using testing::ServerMode;

// A loopback port on which nothing listens any more.
std::uint16_t closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), length);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

LiveSubscription instrument(std::string coin, std::uint8_t price_scale = 2, std::uint8_t quantity_scale = 5) {
  return {coin, "hyperliquid:perp:" + coin, "hyperliquid-public", price_scale, quantity_scale};
}

CandleSubscription candle(std::string coin, std::string interval) {
  const auto base = instrument(coin);
  return {base.provider_symbol, base.instrument_id,  base.entitlement_id,
          base.price_scale,     base.quantity_scale, interval};
}

struct Timing {
  std::chrono::nanoseconds ping_interval = 20s;
  std::chrono::nanoseconds idle_limit = 45s;
  market_engine::ReconnectDelay reconnect{0, 100'000'000};
  std::chrono::nanoseconds connect_timeout = 5s;
};

// A loopback listener that accepts and then never answers.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(::listen(fd_, 8), 0);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  // The kernel completes the TCP handshake from the backlog; nothing is read.
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// The real runtime on its hosted thread, with the engine's ends of its queues.
class Harness {
 public:
  Harness(std::string url, const net::TrustAnchors* anchors, Timing timing = {}) {
    HyperliquidLiveSettings settings;
    settings.url = std::move(url);
    settings.anchors = anchors;
    settings.connect_timeout = timing.connect_timeout;
    settings.ping_interval = timing.ping_interval;
    settings.idle_limit = timing.idle_limit;
    auto [request_sender, request_receiver] = foundation::bounded_channel<LiveRequest>(LIVE_REQUEST_CAPACITY);
    auto [event_sender, event_receiver] = foundation::bounded_channel<ProviderEvent>(LIVE_EVENT_CAPACITY);
    auto [command_sender, command_receiver] = engine_command_queue();
    auto wake = hyperliquid_live_wake();
    EXPECT_TRUE(wake);
    requests_.emplace(std::move(request_sender), wake->doorbell);
    events_.emplace(std::move(event_receiver));
    commands_.emplace(std::move(command_receiver));
    HyperliquidProviderThread thread{
        std::make_unique<HyperliquidLiveRuntime>(std::move(settings)),
        HyperliquidProviderContext{std::move(request_receiver), std::move(event_sender),
                                   std::move(command_sender), timing.reconnect, stop_, generation_, status_,
                                   wake->read_wake},
        std::make_shared<ActiveWorkerSet>()};
    thread_ = std::thread(
        [thread = std::move(thread)]() mutable { hyperliquid_provider_thread(std::move(thread)); });
  }
  ~Harness() { stop_and_join(); }

  void request(LiveRequest request) { ASSERT_TRUE(requests_->send(std::move(request))); }
  void close_events() { events_.reset(); }

  // The next event; a test failure and nothing when none comes in time.
  std::optional<HyperliquidLiveEvent> next(std::chrono::milliseconds timeout = 5s) {
    auto event = events_->recv_timeout(timeout);
    if (!event)
      return std::nullopt;
    const auto* live = std::get_if<HyperliquidLiveEvent>(&*event);
    EXPECT_NE(live, nullptr);
    return live ? std::optional(*live) : std::nullopt;
  }
  // Events up to and including the first of `kind`.
  std::vector<HyperliquidLiveEvent> until(Kind kind) {
    std::vector<HyperliquidLiveEvent> seen;
    while (auto event = next()) {
      seen.push_back(*event);
      if (event->kind == kind)
        return seen;
    }
    ADD_FAILURE() << "no event of kind " << static_cast<int>(kind);
    return seen;
  }
  void expect_next(Kind kind, std::uint64_t generation) {
    const auto event = next();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->kind, kind);
    EXPECT_EQ(event->session_generation, generation);
  }

  std::chrono::nanoseconds stop_and_join() {
    const auto start = std::chrono::steady_clock::now();
    stop_->store(true);
    if (thread_.joinable())
      thread_.join();
    return std::chrono::steady_clock::now() - start;
  }
  const SharedRuntimeStatus& status() const { return status_; }
  std::uint64_t generation() const { return generation_->load(); }

 private:
  StopFlag stop_ = std::make_shared<std::atomic<bool>>(false);
  SharedSessionGeneration generation_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  SharedRuntimeStatus status_ = std::make_shared<RuntimeFailureSlot>();
  std::optional<DoorbellSender<LiveRequest>> requests_;
  std::optional<foundation::Receiver<ProviderEvent>> events_;
  std::optional<EngineCommandReceiver> commands_;
  std::thread thread_;
};

std::string subscribe(std::string_view body) {
  return R"({"method":"subscribe","subscription":)" + std::string(body) + "}";
}
std::string unsubscribe(std::string_view body) {
  return R"({"method":"unsubscribe","subscription":)" + std::string(body) + "}";
}

std::size_t count_of(const std::vector<std::string>& texts, std::string_view text) {
  return static_cast<std::size_t>(std::count(texts.begin(), texts.end(), text));
}

// The payload by value or, for books and quotes, shared.
template <typename T>
const T& payload(const HyperliquidLiveEvent& event) {
  const T* value = std::get_if<T>(&event.payload);
  if constexpr (std::is_same_v<T, market_engine::DepthUpdate> ||
                std::is_same_v<T, market_engine::TopOfBookQuote>) {
    if (const auto* shared = std::get_if<std::shared_ptr<const T>>(&event.payload))
      value = shared->get();
  }
  if (value == nullptr)
    throw std::logic_error("event without the expected payload");
  return *value;
}

TEST(HyperliquidLiveRuntime, StreamsEverySubscribedStreamAsLiveEvents) {
  HyperliquidTestServer server;
  Harness harness(server.url(), &server.anchors());
  test_support::StderrCapture capture;
  harness.request(HyperliquidSubscriptionState{
      {candle("BTC", "1m")}, {instrument("BTC")}, {instrument("BTC"), instrument("ETH")}});
  harness.expect_next(Kind::SessionStarted, 1);
  harness.expect_next(Kind::SessionStreaming, 1);
  EXPECT_EQ(harness.generation(), 1u);

  std::vector<HyperliquidLiveEvent> events;
  while (events.size() < 7) {
    auto event = harness.next();
    ASSERT_TRUE(event);
    events.push_back(*event);
  }
  const std::string errors = capture.take();
  for (const auto& event : events)
    EXPECT_EQ(event.session_generation, 1u);

  ASSERT_EQ(events[0].kind, Kind::Candle);
  const auto& bar = payload<HyperliquidCandle>(events[0]);
  EXPECT_EQ(bar.coin, "BTC");
  EXPECT_EQ(bar.interval, "1m");
  EXPECT_EQ(bar.open_time_nanos, 1'791'480'420'000'000'000);
  EXPECT_EQ(bar.open, 8'042'900);  // the instrument's price scale 2
  EXPECT_EQ(bar.volume, 3'083'890);

  ASSERT_EQ(events[1].kind, Kind::Trades);
  const auto& trades = payload<std::vector<market_engine::CanonicalTrade>>(events[1]);
  ASSERT_EQ(trades.size(), 2u);
  EXPECT_EQ(trades[0].metadata.source_sequence, 1u);
  EXPECT_EQ(trades[1].metadata.source_sequence, 2u);
  EXPECT_EQ(trades[0].metadata.revision, 1u);
  EXPECT_EQ(trades[0].metadata.instrument_id, "hyperliquid:perp:BTC");

  // Quotes and books of one coin share one sequence counter.
  const std::pair<Kind, std::string> routed[] = {
      {Kind::Quote, "BTC"}, {Kind::Quote, "ETH"}, {Kind::Depth, "BTC"}, {Kind::Depth, "ETH"}};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(events[2 + i].kind, routed[i].first);
    const auto& metadata = routed[i].first == Kind::Quote
                               ? payload<market_engine::TopOfBookQuote>(events[2 + i]).metadata
                               : payload<market_engine::DepthUpdate>(events[2 + i]).metadata;
    EXPECT_EQ(metadata.instrument_id, "hyperliquid:perp:" + routed[i].second);
    EXPECT_EQ(metadata.source_sequence, i < 2 ? 1u : 2u);
    EXPECT_EQ(metadata.revision, 1u);
  }
  EXPECT_EQ(payload<market_engine::DepthUpdate>(events[4]).bids.size(), 20u);
  EXPECT_EQ(payload<market_engine::DepthUpdate>(events[5]).asks.size(), 5u);

  ASSERT_EQ(events[6].kind, Kind::Heartbeat);
  const auto latency = payload<std::optional<std::uint64_t>>(events[6]);
  ASSERT_TRUE(latency);
  EXPECT_GE(*latency, 1u);

  const std::vector<std::string> expected_requests = {
      subscribe(R"({"type":"candle","coin":"BTC","interval":"1m"})"),
      subscribe(R"({"type":"trades","coin":"BTC"})"),
      subscribe(R"({"type":"bbo","coin":"BTC"})"),
      subscribe(R"({"type":"bbo","coin":"ETH"})"),
      subscribe(R"({"type":"l2Book","coin":"BTC","fast":true})"),
      subscribe(R"({"type":"l2Book","coin":"ETH","fast":true})"),
      R"({"method":"ping"})",
  };
  EXPECT_EQ(server.received(), expected_requests);

  // The greeting, acknowledgements and the empty batch are no malformed data;
  // each refusal text of the service is written once.
  EXPECT_EQ(errors.find("malformed"), std::string::npos) << errors;
  const auto lines = [&](std::string_view needle) {
    std::size_t n = 0;
    for (std::size_t at = errors.find(needle); at != std::string::npos; at = errors.find(needle, at + 1))
      ++n;
    return n;
  };
  EXPECT_EQ(lines("Torvelane engine Hyperliquid feed degraded: Already subscribed: "
                  "{\"type\":\"trades\",\"coin\":\"BTC\"}\n"),
            1u)
      << errors;
  EXPECT_EQ(
      lines("Torvelane engine Hyperliquid feed degraded: Error parsing JSON into valid websocket request: "),
      1u)
      << errors;
}

TEST(HyperliquidLiveRuntime, ReconcilesChangedListsAndWaitsAfterLiveStop) {
  HyperliquidTestServer server;
  Harness harness(server.url(), &server.anchors());
  const HyperliquidSubscriptionState books{{}, {}, {instrument("BTC")}};
  harness.request(books);
  harness.expect_next(Kind::SessionStarted, 1);
  harness.expect_next(Kind::SessionStreaming, 1);
  harness.until(Kind::Depth);

  const HyperliquidSubscriptionState trades{{}, {instrument("SOL")}, {}};
  harness.request(trades);
  const auto seen = harness.until(Kind::Trades);
  EXPECT_EQ(payload<std::vector<market_engine::CanonicalTrade>>(seen.back()).front().metadata.instrument_id,
            "hyperliquid:perp:SOL");
  auto received = server.received();
  const std::vector<std::string> tail(received.end() - 3, received.end());
  EXPECT_EQ(tail, (std::vector<std::string>{unsubscribe(R"({"type":"bbo","coin":"BTC"})"),
                                            unsubscribe(R"({"type":"l2Book","coin":"BTC","fast":true})"),
                                            subscribe(R"({"type":"trades","coin":"SOL"})")}));

  // The same lists again change nothing on the wire: the next change's
  // subscription, written after anything the repeat would have written, is
  // the only new request (heartbeat pings aside).
  harness.request(trades);
  harness.request(HyperliquidSubscriptionState{{}, {instrument("SOL"), instrument("ETH")}, {}});
  const auto requests_but_pings = [&] {
    std::vector<std::string> kept;
    for (std::string& text : server.received())
      if (text != R"({"method":"ping"})")
        kept.push_back(std::move(text));
    return kept;
  };
  std::vector<std::string> expected = received;
  std::erase(expected, std::string(R"({"method":"ping"})"));
  expected.push_back(subscribe(R"({"type":"trades","coin":"ETH"})"));
  EXPECT_TRUE(foundation::poll_until(foundation::Deadline::after(5s),
                                     [&] { return requests_but_pings().size() >= expected.size(); }));
  EXPECT_EQ(requests_but_pings(), expected);

  harness.request(LiveStop{});
  harness.until(Kind::SessionEnded);
  EXPECT_FALSE(harness.next(300ms));
  EXPECT_EQ(server.connections(), 1u);

  harness.request(trades);
  harness.expect_next(Kind::SessionStarted, 2);
  harness.expect_next(Kind::SessionStreaming, 2);
  EXPECT_EQ(harness.generation(), 2u);
  // A new connection numbers its trades from 1 again.
  const auto again = harness.until(Kind::Trades);
  EXPECT_EQ(
      payload<std::vector<market_engine::CanonicalTrade>>(again.back()).front().metadata.source_sequence, 1u);
  EXPECT_EQ(server.connections(), 2u);
}

// The engine drops every event of a session it stopped until that session
// ends: demand queued right behind the stop must not keep the stopped session
// open (its panes would stay "Live" on data that never reaches them). It
// ends, and the next session opens without waiting for another state.
TEST(HyperliquidLiveRuntime, AStopWithNewDemandRightBehindItStillEndsTheSession) {
  HyperliquidTestServer server;
  Harness harness(server.url(), &server.anchors());
  const HyperliquidSubscriptionState books{{}, {}, {instrument("BTC")}};
  harness.request(books);
  harness.expect_next(Kind::SessionStarted, 1);
  harness.expect_next(Kind::SessionStreaming, 1);
  harness.until(Kind::Depth);

  harness.request(LiveStop{});
  harness.request(books);
  // A session kept open streams on without end: bounded by a deadline.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  std::optional<HyperliquidLiveEvent> ended;
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    auto event = harness.next();
    if (!event)
      break;
    if (event->kind == Kind::SessionEnded)
      ended = event;
  }
  ASSERT_TRUE(ended) << "the stopped session stayed open";
  EXPECT_EQ(ended->session_generation, 1u);
  harness.expect_next(Kind::SessionStarted, 2);
  harness.expect_next(Kind::SessionStreaming, 2);
  EXPECT_EQ(harness.until(Kind::Depth).back().session_generation, 2u);
  EXPECT_EQ(server.connections(), 2u);
}

// The engine's session generation outruns the runtime's own count when an
// instrument of a later session is installed: the runtime connects at no
// lower generation, and a session the engine has passed ends for one in the
// engine's generation, whose events the engine takes.
TEST(HyperliquidLiveRuntime, ConnectsInTheEnginesGenerationWhenItIsAhead) {
  HyperliquidTestServer server;
  Harness harness(server.url(), &server.anchors());
  HyperliquidSubscriptionState books{{}, {}, {instrument("BTC")}};
  books.session_generation = 3;
  harness.request(books);
  harness.expect_next(Kind::SessionStarted, 3);
  harness.expect_next(Kind::SessionStreaming, 3);
  harness.until(Kind::Depth);
  EXPECT_EQ(harness.generation(), 3u);

  books.session_generation = 7;
  harness.request(books);
  const auto ended = harness.until(Kind::SessionEnded);
  ASSERT_FALSE(ended.empty());
  EXPECT_EQ(ended.back().session_generation, 3u);
  harness.expect_next(Kind::SessionStarted, 7);
  harness.expect_next(Kind::SessionStreaming, 7);
  EXPECT_EQ(harness.until(Kind::Depth).back().session_generation, 7u);

  // Once the engine follows, its generation ends nothing: new demand goes to
  // the same session.
  HyperliquidSubscriptionState trades_too{{}, {instrument("BTC")}, {instrument("BTC")}};
  trades_too.session_generation = 7;
  harness.request(trades_too);
  for (const HyperliquidLiveEvent& event : harness.until(Kind::Trades)) {
    EXPECT_NE(event.kind, Kind::SessionEnded);
    EXPECT_EQ(event.session_generation, 7u);
  }
  EXPECT_EQ(server.connections(), 2u);
}

TEST(HyperliquidLiveRuntime, ReconnectsAfterADroppedSessionAndAFailedConnect) {
  {
    HyperliquidTestServer server({ServerMode::DropAfterSubscribe});
    Harness harness(server.url(), &server.anchors());
    harness.request(HyperliquidSubscriptionState{{}, {}, {instrument("ETH")}});
    harness.expect_next(Kind::SessionStarted, 1);
    harness.expect_next(Kind::SessionStreaming, 1);
    harness.expect_next(Kind::SessionEnded, 1);
    harness.expect_next(Kind::SessionStarted, 2);
    harness.expect_next(Kind::SessionStreaming, 2);
    EXPECT_EQ(harness.until(Kind::Depth).back().session_generation, 2u);
  }
  Harness harness("wss://localhost:" + std::to_string(closed_port()) + "/ws", nullptr);
  harness.request(HyperliquidSubscriptionState{{}, {instrument("ETH")}, {}});
  harness.expect_next(Kind::SessionStarted, 1);
  harness.expect_next(Kind::SessionRecovering, 1);
  harness.expect_next(Kind::SessionEnded, 1);
  harness.expect_next(Kind::SessionStarted, 2);
}

// No route to the service: each attempt says why it failed, and the
// runtime keeps trying.
TEST(HyperliquidLiveRuntime, AFailedConnectSaysWhy) {
  SilentListener silent;
  struct Case {
    std::string_view name;
    std::string url;
    std::string_view reason;
  };
  const Case kCases[] = {
      // A label over 63 bytes is refused by the resolver itself, so the
      // case sends no query off the machine.
      {"a name that does not resolve", "wss://" + std::string(64, 'a') + ".test/ws",
       HYPERLIQUID_HOST_UNRESOLVED},
      {"a closed loopback port", "wss://127.0.0.1:" + std::to_string(closed_port()) + "/ws",
       HYPERLIQUID_CONNECTION_REFUSED},
      {"a server that accepts and never answers", "wss://127.0.0.1:" + std::to_string(silent.port()) + "/ws",
       HYPERLIQUID_HANDSHAKE_FAILED},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Timing timing;
    timing.connect_timeout = 300ms;
    Harness harness(c.url, nullptr, timing);
    harness.request(HyperliquidSubscriptionState{{}, {instrument("ETH")}, {}});
    for (std::uint64_t generation : {1u, 2u}) {
      harness.expect_next(Kind::SessionStarted, generation);
      const auto failed = harness.next();
      ASSERT_TRUE(failed);
      EXPECT_EQ(failed->kind, Kind::SessionRecovering);
      EXPECT_EQ(payload<std::string>(*failed), c.reason);
      harness.expect_next(Kind::SessionEnded, generation);
    }
  }
}

// Failed attempts in a row wait the provider's delay, then twice as long
// each time, up to 32 times the delay.
TEST(HyperliquidLiveRuntime, ReconnectsBackOffAfterEachFailedAttempt) {
  const foundation::Duration base = 250ms;
  const int factors[] = {1, 1, 2, 4, 8, 16, 32, 32, 32};
  for (std::uint32_t failures = 0; failures < std::size(factors); ++failures)
    EXPECT_EQ(hyperliquid_reconnect_delay(base, failures), base * factors[failures]) << failures;
  EXPECT_EQ(hyperliquid_reconnect_delay(foundation::Duration::max() / 3, 3), foundation::Duration::max());

  // The runtime waits them: each start comes no sooner than the waits
  // before it allow, counted from before the first attempt, so that an
  // event the test takes late cannot make a wait look short.
  Timing timing;
  timing.reconnect = {0, 20'000'000};
  Harness harness("wss://127.0.0.1:" + std::to_string(closed_port()) + "/ws", nullptr, timing);
  const auto asked = std::chrono::steady_clock::now();
  harness.request(HyperliquidSubscriptionState{{}, {instrument("ETH")}, {}});
  std::vector<std::chrono::steady_clock::time_point> starts;
  while (starts.size() < 7) {
    const auto event = harness.next();
    ASSERT_TRUE(event);
    if (event->kind == Kind::SessionStarted)
      starts.push_back(std::chrono::steady_clock::now());
  }
  std::chrono::milliseconds waited{0};
  for (std::size_t i = 1; i < starts.size(); ++i) {
    SCOPED_TRACE(i);
    waited += std::chrono::milliseconds(20 * factors[i]);
    EXPECT_GE(starts[i] - asked, waited);
  }
}

// A connection cut in the middle of a frame ends its session; the runtime
// reconnects and streams again.
TEST(HyperliquidLiveRuntime, AFrameCutOffEndsTheSessionAndTheNextOneStreams) {
  HyperliquidTestServer server({ServerMode::CutFrameAfterSubscribe});
  Harness harness(server.url(), &server.anchors());
  harness.request(HyperliquidSubscriptionState{{}, {}, {instrument("ETH")}});
  harness.expect_next(Kind::SessionStarted, 1);
  harness.expect_next(Kind::SessionStreaming, 1);
  harness.expect_next(Kind::SessionEnded, 1);
  harness.expect_next(Kind::SessionStarted, 2);
  harness.expect_next(Kind::SessionStreaming, 2);
  EXPECT_EQ(harness.until(Kind::Depth).back().session_generation, 2u);
}

TEST(HyperliquidLiveRuntime, DropsASilentSessionWithOnePingOutstanding) {
  HyperliquidTestServer server({ServerMode::StallAfterSubscribe});
  Timing timing;
  timing.ping_interval = 50ms;
  timing.idle_limit = 500ms;
  timing.reconnect = {5, 0};
  Harness harness(server.url(), &server.anchors(), timing);
  harness.request(HyperliquidSubscriptionState{{}, {instrument("ETH")}, {}});
  harness.expect_next(Kind::SessionStarted, 1);
  harness.expect_next(Kind::SessionStreaming, 1);
  const auto start = std::chrono::steady_clock::now();
  harness.expect_next(Kind::SessionEnded, 1);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 400ms);
  EXPECT_EQ(count_of(server.received(), R"({"method":"ping"})"), 1u);
}

// The server answers pings but has no market for these coins: nothing else
// arrives, so only the runtime's own deadlines and the requests end a read.
TEST(HyperliquidLiveRuntime, AQuietSessionPingsOnScheduleAndTakesRequestsAtOnce) {
  HyperliquidTestServer server;
  {
    Timing timing;
    timing.ping_interval = 150ms;
    Harness harness(server.url(), &server.anchors(), timing);
    harness.request(HyperliquidSubscriptionState{{}, {instrument("XYZ")}, {}});
    harness.expect_next(Kind::SessionStarted, 1);
    harness.expect_next(Kind::SessionStreaming, 1);
    std::vector<std::chrono::steady_clock::time_point> answered;
    while (answered.size() < 3) {
      const auto event = harness.next();
      ASSERT_TRUE(event);
      if (event->kind == Kind::Heartbeat) {
        EXPECT_TRUE(payload<std::optional<std::uint64_t>>(*event).has_value());
        answered.push_back(std::chrono::steady_clock::now());
      }
    }
    // The first ping goes out at once, each later one an interval after it.
    EXPECT_GE(answered[2] - answered[0], 250ms);
  }
  // A 20 s ping: a request must end the read that waits for it.
  Harness harness(server.url(), &server.anchors());
  harness.request(HyperliquidSubscriptionState{{}, {instrument("XYZ")}, {}});
  harness.expect_next(Kind::SessionStarted, 1);
  harness.expect_next(Kind::SessionStreaming, 1);
  harness.request(HyperliquidSubscriptionState{{}, {instrument("QQQ"), instrument("XYZ")}, {}});
  EXPECT_TRUE(foundation::poll_until(foundation::Deadline::after(2s), [&] {
    return count_of(server.received(), subscribe(R"({"type":"trades","coin":"QQQ"})")) == 1;
  }));
  harness.request(LiveStop{});
  const auto seen = harness.until(Kind::SessionEnded);
  EXPECT_EQ(seen.back().session_generation, 1u);
}

TEST(HyperliquidLiveRuntime, HundredthMalformedFrameEndsTheSession) {
  HyperliquidTestServer server({ServerMode::Misbehave});
  Harness harness(server.url(), &server.anchors());
  test_support::StderrCapture capture;
  harness.request(HyperliquidSubscriptionState{{}, {}, {instrument("BTC")}});
  harness.expect_next(Kind::SessionStarted, 1);
  harness.expect_next(Kind::SessionStreaming, 1);
  const auto seen = harness.until(Kind::SessionEnded);
  const std::string errors = capture.take();
  std::string expected;
  for (int count : {1, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100})
    expected += "Torvelane engine Hyperliquid feed dropped malformed data (" + std::to_string(count) +
                " this connection)\n";
  EXPECT_EQ(errors, expected);
  EXPECT_EQ(seen.size(), 1u);
}

TEST(HyperliquidLiveRuntime, StopsPromptlyAndReportsOnlyAnUnexpectedEnd) {
  {
    Harness harness("wss://localhost:" + std::to_string(closed_port()) + "/ws", nullptr,
                    Timing{20s, 45s, {10, 0}});
    // Nothing wanted yet: no connection, no event.
    EXPECT_FALSE(harness.next(150ms));
    harness.request(HyperliquidSubscriptionState{{}, {instrument("ETH")}, {}});
    harness.until(Kind::SessionEnded);
    // Well under any of the runtime's own waits (the 15 s connect, the 20 s
    // ping), with room for a loaded machine.
    EXPECT_LT(harness.stop_and_join(), 1s);
    EXPECT_FALSE(harness.status()->status_text());
  }
  Harness harness("wss://localhost:" + std::to_string(closed_port()) + "/ws", nullptr);
  harness.close_events();
  harness.request(HyperliquidSubscriptionState{{}, {instrument("ETH")}, {}});
  EXPECT_TRUE(foundation::poll_until(foundation::Deadline::after(5s),
                                     [&] { return harness.status()->status_text().has_value(); }));
  EXPECT_EQ(harness.status()->status_text(), std::string(HYPERLIQUID_PROVIDER_STOPPED_UNEXPECTEDLY));
}

}  // namespace
}  // namespace torvelane::market_runtime
