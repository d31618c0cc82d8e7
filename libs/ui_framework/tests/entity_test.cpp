/*
 * Checks how entities in a store notify observers, deliver events and end, with small structs as
 * their state and lambdas that log what reaches them. Changes go through update, whose context
 * queues notifications and events; the callbacks run once the outermost update ends, so the
 * expectations after an update need no waiting. A subscription lasts while its handle lives or
 * once it is detached, which is why some tests keep the handle and others call detach.
 */
#include "ui_framework/entity.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace torvelane::ui {
namespace {

struct Counter {
  int value = 0;
};
struct Changed {
  int to = 0;
};
struct Other {};

TEST(Entity, NotificationsWaitForTheOutermostUpdateAndCollapse) {
  EntityStore store;
  auto counter = store.create<Counter>();
  std::vector<int> seen;
  auto sub = store.observe<Counter>(counter, [&](const Entity<Counter>& c) {
    seen.push_back(c.read().value);
    return true;
  });
  // The nested update asks for a second notification while the value is 2, then the outer one goes
  // on to 3. The observer reads the state when it finally runs, so it logs a single 3 and never
  // sees 1 or 2.
  counter.update([&](Counter& c, EntityContext<Counter>& cx) {
    c.value = 1;
    cx.notify();
    counter.update([&](Counter& inner, EntityContext<Counter>& icx) {
      inner.value = 2;
      icx.notify();
    });
    EXPECT_TRUE(seen.empty()) << "observers ran inside the update";
    c.value = 3;
  });
  // Two notifies in one update reach the observer once, after all changes.
  EXPECT_EQ(seen, std::vector<int>{3});
  // Notifying without a change still runs the observer, so the same 3 is logged again.
  counter.update([](Counter&, EntityContext<Counter>& cx) { cx.notify(); });
  EXPECT_EQ(seen, (std::vector<int>{3, 3}));
}

TEST(Entity, ObserverEndsItselfAndDroppedSubscriptionStops) {
  EntityStore store;
  auto counter = store.create<Counter>();
  int self_ending = 0;
  int dropped = 0;
  // Returning false ends the observer. Of the four notifications in this test the first returns
  // true at 1, the second returns false at 2, and the last two no longer reach it.
  store.observe<Counter>(counter, [&](const Entity<Counter>&) { return ++self_ending < 2; }).detach();
  {
    // Not detached, so the handle ends this observer at the closing brace, after one notification.
    auto sub = store.observe<Counter>(counter, [&](const Entity<Counter>&) {
      ++dropped;
      return true;
    });
    counter.update([](Counter&, EntityContext<Counter>& cx) { cx.notify(); });
  }
  for (int i = 0; i < 3; ++i)
    counter.update([](Counter&, EntityContext<Counter>& cx) { cx.notify(); });
  EXPECT_EQ(self_ending, 2);
  EXPECT_EQ(dropped, 1);
}

TEST(Entity, EventsReachSubscribersOfTheirTypeOnlyAndEndWithTheEmitter) {
  EntityStore store;
  auto emitter = store.create<Counter>();
  auto listener = store.create<std::vector<int>>();
  // The subscription is returned out of update so that it can be detached here. The handler gets
  // the listener's own state as log.
  listener
      .update([&](std::vector<int>&, EntityContext<std::vector<int>>& cx) {
        return cx.subscribe<Changed, Counter>(
            emitter, [](std::vector<int>& log, const Entity<Counter>&, const Changed& e,
                        EntityContext<std::vector<int>>&) { log.push_back(e.to); });
      })
      .detach();
  int others = 0;
  store.subscribe<Other, Counter>(emitter, [&](const Entity<Counter>&, const Other&) { ++others; }).detach();
  emitter.update([](Counter&, EntityContext<Counter>& cx) {
    cx.emit(Changed{7});
    cx.emit(Changed{8});
  });
  EXPECT_EQ(listener.read(), (std::vector<int>{7, 8}));
  EXPECT_EQ(others, 0);

  // A subscriber whose own entity is gone is skipped; one of a released
  // emitter is gone with it.
  WeakEntity<Counter> weak = emitter.downgrade();
  // Nothing else here holds the emitter strongly, and the subscriptions above must not keep it
  // alive either.
  emitter = {};
  EXPECT_FALSE(weak.upgrade());
  EXPECT_FALSE(weak.update([](Counter&, EntityContext<Counter>&) {}));
}

TEST(Entity, CallbacksMayUpdateOtherEntitiesAndTheirEffectsJoinTheFlush) {
  EntityStore store;
  auto a = store.create<Counter>();
  auto b = store.create<Counter>();
  std::vector<std::string> order;
  store
      .observe<Counter>(a,
                        [&](const Entity<Counter>&) {
                          order.push_back("a");
                          // The notification of b waits until the running callback of a returns,
                          // so "a done" is logged before "b5".
                          b.update([](Counter& c, EntityContext<Counter>& cx) {
                            c.value = 5;
                            cx.notify();
                          });
                          order.push_back("a done");
                          return true;
                        })
      .detach();
  store
      .observe<Counter>(b,
                        [&](const Entity<Counter>& c) {
                          order.push_back("b" + std::to_string(c.read().value));
                          return true;
                        })
      .detach();
  a.update([](Counter&, EntityContext<Counter>& cx) { cx.notify(); });
  EXPECT_EQ(order, (std::vector<std::string>{"a", "a done", "b5"}));
}

TEST(Entity, CreateWithGivesTheStateAWeakHandleToItself) {
  struct Node {
    WeakEntity<Node> self;
  };
  EntityStore store;
  // The state is built while its entity is still being created, so the weak handle must already
  // carry the final id.
  auto node = store.create_with<Node>([](EntityContext<Node>& cx) { return Node{cx.weak()}; });
  EXPECT_EQ(node.read().self.id(), node.id());
  EXPECT_TRUE(node.read().self.upgrade() == node);
}

}  // namespace
}  // namespace torvelane::ui
