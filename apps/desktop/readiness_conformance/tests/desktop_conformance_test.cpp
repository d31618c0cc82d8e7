/*
 * Runs the desktop conformance check end to end and tests its report, summary line, errors and
 * exit status. Most runs use an environment with a fixed gate status, and the failure tests swap
 * one hook in it for a broken one to prove that the run notices and leaves no report. The last two
 * tests go below the full run, to the burst and to the rule that judges its delivery. Files go
 * into a scratch directory made anew by each test that needs one.
 */
#include "readiness_conformance/desktop_conformance.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "chart_integration/fixture_replay.hpp"
#include "foundation/json/parse.hpp"
#include "readiness_conformance/self_test_exit.hpp"
#include "scratch_directory.hpp"

namespace torvelane::readiness_conformance {
namespace {

namespace fs = std::filesystem;

// The report of a passed run, with the measured figures left open.
constexpr std::string_view GOLDEN = R"({
  "schema_version": 6,
  "evidence_scope": "deterministic_desktop_burst_backpressure_and_frame_scheduling",
  "live_market_gate": "passed",
  "burst_updates": 10000,
  "mailbox_capacity": 32,
  "mailbox_high_water_items": 32,
  "delivered_updates": 10000,
  "last_delivered_publication_generation": 10000,
  "frame_requests_while_pending": 10000,
  "accepted_frame_requests_while_pending": 1,
  "accepted_frame_requests_after_completion": 1,
  "bounded_backpressure_delivery": true,
  "single_frame_drain_gate": true,
  "working_set_baseline_bytes": @baseline,
  "working_set_current_bytes": @current,
  "working_set_sampled_high_water_bytes": @high,
  "working_set_sampled_growth_bytes": @growth,
  "maximum_working_set_growth_bytes": 67108864,
  "working_set_within_bound": true,
  "gap_recovery": {
    "chart_ordering_fault_rejected": true,
    "history": {
      "history_gap_requires_snapshot": true,
      "history_covering_snapshot_recovers": true
    },
    "depth": {
      "depth_gap_clears_book": true,
      "depth_covering_snapshot_recovers": true
    },
    "generation_fencing": {
      "chart": {
        "stale_chart_snapshot_rejected_without_mutation": true
      },
      "history": {
        "stale_history_snapshot_rejected": true,
        "newer_history_snapshot_recovers": true
      },
      "order_book": {
        "retired_order_book_selection_ignored_without_mutation": true,
        "current_order_book_selection_recovers": true
      }
    }
  }
}
)";

// Replaces the first occurrence of the name. A missing name leaves the text unchanged, and the
// comparison with the report then shows the difference.
std::string fill(std::string text, std::string_view name, std::uint64_t value) {
  const std::size_t at = text.find(name);
  return at == std::string::npos ? text : text.replace(at, name.size(), std::to_string(value));
}

// Expects an object at the top of the report. A missing member and one that is not an unsigned
// integer both read as 0, which is why the baseline is also checked to be above 0.
std::uint64_t number(const foundation::json::Value& report, std::string_view key) {
  const auto* member = report.if_object()->find(key);
  return member != nullptr ? member->get_uint64().value_or(0) : 0;
}

// Fixes the gate status so that the expected report does not depend on the real gate; everything
// else keeps its default.
ConformanceEnvironment gate_passed() {
  ConformanceEnvironment environment;
  environment.live_market_gate = [] { return LiveMarketGateStatus::Passed; };
  return environment;
}

TEST(DesktopConformance, APassedRunWritesTheGoldenReportAndItsSummary) {
  testing::ScratchDirectory scratch;
  const fs::path report = scratch.path() / "conformance.json";
  std::ostringstream summary;
  auto run = run_conformance(report, gate_passed(), summary);
  ASSERT_TRUE(run) << run.error();

  const std::string text = testing::read_text(report);
  auto parsed = foundation::json::parse(text);
  ASSERT_TRUE(parsed);
  // Memory figures differ from run to run, so they are read back from the report and put into the
  // golden text before the two are compared whole. That comparison still pins the key order, the
  // layout and all the fixed values.
  const std::uint64_t baseline = number(*parsed, "working_set_baseline_bytes");
  const std::uint64_t high = number(*parsed, "working_set_sampled_high_water_bytes");
  EXPECT_GT(baseline, 0u);
  EXPECT_GE(high, baseline);
  std::string expected(GOLDEN);
  expected = fill(expected, "@baseline", baseline);
  expected = fill(expected, "@current", number(*parsed, "working_set_current_bytes"));
  expected = fill(expected, "@high", high);
  // Growth is worked out here and not read back, so the report's own subtraction is tested: a
  // baseline of 1000 and a high water of 1500 must be reported as 500.
  expected = fill(expected, "@growth", high - baseline);
  EXPECT_EQ(text, expected);
  EXPECT_EQ(summary.str(),
            "desktop_burst_conformance=deterministic_passed live_market_gate=passed updates=10000 "
            "mailbox_high_water=32 frame_schedules=1 report=" +
                report.string() + "\n");
}

TEST(DesktopConformance, TheModeEntryRunsAgainstTheBuildsOwnCheckout) {
  testing::ScratchDirectory scratch;
  const std::string report = (scratch.path() / "r.json").string();
  ::testing::internal::CaptureStdout();
  const std::vector<std::string> arguments{report};
  auto run = run_desktop_conformance(arguments);
  // Ends the capture before the first assertion, so that a failed run does not leave stdout
  // redirected for later tests.
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(run) << run.error();
  EXPECT_TRUE(out.starts_with("desktop_burst_conformance=deterministic_passed live_market_gate=")) << out;
  EXPECT_TRUE(out.ends_with(" report=" + report + "\n")) << out;
  auto parsed = foundation::json::parse(testing::read_text(report));
  ASSERT_TRUE(parsed);
  const auto gate = parsed->if_object()->find("live_market_gate")->get_string();
  // This run uses the real gate, whose outcome depends on the checkout, so each of the three
  // keywords is accepted.
  EXPECT_TRUE(gate == "not_run" || gate == "passed" || gate == "failed");
}

// One argument is the right count, so none and two are the nearest wrong ones. The error is then
// passed on to the exit status code, which ties the usage text to the line a user gets to see.
TEST(DesktopConformance, WrongArgumentCountsEndWithTheUsageText) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{}, std::vector<std::string>{"a.json", "b.json"}}) {
    SCOPED_TRACE(arguments.size());
    const auto run = run_desktop_conformance(arguments);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error(), "usage: torvelane_desktop --desktop-conformance <report-path>");
    std::ostringstream diagnostics;
    EXPECT_EQ(self_test_exit_status(SelfTest::Conformance, run, diagnostics), 101);
    EXPECT_EQ(diagnostics.str(),
              "desktop burst conformance passes: \"usage: torvelane_desktop --desktop-conformance "
              "<report-path>\"\n");
  }
  // Success must leave the stream empty. The same stream then takes the failure, whose inner
  // quotes have to come out escaped.
  std::ostringstream quiet;
  EXPECT_EQ(self_test_exit_status(SelfTest::Endurance, {}, quiet), 0);
  EXPECT_EQ(quiet.str(), "");
  EXPECT_EQ(self_test_exit_status(SelfTest::Endurance, foundation::fail(std::string("a \"b\"")), quiet), 101);
  EXPECT_EQ(quiet.str(), "desktop endurance conformance passes: \"a \\\"b\\\"\"\n");
}

TEST(DesktopConformance, AFailedRunWritesNoReport) {
  testing::ScratchDirectory scratch;
  // A ladder that rebuilds rows for another instrument breaks the contract.
  ConformanceEnvironment broken = gate_passed();
  broken.subjects.ladder = [](terminal_ui::OrderBookLadderRequest request,
                              const market_engine::OrderBookSnapshot& book) {
    // Both fields are overwritten from the book, so a request that does not match the book looks
    // as if it did and gets rows built.
    request.instrument_id = book.instrument_id;
    request.session_generation = book.revision;
    return terminal_ui::build_order_book_rows(request, book);
  };
  // The file exists before the run, so the test can tell a report left alone from one that was
  // truncated or replaced.
  const fs::path earlier = scratch.path() / "earlier.json";
  testing::write_text(earlier, "an earlier report\n");
  std::ostringstream summary;
  auto failed = run_conformance(earlier, broken, summary);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "desktop gap recovery contract failed");
  EXPECT_EQ(testing::read_text(earlier), "an earlier report\n");
  EXPECT_EQ(summary.str(), "");

  // An unwritable path fails only after every check, with the system's text.
  auto unwritable = run_conformance(scratch.path() / "absent" / "r.json", gate_passed(), summary);
  ASSERT_FALSE(unwritable);
  EXPECT_EQ(unwritable.error(), std::make_error_code(std::errc::no_such_file_or_directory).message());
  // A path ending in ".." has no file name to derive a temporary name from, as
  // partial_report_path() returns nothing for it. The run must still end with the system's error
  // for a directory.
  auto dot_dot = run_conformance(scratch.path() / "..", gate_passed(), summary);
  ASSERT_FALSE(dot_dot);
  EXPECT_EQ(dot_dot.error(), std::make_error_code(std::errc::is_a_directory).message());
  // Both runs above share this stream with the first one, so an empty text shows that none of the
  // three printed a summary.
  EXPECT_EQ(summary.str(), "");
}

// Each case replaces the function that asks for the drain's frame. All must end in the same
// scheduling error, with neither a report nor a summary.
TEST(DesktopConformance, BrokenFrameSchedulingFailsTheRunWithoutAReport) {
  struct Case {
    const char* name;
    DrainFrameRequest request;
  };
  const Case cases[] = {
      {"the drain waits for a frame nobody asks for",
       [](ui::UiWindow& window, std::function<void(ui::UiWindow&)> drain) {
         // With Wait the drain is queued without asking for a frame, so it depends on someone else
         // requesting one.
         window.on_next_frame(std::move(drain), ui::FrameRequest::Wait);
       }},
      {"every wake-up draws its frame at once",
       [](ui::UiWindow& window, std::function<void(ui::UiWindow&)> drain) {
         request_drain_frame(window, std::move(drain));
         // Drawing here completes the frame within the wake-up, so later wake-ups no longer share
         // a single pending frame.
         window.window().draw_now();
       }},
      {"a wake-up queues its drain twice",
       [](ui::UiWindow& window, std::function<void(ui::UiWindow&)> drain) {
         // This call has to take a copy, because the next one moves the drain away.
         request_drain_frame(window, drain);
         request_drain_frame(window, std::move(drain));
       }},
  };
  testing::ScratchDirectory scratch;
  // One path serves all the cases, which works because no case may create the file.
  const fs::path report = scratch.path() / "conformance.json";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConformanceEnvironment broken = gate_passed();
    broken.drain_frame = c.request;
    std::ostringstream summary;
    auto run = run_conformance(report, broken, summary);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error(), "desktop frame scheduling contract failed");
    EXPECT_FALSE(fs::exists(report));
    EXPECT_EQ(summary.str(), "");
  }
}

// Counts what each drain of the burst finds left in the list it was given.
class DrainWatch final : public BurstDrainObserver {
 public:
  // Counts the calls alone, one before each drain, and does not look at the messages.
  void before_drain() override { ++drains; }
  void after_drain() override {}
  std::uint64_t drains = 0;
};

// 100 is not a multiple of the capacity of 32, so the burst needs three drains of a full mailbox,
// 96 messages, and a last one for the remaining 4. This covers the final partial drain as well as
// those forced by a full mailbox.
TEST(DesktopConformance, TheBurstDrainsOncePerFullMailbox) {
  auto snapshot = chart_integration::fixture_replay_snapshot(2);
  ASSERT_TRUE(snapshot);
  auto sampler = WorkingSetSampler::start();
  ASSERT_TRUE(sampler);
  DrainWatch watch;
  auto burst = run_desktop_burst(*snapshot, 100, *sampler, &watch);
  ASSERT_TRUE(burst) << burst.error();
  EXPECT_EQ(burst->mailbox_capacity, 32u);
  // The high water has to reach the capacity and stop there, although 100 updates pass through.
  EXPECT_EQ(burst->mailbox_high_water_items, 32u);
  EXPECT_EQ(burst->counters.delivered_updates, 100u);
  EXPECT_EQ(burst->counters.last_delivered_publication_generation, 100u);
  EXPECT_TRUE(burst_delivered_in_bounds(*burst, 100));
  // Full at 33, 65 and 97, then the final drain of the last four.
  EXPECT_EQ(watch.drains, 4u);
}

// Feeds hand-made deliveries through the real drain and asks whether they count as a complete
// burst of 4. In 1, 2, 2, 4 the delivered count and the last generation are both 4, just as in a
// good run, so the out-of-order count alone gives it away: the second 2 and the 4 each fail to
// follow their predecessor.
TEST(DesktopConformance, BoundedDeliveryNeedsEveryPublicationInOrder) {
  auto snapshot = chart_integration::fixture_replay_snapshot(2);
  ASSERT_TRUE(snapshot);
  constexpr market_worker::RuntimeLabels READINESS{READINESS_FIXTURE_CONSUMER_LABEL,
                                                   READINESS_FIXTURE_DISPLAY_NAME};
  struct Case {
    const char* name;
    std::vector<std::uint64_t> delivered;
    bool bounded;
  };
  const Case cases[] = {
      {"in order", {1, 2, 3, 4}, true},
      {"two swapped", {1, 3, 2, 4}, false},
      {"one delivered twice, one dropped", {1, 2, 2, 4}, false},
      {"one dropped", {1, 2, 4}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BurstOutcome outcome;
    outcome.mailbox_capacity = SELF_TEST_MAILBOX_CAPACITY;
    // At most 4 messages are delivered, so the high water stays low and the verdict turns on the
    // counters.
    outcome.mailbox_high_water_items = c.delivered.size();
    market_worker::MailboxDrain batch;
    for (const std::uint64_t generation : c.delivered)
      batch.messages.push_back(fixture_publication(*snapshot, generation, READINESS));
    // Wrong order is counted and is not an error, so the drain itself succeeds in all four cases.
    ASSERT_TRUE(drain_desktop_burst(outcome.counters, batch));
    EXPECT_EQ(burst_delivered_in_bounds(outcome, 4), c.bounded);
  }
}

}  // namespace
}  // namespace torvelane::readiness_conformance
