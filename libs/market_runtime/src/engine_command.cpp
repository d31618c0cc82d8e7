/*
 * Derives a command's kind from its payload and sets up the bounded queue that carries commands to
 * the coordinator.
 */
#include "market_runtime/engine_command.hpp"

namespace torvelane::market_runtime {

EngineCommandKind EngineCommand::kind() const noexcept {
  if (const auto* history = std::get_if<HistoryResultCommand>(&payload)) {
    return history->completion.window.kind == HistoryWindowKind::Latest ? EngineCommandKind::HistoryLatest
                                                                        : EngineCommandKind::HistoryRange;
  }
  // Alternative 0 maps to value 1, so the payload order must agree with the enum values.
  return static_cast<EngineCommandKind>(payload.index() + 1);
}

std::pair<EngineCommandSender, EngineCommandReceiver> engine_command_queue() {
  return foundation::bounded_channel<EngineCommand>(ENGINE_COMMAND_CAPACITY);
}

// A full queue may refuse the wake-up: the commands already in it end the wait anyway.
void wake_coordinator(EngineCommandSender& commands) {
  (void)commands.try_send(EngineCommand{WakeCommand{}});
}

}  // namespace torvelane::market_runtime
