// CommandLayer: a contiguous run of render commands, painted in order. It is a
// vector with two things the frame builder's hot paths need and std::vector
// cannot give: a writer may take room for many commands at once and build
// them in place (no capacity check or size update per command), and clear()
// skips visiting every command when none can own heap memory. Nothing here
// allocates except when the capacity grows.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <utility>

#include "lumetracharts_render/render_command.hpp"

namespace lumetracharts::render {

class CommandLayer {
 public:
  using value_type = RenderCommand;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = RenderCommand&;
  using const_reference = const RenderCommand&;
  using pointer = RenderCommand*;
  using const_pointer = const RenderCommand*;
  using iterator = RenderCommand*;
  using const_iterator = const RenderCommand*;

  CommandLayer() noexcept = default;
  CommandLayer(std::initializer_list<RenderCommand> commands);
  CommandLayer(const CommandLayer& other);
  CommandLayer(CommandLayer&& other) noexcept;
  CommandLayer& operator=(const CommandLayer& other);
  CommandLayer& operator=(CommandLayer&& other) noexcept;
  ~CommandLayer() { destroy_all(); }

  size_type size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  size_type capacity() const noexcept { return capacity_; }

  // Mutable access may put a Text or Image in place of a plain command, so
  // it costs the next clear() its shortcut; read through a const layer.
  RenderCommand* data() noexcept {
    may_own_heap_ = true;
    return storage_.get();
  }
  const RenderCommand* data() const noexcept { return storage_.get(); }
  iterator begin() noexcept { return data(); }
  iterator end() noexcept { return data() + size_; }
  const_iterator begin() const noexcept { return data(); }
  const_iterator end() const noexcept { return data() + size_; }
  const_iterator cbegin() const noexcept { return begin(); }
  const_iterator cend() const noexcept { return end(); }
  RenderCommand& operator[](size_type i) noexcept { return data()[i]; }
  const RenderCommand& operator[](size_type i) const noexcept { return data()[i]; }
  RenderCommand& front() noexcept { return data()[0]; }
  const RenderCommand& front() const noexcept { return data()[0]; }
  RenderCommand& back() noexcept { return data()[size_ - 1]; }
  const RenderCommand& back() const noexcept { return data()[size_ - 1]; }

  void reserve(size_type count) {
    if (count > capacity_) {
      grow_to(count);
    }
  }

  void clear() noexcept {
    destroy_all();
    size_ = 0;
  }

  void push_back(const RenderCommand& command) { emplace_back(command); }
  void push_back(RenderCommand&& command) { emplace_back(std::move(command)); }

  template <typename... Args>
  RenderCommand& emplace_back(Args&&... args) {
    RenderCommand* slot = nullptr;
    if (size_ == capacity_) [[unlikely]] {
      // Built before growing: the arguments may refer to this layer's commands.
      RenderCommand command(std::forward<Args>(args)...);
      grow_to(next_capacity(size_ + 1));
      slot = ::new (static_cast<void*>(storage_.get() + size_)) RenderCommand(std::move(command));
    } else {
      slot = ::new (static_cast<void*>(storage_.get() + size_)) RenderCommand(std::forward<Args>(args)...);
    }
    may_own_heap_ = may_own_heap_ || slot->kind() >= CommandKind::Text;
    ++size_;
    return *slot;
  }

  void pop_back() noexcept {
    --size_;
    storage_.get()[size_].~RenderCommand();
  }

  // Room for count commands past the end, returned uninitialised: the writer
  // constructs the first n of them in order with placement new of plain kinds
  // (no Text or Image) and then calls commit_tail(n). Until then the layer
  // is unchanged.
  RenderCommand* uninitialized_tail(size_type count) {
    if (count > capacity_ - size_) {
      grow_to(next_capacity(size_ + count));
    }
    return storage_.get() + size_;
  }
  void commit_tail(size_type written) noexcept { size_ += written; }

  friend bool operator==(const CommandLayer& a, const CommandLayer& b);

 private:
  struct Release {
    void operator()(RenderCommand* commands) const noexcept {
      ::operator delete(static_cast<void*>(commands));
    }
  };

  size_type next_capacity(size_type needed) const noexcept {
    const size_type doubled = capacity_ < 8 ? 16 : 2 * capacity_;
    return needed > doubled ? needed : doubled;
  }
  void grow_to(size_type count);
  void destroy_all() noexcept {
    if (may_own_heap_) {
      std::destroy_n(storage_.get(), size_);
      may_own_heap_ = false;
    }
  }

  std::unique_ptr<RenderCommand, Release> storage_;
  size_type size_ = 0;
  size_type capacity_ = 0;
  // False while every command is known to be a plain kind, whose destructor
  // does nothing.
  bool may_own_heap_ = false;
};

}  // namespace lumetracharts::render
