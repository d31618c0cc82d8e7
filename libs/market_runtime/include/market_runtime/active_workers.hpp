// The active-worker set: the names of the engine worker threads that are
// running now, shared by reference between the engine's shutdown state and
// every worker thread, and RuntimeStopGuard, the proof of one thread's entry.
// The set's lock is held only to enter, remove or copy names, never across
// another lock or a blocking call.
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace torvelane::market_runtime {

class ActiveWorkerSet {
 public:
  // A name already present stays once.
  void enter(std::string_view name);
  void leave(std::string_view name);
  // Ascending byte order.
  std::set<std::string> names() const;
  bool contains(std::string_view name) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string, std::less<>> names_;
};

using SharedActiveWorkers = std::shared_ptr<ActiveWorkerSet>;

// Enters the name on creation and removes it on destruction, so a thread's
// entry goes with its body whether that returns or unwinds. Two threads of one
// name share one entry; the first to end removes it.
class RuntimeStopGuard {
 public:
  RuntimeStopGuard(std::string name, SharedActiveWorkers workers);
  RuntimeStopGuard(RuntimeStopGuard&& other) noexcept = default;
  RuntimeStopGuard& operator=(RuntimeStopGuard&&) = delete;
  RuntimeStopGuard(const RuntimeStopGuard&) = delete;
  RuntimeStopGuard& operator=(const RuntimeStopGuard&) = delete;
  ~RuntimeStopGuard();

  const std::string& name() const { return name_; }

 private:
  std::string name_;
  SharedActiveWorkers workers_;
};

}  // namespace torvelane::market_runtime
