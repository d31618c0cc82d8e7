#include "environment_services.hpp"

#include <gio/gio.h>

namespace torvelane::platform_runtime::testing {

namespace {

constexpr const char* NM_NAME = "org.freedesktop.NetworkManager";
constexpr const char* NM_PATH = "/org/freedesktop/NetworkManager";
constexpr const char* LOGIN_NAME = "org.freedesktop.login1";
constexpr const char* LOGIN_PATH = "/org/freedesktop/login1";

// Get takes an interface and a property name and returns one variant, so answer_get has to reply
// with a tuple of type (v).
constexpr const char* PROPERTIES_XML =
    "<node><interface name='org.freedesktop.DBus.Properties'>"
    "<method name='Get'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='v' direction='out'/></method>"
    "</interface></node>";

// Opens a separate connection instead of GLib's shared one, so closing it affects nobody else. The
// caller owns the result and gives it back through close_connection; null means that problem was
// filled.
GDBusConnection* connect(const std::string& address, std::string& problem) {
  GError* error = nullptr;
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (connection == nullptr) {
    problem = error != nullptr ? error->message : "no connection";
    if (error != nullptr)
      g_error_free(error);
  }
  return connection;
}

// Waits at most 5000 ms for the bus. A reply other than 1 counts as failure even though the call
// itself went through.
bool own_name(GDBusConnection* connection, const char* name, std::string& problem) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", name, 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (reply == nullptr) {
    problem = error->message;
    g_error_free(error);
    return false;
  }
  guint32 result = 0;
  g_variant_get(reply, "(u)", &result);
  g_variant_unref(reply);
  if (result != 1) {
    problem = "name not owned";
    return false;
  }
  return true;
}

void close_connection(GDBusConnection* connection) {
  if (connection == nullptr)
    return;
  // Closing explicitly makes the bus drop the claimed name now, even if something else still holds
  // a reference to the object.
  g_dbus_connection_close_sync(connection, nullptr, nullptr);
  g_object_unref(connection);
}

void answer_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* stand_in = static_cast<NetworkManagerStandIn*>(data);
  if (stand_in->mode() == StandInMode::Erroring) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                               "the stand-in refuses");
    return;
  }
  const gchar* interface_name = nullptr;
  const gchar* property = nullptr;
  // The & forms borrow the strings from parameters, so they are not freed here.
  g_variant_get(parameters, "(&s&s)", &interface_name, &property);
  if (std::string(property) != "Connectivity") {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownProperty",
                                               "no such property");
    return;
  }
  // The number is wrapped twice: a connectivity of 4 becomes a uint32 inside a variant inside the
  // reply tuple.
  g_dbus_method_invocation_return_value(invocation,
                                        g_variant_new("(v)", g_variant_new_uint32(stand_in->connectivity())));
}

}  // namespace

// The name is claimed last, after the object is registered and its thread started, so a client
// that sees the name appear finds something there to answer. An early return leaves thread_ not
// joinable, which the destructor checks.
NetworkManagerStandIn::NetworkManagerStandIn(const std::string& bus_address, std::uint32_t connectivity,
                                             StandInMode mode)
    : connectivity_(connectivity), mode_(mode) {
  connection_ = connect(bus_address, problem_);
  if (connection_ == nullptr)
    return;
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  // Calls are dispatched on the context that is the thread default at
  // registration.
  g_main_context_push_thread_default(context_);
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(PROPERTIES_XML, nullptr);
  static const GDBusInterfaceVTable vtable{answer_get, nullptr, nullptr, {}};
  const guint id = g_dbus_connection_register_object(connection_, NM_PATH, node->interfaces[0], &vtable, this,
                                                     nullptr, nullptr);
  g_dbus_node_info_unref(node);
  g_main_context_pop_thread_default(context_);
  if (id == 0) {
    problem_ = "object not registered";
    return;
  }
  thread_ = std::thread([context = context_, loop = loop_] {
    g_main_context_push_thread_default(context);
    g_main_loop_run(loop);
    g_main_context_pop_thread_default(context);
  });
  (void)own_name(connection_, NM_NAME, problem_);
}

// The loop thread is joined before anything is released, because answer_get uses both this object
// and the connection.
NetworkManagerStandIn::~NetworkManagerStandIn() {
  if (thread_.joinable()) {
    g_main_loop_quit(loop_);
    g_main_context_wakeup(context_);
    thread_.join();
  }
  close_connection(connection_);
  if (loop_ != nullptr)
    g_main_loop_unref(loop_);
  if (context_ != nullptr)
    g_main_context_unref(context_);
}

void NetworkManagerStandIn::set_connectivity(std::uint32_t state) {
  // Stored before the signal goes out, so a client that answers the signal with a Get reads the
  // new state.
  connectivity_.store(state);
  GVariantBuilder changed;
  g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&changed, "{sv}", "Connectivity", g_variant_new_uint32(state));
  send_properties_changed(g_variant_builder_end(&changed));
}

// Takes over the floating variant in changed, which g_variant_new consumes; the list of
// invalidated properties is sent empty.
void NetworkManagerStandIn::send_properties_changed(GVariant* changed) {
  GVariantBuilder invalidated;
  g_variant_builder_init(&invalidated, G_VARIANT_TYPE("as"));
  g_dbus_connection_emit_signal(connection_, nullptr, NM_PATH, "org.freedesktop.DBus.Properties",
                                "PropertiesChanged",
                                g_variant_new("(s@a{sv}as)", NM_NAME, changed, &invalidated), nullptr);
  // Returns once the signal has been written out, so the caller need not wait for a worker thread
  // to send it.
  g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
}

LoginManagerStandIn::LoginManagerStandIn(const std::string& bus_address) {
  connection_ = connect(bus_address, problem_);
  if (connection_ != nullptr)
    (void)own_name(connection_, LOGIN_NAME, problem_);
}

LoginManagerStandIn::~LoginManagerStandIn() {
  close_connection(connection_);
}

// True announces that sleep is about to begin, false that the system has woken up.
void LoginManagerStandIn::prepare_for_sleep(bool sleeping) {
  send_prepare_for_sleep(g_variant_new("(b)", sleeping ? TRUE : FALSE));
}

// The floating parameters are consumed by the emit call, so callers must not release them.
void LoginManagerStandIn::send_prepare_for_sleep(GVariant* parameters) {
  g_dbus_connection_emit_signal(connection_, nullptr, LOGIN_PATH, "org.freedesktop.login1.Manager",
                                "PrepareForSleep", parameters, nullptr);
  g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
}

}  // namespace torvelane::platform_runtime::testing
