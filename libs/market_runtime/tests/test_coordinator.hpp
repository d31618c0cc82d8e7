// A minimal coordinator loop for the client's tests: one thread that takes
// engine commands in queue order and hands each to a handler, which may
// answer, keep or drop it. Test tree only.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "foundation/channel.hpp"
#include "market_runtime/engine_command.hpp"

namespace torvelane::market_runtime::testing {

// Answers a client command with `reply`; commands without a reply channel
// are left alone. Returns whether the command had one.
template <typename Reply>
bool answer(EngineCommand& command, const Reply& reply) {
  return std::visit(
      [&](auto& payload) {
        if constexpr (requires { payload.reply.send(reply); }) {
          (void)payload.reply.send(reply);
          return true;
        } else {
          return false;
        }
      },
      command.payload);
}

// Success for every client kind, whatever its reply type.
inline void answer_success(EngineCommand& command) {
  std::visit(
      [](auto& payload) {
        using Payload = std::decay_t<decltype(payload)>;
        if constexpr (std::is_same_v<Payload, ProviderStatesCommand>) {
          (void)payload.reply.send(ProviderStatesReport{});
        } else if constexpr (std::is_same_v<Payload, PullPushedEventsCommand>) {
          (void)payload.reply.send(std::vector<PushedMarketEvent>{});
        } else if constexpr (std::is_same_v<Payload, ConsumerQueryCommand>) {
          (void)payload.reply.send(std::optional<OutboxEvent>{});
        } else if constexpr (requires { payload.reply; }) {
          (void)payload.reply.send(StatusReply{});
        }
      },
      command.payload);
}

class TestCoordinator {
 public:
  using Handler = std::function<void(EngineCommand&)>;

  explicit TestCoordinator(EngineCommandReceiver commands, Handler handler = answer_success)
      : thread_([this, commands = std::move(commands), handler = std::move(handler)]() mutable {
          for (;;) {
            auto command = commands.recv_timeout(std::chrono::milliseconds(16));
            if (!command) {
              if (command.error() == foundation::RecvError::Disconnected || stop_.load())
                return;
              continue;
            }
            {
              std::lock_guard lock(mutex_);
              kinds_.push_back(command->kind());
            }
            handler(*command);
            if (stop_.load())
              return;
          }
        }) {}

  ~TestCoordinator() { stop(); }

  // Ends the loop; the queue's consumer end goes with the thread.
  void stop() {
    stop_.store(true);
    if (thread_.joinable())
      thread_.join();
  }

  std::vector<EngineCommandKind> kinds() const {
    std::lock_guard lock(mutex_);
    return kinds_;
  }

 private:
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<EngineCommandKind> kinds_;
  std::thread thread_;
};

}  // namespace torvelane::market_runtime::testing
