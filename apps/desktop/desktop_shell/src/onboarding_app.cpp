/*
 * Shows the sign-in phase of the desktop window and replaces it with the terminal once the user is
 * signed in and the runtime has started. render picks a screen from the view's state, and its
 * first pass starts a SignInWatch. The watch polls the account client on foreground timers, starts
 * the runtime in the background, and then stores a terminal view or an error text, or quits the
 * application. The watch and render talk through workspace_loading, task_started, error_text and
 * terminal_view, so a change to them needs a notify to be drawn.
 */
#include "desktop_shell/onboarding_app.hpp"

#include <type_traits>
#include <utility>
#include <variant>

#include "native_ui/colored_svg_mark.hpp"
#include "native_ui/palette_colors.hpp"
#include "native_ui/shared_desktop_state.hpp"
#include "terminal_chrome/terminal_window.hpp"
#include "ui_assets/embedded_assets.hpp"
#include "ui_framework/elements.hpp"

namespace torvelane::desktop_shell {
namespace {

using desktop_clients::AccountClient;
using native_ui::hsla_from_rgba;

ui::Div text_line(std::string_view text) {
  ui::Div line = ui::div();
  line.child(ui::text(std::string(text)));
  return line;
}

// The loading and failure states fill the window without a title bar.
ui::Div centred_root(const terminal_ui::DesktopTheme& theme) {
  ui::Div root = ui::div();
  root.size(ui::percent(100), ui::percent(100))
      .flex()
      .items_center()
      .justify_center()
      .bg(hsla_from_rgba(theme.surface))
      .text_color(hsla_from_rgba(theme.text_primary));
  return root;
}

// One pass after another, each on its own foreground timer; the pass holds
// the only strong reference to the watch, so a watch that ends is freed.
class SignInWatch : public std::enable_shared_from_this<SignInWatch> {
 public:
  // The watch holds the view weakly and so does not keep it alive. window_ is a plain pointer that
  // may be used only after window_alive() has returned true. application_ is used without such a
  // check, so the application has to outlive the watch.
  SignInWatch(ui::WeakEntity<OnboardingApp> app, ui::UiWindow& window,
              std::shared_ptr<const OnboardingServices> services)
      : app_(std::move(app)),
        window_(&window),
        window_id_(window.id()),
        application_(&window.app().application()),
        services_(std::move(services)) {}

  // A shared_ptr must already own the object, because shared_from_this throws otherwise;
  // watch_sign_in therefore creates it with make_shared.
  void wait_then_check() {
    application_->foreground()
        .timer(SIGN_IN_WATCH_PERIOD, [self = shared_from_this()] { self->check(); })
        .detach();
  }

 private:
  // A window that still exists still owns its UiWindow.
  bool window_alive() const { return application_->window(window_id_) != nullptr; }

  std::optional<AccountClient> account() const {
    return services_->account ? services_->account() : std::nullopt;
  }

  // Whether the user is signed in; the poll first, so that the client's
  // published changes are taken in the order they came.
  static bool signed_in(const AccountClient& client, bool* changed) {
    const bool moved = client.tick();
    if (changed != nullptr)
      *changed = moved;
    return client.is_signed_in();
  }

  // One pass of the watch. If the view or the window is gone it returns without a new timer, which
  // lets the watch be freed. Otherwise it either schedules the next pass or goes on to start the
  // runtime, so a watch has one pending step at a time.
  void check() {
    const ui::Entity<OnboardingApp> app = app_.upgrade();
    if (!app || !window_alive())
      return;
    const bool ready = app.update([this](OnboardingApp& state, ui::EntityContext<OnboardingApp>& cx) {
      const std::optional<AccountClient> client = account();
      if (!client) {
        // Polling goes on while the client is missing. Setting the text only when there is none
        // avoids a redraw on each pass and keeps an error that is already shown.
        if (!state.error_text) {
          state.error_text = std::string(SIGN_IN_UNAVAILABLE_TEXT);
          state.workspace_loading = false;
          cx.notify();
        }
        return false;
      }
      bool changed = false;
      // signed_in stands first in the && so that the client is ticked even while an error is
      // shown. An error text makes the answer false, so the runtime is not started until the user
      // has cleared it.
      const bool answer = signed_in(*client, &changed) && !state.error_text;
      if (answer) {
        state.workspace_loading = true;
        cx.notify();
      } else if (changed) {
        cx.notify();
      }
      return answer;
    });
    if (!ready) {
      wait_then_check();
      return;
    }
    start_runtime();
  }

  void start_runtime() {
    // Copied, not moved, out of the shared services, so that a later attempt can run the same
    // function again.
    std::function<DesktopRuntimeOutcome()> work = services_->start_runtime;
    // A missing start function takes the ordinary failure path: hand_off shows this text with the
    // retry button.
    if (!work)
      work = [] { return DesktopRuntimeOutcome(RuntimeFailed{"desktop runtime start is unavailable"}); };
    application_->background()
        .spawn<DesktopRuntimeOutcome>(std::move(work),
                                      [self = shared_from_this()](DesktopRuntimeOutcome outcome) {
                                        self->runtime_finished(std::move(outcome));
                                      })
        .detach();
  }

  // The user may have signed out while the runtime was starting, so the account is asked again
  // before anything is handed over. If so, the outcome is destroyed in the inner block before the
  // next wait begins, which means it is gone before a later pass can start another runtime.
  void runtime_finished(DesktopRuntimeOutcome outcome) {
    const std::optional<AccountClient> client = account();
    if (!client || !signed_in(*client, nullptr)) {
      // Signed out meanwhile: what the runtime started goes with it, unused.
      { const DesktopRuntimeOutcome released = std::move(outcome); }
      (void)app_.update([](OnboardingApp& state, ui::EntityContext<OnboardingApp>& cx) {
        // render tests workspace_loading before it considers the sign-in screen, so leaving it set
        // would keep the loading text up after the sign-out.
        state.workspace_loading = false;
        cx.notify();
      });
      wait_then_check();
      return;
    }
    // If the view or the window is gone, the outcome is destroyed on return and the watch ends
    // here.
    const ui::Entity<OnboardingApp> app = app_.upgrade();
    if (!app || !window_alive())
      return;
    app.update([this, &outcome](OnboardingApp& state, ui::EntityContext<OnboardingApp>& cx) {
      hand_off(state, cx, std::move(outcome));
    });
  }

  // Turns the outcome into view state. For a started runtime, handed_off is set before
  // start_terminal runs, so the onboarding window's own close observer no longer quits the
  // application once the terminal begins to register its observers and open windows.
  void hand_off(OnboardingApp& state, ui::EntityContext<OnboardingApp>& cx, DesktopRuntimeOutcome outcome) {
    state.workspace_loading = false;
    if (std::holds_alternative<RuntimeFinished>(outcome)) {
      application_->quit();
    } else if (auto* failed = std::get_if<RuntimeFailed>(&outcome)) {
      state.error_text = std::move(failed->text);
      // This watch ends after the failure, so the flag is cleared to let render start a new one
      // once the error text is gone. When check reports a missing client the flag stays set,
      // because that watch is still polling.
      state.task_started = false;
    } else {
      *state.handed_off() = true;
      auto shared =
          native_ui::new_shared_desktop_state<market_worker::SessionRetirementWait,
                                              ui::WeakEntity<workspace_surface::WorkspaceSurface>>();
      std::optional<ui::AnyView> terminal;
      if (services_->start_terminal)
        terminal = services_->start_terminal(std::get<DesktopRuntime>(std::move(outcome)), std::move(shared),
                                             *window_, window_->app());
      state.terminal_view = std::move(terminal);
    }
    cx.notify();
  }

  ui::WeakEntity<OnboardingApp> app_;
  ui::UiWindow* window_;
  ui::WindowId window_id_;
  ui::Application* application_;
  std::shared_ptr<const OnboardingServices> services_;
};

}  // namespace

// Null arguments are replaced by defaults, so the other methods and the watch dereference both
// pointers without a check.
OnboardingApp::OnboardingApp(std::shared_ptr<const OnboardingServices> services,
                             std::shared_ptr<bool> handed_off)
    : services_(std::move(services)), handed_off_(std::move(handed_off)) {
  if (!services_)
    services_ = std::make_shared<const OnboardingServices>();
  if (!handed_off_)
    handed_off_ = std::make_shared<bool>(false);
}

void OnboardingApp::watch_sign_in(ui::WeakEntity<OnboardingApp> app, ui::UiWindow& window) {
  const ui::Entity<OnboardingApp> strong = app.upgrade();
  if (!strong)
    return;
  auto watch = std::make_shared<SignInWatch>(std::move(app), window, strong.read().services());
  watch->wait_then_check();
}

void OnboardingApp::clear_error_text(ui::EntityContext<OnboardingApp>& cx) {
  error_text.reset();
  cx.notify();
}

// The order of the tests decides the screen, with the terminal before everything else. For
// example, after a failed runtime start the user is signed in, workspace_loading is false and
// error_text is set: both loading tests are passed over and the failure screen is drawn.
ui::AnyElement OnboardingApp::render(ui::UiWindow& window, ui::EntityContext<OnboardingApp>& cx) {
  if (terminal_view)
    return ui::view_element(*terminal_view);
  // render runs again after each notify; task_started keeps those later passes from starting a
  // second watch beside the first.
  if (!task_started && !error_text) {
    task_started = true;
    watch_sign_in(cx.weak(), window);
  }
  const std::optional<desktop_clients::AccountClient> account =
      services_->account ? services_->account() : std::nullopt;
  if (account && account->is_verifying_session())
    return render_verification(window);
  if (workspace_loading)
    return render_loading();
  if (account && account->is_signed_in() && !error_text)
    return render_loading();
  if (!error_text)
    return render_sign_in(window, account);
  return render_failure(cx);
}

ui::AnyElement OnboardingApp::render_verification(ui::UiWindow& window) const {
  ui::Div logo = ui::div();
  logo.size(ui::px(VERIFYING_LOGO_BOX), ui::px(VERIFYING_LOGO_BOX))
      .flex()
      .items_center()
      .justify_center()
      .child(native_ui::ColoredSvgMark{ui_assets::brand_asset_path(ui_assets::BrandLogo::Mark),
                                       VERIFYING_LOGO_SIZE});
  ui::Div title = text_line(VERIFYING_SESSION_TITLE);
  title.style([](ui::Style& s) {
    s.margin.top = ui::rems(1.5F);
    s.text.font_size = ui::rems(1.125F);
    s.text.font_weight = 500;
  });
  ui::Div subtitle = text_line(VERIFYING_SESSION_SUBTITLE);
  subtitle
      .style([](ui::Style& s) {
        s.margin.top = ui::rems(0.5F);
        s.text.font_size = ui::rems(0.875F);
      })
      .text_color(hsla_from_rgba(theme.text_secondary));

  ui::Div column = ui::div();
  column.flex_col().items_center().child(std::move(logo)).child(std::move(title)).child(std::move(subtitle));

  ui::Div root = ui::div();
  root.size(ui::percent(100), ui::percent(100))
      .flex_row()
      .items_center()
      .justify_center()
      .style([](ui::Style& s) { s.position = ui::Position::Relative; })
      .bg(hsla_from_rgba(theme.surface))
      .text_color(hsla_from_rgba(theme.text_primary))
      .font_family(std::string(terminal_chrome::TERMINAL_FONT_FAMILY))
      .child(terminal_chrome::render_onboarding_title_bar(window, theme))
      .child(std::move(column));
  return ui::into_element(std::move(root));
}

ui::AnyElement OnboardingApp::render_loading() const {
  ui::Div root = centred_root(theme);
  root.flex_row().child(ui::text(std::string(LOADING_WORKSPACE_TEXT)));
  return ui::into_element(std::move(root));
}

// Dereferences error_text, so it may be called only while a text is set, as render ensures. The
// click handler holds the view weakly and only clears the text; the redraw that follows starts a
// new watch if the old one has ended.
ui::AnyElement OnboardingApp::render_failure(ui::EntityContext<OnboardingApp>& cx) const {
  ui::Div retry = text_line(RETRY_TEXT);
  retry.id(ui::ElementId::named(RETRY_ELEMENT_ID))
      .accessibility({ui::AccessRole::Button, std::string(RETRY_TEXT), {}, {}, false})
      .style([](ui::Style& s) { s.margin.top = ui::rems(0.75F); })
      .cursor(ui::CursorStyle::PointingHand)
      .on_click([weak = cx.weak()](const ui::ClickEvent&, ui::UiWindow&) {
        (void)weak.update([](OnboardingApp& state, ui::EntityContext<OnboardingApp>& inner) {
          state.clear_error_text(inner);
        });
      });
  ui::Div root = centred_root(theme);
  root.flex_col().child(ui::text(*error_text)).child(std::move(retry));
  return ui::into_element(std::move(root));
}

ui::AnyElement OnboardingApp::render_sign_in(
    ui::UiWindow& window, const std::optional<desktop_clients::AccountClient>& account) const {
  terminal_chrome::SignInScreenInputs inputs;
  // Without a client the inputs keep their defaults and the sign-in screen is still drawn.
  if (account) {
    inputs.labels = account->menu_labels();
    inputs.message = account->notice_text();
  }
  return ui::into_element(terminal_chrome::render_sign_in_screen(window, theme, inputs, services_->sign_in));
}

}  // namespace torvelane::desktop_shell
