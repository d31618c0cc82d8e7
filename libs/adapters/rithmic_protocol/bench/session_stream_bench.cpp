// LastTrade frames from the test gateway's encoder over one loopback TLS
// WebSocket, each read by receive_message, applied by the session worker to
// its market state and queued in the callback sink, while a consumer thread
// pops the queue: messages per second end to end (budget: 100,000).
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "../tests/rithmic_test_gateway.hpp"
#include "net_testing/test_peers.hpp"
#include "rithmic_protocol/session_receive.hpp"
#include "rithmic_protocol/session_worker.hpp"

namespace {

using namespace std::chrono_literals;
using namespace torvelane;
using namespace torvelane::rithmic_protocol;

constexpr int kFramesPerWrite = 256;

// The server's handler captures this and reads frames from it, so a Gateway must stay at the
// address where it was built. The server is declared last and is therefore destroyed before the
// text it sends.
struct Gateway {
  net::testing::TestCertificateAuthority authority{"rithmic stream bench root"};
  std::string frames;
  std::unique_ptr<net::testing::WebSocketTestServer> server;

  Gateway() {
    for (int i = 0; i < kFramesPerWrite; ++i) {
      // Prices cycle through eight quarter steps from 5000.25 to 5002.00 and sizes through 1 to 5,
      // so neighbouring trades differ: i = 9 gives 5000.50 and size 5.
      RithmicTrade trade{"ESZ6",
                         "CME",
                         5000.25 + 0.25 * (i % 8),
                         {1'765'800'000, static_cast<std::uint32_t>(i)},
                         static_cast<std::uint32_t>(1 + i % 5),
                         false,
                         TradeAggressor::Buy};
      const auto bytes = testing::gateway_frames::last_trade(trade);
      // 0x2 is the WebSocket opcode for a binary message. Framing happens once here, leaving the
      // handler only raw bytes to repeat.
      frames += net::testing::server_frame(0x2, std::string(bytes.begin(), bytes.end()));
    }
    server = std::make_unique<net::testing::WebSocketTestServer>(
        net::testing::WebSocketServerOptions{authority.issue_localhost(), true,
                                             net::testing::HandshakeMode::Accept},
        [this](net::testing::ServerConnection& connection) {
          while (connection.write_raw(frames)) {
          }
        });
  }
};

// The stream path sends nothing.
class NoRequests final : public RequestSink {
 public:
  foundation::Result<void, SessionFailureKind> send(const RithmicRequest&) override {
    return foundation::fail(SessionFailureKind::ConnectionLost);
  }
};

// Symbol and exchange must match those in the gateway's trades, and only last trades are
// subscribed.
RithmicInstrumentEntry es_future() {
  RithmicInstrumentEntry entry;
  entry.instrument = {25, "rithmic:CME:ESZ6", "ESZ6", "ESZ6", "CME", 2, 0};
  entry.entitlement_id = "cme-live";
  entry.last_trades = true;
  return entry;
}

void BM_LastTradeThroughWorkerToConsumer(benchmark::State& state) {
  // The library may call this function several times while it settles the iteration count. Being
  // static, the certificate and frames are made once, while each call opens its own connection.
  static Gateway gateway;
  const RithmicEndpoint endpoint{"wss://localhost:" + std::to_string(gateway.server->port()) + "/",
                                 "localhost", gateway.server->port()};
  auto tls = build_tls_client_config(gateway.authority.anchors());
  auto connection =
      tls ? websocket_connect(endpoint, RithmicTransportSettings{},
                              std::make_shared<std::atomic<bool>>(false), nullptr, std::move(*tls))
          : foundation::fail(SessionFailureKind::TlsFailed);
  if (!connection) {
    state.SkipWithError("connect failed");
    return;
  }
  LoggedInSession session{std::move(*connection), 60s, RithmicTransportSettings{}, REQUEST_MARKER_NONE};

  RithmicSessionConfig config;
  config.instruments = {es_future()};
  CallbackSinkLimits limits;
  limits.capacity = 8'192;
  auto sink = CallbackSink::create(limits);
  NoRequests requests;
  std::uint8_t marker = REQUEST_MARKER_NONE;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  // The environment holds plain pointers to config, sink, requests and marker, so these locals are
  // declared before the worker and outlive it.
  const WorkerEnvironment environment{&config, 1, 1, stop, sink.get(), &requests, &marker, 60s};
  SessionWorker worker(environment, foundation::MonotonicClock::now());

  std::atomic<bool> consuming{true};
  std::atomic<std::uint64_t> consumed{0};
  // Relaxed ordering is enough because the flag and the counter guard no other data; the join
  // below makes the final count visible.
  std::thread consumer([&] {
    while (consuming.load(std::memory_order_relaxed)) {
      if (sink->pop_callback_event())
        consumed.fetch_add(1, std::memory_order_relaxed);
      else
        std::this_thread::yield();
    }
  });
  const auto deadline = foundation::MonotonicClock::now() + 1h;
  for (auto _ : state) {
    auto message = receive_message(session, deadline);
    if (!message) {
      state.SkipWithError("read failed");
      // Leaves the loop instead of returning, since destroying a thread that was not joined would
      // terminate the process.
      break;
    }
    if (auto ended = worker.take_message(std::move(*message), foundation::MonotonicClock::now(), true)) {
      state.SkipWithError("the worker ended (the consumer fell behind the queue)");
      break;
    }
  }
  // The consumer may stop with events still queued, so the consumed counter can end below the
  // number of messages processed.
  consuming.store(false);
  consumer.join();
  state.counters["consumed"] = static_cast<double>(consumed.load());
  state.SetItemsProcessed(state.iterations());
}
// Wall time is measured because the work spans several threads and the reading thread also waits
// on the socket, which its CPU time would miss.
BENCHMARK(BM_LastTradeThroughWorkerToConsumer)->UseRealTime();

}  // namespace
