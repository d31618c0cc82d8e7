/*
 * Accepts a resumed download only when the first Content-Range header, found by name in any ASCII
 * letter case, equals byte for byte the one text that the offset and total size allow.
 */
#include "launcher_commands/resume_response.hpp"

#include <algorithm>
#include <string_view>

namespace torvelane::launcher {

namespace {

using foundation::fail;

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) {
             return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
           };
           return lower(x) == lower(y);
         });
}

// A control byte other than tab, or a byte above 126, makes the header count as missing rather
// than mismatched; an empty value passes here and fails later.
bool usable_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 32 && byte <= 126);
  });
}

}  // namespace

LauncherResult<void> check_resume_response(const std::vector<std::pair<std::string, std::string>>& headers,
                                           std::uint64_t offset, std::uint64_t size) {
  const auto found = std::find_if(headers.begin(), headers.end(), [](const auto& header) {
    return same_name(header.first, "content-range");
  });
  if (found == headers.end() || !usable_value(found->second))
    return fail(LauncherError::ResumeContentRangeMissing);
  // A size of 0 has no last byte; no resume of it can be right.
  if (size == 0)
    return fail(LauncherError::ResumeContentRangeMismatch);
  // Offset 1000 of 5000 gives "bytes 1000-4999/5000"; a total of "*" or an extra space is refused.
  const std::string expected =
      "bytes " + std::to_string(offset) + "-" + std::to_string(size - 1) + "/" + std::to_string(size);
  if (found->second != expected)
    return fail(LauncherError::ResumeContentRangeMismatch);
  return {};
}

}  // namespace torvelane::launcher
