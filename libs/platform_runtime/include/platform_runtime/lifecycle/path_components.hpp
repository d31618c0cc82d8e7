// Path component rules of the release store. Manifest paths are relative and
// may separate components with either the solidus or the reverse solidus; on
// disk they are joined with "/". Host paths are this system's absolute paths,
// compared component by component so that "/a/b/" and "/a//b" name "/a/b".
// Pure functions; the results own their texts.
#pragma once

#include <compare>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvelane::platform_runtime {

// The components of a manifest path when every one is a normal name: not
// empty, no drive prefix ("C:x"), no root (a leading separator), no ".."
// anywhere, no "." at the start and no control character (a NUL included)
// in any component; a "." further in is dropped. Nothing otherwise.
std::optional<std::vector<std::string_view>> safe_relative_components(std::string_view text);

bool is_safe_relative_path(std::string_view text);

// Orders manifest paths by their components, either separator counting alike.
std::strong_ordering compare_relative_paths(std::string_view a, std::string_view b);

// The components of a host path: the root ("/") first when the path is
// absolute, then every name; empty and "." components are dropped.
std::vector<std::string> host_components(const std::filesystem::path& path);

bool same_host_path(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace torvelane::platform_runtime
