// The desktop conformance run (--desktop-conformance <report-path>): a burst
// of 10,000 fixture publications through a 32-slot presentation mailbox,
// drained whole at every full answer, with the working set watched; then the
// frame-scheduling leg through a window of its own; then the gap recovery
// contract and the live-market gate. Only a run in which every
// check passed writes its ConformanceReport, followed by one summary line on
// standard output. Runs on the calling thread, which is both producer and
// consumer of the mailboxes and turns the window's loop.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>

#include "chart_integration/publication.hpp"
#include "foundation/result.hpp"
#include "readiness_conformance/burst_drain.hpp"
#include "readiness_conformance/frame_scheduling.hpp"
#include "readiness_conformance/gap_recovery_contract.hpp"
#include "readiness_conformance/live_market_gate.hpp"
#include "readiness_conformance/working_set_sampler.hpp"

namespace torvelane::readiness_conformance {

inline constexpr std::string_view CONFORMANCE_USAGE =
    "usage: torvelane_desktop --desktop-conformance <report-path>";
inline constexpr std::string_view CONFORMANCE_EVIDENCE_SCOPE =
    "deterministic_desktop_burst_backpressure_and_frame_scheduling";
inline constexpr std::uint32_t CONFORMANCE_SCHEMA_VERSION = 6;
inline constexpr std::uint64_t CONFORMANCE_BURST_UPDATES = 10'000;
// A working-set sample after every this many accepted publications.
inline constexpr std::uint64_t CONFORMANCE_SAMPLE_STRIDE = 128;
inline constexpr std::string_view FRAME_SCHEDULING_FAILED = "desktop frame scheduling contract failed";

struct ConformanceReport {
  LiveMarketGateStatus live_market_gate = LiveMarketGateStatus::NotRun;
  std::uint64_t mailbox_capacity = 0;
  std::uint64_t mailbox_high_water_items = 0;
  std::uint64_t delivered_updates = 0;
  std::uint64_t last_delivered_publication_generation = 0;
  FrameScheduling frames;
  bool bounded_backpressure_delivery = false;
  std::uint64_t working_set_baseline_bytes = 0;
  std::uint64_t working_set_current_bytes = 0;
  std::uint64_t working_set_sampled_high_water_bytes = 0;
  bool working_set_within_bound = false;
  ConformanceCases cases;
};

// The report's text: two-space pretty JSON and a final line feed.
std::string render_conformance_report(const ConformanceReport& report);

// Called around every drain_desktop_burst of a burst, to watch what the
// drains cost.
class BurstDrainObserver {
 public:
  virtual ~BurstDrainObserver() = default;
  virtual void before_drain() = 0;
  virtual void after_drain() = 0;
};

struct BurstOutcome {
  std::uint64_t mailbox_capacity = 0;
  std::uint64_t mailbox_high_water_items = 0;
  BurstCounters counters;
};

// Bounded delivery: the high water within a capacity of
// SELF_TEST_MAILBOX_CAPACITY, and publications 1 to `updates` all delivered,
// each after the one before it.
bool burst_delivered_in_bounds(const BurstOutcome& outcome, std::uint64_t updates);

// The burst: publications 1 to `updates` of `fixture` through a new mailbox
// of SELF_TEST_MAILBOX_CAPACITY, sampled every CONFORMANCE_SAMPLE_STRIDE
// accepted publications, and the final drain.
foundation::Result<BurstOutcome, std::string> run_desktop_burst(
    const chart_integration::ChartPublication& fixture, std::uint64_t updates, WorkingSetSampler& sampler,
    BurstDrainObserver* observer = nullptr);

struct ConformanceEnvironment {
  ContractSubjects subjects = terminal_contract_subjects();
  std::function<LiveMarketGateStatus()> live_market_gate = [] { return collect_live_market_gate_evidence(); };
  DrainFrameRequest drain_frame = request_drain_frame;
};

// The run for a report path; the summary line goes to `summary`.
foundation::Result<void, std::string> run_conformance(const std::filesystem::path& report_path,
                                                      const ConformanceEnvironment& environment,
                                                      std::ostream& summary);

// The mode's entry: the arguments after --desktop-conformance (exactly the
// report path); the summary line goes to standard output.
foundation::Result<void, std::string> run_desktop_conformance(std::span<const std::string> arguments);

}  // namespace torvelane::readiness_conformance
