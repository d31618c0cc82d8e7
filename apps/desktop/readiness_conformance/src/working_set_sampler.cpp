/*
 * Tracks resident memory as read from the VmRSS line of a status file. The first reading becomes
 * baseline, current and high water alike; each successful sample() then replaces the current
 * figure and raises the high water if it is exceeded. A peak between two samples goes unseen.
 */
#include "readiness_conformance/working_set_sampler.hpp"

#include <unistd.h>

#include <charconv>
#include <limits>
#include <optional>

#include "platform_runtime/whole_file.hpp"

namespace torvelane::readiness_conformance {

namespace {

using foundation::fail;

// The status file of a process is a few kilobytes.
constexpr std::size_t STATUS_FILE_BYTES = 65'536;

std::optional<std::uint64_t> read_resident_bytes(const std::filesystem::path& status_file) {
  auto text = platform_runtime::read_whole_file(status_file, STATUS_FILE_BYTES);
  if (!text)
    return std::nullopt;
  return resident_bytes_from_status(*text);
}

}  // namespace

// Uses the first VmRSS line and gives nothing if it is absent or malformed. A line "VmRSS: 1234
// kB" gives 1234 * 1024 = 1263616.
std::optional<std::uint64_t> resident_bytes_from_status(std::string_view status) {
  constexpr std::string_view KEY = "VmRSS:";
  std::size_t at = 0;
  while (at < status.size()) {
    const std::size_t end = std::min(status.find('\n', at), status.size());
    std::string_view line = status.substr(at, end - at);
    // On a last line without a newline, end is status.size(), so this steps past the end and the
    // loop stops.
    at = end + 1;
    if (!line.starts_with(KEY))
      continue;
    line.remove_prefix(KEY.size());
    const std::size_t digits = line.find_first_not_of(" \t");
    if (digits == std::string_view::npos)
      return std::nullopt;
    line.remove_prefix(digits);
    std::uint64_t kibibytes = 0;
    const auto [rest, error] = std::from_chars(line.data(), line.data() + line.size(), kibibytes);
    // The rest must be exactly " kB", since the result is scaled on that unit; "12 MB" or a
    // trailing character is refused.
    if (error != std::errc() || std::string_view(rest, line.data() + line.size()) != " kB")
      return std::nullopt;
    if (kibibytes > std::numeric_limits<std::uint64_t>::max() / 1024)
      return std::nullopt;
    return kibibytes * 1024;
  }
  return std::nullopt;
}

foundation::Result<WorkingSetSampler, std::string> WorkingSetSampler::start() {
  return start_from("/proc/self/status");
}

foundation::Result<WorkingSetSampler, std::string> WorkingSetSampler::start_from(
    std::filesystem::path status_file) {
  WorkingSetSampler sampler(std::move(status_file));
  // The parameter has been moved from by now, so the path is taken from the sampler.
  const auto bytes = read_resident_bytes(sampler.status_file_);
  if (!bytes)
    return fail(std::string(PROCESS_ABSENT));
  sampler.process_id_ = ::getpid();
  sampler.baseline_ = *bytes;
  sampler.current_ = *bytes;
  sampler.high_water_ = *bytes;
  return sampler;
}

foundation::Result<void, std::string> WorkingSetSampler::sample() {
  const auto bytes = read_resident_bytes(status_file_);
  // A failed read returns before either figure changes, so the last good sample stays.
  if (!bytes)
    return fail(std::string(PROCESS_ABSENT));
  current_ = *bytes;
  high_water_ = std::max(high_water_, current_);
  return {};
}

}  // namespace torvelane::readiness_conformance
