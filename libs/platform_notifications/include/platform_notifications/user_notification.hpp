// Operating-system notifications of the terminal (its one use: a fired price
// alert). send_user_notification never waits for the desktop: it queues the
// request for the process-wide worker thread "torvelane-user-notifications",
// which is started by the first request and lives until the process ends and
// shows the notifications strictly in queue order.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/result.hpp"

namespace torvelane::platform_notifications {

enum class NotificationError : std::uint8_t { ContentInvalid, WorkerUnavailable, QueueFull };
std::string_view message(NotificationError error);

inline constexpr std::size_t NOTIFICATION_BODY_MAX_BYTES = 1024;
inline constexpr std::size_t NOTIFICATION_QUEUE_CAPACITY = 32;
inline constexpr std::chrono::milliseconds NOTIFICATION_DISPLAY_TIME{10000};
inline constexpr std::string_view NOTIFICATION_WORKER_THREAD = "torvelane-user-notifications";
inline constexpr std::string_view NOTIFICATION_FAILURE_PREFIX =
    "Torvelane operating-system notification failed: ";

class UserNotification {
 public:
  // ContentInvalid unless the body holds 1 to 1024 bytes and both texts are
  // UTF-8 without NUL bytes (the desktop's protocol carries only such text).
  static foundation::Result<UserNotification, NotificationError> create(std::string title, std::string body);

  const std::string& title() const { return title_; }
  const std::string& body() const { return body_; }

 private:
  UserNotification(std::string title, std::string body) : title_(std::move(title)), body_(std::move(body)) {}
  std::string title_;
  std::string body_;
};

// Queues the request without blocking. WorkerUnavailable when the worker could
// not be started (for the rest of the process) or has gone; QueueFull when 32
// requests are waiting. The request is dropped on failure.
foundation::Result<void, NotificationError> send_user_notification(UserNotification request);

}  // namespace torvelane::platform_notifications
