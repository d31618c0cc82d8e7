/*
 * Manages the storage of a sequence of RenderCommand values held in raw memory, where size_ counts
 * the constructed commands and capacity_ the slots. Copies reserve first and then construct into
 * the block, while moves hand over the block and leave the source at zero. may_own_heap_ travels
 * with the commands in both cases.
 */
#include "lumetracharts_render/command_layer.hpp"

#include <algorithm>
#include <new>

namespace lumetracharts::render {

CommandLayer::CommandLayer(std::initializer_list<RenderCommand> commands) {
  reserve(commands.size());
  for (const RenderCommand& command : commands) {
    push_back(command);
  }
}

CommandLayer::CommandLayer(const CommandLayer& other) {
  reserve(other.size_);
  std::uninitialized_copy_n(other.storage_.get(), other.size_, storage_.get());
  size_ = other.size_;
  may_own_heap_ = other.may_own_heap_;
}

CommandLayer::CommandLayer(CommandLayer&& other) noexcept
    : storage_(std::move(other.storage_)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      may_own_heap_(std::exchange(other.may_own_heap_, false)) {}

CommandLayer& CommandLayer::operator=(const CommandLayer& other) {
  // Without this test, clear() would destroy the very commands about to be copied.
  if (this != &other) {
    clear();
    reserve(other.size_);
    std::uninitialized_copy_n(other.storage_.get(), other.size_, storage_.get());
    size_ = other.size_;
    may_own_heap_ = other.may_own_heap_;
  }
  return *this;
}

CommandLayer& CommandLayer::operator=(CommandLayer&& other) noexcept {
  if (this != &other) {
    // Must run before storage_ and size_ are replaced, while they still describe the old commands.
    destroy_all();
    storage_ = std::move(other.storage_);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    may_own_heap_ = std::exchange(other.may_own_heap_, false);
  }
  return *this;
}

// Expects count to be at least size_, because all size_ commands move into the new block
// unchecked; size_ itself stays unchanged.
void CommandLayer::grow_to(size_type count) {
  // Keeps the byte count below from wrapping round to a block that is too small.
  if (count > SIZE_MAX / sizeof(RenderCommand)) {
    throw std::bad_alloc();
  }
  std::unique_ptr<RenderCommand, Release> grown(
      static_cast<RenderCommand*>(::operator new(count * sizeof(RenderCommand))));
  // Moved-from commands are empty FillRects and need no destructor.
  std::uninitialized_move_n(storage_.get(), size_, grown.get());
  storage_ = std::move(grown);
  capacity_ = count;
}

bool operator==(const CommandLayer& a, const CommandLayer& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace lumetracharts::render
