#include "rithmic_test_gateway.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace torvelane::rithmic_protocol::testing {

namespace {

constexpr std::uint32_t TEMPLATE_ID = 154467;
constexpr std::uint32_t RP_CODE = 132766;
constexpr std::uint32_t SYSTEM_NAME = 153628;
constexpr std::uint32_t HEARTBEAT_INTERVAL = 153633;
constexpr std::uint32_t TEMPLATE_VERSION = 153634;
constexpr std::uint32_t SYMBOL = 110100;
constexpr std::uint32_t EXCHANGE = 110101;
constexpr std::uint32_t TRADE_PRICE = 100006;
constexpr std::uint32_t TRADE_SIZE = 100178;
constexpr std::uint32_t SSBOE = 150100;
constexpr std::uint32_t USECS = 150101;
constexpr std::uint32_t PADDING = 999;

std::string as_text(const Bytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::optional<std::uint64_t> read_varint(std::string_view frame, std::size_t& at) {
  std::uint64_t value = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (at >= frame.size())
      return std::nullopt;
    const auto byte = static_cast<std::uint8_t>(frame[at++]);
    value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
    if ((byte & 0x80) == 0)
      return value;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> RecordedRequest::text(std::uint32_t field) const {
  for (const WireField& f : fields) {
    if (f.number == field && f.wire_type == 2)
      return f.bytes;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> RecordedRequest::varint(std::uint32_t field) const {
  for (const WireField& f : fields) {
    if (f.number == field && f.wire_type == 0)
      return f.varint;
  }
  return std::nullopt;
}

std::optional<RecordedRequest> decode_request(std::string_view frame) {
  RecordedRequest request;
  request.frame = std::string(frame);
  std::size_t at = 0;
  while (at < frame.size()) {
    const auto key = read_varint(frame, at);
    if (!key)
      return std::nullopt;
    WireField field;
    field.number = static_cast<std::uint32_t>(*key >> 3);
    field.wire_type = static_cast<std::uint32_t>(*key & 7);
    switch (field.wire_type) {
      case 0: {
        const auto value = read_varint(frame, at);
        if (!value)
          return std::nullopt;
        field.varint = *value;
        break;
      }
      case 1:
      case 5: {
        const std::size_t width = field.wire_type == 1 ? 8 : 4;
        if (frame.size() - at < width)
          return std::nullopt;
        field.bytes = std::string(frame.substr(at, width));
        at += width;
        break;
      }
      case 2: {
        const auto length = read_varint(frame, at);
        if (!length || *length > frame.size() - at)
          return std::nullopt;
        field.bytes = std::string(frame.substr(at, *length));
        at += *length;
        break;
      }
      default:
        return std::nullopt;
    }
    if (field.number == TEMPLATE_ID && field.wire_type == 0)
      request.template_id = static_cast<std::int32_t>(field.varint);
    request.fields.push_back(std::move(field));
  }
  return request;
}

struct GatewayScript::Step {
  enum class Kind : std::uint8_t {
    Expect,
    Answer,
    Ping,
    Text,
    Close,
    Drop,
    Stall,
    Split,
    Raw,
    HoldOpen,
    ExpectClose
  };
  Kind kind = Kind::Expect;
  std::string bytes;
  std::int32_t template_id = 0;
  std::size_t cut = 0;
  std::chrono::milliseconds duration{0};
};

namespace {

using Step = GatewayScript::Step;

std::shared_ptr<const Step> step(Step value) {
  return std::make_shared<const Step>(std::move(value));
}

}  // namespace

GatewayScript& GatewayScript::expect(std::int32_t template_id) {
  steps_.push_back(step({Step::Kind::Expect, {}, template_id, 0, {}}));
  return *this;
}
GatewayScript& GatewayScript::answer(const Bytes& frame) {
  steps_.push_back(step({Step::Kind::Answer, as_text(frame), 0, 0, {}}));
  return *this;
}
GatewayScript& GatewayScript::ping(std::string_view payload) {
  steps_.push_back(step({Step::Kind::Ping, std::string(payload), 0, 0, {}}));
  return *this;
}
GatewayScript& GatewayScript::text(std::string_view text) {
  steps_.push_back(step({Step::Kind::Text, std::string(text), 0, 0, {}}));
  return *this;
}
GatewayScript& GatewayScript::close() {
  steps_.push_back(step({Step::Kind::Close, {}, 0, 0, {}}));
  return *this;
}
GatewayScript& GatewayScript::drop() {
  steps_.push_back(step({Step::Kind::Drop, {}, 0, 0, {}}));
  return *this;
}
GatewayScript& GatewayScript::stall(std::chrono::milliseconds duration) {
  steps_.push_back(step({Step::Kind::Stall, {}, 0, 0, duration}));
  return *this;
}
GatewayScript& GatewayScript::split(const Bytes& frame, std::size_t cut, std::chrono::milliseconds pause) {
  steps_.push_back(step({Step::Kind::Split, net::testing::server_frame(0x2, as_text(frame)), 0, cut, pause}));
  return *this;
}
GatewayScript& GatewayScript::raw(std::string_view bytes) {
  steps_.push_back(step({Step::Kind::Raw, std::string(bytes), 0, 0, {}}));
  return *this;
}
GatewayScript& GatewayScript::expect_close() {
  steps_.push_back(step({Step::Kind::ExpectClose, {}, 0, 0, {}}));
  return *this;
}
GatewayScript& GatewayScript::answer_each(std::size_t count, const Bytes& frame) {
  for (std::size_t i = 0; i < count; ++i)
    expect().answer(frame);
  return *this;
}
GatewayScript& GatewayScript::hold_open() {
  steps_.push_back(step({Step::Kind::HoldOpen, {}, 0, 0, {}}));
  return *this;
}

struct RithmicTestGateway::Impl {
  Impl(std::vector<GatewayScript> connection_scripts, GatewayOptions gateway_options)
      : scripts(std::move(connection_scripts)),
        options(gateway_options),
        authority("Rithmic gateway test root"),
        stranger("Unknown test root"),
        server(
            net::testing::WebSocketServerOptions{
                (options.untrusted_chain ? stranger : authority).issue_localhost(), true, options.mode},
            [this](net::testing::ServerConnection& connection) { serve(connection); }) {}

  void serve(net::testing::ServerConnection& connection) {
    const GatewayScript* script = nullptr;
    {
      std::lock_guard lock(mutex);
      const std::size_t index = std::min(next_script++, scripts.size() - 1);
      script = scripts.empty() ? nullptr : &scripts[index];
      ++open;
      peak = std::max(peak, open);
      upgrades.push_back({connection.request_target(), connection.request_headers()});
    }
    if (script != nullptr)
      run(*script, connection);
    std::lock_guard lock(mutex);
    --open;
  }

  void run(const GatewayScript& script, net::testing::ServerConnection& connection) {
    using Kind = Step::Kind;
    for (const auto& s : script.steps()) {
      bool ok = true;
      switch (s->kind) {
        case Kind::Expect: {
          const auto message = connection.read_message();
          if (!message)
            return;
          auto request = decode_request(*message);
          if (!request)
            return;
          const bool wanted = s->template_id == 0 || request->template_id == s->template_id;
          {
            std::lock_guard lock(mutex);
            recorded.push_back(std::move(*request));
          }
          ok = wanted;
          break;
        }
        case Kind::Answer:
          ok = connection.send_binary(s->bytes);
          break;
        case Kind::Ping:
          ok = connection.send_ping(s->bytes);
          break;
        case Kind::Text:
          ok = connection.send_text(s->bytes);
          break;
        case Kind::Close:
          ok = connection.send_close();
          break;
        case Kind::Drop:
          connection.drop();
          return;
        case Kind::Stall:
          ok = connection.pause(s->duration);
          break;
        case Kind::Split:
          ok = connection.write_raw(std::string_view(s->bytes).substr(0, s->cut)) &&
               connection.pause(s->duration) &&
               connection.write_raw(std::string_view(s->bytes).substr(s->cut));
          break;
        case Kind::Raw:
          ok = connection.write_raw(s->bytes);
          break;
        case Kind::HoldOpen:
          (void)connection.pause(std::chrono::hours(1));
          return;
        case Kind::ExpectClose:
          for (;;) {
            const auto message = connection.read_message();
            if (!message)
              break;
            if (auto request = decode_request(*message)) {
              std::lock_guard lock(mutex);
              recorded.push_back(std::move(*request));
            }
          }
          if (connection.close_received()) {
            std::lock_guard lock(mutex);
            ++closes;
          }
          return;
      }
      if (!ok)
        return;
    }
  }

  std::vector<GatewayScript> scripts;
  GatewayOptions options;
  net::testing::TestCertificateAuthority authority;
  net::testing::TestCertificateAuthority stranger;
  mutable std::mutex mutex;
  std::size_t next_script = 0;
  std::size_t open = 0;
  std::size_t peak = 0;
  std::size_t closes = 0;
  std::vector<RecordedRequest> recorded;
  std::vector<UpgradeRequest> upgrades;
  // Last: stopped (joining every connection thread) before the rest goes.
  net::testing::WebSocketTestServer server;
};

RithmicTestGateway::RithmicTestGateway(std::vector<GatewayScript> scripts, GatewayOptions options)
    : impl_(std::make_unique<Impl>(std::move(scripts), options)) {}
RithmicTestGateway::~RithmicTestGateway() = default;

std::uint16_t RithmicTestGateway::port() const {
  return impl_->server.port();
}
RithmicEndpoint RithmicTestGateway::endpoint(std::string_view host) const {
  const std::string port_text = std::to_string(port());
  return {"wss://" + std::string(host) + ":" + port_text + "/", std::string(host), port()};
}
net::TrustAnchors RithmicTestGateway::anchors() const {
  return impl_->authority.anchors();
}
std::vector<RecordedRequest> RithmicTestGateway::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->recorded;
}
std::size_t RithmicTestGateway::connections() const {
  return impl_->server.connections();
}
std::vector<UpgradeRequest> RithmicTestGateway::upgrade_requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->upgrades;
}

std::optional<std::string> UpgradeRequest::header(std::string_view lower_case_name) const {
  for (const auto& [name, value] : headers) {
    if (name == lower_case_name)
      return value;
  }
  return std::nullopt;
}

std::size_t RithmicTestGateway::peak_open_connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->peak;
}
std::size_t RithmicTestGateway::open_connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->open;
}

std::size_t RithmicTestGateway::close_frames() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->closes;
}

namespace gateway_frames {

namespace {

FrameBuilder response(std::int32_t template_id, std::string_view rp_code) {
  FrameBuilder frame;
  frame.template_id(template_id).string(RP_CODE, rp_code);
  return frame;
}

}  // namespace

Bytes system_info(const std::vector<std::string>& systems, std::string_view rp_code) {
  FrameBuilder frame = response(17, rp_code);
  for (const auto& system : systems)
    frame.string(SYSTEM_NAME, system);
  return frame.bytes();
}
Bytes login(std::string_view rp_code, double heartbeat_interval, std::string_view template_version) {
  FrameBuilder frame = response(11, rp_code);
  frame.string(TEMPLATE_VERSION, template_version).double_value(HEARTBEAT_INTERVAL, heartbeat_interval);
  return frame.bytes();
}
Bytes logout(std::string_view rp_code) {
  return response(13, rp_code).bytes();
}
Bytes heartbeat(std::string_view rp_code) {
  return response(19, rp_code).bytes();
}
Bytes reject(std::string_view rp_code) {
  return response(75, rp_code).bytes();
}
Bytes forced_logout() {
  FrameBuilder frame;
  frame.template_id(77);
  return frame.bytes();
}
Bytes market_data_update(std::string_view rp_code) {
  return response(101, rp_code).bytes();
}
Bytes depth_by_order_updates(std::string_view rp_code) {
  return response(118, rp_code).bytes();
}
Bytes last_trade(std::string_view symbol, std::string_view exchange, double price, std::int32_t size,
                 std::int32_t ssboe, std::int32_t usecs) {
  FrameBuilder frame;
  frame.template_id(150)
      .string(SYMBOL, symbol)
      .string(EXCHANGE, exchange)
      .double_value(TRADE_PRICE, price)
      .int32(TRADE_SIZE, size)
      .int32(SSBOE, ssboe)
      .int32(USECS, usecs);
  return frame.bytes();
}
Bytes sized(std::int32_t template_id, std::size_t size) {
  FrameBuilder head;
  head.template_id(template_id);
  const std::size_t base = head.bytes().size() + varint_bytes((PADDING << 3) | 2).size();
  // The padding's length prefix takes 1 to 3 bytes for any size used here.
  for (std::size_t prefix = 1; prefix <= 3; ++prefix) {
    if (size < base + prefix)
      break;
    const std::size_t padding = size - base - prefix;
    if (varint_bytes(padding).size() == prefix) {
      head.string(PADDING, std::string(padding, 'p'));
      return head.bytes();
    }
  }
  return head.bytes();
}

}  // namespace gateway_frames

}  // namespace torvelane::rithmic_protocol::testing
