// The market worker's side of a test's market sessions: a thread that
// answers each session's close command with its retirement
// acknowledgement, counting the close commands per session, unless the
// session is stalled, which reads its commands and never answers.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "market_worker/market_session.hpp"

namespace torvelane::workspace_tabs::testing {

class WorkerStandIn {
 public:
  struct Session {
    explicit Session(market_worker::MarketSession h) : half(std::move(h)) {}
    market_worker::MarketSession half;
    bool stalled = false;
    std::atomic<int> closes{0};
    bool acknowledged = false;
  };

  void add(market_worker::MarketSession half, bool stalled) {
    auto session = std::make_unique<Session>(std::move(half));
    session->stalled = stalled;
    sessions_.push_back(std::move(session));
  }
  void start() {
    thread_ = std::jthread([this](std::stop_token stop) {
      while (!stop.stop_requested()) {
        for (auto& session : sessions_) {
          while (auto command = session->half.commands.try_recv()) {
            if (!std::holds_alternative<market_worker::CloseCommand>(*command))
              continue;
            ++session->closes;
            if (!session->stalled && !session->acknowledged) {
              session->acknowledged = true;
              session->half.acknowledge_retirement();
            }
          }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  // Stops the thread; the halves go with the stand-in.
  void stop() {
    thread_.request_stop();
    if (thread_.joinable())
      thread_.join();
  }
  ~WorkerStandIn() { stop(); }
  int closes(std::size_t i) const { return sessions_[i]->closes.load(); }

 private:
  std::vector<std::unique_ptr<Session>> sessions_;
  std::jthread thread_;
};

}  // namespace torvelane::workspace_tabs::testing
