/*
 * Checks how a layout request is merged into the stored workspace state and how the layout
 * client's thread saves it. A test puts a request in the shared slots, rings the doorbell and
 * polls the same slots for the acknowledgement, which holds the saved state or an error. The
 * acknowledgement names the generation of the request, while the state inside it names the
 * generation written, and the two may differ. Tests that save declare the data directory before
 * the client, so that the client is destroyed first.
 */
#include "workspace_tabs/workspace_layout_client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "data_directory.hpp"
#include "tabs_fixture.hpp"
#include "test_support/stderr_capture.hpp"
#include "workspace_persistence/workspace_store.hpp"
#include "workspace_tabs/terminal_app.hpp"

namespace torvelane::workspace_tabs {
namespace {

namespace wp = workspace_persistence;
using testing::TemporaryDataDirectory;
constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();

// Changes only the label and the id of the default state's first tab, so two calls with the same
// arguments compare equal. The id 4 is also the default active id in request(), which keeps the
// active id pointing at a tab that exists.
std::vector<wp::WorkspaceTabState> tabs_labelled(const std::string& label, std::uint64_t workspace_id = 4) {
  wp::WorkspaceTabState tab = wp::default_workspace_state().workspace_tabs.front();
  tab.label = label;
  tab.workspace_id = workspace_id;
  return {tab};
}

// Waits for the client's acknowledgement, as the window's drain would.
std::optional<LayoutSaveAck> await_ack(LayoutSaveSlots& slots,
                                       std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    // The acknowledgement is polled because the client answers from its own thread. Taking it
    // empties the slot, so a second call waits for a second save.
    if (auto ack = slots.take_ack())
      return ack;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Running out of time is an ordinary result here: the burst test passes a short limit to show
  // that no further save follows.
  return std::nullopt;
}

// What the window does to hand over a request.
void request(LayoutClientConnection& client, std::vector<wp::WorkspaceTabState> tabs,
             std::uint64_t generation, std::uint64_t active = 4) {
  // The slot is filled before the doorbell rings, so a client that wakes at once finds the
  // request. The other order could wake it to an empty slot.
  client.slots->put_request({std::move(tabs), generation, active});
  (void)client.doorbell.try_send(LayoutWake{});
}

TEST(LayoutRequestMerge, TakesTheRequestAndRaisesRevisionAndGenerationWithoutOverflow) {
  struct Case {
    const char* name;
    std::uint64_t stored_revision, stored_generation, request_generation;
    std::uint64_t revision, generation;
  };
  // The expected values follow two rules. The revision is the stored one plus one, and the
  // generation is the larger of the request's and the stored one plus one: stored 4 with request 9
  // gives 9, stored 9 with request 5 gives 10. At the largest value both stay put instead of
  // wrapping to 0.
  const Case cases[] = {
      {"request ahead of the file", 3, 4, 9, 4, 9},
      {"file ahead of the request", 3, 9, 5, 4, 10},
      {"revision and generation at the limit stay there", MAX, MAX, 2, MAX, MAX},
      {"request at the limit", 0, 1, MAX, 1, MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wp::WorkspaceState stored = wp::default_workspace_state();
    // These fields are not part of a request. They get values of their own so that a merge which
    // reset them would fail the comparison of whole states below.
    stored.provider = "rithmic";
    stored.market = "ES";
    stored.interval_seconds = 300;
    stored.watchlist = {"NQ"};
    stored.workspace_revision = c.stored_revision;
    stored.layout_generation = c.stored_generation;
    wp::WorkspaceState expected = stored;
    const wp::WorkspaceState merged =
        merge_layout_request(stored, {tabs_labelled("Merged", 8), c.request_generation, 8});
    expected.workspace_revision = c.revision;
    expected.layout_generation = c.generation;
    expected.active_workspace_id = 8;
    expected.workspace_tabs = tabs_labelled("Merged", 8);
    EXPECT_EQ(merged, expected);
  }
}

TEST(WorkspaceLayoutClient, ABurstOfChangesIsSavedOnceWithTheLastRequest) {
  TemporaryDataDirectory data;
  auto client = start_workspace_layout_client(named_thread_spawner());
  ASSERT_TRUE(client);
  // The ten requests are spread over about 200 ms, and the test holds only if the client has not
  // saved before the last one arrives. Each request replaces the one waiting in the slot.
  for (std::uint64_t generation = 1; generation <= 10; ++generation) {
    request(*client, tabs_labelled("Change " + std::to_string(generation)), generation);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::optional<LayoutSaveAck> ack = await_ack(*client->slots);
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->layout_generation, 10U);
  ASSERT_TRUE(ack->result) << ack->result.error();
  // The file started as the default state: one save raised its revision once.
  EXPECT_EQ(ack->result->workspace_revision, wp::default_workspace_state().workspace_revision + 1);
  EXPECT_EQ(ack->result->workspace_tabs, tabs_labelled("Change 10"));
  EXPECT_EQ(wp::load_workspace_state(), *ack->result);
  // Nothing else follows the one save.
  EXPECT_FALSE(await_ack(*client->slots, std::chrono::milliseconds(300)));
}

TEST(WorkspaceLayoutClient, AFileAheadOfTheRequestLeadsTheWindowsGeneration) {
  TemporaryDataDirectory data;
  wp::WorkspaceState on_disk = wp::default_workspace_state();
  // The file's generation 9 is ahead of the window's 4. Persisting raises the window to 5 and
  // sends that. The merge then writes 10, one past the file, and moves the revision from 41 to 42.
  on_disk.layout_generation = 9;
  on_disk.workspace_revision = 41;
  ASSERT_TRUE(wp::save_workspace_state(on_disk, data.state_file()));

  testing::TabsWindow window;
  TerminalApp& app = window.state();
  auto client = start_workspace_layout_client(named_thread_spawner());
  ASSERT_TRUE(client);
  app.layout_generation = 4;
  // The window is wired to the client by hand: it needs both the shared slots and the doorbell
  // before persist_workspace_layout() can send anything.
  app.layout_slots = client->slots;
  app.layout_client_wake = client->doorbell;
  app.tabs.push_back(window.chain_tab(4, {1, 2}));
  app.persisted_active_workspace_id = 3;  // so that the first persist sends
  app.persist_workspace_layout();
  ASSERT_EQ(app.layout_generation, 5U);

  std::optional<LayoutSaveAck> ack = await_ack(*client->slots);
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->layout_generation, 5U);
  ASSERT_TRUE(ack->result);
  EXPECT_EQ(ack->result->layout_generation, 10U);
  EXPECT_EQ(ack->result->workspace_revision, 42U);
  EXPECT_EQ(wp::load_workspace_state().layout_generation, 10U);

  // Applying the acknowledgement moves the window from 5 up to the written 10. Without that its
  // next request would carry 6 and trail the file again; with it the next one carries 11.
  EXPECT_EQ(app.apply_layout_ack(std::move(*ack)), LayoutAckOutcome::Saved);
  EXPECT_EQ(app.layout_generation, 10U);
  EXPECT_EQ(app.saved_workspace_revision, 42U);
  // Set back to an id that differs from the active tab's, so that the second persist sees a change
  // and sends.
  app.persisted_active_workspace_id = 3;
  app.persist_workspace_layout();
  std::optional<LayoutSaveAck> next = await_ack(*client->slots);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->layout_generation, 11U);
}

TEST(WorkspaceLayoutClient, AnUnwritableDataDirectoryComesBackAsTheAcknowledgementsError) {
  TemporaryDataDirectory data;
  // A file where the data directory's parent should be: nothing can be made under it.
  TemporaryDataDirectory::write_file(data.root() / "blocked", "not a directory");
  TemporaryDataDirectory::point_at(data.root() / "blocked");
  test_support::StderrCapture stderr_capture;
  auto client = start_workspace_layout_client(named_thread_spawner());
  ASSERT_TRUE(client);
  request(*client, tabs_labelled("Lost"), 2);
  std::optional<LayoutSaveAck> ack = await_ack(*client->slots);
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->layout_generation, 2U);
  ASSERT_FALSE(ack->result);
  EXPECT_FALSE(ack->result.error().empty());

  TerminalApp app;
  // A bare window is put in the state it would have after sending generation 2, so the
  // acknowledgement matches what it waits for. A failure must still clear the in-flight flag, and
  // it leaves the error behind.
  app.layout_generation = 2;
  app.layout_save_in_flight = true;
  EXPECT_EQ(app.apply_layout_ack(std::move(*ack)), LayoutAckOutcome::Failed);
  EXPECT_FALSE(app.layout_save_in_flight);
  EXPECT_TRUE(app.layout_save_error);
}

TEST(WorkspaceLayoutClient, ARingLeftWhenTheWindowGoesIsStillSaved) {
  TemporaryDataDirectory data;
  auto client = start_workspace_layout_client(named_thread_spawner());
  ASSERT_TRUE(client);
  // A copy of the shared pointer keeps the slots readable after the client connection is gone.
  SharedLayoutSaveSlots slots = client->slots;
  request(*client, tabs_labelled("Last words"), 3);
  client.reset();  // the window's doorbell goes with it
  std::optional<LayoutSaveAck> ack = await_ack(*slots);
  ASSERT_TRUE(ack);
  ASSERT_TRUE(ack->result);
  EXPECT_EQ(wp::load_workspace_state().workspace_tabs, tabs_labelled("Last words"));
}

TEST(WorkspaceLayoutClient, ARefusedThreadStartLeavesNoClientAndSaysSo) {
  test_support::StderrCapture stderr_capture;
  // The spawner fails without running the body, so the start has to report the failure on stderr
  // and return no client.
  const ThreadSpawner refuse = [](std::string, foundation::NamedThread::Body) {
    return foundation::Result<foundation::NamedThread, foundation::SpawnError>(
        foundation::fail(foundation::SpawnError::ThreadStartFailed));
  };
  EXPECT_FALSE(start_workspace_layout_client(refuse));
  EXPECT_EQ(stderr_capture.take(),
            "Torvelane workspace persistence could not start: workspace layout client could not start\n");
}

}  // namespace
}  // namespace torvelane::workspace_tabs
