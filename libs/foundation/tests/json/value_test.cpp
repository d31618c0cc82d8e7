#include "foundation/json/value.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "foundation/json/arena.hpp"
#include "foundation/json/parse.hpp"
#include "foundation/json/write.hpp"

namespace torvelane::foundation::json {
namespace {

TEST(JsonValue, BuiltNumbersTakeTheirKindFromTheirSign) {
  EXPECT_EQ(Value(5).kind(), Kind::Uint64);
  EXPECT_EQ(Value(std::int64_t{0}).kind(), Kind::Uint64);
  EXPECT_EQ(Value(-5).kind(), Kind::Int64);
  EXPECT_EQ(Value(std::uint64_t{1} << 63).kind(), Kind::Uint64);
  EXPECT_EQ(Value(2.0).kind(), Kind::Double);
  EXPECT_EQ(Value(5), Value(std::uint8_t{5}));
  EXPECT_NE(Value(2), Value(2.0));

  EXPECT_EQ(Value(std::numeric_limits<std::uint64_t>::max()).get_int64(), std::nullopt);
  EXPECT_EQ(Value(-1).get_uint64(), std::nullopt);
  EXPECT_EQ(Value(2.0).get_uint64(), std::nullopt);
  EXPECT_EQ(Value(2.0).get_int64(), std::nullopt);
  EXPECT_EQ(Value(-7).get_double(), -7.0);
  EXPECT_EQ(Value("7").get_double(), std::nullopt);
  EXPECT_EQ(Value(true).get_bool(), true);
  EXPECT_EQ(Value(nullptr).get_bool(), std::nullopt);
  EXPECT_TRUE(Value(3).number_text().empty());
}

TEST(JsonValue, InsertOrAssignReplacesInPlaceAndAppendsNewKeys) {
  Object object;
  object.append("layout", Object{});
  object.append("grid", 1);
  object.append("crosshair", "x");
  object.insert_or_assign("grid", Array{Value(1), Value(2)});
  object.insert_or_assign("foo", nullptr);
  object.find("layout")->if_object()->insert_or_assign("bar", 2);
  EXPECT_EQ(to_compact(Value(object)), R"({"layout":{"bar":2},"grid":[1,2],"crosshair":"x","foo":null})");
  EXPECT_TRUE(object.contains("foo"));
  EXPECT_EQ(object.find("Foo"), nullptr);
}

// An object grown member by member past several capacities, then copied
// and moved between the heap and an arena: every member keeps its key, its
// value and its place, and whatever the object held before is dropped.
TEST(JsonValue, ObjectsKeepTheirMembersThroughGrowthCopiesAndMoves) {
  Object grown;
  for (int i = 0; i < 100; ++i)
    grown.append("key number " + std::to_string(i), "value " + std::to_string(i));
  const auto check = [](const Object& object) {
    ASSERT_EQ(object.size(), 100U);
    for (int i = 0; i < 100; ++i) {
      EXPECT_EQ(object[static_cast<std::size_t>(i)].key(), "key number " + std::to_string(i));
      EXPECT_EQ(object.find("key number " + std::to_string(i))->get_string(), "value " + std::to_string(i));
    }
  };
  check(grown);
  Arena arena;
  Object in_arena(grown, &arena);
  check(in_arena);
  Object replaced(&arena);
  replaced.append("old", "a string long enough to leave small storage");
  replaced = grown;
  check(replaced);
  EXPECT_EQ(replaced.get_allocator().resource(), &arena);
  // Moving between resources copies; within one it takes the storage.
  Object heap;
  heap.append("old", 1);
  heap = std::move(in_arena);
  check(heap);
  Object taken(std::move(heap));
  check(taken);
  EXPECT_TRUE(heap.empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(taken, grown);
  EXPECT_FALSE(taken == Object{});
}

TEST(JsonValue, CopiesIntoAnotherResourceAreDeepAndOutliveTheArena) {
  std::optional<Value> kept;
  {
    Arena arena;
    auto parsed = parse(R"({"name":"a string long enough to leave small storage","list":[{"px":"67000.25"},)"
                        R"(12345678901234567890123]})",
                        {}, &arena);
    ASSERT_TRUE(parsed);
    kept.emplace(*parsed);
    EXPECT_EQ(kept->get_allocator().resource(), std::pmr::get_default_resource());
    EXPECT_EQ(*kept, *parsed);
    // Moving into a value of another resource copies, leaving both whole.
    const Value::allocator_type default_allocator(std::pmr::get_default_resource());
    Value moved(default_allocator);
    moved = std::move(*parsed);
    EXPECT_EQ(moved, *kept);
  }
  // The arena is gone; under the sanitizers a copy that still used it would fault here.
  EXPECT_EQ(to_compact(*kept),
            R"({"name":"a string long enough to leave small storage","list":[{"px":"67000.25"},)"
            R"(12345678901234567890123]})");
  EXPECT_EQ((*kept->if_object())[1].value().if_array()->at(1).number_text(), "12345678901234567890123");
}

TEST(JsonValue, AssigningAPartOfItselfIsSafe) {
  auto value = parse(R"({"outer":{"inner":["a string long enough to leave small storage"]}})");
  ASSERT_TRUE(value);
  Value& root = *value;
  root = std::move(*root.if_object()->find("outer"));
  EXPECT_EQ(to_compact(root), R"({"inner":["a string long enough to leave small storage"]})");
  root = root.if_object()->find("inner")->if_array()->front();
  EXPECT_EQ(root.get_string(), "a string long enough to leave small storage");
}

TEST(JsonValue, EqualityIsDeepAndOrderSensitive) {
  const auto a = parse(R"({"a":1,"b":[true,null,"x"]})");
  const auto b = parse(R"({ "a" : 1 , "b" : [ true , null , "x" ] })");
  const auto reordered = parse(R"({"b":[true,null,"x"],"a":1})");
  const auto changed = parse(R"({"a":1,"b":[true,null,"y"]})");
  ASSERT_TRUE(a && b && reordered && changed);
  EXPECT_EQ(*a, *b);
  EXPECT_NE(*a, *reordered);
  EXPECT_NE(*a, *changed);
  // Numbers compare by value, not by spelling.
  EXPECT_EQ(*parse("1.50"), *parse("15e-1"));
}

}  // namespace
}  // namespace torvelane::foundation::json
