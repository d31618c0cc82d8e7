#include <libnotify/notify.h>

#include <memory>
#include <mutex>
#include <string>

#include "platform_notifications/notification_worker.hpp"
#include "platform_runtime/application_identity.hpp"

namespace torvelane::platform_notifications {

namespace {

using foundation::fail;
using foundation::Result;
using platform_runtime::APPLICATION_NAME;
using platform_runtime::DESKTOP_APPLICATION_ID;

struct ObjectUnref {
  void operator()(NotifyNotification* object) const { g_object_unref(object); }
};
using NotificationHandle = std::unique_ptr<NotifyNotification, ObjectUnref>;

// libnotify keeps one connection proxy for the process, and that proxy hears
// of a notification server coming or going only through signals dispatched
// on the context it was made in. Every show therefore runs with this one
// context as its thread's default and drains it before and after the call,
// serialised so the context has one owner at a time.
struct LibraryContext {
  std::mutex mutex;
  GMainContext* context = g_main_context_new();
  bool initialised = false;
  bool ready = false;
};

LibraryContext& library_context() {
  static LibraryContext* const shared = new LibraryContext;
  return *shared;
}

void drain(GMainContext* context) {
  while (g_main_context_iteration(context, FALSE)) {
  }
}

class ThreadDefaultContext {
 public:
  explicit ThreadDefaultContext(GMainContext* context) : context_(context) {
    g_main_context_push_thread_default(context_);
    drain(context_);
  }
  ThreadDefaultContext(const ThreadDefaultContext&) = delete;
  ThreadDefaultContext& operator=(const ThreadDefaultContext&) = delete;
  ~ThreadDefaultContext() {
    drain(context_);
    g_main_context_pop_thread_default(context_);
  }

 private:
  GMainContext* context_;
};

bool server_reads_markup() {
  GList* capabilities = notify_get_server_caps();
  bool markup = false;
  for (GList* node = capabilities; node != nullptr; node = node->next) {
    if (std::string_view(static_cast<const char*>(node->data)) == "body-markup")
      markup = true;
  }
  g_list_free_full(capabilities, g_free);
  return markup;
}

class DesktopNotificationPresenter final : public NotificationPresenter {
 public:
  Result<void, std::string> show(const UserNotification& request) override {
    LibraryContext& library = library_context();
    std::lock_guard lock(library.mutex);
    const ThreadDefaultContext thread_default(library.context);
    if (!library.initialised) {
      // The library's own warnings would add lines of its own to standard
      // error; each failure is reported once, by the worker, from the result.
      g_log_set_handler(
          "libnotify", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE),
          [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
      library.ready = notify_init(std::string(APPLICATION_NAME).c_str()) != FALSE;
      library.initialised = true;
    }
    if (!library.ready)
      return fail(std::string("notification library could not be initialised"));

    // A server that reads markup would take "<" and "&" in a price text as
    // markup; the body is meant as plain text.
    g_autofree gchar* escaped = nullptr;
    const char* body = request.body().c_str();
    if (server_reads_markup()) {
      escaped = g_markup_escape_text(body, static_cast<gssize>(request.body().size()));
      body = escaped;
    }

    const NotificationHandle notification(notify_notification_new(request.title().c_str(), body, nullptr));
    const std::string app_name(APPLICATION_NAME);
    const std::string desktop_entry(DESKTOP_APPLICATION_ID);
    notify_notification_set_app_name(notification.get(), app_name.c_str());
    notify_notification_set_timeout(notification.get(), static_cast<gint>(NOTIFICATION_DISPLAY_TIME.count()));
    notify_notification_set_hint_string(notification.get(), "desktop-entry", desktop_entry.c_str());

    g_autoptr(GError) error = nullptr;
    if (notify_notification_show(notification.get(), &error) == FALSE)
      return fail(error != nullptr && error->message != nullptr
                      ? std::string(error->message)
                      : std::string("no notification server answered"));
    return {};
  }
};

}  // namespace

std::unique_ptr<NotificationPresenter> make_desktop_notification_presenter() {
  return std::make_unique<DesktopNotificationPresenter>();
}

}  // namespace torvelane::platform_notifications
