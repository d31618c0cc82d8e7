#include "lumetracharts_core/column_allocator.hpp"

#include <algorithm>
#include <cstdint>

#if defined(__linux__)
#define LUMETRACHARTS_COLUMNS_MAPPED 1
#include <sys/mman.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#define LUMETRACHARTS_COLUMNS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LUMETRACHARTS_COLUMNS_ASAN 1
#endif
#endif

#if defined(LUMETRACHARTS_COLUMNS_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace lumetracharts::core::detail {

namespace {

std::align_val_t heap_alignment(std::size_t alignment) {
  return std::align_val_t{std::max<std::size_t>(alignment, __STDCPP_DEFAULT_NEW_ALIGNMENT__)};
}

#if defined(LUMETRACHARTS_COLUMNS_MAPPED)

constexpr std::size_t kLargePage = std::size_t{2} << 20;

std::size_t round_up(std::size_t value, std::size_t to) {
  return (value + to - 1) / to * to;
}

bool mapped(std::size_t bytes) {
  return bytes >= kLargePage;
}

// Whole large pages, so that the array's last part sits on one too; the
// mapping outgrows the array by less than one large page.
std::size_t mapped_length(std::size_t bytes) {
  return round_up(bytes, kLargePage);
}

// Maps a large page more than asked and gives the unaligned head and the tail
// back, so that the array starts on a large-page boundary.
void* map_aligned(std::size_t bytes) {
  const std::size_t length = mapped_length(bytes);
  void* raw = mmap(nullptr, length + kLargePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) {
    throw std::bad_alloc();
  }
  const auto begin = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = round_up(begin, kLargePage);
  if (aligned > begin) {
    munmap(raw, aligned - begin);
  }
  const std::uintptr_t end = begin + length + kLargePage;
  if (end > aligned + length) {
    munmap(reinterpret_cast<void*>(aligned + length), end - (aligned + length));
  }
  void* block = reinterpret_cast<void*>(aligned);
  // Advice only: where the system keeps large pages off, the array lives on
  // small pages as before.
  (void)madvise(block, length, MADV_HUGEPAGE);
#if defined(LUMETRACHARTS_COLUMNS_ASAN)
  // The sanitizer knows nothing of mapped memory: the slack past the array
  // is marked, so that a read beyond the array's end is still caught.
  ASAN_POISON_MEMORY_REGION(static_cast<char*>(block) + bytes, length - bytes);
#endif
  return block;
}

void unmap(void* block, std::size_t bytes) {
  const std::size_t length = mapped_length(bytes);
#if defined(LUMETRACHARTS_COLUMNS_ASAN)
  ASAN_UNPOISON_MEMORY_REGION(block, length);
#endif
  munmap(block, length);
}

#endif

}  // namespace

void* allocate_column_bytes(std::size_t bytes, std::size_t alignment) {
#if defined(LUMETRACHARTS_COLUMNS_MAPPED)
  if (mapped(bytes)) {
    return map_aligned(bytes);
  }
#endif
  return ::operator new(bytes, heap_alignment(alignment));
}

void free_column_bytes(void* block, std::size_t bytes, std::size_t alignment) noexcept {
#if defined(LUMETRACHARTS_COLUMNS_MAPPED)
  if (mapped(bytes)) {
    unmap(block, bytes);
    return;
  }
#else
  (void)bytes;
#endif
  ::operator delete(block, heap_alignment(alignment));
}

}  // namespace lumetracharts::core::detail
