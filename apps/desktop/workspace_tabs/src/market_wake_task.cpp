#include "workspace_tabs/market_wake_task.hpp"

#include <memory>
#include <utility>

#include "workspace_tabs/presentation_drain.hpp"

namespace torvelane::workspace_tabs {
namespace {

// Owned by whoever will run its next turn: the registered waker while it
// sleeps, the posted closure once woken. It holds the signal weakly, so that
// the signal, which holds the waker, does not keep itself alive.
class MarketWakeTask : public std::enable_shared_from_this<MarketWakeTask> {
 public:
  MarketWakeTask(ui::WeakEntity<TerminalApp> app, ui::UiWindow& window,
                 std::weak_ptr<market_worker::MarketWakeSignal> signal)
      : app_(std::move(app)),
        window_(&window),
        window_id_(window.id()),
        application_(&window.app().application()),
        dispatcher_(application_->dispatcher()),
        signal_(std::move(signal)) {}

  void turn() {
    for (;;) {
      // A window that exists still owns its UiWindow.
      const ui::Entity<TerminalApp> app = app_.upgrade();
      const std::shared_ptr<market_worker::MarketWakeSignal> signal = signal_.lock();
      if (!app || !signal || application_->window(window_id_) == nullptr)
        return;
      if (signal->take_wake()) {
        schedule_market_drain(app, *window_);
        continue;
      }
      signal->register_waker([self = shared_from_this()] { self->post_turn(); });
      if (signal->take_wake()) {
        schedule_market_drain(app, *window_);
        continue;
      }
      return;
    }
  }

 private:
  // On the market worker thread: the task's next turn goes to the UI thread.
  void post_turn() {
    (void)dispatcher_.post([self = shared_from_this()] { self->turn(); });
  }

  ui::WeakEntity<TerminalApp> app_;
  ui::UiWindow* window_;
  ui::WindowId window_id_;
  ui::Application* application_;
  ui::Dispatcher dispatcher_;
  std::weak_ptr<market_worker::MarketWakeSignal> signal_;
};

}  // namespace

void install_market_wake(TerminalApp& app) {
  if (app.market_wake)
    return;
  app.market_wake = std::make_shared<market_worker::MarketWakeSignal>();
  app.market_waker = market_worker::make_market_drain_waker(app.market_wake);
}

void start_market_wake_task(TerminalApp& app, const ui::Entity<TerminalApp>& handle, ui::UiWindow& window) {
  if (app.market_wake_task_started)
    return;
  app.market_wake_task_started = true;
  install_market_wake(app);
  auto task = std::make_shared<MarketWakeTask>(handle.downgrade(), window, app.market_wake);
  window.app().application().foreground().spawn([task] { task->turn(); }).detach();
}

}  // namespace torvelane::workspace_tabs
