#include "foundation/json/arena.hpp"

#include <algorithm>
#include <cstdint>
#include <new>

namespace torvelane::foundation::json {

Arena::Arena(std::size_t initial_bytes) {
  add_block(std::max<std::size_t>(initial_bytes, 256));
  block_begin_ = blocks_.front().bytes.get();
  block_size_ = blocks_.front().size;
}

Arena::~Arena() = default;

void Arena::add_block(std::size_t at_least) {
  const std::size_t previous = blocks_.empty() ? 0 : blocks_.back().size;
  const std::size_t size = std::max(at_least, previous * 2);
  blocks_.push_back(Block{std::make_unique<std::byte[]>(size), size});
}

void* Arena::allocate_in_next_block(std::size_t bytes, std::size_t alignment) {
  for (;;) {
    used_before_current_ += offset_;
    offset_ = 0;
    if (current_ + 1 == blocks_.size())
      add_block(bytes + alignment);
    ++current_;
    block_begin_ = blocks_[current_].bytes.get();
    block_size_ = blocks_[current_].size;
    const auto base = reinterpret_cast<std::uintptr_t>(block_begin_);
    const std::uintptr_t aligned = (base + alignment - 1) & ~(std::uintptr_t{alignment} - 1);
    const std::size_t start = aligned - base;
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
      total += block.size;
    // A failed merge keeps the old blocks, which still work.
    std::unique_ptr<std::byte[]> merged(new (std::nothrow) std::byte[total]);
    if (merged) {
      blocks_.clear();
      blocks_.push_back(Block{std::move(merged), total});
    }
  }
  current_ = 0;
  offset_ = 0;
  used_before_current_ = 0;
  block_begin_ = blocks_.front().bytes.get();
  block_size_ = blocks_.front().size;
}

std::size_t Arena::used() const noexcept {
  return used_before_current_ + offset_;
}

std::size_t Arena::capacity() const noexcept {
  std::size_t total = 0;
  for (const Block& block : blocks_)
    total += block.size;
  return total;
}

}  // namespace torvelane::foundation::json
