#include <dirent.h>
#include <gio/gio.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "foundation/deadline.hpp"
#include "foundation/named_thread.hpp"
#include "notification_server.hpp"
#include "platform_runtime/notification_worker.hpp"
#include "platform_runtime/user_notification.hpp"
#include "private_bus.hpp"
#include "stderr_capture.hpp"
#include "test_session.hpp"

namespace torvelane::platform_runtime {
namespace {

using namespace std::chrono_literals;
using testing::NotificationServer;

UserNotification request(std::string body) {
  auto built = UserNotification::create("Torvelane price alert", std::move(body));
  EXPECT_TRUE(built);
  return std::move(built).value();
}

// Points this process's session bus at `bus`. GLib ends a process whose
// session bus closes, and the bus closes here before the process exits; the
// shared connection is held so that the library uses this one.
void use_private_bus(const testing::PrivateBus& bus) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  static GDBusConnection* const held = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (held != nullptr)
    g_dbus_connection_set_exit_on_close(held, FALSE);
}

// Runs `body` in this process with the session bus pointed at a bus of its
// own and returns its exit code; the bus is stopped before the process exits.
template <typename Body>
int on_private_bus(Body body) {
  testing::PrivateBus bus;
  if (bus.address().empty())
    return 2;
  use_private_bus(bus);
  return body();
}

std::size_t threads_named(const std::string& kernel_name) {
  std::size_t count = 0;
  DIR* tasks = ::opendir("/proc/self/task");
  while (dirent* entry = ::readdir(tasks)) {
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string name;
    if (std::getline(comm, name) && name == kernel_name)
      ++count;
  }
  ::closedir(tasks);
  return count;
}

TEST(UserNotification, BodyOfOneTo1024BytesOfProtocolText) {
  struct Case {
    const char* name;
    std::string title;
    std::string body;
    bool valid;
  };
  const Case cases[] = {
      {"1024 bytes", "t", std::string(1024, 'b'), true},   {"one byte", "", "b", true},
      {"1025 bytes", "t", std::string(1025, 'b'), false},  {"empty body", "t", "", false},
      {"body not utf-8", "t", "price \xff", false},        {"title not utf-8", "\xc3", "b", false},
      {"nul in body", "t", std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto built = UserNotification::create(c.title, c.body);
    EXPECT_EQ(built.has_value(), c.valid);
    if (!c.valid) {
      EXPECT_EQ(message(built.error()), "native notification content is invalid");
    }
  }
  EXPECT_EQ(message(NotificationError::WorkerUnavailable), "native notification worker is unavailable");
  EXPECT_EQ(message(NotificationError::QueueFull), "native notification queue is full");
}

// One server per test process: libnotify keeps the name owner it first found
// for the life of the process, so a second server started in the same process
// can be missed while the first one's unique name is still cached.
void expect_shown_as_plain_text(std::vector<std::string> capabilities, const std::string& shown_body) {
  NotificationServer server({std::move(capabilities)});
  ASSERT_EQ(server.error(), "");
  auto worker = NotificationWorker::start(make_desktop_notification_presenter());
  ASSERT_TRUE(worker.send(request("ESZ5 above 5000 & <b>")));
  ASSERT_TRUE(server.wait_for(1, 10s));
  const auto shown = server.received().at(0);
  EXPECT_EQ(shown.app_name, "Torvelane");
  EXPECT_EQ(shown.summary, "Torvelane price alert");
  EXPECT_EQ(shown.body, shown_body);
  EXPECT_EQ(shown.expire_timeout, 10000);
  EXPECT_EQ(shown.string_hints.at("desktop-entry"), "com.torvelane.desktop");
}

TEST(NotificationWorker, ShowsTheRequestWithTheProductsFieldsAndEscapesMarkup) {
  TORVELANE_REQUIRE_TEST_SERVICES();
  expect_shown_as_plain_text({"body", "body-markup"}, "ESZ5 above 5000 &amp; &lt;b&gt;");
}

TEST(NotificationWorker, ShowsTheRequestWithTheProductsFieldsAndPlainTextBody) {
  TORVELANE_REQUIRE_TEST_SERVICES();
  expect_shown_as_plain_text({"body"}, "ESZ5 above 5000 & <b>");
}

TEST(NotificationWorker, QueuesThirtyTwoWhileTheDesktopIsBusyAndShowsThemInOrder) {
  TORVELANE_REQUIRE_TEST_SERVICES();
  NotificationServer server;
  ASSERT_EQ(server.error(), "");
  server.hold_replies();
  auto worker = NotificationWorker::start(make_desktop_notification_presenter());
  ASSERT_TRUE(worker.send(request("alert 0")));
  // The worker now waits inside the notification library for the reply.
  ASSERT_TRUE(server.wait_for(1, 10s));
  for (int i = 1; i <= 32; ++i)
    ASSERT_TRUE(worker.send(request("alert " + std::to_string(i)))) << i;
  auto refused = worker.send(request("alert 33"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), NotificationError::QueueFull);

  server.release_replies();
  ASSERT_TRUE(server.wait_for(33, 20s));
  const auto shown = server.received();
  ASSERT_EQ(shown.size(), 33u);
  for (std::size_t i = 0; i < shown.size(); ++i)
    EXPECT_EQ(shown[i].body, "alert " + std::to_string(i));
}

TEST(NotificationWorker, ARefusedNotificationWritesOneLineAndTheWorkerGoesOn) {
  TORVELANE_REQUIRE_TEST_SERVICES();
  NotificationServer server;
  ASSERT_EQ(server.error(), "");
  server.refuse_next(1);
  testing::StderrCapture captured;
  auto worker = NotificationWorker::start(make_desktop_notification_presenter());
  ASSERT_TRUE(worker.send(request("refused")));
  ASSERT_TRUE(worker.send(request("shown")));
  ASSERT_TRUE(server.wait_for(2, 10s));
  // The line is written before the worker takes the next request.
  const std::string text = captured.text();
  const std::string prefix(NOTIFICATION_FAILURE_PREFIX);
  ASSERT_EQ(text.rfind(prefix, 0), 0u) << text;
  EXPECT_GT(text.size(), prefix.size() + 1);
  EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
  EXPECT_EQ(server.received().at(1).body, "shown");
}

// Runs in a process of its own on a bus of its own, where no notification
// server and no other test's peer can answer.
TEST(NotificationWorker, WithoutANotificationServerTheFailureLineIsWritten) {
  TORVELANE_REQUIRE_TEST_SERVICES();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(on_private_bus([] {
                std::string text;
                {
                  testing::StderrCapture captured;
                  auto worker = NotificationWorker::start(make_desktop_notification_presenter());
                  if (!worker.send(request("nobody listens")))
                    return 3;
                  foundation::poll_until(foundation::Deadline::after(20s), [&] {
                    text = captured.text();
                    return text.find(NOTIFICATION_FAILURE_PREFIX) != std::string::npos;
                  });
                }
                std::fputs(text.c_str(), stderr);
                std::fflush(stderr);
                return 0;
              })),
              ::testing::ExitedWithCode(0), "^Torvelane operating-system notification failed: .+\n$");
}

TEST(SendUserNotification, TheFirstRequestStartsTheOneWorkerThread) {
  TORVELANE_REQUIRE_TEST_SERVICES();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(on_private_bus([] {
                const std::string name =
                    foundation::kernel_thread_name(std::string(NOTIFICATION_WORKER_THREAD));
                if (threads_named(name) != 0)
                  return 3;
                if (!send_user_notification(request("first")))
                  return 4;
                if (!foundation::poll_until(foundation::Deadline::after(5s),
                                            [&] { return threads_named(name) == 1; }))
                  return 5;
                for (int i = 0; i < 5; ++i) {
                  if (!send_user_notification(request("later")))
                    return 6;
                }
                return threads_named(name) == 1 ? 0 : 7;
              })),
              ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace torvelane::platform_runtime
