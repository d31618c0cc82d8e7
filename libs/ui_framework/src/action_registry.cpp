/*
 * Keeps a list of action registrations and builds actions from it by name. Lookups scan the list
 * in order and match a current name or a deprecated alias alike. One mutex guards the list, and
 * the public members take it before they touch the entries.
 */
#include "ui_framework/action_registry.hpp"

#include <algorithm>

namespace torvelane::ui {

std::string_view message(ActionRegistryError error) {
  switch (error) {
    case ActionRegistryError::NameTaken:
      return "action name is already registered";
    case ActionRegistryError::UnknownName:
      return "no action is registered under this name";
  }
  return "no action is registered under this name";
}

ActionRegistry& ActionRegistry::global() {
  static ActionRegistry registry;
  return registry;
}

// The caller must already hold `mutex_`: add and find both lock it before they call this.
const ActionRegistration* ActionRegistry::find_locked(std::string_view name) const {
  for (const ActionRegistration& entry : entries_) {
    if (entry.name == name || std::find(entry.deprecated_aliases.begin(), entry.deprecated_aliases.end(),
                                        name) != entry.deprecated_aliases.end())
      return &entry;
  }
  return nullptr;
}

foundation::Result<void, ActionRegistryError> ActionRegistry::add(ActionRegistration registration) {
  std::lock_guard lock(mutex_);
  if (find_locked(registration.name) != nullptr)
    return foundation::fail(ActionRegistryError::NameTaken);
  // Names and aliases share one space: once `a` with alias `b` is in, `b` is refused, and so is
  // `c` with alias `a`. Checks precede the push, so a refusal leaves the list unchanged.
  for (std::string_view alias : registration.deprecated_aliases) {
    if (find_locked(alias) != nullptr || alias == registration.name)
      return foundation::fail(ActionRegistryError::NameTaken);
  }
  entries_.push_back(std::move(registration));
  return {};
}

const ActionRegistration* ActionRegistry::find(std::string_view name) const {
  std::lock_guard lock(mutex_);
  return find_locked(name);
}

foundation::Result<std::unique_ptr<Action>, ActionRegistryError> ActionRegistry::build(
    std::string_view name, const foundation::json::Value& argument) const {
  // The lock is released when find returns, so the entry's own build runs without it.
  const ActionRegistration* entry = find(name);
  if (entry == nullptr)
    return foundation::fail(ActionRegistryError::UnknownName);
  return entry->build(argument);
}

std::vector<std::string_view> ActionRegistry::names() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string_view> out;
  out.reserve(entries_.size());
  // Deprecated aliases are left out, though find still accepts them.
  for (const ActionRegistration& entry : entries_)
    out.push_back(entry.name);
  return out;
}

}  // namespace torvelane::ui
