// The synthetic endurance run (--desktop-endurance <report-path>
// <duration-seconds>): fixture publications at the pace of a 16 ms frame,
// with a burst of 1,000 every 60th frame, through a 32-slot presentation
// mailbox drained at every full answer and at the end of every frame, with
// continuity checked for every delivered publication and the working set
// watched. The EnduranceReport at the report path is replaced atomically at
// the start, every 60 s and at the end. A slow frame is not made up later.
// Runs on the calling thread, which is both producer and consumer of the
// mailbox; starts no thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>

#include "foundation/result.hpp"
#include "market_worker/presentation_mailbox.hpp"
#include "readiness_conformance/live_market_gate.hpp"
#include "readiness_conformance/report_json.hpp"
#include "readiness_conformance/working_set_sampler.hpp"

namespace torvelane::readiness_conformance {

inline constexpr std::string_view ENDURANCE_USAGE =
    "usage: torvelane_desktop --desktop-endurance <report-path> <duration-seconds>";
inline constexpr std::string_view ENDURANCE_DURATION_RANGE =
    "desktop endurance duration must be between one nanosecond and eight hours";
inline constexpr std::string_view ENDURANCE_PATH_WITHOUT_FILE =
    "desktop endurance report path must name a file";
inline constexpr std::string_view ENDURANCE_EVIDENCE_SCOPE =
    "synthetic_headless_desktop_continuous_endurance";
inline constexpr std::uint32_t ENDURANCE_SCHEMA_VERSION = 2;
inline constexpr std::uint64_t ENDURANCE_MAX_SECONDS = 28'800;
inline constexpr std::uint64_t ENDURANCE_QUALIFICATION_SECONDS = 28'800;
inline constexpr std::chrono::milliseconds ENDURANCE_FRAME_PERIOD{16};
inline constexpr std::uint64_t ENDURANCE_BURST_EVERY_FRAMES = 60;
inline constexpr std::uint64_t ENDURANCE_BURST_UPDATES = 1'000;
inline constexpr std::chrono::seconds ENDURANCE_SAMPLE_PERIOD{1};
inline constexpr std::chrono::seconds ENDURANCE_CHECKPOINT_PERIOD{60};

// Saturating, all from 0.
struct EnduranceCounters {
  std::uint64_t frame_cycles = 0;
  std::uint64_t updates_published = 0;
  std::uint64_t published_generation = 0;
  std::uint64_t last_delivered_generation = 0;
  std::uint64_t mailbox_high_water_items = 0;
  std::uint64_t stale_or_gapped_publications = 0;
};

// Takes every message of `batch` (the list is empty afterwards) and counts
// the breaks of continuity: a disconnected drain, a message that is not chart
// data, a publication that does not follow the last delivered one.
void consume_endurance_batch(market_worker::MailboxDrain& batch, EnduranceCounters& counters);

enum class EnduranceCompletion : std::uint8_t { Incomplete, Completed };

struct EnduranceReport {
  EnduranceCompletion completion_state = EnduranceCompletion::Incomplete;
  std::uint64_t checkpoint_sequence = 0;
  Uint128 checkpoint_unix_milliseconds = 0;
  std::uint64_t requested_duration_seconds = 0;
  Uint128 elapsed_milliseconds = 0;
  EnduranceCounters counters;
  std::uint64_t mailbox_capacity = 0;
  std::uint64_t working_set_baseline_bytes = 0;
  std::uint64_t working_set_current_bytes = 0;
  std::uint64_t working_set_sampled_high_water_bytes = 0;
  bool working_set_within_bound = true;
  bool clean_stop = false;
  bool synthetic_bounds_qualified = false;
  LiveMarketGateStatus live_market_gate = LiveMarketGateStatus::NotRun;
};

// The report's text: two-space pretty JSON and a final line feed.
std::string render_endurance_report(const EnduranceReport& report);

// Replaces the report at `path` atomically (see report_file.hpp).
foundation::Result<void, std::string> write_endurance_report(const std::filesystem::path& path,
                                                             const EnduranceReport& report);

// The time sources of a run: the pacing clock, its sleep, and the wall clock
// of the checkpoints.
class EnduranceClock {
 public:
  virtual ~EnduranceClock() = default;
  virtual std::chrono::steady_clock::time_point now() = 0;
  virtual void sleep_for(std::chrono::nanoseconds duration) = 0;
  // Milliseconds since 1970, 0 before it.
  virtual Uint128 unix_milliseconds() = 0;
};

// The system's clocks and a real sleep.
EnduranceClock& system_endurance_clock();

// The final checkpoint: completed, with qualification when the run asked
// for and lasted the qualification duration within its bounds and stopped
// clean; reads the wall clock.
EnduranceReport build_final_endurance_checkpoint(
    std::uint64_t checkpoint_sequence, std::uint64_t requested_duration_seconds,
    std::chrono::nanoseconds elapsed, const EnduranceCounters& counters, const WorkingSetSampler& sampler,
    std::uint64_t mailbox_capacity, bool within_bound, bool clean_stop, EnduranceClock& clock,
    LiveMarketGateStatus live_market_gate);

// The duration argument: an optional "+", then decimal digits within 64 bits.
// Anything else fails with the usage text; the range is not checked here.
foundation::Result<std::uint64_t, std::string> parse_endurance_duration(std::string_view text);

struct EnduranceEnvironment {
  EnduranceClock* clock = &system_endurance_clock();
  std::function<LiveMarketGateStatus()> live_market_gate = [] { return collect_live_market_gate_evidence(); };
};

// The run for a report path and a duration in whole seconds; the summary
// line goes to `summary`.
foundation::Result<void, std::string> run_synthetic_endurance(const std::filesystem::path& report_path,
                                                              std::uint64_t duration_seconds,
                                                              const EnduranceEnvironment& environment,
                                                              std::ostream& summary);

// The mode's entry: the arguments after --desktop-endurance (the report path
// and the duration); the summary line goes to standard output.
foundation::Result<void, std::string> run_desktop_endurance(std::span<const std::string> arguments);

}  // namespace torvelane::readiness_conformance
