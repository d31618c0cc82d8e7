/*
 * Hands out memory from a list of growing blocks, with offset_ marking the fill point in the
 * current one. When a request does not fit, allocation moves to the next block, adding one if
 * there is none. Blocks before the current one count as spent, and reset() makes all the space
 * available again, merging several blocks into one where it can.
 */
#include "foundation/json/arena.hpp"

#include <algorithm>
#include <cstdint>
#include <new>

namespace torvelane::foundation::json {

Arena::Arena(std::size_t initial_bytes) {
  add_block(std::max<std::size_t>(initial_bytes, 256));
  block_begin_ = blocks_.front().bytes();
  block_size_ = blocks_.front().size();
}

Arena::~Arena() = default;

Arena::Block Arena::new_block(std::size_t size) {
  constexpr std::size_t kAlignment = alignof(std::max_align_t);
  return Block(static_cast<std::byte*>(std::pmr::new_delete_resource()->allocate(size, kAlignment)), size,
               kAlignment);
}

void Arena::add_block(std::size_t at_least) {
  const std::size_t previous = blocks_.empty() ? 0 : blocks_.back().size();
  // At least doubles the last block: after one of 256 bytes, a request for 100 adds 512.
  const std::size_t size = std::max(at_least, previous * 2);
  blocks_.reserve(blocks_.size() + 1);
  blocks_.push_back(new_block(size));
}

void Arena::adopt(void* data, std::size_t bytes, std::size_t alignment) {
  // Reserving first means a failed reallocation throws before any Block takes hold of data.
  blocks_.reserve(blocks_.size() + 1);
  // Before the block being filled, as one that is full.
  blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(current_),
                 Block(static_cast<std::byte*>(data), bytes, alignment));
  // The insertion shifted the block being filled up by one, so its index must follow.
  ++current_;
  used_before_current_ += bytes;
}

void* Arena::allocate_in_next_block(std::size_t bytes, std::size_t alignment) {
  for (;;) {
    used_before_current_ += offset_;
    offset_ = 0;
    if (current_ + 1 == blocks_.size())
      add_block(bytes + alignment);
    ++current_;
    block_begin_ = blocks_[current_].bytes();
    block_size_ = blocks_[current_].size();
    const auto base = reinterpret_cast<std::uintptr_t>(block_begin_);
    // Rounds up to the alignment, which must be a power of two: base 0x1004 with alignment 8 gives
    // 0x1008, so start is 4.
    const std::uintptr_t aligned = (base + alignment - 1) & ~(std::uintptr_t{alignment} - 1);
    const std::size_t start = aligned - base;
    // Subtracting start, rather than adding it to bytes, avoids overflow. An existing block that
    // is too small is passed over by another turn of the loop.
    if (start <= block_size_ && bytes <= block_size_ - start) {
      offset_ = start + bytes;
      return block_begin_ + start;
    }
  }
}

void Arena::reset() noexcept {
  if (blocks_.size() > 1 && current_ > 0) {
    std::size_t total = 0;
    for (const Block& block : blocks_)
      total += block.size();
    // A failed merge keeps the old blocks, which still work.
    try {
      // Allocated before the old blocks are dropped, so a failure leaves them untouched; clear()
      // keeps the vector's capacity, so the push_back needs no allocation.
      Block merged = new_block(total);
      blocks_.clear();
      blocks_.push_back(std::move(merged));
    } catch (const std::bad_alloc&) {
    }
  }
  current_ = 0;
  offset_ = 0;
  used_before_current_ = 0;
  block_begin_ = blocks_.front().bytes();
  block_size_ = blocks_.front().size();
}

std::size_t Arena::used() const noexcept {
  return used_before_current_ + offset_;
}

std::size_t Arena::capacity() const noexcept {
  std::size_t total = 0;
  for (const Block& block : blocks_)
    total += block.size();
  return total;
}

}  // namespace torvelane::foundation::json
