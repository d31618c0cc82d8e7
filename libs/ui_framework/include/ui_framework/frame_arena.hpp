// Where the elements of a frame live. A window rebuilds its element tree
// every frame; while it draws, the elements and the lists inside them are
// carved from an arena that the frame's tree holds, and the arena's blocks
// are handed out again once that tree is gone, so that a steady window
// asks the heap for nothing to build its tree. Outside a frame (a measure,
// a test building elements by hand) they come from the heap as ever.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <memory_resource>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace torvelane::ui {

// Bump allocation over blocks kept from frame to frame; deallocation is a
// no-op and reset() makes every block free again. UI thread only.
class FrameArena final : public std::pmr::memory_resource {
 public:
  FrameArena() = default;
  FrameArena(const FrameArena&) = delete;
  FrameArena& operator=(const FrameArena&) = delete;
  ~FrameArena() override;

  // Everything handed out is free again; its blocks stay. Under
  // AddressSanitizer the blocks are poisoned until handed out anew, so a
  // use of an element after its frame is reported.
  void reset();
  // The blocks the arena holds, and the bytes handed out since the last reset.
  std::size_t blocks() const { return blocks_.size(); }
  std::size_t used() const { return used_; }

 private:
  struct Block {
    std::unique_ptr<std::byte[]> bytes;
    std::size_t size = 0;
  };
  void* do_allocate(std::size_t bytes, std::size_t alignment) override;
  void do_deallocate(void*, std::size_t, std::size_t) override {}
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

  std::vector<Block> blocks_;
  std::size_t current_ = 0;  // the block being carved
  std::size_t offset_ = 0;   // into it
  std::size_t used_ = 0;
};

// The arena of the frame being drawn on this thread, if any.
FrameArena* current_frame_arena();

// Makes `arena` the current frame's arena until destroyed, then restores
// the one before (none, unless frames nest).
class FrameArenaScope {
 public:
  explicit FrameArenaScope(FrameArena* arena);
  ~FrameArenaScope();
  FrameArenaScope(const FrameArenaScope&) = delete;
  FrameArenaScope& operator=(const FrameArenaScope&) = delete;

 private:
  FrameArena* previous_;
};

// What an element's lists allocate from: the current frame's arena, else the heap.
inline std::pmr::memory_resource* element_memory() {
  if (FrameArena* arena = current_frame_arena())
    return arena;
  return std::pmr::new_delete_resource();
}

// A list inside an element: in the frame's arena while a frame is drawn.
template <typename T>
using ElementList = std::pmr::vector<T>;

// A text an element holds (a label, an asset path, a listener's captured
// text): in the frame's arena while a frame is drawn. A copy made from it
// (std::string(view), or a copy of the pmr string) is the heap's again, so
// what outlives the frame never points into the arena.
using ElementString = std::pmr::string;
inline ElementString element_string(std::string_view text) {
  return ElementString(text, element_memory());
}

// A listener held by an element: a callable kept where the element's lists
// are (in the frame's arena while a frame is drawn), so that a lambda with
// captures costs the heap nothing. Move-only; empty when made from nothing
// or from an empty std::function.
template <typename Signature>
class ElementFn;

template <typename R, typename... Args>
class ElementFn<R(Args...)> {
 public:
  ElementFn() = default;
  ElementFn(std::nullptr_t) {}
  template <
      typename F, typename D = std::decay_t<F>,
      typename = std::enable_if_t<!std::is_same_v<D, ElementFn> && std::is_invocable_r_v<R, D&, Args...>>>
  ElementFn(F&& f) {
    if constexpr (std::is_pointer_v<D> || std::is_member_pointer_v<D> ||
                  std::is_constructible_v<bool, const D&>) {
      if (!static_cast<bool>(f))
        return;
    }
    memory_ = element_memory();
    void* p = memory_->allocate(sizeof(Model<D>), alignof(Model<D>));
    try {
      object_ = ::new (p) Model<D>(std::forward<F>(f));
    } catch (...) {
      memory_->deallocate(p, sizeof(Model<D>), alignof(Model<D>));
      throw;
    }
  }
  ElementFn(ElementFn&& other) noexcept
      : object_(std::exchange(other.object_, nullptr)), memory_(other.memory_) {}
  ElementFn& operator=(ElementFn&& other) noexcept {
    if (this != &other) {
      reset();
      object_ = std::exchange(other.object_, nullptr);
      memory_ = other.memory_;
    }
    return *this;
  }
  ElementFn(const ElementFn&) = delete;
  ElementFn& operator=(const ElementFn&) = delete;
  ~ElementFn() { reset(); }

  R operator()(Args... args) const { return object_->call(std::forward<Args>(args)...); }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  struct Concept {
    virtual ~Concept() = default;
    virtual R call(Args... args) = 0;
    virtual void destroy(std::pmr::memory_resource& memory) = 0;
  };
  template <typename F>
  struct Model final : Concept {
    template <typename G>
    explicit Model(G&& g) : f(std::forward<G>(g)) {}
    R call(Args... args) override { return std::invoke(f, std::forward<Args>(args)...); }
    void destroy(std::pmr::memory_resource& memory) override {
      this->~Model();
      memory.deallocate(this, sizeof(Model), alignof(Model));
    }
    F f;
  };
  void reset() {
    if (object_ != nullptr)
      std::exchange(object_, nullptr)->destroy(*memory_);
  }

  Concept* object_ = nullptr;
  std::pmr::memory_resource* memory_ = nullptr;
};

}  // namespace torvelane::ui
