#include "workspace_tabs/client_poll_task.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "update/update_client.hpp"
#include "workspace_tabs/quit_sequence.hpp"

namespace torvelane::workspace_tabs {
namespace {

UpdateStatus failed(std::string text) {
  return UpdateStatus{UpdateStatusCode::Failed, std::move(text)};
}

UpdateStatus failed(update::UpdateRestartError error) {
  return failed(std::string(update::message(error)));
}

void apply_check(UpdateClientLink& link, update::CheckCompleted& check) {
  // The system text is the answer's even when the check failed.
  link.system_text = std::move(check.system_label);
  if (!check.result)
    link.update_status = failed(std::move(check.result.error()));
  else if (check.result->update_available)
    link.update_status = UpdateStatus{UpdateStatusCode::Available, std::move(check.result->latest_version)};
  else
    link.update_status = UpdateStatus{UpdateStatusCode::UpToDate, std::nullopt};
}

// The launcher has acknowledged and waits for the terminal to exit. Only a
// launcher seen running right before it is let go is left running; any
// other drop of the helper stops it, which frees the restart for another try.
void restart_for_update(TerminalApp& app, update::UpdateRestartHandoff helper, ui::UiWindow& window,
                        TerminalApp::Context& cx) {
  UpdateClientLink& link = *app.update_client;
  if (auto checked = update::check_restart_helper(helper); !checked) {
    link.update_status = failed(checked.error());
    { [[maybe_unused]] auto stopped = std::move(helper); }
    cx.notify();
    return;
  }
  link.restart_helper = std::move(helper);
  cx.notify();
  update::UpdateRestartHandoff taken = std::move(*link.restart_helper);
  link.restart_helper.reset();
  if (auto checked = update::check_restart_helper(taken); !checked) {
    link.update_status = failed(checked.error());
    { [[maybe_unused]] auto stopped = std::move(taken); }
    cx.notify();
    return;
  }
  // Released and disarmed: the launcher keeps running and the restart stays
  // marked as under way, so no second one starts while this one replaces us.
  taken.release();
  taken.disarm();
  { [[maybe_unused]] auto handed_over = std::move(taken); }
  app.about_open = false;
  cx.notify();
  quit_application(app.shared_state, window.app().application());
}

void poll_update_client(TerminalApp& app, ui::UiWindow& window, TerminalApp::Context& cx) {
  if (!app.update_client)
    return;
  UpdateClientLink& link = *app.update_client;
  auto answer = link.update_responses.try_recv();
  if (!answer) {
    if (answer.error() == foundation::TryRecvError::Disconnected && link.update_request_pending) {
      link.update_request_pending = false;
      link.update_status = failed(std::string(UPDATE_CLIENT_STOPPED));
      cx.notify();
    }
    return;
  }
  link.update_request_pending = false;
  if (auto* check = std::get_if<update::CheckCompleted>(&*answer)) {
    apply_check(link, *check);
    cx.notify();
    return;
  }
  auto& restart = std::get<update::RestartPrepared>(*answer);
  if (!restart.result) {
    link.update_status = failed(std::move(restart.result.error()));
    cx.notify();
    return;
  }
  restart_for_update(app, std::move(*restart.result), window, cx);
}

// Owned by its next timer; holds the TerminalApp weakly, so that it ends
// with the TerminalApp or its window.
class ClientPollTask : public std::enable_shared_from_this<ClientPollTask> {
 public:
  ClientPollTask(ui::WeakEntity<TerminalApp> app, ui::UiWindow& window, AccountTick tick)
      : app_(std::move(app)),
        window_(&window),
        window_id_(window.id()),
        application_(&window.app().application()),
        tick_(std::move(tick)) {}

  void arm() {
    application_->foreground()
        .timer(CLIENT_POLL_PERIOD, [self = shared_from_this()] { self->pass(); })
        .detach();
  }

 private:
  void pass() {
    // A window that exists still owns its UiWindow.
    const ui::Entity<TerminalApp> app = app_.upgrade();
    if (!app || application_->window(window_id_) == nullptr)
      return;
    app.update(
        [&](TerminalApp& state, TerminalApp::Context& cx) { poll_clients(state, *window_, cx, tick_); });
    arm();
  }

  ui::WeakEntity<TerminalApp> app_;
  ui::UiWindow* window_;
  ui::WindowId window_id_;
  ui::Application* application_;
  AccountTick tick_;
};

}  // namespace

void poll_clients(TerminalApp& app, ui::UiWindow& window, TerminalApp::Context& cx, const AccountTick& tick) {
  poll_update_client(app, window, cx);
  if (tick().changed) {
    schedule_market_drain(app, cx.handle(), window, ui::FrameRequest::Ask);
    cx.notify();
  }
}

void start_client_poll_task(TerminalApp& app, const ui::Entity<TerminalApp>& handle, ui::UiWindow& window,
                            AccountTick tick) {
  if (app.client_poll_started)
    return;
  app.client_poll_started = true;
  std::make_shared<ClientPollTask>(handle.downgrade(), window, std::move(tick))->arm();
}

}  // namespace torvelane::workspace_tabs
