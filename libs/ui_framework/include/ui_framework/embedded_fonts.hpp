// The two fonts that ship inside the program: HK Grotesk Regular and Bold,
// TrueType bytes converted at build time. The licence notice is installed
// beside the binary as HKGrotesk-LICENSE.txt.
#pragma once

#include <cstdint>
#include <span>

namespace torvelane::ui::embedded {

std::span<const std::uint8_t> hk_grotesk_regular();
std::span<const std::uint8_t> hk_grotesk_bold();

}  // namespace torvelane::ui::embedded
