// Runs on the session bus of the test services, with a peer of the test's own
// emitting the watched signal as fast as the bus takes it.
#include "platform_runtime/dbus_signal_subscription.hpp"

#include <gio/gio.h>
#include <pthread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "foundation/deadline.hpp"
#include "test_session.hpp"

namespace torvelane::platform_runtime {
namespace {

using namespace std::chrono_literals;

constexpr const char* TEST_INTERFACE = "com.torvelane.Test";
constexpr const char* TEST_PATH = "/com/torvelane/Test";
constexpr const char* TEST_MEMBER = "Connectivity";

// Emits Connectivity(u) on a connection of its own from a thread of its own,
// flushing every few signals so the bus, not a queue here, sets the pace.
class SignalEmitter {
 public:
  explicit SignalEmitter(std::uint32_t level) {
    GError* error = nullptr;
    connection_ = g_dbus_connection_new_for_address_sync(
        std::getenv("DBUS_SESSION_BUS_ADDRESS"),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (connection_ == nullptr) {
      error_ = error->message;
      g_error_free(error);
      return;
    }
    name_ = g_dbus_connection_get_unique_name(connection_);
    thread_ = std::thread([this, level] {
      for (std::uint64_t sent = 1; !stop_.load(); ++sent) {
        g_dbus_connection_emit_signal(connection_, nullptr, TEST_PATH, TEST_INTERFACE, TEST_MEMBER,
                                      g_variant_new("(u)", level), nullptr);
        if (sent % 16 == 0)
          g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
      }
    });
  }
  SignalEmitter(const SignalEmitter&) = delete;
  SignalEmitter& operator=(const SignalEmitter&) = delete;
  ~SignalEmitter() {
    stop_.store(true);
    if (thread_.joinable())
      thread_.join();
    if (connection_ != nullptr) {
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
  }

  const std::string& error() const { return error_; }
  DbusSignalMatch match() const { return {name_, TEST_INTERFACE, TEST_MEMBER, TEST_PATH}; }

 private:
  GDBusConnection* connection_ = nullptr;
  std::string name_;
  std::string error_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// What the handler sees, across rounds: whether a registration is live, and
// how often it was called while none was.
std::atomic<bool> registration_live{false};
std::atomic<std::uint64_t> calls{0};
std::atomic<std::uint64_t> calls_after_release{0};

void on_connectivity(MonitorCallbackContext& context, GVariant* parameters) {
  if (!registration_live.load())
    calls_after_release.fetch_add(1);
  calls.fetch_add(1);
  std::uint32_t level = 0;
  if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(u)")))
    g_variant_get(parameters, "(u)", &level);
  network_hint_callback(&context, static_cast<ConnectivityLevel>(level));
  // Stay a little while, so that releases find a handler running.
  const auto until = foundation::MonotonicClock::now() + 20us;
  while (foundation::MonotonicClock::now() < until) {
  }
}

TEST(DbusSignalSubscription, DeliversTheSignalToTheMonitor) {
  TORVELANE_REQUIRE_TEST_SERVICES();
  SignalEmitter emitter(static_cast<std::uint32_t>(ConnectivityLevel::InternetAccess));
  ASSERT_EQ(emitter.error(), "");
  auto parts = create_monitor_parts();
  registration_live.store(true);
  auto registration = subscribe_dbus_signal(dbus_bus_address(DbusBus::Session), emitter.match(),
                                            on_connectivity, parts.context);
  ASSERT_TRUE(registration) << message(registration.error());
  ASSERT_TRUE(parts.waiter.wait_for_signal());
  EXPECT_EQ(parts.waiter.take_network_change(), true);
  registration->release();
  registration_live.store(false);
}

// Releases race handlers that are queued or running on the subscription's
// thread. A release must return only once no handler can run any more, and
// must free the context then: a share left with GLib would be a handler still
// to come.
TEST(DbusSignalSubscription, ReleaseWaitsForQueuedAndRunningHandlers) {
  TORVELANE_REQUIRE_TEST_SERVICES();
  SignalEmitter emitter(static_cast<std::uint32_t>(ConnectivityLevel::None));
  ASSERT_EQ(emitter.error(), "");
  constexpr int ROUNDS = 150;
  int raced = 0;
  for (int round = 0; round < ROUNDS; ++round) {
    SCOPED_TRACE(round);
    auto parts = create_monitor_parts();
    std::weak_ptr<MonitorCallbackContext> context = parts.context;
    registration_live.store(true);
    auto registration = subscribe_dbus_signal(dbus_bus_address(DbusBus::Session), emitter.match(),
                                              on_connectivity, std::move(parts.context));
    ASSERT_TRUE(registration) << message(registration.error());
    // Every other round releases as soon as handlers run, the others at once.
    const std::uint64_t before = calls.load();
    if (round % 2 == 0) {
      ASSERT_TRUE(foundation::poll_until(
          foundation::Deadline::after(10s), [&] { return calls.load() > before; }, 50us));
    }
    registration->release();
    registration_live.store(false);
    if (calls.load() > before)
      ++raced;
    EXPECT_TRUE(context.expired()) << "the released subscription still holds the context";
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(calls_after_release.load(), 0u);
  EXPECT_GE(raced, ROUNDS / 2);
}

// The bus connection is made first (GLib's own worker thread is running from
// then on); only the dispatch thread cannot start, as when the process has
// run out of threads.
TEST(DbusSignalSubscription, WithoutItsThreadNothingIsKept) {
  TORVELANE_REQUIRE_TEST_SERVICES();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        SignalEmitter emitter(1);
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setstacksize(&attributes, std::size_t{1} << 48);
        pthread_setattr_default_np(&attributes);
        auto parts = create_monitor_parts();
        std::weak_ptr<MonitorCallbackContext> context = parts.context;
        auto registration = subscribe_dbus_signal(dbus_bus_address(DbusBus::Session), emitter.match(),
                                                  on_connectivity, std::move(parts.context));
        const bool refused =
            !registration && registration.error() == DbusSubscriptionError::ThreadStartFailed;
        std::_Exit(refused && context.expired() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(DbusSignalSubscription, WithoutABusNothingIsKept) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/torvelane-test-bus", 1);
        auto parts = create_monitor_parts();
        std::weak_ptr<MonitorCallbackContext> context = parts.context;
        auto registration =
            subscribe_dbus_signal(dbus_bus_address(DbusBus::Session), {"", TEST_INTERFACE, TEST_MEMBER, ""},
                                  on_connectivity, std::move(parts.context));
        const bool refused = !registration && registration.error() == DbusSubscriptionError::BusUnavailable &&
                             message(registration.error()) == "monitor bus is unavailable";
        std::exit(refused && context.expired() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace torvelane::platform_runtime
