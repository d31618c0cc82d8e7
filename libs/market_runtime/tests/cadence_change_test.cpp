// A pane that changes its cadence and back, as a trader types timeframes: the
// engine as the terminal runs it (the program's own Hyperliquid providers) on
// the generated market, sped up so that minutes pass in fractions of a second.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "foundation/deadline.hpp"
#include "generated_market_server.hpp"
#include "hyperliquid_engine.hpp"
#include "hyperliquid_market/hyperliquid_site.hpp"
#include "market_runtime/consumer_history.hpp"
#include "market_runtime/engine_shutdown.hpp"
#include "test_support/stderr_capture.hpp"

namespace torvelane::market_runtime {
namespace {

using namespace std::chrono_literals;
using market_engine::BarCadenceKind;
using market_engine::SeriesDefinition;
using testing::GeneratedMarketServer;
using testing::GeneratedMarketSettings;

constexpr market_engine::ClientId CLIENT = 1;
constexpr market_engine::ConsumerId CONSUMER = 1;
constexpr std::int64_t MINUTE_SECONDS = 60;

const net::testing::TestCertificateAuthority& authority() {
  static const net::testing::TestCertificateAuthority ca("cadence change test root");
  return ca;
}

// The bars of one selection as the pane holds them: its latest snapshot with
// every update after it applied, by open time, and whether it was told live.
struct PaneBars {
  explicit PaneBars(std::uint64_t of) : selection(of) {}

  std::uint64_t selection;
  std::map<std::int64_t, market_engine::CanonicalBar> bars;
  bool newest_forming = false;
  bool live = false;
  std::size_t appended = 0;

  void take(const OutboxEvent& event) {
    if (const auto* snapshot = std::get_if<market_engine::SnapshotPublication>(&event.payload)) {
      if (snapshot->generation != selection)
        return;
      bars.clear();
      for (const auto& bar : snapshot->snapshot->bar_span())
        bars[bar.open_time] = bar;
      newest_forming = snapshot->snapshot->last_bar_forming;
    } else if (const auto* update = std::get_if<market_engine::BarUpdate>(&event.payload)) {
      if (update->generation != selection)
        return;
      if (update->appended)
        ++appended;
      bars[update->bar.open_time] = update->bar;
      newest_forming = update->forming;
    } else if (const auto* state = std::get_if<RealtimeState>(&event.payload)) {
      if (state->selection_generation == selection)
        live = state->phase == SERIES_LIVE;
    }
  }
};

struct Pane {
  explicit Pane(const GeneratedMarketSettings& settings) : server(settings, authority(), 0) {
    anchors = net::TrustAnchors::mozilla_roots();
    anchors.add_all(server.anchors());
    auto started =
        testing::start_hyperliquid_engine(hyperliquid_market::HyperliquidSite{server.host(), &anchors});
    if (!started) {
      ADD_FAILURE() << started.error();
      return;
    }
    client.emplace(std::move(started).value());
    EXPECT_TRUE(client->attach_client(CLIENT));
    EXPECT_TRUE(client->register_consumer(CLIENT, 1, CONSUMER));
  }
  ~Pane() {
    if (client) {
      EXPECT_TRUE(shutdown_market_engine(*client, {5, 0}));
    }
  }

  // Pulls until `done` holds after an event, each event handed to `seen`
  // first; false when it does not within 20 s.
  template <typename Seen, typename Done>
  bool pull_until(Seen seen, Done done) {
    const auto deadline = foundation::Deadline::after(20s);
    while (!deadline.expired()) {
      auto pulled = client->pull_pushed_events(CLIENT, {ConsumerCredit{CONSUMER, 64}});
      if (!pulled)
        return false;
      for (auto& event : pulled.value()) {
        seen(event.event);
        if (done())
          return true;
      }
      if (pulled.value().empty())
        std::this_thread::sleep_for(2ms);
    }
    return false;
  }
  // The pane's bars, and its view as a chart that follows the newest bar
  // asks for it: the last hundred bars and a few empty ones beyond.
  bool follow(PaneBars& pane, auto done) {
    std::int64_t viewed = 0;
    return pull_until(
        [&](const OutboxEvent& event) {
          pane.take(event);
          if (pane.bars.empty() || pane.bars.rbegin()->first == viewed)
            return;
          viewed = pane.bars.rbegin()->first;
          const std::int64_t step = pane.bars.size() > 1 ? std::next(pane.bars.rbegin())->first : viewed;
          const std::int64_t width = viewed - step;
          (void)client->request_visible_history(CLIENT, CONSUMER, pane.selection,
                                                (viewed - 300 * width) * 1'000'000'000,
                                                (viewed + 10 * width) * 1'000'000'000);
        },
        done);
  }

  std::optional<market_engine::ProviderInstrument> install_btc() {
    std::optional<market_engine::ProviderInstrument> installed;
    if (!client->search_provider_instruments(CLIENT, {"hyperliquid", "BTC", CONSUMER, 1, 20}))
      return std::nullopt;
    std::optional<rithmic_protocol::RithmicSearchResult> hit;
    if (!pull_until(
            [&](const OutboxEvent& event) {
              if (const auto* found = std::get_if<InstrumentSearchResult>(&event.payload);
                  found != nullptr && !found->hits.empty())
                hit = found->hits.front();
            },
            [&] { return hit.has_value(); }))
      return std::nullopt;
    if (!client->select_provider_instrument(
            CLIENT, {"hyperliquid", "hyperliquid:perp:BTC", hit->symbol, hit->exchange, CONSUMER, 2, 7}))
      return std::nullopt;
    (void)pull_until(
        [&](const OutboxEvent& event) {
          if (const auto* accepted = std::get_if<InstrumentSelectionAccepted>(&event.payload))
            installed = accepted->instrument;
        },
        [&] { return installed.has_value(); });
    return installed;
  }

  std::int64_t market_minute() const {
    return server.market().clock().market_ms(std::chrono::steady_clock::now()) / testing::MINUTE_MS;
  }

  GeneratedMarketServer server;
  net::TrustAnchors anchors;
  std::optional<MarketEngineClient> client;
};

SeriesDefinition series_of(const market_engine::ProviderInstrument& btc, std::uint32_t seconds) {
  return SeriesDefinition{
      "hyperliquid", btc.instrument_id, btc.entitlement_id, {BarCadenceKind::Seconds, seconds}, 1};
}

// 1m, a few live bars, 5m while another minute closes, then 1m again: the
// minute series comes back live, every minute from its first bar to the
// forming one in place, without its publication ever failing. The pane's
// view reaches further back than the latest page, so that older bars are
// merged in while the series is live, as a chart of a few hundred bars does.
TEST(CadenceChangeTest, BackToOneMinuteAfterFiveIsLiveAndWhole) {
  GeneratedMarketSettings settings;
  settings.coins = {"BTC"};
  // A market minute every second: the server pushes its streams four times
  // a second, so even a loaded machine that delays a push sends each minute's
  // last candle before the next minute opens.
  settings.speed = 60;
  test_support::StderrCapture capture;
  Pane pane(settings);
  ASSERT_TRUE(pane.client);
  const auto btc = pane.install_btc();
  ASSERT_TRUE(btc);
  const SeriesDefinition minute = series_of(*btc, 60);
  const SeriesDefinition five = series_of(*btc, 300);

  PaneBars first(1);
  ASSERT_TRUE(pane.client->select_series(CLIENT, CONSUMER, 1, minute, market_engine::STREAM_BARS));
  ASSERT_TRUE(pane.follow(first, [&] { return first.live && first.appended >= 3; }))
      << "live " << first.live << ", bars appended " << first.appended;

  PaneBars second(2);
  ASSERT_TRUE(pane.client->select_series(CLIENT, CONSUMER, 2, five, market_engine::STREAM_BARS));
  const std::int64_t left_at = pane.market_minute();
  ASSERT_TRUE(pane.follow(second, [&] { return second.live && pane.market_minute() >= left_at + 2; }));

  PaneBars third(3);
  ASSERT_TRUE(pane.client->select_series(CLIENT, CONSUMER, 3, minute, market_engine::STREAM_BARS));
  std::optional<std::int64_t> live_from;
  ASSERT_TRUE(pane.follow(third,
                          [&] {
                            if (!third.live || third.bars.empty())
                              return false;
                            if (!live_from)
                              live_from = third.bars.rbegin()->first;
                            // Two more minutes opened after the pane was told it is live.
                            return third.newest_forming &&
                                   third.bars.rbegin()->first >= *live_from + 2 * MINUTE_SECONDS;
                          }))
      << "live " << third.live << ", bars " << third.bars.size();

  const std::string errors = capture.take();
  EXPECT_EQ(errors.find("live publication failed"), std::string::npos) << errors;
  // BTC trades every minute of the generated market: the minutes run on
  // without a hole from the first bar the pane holds to the forming one,
  // which is the market's own minute or the one before.
  std::int64_t expected = third.bars.begin()->first;
  for (const auto& [open, bar] : third.bars) {
    ASSERT_EQ(open, expected) << "the minute of " << expected << " is missing";
    expected += MINUTE_SECONDS;
  }
  EXPECT_GE(third.bars.rbegin()->first, (pane.market_minute() - 1) * MINUTE_SECONDS);
  // The pane's window of bars is bounded, so the count may stay as it was;
  // its newest bar may not.
  EXPECT_GT(third.bars.rbegin()->first, first.bars.rbegin()->first);
  EXPECT_TRUE(third.newest_forming);
  EXPECT_TRUE(third.live);
}

}  // namespace
}  // namespace torvelane::market_runtime
