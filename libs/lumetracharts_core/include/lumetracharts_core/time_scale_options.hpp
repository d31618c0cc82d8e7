// The time scale's share of the "timeScale" chart options. The chart engine
// hands over the "timeScale" object of an options patch; values of the wrong
// JSON kind or out of range are skipped one by one, keys the time scale does
// not own ("timeVisible", "visible", ...) are left to the engine.
#pragma once

#include <boost/json/fwd.hpp>

#include "lumetracharts_core/time_scale.hpp"

namespace lumetracharts::core {

void apply_time_scale_options(TimeScale& scale, const boost::json::object& options);

}  // namespace lumetracharts::core
