// The process-wide table of actions known by name: each entry carries the
// action's qualified name, its type identity and the operation that builds it
// from a JSON argument, so that a keymap file or a command palette can raise
// an action it knows only by its text. Entries are added by static
// initialisers before main and only read after it; a lock keeps a late
// registration from another thread safe all the same. Entries never move
// once added, so a found entry stays valid for the life of the process.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "foundation/json/value.hpp"
#include "foundation/result.hpp"
#include "ui_framework/ui_window.hpp"

namespace torvelane::ui {

using ActionBuilder = std::unique_ptr<Action> (*)(const foundation::json::Value& argument);

struct ActionRegistration {
  std::string_view name;
  std::type_index type;
  ActionBuilder build = nullptr;
  // The JSON schema of the argument; none for an action without data.
  std::optional<std::string_view> argument_schema;
  // Older names that still find the action.
  std::vector<std::string_view> deprecated_aliases;
  std::optional<std::string_view> documentation;
};

enum class ActionRegistryError : std::uint8_t { NameTaken, UnknownName };
std::string_view message(ActionRegistryError error);

class ActionRegistry {
 public:
  static ActionRegistry& global();

  // A name or alias that is taken already is refused; the table is unchanged.
  foundation::Result<void, ActionRegistryError> add(ActionRegistration registration);
  // By qualified name or deprecated alias, compared byte for byte.
  const ActionRegistration* find(std::string_view name) const;
  foundation::Result<std::unique_ptr<Action>, ActionRegistryError> build(
      std::string_view name, const foundation::json::Value& argument) const;
  // Qualified names in the order of registration.
  std::vector<std::string_view> names() const;

 private:
  const ActionRegistration* find_locked(std::string_view name) const;

  mutable std::mutex mutex_;
  std::deque<ActionRegistration> entries_;
};

// The registration of a data-free action type: built from any argument,
// which it ignores; no schema, no aliases, no documentation.
template <typename A>
ActionRegistration data_free_action_registration() {
  return ActionRegistration{
      A::NAME,
      std::type_index(typeid(A)),
      [](const foundation::json::Value&) -> std::unique_ptr<Action> { return std::make_unique<A>(); },
      std::nullopt,
      {},
      std::nullopt};
}

// For a static initialiser: `const bool registered = register_action<A>();`.
template <typename A>
bool register_action() {
  return ActionRegistry::global().add(data_free_action_registration<A>()).has_value();
}

}  // namespace torvelane::ui
