// The names under which both programs address credential entries in the
// operating system's store: "torvelane-v1-service-" or "torvelane-v1-key-"
// followed by the base64url (no padding) of the UTF-8 service or key text.
// The launcher finds and deletes the terminal's entries by these same names.
#pragma once

#include <string>
#include <string_view>

namespace torvelane::platform_runtime {

inline constexpr std::string_view CREDENTIAL_TARGET_PREFIX = "torvelane-v1-";

std::string credential_service_name(std::string_view service);
std::string credential_key_name(std::string_view key);

}  // namespace torvelane::platform_runtime
