/*
 * Runs the Hyperliquid catalogue service on a thread of its own against a loopback HTTP server and
 * checks its replies to searches and selections, its loading and refreshing, and how it ends.
 * Requests go in through one channel and replies come back through another, while the stop flag,
 * the session generation and the runtime status are shared with the thread. The server's request
 * count shows when a load took place, and its replaceable replies make loads fail or recover. One
 * test needs no thread and checks the conversion of a market into a search hit directly.
 */
#include "market_runtime/hyperliquid_catalog_runtime.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "hyperliquid_testing/info_test_server.hpp"
#include "hyperliquid_testing/recorded_documents.hpp"

namespace torvelane::market_runtime {
namespace {

using namespace std::chrono_literals;
using hyperliquid_market::testing::InfoTestServer;
using net::testing::HttpReply;

// The real catalogue runtime on its hosted thread against the loopback endpoint.
class CatalogHarness {
 public:
  // The default refresh interval is far longer than a test should take, so refreshes do not
  // disturb the request counts; the refresh test passes a short one.
  explicit CatalogHarness(const InfoTestServer& server, std::chrono::nanoseconds refresh = 300s) {
    HyperliquidCatalogSettings settings;
    // Holds a pointer to the server's anchors, so the server must outlive the harness; the tests
    // declare it first for that reason.
    settings.endpoint = {server.url(), &server.anchors()};
    settings.limits = {8'388'608, 5s};
    settings.refresh_interval = refresh;
    // The harness keeps the sending end of the requests and the receiving ends of events and
    // commands; the opposite ends move into the thread.
    auto [request_sender, request_receiver] =
        foundation::bounded_channel<CatalogueRequest>(CATALOGUE_REQUEST_CAPACITY);
    auto [event_sender, event_receiver] = foundation::bounded_channel<ProviderEvent>(LIVE_EVENT_CAPACITY);
    auto [command_sender, command_receiver] = engine_command_queue();
    requests_.emplace(std::move(request_sender));
    events_.emplace(std::move(event_receiver));
    commands_.emplace(std::move(command_receiver));
    HyperliquidCatalogThread thread{
        std::make_unique<HyperliquidCatalogService>(std::move(settings)),
        HyperliquidCatalogContext{std::move(request_receiver), std::move(event_sender),
                                  std::move(command_sender), generation_, stop_, status_},
        std::make_shared<ActiveWorkerSet>()};
    // The lambda is mutable because it moves the captured thread state on into the call.
    thread_ = std::thread(
        [thread = std::move(thread)]() mutable { hyperliquid_catalog_thread(std::move(thread)); });
  }
  // Destroying a std::thread that is still joinable ends the process, so a test that leaves early
  // through a failed ASSERT must join here too.
  ~CatalogHarness() { stop_and_join(); }

  // The id comes back as the request_id of the reply, which lets a test match the two.
  void search(std::string query, std::uint32_t limit, std::uint64_t id) {
    ASSERT_TRUE(requests_->send(
        CatalogueRequest{InstrumentSearchRequest{"hyperliquid", std::move(query), 7, id, limit}}));
  }
  void select(std::string symbol, std::string venue, std::uint64_t id) {
    ASSERT_TRUE(requests_->send(CatalogueRequest{
        InstrumentSelectionRequest{"hyperliquid", "", std::move(symbol), std::move(venue), 7, id, 1}}));
  }
  // Gives no value on a timeout and also for an event that is not a catalogue reply; the second
  // case fails the test as well.
  std::optional<CatalogueReply> next(std::chrono::milliseconds timeout = 10s) {
    auto event = events_->recv_timeout(timeout);
    if (!event)
      return std::nullopt;
    const auto* reply = std::get_if<CatalogueReply>(&*event);
    EXPECT_NE(reply, nullptr);
    return reply ? std::optional(*reply) : std::nullopt;
  }
  // Returns the time from raising the flag to the end of the thread. It may run twice, as when a
  // test calls it before the destructor does: the second call finds nothing to join.
  std::chrono::nanoseconds stop_and_join() {
    const auto start = std::chrono::steady_clock::now();
    stop_->store(true);
    if (thread_.joinable())
      thread_.join();
    return std::chrono::steady_clock::now() - start;
  }
  // Destroys the harness's sender and so closes the request queue, while the stop flag stays
  // false.
  void close_requests() { requests_.reset(); }
  // Waits without raising the stop flag, so it returns only if the thread ends by itself.
  void join() { thread_.join(); }
  void set_session_generation(std::uint64_t generation) { generation_->store(generation); }
  const SharedRuntimeStatus& status() const { return status_; }

 private:
  // These three are created before the constructor body runs, which hands the thread its own
  // shared handles to them.
  StopFlag stop_ = std::make_shared<std::atomic<bool>>(false);
  SharedSessionGeneration generation_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  SharedRuntimeStatus status_ = std::make_shared<RuntimeFailureSlot>();
  std::optional<foundation::Sender<CatalogueRequest>> requests_;
  std::optional<foundation::Receiver<ProviderEvent>> events_;
  std::optional<EngineCommandReceiver> commands_;
  std::thread thread_;
};

TEST(HyperliquidCatalogRuntime, LoadsOnceAndAnswersSearchesAndSelections) {
  InfoTestServer server;
  CatalogHarness harness(server);
  harness.search("btc", 0, 11);
  auto first = harness.next();
  ASSERT_TRUE(first);
  const auto& found = std::get<InstrumentSearchResult>(*first);
  EXPECT_EQ(found.request_id, 11u);
  EXPECT_EQ(found.provider, "hyperliquid");
  // A limit of 0 is a limit of 1.
  EXPECT_EQ(found.hits, (std::vector<rithmic_protocol::RithmicSearchResult>{
                            {"BTC", "Hyperliquid", "BTC-PERP", std::nullopt, "perpetual", std::nullopt}}));
  EXPECT_EQ(found.catalogue_generation, 1u);
  // A full load takes four requests. The count is kept to show that the next search is answered
  // from the loaded catalogue without a fifth.
  const std::size_t load_requests = server.requests();
  EXPECT_EQ(load_requests, 4u);

  harness.search("hype", 10, 12);
  ASSERT_TRUE(harness.next());
  EXPECT_EQ(server.requests(), load_requests);

  // Set after the load: the accepted instrument and the later rejection must both carry 4, so the
  // generation is read when a selection is answered, not when the catalogue is loaded.
  harness.set_session_generation(4);
  harness.select("@107", "Hyperliquid Spot", 13);
  auto selected = harness.next();
  ASSERT_TRUE(selected);
  const auto& accepted = std::get<InstrumentSelectionResult>(*selected);
  EXPECT_EQ(accepted.request_id, 13u);
  EXPECT_EQ(accepted.instrument.instrument_id, "hyperliquid:spot:107:HYPE/USDC");
  EXPECT_EQ(accepted.instrument.session_generation, 4u);
  EXPECT_EQ(accepted.instrument.selection_generation, 1u);
  EXPECT_EQ(accepted.instrument.price_scale, 8u);
  EXPECT_TRUE(accepted.instrument.validate().has_value());

  // The same symbol was accepted with the spot venue, so this rejection shows that symbol and
  // venue have to match together.
  harness.select("@107", "Hyperliquid", 14);
  auto rejected = harness.next();
  ASSERT_TRUE(rejected);
  const auto& no_match = std::get<InstrumentRequestRejected>(*rejected);
  EXPECT_EQ(no_match.code, NO_MATCHING_MARKET_CODE);
  EXPECT_TRUE(no_match.selection);
  EXPECT_EQ(no_match.request_id, 14u);
  EXPECT_EQ(no_match.generation, 4u);

  // Stop while waiting is seen within the poll interval.
  EXPECT_LT(harness.stop_and_join(), 1500ms);
  // An ordered stop leaves no failure text, in contrast to the closed request queue in the last
  // test.
  EXPECT_FALSE(harness.status()->status_text().has_value());
}

TEST(HyperliquidCatalogRuntime, ASearchHitNamesTheMarketKind) {
  namespace hl = hyperliquid_market;
  // A builder market adds its own name after a colon: "xyz" becomes "builder-perpetual:xyz".
  const struct {
    hl::HyperliquidMarketKind kind;
    const char* type;
  } cases[] = {
      {hl::PerpetualMarket{}, "perpetual"},
      {hl::SpotMarket{1, 0, 107}, "spot"},
      {hl::BuilderMarket{"xyz"}, "builder-perpetual:xyz"},
  };
  for (const auto& c : cases) {
    hl::HyperliquidInstrument market;
    market.instrument_id = "hyperliquid:any";
    market.wire_coin = "@107";
    market.display = "HYPE/USDC";
    market.venue = "Hyperliquid Spot";
    // The other fields stay the same in each case, so the kind alone decides the type text. The
    // hit takes its symbol from wire_coin, not from instrument_id.
    market.market = c.kind;
    EXPECT_EQ(hyperliquid_search_hit(market),
              (rithmic_protocol::RithmicSearchResult{"@107", "Hyperliquid Spot", "HYPE/USDC", std::nullopt,
                                                     c.type, std::nullopt}))
        << c.type;
  }
}

TEST(HyperliquidCatalogRuntime, FailedLoadsAreRejectedAndRetried) {
  InfoTestServer server;
  // Set before the first search, which triggers the load; the load ends at this reply, after one
  // of its four requests.
  server.set_reply("metaAndAssetCtxs", HttpReply{503, {}, "busy"});
  CatalogHarness harness(server);
  harness.search("btc", 5, 21);
  auto rejected = harness.next();
  ASSERT_TRUE(rejected);
  // A failed load asks once: nothing was fetched before the first request
  // (a start-up load would have failed here first).
  EXPECT_EQ(server.requests(), 1u);
  const auto& failed = std::get<InstrumentRequestRejected>(*rejected);
  EXPECT_EQ(failed.code, CATALOG_LOAD_FAILED_CODE);
  EXPECT_FALSE(failed.selection);
  // The session generation is still 0 at this point, yet the rejection is expected to carry 1.
  EXPECT_EQ(failed.generation, 1u);

  harness.select("BTC", "Hyperliquid", 22);
  auto selection = harness.next();
  ASSERT_TRUE(selection);
  EXPECT_TRUE(std::get<InstrumentRequestRejected>(*selection).selection);
  // The failure is not remembered as an answer: the selection starts a new load, which raises the
  // count from 1 to 2.
  EXPECT_EQ(server.requests(), 2u);

  server.set_reply(
      "metaAndAssetCtxs",
      HttpReply{200,
                {},
                hyperliquid_market::testing::recorded_document("info/metaandassetctxs_main_trimmed34.json")});
  harness.search("btc", 5, 23);
  auto found = harness.next();
  ASSERT_TRUE(found);
  EXPECT_FALSE(std::get<InstrumentSearchResult>(*found).hits.empty());
}

TEST(HyperliquidCatalogRuntime, FailedRefreshKeepsTheCatalogueAndIsReported) {
  InfoTestServer server;
  CatalogHarness harness(server, 200ms);
  harness.search("eth", 3, 31);
  // The first load must succeed before the error is set, or there would be no catalogue for the
  // failed refresh to keep.
  ASSERT_TRUE(harness.next());
  server.set_reply("perpDexs", HttpReply{500, {}, "down"});
  // No request was sent for this reply; the refresh timer alone brings it about.
  auto degraded = harness.next(3s);
  ASSERT_TRUE(degraded);
  EXPECT_EQ(std::get<CatalogueRefreshDegraded>(*degraded).error, "hyperliquid info request failed: HTTP 500");
  // The server still answers with the error, so a hit can only come from the catalogue loaded
  // earlier.
  harness.search("eth", 3, 32);
  std::optional<CatalogueReply> answer;
  // Further refresh reports may come first.
  while ((answer = harness.next()) && std::holds_alternative<CatalogueRefreshDegraded>(*answer)) {
  }
  ASSERT_TRUE(answer);
  EXPECT_EQ(std::get<InstrumentSearchResult>(*answer).hits.at(0).symbol, "ETH");
}

TEST(HyperliquidCatalogRuntime, ClosedRequestQueueIsAnUnexpectedEnd) {
  InfoTestServer server;
  CatalogHarness harness(server);
  harness.close_requests();
  // Joining first makes sure that the thread has finished before its status is read.
  harness.join();
  EXPECT_EQ(harness.status()->status_text(), "Hyperliquid catalog runtime stopped unexpectedly");
}

}  // namespace
}  // namespace torvelane::market_runtime
