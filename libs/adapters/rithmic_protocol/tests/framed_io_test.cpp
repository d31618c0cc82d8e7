/*
 * Drives a client connection against a scripted gateway over TLS and checks how frames are read,
 * requests are sent and failures are reported. Each gateway test builds its script first, connects
 * through connect_to, and then reads in the order in which the script sends. Deadlines belong to
 * both sides of the picture: one is set on the connection, and read_binary_frame takes another as
 * an argument. The last test needs no gateway and checks the table that turns WebSocket errors
 * into session failure kinds.
 */
#include "rithmic_protocol/framed_io.hpp"

#include <gtest/gtest.h>

#include "rithmic_protocol/envelope.hpp"
#include "rithmic_protocol/market_data.hpp"
#include "rithmic_test_gateway.hpp"
#include "test_support/stderr_capture.hpp"

namespace torvelane::rithmic_protocol {
namespace {

using namespace std::chrono_literals;
using testing::GatewayScript;
using testing::RithmicTestGateway;
namespace frames = testing::gateway_frames;
using Clock = foundation::MonotonicClock;
using Kind = SessionFailureKind;

// The 4096-byte message limit is the boundary the tests lean on: a frame of 4096 bytes must be
// delivered and one of 4097 must fail.
RithmicTransportSettings small_settings() {
  RithmicTransportSettings settings;
  settings.max_message_bytes = 4096;
  settings.max_write_buffer_bytes = 8192;
  settings.connect_timeout = 2s;
  settings.handshake_timeout = 2s;
  return settings;
}

// The connection leaves here with a 2 s deadline already set, because send_request and
// read_control_response are called without a deadline of their own. A test that wants a shorter
// wait sets a new deadline afterwards. The cancel flag is created here and not kept by the test,
// so no test in this file can stop a connection through it.
RithmicConnection connect_to(const RithmicTestGateway& gateway) {
  auto connection =
      websocket_connect(gateway.endpoint(), small_settings(), std::make_shared<std::atomic<bool>>(false),
                        nullptr, *build_tls_client_config(gateway.anchors()));
  EXPECT_TRUE(connection) << name(connection.error());
  connection->set_deadline(Clock::now() + 2s);
  return std::move(*connection);
}

const RithmicRequest SYSTEM_INFO{RithmicRequest::SystemInfo{}};

// The ping lies between the request and its answer, so the first frame to arrive is not the
// response. read_control_response must pass over it and return the system list from the same call.
TEST(FramedIo, APingBeforeTheResponseIsAnsweredAndSkipped) {
  RithmicTestGateway gateway({GatewayScript()
                                  .expect(template_ids::REQUEST_RITHMIC_SYSTEM_INFO)
                                  .ping()
                                  .answer(frames::system_info({"Rithmic Test", "Rithmic 01"}))
                                  .hold_open()});
  RithmicConnection connection = connect_to(gateway);
  ASSERT_TRUE(send_request(connection, SYSTEM_INFO));
  auto response = read_control_response(connection);
  ASSERT_TRUE(response) << name(response.error());
  const auto* systems = std::get_if<ControlResponse::SystemInfo>(&response->value);
  ASSERT_NE(systems, nullptr);
  EXPECT_TRUE(systems->success);
  ASSERT_EQ(systems->system_names.size(), 2u);
  EXPECT_EQ(systems->system_names[0], "Rithmic Test");

  // The gateway's record must hold the one request and nothing else, so whatever the client sent
  // in reply to the ping is not counted as a request.
  const auto requests = gateway.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].template_id, template_ids::REQUEST_RITHMIC_SYSTEM_INFO);
}

// Checks the first failure and also the state it leaves behind. The text frame, for example, gives
// UnexpectedResponse on the first read and ConnectionLost on the second, while the silent gateway
// gives TimedOut both times.
TEST(FramedIo, WhatEndsAReadWhereDataIsAwaited) {
  struct Case {
    std::string_view name;
    GatewayScript script;
    Kind expected;
  };
  const Case kCases[] = {
      {"text frame", GatewayScript().text("{}").hold_open(), Kind::UnexpectedResponse},
      {"close frame", GatewayScript().close().hold_open(), Kind::UnexpectedResponse},
      {"frame above max_message_bytes", GatewayScript().answer(frames::sized(150, 4097)).hold_open(),
       Kind::ProtocolViolation},
      {"dropped TCP connection", GatewayScript().drop(), Kind::ConnectionLost},
      {"silent gateway", GatewayScript().hold_open(), Kind::TimedOut},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    RithmicTestGateway gateway({c.script});
    RithmicConnection connection = connect_to(gateway);
    // One time point serves as the connection's deadline and as the read's own, so neither can end
    // the wait before the other. 300 ms keeps the silent case short.
    const auto deadline = Clock::now() + 300ms;
    connection.set_deadline(deadline);
    auto frame = read_binary_frame(connection, deadline);
    ASSERT_FALSE(frame);
    EXPECT_EQ(frame.error(), c.expected);
    // Nothing is read from a connection once it has failed; a read that only
    // ran out of time may be repeated.
    connection.set_deadline(Clock::now() + 100ms);
    EXPECT_EQ(read_binary_frame(connection, Clock::now() + 100ms).error(),
              c.expected == Kind::TimedOut ? Kind::TimedOut : Kind::ConnectionLost);
  }
}

TEST(FramedIo, BinaryFramesArriveWholeAndAPassedDeadlineReadsNothing) {
  const auto trade = frames::last_trade("ESZ6", "CME", 6012.25, 3, 1'700'000'000, 250);
  // Exactly max_message_bytes, the largest frame that may still arrive. The oversized case in the
  // test above is one byte longer.
  const auto largest = frames::sized(150, 4096);
  // The script sends a small frame, the largest one through split with 1500 and 50 ms, a ping, and
  // the small frame again. Three reads must therefore give three binary frames, with the parts
  // joined and the ping skipped.
  RithmicTestGateway gateway(
      {GatewayScript().answer(trade).split(largest, 1500, 50ms).ping().answer(trade).hold_open()});
  RithmicConnection connection = connect_to(gateway);
  // The deadline lies 1 ns in the past, so the call must time out without taking anything from the
  // stream. The next read proves it by still returning the first trade, byte for byte.
  EXPECT_EQ(read_binary_frame(connection, Clock::now() - 1ns).error(), Kind::TimedOut);

  const auto first = read_binary_frame(connection, Clock::now() + 2s);
  ASSERT_TRUE(first);
  EXPECT_TRUE(std::equal(trade.begin(), trade.end(), first->span().begin(), first->span().end()));
  EXPECT_TRUE(decode_market_data(first->span()));
  const auto split = read_binary_frame(connection, Clock::now() + 2s);
  ASSERT_TRUE(split);
  EXPECT_EQ(split->size, 4096u);
  EXPECT_TRUE(read_binary_frame(connection, Clock::now() + 2s));
}

TEST(FramedIo, CodecFailuresWriteTheDiagnosticLine) {
  // The script has no expect step, so both answers go out without waiting for a request. That
  // matters because the only request in this test is refused before it is sent.
  RithmicTestGateway gateway(
      {GatewayScript().answer(frames::login("0", 60.0, "v3.9")).answer(frames::sized(999, 64)).hold_open()});
  RithmicConnection connection = connect_to(gateway);

  // 257 characters is one more than the maximum of 256 named in the expected diagnostic.
  const std::string long_symbol(257, 'S');
  RithmicRequest too_long{RithmicRequest::ReferenceData{long_symbol, "CME"}};
  test_support::StderrCapture too_long_line;
  // The refusal concerns the request alone: the same connection goes on to read two responses
  // below.
  EXPECT_EQ(send_request(connection, too_long).error(), Kind::ProtocolViolation);
  EXPECT_EQ(too_long_line.take(),
            "Rithmic protocol category: FieldTooLong { field: \"symbol\", maximum: 256 }\n");

  test_support::StderrCapture mismatch_capture;
  // The login answer carries the version text "v3.9", which read_control_response reports as a
  // template mismatch. The frame has been consumed by then, so the next read moves on to template
  // 999.
  const auto mismatch = read_control_response(connection);
  const std::string mismatch_line = mismatch_capture.take();
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error(), Kind::TemplateVersionMismatch);
  EXPECT_EQ(mismatch_line, "Rithmic protocol category: TemplateVersionMismatch\n");
  test_support::StderrCapture unsupported_line;
  const auto unsupported = read_control_response(connection);
  ASSERT_FALSE(unsupported);
  EXPECT_EQ(unsupported.error(), Kind::ProtocolViolation);
  EXPECT_EQ(unsupported_line.take(), "Rithmic protocol category: UnsupportedTemplate(999)\n");
}

// Only a close frame from the server counts as success, and a ping before it is passed over. A
// data frame, silence and a dropped connection share the single kind CloseFailed, so a caller
// cannot tell them apart by the error.
TEST(FramedIo, AwaitServerClose) {
  struct Case {
    std::string_view name;
    GatewayScript script;
    bool closes;
  };
  const Case kCases[] = {
      {"close frame", GatewayScript().ping().close().hold_open(), true},
      {"data frame", GatewayScript().answer(frames::heartbeat()).hold_open(), false},
      {"no close in time", GatewayScript().hold_open(), false},
      {"dropped without close", GatewayScript().drop(), false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    RithmicTestGateway gateway({c.script});
    RithmicConnection connection = connect_to(gateway);
    const auto started = Clock::now();
    const auto closed = await_server_close(connection, 400ms);
    EXPECT_EQ(closed.has_value(), c.closes);
    if (!c.closes) {
      EXPECT_EQ(closed.error(), Kind::CloseFailed);
    }
    // The wait is limited to 400 ms, and the bound of 1 s leaves room for a slow machine while
    // still catching a wait that ignores its limit.
    EXPECT_LT(Clock::now() - started, 1s);
    if (c.closes) {
      // The closing handshake is complete: waiting again succeeds at once.
      EXPECT_TRUE(await_server_close(connection, 400ms));
    }
  }
}

TEST(FramedIo, WebSocketErrorsMapToFailureKinds) {
  using net::IoErrorKind;
  using net::WebSocketErrorKind;
  struct Case {
    net::WebSocketError error;
    Kind expected;
  };
  // For Io errors the inner kind decides: cancelled gives Stopped, deadline and WouldBlock give
  // TimedOut, and the rest here give ConnectionLost. A failed control reply also follows its inner
  // error, so a deadline there is a timeout too. Among the other kinds only MessageTooBig becomes
  // ProtocolViolation; even the WebSocket layer's own ProtocolViolation maps to ConnectionLost.
  const Case kCases[] = {
      {{WebSocketErrorKind::Io, net::IoError::cancelled(IoErrorKind::Interrupted)}, Kind::Stopped},
      {{WebSocketErrorKind::Io, net::IoError::deadline()}, Kind::TimedOut},
      {{WebSocketErrorKind::Io, {IoErrorKind::WouldBlock, 0, {}}}, Kind::TimedOut},
      {{WebSocketErrorKind::Io, {IoErrorKind::ConnectionReset, 104, {}}}, Kind::ConnectionLost},
      {{WebSocketErrorKind::Io, {IoErrorKind::InvalidData, 0, {}}}, Kind::ConnectionLost},
      {{WebSocketErrorKind::ControlReplyFailed, net::IoError::deadline()}, Kind::TimedOut},
      {{WebSocketErrorKind::MessageTooBig, {}}, Kind::ProtocolViolation},
      {{WebSocketErrorKind::Closed, {}}, Kind::ConnectionLost},
      {{WebSocketErrorKind::InvalidUtf8, {}}, Kind::ConnectionLost},
      {{WebSocketErrorKind::ProtocolViolation, {}}, Kind::ConnectionLost},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(name(c.expected));
    EXPECT_EQ(websocket_failure_kind(c.error), c.expected);
  }
}

}  // namespace
}  // namespace torvelane::rithmic_protocol
