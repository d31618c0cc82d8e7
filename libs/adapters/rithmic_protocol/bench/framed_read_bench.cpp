// 64-byte binary R|Protocol frames read through read_binary_frame over one
// loopback TLS WebSocket: frames per second and heap allocations per frame
// (the shared payload block is the one the budget allows). The server writes
// batches of prebuilt frames, so its side allocates nothing per frame.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "alloc_counter.hpp"
#include "net_testing/test_peers.hpp"
#include "rithmic_protocol/framed_io.hpp"

namespace {

using namespace std::chrono_literals;
using namespace torvelane;
using namespace torvelane::rithmic_protocol;

constexpr std::size_t kFrameBytes = 64;
constexpr int kFramesPerWrite = 256;

struct Peer {
  net::testing::TestCertificateAuthority authority{"rithmic bench root"};
  std::string frames;
  std::unique_ptr<net::testing::WebSocketTestServer> server;

  Peer() {
    // A last-trade sized payload behind the template id field.
    std::string payload = "\x98\xb6\x4b\x96\x01";
    payload.resize(kFrameBytes, 'x');
    for (int i = 0; i < kFramesPerWrite; ++i)
      frames += net::testing::server_frame(0x2, payload);
    server = std::make_unique<net::testing::WebSocketTestServer>(
        net::testing::WebSocketServerOptions{authority.issue_localhost(), true,
                                             net::testing::HandshakeMode::Accept},
        [this](net::testing::ServerConnection& connection) {
          while (connection.write_raw(frames)) {
          }
        });
  }
};

void BM_ReadBinaryFrame64(benchmark::State& state) {
  static Peer peer;
  const RithmicEndpoint endpoint{"wss://localhost:" + std::to_string(peer.server->port()) + "/", "localhost",
                                 peer.server->port()};
  auto tls = build_tls_client_config(peer.authority.anchors());
  auto connection =
      tls ? websocket_connect(endpoint, RithmicTransportSettings{},
                              std::make_shared<std::atomic<bool>>(false), nullptr, std::move(*tls))
          : foundation::fail(SessionFailureKind::TlsFailed);
  if (!connection) {
    state.SkipWithError("connect failed");
    return;
  }
  const auto deadline = foundation::MonotonicClock::now() + 1h;
  connection->set_deadline(deadline);
  // Warm: the client's buffers reach their size before counting starts.
  for (int i = 0; i < 1000; ++i)
    (void)read_binary_frame(*connection, deadline);
  const std::uint64_t allocations_before = bench::heap_allocations();
  for (auto _ : state) {
    auto frame = read_binary_frame(*connection, deadline);
    if (!frame || frame->size != kFrameBytes) {
      state.SkipWithError("read failed");
      return;
    }
    benchmark::DoNotOptimize(frame->bytes.get());
  }
  state.counters["allocations_per_frame"] =
      static_cast<double>(bench::heap_allocations() - allocations_before) /
      static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadBinaryFrame64)->UseRealTime();

}  // namespace
