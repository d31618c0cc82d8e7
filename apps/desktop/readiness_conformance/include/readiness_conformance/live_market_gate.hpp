// Live-market gate evidence: what the recorded gate runs of the two market
// providers say about the source checkout this program was built from. The
// evidence files (RecordedLiveMarketGate) and the program files they name are
// read, never written, and count only for the exact clean revision the
// checkout is at now, when recent and when the program file still has the
// recorded digest. Nothing here fails: every problem withholds the verdict
// (not_run). Blocking (the version-control tool runs twice per collection);
// any thread; nothing is cached between calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "foundation/result.hpp"

namespace torvelane::readiness_conformance {

enum class LiveMarketGateStatus : std::uint8_t { NotRun = 0, Passed = 1, Failed = 2 };

// "not_run", "passed" or "failed".
std::string_view keyword(LiveMarketGateStatus status) noexcept;

enum class GateOutcome : std::uint8_t { Passed, Failed };
enum class CompletionState : std::uint8_t { Incomplete, Completed };

inline constexpr std::size_t GATE_EVIDENCE_MAX_BYTES = 16'384;
inline constexpr std::size_t GATE_DETAIL_MAX_BYTES = 4'096;
inline constexpr std::uint64_t GATE_EVIDENCE_MAX_AGE_SECONDS = 86'400;
inline constexpr std::uint64_t GATE_EVIDENCE_MAX_LEAD_SECONDS = 300;
inline constexpr std::size_t PROGRAM_FILE_READ_BYTES = 16'384;

struct RecordedLiveMarketGate {
  std::uint32_t schema_version = 0;
  std::string provider;
  std::string evidence_scope;
  GateOutcome outcome = GateOutcome::Failed;
  CompletionState completion_state = CompletionState::Incomplete;
  std::uint64_t recorded_at_unix_seconds = 0;
  std::string source_revision;
  bool source_clean = false;
  std::string binary_path;
  std::string binary_sha256;
  std::string detail;

  friend bool operator==(const RecordedLiveMarketGate&, const RecordedLiveMarketGate&) = default;
};

// The record as one JSON object of exactly its eleven keys, or as an array of
// the eleven values in that order; the two enumerations also as a one-entry
// object ({"passed": null}). Any other shape, type, key or trailing content
// gives none. Only the form is checked here, not the values.
std::optional<RecordedLiveMarketGate> read_recorded_live_market_gate(std::string_view bytes);

// The checkout of the build's own source tree, fixed when it was built.
std::filesystem::path live_market_gate_repository_root();

// `git -C directory arguments...` with standard error dropped: its standard
// output with surrounding Unicode white space removed, or none when git
// cannot start, fails, prints what is not UTF-8 or does not finish in time.
// Repository settings that would start another program are turned off.
std::optional<std::string> run_git_output(const std::filesystem::path& directory,
                                          const std::vector<std::string>& arguments);

// SHA-256 of the whole regular file, 64 lower-case hexadecimal digits.
foundation::Result<std::string, std::error_code> file_sha256_hex(const std::filesystem::path& path);

// Whether `record` is acceptable evidence of `provider` for the checkout at
// `revision` at time `now_unix_seconds`, its program file included.
bool gate_evidence_acceptable(const RecordedLiveMarketGate& record, std::string_view provider,
                              std::string_view revision, std::uint64_t now_unix_seconds,
                              const std::filesystem::path& evidence_directory);

// The verdict for the checkout at `repository_root` at the given time.
LiveMarketGateStatus collect_live_market_gate_evidence_in(const std::filesystem::path& repository_root,
                                                          std::uint64_t now_unix_seconds);

// The verdict for the build's own checkout, now.
LiveMarketGateStatus collect_live_market_gate_evidence();

}  // namespace torvelane::readiness_conformance
