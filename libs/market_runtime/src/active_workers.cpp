/*
 * Keeps a mutex-guarded collection of worker names and ties a name's presence in it to a guard
 * object's lifetime: construction enters the name, destruction takes it out.
 */
#include "market_runtime/active_workers.hpp"

namespace torvelane::market_runtime {

void ActiveWorkerSet::enter(std::string_view name) {
  std::lock_guard lock(mutex_);
  names_.emplace(name);
}

void ActiveWorkerSet::leave(std::string_view name) {
  std::lock_guard lock(mutex_);
  // Erasing by iterator removes a single entry, and an absent name is ignored.
  if (auto at = names_.find(name); at != names_.end())
    names_.erase(at);
}

std::set<std::string> ActiveWorkerSet::names() const {
  std::lock_guard lock(mutex_);
  return {names_.begin(), names_.end()};
}

bool ActiveWorkerSet::contains(std::string_view name) const {
  std::lock_guard lock(mutex_);
  return names_.find(name) != names_.end();
}

RuntimeStopGuard::RuntimeStopGuard(std::string name, SharedActiveWorkers workers)
    : name_(std::move(name)), workers_(std::move(workers)) {
  workers_->enter(name_);
}

RuntimeStopGuard::~RuntimeStopGuard() {
  // A moved-from guard holds no set.
  if (workers_)
    workers_->leave(name_);
}

}  // namespace torvelane::market_runtime
