// The result type of every release store, journal and lock operation.
#pragma once

#include "foundation/result.hpp"
#include "platform_runtime/lifecycle_error.hpp"

namespace torvelane::platform_runtime {

template <typename T>
using LifecycleResult = foundation::Result<T, LifecycleError>;

}  // namespace torvelane::platform_runtime
