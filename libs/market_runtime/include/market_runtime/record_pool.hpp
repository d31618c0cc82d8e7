// RecordPool: a few heap records handed out by shared pointer and written
// again once every holder has let go, so that a record passed on with every
// event costs no allocation in steady use. The pool belongs to one thread;
// the holders may live on any. A copy of a pool starts empty, so that two
// pools never write the same record.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>

namespace torvelane::market_runtime {

template <typename T, std::size_t N>
class RecordPool {
  static_assert(N > 0);

 public:
  RecordPool() = default;
  RecordPool(const RecordPool&) noexcept {}
  RecordPool& operator=(const RecordPool& other) noexcept {
    if (this != &other)
      *this = RecordPool();
    return *this;
  }
  RecordPool(RecordPool&&) noexcept = default;
  RecordPool& operator=(RecordPool&&) noexcept = default;
  ~RecordPool() = default;

  // A record that nobody but the pool holds, for the caller to write before
  // it shares it: a record handed out before whose holders have all let go,
  // else a new one in a free place or in the place of the least recently
  // taken (whose holders keep it alive).
  std::shared_ptr<T> take() {
    for (std::size_t i = 0; i < N; ++i) {
      const std::size_t at = (next_ + i) % N;
      if (slots_[at] && slots_[at].use_count() == 1) {
        // The holders' last reads happen before their release of the count.
        std::atomic_thread_fence(std::memory_order_acquire);
        next_ = (at + 1) % N;
        return slots_[at];
      }
    }
    for (std::size_t i = 0; i < N; ++i) {
      const std::size_t at = (next_ + i) % N;
      if (!slots_[at]) {
        slots_[at] = std::make_shared<T>();
        next_ = (at + 1) % N;
        return slots_[at];
      }
    }
    const std::size_t at = next_;
    slots_[at] = std::make_shared<T>();
    next_ = (at + 1) % N;
    return slots_[at];
  }

 private:
  std::array<std::shared_ptr<T>, N> slots_;
  std::size_t next_ = 0;
};

}  // namespace torvelane::market_runtime
