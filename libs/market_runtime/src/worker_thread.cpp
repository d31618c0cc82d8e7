/*
 * Runs a body on a named thread and keeps a shared flag beside it that tells whether the body
 * threw. spawn gives the flag to both the thread's lambda and the returned WorkerThread, so
 * neither depends on the other's lifetime; join waits without a deadline for the thread to end and
 * then reads it.
 */
#include "market_runtime/worker_thread.hpp"

#include <stop_token>
#include <utility>

namespace torvelane::market_runtime {

foundation::Result<WorkerThread, std::string> WorkerThread::spawn(std::string name, Body body) {
  auto abnormal = std::make_shared<std::atomic<bool>>(false);
  auto started = foundation::NamedThread::spawn(std::move(name),
                                                [abnormal, body = std::move(body)](std::stop_token) mutable {
                                                  // An engine thread that fails must not end the process: its
                                                  // owner reports it by name after the join.
                                                  try {
                                                    // The local takes over the body's captures, so they
                                                    // are destroyed on this thread within the try block,
                                                    // before the catch sets the flag.
                                                    Body run = std::move(body);
                                                    run();
                                                  } catch (...) {
                                                    abnormal->store(true, std::memory_order_release);
                                                  }
                                                });
  if (!started)
    return foundation::fail(std::string(foundation::message(started.error())));
  WorkerThread thread;
  thread.thread_ = std::move(started).value();
  thread.abnormal_ = std::move(abnormal);
  return thread;
}

std::string_view WorkerThread::name() const {
  return thread_.name().empty() ? UNNAMED_THREAD : std::string_view(thread_.name());
}

bool WorkerThread::finished() const {
  return thread_.finished();
}

bool WorkerThread::join() {
  if (thread_.joinable())
    (void)thread_.join_until(foundation::Deadline::never());
  // A thread that is not joinable skips the wait and is still answered from the flag; without a
  // flag the answer is false.
  return abnormal_ && abnormal_->load(std::memory_order_acquire);
}

foundation::Result<WorkerThread, std::string> spawn_worker_thread(std::string name, WorkerThread::Body body) {
  return WorkerThread::spawn(std::move(name), std::move(body));
}

}  // namespace torvelane::market_runtime
