// Semantic versions in the syntax of Semantic Versioning 2.0.0, with the
// launcher's own ordering: after the pre-release, build metadata ranks too,
// and a version without build metadata ranks below one with it. A parsed
// version owns its text; parsing and comparison allocate only for that copy.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace torvelane::platform_runtime {

class SemanticVersion {
 public:
  // Nothing when the text is not a semantic version (three numbers without
  // leading zeros, optional "-pre.release" and "+build.metadata").
  static std::optional<SemanticVersion> parse(std::string_view text);

  friend std::strong_ordering operator<=>(const SemanticVersion& a, const SemanticVersion& b);
  friend bool operator==(const SemanticVersion& a, const SemanticVersion& b) {
    return (a <=> b) == std::strong_ordering::equal;
  }

 private:
  std::uint64_t major_ = 0;
  std::uint64_t minor_ = 0;
  std::uint64_t patch_ = 0;
  std::string pre_release_;
  std::string build_;
};

}  // namespace torvelane::platform_runtime
