// A notification server for tests: implements org.freedesktop.Notifications
// on the session bus from a thread of its own and records every Notify call.
// It waits its turn for the bus name, so peers of tests running side by side
// take the name one after the other. Replies can be held back (a desktop that
// is slow to answer) or refused.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace torvelane::platform_notifications::testing {

struct ReceivedNotification {
  std::string app_name;
  std::string summary;
  std::string body;
  std::int32_t expire_timeout = 0;
  std::map<std::string, std::string> string_hints;
};

class NotificationServer {
 public:
  struct Options {
    std::vector<std::string> capabilities{"body"};
  };

  // Starts the server and waits until it owns the bus name. The error text is
  // empty on success.
  explicit NotificationServer(Options options);
  NotificationServer() : NotificationServer(Options{}) {}
  NotificationServer(const NotificationServer&) = delete;
  NotificationServer& operator=(const NotificationServer&) = delete;
  ~NotificationServer();

  const std::string& error() const { return error_; }

  // While held, Notify calls are recorded but not answered.
  void hold_replies();
  void release_replies();
  // The next `count` Notify calls are answered with a D-Bus error.
  void refuse_next(int count);

  std::vector<ReceivedNotification> received() const;
  bool wait_for(std::size_t count, std::chrono::milliseconds timeout) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::thread thread_;
  std::string error_;
};

}  // namespace torvelane::platform_notifications::testing
