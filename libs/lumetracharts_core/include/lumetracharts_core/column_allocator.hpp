// Storage for the long arrays of a series: its value columns and its
// level-of-detail summaries. An array of 2 MiB or more starts on a 2 MiB
// boundary and, where the system offers them, asks for 2 MiB pages before it
// is first written; smaller arrays come from the ordinary heap. A frame over
// a long history reads a few values in every pixel column, each on its own
// 4 KiB page of every array it reads, so on small pages nearly every read
// also misses the address-translation cache, and the page walk (two nested
// ones in a virtual machine) costs more than the read itself. The allocator
// holds no state: any thread may use it, and all instances are equal.
#pragma once

#include <cstddef>
#include <limits>
#include <new>
#include <vector>

namespace lumetracharts::core {

namespace detail {

// Throws std::bad_alloc when the memory cannot be had, as operator new does.
void* allocate_column_bytes(std::size_t bytes, std::size_t alignment);
// `bytes` and `alignment` as they were allocated.
void free_column_bytes(void* block, std::size_t bytes, std::size_t alignment) noexcept;

}  // namespace detail

template <typename T>
struct ColumnAllocator {
  using value_type = T;

  ColumnAllocator() = default;
  template <typename U>
  constexpr ColumnAllocator(const ColumnAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) {
      throw std::bad_array_new_length();
    }
    return static_cast<T*>(detail::allocate_column_bytes(n * sizeof(T), alignof(T)));
  }
  void deallocate(T* block, std::size_t n) noexcept {
    detail::free_column_bytes(block, n * sizeof(T), alignof(T));
  }

  template <typename U>
  bool operator==(const ColumnAllocator<U>&) const noexcept {
    return true;
  }
};

template <typename T>
using ColumnVector = std::vector<T, ColumnAllocator<T>>;

}  // namespace lumetracharts::core
