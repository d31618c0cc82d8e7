/*
 * Checks the functions that act on running provider workers through a table of plain-pointer
 * handles. Some tests start real workers with scripted runtimes, put them in a map and build the
 * table from it, so the map has to outlive the table. The others fill one table entry by hand
 * around a bounded channel, which lets them choose whether the queue has room, is full or has lost
 * its receiver. What the runtimes did is read back from a shared probe, or from whatever is left
 * in the channel.
 */
#include "market_runtime/provider_handles.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>

#include "foundation/deadline.hpp"
#include "test_runtimes.hpp"

namespace torvelane::market_runtime {
namespace {

using namespace std::chrono_literals;
using testing::Ending;
using testing::RuntimeProbe;

// Every provider gets the same registration, with a reconnect delay of 0 s plus 250,000,000 ns, or
// 250 ms. The checks are EXPECT because gtest's ASSERT macros return void and cannot be used in a
// function that returns a value.
market_engine::ProviderRegistry registry_of(std::initializer_list<const char*> providers) {
  market_engine::ProviderRegistry registry;
  for (const char* provider : providers) {
    market_engine::ProviderRegistration registration;
    registration.feed_id = "feed";
    registration.reconnect_delay = {0, 250'000'000};
    registration.capabilities = {true, true, 11};
    EXPECT_TRUE(registry.register_provider(provider, registration));
  }
  return registry;
}

// The plan carries the runtimes of both kinds whatever the provider is, so the provider key and
// the live flag alone decide what runs. The command receiver is a local and is gone on return, so
// tests built on this helper cannot read what the workers post.
ProviderWorkers start(const std::string& provider, bool live, const market_engine::ProviderRegistry& registry,
                      const std::shared_ptr<RuntimeProbe>& seen) {
  ProviderWorkerPlan plan;
  plan.provider = provider;
  plan.history = testing::history_provider(seen);
  plan.live_runtime = live;
  plan.runtimes.rithmic = std::make_unique<testing::TestRithmicRuntime>(seen, Ending::WhenStopped);
  plan.runtimes.hyperliquid_catalog =
      std::make_unique<testing::TestHyperliquidCatalog>(seen, Ending::WhenStopped);
  plan.runtimes.hyperliquid_provider =
      std::make_unique<testing::TestHyperliquidProvider>(seen, Ending::WhenStopped);
  auto [sender, receiver] = engine_command_queue();
  auto started = start_provider_workers(std::move(plan), std::move(sender), registry,
                                        std::make_shared<ActiveWorkerSet>());
  EXPECT_TRUE(started);
  return std::move(started).value();
}

TEST(ProviderHandleTableTest, ADisabledLiveRuntimeHasNoQueuePairs) {
  const auto registry = registry_of({"rithmic", "hyperliquid"});
  auto seen = std::make_shared<RuntimeProbe>();
  ProviderWorkerMap map;
  map.insert("rithmic", start("rithmic", true, registry, seen));
  map.insert("hyperliquid", start("hyperliquid", false, registry, seen));
  const auto table = build_provider_handle_table(map);
  // Stops the test here if the table is empty, since the next check dereferences begin().
  ASSERT_EQ(table.size(), 2u);
  // Rithmic was inserted first, yet hyperliquid leads: the table is ordered by key, not by
  // insertion.
  EXPECT_EQ(table.begin()->first, "hyperliquid");

  const ProviderHandles& rithmic = table.at("rithmic");
  EXPECT_EQ(rithmic.live_kind, ProviderKind::Rithmic);
  EXPECT_EQ(rithmic.catalogue_kind, ProviderKind::Rithmic);
  EXPECT_NE(rithmic.live_requests, nullptr);
  EXPECT_NE(rithmic.catalogue_events, nullptr);

  const ProviderHandles& hyperliquid = table.at("hyperliquid");
  EXPECT_EQ(hyperliquid.live_kind, ProviderKind::None);
  EXPECT_EQ(hyperliquid.catalogue_kind, ProviderKind::None);
  EXPECT_EQ(hyperliquid.live_requests, nullptr);
  EXPECT_EQ(hyperliquid.catalogue_requests, nullptr);
  EXPECT_NE(hyperliquid.history_requests, nullptr);
  EXPECT_NE(hyperliquid.status, nullptr);
  // Nothing is offered to a provider without a live runtime, and that is no failure.
  EXPECT_TRUE(stop_live_workers(table, "hyperliquid").value_or(false));
  // A key without an entry gets the same answer as a provider without a live runtime.
  // value_or(false) turns an unexpected error into a failed check.
  EXPECT_TRUE(stop_live_workers(table, "unknown").value_or(false));
}

TEST(ProviderStateTest, ReportsSessionAndRuntimeStatus) {
  auto registry = registry_of({"rithmic", "hyperliquid"});
  ASSERT_TRUE(registry.begin_session("rithmic", 3));
  // The state is set for a named generation, here the 3 begun on the line before. Both numbers
  // come back as the last two fields of the report.
  ASSERT_TRUE(registry.set_session_state("rithmic", 3, 2));
  auto seen = std::make_shared<RuntimeProbe>();
  ProviderWorkerMap map;
  map.insert("rithmic", start("rithmic", false, registry, seen));
  const auto table = build_provider_handle_table(map);
  // This is the slot the workers hold, reached through the map. The provider was started without a
  // live runtime, so the test plays that part by writing to the slot itself.
  RuntimeFailureSlot& status = *map.entries().at("rithmic").status;

  auto report = provider_state(registry, table, "rithmic");
  ASSERT_TRUE(report);
  EXPECT_EQ(*report, (ProviderStateReport{std::nullopt, "rithmic", std::nullopt, 3, 2}));

  status.set_reconnecting(7, true);
  status.set_counter(5);
  report = provider_state(registry, table, "rithmic");
  // The 7 comes from the status slot, not from the registry, whose session generation is still 3.
  EXPECT_EQ(report->status_text, "provider runtime generation 7 is reconnecting");
  EXPECT_EQ(report->runtime_counter, 5u);

  // A failure text wins over reconnecting; a later text replaces it.
  status.set("first failure");
  status.set(RITHMIC_PROVIDER_STOPPED_UNEXPECTEDLY);
  EXPECT_EQ(provider_state(registry, table, "rithmic")->status_text,
            std::string(RITHMIC_PROVIDER_STOPPED_UNEXPECTEDLY));

  // Registered without workers: no status; not registered: no report.
  report = provider_state(registry, table, "hyperliquid");
  ASSERT_TRUE(report);
  EXPECT_EQ(*report, (ProviderStateReport{std::nullopt, "hyperliquid", std::nullopt, 0, 0}));
  EXPECT_FALSE(provider_state(registry, table, "binance"));
  // The table still has a rithmic entry here, so it is the registry that decides whether there is
  // a report at all.
  EXPECT_FALSE(provider_state(market_engine::ProviderRegistry{}, table, "rithmic"));
}

TEST(StopLiveWorkersTest, FullQueuesSendNothingAndClosedQueuesAreReported) {
  struct Case {
    const char* name;
    ProviderKind kind;
    int queued_before;
    bool closed;
    // An empty text means the call has to succeed and return the delivered value; otherwise the
    // call has to fail with exactly this text.
    std::string error;
    bool delivered;
  };
  const Case cases[] = {
      {"room", ProviderKind::Rithmic, 0, false, "", true},
      {"full", ProviderKind::Hyperliquid, 2, false, "", false},
      {"rithmic closed", ProviderKind::Rithmic, 0, true, std::string(RITHMIC_LIVE_WORKER_UNAVAILABLE), false},
      {"hyperliquid closed", ProviderKind::Hyperliquid, 0, true,
       std::string(HYPERLIQUID_LIVE_WORKER_UNAVAILABLE), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [channel, receiver] = foundation::bounded_channel<LiveRequest>(LIVE_REQUEST_CAPACITY);
    DoorbellSender<LiveRequest> sender(std::move(channel));
    // The "full" case relies on a capacity of two: both sends here must succeed, and the stop
    // message that follows must find no room.
    for (int i = 0; i < c.queued_before; ++i)
      ASSERT_TRUE(sender.try_send(LiveRequest{RithmicSelections{}}));
    // Held in an optional so that a case can destroy the receiver, which closes the channel while
    // the sender stays valid.
    std::optional<foundation::Receiver<LiveRequest>> runtime_end(std::move(receiver));
    if (c.closed)
      runtime_end.reset();
    ProviderHandleTable table;
    ProviderHandles handles;
    // The kind selects the wording of the error: the two closed cases differ only in this field
    // and expect different texts.
    handles.live_kind = c.kind;
    handles.live_requests = &sender;
    table.emplace("provider", handles);

    const auto result = stop_live_workers(table, "provider");
    if (c.error.empty()) {
      ASSERT_TRUE(result);
      EXPECT_EQ(result.value(), c.delivered);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.error);
    }
    if (runtime_end) {
      // With room, the queue holds just the stop message, so its size is 1. The full case still
      // holds its 2 earlier requests, and their type shows that neither was replaced by a stop.
      ASSERT_EQ(runtime_end->size(), c.queued_before == 0 ? 1u : 2u);
      // A full queue keeps only what it held.
      for (int i = 0; i < c.queued_before; ++i) {
        EXPECT_TRUE(std::holds_alternative<RithmicSelections>(*runtime_end->try_recv()));
      }
      if (c.queued_before == 0) {
        EXPECT_TRUE(std::holds_alternative<LiveStop>(*runtime_end->try_recv()));
      }
    }
  }
}

TEST(StopProviderRuntimesTest, CancelsHistoryBeforeTheLiveRuntimesAreStopped) {
  const auto registry = registry_of({"rithmic", "hyperliquid"});
  auto rithmic_seen = std::make_shared<RuntimeProbe>();
  auto hyperliquid_seen = std::make_shared<RuntimeProbe>();
  std::map<std::string, CancelFlag> cancel_flags;
  cancel_flags["a"] = std::make_shared<std::atomic<bool>>(false);
  cancel_flags["b"] = std::make_shared<std::atomic<bool>>(false);
  // The probe looks at this flag when the runtime takes its stop message. It watches the second of
  // the two keys, so setting only the first flag before the stop would not pass.
  rithmic_seen->watched = cancel_flags["b"];

  ProviderWorkerMap map;
  map.insert("rithmic", start("rithmic", true, registry, rithmic_seen));
  map.insert("hyperliquid", start("hyperliquid", true, registry, hyperliquid_seen));
  const auto table = build_provider_handle_table(map);
  stop_provider_runtimes(cancel_flags, table);

  // The live runtimes end on the stop message alone, before their stop flags are set.
  EXPECT_TRUE(foundation::poll_until(foundation::Deadline::after(5s), [&] {
    return rithmic_seen->took_stop.load() && hyperliquid_seen->took_stop.load();
  }));
  // Read only after took_stop has been seen, when the runtime has already recorded the flag. A
  // true value proves that the cancel flags were set before the stop message was taken.
  EXPECT_TRUE(rithmic_seen->watched_at_stop.load());
  EXPECT_TRUE(cancel_flags["a"]->load());
  // The result lists threads that ended abnormally, so an empty list means that every worker ended
  // normally.
  EXPECT_TRUE(stop_and_join_provider_workers(map).empty());
}

TEST(ForwardCatalogueRequestTest, FailuresNameTheProviderKeyAsGiven) {
  struct Case {
    const char* name;
    std::string key;
    // False leaves the table empty, as for the key "Rithmic": lookup is case-sensitive, and the
    // error repeats the key in the caller's spelling.
    bool table_entry;
    ProviderKind kind;
    bool full;
    bool closed;
    std::string error;
  };
  const Case cases[] = {
      {"delivered", "rithmic", true, ProviderKind::Rithmic, false, false, ""},
      {"queue full", "rithmic", true, ProviderKind::Rithmic, true, false,
       "rithmic catalog command capacity is exhausted"},
      {"worker gone", "hyperliquid", true, ProviderKind::Hyperliquid, false, true,
       "hyperliquid catalog worker is unavailable"},
      {"no catalogue worker", "hyperliquid", true, ProviderKind::None, false, false,
       "hyperliquid catalog worker is unavailable"},
      {"unknown key", "Rithmic", false, ProviderKind::Rithmic, false, false,
       "Rithmic catalog worker is unavailable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [channel, receiver] = foundation::bounded_channel<CatalogueRequest>(CATALOGUE_REQUEST_CAPACITY);
    DoorbellSender<CatalogueRequest> sender(std::move(channel));
    if (c.full) {
      // Sends until one is refused, so this case holds for any finite capacity.
      while (sender.try_send(CatalogueRequest{InstrumentSearchRequest{}})) {
      }
    }
    std::optional<foundation::Receiver<CatalogueRequest>> worker_end(std::move(receiver));
    if (c.closed)
      worker_end.reset();
    ProviderHandleTable table;
    if (c.table_entry) {
      ProviderHandles handles;
      handles.catalogue_kind = c.kind;
      // The pointer is set even when the kind is None, so that case shows the kind alone is enough
      // to make the worker unavailable.
      handles.catalogue_requests = &sender;
      table.emplace(c.key, handles);
    }
    InstrumentSearchRequest search{c.key, "ES", 4, 11, 20};
    const auto result = forward_catalogue_request(table, c.key, CatalogueRequest{search});
    if (c.error.empty()) {
      ASSERT_TRUE(result);
      auto received = worker_end->try_recv();
      ASSERT_TRUE(received);
      // Compares the whole request, so a field changed on the way to the worker would show.
      EXPECT_EQ(std::get<InstrumentSearchRequest>(received.value()), search);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace torvelane::market_runtime
