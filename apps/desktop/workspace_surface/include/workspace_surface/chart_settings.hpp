// What the pane's chart settings are made of: indicator messages, the
// persisted price-axis record in the chart view's packed form, and the
// background save of the chart-chrome bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ui_framework/executor.hpp"
#include "workspace_persistence/workspace_state.hpp"

namespace torvelane::workspace_surface {

// "an indicator requires installed chart market data" for 255, "Lumetra
// rejected the {} indicator" with the kind's display name otherwise.
std::string indicator_error_message(std::uint8_t code);

// The chart view's packed price-axis state of a persisted record; none when
// its flags exceed 16 bits or its mode 8 bits. A mode above 3 is taken as 3,
// a precision of 256 or more is left out.
std::optional<std::uint64_t> persisted_price_axis_state(
    const workspace_persistence::WorkspacePriceAxisState& axis);

// The persisted record of the chart view's packed price-axis state; none for
// an axis without a series.
std::optional<workspace_persistence::WorkspacePriceAxisState> price_axis_record(std::uint64_t state);

// Writes the four chart-chrome bytes once, on a worker; a failure leaves one
// line on standard error and the settings in memory as they are. Tasks run
// on several workers in no fixed order, so each is numbered when made and
// one that finds a newer task's bytes already written leaves the file alone:
// the file ends with the newest settings, whatever the order of the runs.
class ChartChromeSaveTask {
 public:
  explicit ChartChromeSaveTask(std::uint32_t settings);
  // The write itself; false when it failed, true when it wrote or was
  // overtaken by a newer task.
  bool run() const;
  // Hands the task to `executor`, detached.
  void spawn(ui::BackgroundExecutor& executor) const;

 private:
  std::uint64_t order_;
  std::uint32_t settings_;
};

}  // namespace torvelane::workspace_surface
