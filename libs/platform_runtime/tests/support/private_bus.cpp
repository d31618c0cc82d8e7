/*
 * Runs a dbus-daemon as a child process and talks to it through GLib. The constructor spawns the
 * daemon with its standard output on a pipe and reads the address printed there; the destructor
 * ends and reaps it. use_private_bus has to run before anything else in the process opens the
 * shared session connection, while activatable_names opens a separate connection to the address it
 * is given.
 */
#include "private_bus.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gio/gio.h>

#include <string>

extern char** environ;

namespace torvelane::platform_runtime::testing {

PrivateBus::PrivateBus() {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0)
    return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only the address pipe is shared: a daemon left behind must not hold the
  // test runner's output open.
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // Spawn actions run in the order they were added: the pipe is on descriptor 1 by now, so closing
  // from 3 up drops both original ends and keeps that copy.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  std::string program = "dbus-daemon";
  // The test runs' own configuration: no service directories, so no
  // notification daemon or keyring installed on the machine is started on
  // demand and the bus holds only the peers the test starts.
  std::string config = "--config-file=" TORVELANE_SOURCE_DIR "/scripts/test-session-bus.conf";
  // Without a fork the spawned process is the daemon itself, so pid_ is the one the destructor
  // must signal and reap.
  std::string nofork = "--nofork";
  std::string print = "--print-address=1";
  char* argv[] = {program.data(), config.data(), nofork.data(), print.data(), nullptr};
  const int spawned = posix_spawnp(&pid_, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (spawned != 0) {
    // A failed spawn leaves pid_ unspecified. With -1 the destructor skips kill, to which -1 would
    // mean every process it may signal.
    pid_ = -1;
    ::close(pipe_fds[0]);
    return;
  }
  std::string line;
  char c = 0;
  pollfd ready{pipe_fds[0], POLLIN, 0};
  // Ends at the newline, at end of file or after 10 seconds without a byte. A daemon that dies
  // early gives end of file only because the parent has closed its own write end.
  while (::poll(&ready, 1, 10000) > 0 && ::read(pipe_fds[0], &c, 1) == 1 && c != '\n')
    line.push_back(c);
  ::close(pipe_fds[0]);
  address_ = line;
}

PrivateBus::~PrivateBus() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

void use_private_bus(const PrivateBus& bus) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  // GLib takes the address when it first connects, so the variable is set before this. The static
  // is initialised once: a later call with another bus keeps the first connection.
  static GDBusConnection* const held = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (held != nullptr)
    g_dbus_connection_set_exit_on_close(held, FALSE);
}

std::vector<std::string> activatable_names(const std::string& address, std::string& error) {
  std::vector<std::string> names;
  GError* failure = nullptr;
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &failure);
  GVariant* reply = nullptr;
  if (connection != nullptr) {
    reply =
        g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                    "org.freedesktop.DBus", "ListActivatableNames", nullptr,
                                    G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &failure);
  }
  if (reply != nullptr) {
    GVariantIter* iter = nullptr;
    const gchar* name = nullptr;
    g_variant_get(reply, "(as)", &iter);
    // "&s" lends a pointer into reply, so each name is copied before reply is released.
    while (g_variant_iter_next(iter, "&s", &name))
      names.emplace_back(name);
    g_variant_iter_free(iter);
    g_variant_unref(reply);
  }
  // The call is made only after a successful connect, so failure holds at most one error; on
  // success the caller's string is left untouched.
  if (failure != nullptr) {
    error = failure->message;
    g_error_free(failure);
  }
  if (connection != nullptr) {
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
  }
  return names;
}

}  // namespace torvelane::platform_runtime::testing
