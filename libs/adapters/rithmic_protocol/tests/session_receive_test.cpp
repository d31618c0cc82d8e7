/*
 * Runs the blocking receive, logout and abort calls against a scripted test gateway over a real
 * connection. Each test gives the gateway two scripts, discovery first and login second, because
 * log_in goes through both before it returns a session. What follows the login in the second
 * script is what the call under test meets. Results are judged by the decoded message or the
 * failure kind, and for logout also by what the gateway recorded.
 */
#include "rithmic_protocol/session_receive.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <variant>

#include "session_test_support.hpp"
#include "test_support/stderr_capture.hpp"

namespace torvelane::rithmic_protocol {
namespace {

using namespace testing;
namespace frames = testing::gateway_frames;
using Clock = foundation::MonotonicClock;

// The caller keeps ownership of the abort slot, which is passed on as a plain pointer, so declare
// the slot before the session that uses it. The cancel flag is shared: a test that keeps its own
// copy can still set it after the login.
LoggedInSession log_in(RithmicTestGateway& gateway, net::CancelFlag cancel = new_flag(),
                       AbortSlot* abort = nullptr) {
  auto session =
      connect_and_login(gateway.endpoint(), {"trader-7", "hunter2"}, {"Torvelane", "0.2.2"}, fast_settings(),
                        std::move(cancel), abort, tls_for(gateway), LoginPlant::Ticker);
  EXPECT_TRUE(session) << name(session.error());
  return std::move(*session);
}

// Names an instrument but carries no price or size, so there is no trade in it to hand out.
Bytes empty_last_trade() {
  FrameBuilder builder;
  builder.template_id(150).string(110100, "ESZ6").string(110101, "CME");
  return builder.bytes();
}

TEST(RithmicReceive, EachDecoderGivesItsFormAndEmptyMarketDataIsSkipped) {
  RithmicReferenceData reference;
  reference.symbol = "ESZ6";
  reference.exchange = "CME";
  RithmicSearchResult row{"ESZ6", "CME", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  // Eight frames go out but the loop below reads seven messages. The empty trade is passed over
  // inside receive_message, so the message at index 0 is already the trade at 5000.25.
  GatewayScript script = logged_in()
                             .answer(empty_last_trade())
                             .answer(frames::last_trade("ESZ6", "CME", 5000.25, 2, 1'700'000'000, 5))
                             .answer(frames::reference_data(reference))
                             .answer(frames::reference_data_rejected())
                             .answer(frames::search_result(row))
                             .answer(frames::search_completed(true))
                             .answer(frames::heartbeat())
                             .answer(frames::bar_replay_completed(BarKind::Time, true))
                             .hold_open();
  RithmicTestGateway gateway({discovery(), script});
  LoggedInSession session = log_in(gateway);
  std::vector<InboundForm> forms;
  for (int i = 0; i < 7; ++i) {
    auto message = receive_message(session, Clock::now() + 2s);
    ASSERT_TRUE(message) << name(message.error());
    forms.push_back(inbound_form(*message));
    if (i == 0) {
      // The market alternative wraps an optional, since a market frame can hold nothing; a message
      // that is handed out must have it filled.
      const auto& market = std::get<std::optional<RithmicMarketMessage>>(*message);
      ASSERT_TRUE(market);
      EXPECT_TRUE(std::holds_alternative<RithmicTrade>(market->value));
    }
  }
  using F = InboundForm;
  EXPECT_EQ(forms, (std::vector<F>{F::MarketData, F::ReferenceData, F::ReferenceRejected, F::SearchRow,
                                   F::SearchCompleted, F::Control, F::Bar}));
  // Nothing more: the read gives up at its deadline and the connection stays usable.
  auto nothing = receive_message(session, Clock::now() + 20ms);
  // hold_open keeps the gateway's end up, so silence shows as TimedOut and not as a lost
  // connection.
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error(), SessionFailureKind::TimedOut);
  EXPECT_TRUE(session.connection.active());
}

TEST(RithmicReceive, AFrameNoDecoderOwnsIsPrintedOnceAndIsAProtocolViolation) {
  RithmicTestGateway gateway({discovery(), logged_in().answer(frames::sized(9'999, 40)).hold_open()});
  LoggedInSession session = log_in(gateway);
  // Capture starts after the login, so the line count below covers only what the receive prints.
  test_support::StderrCapture capture;
  auto message = receive_message(session, Clock::now() + 2s);
  const std::string printed = capture.take();
  ASSERT_FALSE(message);
  EXPECT_EQ(message.error(), SessionFailureKind::ProtocolViolation);
  // rfind with position 0 can only match at the very start, which makes this a prefix check.
  EXPECT_EQ(printed.rfind("Rithmic protocol category: ", 0), 0u) << printed;
  EXPECT_NE(printed.find("UnsupportedTemplate"), std::string::npos) << printed;
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1);
}

TEST(RithmicLogout, AnswersAmongOtherFramesAndEndsWithAnEmptyCloseFrame) {
  struct Case {
    const char* what;
    std::size_t unrelated;
    Bytes answer;
    bool succeeds;
    // Compared only when the logout fails, so the succeeding rows leave it value-initialised.
    SessionFailureKind kind;
  };
  // The first two rows pin the bound on frames read while waiting. After 63 heartbeats the logout
  // answer is the 64th frame and is still found; after 64 it would be the 65th, and the call gives
  // up with TimedOut although the answer was sent.
  const std::vector<Case> cases = {
      {"63 heartbeats first", 63, frames::logout(), true, {}},
      {"64 heartbeats first", 64, frames::logout(), false, SessionFailureKind::TimedOut},
      {"forced logout", 0, frames::forced_logout(), true, {}},
      {"reject", 0, frames::reject(), false, SessionFailureKind::ProtocolViolation},
      {"refused logout", 0, frames::logout("5"), false, SessionFailureKind::ProtocolViolation},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    GatewayScript script = logged_in().expect(LOGOUT);
    for (std::size_t i = 0; i < c.unrelated; ++i)
      script.answer(frames::heartbeat());
    script.answer(c.answer).expect_close();
    RithmicTestGateway gateway({discovery(), script});
    auto stop = new_flag();
    LoggedInSession session = log_in(gateway, stop);
    // A stop already requested does not cut the logout short.
    stop->store(true);
    auto ended = logout_and_close(std::move(session));
    EXPECT_EQ(static_cast<bool>(ended), c.succeeds);
    if (!ended) {
      EXPECT_EQ(ended.error(), c.kind) << name(ended.error());
    }
    const auto requests = gateway.requests();
    // Requests are gathered over both connections: index 0 is the discovery request, 1 the login,
    // 2 the logout. The assertion also guards the indexing below.
    ASSERT_GE(requests.size(), 3u);
    EXPECT_EQ(requests[2].template_id, LOGOUT);
    // The call can return before the gateway has counted the close frame, so the count is polled
    // up to 200 times at 5 ms, about one second.
    if (c.succeeds) {
      // The close frame reached the gateway although it never answered it.
      for (int i = 0; i < 200 && gateway.close_frames() == 0; ++i)
        std::this_thread::sleep_for(5ms);
      EXPECT_EQ(gateway.close_frames(), 1u);
    }
  }
}

TEST(RithmicAbort, CutsAReadBlockedOnAnotherThread) {
  RithmicTestGateway gateway({discovery(), logged_in().hold_open()});
  AbortSlot slot;
  LoggedInSession session = log_in(gateway, new_flag(), &slot);
  // The delay gives the main thread time to block in its read. That read has a 5 s deadline, so
  // returning in under 1 s shows that the abort ended it and not the timeout.
  std::thread aborter([&] {
    std::this_thread::sleep_for(50ms);
    abort_socket(slot);
  });
  const auto started = Clock::now();
  auto message = receive_message(session, Clock::now() + 5s);
  // Join before the first ASSERT: a failed one returns from the test, and destroying a thread that
  // is still joinable terminates the process.
  aborter.join();
  ASSERT_FALSE(message);
  EXPECT_EQ(message.error(), SessionFailureKind::ConnectionLost);
  EXPECT_LT(Clock::now() - started, 1s);
  EXPECT_TRUE(slot.aborted());

  // A slot that never held a socket still remembers the abort.
  AbortSlot empty;
  abort_socket(empty);
  EXPECT_TRUE(empty.aborted());
  EXPECT_FALSE(empty.holds_socket());
}

}  // namespace
}  // namespace torvelane::rithmic_protocol
