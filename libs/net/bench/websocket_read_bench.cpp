// Frames received per second over one loopback TLS WebSocket: text frames of
// 2 KB (a book update) and of 1 MiB (a snapshot) from the Beast test server,
// read by the session (stepped event loop, deadline per read) with and
// without its input buffer (read_buffer_bytes 65,536 and 0), and, for
// comparison in the same run, by a plain synchronous Beast TLS client on the
// same server.
#include <benchmark/benchmark.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <cstdio>
#include <cstdlib>
#include <map>

#include "net/websocket_session.hpp"
#include "net_testing/test_peers.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using namespace std::chrono_literals;
using namespace torvelane;

// Each write of the server carries about this much, whole frames only.
constexpr std::size_t kBytesPerWrite = 64 * 1024;

struct Peer {
  net::testing::TestCertificateAuthority authority{"torvelane bench root"};
  net::TrustAnchors anchors = authority.anchors();
  std::string frames;
  std::unique_ptr<net::testing::WebSocketTestServer> server;

  explicit Peer(std::size_t frame_bytes) {
    // Realistic text: a JSON-like payload of printable bytes.
    std::string payload = R"({"channel":"l2Book","data":{"coin":"BTC","levels":[)";
    while (payload.size() < frame_bytes - 2)
      payload += R"({"px":"97123.5","sz":"0.0213","n":3},)";
    payload.resize(frame_bytes - 2);
    payload += "]}";
    do
      frames += net::testing::server_frame(0x1, payload);
    while (frames.size() < kBytesPerWrite);
    server = std::make_unique<net::testing::WebSocketTestServer>(
        net::testing::WebSocketServerOptions{authority.issue_localhost(), true,
                                             net::testing::HandshakeMode::Accept},
        [this](net::testing::ServerConnection& connection) {
          while (connection.write_raw(frames)) {
          }
        });
  }
};

Peer& peer(std::size_t frame_bytes) {
  static std::map<std::size_t, std::unique_ptr<Peer>> peers;
  auto& slot = peers[frame_bytes];
  if (!slot)
    slot = std::make_unique<Peer>(frame_bytes);
  return *slot;
}

void BM_SessionReadsTextFrames(benchmark::State& state) {
  auto& p = peer(static_cast<std::size_t>(state.range(0)));
  const std::string url = p.server->url("localhost");
  net::WebSocketConnectRequest request;
  request.url = url;
  request.timeout = 5s;
  request.anchors = &p.anchors;
  request.options.read_buffer_bytes = static_cast<std::size_t>(state.range(1));
  auto session = net::connect_websocket(request);
  if (!session) {
    state.SkipWithError("connect failed");
    return;
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    session->set_read_deadline(foundation::MonotonicClock::now() + 2s);
    auto message = session->read();
    if (!message) {
      state.SkipWithError("read failed");
      return;
    }
    bytes += message->payload.size();
    benchmark::DoNotOptimize(message->payload.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_SessionReadsTextFrames)
    ->ArgsProduct({{2048, 1 << 20}, {65'536, 0}})
    ->ArgNames({"frame", "read_buffer"})
    ->UseRealTime();

void BM_PlainSyncBeastReadsTextFrames(benchmark::State& state) {
  auto& p = peer(static_cast<std::size_t>(state.range(0)));
  asio::io_context io;
  asio::ssl::context tls(asio::ssl::context::tls_client);
  tls.add_certificate_authority(asio::buffer(p.authority.certificate_pem()));
  tls.set_verify_mode(asio::ssl::verify_peer);
  // Without permessage-deflate, as the session's own stream is built.
  beast::websocket::stream<asio::ssl::stream<asio::ip::tcp::socket>, false> ws(io, tls);
  beast::error_code ec;
  asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), p.server->port());
  beast::get_lowest_layer(ws).connect(endpoint, ec);
  if (!ec)
    beast::get_lowest_layer(ws).set_option(asio::ip::tcp::no_delay(true), ec);
  SSL_set_tlsext_host_name(ws.next_layer().native_handle(), "localhost");
  ws.next_layer().set_verify_callback(asio::ssl::host_name_verification("localhost"));
  if (!ec)
    ws.next_layer().handshake(asio::ssl::stream_base::client, ec);
  if (!ec)
    ws.handshake("localhost", "/ws", ec);
  if (ec) {
    state.SkipWithError("connect failed");
    return;
  }
  ws.read_message_max(4'194'304);
  beast::flat_buffer buffer;
  std::size_t bytes = 0;
  for (auto _ : state) {
    ws.read(buffer, ec);
    if (ec) {
      state.SkipWithError("read failed");
      return;
    }
    // Copied out like the session's owned message, so both do the same work.
    std::string payload = beast::buffers_to_string(buffer.data());
    bytes += payload.size();
    benchmark::DoNotOptimize(payload.data());
    buffer.consume(buffer.size());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_PlainSyncBeastReadsTextFrames)->Arg(2048)->Arg(1 << 20)->ArgName("frame")->UseRealTime();

}  // namespace
