// The notification worker behind send_user_notification: a bounded queue of
// 32 requests and one detached thread that hands each request to a presenter
// and writes one line to standard error when the desktop refuses it. Separate
// workers can be made with their own presenter; the process-wide one uses the
// desktop presenter.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "foundation/channel.hpp"
#include "foundation/result.hpp"
#include "platform_notifications/user_notification.hpp"

namespace torvelane::platform_notifications {

// Shows one notification; called only on the worker thread, one at a time.
class NotificationPresenter {
 public:
  virtual ~NotificationPresenter() = default;
  // The error is the notification library's text.
  virtual foundation::Result<void, std::string> show(const UserNotification& request) = 0;
};

// The freedesktop presenter (libnotify): application name "Torvelane", the
// request's title as summary and body as body, 10000 ms display time and the
// desktop application identity as desktop entry; the server picks its default
// sound. The body is escaped for servers that read markup.
std::unique_ptr<NotificationPresenter> make_desktop_notification_presenter();

class NotificationWorker {
 public:
  // Starts the thread "torvelane-user-notifications", which is detached and
  // ends only when the worker (its queue's one sender) is gone. A thread that
  // cannot start leaves a worker that answers WorkerUnavailable for good.
  static NotificationWorker start(std::unique_ptr<NotificationPresenter> presenter);

  // Never blocks.
  foundation::Result<void, NotificationError> send(UserNotification request);

 private:
  explicit NotificationWorker(std::optional<foundation::Sender<UserNotification>> sender)
      : sender_(std::move(sender)) {}
  std::optional<foundation::Sender<UserNotification>> sender_;
};

}  // namespace torvelane::platform_notifications
