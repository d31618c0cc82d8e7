/*
 * Tests connecting and logging in without the driver, against a gateway that follows a script for
 * each connection. A login takes two connections in turn: the first asks for the list of systems
 * and must be closed, the second sends the credentials. The tests cover the values of a successful
 * session, the failure kind for a range of wrong answers, the checks made before connecting,
 * cancellation and the rounding of the heartbeat interval.
 */
#include "rithmic_protocol/logged_in_session.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "detail/field_ids.hpp"
#include "session_test_support.hpp"

namespace torvelane::rithmic_protocol {
namespace {

namespace field = rithmic_protocol::detail::field;

using namespace testing;
namespace frames = testing::gateway_frames;

const RithmicCredentials CREDENTIALS{"trader-7", "hunter2"};

// Logs in with fixed credentials and settings so that the gateway's script is what differs between
// tests. The default flag is new for each call, so a cancelled attempt cannot affect another.
foundation::Result<LoggedInSession, SessionFailureKind> log_in(RithmicTestGateway& gateway,
                                                               net::CancelFlag cancel = new_flag()) {
  return connect_and_login(gateway.endpoint(), CREDENTIALS, {"Torvelane", "0.2.2"}, fast_settings(),
                           std::move(cancel), nullptr, tls_for(gateway), LoginPlant::Ticker);
}

// Appends one more rp_code after the finished frame. Repeated fields may appear anywhere in a
// protobuf message, so the reader sees the codes "0" and "extra".
Bytes with_extra_rp_code(const Bytes& frame) {
  FrameBuilder builder;
  builder.raw(frame).string(field::RP_CODE, "extra");
  return builder.bytes();
}

// An accepted login answer that lacks just its heartbeat interval.
Bytes login_without_heartbeat() {
  FrameBuilder builder;
  builder.template_id(11).string(field::RP_CODE, "0").string(field::TEMPLATE_VERSION, "3.9");
  return builder.bytes();
}

// The list holds two systems and the login request must name "Rithmic Test", so the choice does
// not rest on its place in the list.
TEST(RithmicLogin, DiscoversTheSystemThenLogsInOnASecondConnection) {
  RithmicTestGateway gateway({discovery({"Rithmic Paper", "Rithmic Test"}), logged_in(0.5).hold_open()});
  auto session = log_in(gateway);
  ASSERT_TRUE(session) << name(session.error());
  EXPECT_EQ(session->heartbeat_interval, 500ms);
  EXPECT_EQ(session->request_marker, REQUEST_MARKER_NONE);
  EXPECT_EQ(session->settings, fast_settings());
  EXPECT_EQ(gateway.connections(), 2u);
  // The discovery connection was closed before the login connection opened.
  EXPECT_EQ(gateway.peak_open_connections(), 1u);
  const auto requests = gateway.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].template_id, SYSTEM_INFO);
  EXPECT_EQ(requests[1].template_id, LOGIN);
  EXPECT_EQ(requests[1].text(field::SYSTEM_NAME), "Rithmic Test");
  EXPECT_EQ(requests[1].text(field::USER), "trader-7");
  EXPECT_EQ(requests[1].text(field::PASSWORD), "hunter2");
}

// The scripts either break the discovery, and then need one connection, or complete it and break
// the login on the second.
TEST(RithmicLogin, EachWrongAnswerEndsTheAttemptWithItsKind) {
  using K = SessionFailureKind;
  struct Case {
    const char* what;
    std::vector<GatewayScript> scripts;
    SessionFailureKind kind;
  };
  const Bytes listed = frames::system_info({"Rithmic Test"});
  std::vector<Case> cases;
  // The system name must match exactly: a trailing space or other letter case counts as not
  // listed.
  cases.push_back({"trailing space", {discovery({"Rithmic Test "})}, K::SystemNotListed});
  cases.push_back({"letter case", {discovery({"rithmic test"})}, K::SystemNotListed});
  cases.push_back({"no system", {discovery({})}, K::SystemNotListed});
  // The codec refuses a "0" with more codes after it as a malformed list.
  cases.push_back({"extra rp_code",
                   {GatewayScript().expect(SYSTEM_INFO).answer(with_extra_rp_code(listed)).close()},
                   K::ProtocolViolation});
  cases.push_back(
      {"refused system info",
       {GatewayScript().expect(SYSTEM_INFO).answer(frames::system_info({"Rithmic Test"}, "3")).close()},
       K::SystemInfoRejected});
  cases.push_back({"login answer to system info",
                   {GatewayScript().expect(SYSTEM_INFO).answer(frames::login()).close()},
                   K::UnexpectedResponse});
  // The answer is good, but the gateway neither closes nor lets the session finish its close, so
  // the attempt fails before the login connection.
  cases.push_back({"discovery held open",
                   {GatewayScript().expect(SYSTEM_INFO).answer(listed).hold_open()},
                   K::CloseFailed});
  cases.push_back(
      {"data instead of the close",
       {GatewayScript().expect(SYSTEM_INFO).answer(listed).answer(frames::heartbeat()).hold_open()},
       K::CloseFailed});
  // The refusal code decides, even though the answer carries a usable heartbeat interval.
  cases.push_back({"rejected login with a heartbeat",
                   {discovery(), GatewayScript().expect(LOGIN).answer(frames::login("1", 60.0)).hold_open()},
                   K::LoginRejected});
  // The codec already refuses an accepted login without its interval.
  cases.push_back({"login without heartbeat",
                   {discovery(), GatewayScript().expect(LOGIN).answer(login_without_heartbeat()).hold_open()},
                   K::ProtocolViolation});
  // 4e-10 s is 0.4 ns and rounds to 0, which is no usable interval.
  cases.push_back({"heartbeat below half a nanosecond",
                   {discovery(), GatewayScript().expect(LOGIN).answer(frames::login("0", 4e-10)).hold_open()},
                   K::ProtocolViolation});
  cases.push_back(
      {"template version refused",
       {discovery(), GatewayScript().expect(LOGIN).answer(frames::login("0", 60.0, "abc")).hold_open()},
       K::TemplateVersionMismatch});
  cases.push_back({"system info answer to the login",
                   {discovery(), GatewayScript().expect(LOGIN).answer(listed).hold_open()},
                   K::UnexpectedResponse});
  cases.push_back({"reject answer to the login",
                   {discovery(), GatewayScript().expect(LOGIN).answer(frames::reject()).hold_open()},
                   K::UnexpectedResponse});
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    RithmicTestGateway gateway(std::move(c.scripts));
    auto session = log_in(gateway);
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error(), c.kind) << name(session.error());
    // Also holds for failed attempts: the discovery connection is not left open beside the login
    // one.
    EXPECT_LE(gateway.peak_open_connections(), 1u);
  }
}

TEST(RithmicLogin, ChecksComeBeforeAnyConnection) {
  RithmicTestGateway gateway({discovery(), logged_in().hold_open()});
  RithmicEndpoint wrong = gateway.endpoint();
  // The URL still names the old port, so the endpoint contradicts itself and is refused. Adding 1
  // promotes the port to int, hence the cast back.
  wrong.port = static_cast<std::uint16_t>(wrong.port + 1);
  auto session = connect_and_login(wrong, CREDENTIALS, {"Torvelane", "0.2.2"}, fast_settings(), new_flag(),
                                   nullptr, tls_for(gateway), LoginPlant::Ticker);
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error(), SessionFailureKind::EndpointInvalid);
  RithmicTransportSettings settings = fast_settings();
  settings.request_timeout = 0s;
  session = connect_and_login(gateway.endpoint(), CREDENTIALS, {"Torvelane", "0.2.2"}, settings, new_flag(),
                              nullptr, tls_for(gateway), LoginPlant::Ticker);
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error(), SessionFailureKind::TransportSettingsInvalid);
  // Checked after both attempts, so neither the endpoint nor the settings failure got as far as
  // the gateway.
  EXPECT_EQ(gateway.connections(), 0u);
}

// A cancelled wait must end as Stopped and not as the time-out or lost connection that a caller
// would retry.
TEST(RithmicLogin, CancelWhileTheLoginWaitsEndsAsStopped) {
  RithmicTestGateway gateway({discovery(), GatewayScript().expect(LOGIN).hold_open()});
  auto cancel = new_flag();
  std::thread canceller([&] {
    // Two requests mean the login has been sent, so the flag is raised while its answer is
    // awaited.
    while (gateway.requests().size() < 2)
      std::this_thread::sleep_for(1ms);
    cancel->store(true);
  });
  auto session = log_in(gateway, cancel);
  // Joined before the assertions, because a failed ASSERT returns at once and would destroy a
  // joinable thread.
  canceller.join();
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error(), SessionFailureKind::Stopped);
}

// 6e-10 s is 0.6 ns and becomes 1 ns, and 1.2345678904 s loses its last 0.4 ns. Values that round
// to zero give no interval, so a caller cannot end up with a heartbeat period of zero.
TEST(RithmicLogin, HeartbeatIntervalRoundsToTheNearestNanosecond) {
  EXPECT_EQ(heartbeat_duration(0.5), 500ms);
  EXPECT_EQ(heartbeat_duration(60.0), 60s);
  EXPECT_EQ(heartbeat_duration(6e-10), std::chrono::nanoseconds(1));
  EXPECT_EQ(heartbeat_duration(1.2345678904), std::chrono::nanoseconds(1'234'567'890));
  EXPECT_EQ(heartbeat_duration(4e-10), std::nullopt);
  EXPECT_EQ(heartbeat_duration(0.0), std::nullopt);
}

}  // namespace
}  // namespace torvelane::rithmic_protocol
