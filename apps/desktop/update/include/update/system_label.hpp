// The operating system's name as the update check shows it: os-release's
// PRETTY_NAME, "Linux" when there is none to read, "linux" when it is blank.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace torvelane::update {

// PRETTY_NAME of an os-release text, unquoted and unescaped; nothing when the
// text holds none.
std::optional<std::string> os_release_pretty_name(std::string_view os_release);

// The label for a name as read (nothing: unreadable).
std::string system_label_for(const std::optional<std::string>& pretty_name);

// Read afresh from /etc/os-release, else /usr/lib/os-release.
std::string system_label();

}  // namespace torvelane::update
