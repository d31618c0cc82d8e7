/*
 * Tests the desktop endurance run from its command line down to the report it writes. One case
 * runs on the real clock for a second or two, while the checkpoint schedule runs on a clock that
 * advances by sleeping, so minutes of paced frames need no waiting. Helpers read the written JSON
 * back with fallback values for missing members, and one shared function checks how the counters
 * of a completed run relate. Smaller tests call the duration parser, the final checkpoint builder,
 * the renderer and the batch consumer directly.
 */
#include "readiness_conformance/desktop_endurance.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <sstream>

#include "chart_integration/fixture_replay.hpp"
#include "foundation/json/parse.hpp"
#include "readiness_conformance/burst_drain.hpp"
#include "readiness_conformance/report_file.hpp"
#include "scratch_directory.hpp"

namespace torvelane::readiness_conformance {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Time passes only while the run sleeps, so a run of minutes takes as long as
// its publishing does.
class SteppedClock final : public EnduranceClock {
 public:
  std::chrono::steady_clock::time_point now() override { return start_ + elapsed_; }
  void sleep_for(std::chrono::nanoseconds duration) override { elapsed_ += duration; }
  Uint128 unix_milliseconds() override {
    return 1'735'689'600'000 +
           static_cast<Uint128>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed_).count());
  }

 private:
  std::chrono::steady_clock::time_point start_{};
  std::chrono::nanoseconds elapsed_{0};
};

// Uses EXPECT because ASSERT cannot stand in a function that returns a value. A report that does
// not parse comes back as a default Value.
foundation::json::Value parsed_report(const fs::path& path) {
  auto parsed = foundation::json::parse(testing::read_text(path));
  EXPECT_TRUE(parsed) << path;
  return parsed ? std::move(parsed).value() : foundation::json::Value();
}

// A missing member, one of another type or a root that is not an object gives the largest uint64,
// 18446744073709551615, so an equality check against a small count fails with a readable message
// instead of a crash.
std::uint64_t field(const foundation::json::Value& report, std::string_view key) {
  const auto* object = report.if_object();
  const auto* member = object != nullptr ? object->find(key) : nullptr;
  return member != nullptr ? member->get_uint64().value_or(~0ull) : ~0ull;
}

bool flag(const foundation::json::Value& report, std::string_view key) {
  const auto* member = report.if_object()->find(key);
  return member != nullptr && member->get_bool().value_or(false);
}

std::string text(const foundation::json::Value& report, std::string_view key) {
  const auto* member = report.if_object()->find(key);
  return member != nullptr ? std::string(member->get_string().value_or("")) : std::string();
}

bool partial_files_in(const fs::path& directory) {
  for (const auto& entry : fs::directory_iterator(directory)) {
    if (entry.path().filename().string().ends_with(".partial"))
      return true;
  }
  return false;
}

TEST(DesktopEndurance, DurationTextIsDigitsWithAnOptionalPlus) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> value;
  };
  // 18446744073709551615 is the largest uint64 and parses; one more is refused rather than wrapped
  // to 0. 28801 parses although it is past eight hours, because run_desktop_endurance checks the
  // range, not the parser. One plus may precede the digits, and a space, a unit or a stray byte
  // spoils the whole text.
  const Case cases[] = {
      {"5", 5},
      {"+5", 5},
      {"0", 0},
      {"28801", 28801},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", std::nullopt},
      {"-5", std::nullopt},
      {"5s", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++5", std::nullopt},
      {" 5", std::nullopt},
      {"5\xFF", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_endurance_duration(c.text);
    ASSERT_EQ(parsed.has_value(), c.value.has_value());
    if (parsed) {
      EXPECT_EQ(*parsed, *c.value);
    } else {
      EXPECT_EQ(parsed.error(), ENDURANCE_USAGE);
    }
  }
}

TEST(DesktopEndurance, BadCommandLinesWriteNothing) {
  testing::ScratchDirectory scratch;
  const std::string report = (scratch.path() / "endurance.json").string();
  const std::string usage = "usage: torvelane_desktop --desktop-endurance <report-path> <duration-seconds>";
  const std::string range = "desktop endurance duration must be between one nanosecond and eight hours";
  struct Case {
    std::vector<std::string> arguments;
    std::string error;
  };
  // A wrong argument count or a duration that is not a number gives the usage text, whereas 0 and
  // 28801 are numbers and reach the range check; 28801 is one second over 8 * 3600. The last path
  // offers no file name to write.
  const Case cases[] = {
      {{}, usage},
      {{report}, usage},
      {{report, "1", "2"}, usage},
      {{report, "5s"}, usage},
      {{report, ""}, usage},
      {{report, "0"}, range},
      {{report, "28801"}, range},
      {{(scratch.path() / "..").string(), "1"}, std::string(ENDURANCE_PATH_WITHOUT_FILE)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error + " " + std::to_string(c.arguments.size()));
    const auto run = run_desktop_endurance(c.arguments);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error(), c.error);
  }
  EXPECT_TRUE(fs::is_empty(scratch.path()));
}

// The frame count depends on the clock, so most counters are checked against each other. The
// expected sequence is 1 plus the number of progress checkpoints, as the start checkpoint is 0.
void expect_final_report(const foundation::json::Value& report, std::uint64_t seconds,
                         std::uint64_t sequence) {
  EXPECT_EQ(field(report, "schema_version"), 2u);
  EXPECT_EQ(text(report, "evidence_scope"), "synthetic_headless_desktop_continuous_endurance");
  EXPECT_EQ(text(report, "completion_state"), "completed");
  EXPECT_EQ(field(report, "checkpoint_sequence"), sequence);
  EXPECT_EQ(field(report, "requested_duration_seconds"), seconds);
  EXPECT_EQ(field(report, "required_qualification_duration_seconds"), 28800u);
  EXPECT_GE(field(report, "elapsed_milliseconds"), seconds * 1000);
  const std::uint64_t frames = field(report, "frame_cycles");
  // Each 60th frame publishes a burst of 1000 updates in place of its single one, which adds 999.
  // With 7500 frames in 120 s there are 125 bursts, so 7500 + 999 * 125 = 132'375 updates.
  const std::uint64_t bursts = frames / 60;
  EXPECT_EQ(field(report, "updates_published"), frames + 999 * bursts);
  EXPECT_EQ(field(report, "last_generation"), field(report, "updates_published"));
  EXPECT_EQ(field(report, "periodic_burst_updates"), 1000u);
  EXPECT_EQ(field(report, "mailbox_capacity"), 32u);
  // A frame without a burst holds one item at a time; a burst of 1000 fills the mailbox to its 32.
  // A slow run on the real clock may end before frame 60 and then stays at 1.
  EXPECT_EQ(field(report, "mailbox_high_water_items"), bursts > 0 ? 32u : 1u);
  EXPECT_EQ(field(report, "stale_or_gapped_publications"), 0u);
  EXPECT_EQ(field(report, "maximum_working_set_growth_bytes"), 67108864u);
  EXPECT_TRUE(flag(report, "working_set_within_bound"));
  EXPECT_TRUE(flag(report, "clean_stop"));
  EXPECT_FALSE(flag(report, "synthetic_bounds_qualified"));
}

TEST(DesktopEndurance, ShortRunsOnTheRealClockEndWithACompletedReport) {
  for (const std::uint64_t seconds : {1u, 2u}) {
    SCOPED_TRACE(seconds);
    testing::ScratchDirectory scratch;
    const fs::path report = scratch.path() / "endurance.json";
    ::testing::internal::CaptureStdout();
    const std::vector<std::string> arguments{report.string(), seconds == 1 ? "+1" : "2"};
    const auto started = std::chrono::steady_clock::now();
    const auto run = run_desktop_endurance(arguments);
    const auto took = std::chrono::steady_clock::now() - started;
    // Taking the output back ends the capture, so it comes before the ASSERT that may leave the
    // test early.
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(run) << run.error();
    EXPECT_GE(took, std::chrono::seconds(seconds));
    const foundation::json::Value final_report = parsed_report(report);
    expect_final_report(final_report, seconds, 1);
    // Paced at 16 ms a frame: no more frames than the time allows.
    EXPECT_LE(field(final_report, "frame_cycles"), seconds * 1000 / 16 + 1);
    // The lower limit leaves room for a loaded machine: a 1 s run has 62 full frame periods and
    // must manage 62 / 4 = 15 of them.
    EXPECT_GE(field(final_report, "frame_cycles"), seconds * 1000 / 16 / 4);
    const std::string gate = text(final_report, "live_market_gate");
    EXPECT_EQ(
        out,
        "desktop_endurance=synthetic_completed synthetic_bounds_qualified=false live_market_gate=" + gate +
            " seconds=" + std::to_string(seconds) +
            " frames=" + std::to_string(field(final_report, "frame_cycles")) +
            " updates=" + std::to_string(field(final_report, "updates_published")) + " memory_high_water=" +
            std::to_string(field(final_report, "working_set_sampled_high_water_bytes")) +
            " report=" + report.string() + "\n");
    EXPECT_FALSE(partial_files_in(scratch.path()));
  }
}

// The report as it stood each time the run asked for the gate status, which
// it does right before writing each checkpoint.
struct CheckpointLog {
  std::vector<std::uint64_t> sequences;
  std::vector<std::uint64_t> elapsed;
};

TEST(DesktopEndurance, ProgressCheckpointsFallDueEveryMinuteBeforeTheDeadline) {
  struct Case {
    std::uint64_t seconds;
    std::vector<std::uint64_t> progress_elapsed;
  };
  // A run of 120 s has one progress checkpoint, not two, because the second would fall on the
  // deadline, where the final one is due. At 150 s both 60 s and 120 s lie before the end, and 59
  // s reaches none.
  const Case cases[] = {{120, {60'000}}, {150, {60'000, 120'000}}, {59, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    testing::ScratchDirectory scratch;
    const fs::path report = scratch.path() / "endurance.json";
    SteppedClock clock;
    CheckpointLog log;
    EnduranceEnvironment environment;
    environment.clock = &clock;
    environment.live_market_gate = [&] {
      // The first call comes before the start checkpoint is written, finds no file and logs
      // nothing. Each later call sees the checkpoint before the one about to be written.
      if (fs::exists(report)) {
        const auto current = parsed_report(report);
        log.sequences.push_back(field(current, "checkpoint_sequence"));
        log.elapsed.push_back(field(current, "elapsed_milliseconds"));
      }
      return LiveMarketGateStatus::Failed;
    };
    std::ostringstream summary;
    auto run = run_synthetic_endurance(report, c.seconds, environment, summary);
    ASSERT_TRUE(run) << run.error();
    const std::uint64_t progress = c.progress_elapsed.size();
    const auto final_report = parsed_report(report);
    expect_final_report(final_report, c.seconds, progress + 1);
    // Exact on the stepped clock, as the last sleep is cut to the deadline: 59 s is 3687 periods
    // of 16 ms, or 58'992 ms, plus a last sleep of 8 ms, which makes 3688 frames.
    EXPECT_EQ(field(final_report, "elapsed_milliseconds"), c.seconds * 1000);
    EXPECT_EQ(field(final_report, "frame_cycles"), c.seconds * 1000 / 16 + (c.seconds * 1000 % 16 != 0));
    EXPECT_EQ(field(final_report, "checkpoint_unix_milliseconds"), 1'735'689'600'000u + c.seconds * 1000);
    EXPECT_EQ(text(final_report, "live_market_gate"), "failed");
    // The start checkpoint, then each progress checkpoint, seen in turn.
    std::vector<std::uint64_t> sequences;
    // The start checkpoint is at 0 ms. The final report is absent from the log, since no gate
    // query follows it; the 120 s run logs sequences 0 and 1 with elapsed 0 and 60'000.
    std::vector<std::uint64_t> elapsed{0};
    for (std::uint64_t i = 0; i <= progress; ++i)
      sequences.push_back(i);
    elapsed.insert(elapsed.end(), c.progress_elapsed.begin(), c.progress_elapsed.end());
    EXPECT_EQ(log.sequences, sequences);
    EXPECT_EQ(log.elapsed, elapsed);
    EXPECT_NE(summary.str().find(" live_market_gate=failed seconds=" + std::to_string(c.seconds) + " "),
              std::string::npos);
  }
}

TEST(DesktopEndurance, OnlyAFullEightHourRunQualifies) {
  auto sampler = WorkingSetSampler::start();
  ASSERT_TRUE(sampler);
  SteppedClock clock;
  EnduranceCounters counters;
  counters.frame_cycles = 3;
  struct Case {
    const char* name;
    std::uint64_t requested;
    std::chrono::nanoseconds elapsed;
    bool within;
    bool clean;
    bool qualified;
  };
  // Qualification needs a request of 28'800 s, that much time elapsed, memory within bound and a
  // clean stop, all at once. Each refused case breaks just one of them; extra elapsed time cannot
  // make up for a request one second short.
  const Case cases[] = {
      {"eight hours", 28'800, 28'800s, true, true, true},
      {"eight hours and more", 28'800, 28'801s, true, true, true},
      {"one second short of the request", 28'800, 28'799s + 999ms, true, true, false},
      {"a shorter request", 28'799, 28'800s, true, true, false},
      {"out of bound", 28'800, 28'800s, false, true, false},
      {"unclean stop", 28'800, 28'800s, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const EnduranceReport report =
        build_final_endurance_checkpoint(4, c.requested, c.elapsed, counters, *sampler, 32, c.within, c.clean,
                                         clock, LiveMarketGateStatus::Passed);
    EXPECT_EQ(report.synthetic_bounds_qualified, c.qualified);
    EXPECT_EQ(report.completion_state, EnduranceCompletion::Completed);
    EXPECT_EQ(report.checkpoint_sequence, 4u);
    EXPECT_EQ(report.counters.frame_cycles, 3u);
    EXPECT_EQ(report.elapsed_milliseconds,
              static_cast<Uint128>(std::chrono::duration_cast<std::chrono::milliseconds>(c.elapsed).count()));
  }
}

TEST(DesktopEndurance, ReportLayoutWritesWideNumbersInFull) {
  EnduranceReport report;
  // Exceeds 64 bits on purpose: 18446744073709551615 * 1000 + 7 must be printed with all its
  // digits, and a cast to uint64 would lose the upper part.
  report.checkpoint_unix_milliseconds = static_cast<Uint128>(~0ull) * 1000 + 7;
  report.counters.frame_cycles = 5;
  report.live_market_gate = LiveMarketGateStatus::NotRun;
  const std::string rendered = render_endurance_report(report);
  EXPECT_TRUE(
      rendered.starts_with("{\n  \"schema_version\": 2,\n  \"evidence_scope\": "
                           "\"synthetic_headless_desktop_continuous_endurance\",\n  \"completion_state\": "
                           "\"incomplete\",\n  \"checkpoint_sequence\": 0,\n"))
      << rendered;
  EXPECT_NE(rendered.find("  \"checkpoint_unix_milliseconds\": 18446744073709551615007,\n"),
            std::string::npos);
  EXPECT_TRUE(rendered.ends_with(
      "  \"synthetic_bounds_qualified\": false,\n  \"live_market_gate\": \"not_run\"\n}\n"))
      << rendered;
}

TEST(DesktopEndurance, ContinuityCountsEveryBreak) {
  // One snapshot of two bars is republished under chosen generations, so the numbers alone decide
  // which chart messages count as breaks.
  const auto snapshot = chart_integration::ChartPublication(*chart_integration::fixture_replay_snapshot(2));
  constexpr market_worker::RuntimeLabels LABELS{ENDURANCE_FIXTURE_CONSUMER_LABEL,
                                                ENDURANCE_FIXTURE_DISPLAY_NAME};
  EnduranceCounters counters;
  market_worker::MailboxDrain batch;
  for (const std::uint64_t generation : {1u, 2u, 4u, 4u})
    batch.messages.push_back(fixture_publication(snapshot, generation, LABELS));
  batch.messages.push_back(market_worker::PresentationMessage{market_worker::StatusMessage{"x", 0}});
  consume_endurance_batch(batch, counters);
  // 4 skips 3, the second 4 repeats it, the status message is no chart data.
  EXPECT_EQ(counters.stale_or_gapped_publications, 3u);
  EXPECT_EQ(counters.last_delivered_generation, 4u);
  // The consumer empties the batch, so the second call below meets no messages and the disconnect
  // alone adds the fourth break.
  EXPECT_TRUE(batch.messages.empty());
  batch.disconnected = true;
  consume_endurance_batch(batch, counters);
  EXPECT_EQ(counters.stale_or_gapped_publications, 4u);
}

}  // namespace
}  // namespace torvelane::readiness_conformance
