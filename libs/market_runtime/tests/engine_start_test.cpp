#include "market_runtime/engine_start.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/deadline.hpp"
#include "market_runtime/engine_shutdown.hpp"
#include "market_runtime/rithmic_live_runtime.hpp"
#include "private_bus.hpp"
#include "test_runtimes.hpp"

namespace torvelane::market_runtime {
namespace {

using namespace std::chrono_literals;
using testing::Ending;
using testing::ScriptedSpawner;
using testing::SharedProbe;

EngineProvider provider(const SharedProbe& seen, Ending ending = Ending::WhenStopped) {
  EngineProvider result;
  result.history = testing::history_provider(seen);
  result.runtimes.rithmic = std::make_unique<testing::TestRithmicRuntime>(seen, ending);
  result.runtimes.hyperliquid_catalog = std::make_unique<testing::TestHyperliquidCatalog>(seen, ending);
  result.runtimes.hyperliquid_provider = std::make_unique<testing::TestHyperliquidProvider>(seen, ending);
  return result;
}

// The engine with `rithmic` as its Rithmic side, once its five provider
// workers run; none when it did not start.
std::optional<MarketEngineClient> started_with_workers(EngineProvider rithmic, const SharedProbe& seen) {
  auto started = start_market_engine(std::move(rithmic), provider(seen));
  if (!started) {
    ADD_FAILURE() << started.error();
    return std::nullopt;
  }
  auto client = std::move(started).value();
  const auto& active = client.shutdown_state()->active_workers;
  EXPECT_TRUE(foundation::poll_until(
      foundation::Deadline::after(5s), [&] { return active->names().size() == 5; }, 1ms));
  return client;
}

const std::vector<std::string> START_ORDER = {
    "torvelane-rithmic-history",     "torvelane-rithmic-provider",     "torvelane-hyperliquid-history",
    "torvelane-hyperliquid-catalog", "torvelane-hyperliquid-provider", "torvelane-market-engine"};

TEST(EngineStartTest, StartsEveryThreadInOrderAndShutsDownWithinTheDeadline) {
  auto seen_rithmic = std::make_shared<testing::RuntimeProbe>();
  auto seen_hyperliquid = std::make_shared<testing::RuntimeProbe>();
  ScriptedSpawner spawner;
  auto started = start_market_engine(provider(seen_rithmic), provider(seen_hyperliquid), spawner.spawner());
  ASSERT_TRUE(started) << started.error();
  auto client = std::move(started).value();
  EXPECT_EQ(spawner.names(), START_ORDER);

  const auto& active = client.shutdown_state()->active_workers;
  const std::set<std::string> providers(START_ORDER.begin(), START_ORDER.end() - 1);
  EXPECT_TRUE(foundation::poll_until(
      foundation::Deadline::after(5s), [&] { return active->names() == providers; }, 1ms));

  const auto stopped = shutdown_market_engine(client, {2, 0});
  EXPECT_TRUE(stopped) << stopped.error();
  EXPECT_TRUE(active->names().empty());
  // The Rithmic runtime learns of a stop only from its queue: the coordinator
  // sent the stop message before the workers were cut off.
  EXPECT_TRUE(seen_rithmic->took_stop.load());
  EXPECT_EQ(seen_rithmic->destroyed.load() + seen_hyperliquid->destroyed.load(), 8);
  const auto after = client.provider_states();
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error(), COORDINATOR_UNAVAILABLE);
}

// The program's Rithmic runtime without a session sleeps until one of its
// queues rings; the engine's stop message and the queues it then closes must
// ring too, or the runtime sleeps through the shutdown.
TEST(EngineStartTest, TheSleepingRithmicRuntimeTakesTheStopAtOnce) {
  platform_runtime::testing::PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  auto seen = std::make_shared<testing::RuntimeProbe>();
  EngineProvider rithmic = provider(seen);
  RithmicLiveSettings settings;
  settings.bus_address = bus.address();
  rithmic.runtimes.rithmic = std::make_unique<RithmicLiveRuntime>(std::move(settings));
  auto started = started_with_workers(std::move(rithmic), seen);
  ASSERT_TRUE(started);
  MarketEngineClient& client = *started;
  // Long enough for the runtime to have started its monitors and gone to sleep.
  std::this_thread::sleep_for(100ms);

  const auto begun = std::chrono::steady_clock::now();
  const auto stopped = shutdown_market_engine(client, {2, 0});
  EXPECT_TRUE(stopped) << stopped.error();
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 1s);
  EXPECT_TRUE(client.shutdown_state()->active_workers->names().empty());
}

TEST(EngineStartTest, AFailedThreadAtAnyStepLeavesNothingRunning) {
  for (int fail_at = 1; fail_at <= static_cast<int>(START_ORDER.size()); ++fail_at) {
    SCOPED_TRACE(START_ORDER[static_cast<std::size_t>(fail_at - 1)]);
    auto seen = std::make_shared<testing::RuntimeProbe>();
    ScriptedSpawner spawner(fail_at);
    auto started = start_market_engine(provider(seen), provider(seen), spawner.spawner());
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "thread creation refused");
    const std::vector<std::string> asked(START_ORDER.begin(), START_ORDER.begin() + fail_at);
    EXPECT_EQ(spawner.names(), asked);
    // Every runtime handed over was released, so every started thread was joined.
    EXPECT_EQ(seen->destroyed.load(), 8);
  }
}

// Ignores every stop until the test lets it go.
class StuckRithmicRuntime final : public RithmicRuntime {
 public:
  explicit StuckRithmicRuntime(std::shared_ptr<std::atomic<bool>> release) : release_(std::move(release)) {}
  void run(RithmicRuntimeQueues&, EngineCommandSender&, market_engine::ReconnectDelay) override {
    while (!release_->load()) {
      std::this_thread::sleep_for(1ms);
    }
  }

 private:
  std::shared_ptr<std::atomic<bool>> release_;
};

TEST(EngineStartTest, ShutdownNamesAProviderWorkerThatWillNotStopAndKeepsItsDeadline) {
  auto seen = std::make_shared<testing::RuntimeProbe>();
  auto release = std::make_shared<std::atomic<bool>>(false);
  EngineProvider rithmic = provider(seen);
  rithmic.runtimes.rithmic = std::make_unique<StuckRithmicRuntime>(release);
  auto started = started_with_workers(std::move(rithmic), seen);
  ASSERT_TRUE(started);
  MarketEngineClient& client = *started;
  const auto& active = client.shutdown_state()->active_workers;

  const auto begun = std::chrono::steady_clock::now();
  const auto stopped = shutdown_market_engine(client, {0, 200'000'000});
  const auto waited = std::chrono::steady_clock::now() - begun;
  ASSERT_FALSE(stopped);
  // The coordinator is still joining the stuck worker; the others have ended.
  EXPECT_EQ(stopped.error(),
            "market engine shutdown deadline expired with active workers: torvelane-market-engine, "
            "torvelane-rithmic-provider");
  EXPECT_GE(waited, 200ms);
  EXPECT_LT(waited, 5s);

  // Once let go, the detached engine winds down by itself.
  release->store(true);
  EXPECT_TRUE(foundation::poll_until(
      foundation::Deadline::after(5s), [&] { return active->names().empty(); }, 1ms));
  EXPECT_TRUE(foundation::poll_until(
      foundation::Deadline::after(5s),
      [&] { return client.provider_states().error() == COORDINATOR_UNAVAILABLE; }, 1ms));
}

}  // namespace
}  // namespace torvelane::market_runtime
