#include "ui_framework/frame_arena.hpp"

#include <algorithm>
#include <cstdint>
#include <new>

#include "ui_framework/ui_window.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define TORVELANE_ARENA_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TORVELANE_ARENA_ASAN 1
#endif
#endif
#if defined(TORVELANE_ARENA_ASAN)
#include <sanitizer/asan_interface.h>
#define ARENA_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define ARENA_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define ARENA_POISON(p, n) ((void)(p), (void)(n))
#define ARENA_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace torvelane::ui {

namespace {

// A frame of the terminal window carves a few hundred kilobytes.
constexpr std::size_t BLOCK_SIZE = 64 * 1024;

thread_local FrameArena* t_current = nullptr;

// Before every element: where its memory came from, padded so that the
// element keeps the alignment operator new gives.
struct alignas(alignof(std::max_align_t)) ElementHeader {
  bool in_arena = false;
};
constexpr std::size_t HEADER = sizeof(ElementHeader);

}  // namespace

FrameArena::~FrameArena() {
  // Handed back unpoisoned: the heap may give the memory to anyone.
  for (const Block& block : blocks_)
    ARENA_UNPOISON(block.bytes.get(), block.size);
}

void FrameArena::reset() {
  for (const Block& block : blocks_)
    ARENA_POISON(block.bytes.get(), block.size);
  current_ = 0;
  offset_ = 0;
  used_ = 0;
}

void* FrameArena::do_allocate(std::size_t bytes, std::size_t alignment) {
  bytes = std::max<std::size_t>(bytes, 1);
  // The blocks are carved in order; what a block cannot fit goes to the
  // next (the rest of the block stays unused this frame), and past the last
  // one a block is added, as large as the request where that is larger.
  // A frame much like the last one finds the blocks it needs in place.
  while (current_ < blocks_.size()) {
    Block& block = blocks_[current_];
    const auto base = reinterpret_cast<std::uintptr_t>(block.bytes.get());
    const std::size_t start = ((base + offset_ + alignment - 1) & ~(alignment - 1)) - base;
    if (start + bytes <= block.size) {
      offset_ = start + bytes;
      used_ += bytes;
      std::byte* p = block.bytes.get() + start;
      ARENA_UNPOISON(p, bytes);
      return p;
    }
    ++current_;
    offset_ = 0;
  }
  const std::size_t size = std::max(BLOCK_SIZE, bytes + alignment);
  blocks_.push_back({std::make_unique_for_overwrite<std::byte[]>(size), size});
  ARENA_POISON(blocks_.back().bytes.get(), size);
  return do_allocate(bytes, alignment);
}

FrameArena* current_frame_arena() {
  return t_current;
}

FrameArenaScope::FrameArenaScope(FrameArena* arena) : previous_(t_current) {
  t_current = arena;
}

FrameArenaScope::~FrameArenaScope() {
  t_current = previous_;
}

void* Element::operator new(std::size_t size) {
  FrameArena* arena = t_current;
  void* raw = arena != nullptr ? arena->allocate(size + HEADER, alignof(std::max_align_t))
                               : ::operator new(size + HEADER);
  auto* header = ::new (raw) ElementHeader{arena != nullptr};
  return reinterpret_cast<std::byte*>(header) + HEADER;
}

void Element::operator delete(void* p, std::size_t size) noexcept {
  if (p == nullptr)
    return;
  auto* header = reinterpret_cast<ElementHeader*>(static_cast<std::byte*>(p) - HEADER);
  if (!header->in_arena) {
    ::operator delete(header);
    return;
  }
  // The arena takes its memory back when its frame is gone; until then
  // nothing may touch the element.
  ARENA_POISON(header, size + HEADER);
}

}  // namespace torvelane::ui
