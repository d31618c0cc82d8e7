/*
 * Plays the desktop's notification service on a thread with its own GLib main context. The
 * constructor starts that thread and blocks until serve reports the bus name acquired or a
 * failure. Calls arrive in on_method_call, which records each Notify under the mutex, wakes
 * waiters, and then answers, refuses or holds it. Test threads only change flags under the mutex;
 * work on replies or the loop is posted to the context and so runs on the server thread. The
 * destructor posts a quit and joins.
 */
#include "notification_server.hpp"

#include <gio/gio.h>

#include <cstdlib>

namespace torvelane::platform_notifications::testing {

namespace {

// GIO checks incoming calls against this description and itself rejects unknown methods and wrong
// argument types. on_method_call relies on that, so a method added here needs a branch there as
// well.
constexpr const char* INTERFACE_XML = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
  </interface>
</node>)";

}  // namespace

// Shared by the test thread and the server thread. The mutex guards the records, flags and held
// calls; options, context and loop are set before the thread starts and stay unchanged while it
// runs. next_id needs no lock because replies are made only on the server thread.
struct NotificationServer::State {
  Options options;
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<ReceivedNotification> received;
  // Returning a value or an error consumes an invocation, so each one stored here must be answered
  // exactly once.
  std::vector<GDBusMethodInvocation*> held;
  bool holding = false;
  int refusals = 0;
  std::uint32_t next_id = 1;
  bool started = false;
  bool owns_name = false;
  std::string start_error;

  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;

  void answer(GDBusMethodInvocation* invocation, bool refuse) {
    if (refuse) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                 "refused by the test notification server");
    } else {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", next_id++));
    }
  }

  // The list is swapped out under the lock and answered outside it. A second run finds it empty,
  // so no call is answered twice.
  void answer_held() {
    std::vector<GDBusMethodInvocation*> pending;
    {
      std::lock_guard lock(mutex);
      pending.swap(held);
    }
    for (auto* invocation : pending)
      answer(invocation, false);
  }
};

namespace {

void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer user_data) {
  auto* state = static_cast<NotificationServer::State*>(user_data);
  const std::string_view name(method);
  if (name == "GetCapabilities") {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
    for (const auto& capability : state->options.capabilities)
      g_variant_builder_add(&builder, "s", capability.c_str());
    // Building the tuple consumes the builder, so it needs no clearing.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &builder));
    return;
  }
  if (name == "GetServerInformation") {
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(ssss)", "torvelane-test", "torvelane", "1", "1.2"));
    return;
  }
  if (name == "CloseNotification") {
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }

  // Only Notify is left at this point.
  ReceivedNotification notification;
  const gchar* app_name = nullptr;
  guint32 replaces = 0;
  const gchar* icon = nullptr;
  const gchar* summary = nullptr;
  const gchar* body = nullptr;
  GVariant* actions = nullptr;
  GVariant* hints = nullptr;
  gint32 timeout = 0;
  // The & strings are borrowed from parameters and must be copied before the reply releases the
  // invocation. The @ values are new references, dropped below once the hints have been read.
  g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &app_name, &replaces, &icon, &summary, &body, &actions,
                &hints, &timeout);
  notification.app_name = app_name;
  notification.summary = summary;
  notification.body = body;
  notification.expire_timeout = timeout;
  GVariantIter iter;
  g_variant_iter_init(&iter, hints);
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
    // Hints of other types, such as a byte or an integer, are skipped, as string_hints holds text
    // only.
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
      notification.string_hints[key] = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
  }
  g_variant_unref(actions);
  g_variant_unref(hints);

  bool refuse = false;
  bool hold = false;
  {
    // Recording comes before the decision, so wait_for also counts refused and held calls.
    // Refusals win over holding: after refuse_next(1) on a holding server, the first call gets an
    // error at once and the second is held.
    std::lock_guard lock(state->mutex);
    state->received.push_back(std::move(notification));
    if (state->refusals > 0) {
      --state->refusals;
      refuse = true;
    } else if (state->holding) {
      state->held.push_back(invocation);
      hold = true;
    }
  }
  state->changed.notify_all();
  if (!hold)
    state->answer(invocation, refuse);
}

void on_name_acquired(GDBusConnection*, const gchar*, gpointer user_data) {
  auto* state = static_cast<NotificationServer::State*>(user_data);
  {
    std::lock_guard lock(state->mutex);
    state->owns_name = true;
    state->started = true;
  }
  state->changed.notify_all();
}

// GIO also calls this when another peer has the name and the request joins the bus's queue.
// started is therefore left alone, and the constructor goes on waiting for on_name_acquired.
void on_name_lost(GDBusConnection*, const gchar*, gpointer user_data) {
  auto* state = static_cast<NotificationServer::State*>(user_data);
  std::lock_guard lock(state->mutex);
  state->owns_name = false;
}

// Setting started as well ends the constructor's wait at once, with the reason in error_, instead
// of after 60 seconds.
void fail_start(NotificationServer::State& state, std::string why) {
  {
    std::lock_guard lock(state.mutex);
    state.start_error = std::move(why);
    state.started = true;
  }
  state.changed.notify_all();
}

void serve(NotificationServer::State& state) {
  // Must come before the connection is made and the object registered: GIO delivers their
  // callbacks on the context that is the thread's default at that moment.
  g_main_context_push_thread_default(state.context);
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  GError* error = nullptr;
  // A connection of its own, not the process's shared one, can be closed at the end without
  // cutting off libnotify in the same process.
  GDBusConnection* connection =
      address == nullptr
          ? nullptr
          : g_dbus_connection_new_for_address_sync(
                address,
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &error);
  if (connection == nullptr) {
    fail_start(state, error != nullptr ? error->message : "no session bus address");
    if (error != nullptr)
      g_error_free(error);
    g_main_context_pop_thread_default(state.context);
    return;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(INTERFACE_XML, nullptr);
  static const GDBusInterfaceVTable vtable = {on_method_call, nullptr, nullptr, {nullptr}};
  // Registered before the name is requested, so a client that finds the name also finds the
  // object.
  const guint registration = g_dbus_connection_register_object(
      connection, "/org/freedesktop/Notifications", node->interfaces[0], &vtable, &state, nullptr, nullptr);
  const guint owner =
      g_bus_own_name_on_connection(connection, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
                                   on_name_acquired, on_name_lost, &state, nullptr);
  g_main_loop_run(state.loop);

  // Held calls are answered first so that no client is left waiting, and the flush pushes those
  // replies out before the connection closes.
  state.answer_held();
  g_bus_unown_name(owner);
  g_dbus_connection_unregister_object(connection, registration);
  g_dbus_connection_flush_sync(connection, nullptr, nullptr);
  g_dbus_connection_close_sync(connection, nullptr, nullptr);
  g_object_unref(connection);
  g_dbus_node_info_unref(node);
  while (g_main_context_iteration(state.context, FALSE)) {
  }
  g_main_context_pop_thread_default(state.context);
}

}  // namespace

NotificationServer::NotificationServer(Options options) : state_(std::make_shared<State>()) {
  state_->options = std::move(options);
  state_->context = g_main_context_new();
  state_->loop = g_main_loop_new(state_->context, FALSE);
  thread_ = std::thread([state = state_] { serve(*state); });
  std::unique_lock lock(state_->mutex);
  // Other tests' servers may hold the name for the length of their test.
  if (!state_->changed.wait_for(lock, std::chrono::seconds(60), [&] { return state_->started; }))
    error_ = "the notification server did not get the bus name within 60 s";
  else
    error_ = state_->start_error;
}

NotificationServer::~NotificationServer() {
  // The quit runs as a source inside the loop, so it is not lost if it is posted before
  // g_main_loop_run begins.
  g_main_context_invoke(
      state_->context,
      [](gpointer data) -> gboolean {
        g_main_loop_quit(static_cast<State*>(data)->loop);
        return G_SOURCE_REMOVE;
      },
      state_.get());
  // The thread uses the loop and the context until serve returns, so they are released only after
  // the join.
  thread_.join();
  g_main_loop_unref(state_->loop);
  g_main_context_unref(state_->context);
}

void NotificationServer::hold_replies() {
  std::lock_guard lock(state_->mutex);
  state_->holding = true;
}

void NotificationServer::release_replies() {
  {
    // Holding ends before the answers are posted; otherwise a call could be added to held after
    // the list was emptied and stay unanswered.
    std::lock_guard lock(state_->mutex);
    state_->holding = false;
  }
  g_main_context_invoke(
      state_->context,
      [](gpointer data) -> gboolean {
        static_cast<State*>(data)->answer_held();
        return G_SOURCE_REMOVE;
      },
      state_.get());
}

void NotificationServer::refuse_next(int count) {
  std::lock_guard lock(state_->mutex);
  state_->refusals = count;
}

std::vector<ReceivedNotification> NotificationServer::received() const {
  std::lock_guard lock(state_->mutex);
  return state_->received;
}

bool NotificationServer::wait_for(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] { return state_->received.size() >= count; });
}

}  // namespace torvelane::platform_notifications::testing
