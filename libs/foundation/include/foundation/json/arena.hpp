// Arena: a bump allocator for JSON documents that are parsed, read and dropped
// (one wire message, one response). Allocation is a pointer bump and freeing a
// single block does nothing; `reset` makes all memory reusable at once while
// keeping it, so a parser fed message after message stops touching the heap
// once the arena has grown to the largest message. Not thread-safe: one arena
// belongs to one thread, and every value built in it must be gone before reset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <utility>
#include <vector>

namespace torvelane::foundation::json {

class Arena final : public std::pmr::memory_resource {
 public:
  explicit Arena(std::size_t initial_bytes = 4096);
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena() override;

  // Makes all memory reusable. When the last round spilled into more than one
  // block, the blocks are merged into one of their total size, so the next
  // round of the same size fits without asking the heap.
  void reset() noexcept;

  // Bytes handed out since the last reset, padding included.
  std::size_t used() const noexcept;
  // Bytes held from the heap.
  std::size_t capacity() const noexcept;

  // Takes over `bytes` bytes at `data`, allocated from
  // std::pmr::new_delete_resource() with `alignment` and filled by the
  // caller, as memory handed out since the last reset: how the reader gives
  // the arena a large container read in its own scratch memory instead of
  // copying it. On failure (no room for the block's record) nothing is taken.
  void adopt(void* data, std::size_t bytes, std::size_t alignment);

 private:
  // Memory from std::pmr::new_delete_resource(), freed with the block.
  class Block {
   public:
    Block(std::byte* bytes, std::size_t size, std::size_t alignment) noexcept
        : bytes_(bytes), size_(size), alignment_(alignment) {}
    Block(Block&& other) noexcept
        : bytes_(std::exchange(other.bytes_, nullptr)), size_(other.size_), alignment_(other.alignment_) {}
    Block& operator=(Block&& other) noexcept {
      std::swap(bytes_, other.bytes_);
      std::swap(size_, other.size_);
      std::swap(alignment_, other.alignment_);
      return *this;
    }
    ~Block() {
      if (bytes_ != nullptr)
        std::pmr::new_delete_resource()->deallocate(bytes_, size_, alignment_);
    }
    std::byte* bytes() const noexcept { return bytes_; }
    std::size_t size() const noexcept { return size_; }

   private:
    std::byte* bytes_;
    std::size_t size_;
    std::size_t alignment_;
  };
  static Block new_block(std::size_t size);

  // Inline, so that a caller that knows it holds an Arena bumps the pointer
  // without a call; a full block goes to the next one out of line.
  void* do_allocate(std::size_t bytes, std::size_t alignment) override {
    const auto base = reinterpret_cast<std::uintptr_t>(block_begin_);
    const std::uintptr_t aligned = (base + offset_ + alignment - 1) & ~(std::uintptr_t{alignment} - 1);
    const std::size_t start = aligned - base;
    if (start <= block_size_ && bytes <= block_size_ - start) [[likely]] {
      offset_ = start + bytes;
      return block_begin_ + start;
    }
    return allocate_in_next_block(bytes, alignment);
  }
  void* allocate_in_next_block(std::size_t bytes, std::size_t alignment);
  void do_deallocate(void*, std::size_t, std::size_t) noexcept override {}
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }
  void add_block(std::size_t at_least);

  std::vector<Block> blocks_;
  std::size_t current_ = 0;           // index of the block being filled
  std::byte* block_begin_ = nullptr;  // blocks_[current_]
  std::size_t block_size_ = 0;
  std::size_t offset_ = 0;  // bytes used in the current block
  std::size_t used_before_current_ = 0;
};

}  // namespace torvelane::foundation::json
