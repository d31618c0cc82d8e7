/*
 * Starts an OS thread under a checked name and ties its lifetime to a movable handle. spawn gives
 * the new thread its own copies of the name and of a shared state pointer; the thread publishes
 * its name, runs the body and sets the finished flag last. join_until polls that flag, since
 * std::jthread has no timed join, and joins once it is set. Destroying or assigning over a handle
 * that still owns a thread requests stop and blocks until the body returns.
 */
#include "foundation/named_thread.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <system_error>
#include <vector>

namespace torvelane::foundation {

namespace {

// Linux gives a thread name 16 bytes including the terminating NUL, and pthread_setname_np refuses
// a longer name instead of cutting it.
constexpr std::size_t KERNEL_NAME_MAX = 15;
constexpr std::string_view PRODUCT_PREFIX = "torvelane-";

thread_local std::string tls_thread_name;

// Spaces, control bytes, DEL and bytes outside ASCII fail the range check whether char is signed
// or not.
bool valid_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c > 0x20 && c < 0x7f; });
}

}  // namespace

// The thread holds its own reference, so the flag outlives a handle that was detached or moved
// from.
struct NamedThread::State {
  std::atomic<bool> finished{false};
};

std::string_view message(SpawnError error) {
  switch (error) {
    case SpawnError::ThreadStartFailed:
      return "thread could not be started";
    case SpawnError::InvalidName:
      return "thread name must be non-empty printable text";
  }
  return "unknown thread error";
}

// Shortens the longest word one character at a time, so that each word stays recognisable.
// "torvelane-market-data-feed" loses its prefix, and "market-data-feed" has 16 characters, so
// "market" gives up one: "marke-data-feed".
std::string kernel_thread_name(std::string_view full_name) {
  std::string_view rest = full_name;
  // The strict comparison keeps a name that is just the prefix from becoming empty.
  if (rest.size() > PRODUCT_PREFIX.size() && rest.substr(0, PRODUCT_PREFIX.size()) == PRODUCT_PREFIX) {
    rest.remove_prefix(PRODUCT_PREFIX.size());
  }
  if (rest.size() <= KERNEL_NAME_MAX)
    return std::string(rest);

  std::vector<std::string> words;
  std::size_t start = 0;
  // Running up to and including size() gives a trailing dash an empty last word, so joining puts
  // the dash back.
  while (start <= rest.size()) {
    const std::size_t dash = rest.find('-', start);
    const std::size_t end = dash == std::string_view::npos ? rest.size() : dash;
    words.emplace_back(rest.substr(start, end - start));
    if (dash == std::string_view::npos)
      break;
    start = dash + 1;
  }
  auto joined_size = [&] {
    std::size_t size = words.empty() ? 0 : words.size() - 1;
    for (const auto& w : words)
      size += w.size();
    return size;
  };
  while (joined_size() > KERNEL_NAME_MAX) {
    auto longest = std::max_element(words.begin(), words.end(),
                                    [](const auto& a, const auto& b) { return a.size() < b.size(); });
    // With words of at most one character the dashes alone can exceed the limit: nine such words
    // take 9 + 8 = 17. The resize at the end then cuts to 15.
    if (longest->size() <= 1)
      break;
    longest->pop_back();
  }
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i)
      out.push_back('-');
    out += words[i];
  }
  if (out.size() > KERNEL_NAME_MAX)
    out.resize(KERNEL_NAME_MAX);
  return out;
}

std::string_view current_thread_name() {
  return tls_thread_name;
}

Result<NamedThread, SpawnError> NamedThread::spawn(std::string full_name, Body body) {
  if (!valid_name(full_name))
    return fail(SpawnError::InvalidName);
  NamedThread thread;
  thread.name_ = std::move(full_name);
  thread.state_ = std::make_shared<State>();
  try {
    thread.thread_ = std::jthread(
        [state = thread.state_, name = thread.name_, body = std::move(body)](std::stop_token stop) {
          tls_thread_name = name;
          pthread_setname_np(pthread_self(), kernel_thread_name(name).c_str());
          body(std::move(stop));
          // The release store pairs with the acquire load in finished(), so a caller that sees
          // true also sees what the body wrote.
          state->finished.store(true, std::memory_order_release);
        });
  } catch (const std::system_error&) {
    return fail(SpawnError::ThreadStartFailed);
  }
  return thread;
}

NamedThread& NamedThread::operator=(NamedThread&& other) noexcept {
  // Without this test a self-move would stop and join the handle's own thread.
  if (this != &other) {
    if (thread_.joinable()) {
      thread_.request_stop();
      thread_.join();
    }
    name_ = std::move(other.name_);
    state_ = std::move(other.state_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

NamedThread::~NamedThread() {
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
}

bool NamedThread::finished() const {
  // A handle whose state was moved away counts as finished.
  return state_ == nullptr || state_->finished.load(std::memory_order_acquire);
}

// A handle without a thread reports Joined at once. A timeout requests no stop and leaves the
// thread owned, so the call can be repeated.
JoinOutcome NamedThread::join_until(const Deadline& deadline) {
  if (!thread_.joinable())
    return JoinOutcome::Joined;
  if (!poll_until(deadline, [this] { return finished(); }))
    return JoinOutcome::TimedOut;
  thread_.join();
  return JoinOutcome::Joined;
}

// Afterwards the destructor neither stops nor waits for the thread, while finished() still works
// through the shared state.
void NamedThread::detach() {
  if (thread_.joinable())
    thread_.detach();
}

}  // namespace torvelane::foundation
