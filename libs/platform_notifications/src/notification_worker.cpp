/*
 * Checks notification text and hands it to a presenter on a detached thread through a bounded
 * channel. UserNotification::create turns bad content away before it can be queued, and send
 * reports a full queue to the caller instead of waiting for room. The thread shows one request at
 * a time and writes a line to standard error for one that fails. send_user_notification shares a
 * single worker across the process, started by the first call.
 */
#include "platform_notifications/notification_worker.hpp"

#include <unistd.h>

#include <cerrno>

#include "foundation/named_thread.hpp"
#include "platform_runtime/text_checks.hpp"

namespace torvelane::platform_notifications {

namespace {

using platform_runtime::is_valid_utf8;

using foundation::fail;
using foundation::Result;

// NUL is valid UTF-8, so it is looked for separately: the desktop presenter passes both texts on
// as C strings, which would end at the first NUL.
bool protocol_text(std::string_view text) {
  return text.find('\0') == std::string_view::npos && is_valid_utf8(text);
}

// One write, so the line is not interleaved with other threads' output.
void write_failure_line(const std::string& library_error) {
  std::string line(NOTIFICATION_FAILURE_PREFIX);
  line.append(library_error).push_back('\n');
  std::size_t written = 0;
  // A short write resumes where it stopped: if 10 of 50 bytes go out, the next call starts at
  // offset 10.
  while (written < line.size()) {
    const ssize_t result = ::write(STDERR_FILENO, line.data() + written, line.size() - written);
    if (result < 0 && errno == EINTR)
      continue;
    // There is nowhere left to report a failing standard error, so the rest of the line is
    // dropped.
    if (result <= 0)
      return;
    written += static_cast<std::size_t>(result);
  }
}

void notification_worker(foundation::Receiver<UserNotification> requests,
                         std::unique_ptr<NotificationPresenter> presenter) {
  for (;;) {
    auto request = requests.recv();
    if (!request)
      return;
    if (auto shown = presenter->show(request.value()); !shown)
      write_failure_line(shown.error());
  }
}

}  // namespace

// The switch has no default; the return after it covers values outside the enumerators.
std::string_view message(NotificationError error) {
  switch (error) {
    case NotificationError::ContentInvalid:
      return "native notification content is invalid";
    case NotificationError::WorkerUnavailable:
      return "native notification worker is unavailable";
    case NotificationError::QueueFull:
      return "native notification queue is full";
  }
  return "unknown notification error";
}

Result<UserNotification, NotificationError> UserNotification::create(std::string title, std::string body) {
  // The limit counts bytes, not characters: 400 three-byte characters make 1200 bytes and exceed
  // 1024. An empty title is allowed.
  if (body.empty() || body.size() > NOTIFICATION_BODY_MAX_BYTES)
    return fail(NotificationError::ContentInvalid);
  if (!protocol_text(title) || !protocol_text(body))
    return fail(NotificationError::ContentInvalid);
  return UserNotification(std::move(title), std::move(body));
}

NotificationWorker NotificationWorker::start(std::unique_ptr<NotificationPresenter> presenter) {
  auto [sender, receiver] = foundation::bounded_channel<UserNotification>(NOTIFICATION_QUEUE_CAPACITY);
  // The thread body must be copyable; the move-only ends travel in a shared
  // box that the thread empties at once.
  struct Ends {
    foundation::Receiver<UserNotification> requests;
    std::unique_ptr<NotificationPresenter> presenter;
  };
  auto ends = std::make_shared<Ends>(Ends{std::move(receiver), std::move(presenter)});
  auto thread =
      foundation::NamedThread::spawn(std::string(NOTIFICATION_WORKER_THREAD), [ends](std::stop_token) {
        // The presenter is released on this thread, the only one that used it.
        notification_worker(std::move(ends->requests), std::move(ends->presenter));
      });
  // Without a sender each later send answers WorkerUnavailable; the start is not tried again.
  if (!thread)
    return NotificationWorker(std::nullopt);
  thread->detach();
  return NotificationWorker(std::move(sender));
}

Result<void, NotificationError> NotificationWorker::send(UserNotification request) {
  if (!sender_)
    return fail(NotificationError::WorkerUnavailable);
  auto sent = sender_->try_send(std::move(request));
  if (sent)
    return {};
  return fail(sent.error() == foundation::TrySendError::Full ? NotificationError::QueueFull
                                                             : NotificationError::WorkerUnavailable);
}

Result<void, NotificationError> send_user_notification(UserNotification request) {
  // Never destroyed: the queue stays open, and the worker running, until the
  // process ends, and no exit-time destructor races the detached thread.
  static NotificationWorker* const worker =
      new NotificationWorker(NotificationWorker::start(make_desktop_notification_presenter()));
  return worker->send(std::move(request));
}

}  // namespace torvelane::platform_notifications
