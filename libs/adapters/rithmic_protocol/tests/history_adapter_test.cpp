/*
 * Runs bar replays through the history adapter against a scripted gateway and checks which streams
 * it accepts, how it names failures and when the session can be used again. A HistorySession holds
 * the gateway, whose first connection serves discovery and whose second logs in and plays the
 * test's script. Its adapter() connects and wraps the session; fetch then sends one replay request
 * and reads answers until an end or a failure. The session's request marker ties the calls
 * together: it must be idle before a replay can start.
 */
#include "rithmic_protocol/history_adapter.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "replay_requests.hpp"
#include "rithmic_protocol/session_receive.hpp"
#include "session_test_support.hpp"

namespace torvelane::rithmic_protocol::testing {
namespace {

namespace frames = gateway_frames;

constexpr std::string_view USER = "history-user";
constexpr std::string_view PASSWORD = "history-password";

// The default window runs from 600 to 1'200 with a budget of 20 bars. Scripts in this file place
// their markers against these bounds: 600 and 660 lie inside, 1'260 outside.
BarReplayRequest minute_request(std::int32_t start = 600, std::int32_t end = 1'200,
                                std::uint64_t budget = 20) {
  return minute_replay(start, end, budget);
}

BarReplayRequest trade_request(std::int32_t start = 600, std::int32_t end = 1'200,
                               std::uint64_t budget = 20) {
  return trade_replay(start, end, budget);
}

// Works out from the request what the gateway should see, apart from the client's encoder, so that
// replay_faults can report a difference. Trade replays use template 206 and carry the trades per
// bar as text; time replays use 202 with a bar type and a period.
ReplayExpectation expected_of(const BarReplayRequest& request) {
  ReplayExpectation expected;
  expected.symbol = request.symbol;
  expected.exchange = request.exchange;
  expected.start = request.start;
  expected.finish = request.end;
  expected.max_count = static_cast<std::int32_t>(request.bar_budget);
  if (request.replay_kind == ReplayKind::Trades) {
    expected.template_id = 206;
    expected.type_specifier = std::to_string(request.trades_per_bar);
  } else {
    expected.template_id = 202;
    // As in the gateway's own bars, the wire's bar type is one above the enum's value.
    expected.bar_type = static_cast<std::int32_t>(request.bar_unit) + 1;
    expected.period = request.period;
  }
  return expected;
}

// Two bars with the same marker are equal unless the close is changed, which is how the tests make
// a harmless repeat or a conflicting one. Passing false for replayed gives the live template.
Bytes minute_bar(std::int32_t marker, double close = 10.0, bool replayed = true) {
  TimeBarRecord bar{"ESZ6", "CME", "60", TimeBarUnit::Minute, marker, 10.0, 11.0, 9.0, close, {}, 5, {}, {}};
  return frames::time_bar(bar, replayed);
}

Bytes trade_bar(std::vector<TickBarKey> keys) {
  TickBarRecord bar;
  bar.symbol = "ESZ6";
  bar.exchange = "CME";
  bar.type_specifier = "100";
  bar.keys = std::move(keys);
  bar.open = bar.high = bar.low = bar.close = 10.0;
  bar.volume = 100;
  return frames::tick_bar(bar, true);
}

Bytes time_end(bool success = true) {
  return frames::bar_replay_completed(BarKind::Time, success);
}

// The script is taken and returned by value, so a caller can go on chaining steps, such as a
// second replay, after the answers.
GatewayScript with_answers(GatewayScript script, const std::vector<Bytes>& answers) {
  for (const Bytes& answer : answers)
    script.answer(answer);
  return script;
}

// A history session on the gateway whose login connection runs `session`.
struct HistorySession {
  // Scripts are given one per connection, in order: discovery first, then the login connection. A
  // session that skipped discovery would meet the wrong script.
  explicit HistorySession(GatewayScript session) : gateway({discovery(), std::move(session)}) {}

  // Connects and builds the adapter; the defaults are 2 s per replay and a budget of 64. A failure
  // is recorded here and returned as nullopt, so callers must check the result before they use it.
  std::optional<RithmicHistoryAdapter> adapter(foundation::Duration timeout = 2s, std::uint64_t budget = 64) {
    auto session = connect_history_session({USER, PASSWORD}, {"Torvelane", "0.2.2"}, fast_settings(), cancel,
                                           gateway.endpoint(), tls_for(gateway));
    EXPECT_TRUE(session);
    if (!session)
      return std::nullopt;
    EXPECT_EQ(session->request_marker, REQUEST_MARKER_HISTORY_IDLE);
    auto made = RithmicHistoryAdapter::create(std::move(*session), timeout, budget);
    EXPECT_TRUE(made);
    if (!made)
      return std::nullopt;
    return std::move(*made);
  }
  // Counts replay requests of both kinds, time (202) and trades (206), as the gateway received
  // them. A count that stays the same shows that a fetch was refused before it reached the wire.
  std::size_t replays_received() const {
    std::size_t count = 0;
    for (const RecordedRequest& request : gateway.requests())
      count += request.template_id == 202 || request.template_id == 206;
    return count;
  }

  // The session gets this same flag, so storing true here from a test reaches a fetch that is
  // already waiting.
  std::shared_ptr<std::atomic<bool>> cancel = new_flag();
  RithmicTestGateway gateway;
};

// The first replay mixes in a heartbeat and repeats the bar at 660 unchanged. The heartbeat is
// skipped and the repeat is counted but not stored, which leaves two bars and one duplicate.
TEST(RithmicHistoryAdapter, ReplaysTimeBarsThenRunsASecondReplayOnTheSameSession) {
  // Ten days of 86'400 seconds make the window 0 to 864'000, and the day bar at 86'400 lies one
  // day into it.
  BarReplayRequest days = minute_request(0, 864'000, 5);
  days.bar_unit = TimeBarUnit::Day;
  TimeBarRecord day{"ESZ6", "CME", "1", TimeBarUnit::Day, 86'400, 10.0, 11.0, 9.0, 10.0, {}, 5, {}, {}};
  HistorySession history(
      with_answers(logged_in().expect_replay(expected_of(minute_request())),
                   {minute_bar(600), frames::heartbeat(), minute_bar(660), minute_bar(660), time_end()})
          .expect_replay(expected_of(days))
          .answer(frames::time_bar(day, true))
          .answer(time_end()));
  auto adapter = history.adapter();
  ASSERT_TRUE(adapter);
  auto first = adapter->fetch(minute_request());
  ASSERT_TRUE(first) << history_adapter_failure_text(first.error());
  ASSERT_EQ(first->time_bars.size(), 2u);
  EXPECT_EQ(first->time_bars[1].marker, 660);
  EXPECT_EQ(first->duplicate_count, 1u);
  // The end frame must return the marker to idle; without that the second fetch on this session
  // would be refused.
  EXPECT_EQ(adapter->session().request_marker, REQUEST_MARKER_HISTORY_IDLE);

  auto second = adapter->fetch(days);
  ASSERT_TRUE(second) << history_adapter_failure_text(second.error());
  ASSERT_EQ(second->time_bars.size(), 1u);
  // An empty list means that both requests matched what expected_of worked out for them.
  EXPECT_EQ(history.gateway.replay_faults(), std::vector<std::string>{});
  const auto requests = history.gateway.requests();
  // System info, login, then the two replays.
  ASSERT_EQ(requests.size(), 4u);
  // Minutes go out as bar type 2 and days as 3.
  EXPECT_EQ(requests[2].varint(119200), 2u);
  EXPECT_EQ(requests[3].varint(119200), 3u);
}

// The first bar has a key at 590, before the window's start of 600, and another at 600. It is
// accepted all the same, and the reported range starts at its first key: 590 to 700.
TEST(RithmicHistoryAdapter, ReplaysTradeBars) {
  HistorySession history(with_answers(logged_in().expect_replay(expected_of(trade_request())),
                                      {trade_bar({{"1", 590, 0}, {"2", 600, 5}}), trade_bar({{"3", 700, 0}}),
                                       frames::bar_replay_completed(BarKind::Tick, true)}));
  auto adapter = history.adapter();
  ASSERT_TRUE(adapter);
  auto replayed = adapter->fetch(trade_request());
  ASSERT_TRUE(replayed) << history_adapter_failure_text(replayed.error());
  EXPECT_EQ(replayed->tick_bars.size(), 2u);
  EXPECT_EQ(replayed->earliest_latest, std::make_pair(590, 700));
  EXPECT_EQ(history.gateway.replay_faults(), std::vector<std::string>{});
}

// An end without bars is a success and not a failure. There is no earliest or latest time to
// report, so the range has no value.
TEST(RithmicHistoryAdapter, AnEmptyReplayReturnsNoBars) {
  HistorySession history(
      with_answers(logged_in().expect_replay(expected_of(minute_request())), {time_end()}));
  auto adapter = history.adapter();
  ASSERT_TRUE(adapter);
  auto replayed = adapter->fetch(minute_request());
  ASSERT_TRUE(replayed);
  EXPECT_TRUE(replayed->time_bars.empty());
  EXPECT_FALSE(replayed->earliest_latest);
}

// Wrong content in the bar stream gives MalformedHistory: bad order, a conflicting repeat, a bar
// outside the window, the wrong kind of bar or a refused end. A reject, a logout, too many
// unrelated frames or a frame that cannot be decoded gives Transport.
TEST(RithmicHistoryAdapter, EndsTheReplayOnABadStream) {
  struct Case {
    const char* name;
    std::vector<Bytes> answers;
    RithmicHistoryAdapterError expected;
  };
  std::vector<Bytes> sixty_four(64, frames::heartbeat());
  // Copied while the list still holds nothing but heartbeats. After this the two lists part: one
  // gets a 65th heartbeat, the other a bar and its end.
  std::vector<Bytes> sixty_five = sixty_four;
  sixty_five.push_back(frames::heartbeat());
  sixty_four.push_back(minute_bar(600));
  sixty_four.push_back(time_end());
  sixty_five.push_back(time_end());
  using E = RithmicHistoryAdapterError;
  const Case cases[] = {
      {"markers 600, 660, 630",
       {minute_bar(600), minute_bar(660), minute_bar(630), time_end()},
       E::MalformedHistory},
      {"repeat with another close",
       {minute_bar(600), minute_bar(600, 10.5), time_end()},
       E::MalformedHistory},
      {"outside the window", {minute_bar(1'260), time_end()}, E::MalformedHistory},
      {"live bar", {minute_bar(600, 10.0, false), time_end()}, E::MalformedHistory},
      {"trade bar answer", {trade_bar({{"1", 600, 0}}), time_end()}, E::MalformedHistory},
      {"refused end", {minute_bar(600), time_end(false)}, E::MalformedHistory},
      {"reject", {minute_bar(600), frames::reject()}, E::Transport},
      {"forced logout", {minute_bar(600), frames::forced_logout()}, E::Transport},
      {"65 unrelated frames", sixty_five, E::Transport},
      {"frame no decoder owns", {frames::sized(999, 40)}, E::Transport},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The gateway holds the connection open after the answers, so the failure has to come from the
    // answers and not from a lost connection.
    HistorySession history(
        with_answers(logged_in().expect_replay(expected_of(minute_request())), c.answers).hold_open());
    auto adapter = history.adapter();
    ASSERT_TRUE(adapter);
    auto replayed = adapter->fetch(minute_request());
    ASSERT_FALSE(replayed);
    EXPECT_EQ(replayed.error(), c.expected);
  }
  // The accepted side of the limit: 64 heartbeats before the bar are passed over, while the 65 in
  // the table above end the replay. They do not count as bars either, since the request's budget
  // is only 20.
  HistorySession tolerated(
      with_answers(logged_in().expect_replay(expected_of(minute_request())), sixty_four).hold_open());
  auto adapter = tolerated.adapter();
  ASSERT_TRUE(adapter);
  auto replayed = adapter->fetch(minute_request());
  ASSERT_TRUE(replayed);
  EXPECT_EQ(replayed->time_bars.size(), 1u);
}

// What matters is whether the end of the replay was read. A refused end is still an end, so the
// session is idle and the next fetch succeeds, even though the first one returned an error.
TEST(RithmicHistoryAdapter, ARefusedEndFreesTheSessionButAnUnfinishedReplayDoesNot) {
  HistorySession refused(
      with_answers(logged_in().expect_replay(expected_of(minute_request())), {time_end(false)})
          .expect_replay(expected_of(minute_request()))
          .answer(time_end()));
  auto adapter = refused.adapter();
  ASSERT_TRUE(adapter);
  EXPECT_EQ(adapter->fetch(minute_request()).error(), RithmicHistoryAdapterError::MalformedHistory);
  EXPECT_EQ(adapter->session().request_marker, REQUEST_MARKER_HISTORY_IDLE);
  EXPECT_TRUE(adapter->fetch(minute_request()));

  // The bars at 660 and 600 are out of order, so the fetch stops before any end arrives. Later
  // answers on this connection could still belong to that replay, and the session is not used for
  // another.
  HistorySession unfinished(with_answers(logged_in().expect_replay(expected_of(minute_request())),
                                         {minute_bar(660), minute_bar(600)})
                                .hold_open());
  auto busy = unfinished.adapter();
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->fetch(minute_request()).error(), RithmicHistoryAdapterError::MalformedHistory);
  EXPECT_EQ(busy->fetch(minute_request()).error(), RithmicHistoryAdapterError::Transport);
  // The second fetch failed without sending anything: the gateway has seen only the first request.
  EXPECT_EQ(unfinished.replays_received(), 1u);
}

// The bar at 600 arrives and then nothing more. The 300 ms timeout must end the fetch as a
// Transport failure, and the bar already received is not returned as a partial result.
TEST(RithmicHistoryAdapter, SilencePastTheDeadlineEndsTheReplay) {
  HistorySession history(
      with_answers(logged_in().expect_replay(expected_of(minute_request())), {minute_bar(600)}).hold_open());
  auto adapter = history.adapter(300ms);
  ASSERT_TRUE(adapter);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(adapter->fetch(minute_request()).error(), RithmicHistoryAdapterError::Transport);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

// The timeout is 5 s and the flag is set after 100 ms, so a return within 1 s can only come from
// the flag and not from the deadline.
TEST(RithmicHistoryAdapter, ACancelEndsTheReplayWithinASlice) {
  HistorySession history(logged_in().expect_replay(expected_of(minute_request())).hold_open());
  auto adapter = history.adapter(5s);
  ASSERT_TRUE(adapter);
  std::thread canceller([&] {
    std::this_thread::sleep_for(100ms);
    history.cancel->store(true);
  });
  const auto started = std::chrono::steady_clock::now();
  // EXPECT and not ASSERT is needed until the thread is joined: leaving the test early would
  // destroy a joinable std::thread, which ends the whole process.
  EXPECT_EQ(adapter->fetch(minute_request()).error(), RithmicHistoryAdapterError::Transport);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  canceller.join();
}

// Two budgets are refused at two stages, with different errors. 65'536 is stopped by the adapter
// as InvalidRequest, and 10'001 passes that check but fails in the encoder, which the adapter
// reports as Transport.
TEST(RithmicHistoryAdapter, RefusesUnusableRequests) {
  HistorySession history(logged_in().hold_open());
  auto adapter = history.adapter();
  ASSERT_TRUE(adapter);
  // Refused before anything is encoded.
  EXPECT_EQ(adapter->fetch(minute_request(600, 1'200, 65'536)).error(),
            RithmicHistoryAdapterError::InvalidRequest);
  EXPECT_EQ(adapter->session().request_marker, REQUEST_MARKER_HISTORY_IDLE);
  // The encoder refuses it, so the send fails.
  EXPECT_EQ(adapter->fetch(minute_request(600, 1'200, 10'001)).error(),
            RithmicHistoryAdapterError::Transport);
  // Neither request reached the gateway, whichever stage refused it.
  EXPECT_EQ(history.replays_received(), 0u);
}

// Marks the limits of the configuration: the timeout must be above zero and may be exactly 300 s
// but not 1 ns more, and a budget of 256 is accepted while 257 is not.
TEST(RithmicHistoryAdapter, RefusesAnUnusableConfiguration) {
  struct Case {
    const char* name;
    foundation::Duration timeout;
    std::uint64_t budget;
    bool accepted;
  };
  const Case cases[] = {
      {"zero timeout", 0s, 64, false},
      {"300 s", 300s, 256, true},
      {"300 s and 1 ns", 300s + 1ns, 64, false},
      {"budget 257", 30s, 257, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The session is connected here and not through adapter(), which would record a test failure
    // when creation is refused. create takes the session by move, so every case needs a new one.
    HistorySession history(logged_in().hold_open());
    auto session =
        connect_history_session({USER, PASSWORD}, {"Torvelane", "0.2.2"}, fast_settings(), history.cancel,
                                history.gateway.endpoint(), tls_for(history.gateway));
    ASSERT_TRUE(session);
    auto made = RithmicHistoryAdapter::create(std::move(*session), c.timeout, c.budget);
    EXPECT_EQ(made.has_value(), c.accepted);
    if (!made) {
      EXPECT_EQ(made.error(), RithmicHistoryAdapterError::InvalidConfiguration);
      EXPECT_EQ(history_adapter_failure_text(made.error()),
                "Rithmic history adapter failed: InvalidConfiguration");
    }
  }
}

}  // namespace
}  // namespace torvelane::rithmic_protocol::testing
