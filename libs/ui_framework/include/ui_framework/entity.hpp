// Entities: typed state owned by the UI thread, reached through strong
// (Entity<T>) and weak (WeakEntity<T>) handles. An entity changes inside
// `update`; the notifications and events raised there are queued and run when
// the outermost update ends, so observers never see a half-done change and a
// callback may update other entities (its effects join the same flush).
//
// `observe` runs a callback after every `notify` of an entity until the
// callback returns false or its Subscription is dropped; `subscribe` receives
// the typed events the entity `emit`s. Both registrations end with the
// observed entity. Everything here is UI-thread only.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <typeindex>
#include <utility>

#include "ui_framework/executor.hpp"

namespace torvelane::ui {

struct EntityId {
  std::uint64_t value = 0;
  friend bool operator==(const EntityId&, const EntityId&) = default;
  friend auto operator<=>(const EntityId&, const EntityId&) = default;
};

// Dropping a subscription ends it; detach() keeps it for as long as the
// entity it watches lives.
using Subscription = Task;

class EntityStore;

namespace detail {
struct StoreState;

struct EntityCellBase {
  EntityId id;
  std::weak_ptr<StoreState> store;
  EntityCellBase(EntityId i, std::weak_ptr<StoreState> s) : id(i), store(std::move(s)) {}
  virtual ~EntityCellBase();
  EntityCellBase(const EntityCellBase&) = delete;
  EntityCellBase& operator=(const EntityCellBase&) = delete;
};

// The state is built after the cell, so that a state built by create_with
// can already hold a weak handle to its own entity.
template <typename T>
struct EntityCell final : EntityCellBase {
  std::optional<T> value;
  using EntityCellBase::EntityCellBase;
  T& get() { return *value; }
};

// The store's own side, shared by the entities' cells so that a cell that
// outlives the store (held by a closure, say) can still be destroyed safely.
struct StoreState {
  EntityStore* owner = nullptr;
};
}  // namespace detail

template <typename T>
class EntityContext;
template <typename T>
class WeakEntity;

template <typename T>
class Entity {
 public:
  Entity() = default;
  explicit Entity(std::shared_ptr<detail::EntityCell<T>> cell) : cell_(std::move(cell)) {}

  EntityId id() const { return cell_ ? cell_->id : EntityId{}; }
  explicit operator bool() const { return static_cast<bool>(cell_); }
  const T& read() const { return cell_->get(); }
  WeakEntity<T> downgrade() const;

  // Runs `f(state, cx)` and returns its result; effects raised inside run
  // when the outermost update ends.
  template <typename F>
  decltype(auto) update(F&& f) const;

  friend bool operator==(const Entity& a, const Entity& b) { return a.cell_ == b.cell_; }
  const std::shared_ptr<detail::EntityCell<T>>& cell() const { return cell_; }

 private:
  std::shared_ptr<detail::EntityCell<T>> cell_;
};

template <typename T>
class WeakEntity {
 public:
  WeakEntity() = default;
  explicit WeakEntity(const std::shared_ptr<detail::EntityCell<T>>& cell)
      : cell_(cell), id_(cell ? cell->id : EntityId{}) {}
  EntityId id() const { return id_; }
  // An empty handle once the entity has been released.
  Entity<T> upgrade() const { return Entity<T>(cell_.lock()); }
  // Runs the update when the entity still lives; returns whether it did.
  template <typename F>
  bool update(F&& f) const {
    if (Entity<T> strong = upgrade()) {
      strong.update(std::forward<F>(f));
      return true;
    }
    return false;
  }

 private:
  std::weak_ptr<detail::EntityCell<T>> cell_;
  EntityId id_;
};

template <typename T>
WeakEntity<T> Entity<T>::downgrade() const {
  return WeakEntity<T>(cell_);
}

class EntityStore {
 public:
  EntityStore();
  ~EntityStore();
  EntityStore(const EntityStore&) = delete;
  EntityStore& operator=(const EntityStore&) = delete;

  template <typename T, typename... Args>
  Entity<T> create(Args&&... args) {
    auto cell = std::make_shared<detail::EntityCell<T>>(EntityId{++next_id_}, state_);
    cell->value.emplace(std::forward<Args>(args)...);
    return Entity<T>(std::move(cell));
  }
  // Builds the state with a context for the new entity, so that it can
  // subscribe to others or keep a weak handle to itself.
  template <typename T, typename Build>
  Entity<T> create_with(Build&& build);

  // Updates nest; the outermost end flushes the queued effects.
  void begin_update() { ++depth_; }
  void end_update();

  void notify(EntityId id);
  template <typename E>
  void emit(EntityId id, E event) {
    queue_event(id, std::type_index(typeid(E)), std::make_shared<E>(std::move(event)));
  }

  // `callback` runs after each notify of `id` until it returns false.
  Subscription observe(EntityId id, std::function<bool()> callback);
  template <typename T>
  Subscription observe(const Entity<T>& entity, std::function<bool(const Entity<T>&)> callback) {
    WeakEntity<T> weak = entity.downgrade();
    return observe(entity.id(), [weak, callback = std::move(callback)]() {
      Entity<T> strong = weak.upgrade();
      return strong && callback(strong);
    });
  }
  template <typename E, typename T>
  Subscription subscribe(const Entity<T>& entity, std::function<void(const Entity<T>&, const E&)> callback) {
    WeakEntity<T> weak = entity.downgrade();
    return subscribe_erased(entity.id(), std::type_index(typeid(E)),
                            [weak, callback = std::move(callback)](const void* event) {
                              if (Entity<T> strong = weak.upgrade())
                                callback(strong, *static_cast<const E*>(event));
                            });
  }
  // Every notify of any entity, after its own observers (windows use it to
  // redraw when a view they show changed).
  Subscription on_any_notify(std::function<void(EntityId)> callback);

  // Called by a cell's destructor: its registrations go with it.
  void release(EntityId id);

  bool updating() const { return depth_ > 0; }

 private:
  void queue_event(EntityId id, std::type_index type, std::shared_ptr<const void> event);
  Subscription subscribe_erased(EntityId id, std::type_index type, std::function<void(const void*)> callback);
  void flush();

  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::shared_ptr<detail::StoreState> state_;
  std::uint64_t next_id_ = 0;
  int depth_ = 0;
};

template <typename T>
class EntityContext {
 public:
  EntityContext(EntityStore& store, WeakEntity<T> self) : store_(store), self_(std::move(self)) {}

  EntityStore& store() { return store_; }
  EntityId id() const { return self_.id(); }
  WeakEntity<T> weak() const { return self_; }
  Entity<T> handle() const { return self_.upgrade(); }

  void notify() { store_.notify(self_.id()); }
  template <typename E>
  void emit(E event) {
    store_.emit(self_.id(), std::move(event));
  }

  // The callback gets this entity's state; it is skipped once this entity
  // is gone, and the subscription ends then too.
  template <typename U>
  Subscription observe(const Entity<U>& other,
                       std::function<bool(T&, const Entity<U>&, EntityContext<T>&)> callback) {
    WeakEntity<T> self = self_;
    return store_.observe<U>(other, [self, callback = std::move(callback)](const Entity<U>& observed) {
      Entity<T> me = self.upgrade();
      if (!me)
        return false;
      return me.update([&](T& state, EntityContext<T>& cx) { return callback(state, observed, cx); });
    });
  }
  template <typename E, typename U>
  Subscription subscribe(const Entity<U>& other,
                         std::function<void(T&, const Entity<U>&, const E&, EntityContext<T>&)> callback) {
    WeakEntity<T> self = self_;
    return store_.subscribe<E, U>(
        other, [self, callback = std::move(callback)](const Entity<U>& emitter, const E& event) {
          self.update([&](T& state, EntityContext<T>& cx) { callback(state, emitter, event, cx); });
        });
  }

 private:
  EntityStore& store_;
  WeakEntity<T> self_;
};

template <typename T>
template <typename F>
decltype(auto) Entity<T>::update(F&& f) const {
  auto store_state = cell_->store.lock();
  EntityStore& store = *store_state->owner;
  EntityContext<T> cx(store, downgrade());
  store.begin_update();
  struct End {
    EntityStore& s;
    ~End() { s.end_update(); }
  } end{store};
  return std::forward<F>(f)(cell_->get(), cx);
}

template <typename T, typename Build>
Entity<T> EntityStore::create_with(Build&& build) {
  auto cell = std::make_shared<detail::EntityCell<T>>(EntityId{++next_id_}, state_);
  begin_update();
  struct End {
    EntityStore& s;
    ~End() { s.end_update(); }
  } end{*this};
  EntityContext<T> cx(*this, WeakEntity<T>(cell));
  cell->value.emplace(std::forward<Build>(build)(cx));
  return Entity<T>(std::move(cell));
}

}  // namespace torvelane::ui
