// The readiness report: the one document by which a candidate terminal
// proves to the launcher that it starts. The terminal writes it as one line
// of compact JSON, keys in declaration order, and the launcher reads it back
// with the strict record rules (an object with each key once in any order, or
// an array of the nine values). Both programs use this one definition. Pure
// functions apart from the file write; the record owns its texts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "foundation/json/write.hpp"
#include "foundation/result.hpp"
#include "platform_runtime/lifecycle/record_reader.hpp"

namespace torvelane::platform_runtime {

inline constexpr std::string_view READINESS_REPORT_FILE = "readiness-report.json";
inline constexpr std::uint32_t READINESS_REPORT_SCHEMA_VERSION = 2;

struct DesktopReadinessReport {
  std::uint32_t schema_version = 0;
  std::string release_identity;
  std::uint64_t install_generation = 0;
  std::uint32_t desktop_process_id = 0;
  std::uint64_t workspace_revision = 0;
  std::uint64_t provider_count = 0;
  bool workspace_restored = false;
  bool market_service_ready = false;
  bool account_runtime_ready = false;

  // Compact, without a trailing line feed; fails on a release identity that
  // is not UTF-8, which no reader could take back.
  foundation::Result<std::string, foundation::json::WriteError> to_json() const;

  friend bool operator==(const DesktopReadinessReport&, const DesktopReadinessReport&) = default;
};

RecordResult<DesktopReadinessReport> read_desktop_readiness_report_document(std::string_view text);

// Creates or truncates the file at `path` as given (no parent is created) and
// writes the bytes in place; the bytes are released on every path.
foundation::Result<void, std::error_code> write_bytes_to_path(const std::filesystem::path& path,
                                                              std::string bytes);

enum class ReadinessReportError : std::uint8_t { EncodeFailed, WriteFailed };

// "candidate readiness report could not be encoded" / "... could not be written".
std::string_view message(ReadinessReportError error);

// The causes are dropped: the report's errors show only their own texts.
ReadinessReportError readiness_report_encode_error(foundation::json::WriteError error);
ReadinessReportError readiness_report_write_error(std::error_code error);

// Encodes the report, appends one line feed and writes it to `path`; on an
// encoding failure no file is touched.
foundation::Result<void, ReadinessReportError> write_readiness_report(const std::filesystem::path& path,
                                                                      const DesktopReadinessReport& report);

}  // namespace torvelane::platform_runtime
