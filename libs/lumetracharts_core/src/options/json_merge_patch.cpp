/*
 * Merges a patch into a JSON value in place, recursing where both sides hold an object and
 * replacing the target's value elsewhere.
 */
#include "lumetracharts_core/json_merge_patch.hpp"

namespace lumetracharts::core {

namespace json = torvelane::foundation::json;

void merge_json_patch(json::Value& target, const json::Value& patch) {
  json::Object* into = target.if_object();
  const json::Object* from = patch.if_object();
  if (into == nullptr || from == nullptr) {
    target = json::Value(patch, target.get_allocator());
    return;
  }
  for (const auto& member : *from) {
    if (json::Value* existing = into->find(member.key());
        existing != nullptr && existing->is_object() && member.value().is_object()) {
      merge_json_patch(*existing, member.value());
    } else {
      // Null is stored like any other value and does not remove the key. The copy uses the
      // target's allocator, not the patch's.
      into->insert_or_assign(member.key(), json::Value(member.value(), into->get_allocator()));
    }
  }
}

}  // namespace lumetracharts::core
