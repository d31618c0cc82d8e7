// Readers of single JSON option values shared by the option patches: a
// positive finite number, and a text taken into an optional field. Both
// leave their target alone on a value of another JSON kind. Pure.
#pragma once

#include <optional>
#include <string>

#include "foundation/json/value.hpp"

namespace lumetracharts::engine {

// A JSON number (either integer kind or a float) that is finite and above 0;
// a numeric text is not a number.
bool json_is_positive_finite_number(const torvelane::foundation::json::Value& value);
// A JSON string replaces the field's text; any other value leaves it.
void json_take_string(const torvelane::foundation::json::Value& value, std::optional<std::string>& field);

}  // namespace lumetracharts::engine
