/*
 * Exercises the notification path from content checks to the D-Bus call that a server receives.
 * Most worker tests start a NotificationServer, send through a worker and wait on the server's
 * record, since send returns before anything is shown. Tests that need a fresh process, a private
 * bus or broken thread creation run as death tests and report through exit codes, where 0 is
 * success and each other number names the step that failed.
 */
#include <dirent.h>
#include <gio/gio.h>
#include <pthread.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/deadline.hpp"
#include "foundation/named_thread.hpp"
#include "notification_server.hpp"
#include "platform_notifications/notification_worker.hpp"
#include "platform_notifications/user_notification.hpp"
#include "private_bus.hpp"
#include "stderr_capture.hpp"
#include "test_session.hpp"

namespace torvelane::platform_notifications {
namespace {

using namespace std::chrono_literals;
using testing::NotificationServer;
namespace runtime_testing = platform_runtime::testing;

// Use it only with bodies that create accepts: the EXPECT records a failure but does not stop the
// helper, and value() is taken either way.
UserNotification request(std::string body) {
  auto built = UserNotification::create("Torvelane price alert", std::move(body));
  EXPECT_TRUE(built);
  return std::move(built).value();
}

using runtime_testing::on_private_bus;

// Counts by reading the comm file of each entry under /proc/self/task. Linux cuts these names to
// 15 characters, so callers pass the result of kernel_thread_name instead of the full constant. A
// thread that ends during the scan has no readable comm and is not counted.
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
  // The pairs at 1024 and 1025 bytes and at one and zero bytes pin both ends of the body limit.
  // The NUL case gives its length, 3, because a plain literal would stop at "a" and be valid.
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
  // The text holds the three characters that matter to markup: with "body-markup" they must arrive
  // as &amp;, &lt; and &gt;, without it unchanged.
  ASSERT_TRUE(worker.send(request("ESZ5 above 5000 & <b>")));
  ASSERT_TRUE(server.wait_for(1, 10s));
  // received() returns a fresh vector, so the element is copied out before that temporary goes
  // away.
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

// Request 0 must have left the queue before the count starts, hence the wait for the first call:
// one request is then with the server and 32 fill the queue, so number 33 is refused. If request 0
// were still queued, number 32 would already be turned away. After the release 33 notifications
// arrive, 0 to 32.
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
  runtime_testing::StderrCapture captured;
  auto worker = NotificationWorker::start(make_desktop_notification_presenter());
  ASSERT_TRUE(worker.send(request("refused")));
  ASSERT_TRUE(worker.send(request("shown")));
  // The server records refused calls too, so the count of 2 covers both requests. Seeing the
  // second proves that the first has been dealt with in full.
  ASSERT_TRUE(server.wait_for(2, 10s));
  // The line is written before the worker takes the next request.
  const std::string text = captured.text();
  const std::string prefix(NOTIFICATION_FAILURE_PREFIX);
  // rfind with position 0 matches only at the very start. Together the three checks ask for the
  // prefix first, at least one character of error text after it, and a single newline, at the end.
  ASSERT_EQ(text.rfind(prefix, 0), 0u) << text;
  EXPECT_GT(text.size(), prefix.size() + 1);
  EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
  EXPECT_EQ(server.received().at(1).body, "shown");
}

// Runs in a process of its own on a bus of its own, where no notification
// server and no other test's peer can answer.
TEST(NotificationWorker, WithoutANotificationServerTheFailureLineIsWritten) {
  TORVELANE_REQUIRE_TEST_SERVICES();
  // The threadsafe style starts the test binary afresh for the child, so it inherits no threads
  // and no libnotify state from tests that ran earlier.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(on_private_bus([] {
                std::string text;
                {
                  runtime_testing::StderrCapture captured;
                  auto worker = NotificationWorker::start(make_desktop_notification_presenter());
                  if (!worker.send(request("nobody listens")))
                    return 3;
                  // The result is not checked here: if the deadline passes, the text lacks the
                  // prefix and the pattern given to EXPECT_EXIT fails the test.
                  foundation::poll_until(foundation::Deadline::after(20s), [&] {
                    text = captured.text();
                    return text.find(NOTIFICATION_FAILURE_PREFIX) != std::string::npos;
                  });
                }
                // Printed only after the capture has gone out of scope, so that the text reaches
                // the standard error which the death test matches.
                std::fputs(text.c_str(), stderr);
                std::fflush(stderr);
                return 0;
              })),
              ::testing::ExitedWithCode(0), "^Torvelane operating-system notification failed: .+\n$");
}

// Without this a notification daemon installed on the machine would be started
// by the bus for the first notification: the "no server" test would wait for
// its deadline, and a real notification would pop up on a desktop.
TEST(TestBuses, StartNothingOnDemand) {
  TORVELANE_REQUIRE_TEST_SERVICES();
  runtime_testing::PrivateBus own;
  ASSERT_FALSE(own.address().empty());
  // Both the private bus and the session bus of the test run are checked, as tests use either one.
  // The bus's own name is the only entry allowed.
  for (const std::string& address : {own.address(), std::string(std::getenv("DBUS_SESSION_BUS_ADDRESS"))}) {
    SCOPED_TRACE(address);
    std::string error;
    EXPECT_EQ(runtime_testing::activatable_names(address, error),
              std::vector<std::string>{"org.freedesktop.DBus"});
    EXPECT_EQ(error, "");
  }
}

// A stack larger than the address space makes every thread start fail.
void refuse_new_threads() {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  // The shift gives 256 TiB.
  pthread_attr_setstacksize(&attributes, std::size_t{1} << 48);
  // This changes the default for the whole process and is not undone, so call it only in the child
  // of a death test.
  pthread_setattr_default_np(&attributes);
  pthread_attr_destroy(&attributes);
}

// Exit code 3 means that a worker started here gave a wrong answer, 4 that the shared one did, and
// 5 that a worker thread exists after all. Sending three times shows that the state lasts and is
// not just the first answer. No bus is needed, as no request gets as far as a presenter.
TEST(NotificationWorker, AWorkerWhoseThreadCannotStartIsUnavailableForGood) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        refuse_new_threads();
        auto worker = NotificationWorker::start(make_desktop_notification_presenter());
        int code = 0;
        for (int i = 0; i < 3 && code == 0; ++i) {
          auto sent = worker.send(request("alert"));
          if (sent || sent.error() != NotificationError::WorkerUnavailable)
            code = 3;
        }
        for (int i = 0; i < 3 && code == 0; ++i) {
          auto sent = send_user_notification(request("alert"));
          if (sent || sent.error() != NotificationError::WorkerUnavailable)
            code = 4;
        }
        const std::string name = foundation::kernel_thread_name(std::string(NOTIFICATION_WORKER_THREAD));
        if (code == 0 && threads_named(name) != 0)
          code = 5;
        std::exit(code);
      },
      ::testing::ExitedWithCode(0), "");
}

// Exit code 3 means that a worker thread existed before the first request, 4 and 6 that a send
// failed, 5 that the thread did not appear in time, and 7 that the later sends changed the number
// of threads.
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
                // Polled, because a successful send does not show that the new thread already
                // carries its name.
                if (!foundation::poll_until(foundation::Deadline::after(5s),
                                            [&] { return threads_named(name) == 1; }))
                  return 5;
                // Six requests in all fit in the queue of 32, so none is refused even if the
                // worker is still busy with the first.
                for (int i = 0; i < 5; ++i) {
                  if (!send_user_notification(request("later")))
                    return 6;
                }
                return threads_named(name) == 1 ? 0 : 7;
              })),
              ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace torvelane::platform_notifications
