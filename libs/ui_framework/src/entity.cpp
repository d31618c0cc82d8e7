/*
 * Queues entity notifications and typed events and delivers them to registered callbacks. An
 * effect raised outside any update is flushed at once; inside one it waits until the outermost
 * end_update brings depth_ to zero. Each registration shares a TaskState with the Subscription
 * handed back, and an entry whose cancelled flag is set is skipped and later dropped by flush. The
 * queue and lists have no lock, so calls must not overlap across threads.
 */
#include "ui_framework/entity.hpp"

#include <map>
#include <vector>

namespace torvelane::ui {

namespace detail {
// A cell can outlive its store: the owner pointer is null by then, and there are no lists left to
// release.
EntityCellBase::~EntityCellBase() {
  if (auto s = store.lock(); s && s->owner != nullptr)
    s->owner->release(id);
}
}  // namespace detail

namespace {
// The callback returns false to end its own registration.
struct Observer {
  std::shared_ptr<detail::TaskState> state;
  std::function<bool()> callback;
};
struct Subscriber {
  std::shared_ptr<detail::TaskState> state;
  std::type_index type;
  std::function<void(const void*)> callback;
};
struct AnyObserver {
  std::shared_ptr<detail::TaskState> state;
  std::function<void(EntityId)> callback;
};
// Only Emit uses type and event; a Notify carries void and null. The shared pointer keeps the
// event's value alive until its subscribers have run.
struct Effect {
  enum class Kind : std::uint8_t { Notify, Emit };
  Kind kind = Kind::Notify;
  EntityId id;
  std::type_index type = std::type_index(typeid(void));
  std::shared_ptr<const void> event;
};

bool live(const std::shared_ptr<detail::TaskState>& state) {
  return !state->cancelled.load(std::memory_order_acquire);
}
}  // namespace

struct EntityStore::Impl {
  // Lists hold shared entries so a flush can walk a snapshot while callbacks
  // add or end registrations.
  std::map<EntityId, std::vector<std::shared_ptr<Observer>>> observers;
  std::map<EntityId, std::vector<std::shared_ptr<Subscriber>>> subscribers;
  std::vector<std::shared_ptr<AnyObserver>> any;
  // The queue runs from `effects_head`; a flush empties it keeping its
  // storage, and so do the snapshots, so a steady stream of updates
  // allocates nothing here.
  std::vector<Effect> effects;
  // Index of the next effect to handle; those before it have already been moved out.
  std::size_t effects_head = 0;
  std::vector<std::shared_ptr<Observer>> observer_snapshot;
  std::vector<std::shared_ptr<Subscriber>> subscriber_snapshot;
  std::vector<std::shared_ptr<AnyObserver>> any_snapshot;
  bool flushing = false;
};

EntityStore::EntityStore() : impl_(std::make_unique<Impl>()), state_(std::make_shared<detail::StoreState>()) {
  state_->owner = this;
}

EntityStore::~EntityStore() {
  state_->owner = nullptr;
}

void EntityStore::end_update() {
  if (--depth_ == 0)
    flush();
}

// The search starts at effects_head, so the effect being delivered doesn't count: an observer that
// notifies its own entity gets another round. A collapsed notify keeps the earlier place, so
// notify, event, notify on one entity delivers the notify first, then the event.
void EntityStore::notify(EntityId id) {
  // Repeated notifies of one entity within one flush collapse into one.
  for (std::size_t i = impl_->effects_head; i < impl_->effects.size(); ++i)
    if (impl_->effects[i].kind == Effect::Kind::Notify && impl_->effects[i].id == id)
      return;
  impl_->effects.push_back({Effect::Kind::Notify, id, std::type_index(typeid(void)), nullptr});
  if (depth_ == 0)
    flush();
}

// Events are never collapsed: two equal ones are delivered twice, in order.
void EntityStore::queue_event(EntityId id, std::type_index type, std::shared_ptr<const void> event) {
  impl_->effects.push_back({Effect::Kind::Emit, id, type, std::move(event)});
  if (depth_ == 0)
    flush();
}

// An observer added by a callback of the same entity misses the notify in progress, whose snapshot
// is already taken.
Subscription EntityStore::observe(EntityId id, std::function<bool()> callback) {
  auto state = std::make_shared<detail::TaskState>();
  impl_->observers[id].push_back(std::make_shared<Observer>(Observer{state, std::move(callback)}));
  return Subscription(std::move(state));
}

Subscription EntityStore::subscribe_erased(EntityId id, std::type_index type,
                                           std::function<void(const void*)> callback) {
  auto state = std::make_shared<detail::TaskState>();
  impl_->subscribers[id].push_back(
      std::make_shared<Subscriber>(Subscriber{state, type, std::move(callback)}));
  return Subscription(std::move(state));
}

Subscription EntityStore::on_any_notify(std::function<void(EntityId)> callback) {
  auto state = std::make_shared<detail::TaskState>();
  impl_->any.push_back(std::make_shared<AnyObserver>(AnyObserver{state, std::move(callback)}));
  return Subscription(std::move(state));
}

// Safe to reach from a running callback, because the flush's snapshot still shares ownership of
// the entries erased here.
void EntityStore::release(EntityId id) {
  impl_->observers.erase(id);
  impl_->subscribers.erase(id);
}

void EntityStore::flush() {
  if (impl_->flushing)
    return;
  impl_->flushing = true;
  // Callbacks run as updates of their own, so what they raise is queued
  // behind the current effect and handled by this same loop.
  ++depth_;
  // The size is read afresh on each turn, since callbacks may append effects.
  while (impl_->effects_head < impl_->effects.size()) {
    // Moved out rather than referenced: an append from a callback may reallocate the vector.
    Effect effect = std::move(impl_->effects[impl_->effects_head++]);
    switch (effect.kind) {
      case Effect::Kind::Notify: {
        auto it = impl_->observers.find(effect.id);
        if (it != impl_->observers.end()) {
          auto& snapshot = impl_->observer_snapshot;
          snapshot.assign(it->second.begin(), it->second.end());
          for (const auto& o : snapshot) {
            // Tested just before each call, so an observer cancelled by an earlier one in the same
            // round doesn't run.
            if (!live(o->state))
              continue;
            if (!o->callback())
              o->state->cancelled.store(true, std::memory_order_release);
          }
          snapshot.clear();
          // Looked up again because a callback may have released the entity, which would leave the
          // first iterator dangling.
          if (auto again = impl_->observers.find(effect.id); again != impl_->observers.end())
            std::erase_if(again->second, [](const auto& o) { return !live(o->state); });
        }
        auto& any = impl_->any_snapshot;
        any.assign(impl_->any.begin(), impl_->any.end());
        // These run for every notify, after the entity's own observers and even when it has none.
        for (const auto& o : any)
          if (live(o->state))
            o->callback(effect.id);
        any.clear();
        std::erase_if(impl_->any, [](const auto& o) { return !live(o->state); });
        break;
      }
      case Effect::Kind::Emit: {
        auto it = impl_->subscribers.find(effect.id);
        if (it == impl_->subscribers.end())
          break;
        auto& snapshot = impl_->subscriber_snapshot;
        snapshot.assign(it->second.begin(), it->second.end());
        // The type must match exactly, as the callback receives an untyped pointer to the event.
        for (const auto& s : snapshot)
          if (live(s->state) && s->type == effect.type)
            s->callback(effect.event.get());
        snapshot.clear();
        // A fresh lookup for the same reason as with observers: the list may be gone by now.
        if (auto again = impl_->subscribers.find(effect.id); again != impl_->subscribers.end())
          std::erase_if(again->second, [](const auto& s) { return !live(s->state); });
        break;
      }
    }
  }
  impl_->effects.clear();
  impl_->effects_head = 0;
  // Lowered directly instead of through end_update, which would start another flush.
  --depth_;
  impl_->flushing = false;
}

}  // namespace torvelane::ui
