#include "workspace_tabs/window_close_request.hpp"

namespace torvelane::workspace_tabs {

void install_terminal_close_request(const ui::WeakEntity<TerminalApp>& app, ui::UiWindow& window) {
  // The handler lives and dies with the window, which releases it.
  window
      .on_should_close([app](ui::UiWindow&) {
        app.update([](TerminalApp& record, ui::EntityContext<TerminalApp>&) {
          (void)record.flush_workspace_layout_on_close();
        });
        return true;
      })
      .detach();
}

}  // namespace torvelane::workspace_tabs
