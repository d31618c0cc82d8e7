/*
 * Watches network connectivity and sleep announcements on a message bus and turns them into
 * callbacks on a shared monitor context. Both watch functions resolve an address, open a
 * short-lived probe connection to ask whether the service exists, and only then subscribe through
 * a second, long-lived connection. Signals arrive as raw variants on the subscription's thread,
 * where a handler checks their type before unpacking them. The connectivity watch also reads the
 * current value once, after subscribing, and sends it down the same path as the signals. A missing
 * bus or service yields an empty watch and counts as success; a failed query or subscription is an
 * error.
 */
#include "platform_runtime/environment_watch.hpp"

#include <gio/gio.h>

#include <optional>
#include <string_view>
#include <utility>

#include "detail/glib_handles.hpp"
#include "platform_runtime/dbus_signal_subscription.hpp"

namespace torvelane::platform_runtime {

namespace {

using detail::ErrorSlot;
using foundation::fail;
using foundation::Result;

constexpr const char* NETWORK_MANAGER_PATH = "/org/freedesktop/NetworkManager";
constexpr const char* LOGIN_MANAGER_PATH = "/org/freedesktop/login1";
constexpr const char* LOGIN_MANAGER_INTERFACE = "org.freedesktop.login1.Manager";
constexpr const char* PROPERTIES_INTERFACE = "org.freedesktop.DBus.Properties";

// unique_ptr skips the deleter for null, so a handle may hold the result of a failed call or
// lookup, although g_variant_unref itself needs a real variant.
struct VariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using VariantHandle = std::unique_ptr<GVariant, VariantUnref>;

// A short-lived connection for the presence check and the initial read.
class ProbeConnection {
 public:
  explicit ProbeConnection(const std::string& address) {
    // Reached when the caller gave no address and the lookup of the system bus failed too. The
    // probe then stays closed, and the watch ends up unmonitored instead of failing.
    if (address.empty())
      return;
    // The reason for a failed connect is freed with this slot; the null connection is the sole
    // trace, and open() reports it.
    ErrorSlot error;
    connection_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, error.out());
  }
  ProbeConnection(const ProbeConnection&) = delete;
  ProbeConnection& operator=(const ProbeConnection&) = delete;
  ~ProbeConnection() {
    if (connection_ != nullptr) {
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
  }

  bool open() const { return connection_ != nullptr; }

  // Nullptr when the call failed or its reply is not of `reply_type`.
  VariantHandle call(const char* destination, const char* path, const char* interface_name,
                     const char* method, GVariant* parameters, const char* reply_type) {
    // Needs an open connection. GLib compares the reply with reply_type and turns a mismatch into
    // an error, so a non-null reply can be unpacked with the same format string. A floating
    // parameters variant is consumed by the call, which is why callers pass g_variant_new directly
    // and never unref it.
    ErrorSlot error;
    VariantHandle reply(g_dbus_connection_call_sync(
        connection_, destination, path, interface_name, method, parameters, G_VARIANT_TYPE(reply_type),
        G_DBUS_CALL_FLAGS_NONE, ENVIRONMENT_CALL_TIMEOUT_MS, nullptr, error.out()));
    return reply;
  }

  // Owned now, or can be started on demand. Nullopt when the bus does not answer.
  std::optional<bool> service_present(std::string_view name) {
    const std::string service(name);
    auto owned = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                      g_variant_new("(s)", service.c_str()), "(b)");
    if (owned == nullptr)
      return std::nullopt;
    // g_variant_get writes a gboolean, which is int sized, so a C++ bool here would be overrun.
    gboolean has_owner = FALSE;
    g_variant_get(owned.get(), "(b)", &has_owner);
    if (has_owner)
      return true;
    // A service without an owner may still be startable by the bus, and a subscription to it is
    // then worthwhile. For a name that is unowned but listed as activatable the answer is true;
    // for one that is neither it is false.
    auto activatable = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                            "ListActivatableNames", nullptr, "(as)");
    if (activatable == nullptr)
      return std::nullopt;
    GVariantIter* names = nullptr;
    g_variant_get(activatable.get(), "(as)", &names);
    bool found = false;
    const gchar* listed = nullptr;
    // "&s" lends pointers into the reply and allocates nothing per name, so activatable has to
    // outlive the loop and the iterator is all that needs freeing.
    while (g_variant_iter_next(names, "&s", &listed))
      found = found || service == listed;
    g_variant_iter_free(names);
    return found;
  }

 private:
  GDBusConnection* connection_ = nullptr;
};

// Meeting point of the initial read and the change signal. Null means the property was not in the
// change set. The type test comes first because g_variant_get_uint32 may be called on that type
// alone.
void deliver_connectivity(MonitorCallbackContext& context, GVariant* value) {
  if (value == nullptr || !g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32))
    return;
  network_hint_callback(&context, network_manager_connectivity_level(g_variant_get_uint32(value)));
}

// PropertiesChanged(s interface, a{sv} changed, as invalidated).
void on_network_properties(MonitorCallbackContext& context, GVariant* parameters) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)")))
    return;
  const gchar* interface_name = nullptr;
  GVariant* changed = nullptr;
  // "&s" borrows the interface name from parameters, "@a{sv}" returns a new reference, and the
  // null skips the third member. The handle below takes that reference before the interface check,
  // so the early return releases it too.
  g_variant_get(parameters, "(&s@a{sv}@as)", &interface_name, &changed, nullptr);
  const VariantHandle changed_handle(changed);
  if (std::string_view(interface_name) != NETWORK_MANAGER_SERVICE)
    return;
  // No expected type is passed, so a value of an unexpected type still comes back here and is
  // dropped by deliver_connectivity.
  const VariantHandle connectivity(g_variant_lookup_value(changed, "Connectivity", nullptr));
  deliver_connectivity(context, connectivity.get());
}

// The signal's one boolean tells the two edges apart: true is reported as Suspend, false as
// ResumeAutomatic. Another signature is ignored, since unpacking it with "(b)" would be invalid.
void on_prepare_for_sleep(MonitorCallbackContext& context, GVariant* parameters) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)")))
    return;
  gboolean sleeping = FALSE;
  g_variant_get(parameters, "(b)", &sleeping);
  power_event_callback(&context, sleeping ? PowerEvent::Suspend : PowerEvent::ResumeAutomatic);
}

// An explicit address lets the caller choose the bus; an empty one selects the system bus. The
// result can still be empty when that lookup fails, which ProbeConnection accepts.
std::string resolve_address(const std::string& bus_address) {
  return bus_address.empty() ? dbus_bus_address(DbusBus::System) : bus_address;
}

// BusUnavailable becomes SubscriptionFailed because the probe had already reached the bus by the
// time the subscription was tried.
EnvironmentWatchError watch_error(DbusSubscriptionError error) {
  return error == DbusSubscriptionError::ThreadStartFailed ? EnvironmentWatchError::ThreadStartFailed
                                                           : EnvironmentWatchError::SubscriptionFailed;
}

}  // namespace

std::string_view message(EnvironmentWatchError error) {
  switch (error) {
    case EnvironmentWatchError::SubscriptionFailed:
      return "environment service subscription failed";
    case EnvironmentWatchError::ThreadStartFailed:
      return "environment watch thread could not start";
  }
  return "unknown environment watch error";
}

// Total over all 32-bit values: 0 shares the result of 4, and a state outside 0 to 4, such as 7,
// gives Hidden, so a new state from the service cannot break the watch.
ConnectivityLevel network_manager_connectivity_level(std::uint32_t state) {
  switch (state) {
    case 0:
    case 4:
      return ConnectivityLevel::InternetAccess;
    case 1:
      return ConnectivityLevel::None;
    case 2:
      return ConnectivityLevel::ConstrainedInternetAccess;
    case 3:
      return ConnectivityLevel::LocalAccess;
    default:
      return ConnectivityLevel::Hidden;
  }
}

namespace {

// The subscription when the bus and the service are there; nothing (the watch
// runs unmonitored) when either is missing.
Result<std::optional<MonitorRegistration>, EnvironmentWatchError> subscribe_when_present(
    ProbeConnection& probe, const std::string& address, std::string_view service, DbusSignalMatch match,
    DbusSignalHandler handler, std::shared_ptr<MonitorCallbackContext> context) {
  if (!probe.open())
    return std::optional<MonitorRegistration>{};
  // Three answers are kept apart: no value means the bus did not reply and is an error, false
  // leads to an empty success, and true goes on to subscribe.
  const auto present = probe.service_present(service);
  if (!present)
    return fail(EnvironmentWatchError::SubscriptionFailed);
  if (!*present)
    return std::optional<MonitorRegistration>{};
  auto registration = subscribe_dbus_signal(address, match, handler, std::move(context));
  if (!registration)
    return fail(watch_error(registration.error()));
  return std::optional<MonitorRegistration>{std::move(registration).value()};
}

}  // namespace

Result<EnvironmentWatch, EnvironmentWatchError> watch_network_connectivity(
    const std::string& bus_address, std::shared_ptr<MonitorCallbackContext> context) {
  const std::string address = resolve_address(bus_address);
  ProbeConnection probe(address);
  const std::string service(NETWORK_MANAGER_SERVICE);
  // Subscribed before the read, so a change between the two is not lost.
  auto registration = subscribe_when_present(
      probe, address, service,
      DbusSignalMatch{service, PROPERTIES_INTERFACE, "PropertiesChanged", NETWORK_MANAGER_PATH},
      on_network_properties, context);
  if (!registration)
    return fail(registration.error());
  // The outer result holds an optional: the check above tests for an error, this one for an absent
  // service.
  if (!*registration)
    return EnvironmentWatch{};
  // This also works for a service that was merely activatable, since the default call flags let
  // the bus start it.
  auto initial = probe.call(service.c_str(), NETWORK_MANAGER_PATH, PROPERTIES_INTERFACE, "Get",
                            g_variant_new("(ss)", service.c_str(), "Connectivity"), "(v)");
  if (initial == nullptr)
    return fail(EnvironmentWatchError::SubscriptionFailed);
  GVariant* value = nullptr;
  g_variant_get(initial.get(), "(v)", &value);
  const VariantHandle value_handle(value);
  // Runs on the caller's thread, before the function returns, whereas later changes arrive on the
  // subscription's thread. The context was copied into the subscription above, not moved, because
  // it is still needed here.
  deliver_connectivity(*context, value);
  return EnvironmentWatch{std::move(**registration)};
}

// Unlike the connectivity watch, this has no initial read: the first callback comes with the next
// signal. The context can therefore be moved into the subscription.
Result<EnvironmentWatch, EnvironmentWatchError> watch_prepare_for_sleep(
    const std::string& bus_address, std::shared_ptr<MonitorCallbackContext> context) {
  const std::string address = resolve_address(bus_address);
  ProbeConnection probe(address);
  auto registration =
      subscribe_when_present(probe, address, LOGIN_MANAGER_SERVICE,
                             DbusSignalMatch{std::string(LOGIN_MANAGER_SERVICE), LOGIN_MANAGER_INTERFACE,
                                             "PrepareForSleep", LOGIN_MANAGER_PATH},
                             on_prepare_for_sleep, std::move(context));
  if (!registration)
    return fail(registration.error());
  if (!*registration)
    return EnvironmentWatch{};
  return EnvironmentWatch{std::move(**registration)};
}

}  // namespace torvelane::platform_runtime
