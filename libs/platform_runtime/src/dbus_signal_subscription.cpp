#include "platform_runtime/dbus_signal_subscription.hpp"

#include <gio/gio.h>

#include <condition_variable>
#include <mutex>
#include <utility>

#include "detail/glib_handles.hpp"
#include "foundation/deadline.hpp"
#include "foundation/named_thread.hpp"

namespace torvelane::platform_runtime {

namespace {

using detail::ErrorSlot;
using detail::GCharHandle;
using foundation::fail;
using foundation::Result;

// Set on the dispatch thread once GLib has dropped the subscription.
class DropSignal {
 public:
  void set() {
    {
      std::lock_guard lock(mutex_);
      dropped_ = true;
    }
    changed_.notify_all();
  }
  bool wait_until(foundation::MonotonicClock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return changed_.wait_until(lock, deadline, [this] { return dropped_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool dropped_ = false;
};

// What GLib holds for the subscription: the handler with its own share of
// the context. GLib frees it through drop_subscriber once no dispatch of the
// subscription is queued or running any more.
struct Subscriber {
  DbusSignalHandler handler;
  std::shared_ptr<MonitorCallbackContext> context;
  std::shared_ptr<DropSignal> dropped;
};

void deliver(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
             gpointer data) {
  auto* subscriber = static_cast<Subscriber*>(data);
  subscriber->handler(*subscriber->context, parameters);
}

void drop_subscriber(gpointer data) {
  std::unique_ptr<Subscriber> subscriber(static_cast<Subscriber*>(data));
  const std::shared_ptr<DropSignal> dropped = std::move(subscriber->dropped);
  // The context share goes before the withdrawal can report success.
  subscriber.reset();
  dropped->set();
}

gboolean quit_loop(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

const char* match_field(const std::string& field) {
  return field.empty() ? nullptr : field.c_str();
}

class DbusSignalSubscription final : public MonitorSubscription {
 public:
  DbusSignalSubscription(GDBusConnection* connection, GMainContext* context)
      : connection_(connection), context_(context), loop_(g_main_loop_new(context, FALSE)) {}
  DbusSignalSubscription(const DbusSignalSubscription&) = delete;
  DbusSignalSubscription& operator=(const DbusSignalSubscription&) = delete;

  ~DbusSignalSubscription() override {
    if (subscription_id_ != 0)
      (void)withdraw();
    if (!stopped_) {
      // GLib may still call into what it holds: the thread, its loop and
      // the connection stay for the rest of the process.
      if (thread_.joinable())
        thread_.detach();
      return;
    }
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  // Subscribes with the private context as the thread default, so that GLib
  // dispatches the signals and the final drop there, then starts its thread.
  Result<void, DbusSubscriptionError> start(const DbusSignalMatch& match, DbusSignalHandler handler,
                                            std::shared_ptr<MonitorCallbackContext> context) {
    // Owned by GLib from here on; drop_subscriber frees it.
    auto* subscriber =
        std::make_unique<Subscriber>(Subscriber{handler, std::move(context), dropped_}).release();
    g_main_context_push_thread_default(context_);
    subscription_id_ = g_dbus_connection_signal_subscribe(
        connection_, match_field(match.sender), match_field(match.interface_name), match_field(match.member),
        match_field(match.object_path), nullptr, G_DBUS_SIGNAL_FLAGS_NONE, deliver, subscriber,
        drop_subscriber);
    g_main_context_pop_thread_default(context_);

    auto thread = foundation::NamedThread::spawn(std::string(DBUS_SIGNAL_THREAD),
                                                 [context = context_, loop = loop_](std::stop_token) {
                                                   g_main_context_push_thread_default(context);
                                                   g_main_loop_run(loop);
                                                   g_main_context_pop_thread_default(context);
                                                 });
    if (!thread) {
      // Nothing dispatches yet: the drop is run here, on the caller.
      g_dbus_connection_signal_unsubscribe(connection_, std::exchange(subscription_id_, 0));
      stopped_ = drain_until_dropped();
      return fail(DbusSubscriptionError::ThreadStartFailed);
    }
    thread_ = std::move(thread).value();
    return {};
  }

  // GLib documents that dispatches of a subscription may still be queued on
  // its context after the unsubscription returns; only its destroy callback
  // says that none is left. The withdrawal waits for that callback, so the
  // registration frees its share of the context only once nothing can call
  // the handler with it.
  bool withdraw() noexcept override {
    if (subscription_id_ != 0)
      g_dbus_connection_signal_unsubscribe(connection_, std::exchange(subscription_id_, 0));
    if (stopped_)
      return true;
    if (!dropped_->wait_until(foundation::MonotonicClock::now() + DBUS_WITHDRAW_DEADLINE))
      return false;
    g_main_context_invoke(context_, quit_loop, loop_);
    thread_ = foundation::NamedThread();
    stopped_ = true;
    return true;
  }

 private:
  bool drain_until_dropped() {
    const auto deadline = foundation::Deadline::after(DBUS_WITHDRAW_DEADLINE);
    g_main_context_push_thread_default(context_);
    bool dropped = false;
    while (!dropped && !deadline.expired()) {
      while (g_main_context_iteration(context_, FALSE)) {
      }
      dropped = dropped_->wait_until(foundation::MonotonicClock::now() + foundation::POLL_STEP);
    }
    g_main_context_pop_thread_default(context_);
    return dropped;
  }

  GDBusConnection* connection_;
  GMainContext* context_;
  GMainLoop* loop_;
  std::shared_ptr<DropSignal> dropped_ = std::make_shared<DropSignal>();
  guint subscription_id_ = 0;
  bool stopped_ = false;
  foundation::NamedThread thread_;
};

// A connection of the subscription's own: the process's shared one would end
// the process when the bus goes away, and its dispatch belongs to others.
GDBusConnection* open_bus_connection(const std::string& address) {
  ErrorSlot error;
  return g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, error.out());
}

}  // namespace

std::string_view message(DbusSubscriptionError error) {
  switch (error) {
    case DbusSubscriptionError::BusUnavailable:
      return "monitor bus is unavailable";
    case DbusSubscriptionError::ThreadStartFailed:
      return "monitor signal thread could not start";
  }
  return "unknown monitor subscription error";
}

std::string dbus_bus_address(DbusBus bus) {
  ErrorSlot error;
  const GCharHandle address(g_dbus_address_get_for_bus_sync(
      bus == DbusBus::System ? G_BUS_TYPE_SYSTEM : G_BUS_TYPE_SESSION, nullptr, error.out()));
  return address == nullptr ? std::string() : std::string(address.get());
}

Result<MonitorRegistration, DbusSubscriptionError> subscribe_dbus_signal(
    const std::string& bus_address, const DbusSignalMatch& match, DbusSignalHandler handler,
    std::shared_ptr<MonitorCallbackContext> context) {
  if (bus_address.empty())
    return fail(DbusSubscriptionError::BusUnavailable);
  GDBusConnection* connection = open_bus_connection(bus_address);
  if (connection == nullptr)
    return fail(DbusSubscriptionError::BusUnavailable);
  auto subscription = std::make_unique<DbusSignalSubscription>(connection, g_main_context_new());
  if (auto started = subscription->start(match, handler, context); !started)
    return fail(started.error());
  return MonitorRegistration(std::move(subscription), std::move(context));
}

}  // namespace torvelane::platform_runtime
