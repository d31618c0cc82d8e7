// The product's identity towards the desktop: its display name and the
// reverse-domain application identity that the terminal's window and its
// notifications carry (the desktop entry's name on freedesktop desktops).
#pragma once

#include <string_view>

namespace torvelane::platform_runtime {

inline constexpr std::string_view APPLICATION_NAME = "Torvelane";
inline constexpr std::string_view DESKTOP_APPLICATION_ID = "com.torvelane.desktop";

}  // namespace torvelane::platform_runtime
