// How the window starts its background threads: the named-thread start of
// the foundation, replaceable so that a start that the operating system
// refuses can be tried.
#pragma once

#include <functional>
#include <string>

#include "foundation/named_thread.hpp"
#include "foundation/result.hpp"

namespace torvelane::workspace_tabs {

using ThreadSpawner = std::function<foundation::Result<foundation::NamedThread, foundation::SpawnError>(
    std::string name, foundation::NamedThread::Body body)>;

// foundation::NamedThread::spawn.
ThreadSpawner named_thread_spawner();

}  // namespace torvelane::workspace_tabs
