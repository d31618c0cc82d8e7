// The R|Protocol test gateway: a loopback TLS WebSocket server on 127.0.0.1
// (ephemeral port, test certificate authority) that runs one script per
// connection, step by step: expect a request, answer, ping, send a text frame,
// close, drop the TCP connection, stall, split a frame, hold the connection
// open. It records every request it reads and the peak of connections whose
// script is running. Test-side encoders of the gateway's answers and a
// decoder of the client's requests, independent of the codec, come with it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/trust_anchors.hpp"
#include "net_testing/test_peers.hpp"
#include "rithmic_protocol/bar_message.hpp"
#include "rithmic_protocol/market_data.hpp"
#include "rithmic_protocol/reference_data.hpp"
#include "rithmic_protocol/session_config.hpp"
#include "wire_test_support.hpp"

namespace torvelane::rithmic_protocol::testing {

// One protobuf field as the client sent it.
struct WireField {
  std::uint32_t number = 0;
  std::uint32_t wire_type = 0;
  std::uint64_t varint = 0;
  std::string bytes;
};

// A request as the gateway read it: the raw frame and its fields.
struct RecordedRequest {
  std::string frame;
  std::vector<WireField> fields;
  std::int32_t template_id = 0;

  std::optional<std::string> text(std::uint32_t field) const;
  std::optional<std::uint64_t> varint(std::uint32_t field) const;
};
// Walks a frame's fields; nullopt when it is no well-formed protobuf message.
std::optional<RecordedRequest> decode_request(std::string_view frame);

// What a bar replay request (202 time bars, 206 trade bars) must carry.
struct ReplayExpectation {
  std::int32_t template_id = 202;
  std::string symbol;
  std::string exchange;
  // 202: the wire's bar type (1 seconds, 2 minutes, 3 days, 4 weeks).
  std::int32_t bar_type = 2;
  // 202: units per bar.
  std::int32_t period = 0;
  // 206: trades per bar in decimal.
  std::string type_specifier;
  std::int32_t start = 0;
  std::int32_t finish = 0;
  std::int32_t max_count = 0;
};
// The first field of a replay request that differs from the expectation, or
// (without one) that a replay cannot go without; nullopt when it is sound.
std::optional<std::string> replay_request_fault(const RecordedRequest& request,
                                                const ReplayExpectation* expected);

class GatewayScript {
 public:
  // Reads the next message and checks it as a replay request with these
  // fields; the script ends at the first difference.
  GatewayScript& expect_replay(const ReplayExpectation& expected);
  // Reads the next message and records it; the script ends if it is not a
  // binary frame with this template id (0: any).
  GatewayScript& expect(std::int32_t template_id = 0);
  GatewayScript& answer(const Bytes& frame);
  GatewayScript& ping(std::string_view payload = "hb");
  GatewayScript& text(std::string_view text);
  GatewayScript& close();
  GatewayScript& drop();
  GatewayScript& stall(std::chrono::milliseconds duration);
  // The binary frame written in two parts with a pause between them.
  GatewayScript& split(const Bytes& frame, std::size_t cut, std::chrono::milliseconds pause);
  // Raw bytes into the stream (a hand-made frame).
  GatewayScript& raw(std::string_view bytes);
  // Keeps the connection open until the gateway stops; the script counts as
  // running meanwhile.
  GatewayScript& hold_open();
  // Reads until the client's close frame (counted) or the end of the
  // connection; a request met meanwhile is recorded.
  GatewayScript& expect_close();
  // The answer once for each of `count` requests (any template).
  GatewayScript& answer_each(std::size_t count, const Bytes& frame);
  // Reads one request for each reply and answers it with the reply of its
  // template id, in whatever order the requests come (the script ends at a
  // template with no reply left): for requests that two threads of the client
  // send independently.
  GatewayScript& answer_in_any_order(std::vector<std::pair<std::int32_t, Bytes>> replies);

  struct Step;
  const std::vector<std::shared_ptr<const Step>>& steps() const { return steps_; }

 private:
  std::vector<std::shared_ptr<const Step>> steps_;
};

// The upgrade request of one connection, header names in lower case.
struct UpgradeRequest {
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;

  std::optional<std::string> header(std::string_view lower_case_name) const;
};

struct GatewayOptions {
  net::testing::HandshakeMode mode = net::testing::HandshakeMode::Accept;
  // Serve a chain of an authority the client does not trust.
  bool untrusted_chain = false;
};

class RithmicTestGateway {
 public:
  // Connection i runs scripts[i], the last script once the list runs out.
  explicit RithmicTestGateway(std::vector<GatewayScript> scripts, GatewayOptions options = {});
  ~RithmicTestGateway();
  RithmicTestGateway(const RithmicTestGateway&) = delete;
  RithmicTestGateway& operator=(const RithmicTestGateway&) = delete;

  std::uint16_t port() const;
  // "wss://<host>:<port>/" for the given host name.
  RithmicEndpoint endpoint(std::string_view host = "localhost") const;
  // The authority that issued the gateway's certificate.
  net::TrustAnchors anchors() const;

  std::vector<RecordedRequest> requests() const;
  // One per accepted connection, in the order their scripts started.
  std::vector<UpgradeRequest> upgrade_requests() const;
  std::size_t connections() const;
  // When each connection's script started and when a script dropped its
  // connection, in order: the gateway's own clock, so a test can time what
  // the client did between them however late it heard of either.
  std::vector<std::chrono::steady_clock::time_point> script_starts() const;
  std::vector<std::chrono::steady_clock::time_point> drops() const;
  std::size_t peak_open_connections() const;
  std::size_t open_connections() const;
  // Close frames the clients sent, as expect_close saw them.
  std::size_t close_frames() const;
  // Every replay request read is checked (replay_request_fault); the
  // differences found, one text each.
  std::vector<std::string> replay_faults() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Encoders of the gateway's answers.
namespace gateway_frames {

Bytes system_info(const std::vector<std::string>& systems, std::string_view rp_code = "0");
Bytes login(std::string_view rp_code = "0", double heartbeat_interval = 60.0,
            std::string_view template_version = "3.9");
Bytes logout(std::string_view rp_code = "0");
Bytes heartbeat(std::string_view rp_code = "0");
Bytes reject(std::string_view rp_code = "1");
Bytes forced_logout();
Bytes market_data_update(std::string_view rp_code = "0");
Bytes depth_by_order_updates(std::string_view rp_code = "0");
Bytes last_trade(std::string_view symbol, std::string_view exchange, double price, std::int32_t size,
                 std::int32_t ssboe, std::int32_t usecs);
// A binary frame of exactly `size` bytes carrying `template_id` and padding.
Bytes sized(std::int32_t template_id, std::size_t size);

// Instrument answers (15, 110). Optional fields are written only when set.
Bytes reference_data(const RithmicReferenceData& data);
// A refused reference-data request: a non-zero code with its text.
Bytes reference_data_rejected(std::string_view code = "7", std::string_view text = "no such instrument");
Bytes search_result(const RithmicSearchResult& hit);
Bytes search_completed(bool success);

// Bars: live (250, 251) or replayed (203, 207, marked with the handler's code
// "0"), and the end of a replay. A tick bar whose keys all have empty
// sequence texts is written without sequence numbers, as gateways that do
// not number their keys send it.
Bytes time_bar(const TimeBarRecord& bar, bool replayed);
Bytes tick_bar(const TickBarRecord& bar, bool replayed);
Bytes bar_replay_completed(BarKind kind, bool success);

// Market data (150, 151, 156, 116, 160, 161) from the records the codec
// decodes them into. A quote side is written as its variant says (updated:
// presence bit and values; cleared: clear bit; unchanged: nothing); a book
// writes order counts and implicit sizes only when every level has them.
Bytes last_trade(const RithmicTrade& trade);
Bytes best_bid_offer(const RithmicQuote& quote);
Bytes order_book(const RithmicOrderBook& book);
// Data frames carry the handler's code "0"; the end frame "0" when complete.
Bytes depth_snapshot(const RithmicDepthSnapshot& snapshot);
Bytes depth_by_order(const RithmicDepthByOrder& message);
Bytes depth_by_order_end(const RithmicDepthByOrderEnd& end);

}  // namespace gateway_frames

}  // namespace torvelane::rithmic_protocol::testing
