// WorkingSetSampler: the resident size of this process as the process table
// reports it (VmRSS in /proc/self/status), with the first sample as the
// baseline and the largest sample as the high water. Each sample reads the
// current process's entry afresh and nothing else. One thread at a time.
#pragma once

#include <sys/types.h>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/result.hpp"

namespace torvelane::readiness_conformance {

inline constexpr std::string_view PROCESS_ABSENT = "current process is absent from the system process table";
// Growth exactly at the bound passes.
inline constexpr std::uint64_t WORKING_SET_GROWTH_BOUND = 67'108'864;

class WorkingSetSampler {
 public:
  // Baseline, current and high water all the present working set.
  static foundation::Result<WorkingSetSampler, std::string> start();
  // The same from another status file of the process-table form, for a table
  // that lacks this process's entry.
  static foundation::Result<WorkingSetSampler, std::string> start_from(std::filesystem::path status_file);

  // Refreshes current and high water; on a failure nothing changes.
  foundation::Result<void, std::string> sample();

  pid_t process_id() const noexcept { return process_id_; }
  std::uint64_t baseline() const noexcept { return baseline_; }
  std::uint64_t current() const noexcept { return current_; }
  std::uint64_t high_water() const noexcept { return high_water_; }
  // High water minus baseline, 0 when below.
  std::uint64_t growth() const noexcept { return high_water_ > baseline_ ? high_water_ - baseline_ : 0; }
  bool within_bound() const noexcept { return growth() <= WORKING_SET_GROWTH_BOUND; }

 private:
  explicit WorkingSetSampler(std::filesystem::path status_file) : status_file_(std::move(status_file)) {}

  std::filesystem::path status_file_;
  pid_t process_id_ = 0;
  std::uint64_t baseline_ = 0;
  std::uint64_t current_ = 0;
  std::uint64_t high_water_ = 0;
};

// The VmRSS line of a process status text, in bytes; none when it is absent
// or unreadable.
std::optional<std::uint64_t> resident_bytes_from_status(std::string_view status);

}  // namespace torvelane::readiness_conformance
