/*
 * Exercises the history fetch for one Hyperliquid series against a loopback info server, from the
 * checks on a request to the batch or error text it gives. The helpers build a request whose
 * instrument and series agree, and a history whose clock stands still, so every window and bar
 * count can be worked out by hand. A test then spoils one part of the request, or swaps the
 * server's candle reply, and compares the error. Fetches are synchronous, so the server's recorded
 * bodies and request count can be read right after the call.
 */
#include "market_runtime/hyperliquid_history.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "hyperliquid_testing/info_test_server.hpp"
#include "hyperliquid_testing/recorded_documents.hpp"

namespace torvelane::market_runtime {
namespace {

using hyperliquid_market::testing::InfoTestServer;
using market_engine::BarCadenceKind;
using net::testing::HttpReply;

// Nanoseconds in a millisecond: the clock, the range windows and the covered time are in
// nanoseconds, while the wire's times are in milliseconds.
constexpr std::int64_t kMs = 1'000'000;

market_engine::ProviderInstrument installed(std::string coin) {
  market_engine::ProviderInstrument instrument;
  instrument.provider = "hyperliquid";
  instrument.instrument_id = "hyperliquid:perp:" + coin;
  instrument.provider_symbol = coin;
  instrument.display_symbol = coin + "-PERP";
  instrument.venue_id = "Hyperliquid";
  instrument.entitlement_id = "hyperliquid-public";
  instrument.session_generation = 1;
  instrument.selection_generation = 1;
  instrument.price_scale = 8;
  instrument.quantity_scale = 8;
  return instrument;
}

// The series takes its instrument id from the installed instrument and repeats its entitlement,
// and its revision is 1. A mismatch in any of these is refused as an inconsistent identity, so a
// test that wants that error changes just one of them.
HistoryRequest request_for(std::string coin, market_engine::BarCadence cadence, std::uint64_t bars) {
  HistoryRequest request;
  request.instrument = installed(coin);
  request.series = {"hyperliquid", request.instrument->instrument_id, "hyperliquid-public", cadence, 1};
  request.bar_limit = bars;
  return request;
}

std::string error_of(const HistoryFetchResult& result) {
  return result ? std::string("<ok>") : result.error();
}

// The clock always returns the same instant, which makes the end of a "latest bars" window exact.
// The history is given the address of the server's anchors, so the server is declared before it in
// each test.
HyperliquidHistory history_at(const InfoTestServer& server, std::int64_t now_ms) {
  return HyperliquidHistory({server.url(), &server.anchors()}, [now_ms] { return now_ms * kMs; });
}

TEST(HyperliquidHistory, RequestChecksInOrder) {
  InfoTestServer server;
  const auto history = history_at(server, 10'000'000);
  const market_engine::BarCadence minute{BarCadenceKind::Seconds, 60};
  struct Case {
    void (*change)(HistoryRequest&);
    std::string expected;
  };
  // The range case opens at 20,000,000 ms while the clock stands at 10,000,000 ms, so the whole
  // range lies in the future.
  const Case cases[] = {
      {[](HistoryRequest& r) { r.series.provider_id = "rithmic"; },
       "Hyperliquid history received another provider"},
      {[](HistoryRequest& r) { r.instrument.reset(); }, "Hyperliquid instrument is not installed"},
      {[](HistoryRequest& r) { r.cancel_flag->store(true); }, "Hyperliquid history request was cancelled"},
      {[](HistoryRequest& r) { r.series.revision = 2; }, "Hyperliquid history identity is inconsistent"},
      {[](HistoryRequest& r) { r.series.entitlement_id = "other"; },
       "Hyperliquid history identity is inconsistent"},
      {[](HistoryRequest& r) { r.instrument->provider = "rithmic"; },
       "Hyperliquid history identity is inconsistent"},
      {[](HistoryRequest& r) {
         r.series.cadence = {BarCadenceKind::Trades, 100};
       },
       "hyperliquid history is unavailable for this interval"},
      {[](HistoryRequest& r) { r.window = HistoryWindow::range(20'000'000 * kMs, 30'000'000 * kMs); },
       "Hyperliquid history range is outside available time"},
  };
  for (const Case& c : cases) {
    // Built anew for each case, so that one case's change, such as the raised cancel flag, does
    // not carry over to the next.
    HistoryRequest request = request_for("BTC", minute, 10);
    c.change(request);
    EXPECT_EQ(error_of(history.fetch_history(request)), c.expected);
  }
  // Every refusal above came before anything was sent.
  EXPECT_EQ(server.requests(), 0u);
  // One nanosecond before the epoch is already an invalid clock.
  const HyperliquidHistory before_1970({server.url(), &server.anchors()}, [] { return std::int64_t{-1}; });
  EXPECT_EQ(error_of(before_1970.fetch_history(request_for("BTC", minute, 10))), "system clock is invalid");
}

TEST(HyperliquidHistory, LatestBarsOfOnePageWithTheHandoff) {
  InfoTestServer server;
  // Inside the minute that opened at 9,960,000 ms.
  const auto history = history_at(server, 10'000'000);
  auto batch = history.fetch_history(request_for("BTC", {BarCadenceKind::Seconds, 60}, 100));
  ASSERT_TRUE(batch.has_value()) << batch.error();
  // The start lies 99 minutes before the clock: 10,000,000 - 99 * 60,000 = 4,060,000. That falls
  // inside the minute opened at 4,020,000, so the minutes from there to 9,960,000 are 100: 99
  // closed bars and the forming one.
  EXPECT_EQ(
      server.bodies().back(),
      R"({"type":"candleSnapshot","req":{"coin":"BTC","interval":"1m","startTime":4060000,"endTime":10000000}})");
  // The test endpoint answers every period of the window, the first being
  // the one containing the start; the last is still open.
  ASSERT_EQ(batch->bars.size(), 99u);
  EXPECT_EQ(batch->bars.front().open_time, 4020);
  ASSERT_TRUE(std::holds_alternative<market_engine::CanonicalBar>(batch->forming_bar));
  EXPECT_EQ(std::get<market_engine::CanonicalBar>(batch->forming_bar).open_time, 9960);
  // Coverage runs to the end of the forming minute, 9,960,000 + 59,999 ms, which is later than the
  // clock itself.
  EXPECT_EQ(batch->covered_until_nanos, 10'019'999 * kMs);
  EXPECT_EQ(batch->price_precision, 8);
  EXPECT_EQ(batch->quantity_precision, 8);
}

TEST(HyperliquidHistory, RecordedPageAndPageFailures) {
  InfoTestServer server;
  const std::int64_t last_close = 1684785599999;
  // An hour past the last close, so the page's last candle is finished and no forming bar is
  // expected.
  const auto history = history_at(server, last_close + 3'600'000);
  auto request = request_for("kPEPE", {BarCadenceKind::Seconds, 3600}, 24);
  // A range opening half an hour into the first recorded candle.
  request.window = HistoryWindow::range((1684699200000 + 1'800'000) * kMs, (last_close + 1) * kMs);
  auto batch = history.fetch_history(request);
  ASSERT_TRUE(batch.has_value()) << batch.error();
  // The candle that contains the range's start is kept whole, so all 24 come back although the
  // range opens at half past.
  ASSERT_EQ(batch->bars.size(), 24u);
  EXPECT_EQ(batch->bars.front().open_time, 1684699200);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(batch->forming_bar));
  EXPECT_EQ(batch->covered_until_nanos, last_close * kMs);

  server.set_reply("candleSnapshot", HttpReply{200, {}, "[]"});
  EXPECT_EQ(error_of(history.fetch_history(request)), "Hyperliquid returned no historical bars");
  server.set_reply("candleSnapshot", HttpReply{429, {}, "slow down"});
  EXPECT_EQ(error_of(history.fetch_history(request)), "hyperliquid info request failed: HTTP 429");

  // A cancel raised while the page is on its way drops the page.
  server.set_reply(
      "candleSnapshot",
      HttpReply{
          200, {}, hyperliquid_market::testing::recorded_document("info/candlesnapshot_kpepe_1h_24.json")});
  // The flag is raised only when the request reaches the server, so the check before sending has
  // already passed. The reply is a good page, which leaves the cancel as the only cause of the
  // error. The request stays cancelled afterwards, so this step comes last.
  server.on_candle_request([flag = request.cancel_flag] { flag->store(true); });
  EXPECT_EQ(error_of(history.fetch_history(request)), "Hyperliquid history request was cancelled");
}

// A page that cannot be the service's gives its reader's error and no batch,
// so nothing of it reaches the series: 5,000 copies of the epoch's month, as
// a server that clamped times to the epoch sent for a monthly chart, and a
// page whose server died part way through it.
TEST(HyperliquidHistory, ABrokenPageIsRefusedWhole) {
  InfoTestServer server;
  const std::int64_t now_ms = 1'796'083'200'000;  // 2026-12-01
  const auto history = history_at(server, now_ms);
  std::string copies = "[";
  // As many copies as the bar limit asked for below; each has the same open time, 0, and closes at
  // the last millisecond of January 1970.
  for (int i = 0; i < 5'000; ++i)
    copies += std::string(i == 0 ? "" : ",") +
              R"({"t":0,"T":2678399999,"s":"BTC","i":"1M","o":"1","c":"2","h":"3","l":"1","v":"5","n":1})";
  copies += "]";
  server.set_reply("candleSnapshot", HttpReply{200, {}, copies});
  EXPECT_EQ(error_of(history.fetch_history(request_for("BTC", {BarCadenceKind::CalendarMonths, 1}, 5'000))),
            "hyperliquid candle page repeats an open time");

  HttpReply cut{
      200, {}, hyperliquid_market::testing::recorded_document("info/candlesnapshot_kpepe_1h_24.json")};
  // Only half of the JSON arrives, and the candles in that half must not come back as a shorter
  // batch.
  cut.stall_after_bytes = cut.body.size() / 2;
  server.set_reply("candleSnapshot", cut);
  EXPECT_EQ(error_of(history.fetch_history(request_for("kPEPE", {BarCadenceKind::Seconds, 3600}, 24))),
            "hyperliquid info response is unreadable");
}

}  // namespace
}  // namespace torvelane::market_runtime
