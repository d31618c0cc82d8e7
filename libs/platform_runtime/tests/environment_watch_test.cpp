// The environment watchers on a private bus with the test's stand-ins for
// NetworkManager and logind, on an empty bus, and with no bus at all.
#include "platform_runtime/environment_watch.hpp"

#include <gio/gio.h>

#include <gtest/gtest.h>

#include <thread>

#include "environment_services.hpp"
#include "foundation/deadline.hpp"
#include "private_bus.hpp"

namespace torvelane::platform_runtime {
namespace {

using namespace std::chrono_literals;
using testing::LoginManagerStandIn;
using testing::NetworkManagerStandIn;
using testing::PrivateBus;
using testing::StandInMode;

// Holds the monitor parts whose context is handed to the watchers, and polls the state byte
// through which their reports arrive.
struct Watched {
  MonitorParts parts = create_monitor_parts();

  // Takes the state byte once it is set, within a second; 0 if it never is.
  std::uint8_t take(std::chrono::milliseconds within = 1000ms) {
    const auto deadline = foundation::Deadline::after(within);
    while (!deadline.expired()) {
      // Reading and clearing happen in one atomic step, so a state set by another thread cannot
      // slip in between and be wiped unread, and a report is taken once.
      if (const std::uint8_t state = parts.context->state->exchange(0); state != 0)
        return state;
      std::this_thread::sleep_for(2ms);
    }
    return 0;
  }
};

TEST(EnvironmentWatch, NetworkManagerStatesCountAsInternetAccessOnlyWhenFullOrUnknown) {
  // 0 and 4 both count as full access, while 2 is a level of its own. 5 lies beyond the values
  // NetworkManager defines and must come out as Hidden.
  const struct {
    std::uint32_t state;
    ConnectivityLevel level;
  } cases[] = {{0, ConnectivityLevel::InternetAccess},
               {1, ConnectivityLevel::None},
               {2, ConnectivityLevel::ConstrainedInternetAccess},
               {3, ConnectivityLevel::LocalAccess},
               {4, ConnectivityLevel::InternetAccess},
               {5, ConnectivityLevel::Hidden}};
  for (const auto& c : cases)
    EXPECT_EQ(network_manager_connectivity_level(c.state), c.level) << c.state;
}

TEST(EnvironmentWatch, ConnectivityArrivesFirstAsTheInitialValueThenWithEachChange) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  NetworkManagerStandIn network(bus.address(), 4);
  ASSERT_EQ(network.problem(), "");
  // Locals are destroyed in reverse order: the watch goes before the parts it reports to, and the
  // bus goes last.
  Watched watched;
  auto watch = watch_network_connectivity(bus.address(), watched.parts.context);
  ASSERT_TRUE(watch);
  ASSERT_TRUE(watch->has_value());
  // The initial read is delivered before the call returns.
  EXPECT_EQ(watched.parts.context->state->exchange(0), NETWORK_INTERNET);

  network.set_connectivity(2);
  EXPECT_EQ(watched.take(), NETWORK_NO_INTERNET);
  // A Connectivity of another type, or another property, is ignored.
  GVariantBuilder odd;
  // The dictionary carries a string where a number belongs, plus an unrelated property with a
  // number, so neither entry is a usable connectivity value.
  g_variant_builder_init(&odd, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&odd, "{sv}", "Connectivity", g_variant_new_string("full"));
  g_variant_builder_add(&odd, "{sv}", "State", g_variant_new_uint32(70));
  network.send_properties_changed(g_variant_builder_end(&odd));
  network.set_connectivity(0);
  EXPECT_EQ(watched.take(), NETWORK_INTERNET);
  // A quiet check always waits its full time, hence the shorter limit. It shows that the preceding
  // changes left no second report behind.
  EXPECT_EQ(watched.take(100ms), 0);

  (*watch)->release();
  // A live watch would have seen the change from 0 to 1, so silence here shows that release()
  // ended the reports.
  network.set_connectivity(1);
  EXPECT_EQ(watched.take(100ms), 0);
}

TEST(EnvironmentWatch, PrepareForSleepReportsSuspendAndResume) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  LoginManagerStandIn login(bus.address());
  ASSERT_EQ(login.problem(), "");
  Watched watched;
  auto watch = watch_prepare_for_sleep(bus.address(), watched.parts.context);
  ASSERT_TRUE(watch);
  ASSERT_TRUE(watch->has_value());
  login.prepare_for_sleep(true);
  EXPECT_EQ(watched.take(), POWER_SUSPEND_PENDING);
  // A string "true" in place of the boolean is sent between two proper signals. The next state
  // taken must be the resume, not a second suspend.
  login.send_prepare_for_sleep(g_variant_new("(s)", "true"));
  login.prepare_for_sleep(false);
  EXPECT_EQ(watched.take(), POWER_RESUME_PENDING);
}

TEST(EnvironmentWatch, AnAbsentBusOrServiceIsUnmonitoredAndARefusingServiceFails) {
  Watched watched;
  // The first address is well formed but has no socket behind it, the second is no bus address at
  // all. Both must give a successful result that holds no watch, which is distinct from an error.
  for (const std::string& address :
       {std::string("unix:path=/nonexistent/torvelane-bus"), std::string("bogus")}) {
    auto network = watch_network_connectivity(address, watched.parts.context);
    ASSERT_TRUE(network);
    EXPECT_FALSE(network->has_value());
    auto power = watch_prepare_for_sleep(address, watched.parts.context);
    ASSERT_TRUE(power);
    EXPECT_FALSE(power->has_value());
  }

  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  auto network = watch_network_connectivity(bus.address(), watched.parts.context);
  ASSERT_TRUE(network);
  EXPECT_FALSE(network->has_value());
  auto power = watch_prepare_for_sleep(bus.address(), watched.parts.context);
  ASSERT_TRUE(power);
  EXPECT_FALSE(power->has_value());

  NetworkManagerStandIn refusing(bus.address(), 4, StandInMode::Erroring);
  ASSERT_EQ(refusing.problem(), "");
  auto refused = watch_network_connectivity(bus.address(), watched.parts.context);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), EnvironmentWatchError::SubscriptionFailed);
  // All the attempts above shared one context, so this single check shows that none of them
  // reported a state.
  EXPECT_EQ(watched.take(50ms), 0);
}

}  // namespace
}  // namespace torvelane::platform_runtime
