// The reader's second path on its own: the library's incremental reader,
// which the reader falls back to for faults and rare forms and which names
// a fault with its exact code and offset. Open here so that the fuzz target
// can hold the one-pass path to it on every document.
#pragma once

#include <memory_resource>
#include <string_view>

#include "foundation/json/parse.hpp"

namespace torvelane::foundation::json::detail {

Result<Value, ParseError> parse_with_library_reader(std::string_view text, const ParseOptions& options,
                                                    std::pmr::memory_resource* resource);

}  // namespace torvelane::foundation::json::detail
