// WorkerThread: a named engine thread whose body may end abnormally (by
// throwing) without taking the process down; the owner learns of it when it
// joins. ThreadSpawner is how provider worker start creates threads, so that a
// caller can see every start step fail.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "foundation/named_thread.hpp"
#include "foundation/result.hpp"

namespace torvelane::market_runtime {

// The name reported for a thread that has none.
inline constexpr std::string_view UNNAMED_THREAD = "unnamed";

class WorkerThread {
 public:
  using Body = std::function<void()>;

  WorkerThread() = default;
  WorkerThread(WorkerThread&&) noexcept = default;
  WorkerThread& operator=(WorkerThread&&) noexcept = default;
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;
  ~WorkerThread() = default;

  // Starts `body` on a thread named `name`; the failure is the thread
  // library's text. The body is released with the thread (or at once when it
  // cannot start), so whatever it captured is released with it.
  static foundation::Result<WorkerThread, std::string> spawn(std::string name, Body body);

  // The thread's name, or "unnamed".
  std::string_view name() const;
  bool joinable() const { return thread_.joinable(); }
  // The body has returned or unwound.
  bool finished() const;
  // Waits without a deadline. True when the body ended abnormally.
  bool join();
  // Gives the thread up; it runs on by itself.
  void detach() { thread_.detach(); }

 private:
  foundation::NamedThread thread_;
  std::shared_ptr<std::atomic<bool>> abnormal_;
};

using ThreadSpawner =
    std::function<foundation::Result<WorkerThread, std::string>(std::string, WorkerThread::Body)>;

// The spawner of the program: WorkerThread::spawn.
foundation::Result<WorkerThread, std::string> spawn_worker_thread(std::string name, WorkerThread::Body body);

}  // namespace torvelane::market_runtime
