// The deep merge of one JSON document into another: objects merge key by key
// (a replaced key keeps its place, a new key goes to the end), anything else
// replaces the target by a copy. A null is stored, never a deletion. Copies
// live in the target's memory resource; the patch is only read.
#pragma once

#include "foundation/json/value.hpp"

namespace lumetracharts::core {

void merge_json_patch(torvelane::foundation::json::Value& target,
                      const torvelane::foundation::json::Value& patch);

}  // namespace lumetracharts::core
