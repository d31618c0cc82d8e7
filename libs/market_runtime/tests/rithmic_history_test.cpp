/*
 * Exercises the planning of a history replay and the complete history call against a scripted
 * gateway on loopback. The plan tests feed a fixed clock to the window arithmetic and compare
 * whole plans. The call tests build a request, let a rig supply the clock, the credential store
 * and the gateway, and then compare both the result and the requests the gateway received. A
 * successful call makes one connection for discovery and a second for login, replay and logout, so
 * scripts are listed in that order. Expected bounds are derived from a few shared time constants,
 * which have to stay consistent with each other.
 */
#include "market_runtime/rithmic_history.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "market_runtime/rithmic_history_bars.hpp"
#include "memory_credential_backend.hpp"
#include "rithmic_protocol/credential_record.hpp"
#include "session_test_support.hpp"

namespace torvelane::market_runtime {
namespace {

namespace rp = rithmic_protocol;
namespace rt = rithmic_protocol::testing;
namespace frames = rithmic_protocol::testing::gateway_frames;
using market_engine::BarCadenceKind;
using market_engine::CanonicalBar;
using namespace std::chrono_literals;

constexpr std::int64_t NS = 1'000'000'000;
// 2025-12-06 05:47:10 UTC and a half; the minute began 10 s earlier.
constexpr std::int64_t NOW_S = 1'765'000'030;
// Divisible by 60, so it is the open time of the minute bar that is still forming at NOW_S.
constexpr std::int64_t MINUTE_S = 1'765'000'020;
// Start of day 20,428 since 1970, a Saturday. The weekly test relies on this: days 20,425 to
// 20,427 are then Wednesday to Friday of a week whose trading is over.
constexpr std::int64_t MIDNIGHT_S = 1'764'979'200;
// The extra half second shows that plans round down to whole seconds: their finish is expected at
// NOW_S * NS, not at this value.
constexpr std::int64_t NOW_NS = NOW_S * NS + 500'000'000;

// The identity here has to match the series in request_for field by field, because the refusal
// cases each break one field and expect exactly that mismatch to be noticed.
market_engine::ProviderInstrument installed() {
  market_engine::ProviderInstrument instrument;
  instrument.provider = "rithmic";
  instrument.instrument_id = "rithmic:CME:ESZ6";
  instrument.provider_symbol = "ESZ6";
  instrument.display_symbol = "ES Dec 26";
  instrument.venue_id = "CME";
  instrument.entitlement_id = "cme-live";
  instrument.session_generation = 2;
  instrument.selection_generation = 1;
  instrument.price_scale = 2;
  instrument.quantity_scale = 0;
  return instrument;
}

// The request's session generation 3 is newer than the instrument's 2, which is allowed; only an
// instrument ahead of its request is refused. Each call builds a fresh request, so a test may
// change its copy freely.
HistoryRequest request_for(market_engine::BarCadence cadence, std::uint64_t bars) {
  HistoryRequest request;
  request.instrument = installed();
  request.series = {"rithmic", "rithmic:CME:ESZ6", "cme-live", cadence, 1};
  request.session_generation = 3;
  request.bar_limit = bars;
  return request;
}

const market_engine::BarCadence ONE_MINUTE{BarCadenceKind::Seconds, 60};
const market_engine::BarCadence HUNDRED_TRADES{BarCadenceKind::Trades, 100};
const market_engine::BarCadence ONE_WEEK{BarCadenceKind::CalendarWeeks, 1};

// The value is captured by copy, so the returned clock stands still however often it is read.
UnixNanosClock fixed_clock(std::int64_t nanos = NOW_NS) {
  return [nanos] { return nanos; };
}

// Each expected plan lists the forming rule, a constant 100, the forming bar's open time, the most
// bars to ask for, and the window's start and finish in nanoseconds.
TEST(RithmicHistoryPlan, CoversTheWantedBarsWithTheMarginAndBudget) {
  struct Case {
    const char* name;
    std::uint8_t code;
    std::uint64_t n;
    HistoryReplayPlan expected;
  };
  // 300 bars of 60 s are 18,000 s, and the fixed margin of four days is 345,600 s, together
  // 363,600 s. That is 6,060 minutes, and three spare bars make the count of 6,063.
  const std::int64_t one_minute_start = MINUTE_S - 363'600;
  const std::int64_t day_s = MIDNIGHT_S;
  // The counts follow the window length plus three: daily 454 + 3 = 457, weekly 77 + 4 + 3 = 84,
  // monthly 62 + 4 + 3 = 69. For 3-day bars the four-day margin is one and a third bars, rounded
  // up to two, so 300 + 2 + 3 = 305. Weekly and monthly windows finish at midnight because they
  // are built from completed days. Trade bars have no fixed length, so their window allows a
  // minute for each bar wanted and their count is a flat 10,000.
  const Case cases[] = {
      {"1-minute bars, 300 wanted",
       1,
       300,
       {FormingRule::LastTimeBar, 100, MINUTE_S * NS, 6'063, one_minute_start * NS, NOW_S * NS}},
      {"daily bars reach back 454 days",
       11,
       300,
       {FormingRule::LastTimeBar, 100, day_s * NS, 457, (day_s - 454 * 86'400) * NS, NOW_S * NS}},
      {"3-day bars have no extension",
       12,
       300,
       {FormingRule::LastTimeBar, 100, (NOW_S - NOW_S % 259'200) * NS, 305,
        (NOW_S - NOW_S % 259'200 - 259'200 * 300 - 345'600) * NS, NOW_S * NS}},
      {"weekly bars leave the current day out",
       13,
       10,
       {FormingRule::Absent, 100, 0, 84, (MIDNIGHT_S - 77 * 86'400 - 345'600) * NS, MIDNIGHT_S * NS}},
      {"monthly bars",
       14,
       1,
       {FormingRule::Absent, 100, 0, 69, (MIDNIGHT_S - 62 * 86'400 - 345'600) * NS, MIDNIGHT_S * NS}},
      {"trade bars", 0, 2, {FormingRule::FromTrades, 100, 0, 10'000, (MINUTE_S - 345'720) * NS, NOW_S * NS}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto plan = rithmic_history_plan(c.code, HistoryWindow::latest(), c.n, fixed_clock());
    ASSERT_TRUE(plan) << plan.error();
    EXPECT_EQ(*plan, c.expected);
  }
}

// A refused window has to come back as an error text, since a start before 1970 would otherwise
// reach the gateway as a negative time.
TEST(RithmicHistoryPlan, RefusesWindowsItCannotServe) {
  struct Case {
    const char* name;
    std::uint8_t code;
    HistoryWindow window;
    std::int64_t now;
    std::string_view expected;
  };
  // A clock at 300,000 s is valid in itself but lies less than the 345,600 s margin after 1970, so
  // subtracting the margin alone already goes below zero. The three underflow cases cover the
  // time, trade and aggregate paths, of which the last has its own message.
  const Case cases[] = {
      {"clock before 1970", 1, HistoryWindow::latest(), -1, "system clock is invalid"},
      {"empty range", 1, HistoryWindow::range(5 * NS, 5 * NS), NOW_NS,
       "Rithmic visible history range is empty"},
      {"time window before 1970", 1, HistoryWindow::latest(), 300'000 * NS,
       "Rithmic visible range underflowed"},
      {"trade window before 1970", 0, HistoryWindow::latest(), 300'000 * NS,
       "Rithmic visible range underflowed"},
      {"aggregate before 1970", 13, HistoryWindow::latest(), 300'000 * NS,
       "Rithmic aggregate range underflowed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto plan = rithmic_history_plan(c.code, c.window, 10, fixed_clock(c.now));
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error(), c.expected);
  }
  // A visible range reads no clock, so a broken one does not matter.
  auto range = rithmic_history_plan(1, HistoryWindow::range(NS, 2 * NS), 7, fixed_clock(-1));
  // The given bounds and the count of 7 pass through without margin or spare bars, and no bar is
  // treated as forming.
  ASSERT_TRUE(range);
  EXPECT_EQ(*range, (HistoryReplayPlan{FormingRule::Absent, 100, 0, 7, NS, 2 * NS}));
  // The wanted number of bars is clamped to 1 at the bottom and 300 at the top, so zero still asks
  // for one bar.
  EXPECT_EQ(rithmic_history_bar_count(0), 1u);
  EXPECT_EQ(rithmic_history_bar_count(5'000), 300u);
}

// The credential store, the gateway and the clock one history call uses.
struct HistoryRig {
  // The gateway takes its scripts in the initializer list, while the record is stored in the body,
  // when the table already exists. Every rig therefore starts with a valid login, and a test that
  // wants another state changes the table afterwards.
  explicit HistoryRig(std::vector<rt::GatewayScript> scripts) : gateway(std::move(scripts)) {
    store_record();
  }
  // One empty script is enough for the tests that expect no connection at all.
  HistoryRig() : HistoryRig({rt::GatewayScript()}) {}

  // The fatal assertions need a function returning void, which a constructor is not. A failed one
  // leaves only this function, so the test would go on without a stored record.
  void store_record(std::string_view user = "history-user", std::string_view password = "secret") {
    auto record = rp::build_credential_record(user, password);
    ASSERT_TRUE(record);
    auto vault = open(rp::RITHMIC_CREDENTIAL_SERVICE);
    ASSERT_TRUE(vault);
    ASSERT_TRUE(
        platform_runtime::credential_vault_store(*vault, rp::RITHMIC_CREDENTIAL_KEY, record->bytes()));
  }
  // Each call wraps a new backend around the same shared table, so a record stored through one
  // vault is seen by the vault the provider opens later.
  foundation::Result<platform_runtime::CredentialVault, platform_runtime::CredentialVaultError> open(
      std::string_view service) const {
    return platform_runtime::CredentialVault::create(
        service, std::make_unique<platform_runtime::testing::MemoryCredentialBackend>(table));
  }
  // The clock and vault callbacks capture the rig by pointer, so a provider must not outlive the
  // rig it came from. They also count their calls, which lets a test prove that a refused request
  // read neither.
  RithmicHistory provider() {
    RithmicHistory::Options options;
    options.clock = [this] {
      ++clock_reads;
      return now;
    };
    options.vault = [this](std::string_view service) {
      ++vault_opens;
      return open(service);
    };
    const auto endpoint = gateway.endpoint();
    options.gateway = RithmicHistoryGateway{endpoint.url, endpoint.host, endpoint.port, gateway.anchors()};
    return RithmicHistory(std::move(options));
  }
  // A new provider is made for each call and destroyed when the call ends, so nothing carries over
  // between two fetches except what the rig holds.
  HistoryFetchResult fetch(const HistoryRequest& request) { return provider().fetch_history(request); }
  // Requests from all connections form one list in the order of arrival, which is why a full call
  // starts with the discovery request 16 before the login 10.
  std::vector<std::int32_t> templates() const {
    std::vector<std::int32_t> ids;
    for (const auto& request : gateway.requests())
      ids.push_back(request.template_id);
    return ids;
  }

  std::shared_ptr<platform_runtime::testing::MemoryCredentialTable> table =
      std::make_shared<platform_runtime::testing::MemoryCredentialTable>();
  std::int64_t now = NOW_NS;
  std::atomic<int> clock_reads{0};
  std::atomic<int> vault_opens{0};
  rt::RithmicTestGateway gateway;
};

// All of these checks have to come before the first side effect, which the three zero counters at
// the end establish.
TEST(RithmicHistory, RefusesARequestBeforeAnythingIsRead) {
  struct Case {
    const char* name;
    std::function<void(HistoryRequest&)> change;
    std::string_view expected;
  };
  // Every case changes one thing in an otherwise valid request. In the case with the generation
  // ahead, the request drops to 1 while the instrument stays at 2. The last two use cadence kinds
  // that are supported, but with lengths that are not.
  const Case cases[] = {
      {"another provider", [](HistoryRequest& r) { r.series.provider_id = "hyperliquid"; },
       "Rithmic history received another provider"},
      {"no instrument", [](HistoryRequest& r) { r.instrument.reset(); },
       "Rithmic instrument is not installed"},
      {"cancelled", [](HistoryRequest& r) { r.cancel_flag->store(true); },
       "Rithmic history request was cancelled"},
      {"instrument of another provider", [](HistoryRequest& r) { r.instrument->provider = "hyperliquid"; },
       "Rithmic history identity is inconsistent"},
      {"other instrument id", [](HistoryRequest& r) { r.series.instrument_id = "rithmic:CME:NQZ6"; },
       "Rithmic history identity is inconsistent"},
      {"other entitlement", [](HistoryRequest& r) { r.series.entitlement_id = "cme-delayed"; },
       "Rithmic history identity is inconsistent"},
      {"generation zero", [](HistoryRequest& r) { r.instrument->session_generation = 0; },
       "Rithmic history identity is inconsistent"},
      {"generation ahead of the request", [](HistoryRequest& r) { r.session_generation = 1; },
       "Rithmic history identity is inconsistent"},
      {"revision 2", [](HistoryRequest& r) { r.series.revision = 2; },
       "Rithmic history identity is inconsistent"},
      {"120 s",
       [](HistoryRequest& r) {
         r.series.cadence = {BarCadenceKind::Seconds, 120};
       },
       "unsupported Rithmic engine interval"},
      {"50 trades",
       [](HistoryRequest& r) {
         r.series.cadence = {BarCadenceKind::Trades, 50};
       },
       "unsupported Rithmic engine interval"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HistoryRig rig;
    HistoryRequest request = request_for(ONE_MINUTE, 10);
    c.change(request);
    auto result = rig.fetch(request);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.expected);
    EXPECT_EQ(rig.clock_reads, 0);
    EXPECT_EQ(rig.vault_opens, 0);
    EXPECT_EQ(rig.gateway.connections(), 0u);
  }
}

// A missing entry and a failing store give the same message, whereas a record that is present but
// cannot be parsed gives a different one.
TEST(RithmicHistory, CredentialFailuresEndTheCallBeforeAnyConnection) {
  struct Case {
    const char* name;
    std::function<void(HistoryRig&)> setup;
    std::string_view expected;
  };
  const Case cases[] = {
      {"no entry", [](HistoryRig& rig) { rig.table->entries.clear(); },
       "Rithmic Test credentials are unavailable"},
      {"store failure",
       [](HistoryRig& rig) {
         rig.table->failure = platform_runtime::CredentialStoreError{
             platform_runtime::CredentialStoreErrorKind::Locked, "locked"};
       },
       "Rithmic Test credentials are unavailable"},
      {"record that does not parse",
       [](HistoryRig& rig) {
         // Writes through a vault of the test's own, under the same service and key as the valid
         // record, so the provider finds these bytes in its place.
         auto vault = rig.open(rp::RITHMIC_CREDENTIAL_SERVICE);
         const std::uint8_t broken[] = {1, 0, 4, 0};
         ASSERT_TRUE(platform_runtime::credential_vault_store(*vault, rp::RITHMIC_CREDENTIAL_KEY, broken));
       },
       "Rithmic Test credentials are invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HistoryRig rig;
    c.setup(rig);
    auto result = rig.fetch(request_for(ONE_MINUTE, 10));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.expected);
    EXPECT_EQ(rig.gateway.connections(), 0u);
  }
}

rt::GatewayScript logged_in() {
  return rt::logged_in();
}

// Takes the script by value and returns the extended copy, so the caller's script stays as it was.
// Any code other than the default makes the gateway refuse the logout.
rt::GatewayScript logs_out(rt::GatewayScript script, std::string_view rp_code = "0") {
  return script.expect(rt::LOGOUT).answer(frames::logout(rp_code)).expect_close();
}

// Bounds are whole seconds and are narrowed to 32 bits as on the wire; the times used here, around
// 1.77 billion, fit below the limit of about 2.15 billion.
rt::ReplayExpectation time_replay(std::int32_t bar_type, std::int32_t period, std::int64_t start,
                                  std::int64_t finish, std::int32_t max_count) {
  rt::ReplayExpectation expected;
  expected.template_id = 202;
  expected.symbol = "ESZ6";
  expected.exchange = "CME";
  expected.bar_type = bar_type;
  expected.period = period;
  expected.start = static_cast<std::int32_t>(start);
  expected.finish = static_cast<std::int32_t>(finish);
  expected.max_count = max_count;
  return expected;
}

// Trade replays name their bar size in a text specifier, "100" or "1", where time replays carry a
// type and a period.
rt::ReplayExpectation trade_replay(std::string type_specifier, std::int64_t start, std::int64_t finish,
                                   std::int32_t max_count) {
  rt::ReplayExpectation expected;
  expected.template_id = 206;
  expected.symbol = "ESZ6";
  expected.exchange = "CME";
  expected.type_specifier = std::move(type_specifier);
  expected.start = static_cast<std::int32_t>(start);
  expected.finish = static_cast<std::int32_t>(finish);
  expected.max_count = max_count;
  return expected;
}

// High and low lie a quarter point outside open and close, so all four prices differ. With open
// 10.0 and close 10.5 they become 10.75 and 9.75, or 1,075 and 975 at price scale 2.
rt::Bytes time_bar(rp::TimeBarUnit unit, std::string period, std::int64_t marker, double open, double close,
                   std::int64_t volume = 5) {
  const double high = std::max(open, close) + 0.25;
  const double low = std::min(open, close) - 0.25;
  rp::TimeBarRecord bar{"ESZ6",
                        "CME",
                        std::move(period),
                        unit,
                        static_cast<std::int32_t>(marker),
                        open,
                        high,
                        low,
                        close,
                        {},
                        volume,
                        {},
                        {}};
  return frames::time_bar(bar, true);
}

// The open and the close are the same price here, so an aggregate over several such bars shows
// which bar supplied which value.
rt::Bytes trade_bar(std::string specifier, std::vector<rp::TickBarKey> keys, double price,
                    std::int64_t volume) {
  rp::TickBarRecord bar;
  bar.symbol = "ESZ6";
  bar.exchange = "CME";
  bar.type_specifier = std::move(specifier);
  bar.keys = std::move(keys);
  bar.open = bar.close = price;
  bar.high = price + 0.25;
  bar.low = price - 0.25;
  bar.volume = volume;
  return frames::tick_bar(bar, true);
}

TEST(RithmicHistory, ReplaysMinuteBarsAndTakesTheNewestAsForming) {
  // Three bars wanted: the window is 3 minutes and the margin, widened by a
  // minute on each side for the replay.
  const std::int64_t start = MINUTE_S - 180 - 345'600;
  // The count of 5,766 comes from the window before widening: 180 + 345,600 s are 5,763 minutes,
  // plus three spare bars.
  rt::GatewayScript session = logged_in().expect_replay(time_replay(2, 1, start - 60, NOW_S + 60, 5'766));
  // Five bars arrive. The first lies outside the window, and the one at MINUTE_S - 180 lies inside
  // it but is older than the newest three, so neither is returned.
  for (std::int64_t marker : {start - 60, MINUTE_S - 180, MINUTE_S - 120, MINUTE_S - 60, MINUTE_S})
    session.answer(time_bar(rp::TimeBarUnit::Minute, "60", marker, 10.0, 10.5));
  session.answer(frames::bar_replay_completed(rp::BarKind::Time, true));
  HistoryRig rig({rt::discovery(), logs_out(session)});

  auto result = rig.fetch(request_for(ONE_MINUTE, 3));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(rig.gateway.replay_faults(), std::vector<std::string>{});
  // The bar before the window is dropped, the newest three kept, the newest
  // of them forming.
  ASSERT_EQ(result->bars.size(), 2u);
  EXPECT_EQ(result->bars[0],
            (CanonicalBar{1, MINUTE_S - 120, (MINUTE_S - 120) * NS, 1'000, 1'075, 975, 1'050, 5}));
  EXPECT_EQ(result->bars[1].source_sequence, 2u);
  ASSERT_TRUE(std::holds_alternative<CanonicalBar>(result->forming_bar));
  EXPECT_EQ(std::get<CanonicalBar>(result->forming_bar).open_time, MINUTE_S);
  EXPECT_EQ(result->covered_until_nanos, NOW_S * NS);
  EXPECT_EQ(result->price_precision, 2);
  EXPECT_EQ(result->quantity_precision, 0);
  // Discovery, login, replay and logout, with no further request between them.
  EXPECT_EQ(rig.templates(), (std::vector<std::int32_t>{16, 10, 202, 12}));
  // The close frame is sent, not awaited: the gateway counts it on its own thread.
  const auto until = std::chrono::steady_clock::now() + 2s;
  while (rig.gateway.close_frames() == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(2ms);
  EXPECT_EQ(rig.gateway.close_frames(), 1u);
}

// Also against a gateway whose tick bars carry no sequence numbers.
TEST(RithmicHistory, SettlesTheFormingTradeBarFromSingleTrades) {
  // Two bars are wanted, so the window reaches back two minutes and the margin. Unlike a time
  // replay, a trade replay is sent without widening its bounds.
  const std::int64_t start = MINUTE_S - 120 - 345'600;
  const std::int64_t last_second = NOW_S - 20;
  for (const bool numbered : {true, false})
    for (const std::size_t singles : {99u, 100u}) {
      SCOPED_TRACE(::testing::Message() << singles << (numbered ? " numbered" : " without sequence numbers"));
      const auto sequence = [numbered](std::size_t n) {
        return numbered ? std::to_string(n) : std::string();
      };
      // Two replays run in one session. The first brings the bars of 100 trades; the second asks
      // for single trades from the second of the newest bar onward, because that second may hold
      // trades that came after the bar closed.
      rt::GatewayScript session =
          logged_in()
              .expect_replay(trade_replay("100", start, NOW_S, 10'000))
              .answer(trade_bar("100", {{sequence(1), static_cast<std::int32_t>(last_second - 30), 0}}, 10.0,
                                100))
              .answer(trade_bar("100", {{sequence(2), static_cast<std::int32_t>(last_second), 500'000}}, 10.5,
                                100))
              .answer(frames::bar_replay_completed(rp::BarKind::Tick, true))
              .expect_replay(trade_replay("1", last_second, NOW_S, 1'000))
              // At the newest bar's time: already in it.
              .answer(
                  trade_bar("1", {{sequence(2), static_cast<std::int32_t>(last_second), 500'000}}, 10.5, 1));
      // The trades lie one microsecond apart in the following second. One price of 12.0 in the
      // middle sets the high without touching the open or the close.
      for (std::size_t i = 0; i < singles; ++i)
        session.answer(trade_bar(
            "1",
            {{sequence(3 + i), static_cast<std::int32_t>(last_second + 1), static_cast<std::uint32_t>(i)}},
            i == 50 ? 12.0 : 11.0, 2));
      session.answer(frames::bar_replay_completed(rp::BarKind::Tick, true));
      HistoryRig rig({rt::discovery(), logs_out(session)});

      auto result = rig.fetch(request_for(HUNDRED_TRADES, 2));
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(rig.gateway.replay_faults(), std::vector<std::string>{});
      ASSERT_EQ(result->bars.size(), 2u);
      // Microseconds become nanoseconds, so with 99 trades the last one lies 98,000 ns into its
      // second.
      const std::int64_t last_trade = (last_second + 1) * NS + static_cast<std::int64_t>(singles - 1) * 1'000;
      // With 99 trades the bar is still open: volume 99 * 2 = 198, high 12.25 and low 10.75 from
      // the single bars. With 100 trades the bar would be full, so it is neither forming nor added
      // to the completed ones, and coverage stops at the newest replayed bar.
      if (singles == 99) {
        ASSERT_TRUE(std::holds_alternative<FormingTickBar>(result->forming_bar));
        const FormingTickBar& forming = std::get<FormingTickBar>(result->forming_bar);
        EXPECT_EQ(forming.ticks, 99u);
        EXPECT_EQ(forming.bar,
                  (CanonicalBar{3, last_second + 1, last_trade, 1'100, 1'225, 1'075, 1'100, 198}));
        EXPECT_EQ(result->covered_until_nanos, last_trade);
      } else {
        EXPECT_TRUE(std::holds_alternative<std::monostate>(result->forming_bar));
        EXPECT_EQ(result->covered_until_nanos, last_second * NS + 500'000'000);
      }
    }
}

TEST(RithmicHistory, AggregatesDailyBarsIntoTradeWeeks) {
  // Ten weeks wanted give 77 days, eleven weeks, plus the four-day margin. The replay is widened
  // by one day on each side, as minute bars are by one minute.
  const std::int64_t start = MIDNIGHT_S - 77 * 86'400 - 345'600;
  rt::GatewayScript session =
      logged_in().expect_replay(time_replay(3, 1, start - 86'400, MIDNIGHT_S + 86'400, 84));
  // Friday of one week, then Wednesday to Friday of the next.
  for (std::int64_t day : {20'420, 20'425, 20'426, 20'427})
    session.answer(
        time_bar(rp::TimeBarUnit::Day, "1", day * 86'400, 10.0 + (day - 20'420), 10.0 + (day - 20'419)));
  session.answer(frames::bar_replay_completed(rp::BarKind::Time, true));
  HistoryRig rig({rt::discovery(), logs_out(session)});

  auto result = rig.fetch(request_for(ONE_WEEK, 10));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(rig.gateway.replay_faults(), std::vector<std::string>{});
  ASSERT_EQ(result->bars.size(), 2u);
  // The second week opens at 15.0 on Wednesday and closes at 18.0 on Friday. Its high is 18.25,
  // its low 14.75 and its volume 3 * 5 = 15. It is dated by its first bar, the Wednesday, and not
  // by the Monday.
  EXPECT_EQ(result->bars[1],
            (CanonicalBar{2, 20'425 * 86'400, 20'425 * 86'400 * NS, 1'500, 1'825, 1'475, 1'800, 15}));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(result->forming_bar));
  EXPECT_EQ(result->covered_until_nanos, MIDNIGHT_S * NS);
}

// The bar arrives and the replay completes normally; only the logout is answered with code "1".
// The result is then an error, and the bars are not returned.
TEST(RithmicHistory, AFailedLogoutFailsAGoodReplay) {
  rt::GatewayScript session =
      logged_in()
          .expect_replay(time_replay(2, 1, MINUTE_S - 180 - 345'600 - 60, NOW_S + 60, 5'766))
          .answer(time_bar(rp::TimeBarUnit::Minute, "60", MINUTE_S - 120, 10.0, 10.5))
          .answer(frames::bar_replay_completed(rp::BarKind::Time, true));
  HistoryRig rig({rt::discovery(), logs_out(session, "1")});
  auto result = rig.fetch(request_for(ONE_MINUTE, 3));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Rithmic history adapter failed: Transport");
}

TEST(RithmicHistory, FailuresAfterTheLoginStillLogOut) {
  struct Case {
    const char* name;
    HistoryRequest request;
    std::vector<rt::Bytes> answers;
    std::string_view expected;
  };
  HistoryRequest off_second = request_for(ONE_MINUTE, 3);
  // One nanosecond past a whole second is enough for a refusal, since the gateway's bounds are in
  // seconds.
  off_second.window = HistoryWindow::range(NS, 2 * NS + 1);
  HistoryRequest elsewhere = request_for(ONE_WEEK, 10);
  elsewhere.instrument->venue_id = "EUREX";
  const Case cases[] = {
      {"visible range off a whole second", off_second, {}, "Rithmic history adapter failed: InvalidRequest"},
      {"no bars",
       request_for(ONE_MINUTE, 3),
       {frames::bar_replay_completed(rp::BarKind::Time, true)},
       "Rithmic returned no completed historical bars"},
      {"weekly bars of another venue",
       elsewhere,
       {frames::bar_replay_completed(rp::BarKind::Time, true)},
       "Rithmic history adapter failed: InvalidRequest"},
      {"malformed stream",
       request_for(ONE_MINUTE, 3),
       {frames::reject()},
       "Rithmic history adapter failed: Transport"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rt::GatewayScript session = logged_in();
    // A case without answers fails before its replay is sent, so the script must not wait for a
    // request there and goes straight to the logout.
    if (!c.answers.empty())
      session.expect();
    for (const rt::Bytes& answer : c.answers)
      session.answer(answer);
    HistoryRig rig({rt::discovery(), logs_out(session)});
    auto result = rig.fetch(c.request);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.expected);
    EXPECT_EQ(rig.templates().back(), rt::LOGOUT);
    EXPECT_EQ(rig.gateway.replay_faults(), std::vector<std::string>{});
  }
}

// The two ways a session ends without a logout: the login itself is refused, or the instrument
// proves unusable after it.
TEST(RithmicHistory, LoginAndInstrumentFailures) {
  {
    HistoryRig rig({rt::discovery(), rt::GatewayScript().expect(rt::LOGIN).answer(frames::login("3"))});
    auto result = rig.fetch(request_for(ONE_MINUTE, 3));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Rithmic Test history login failed");
  }
  {
    HistoryRig rig({rt::discovery(), logged_in().expect_close()});
    HistoryRequest request = request_for(ONE_MINUTE, 3);
    // One more than a byte can hold. The check comes after the login, which is why the gateway has
    // already seen requests 16 and 10.
    request.instrument->price_scale = 256;
    auto result = rig.fetch(request);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Rithmic price scale is invalid");
    // Dropped without a logout.
    EXPECT_EQ(rig.templates(), (std::vector<std::int32_t>{16, 10}));
  }
}

// The gateway accepts the replay and never answers it, so only the cancel flag can end the wait. A
// cancel at this stage is reported as a transport failure, unlike one set before the call, which
// has its own message.
TEST(RithmicHistory, ACancelDuringTheReplayEndsItWithinASlice) {
  rt::GatewayScript session =
      logged_in().expect_replay(time_replay(2, 1, MINUTE_S - 180 - 345'600 - 60, NOW_S + 60, 5'766));
  HistoryRig rig({rt::discovery(), logs_out(session)});
  HistoryRequest request = request_for(ONE_MINUTE, 3);
  std::atomic<std::chrono::steady_clock::rep> cancelled_at{0};
  std::thread canceller([&cancelled_at, flag = request.cancel_flag] {
    std::this_thread::sleep_for(500ms);
    // The time is taken before the flag is set, so the measured delay can come out slightly too
    // long but not too short.
    cancelled_at = std::chrono::steady_clock::now().time_since_epoch().count();
    flag->store(true);
  });
  auto result = rig.fetch(request);
  const auto ended = std::chrono::steady_clock::now().time_since_epoch().count();
  // Joined before the first assertion, because a fatal failure returns from the test and
  // destroying a joinable thread terminates the program.
  canceller.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Rithmic history adapter failed: Transport");
  // One 100 ms slice, then the logout on loopback.
  EXPECT_LT(std::chrono::steady_clock::duration(ended - cancelled_at.load()), 400ms);
  EXPECT_EQ(rig.templates().back(), rt::LOGOUT);
}

}  // namespace
}  // namespace torvelane::market_runtime
