// The text form of a SHA-256 digest that a manifest's "sha256" holds.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace torvelane::platform_runtime::detail {

std::string digest_text(const std::array<std::uint8_t, 32>& digest);

}  // namespace torvelane::platform_runtime::detail
