/*
 * Turns a desktop readiness report into compact JSON, reads it back from text, and stores it at a
 * path. Writing encodes the whole report in memory first and only then opens the file, so an
 * encoding failure leaves an existing file as it was. Reading parses the text, matches it against
 * a fixed key table and narrows the checked numbers into the struct. The key names in the encoder
 * and in the table must stay the same for a report to survive the round trip.
 */
#include "platform_runtime/lifecycle/readiness_report.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <limits>

#include "lifecycle/detail/posix_file.hpp"
#include "platform_runtime/lifecycle/record_fields.hpp"

namespace torvelane::platform_runtime {

namespace {

constexpr std::uint64_t U32_MAX = std::numeric_limits<std::uint32_t>::max();

}  // namespace

foundation::Result<std::string, foundation::json::WriteError> DesktopReadinessReport::to_json() const {
  std::string out;
  out.reserve(128);
  foundation::json::Writer writer(out, foundation::json::Layout::Compact);
  writer.begin_object();
  writer.key("schema_version");
  writer.unsigned_integer(schema_version);
  writer.key("release_identity");
  writer.string(release_identity);
  writer.key("install_generation");
  writer.unsigned_integer(install_generation);
  writer.key("desktop_process_id");
  writer.unsigned_integer(desktop_process_id);
  writer.key("workspace_revision");
  writer.unsigned_integer(workspace_revision);
  writer.key("provider_count");
  writer.unsigned_integer(provider_count);
  writer.key("workspace_restored");
  writer.boolean(workspace_restored);
  writer.key("market_service_ready");
  writer.boolean(market_service_ready);
  writer.key("account_runtime_ready");
  writer.boolean(account_runtime_ready);
  writer.end_object();
  // None of the calls above is checked on its own; the writer's status is asked once here, before
  // the text is handed out.
  if (auto status = writer.status(); !status)
    return foundation::fail(status.error());
  return out;
}

RecordResult<DesktopReadinessReport> read_desktop_readiness_report_document(std::string_view text) {
  // The position in this table is the index into f below, so inserting or moving a key means
  // renumbering the reads that follow.
  static constexpr std::array<FieldSpec, 9> FIELDS = {{{"schema_version"},
                                                       {"release_identity"},
                                                       {"install_generation"},
                                                       {"desktop_process_id"},
                                                       {"workspace_revision"},
                                                       {"provider_count"},
                                                       {"workspace_restored"},
                                                       {"market_service_ready"},
                                                       {"account_runtime_ready"}}};
  TORVELANE_READ(document, parse_record_document(text));
  TORVELANE_READ(f, record_fields(document, FIELDS));
  // The bound makes the later cast to 32 bits lossless; without it 4294967296 would turn into 0.
  TORVELANE_READ(schema_version, read_unsigned(f[0], U32_MAX));
  TORVELANE_READ(identity, read_text(f[1]));
  TORVELANE_READ(generation, read_unsigned(f[2]));
  TORVELANE_READ(process_id, read_unsigned(f[3], U32_MAX));
  TORVELANE_READ(workspace_revision, read_unsigned(f[4]));
  TORVELANE_READ(provider_count, read_unsigned(f[5]));
  TORVELANE_READ(workspace_restored, read_bool(f[6]));
  TORVELANE_READ(market_ready, read_bool(f[7]));
  TORVELANE_READ(account_ready, read_bool(f[8]));
  return DesktopReadinessReport{static_cast<std::uint32_t>(schema_version),
                                std::move(identity),
                                generation,
                                static_cast<std::uint32_t>(process_id),
                                workspace_revision,
                                provider_count,
                                workspace_restored,
                                market_ready,
                                account_ready};
}

// Replaces the file's content in place: an existing file is emptied at open, and empty input
// leaves an empty file.
foundation::Result<void, std::error_code> write_bytes_to_path(const std::filesystem::path& path,
                                                              std::string bytes) {
  const std::string owned = std::move(bytes);
  int fd = -1;
  // A signal can interrupt open before it yields a descriptor, which is no real failure, so only
  // EINTR is tried again.
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0)
    return foundation::fail(detail::last_error());
  detail::UniqueFd file(fd);
  std::size_t written = 0;
  // One write may take fewer bytes than asked. If 200 of 300 are taken, the next call starts at
  // offset 200 and asks for the remaining 100.
  while (written < owned.size()) {
    const ssize_t n = ::write(file.get(), owned.data() + written, owned.size() - written);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return foundation::fail(detail::last_error());
    // A write that takes nothing would loop for ever.
    if (n == 0)
      return foundation::fail(std::make_error_code(std::errc::io_error));
    written += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close, so its result counts as part of the
  // write.
  if (auto code = file.close())
    return foundation::fail(code);
  return {};
}

std::string_view message(ReadinessReportError error) {
  switch (error) {
    case ReadinessReportError::EncodeFailed:
      return "candidate readiness report could not be encoded";
    case ReadinessReportError::WriteFailed:
      return "candidate readiness report could not be written";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so a compiler can
  // warn when a new one is left out.
  return "candidate readiness report could not be written";
}

// The detailed cause is dropped on purpose of the signature: callers of write_readiness_report
// learn which step failed, not why.
ReadinessReportError readiness_report_encode_error(foundation::json::WriteError) {
  return ReadinessReportError::EncodeFailed;
}

ReadinessReportError readiness_report_write_error(std::error_code) {
  return ReadinessReportError::WriteFailed;
}

foundation::Result<void, ReadinessReportError> write_readiness_report(const std::filesystem::path& path,
                                                                      const DesktopReadinessReport& report) {
  auto encoded = report.to_json();
  if (!encoded)
    return foundation::fail(readiness_report_encode_error(encoded.error()));
  std::string bytes = std::move(encoded).value();
  // The newline ends the file as a text line and is plain whitespace to a JSON parser, so the
  // document stays valid.
  bytes.push_back('\n');
  if (auto written = write_bytes_to_path(path, std::move(bytes)); !written)
    return foundation::fail(readiness_report_write_error(written.error()));
  return {};
}

}  // namespace torvelane::platform_runtime
