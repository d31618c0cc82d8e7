/*
 * Scripts the server side of a WebSocket conversation for tests and keeps notes on what the client
 * did. The builder methods append immutable steps to a script; the server then calls serve() for a
 * connection, which picks a script and lets run() carry out its steps in order until one fails or
 * ends it. Messages read on the way pass through decode_request(), and replay requests met by an
 * expect step also through replay_request_fault(). Connections share one set of counters and lists
 * behind a mutex, and the gateway's accessors hand out copies taken under that lock. The encoders
 * at the end build the frames that a test gives to answer() and its siblings before the gateway
 * starts.
 */
#include "rithmic_test_gateway.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "detail/field_ids.hpp"
#include "rithmic_protocol/envelope.hpp"

namespace torvelane::rithmic_protocol::testing {

namespace field = rithmic_protocol::detail::field;

namespace {

// Field number of the filler in sized(). Its length-delimited key, 999 * 8 + 2 = 7994, takes two
// varint bytes.
constexpr std::uint32_t PADDING = 999;

// The explicit length keeps zero bytes inside the frame, which a plain C string conversion would
// cut at.
std::string as_text(const Bytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Reads a base-128 varint, low seven bits first, and leaves `at` behind its last byte. For 0x96
// 0x01 it takes 22, then adds 1 << 7, giving 150. Input that ends in mid-varint yields nullopt,
// and so does a tenth byte that still has its continuation bit set. `at` has moved even then, so a
// caller has to give up on the frame.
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

// Takes the first field with this number and the length-delimited wire type; later repeats are
// found only by walking `fields`. A field of the right number but another wire type counts as
// absent.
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

// Each pass reads a key, then a value whose extent depends on the wire type. An empty frame
// decodes to a request without fields and with template id 0; one broken field discards the whole
// request.
std::optional<RecordedRequest> decode_request(std::string_view frame) {
  RecordedRequest request;
  request.frame = std::string(frame);
  std::size_t at = 0;
  while (at < frame.size()) {
    const auto key = read_varint(frame, at);
    if (!key)
      return std::nullopt;
    WireField field;
    // The key packs the field number above three bits of wire type: 0x0a is 10, so field 1 with
    // wire type 2.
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
        // `at` is at most the frame's size here, so the subtraction cannot wrap.
        if (frame.size() - at < width)
          return std::nullopt;
        field.bytes = std::string(frame.substr(at, width));
        at += width;
        break;
      }
      case 2: {
        const auto length = read_varint(frame, at);
        // Comparing the length with what is left, rather than adding it to `at`, keeps a huge
        // length from overflowing the sum and passing the check.
        if (!length || *length > frame.size() - at)
          return std::nullopt;
        field.bytes = std::string(frame.substr(at, *length));
        at += *length;
        break;
      }
      // Group markers (3 and 4) and the unassigned types end up here: without a known extent the
      // next key cannot be found.
      default:
        return std::nullopt;
    }
    // If the field is repeated, the last one sets the template id.
    if (field.number == TEMPLATE_ID_FIELD && field.wire_type == 0)
      request.template_id = static_cast<std::int32_t>(field.varint);
    request.fields.push_back(std::move(field));
  }
  return request;
}

namespace {

// Time bar and trade bar replay requests. run() uses this to check a replay even when the script
// has a plain expect().
bool is_replay(std::int32_t template_id) {
  return template_id == 202 || template_id == 206;
}

}  // namespace

// Checks run in a fixed order and the first failure is reported, so later differences stay hidden
// until it is gone. Without an expectation, fields must still be present, and the ones compared
// with constants must match them.
std::optional<std::string> replay_request_fault(const RecordedRequest& request,
                                                const ReplayExpectation* expected) {
  const bool time = request.template_id == 202;
  if (!is_replay(request.template_id))
    return "template " + std::to_string(request.template_id) + " is no replay";
  if (expected != nullptr && expected->template_id != request.template_id)
    return "template " + std::to_string(request.template_id);
  // A negative int32 travels as a sign-extended 64-bit varint. Keeping the low 32 bits restores
  // it: sixteen hex digits of f become 0xffffffff, which is -1.
  const auto int_field = [&](std::uint32_t number) -> std::optional<std::int32_t> {
    const auto value = request.varint(number);
    if (!value)
      return std::nullopt;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(*value));
  };
  // An empty text counts as missing even when the expectation holds an empty text, so an
  // expectation has to fill in every text that its template checks.
  const auto text_field = [&](std::uint32_t number, std::string_view name,
                              const std::optional<std::string>& wanted) -> std::optional<std::string> {
    const auto value = request.text(number);
    if (!value || value->empty())
      return std::string(name) + " missing";
    if (wanted && *value != *wanted)
      return std::string(name) + " " + *value;
    return std::nullopt;
  };
  const auto number_field = [&](std::uint32_t number, std::string_view name,
                                std::optional<std::int32_t> wanted) -> std::optional<std::string> {
    const auto value = int_field(number);
    if (!value)
      return std::string(name) + " missing";
    if (wanted && *value != *wanted)
      return std::string(name) + " " + std::to_string(*value);
    return std::nullopt;
  };
  // Reads one member of the expectation through a member pointer. The nullopt it gives without an
  // expectation makes the field checks test presence alone.
  const auto want = [&](auto member) -> std::optional<std::decay_t<decltype(expected->*member)>> {
    if (expected == nullptr)
      return std::nullopt;
    return expected->*member;
  };
  using X = ReplayExpectation;
  // From here each check runs only while `fault` is empty. Past the template check above, `!time`
  // can only mean 206.
  std::optional<std::string> fault = text_field(field::SYMBOL, "symbol", want(&X::symbol));
  if (!fault)
    fault = text_field(field::EXCHANGE, "exchange", want(&X::exchange));
  if (!fault && time)
    fault = number_field(field::BAR_TYPE, "bar_type", want(&X::bar_type));
  if (!fault && time)
    fault = number_field(field::BAR_TYPE_PERIOD, "bar_type_period", want(&X::period));
  // For trade bars the type and subtype are fixed at 1 rather than taken from the expectation,
  // whose bar_type applies to 202 alone.
  if (!fault && !time)
    fault = number_field(field::BAR_TYPE, "bar_type", 1);
  if (!fault && !time)
    fault = number_field(field::BAR_SUB_TYPE, "bar_sub_type", 1);
  if (!fault && !time)
    fault = text_field(field::BAR_TYPE_SPECIFIER, "bar_type_specifier", want(&X::type_specifier));
  if (!fault)
    fault = number_field(field::DIRECTION, "direction", 1);
  if (!fault)
    fault = number_field(field::TIME_ORDER, "time_order", 1);
  if (!fault)
    fault = number_field(field::START_INDEX, "start_index", want(&X::start));
  if (!fault)
    fault = number_field(field::FINISH_INDEX, "finish_index", want(&X::finish));
  if (!fault)
    fault = number_field(field::USER_MAX_COUNT, "user_max_count", want(&X::max_count));
  // An absent field stands in as 1 and so fails: the client has to send an explicit 0.
  if (!fault && request.varint(field::RESUME_BARS).value_or(1) != 0)
    fault = "resume_bars";
  // The dereferences rely on the start_index and finish_index checks above: with `fault` still
  // empty, both fields are present. Equal indexes pass, 0 to 0 included.
  if (!fault && (*int_field(field::START_INDEX) < 0 ||
                 *int_field(field::START_INDEX) > *int_field(field::FINISH_INDEX)))
    fault = "start after finish";
  return fault;
}

// One struct serves all kinds, and each kind reads just its own members: Expect uses template_id
// and replay, Split uses bytes, cut and duration, Stall uses duration, AnswerInAnyOrder uses
// replies. The builders fill it by position, so a new member belongs at the end, with a default,
// or every braced list below has to change.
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
    ExpectClose,
    AnswerInAnyOrder
  };
  Kind kind = Kind::Expect;
  std::string bytes;
  std::int32_t template_id = 0;
  std::size_t cut = 0;
  std::chrono::milliseconds duration{0};
  std::optional<ReplayExpectation> replay;
  std::vector<std::pair<std::int32_t, std::string>> replies{};
};

namespace {

using Step = GatewayScript::Step;

// Steps are const once made, so copies of a script can share them, also across connection threads
// that run the same script.
std::shared_ptr<const Step> step(Step value) {
  return std::make_shared<const Step>(std::move(value));
}

}  // namespace

GatewayScript& GatewayScript::expect(std::int32_t template_id) {
  steps_.push_back(step({Step::Kind::Expect, {}, template_id, 0, {}, std::nullopt}));
  return *this;
}
// The template id is stored twice, in the step and in its expectation, so a wrong template both
// fails the step and leaves a fault text.
GatewayScript& GatewayScript::expect_replay(const ReplayExpectation& expected) {
  Step made{Step::Kind::Expect, {}, expected.template_id, 0, {}, expected};
  steps_.push_back(step(std::move(made)));
  return *this;
}
GatewayScript& GatewayScript::answer(const Bytes& frame) {
  steps_.push_back(step({Step::Kind::Answer, as_text(frame), 0, 0, {}, std::nullopt}));
  return *this;
}
GatewayScript& GatewayScript::ping(std::string_view payload) {
  steps_.push_back(step({Step::Kind::Ping, std::string(payload), 0, 0, {}, std::nullopt}));
  return *this;
}
GatewayScript& GatewayScript::text(std::string_view text) {
  steps_.push_back(step({Step::Kind::Text, std::string(text), 0, 0, {}, std::nullopt}));
  return *this;
}
GatewayScript& GatewayScript::close() {
  steps_.push_back(step({Step::Kind::Close, {}, 0, 0, {}, std::nullopt}));
  return *this;
}
GatewayScript& GatewayScript::drop() {
  steps_.push_back(step({Step::Kind::Drop, {}, 0, 0, {}, std::nullopt}));
  return *this;
}
GatewayScript& GatewayScript::stall(std::chrono::milliseconds duration) {
  steps_.push_back(step({Step::Kind::Stall, {}, 0, 0, duration, std::nullopt}));
  return *this;
}
// The frame is encoded here, at build time, with opcode 0x2 for binary. `cut` therefore counts
// bytes of the encoded frame, header included, not of the payload. It must not exceed that length,
// because substr() throws beyond it.
GatewayScript& GatewayScript::split(const Bytes& frame, std::size_t cut, std::chrono::milliseconds pause) {
  steps_.push_back(step(
      {Step::Kind::Split, net::testing::server_frame(0x2, as_text(frame)), 0, cut, pause, std::nullopt}));
  return *this;
}
GatewayScript& GatewayScript::raw(std::string_view bytes) {
  steps_.push_back(step({Step::Kind::Raw, std::string(bytes), 0, 0, {}, std::nullopt}));
  return *this;
}
GatewayScript& GatewayScript::expect_close() {
  steps_.push_back(step({Step::Kind::ExpectClose, {}, 0, 0, {}, std::nullopt}));
  return *this;
}
// Unrolls into `count` pairs of expect and answer, so a request is read only after the one before
// it was answered. A count of 0 adds nothing.
GatewayScript& GatewayScript::answer_each(std::size_t count, const Bytes& frame) {
  for (std::size_t i = 0; i < count; ++i)
    expect().answer(frame);
  return *this;
}
GatewayScript& GatewayScript::answer_in_any_order(std::vector<std::pair<std::int32_t, Bytes>> replies) {
  Step made{Step::Kind::AnswerInAnyOrder, {}, 0, 0, {}, std::nullopt};
  for (const auto& [template_id, frame] : replies)
    made.replies.emplace_back(template_id, as_text(frame));
  steps_.push_back(step(std::move(made)));
  return *this;
}
GatewayScript& GatewayScript::hold_open() {
  steps_.push_back(step({Step::Kind::HoldOpen, {}, 0, 0, {}, std::nullopt}));
  return *this;
}

// Everything that serve() touches is declared before `server`, because members are built in
// declaration order and the server's callback uses them. Moving `server` up would let a connection
// reach members that do not exist yet.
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

  // Runs once per connection. The lock covers the bookkeeping but not run(), which takes the same
  // mutex itself and may block for long on the client.
  void serve(net::testing::ServerConnection& connection) {
    const GatewayScript* script = nullptr;
    {
      std::lock_guard lock(mutex);
      // With two scripts, connections 0, 1, 2 and 3 get scripts 0, 1, 1 and 1. With none, size() -
      // 1 wraps to the largest value, and the next line gives a null script before any indexing.
      const std::size_t index = std::min(next_script++, scripts.size() - 1);
      script = scripts.empty() ? nullptr : &scripts[index];
      ++open;
      peak = std::max(peak, open);
      // Both lists grow under one lock, so entry i of `upgrades` and entry i of `starts` belong to
      // the same connection.
      upgrades.push_back({connection.request_target(), connection.request_headers()});
      starts.push_back(std::chrono::steady_clock::now());
    }
    if (script != nullptr)
      run(*script, connection);
    std::lock_guard lock(mutex);
    --open;
  }

  // A `return` ends the script at once, while `ok` carries the result of a step to the shared
  // check after the switch. No error is reported to the test: it sees a script that ended early
  // through the recorded requests, the faults and the client's own behaviour.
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
          // Worked out before the request is moved into `recorded` below.
          bool wanted = s->template_id == 0 || request->template_id == s->template_id;
          std::optional<std::string> fault;
          // A replay request that meets a plain expect() is checked as well, against no
          // expectation.
          if (s->replay || is_replay(request->template_id))
            fault = replay_request_fault(*request, s->replay ? &*s->replay : nullptr);
          {
            std::lock_guard lock(mutex);
            // Recorded before the verdict takes effect, so requests() also shows the request that
            // ended the script.
            recorded.push_back(std::move(*request));
            if (fault)
              faults.push_back(std::move(*fault));
          }
          ok = wanted && !fault;
          break;
        }
        case Kind::AnswerInAnyOrder: {
          // Marks the replies already used, so two replies with the same template id go out in
          // list order, one for each matching request.
          std::vector<bool> answered(s->replies.size(), false);
          for (std::size_t n = 0; ok && n < s->replies.size(); ++n) {
            const auto message = connection.read_message();
            if (!message)
              return;
            auto request = decode_request(*message);
            if (!request)
              return;
            const std::int32_t template_id = request->template_id;
            {
              std::lock_guard lock(mutex);
              recorded.push_back(std::move(*request));
            }
            std::size_t reply = 0;
            while (reply < s->replies.size() && (answered[reply] || s->replies[reply].first != template_id))
              ++reply;
            // No unused reply fits this template: the script ends, with the request recorded but
            // unanswered.
            if (reply == s->replies.size())
              return;
            answered[reply] = true;
            ok = connection.send_binary(s->replies[reply].second);
          }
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
        case Kind::Drop: {
          // The time is taken after drop() returns and under the lock, which keeps `dropped` in
          // time order across connections.
          connection.drop();
          std::lock_guard lock(mutex);
          dropped.push_back(std::chrono::steady_clock::now());
          return;
        }
        case Kind::Stall:
          ok = connection.pause(s->duration);
          break;
        case Kind::Split:
          // A failed write or pause skips the rest, so the second part is sent only after the
          // first part and the full pause succeeded.
          ok = connection.write_raw(std::string_view(s->bytes).substr(0, s->cut)) &&
               connection.pause(s->duration) &&
               connection.write_raw(std::string_view(s->bytes).substr(s->cut));
          break;
        case Kind::Raw:
          ok = connection.write_raw(s->bytes);
          break;
        // The script ends here whatever the pause returns, so steps placed after hold_open() do
        // not run.
        case Kind::HoldOpen:
          (void)connection.pause(std::chrono::hours(1));
          return;
        case Kind::ExpectClose:
          // Reads on until no message comes. Messages that do not decode are skipped here, whereas
          // an Expect step ends the script on them. The inner `break` leaves this loop, not the
          // switch.
          for (;;) {
            const auto message = connection.read_message();
            if (!message)
              break;
            if (auto request = decode_request(*message)) {
              std::lock_guard lock(mutex);
              recorded.push_back(std::move(*request));
            }
          }
          // read_message() also comes back empty when the connection just ends, so the close is
          // counted only if a close frame was really received.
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

  // Read by connection threads without the lock, through pointers into the vector, so it must not
  // change after construction.
  std::vector<GatewayScript> scripts;
  GatewayOptions options;
  net::testing::TestCertificateAuthority authority;
  net::testing::TestCertificateAuthority stranger;
  // Guards the counters and lists from `next_script` to `dropped`.
  mutable std::mutex mutex;
  std::size_t next_script = 0;
  std::size_t open = 0;
  std::size_t peak = 0;
  std::size_t closes = 0;
  // Holds the requests of all connections together, in the order they were read; nothing in an
  // entry tells which connection it came from.
  std::vector<RecordedRequest> recorded;
  std::vector<std::string> faults;
  std::vector<UpgradeRequest> upgrades;
  std::vector<std::chrono::steady_clock::time_point> starts;
  std::vector<std::chrono::steady_clock::time_point> dropped;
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
// Returns the regular authority even when untrusted_chain made the server use a certificate from
// `stranger`; that mismatch is what makes a client with these anchors refuse the chain.
net::TrustAnchors RithmicTestGateway::anchors() const {
  return impl_->authority.anchors();
}
// The copy lets a test inspect the requests while connections go on adding to the list.
std::vector<RecordedRequest> RithmicTestGateway::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->recorded;
}
std::size_t RithmicTestGateway::connections() const {
  return impl_->server.connections();
}
std::vector<std::chrono::steady_clock::time_point> RithmicTestGateway::script_starts() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->starts;
}
std::vector<std::chrono::steady_clock::time_point> RithmicTestGateway::drops() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->dropped;
}
std::vector<UpgradeRequest> RithmicTestGateway::upgrade_requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->upgrades;
}

// Compares names exactly, so a name passed with capitals finds nothing. Of repeated headers the
// first value is returned.
std::optional<std::string> UpgradeRequest::header(std::string_view lower_case_name) const {
  for (const auto& [name, value] : headers) {
    if (name == lower_case_name)
      return value;
  }
  return std::nullopt;
}

// Highest number of serve() calls in progress at once; it does not fall when connections end,
// unlike open_connections().
std::size_t RithmicTestGateway::peak_open_connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->peak;
}
std::size_t RithmicTestGateway::open_connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->open;
}

std::vector<std::string> RithmicTestGateway::replay_faults() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->faults;
}

std::size_t RithmicTestGateway::close_frames() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->closes;
}

namespace gateway_frames {

namespace {

// Common start of the answers that carry a response code: template id first, then the code.
// Callers append their own fields to the builder.
FrameBuilder response(std::int32_t template_id, std::string_view rp_code) {
  FrameBuilder frame;
  frame.template_id(template_id).string(field::RP_CODE, rp_code);
  return frame;
}

}  // namespace

// Writes the name field once per system, in list order; an empty list leaves just the template id
// and the code.
Bytes system_info(const std::vector<std::string>& systems, std::string_view rp_code) {
  FrameBuilder frame = response(17, rp_code);
  for (const auto& system : systems)
    frame.string(field::SYSTEM_NAME, system);
  return frame.bytes();
}
Bytes login(std::string_view rp_code, double heartbeat_interval, std::string_view template_version) {
  FrameBuilder frame = response(11, rp_code);
  frame.string(field::TEMPLATE_VERSION, template_version)
      .double_value(field::HEARTBEAT_INTERVAL, heartbeat_interval);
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
// Built without response() because this message carries no response code.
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
      .string(field::SYMBOL, symbol)
      .string(field::EXCHANGE, exchange)
      .double_value(field::TRADE_PRICE, price)
      .int32(field::TRADE_SIZE, size)
      .int32(field::SSBOE, ssboe)
      .int32(field::USECS, usecs);
  return frame.bytes();
}
// The length prefix is part of the size it describes, so each prefix width is tried until the
// padding left over needs exactly that width. With a base of 6 and a size of 200, width 1 leaves
// 193 bytes, which need two length bytes; width 2 leaves 192, which fits: 6 + 2 + 192 = 200.
Bytes sized(std::int32_t template_id, std::size_t size) {
  FrameBuilder head;
  head.template_id(template_id);
  const std::size_t base = head.bytes().size() + varint_bytes((PADDING << 3) | 2).size();
  // The padding's length prefix takes 1 to 3 bytes for any size used here.
  for (std::size_t prefix = 1; prefix <= 3; ++prefix) {
    // Stops before the unsigned subtraction below could wrap. A size too small for even an empty
    // padding field gets the frame with its template id alone.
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
