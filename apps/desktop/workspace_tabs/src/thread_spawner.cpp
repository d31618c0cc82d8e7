/*
 * Wraps foundation::NamedThread::spawn as a ThreadSpawner, moving name and body in and returning
 * its result.
 */
#include "workspace_tabs/thread_spawner.hpp"

#include <utility>

namespace torvelane::workspace_tabs {

ThreadSpawner named_thread_spawner() {
  return [](std::string name, foundation::NamedThread::Body body) {
    return foundation::NamedThread::spawn(std::move(name), std::move(body));
  };
}

}  // namespace torvelane::workspace_tabs
