// Volumes as compact label texts: an ASCII "-" for negatives, at most
// `decimals` fraction digits without trailing zeros, and the suffixes "K", "M"
// and "B" from just below each thousandfold step (999995 reads "1M", not
// "1000K"). Pure; only the returned text allocates.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/result.hpp"
#include "lumetracharts_core/format_error.hpp"

namespace lumetracharts::core {

// Fails with ArgumentOutOfRange when decimals lie outside 0..65535.
torvelane::foundation::Result<std::string, FormatError> format_volume(double value, std::int32_t decimals);
// `value` rounded to `decimals` places, trailing fraction zeros removed.
torvelane::foundation::Result<std::string, FormatError> format_volume_number(double value,
                                                                             std::int32_t decimals);

}  // namespace lumetracharts::core
