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

// Growth moves the elements by their bytes; an element appended from the
// array itself must be read before its old storage goes.
TEST(JsonValue, ArraysGrowCopyAndMoveAsVectorsDo) {
  Array grown;
  grown.emplace_back("a string long enough to leave small storage");
  for (int i = 0; grown.size() < 100; ++i) {
    if (grown.size() == grown.capacity())
      grown.push_back(grown.front());
    else
      grown.emplace_back(i);
  }
  std::size_t copies = 0;
  for (const Value& element : grown)
    copies += element == grown.front() ? 1 : 0;
  EXPECT_GE(copies, 5U);  // one for each time it was full
  EXPECT_EQ(grown.back().kind(), Kind::Uint64);

  Arena arena;
  Array in_arena(grown, &arena);
  EXPECT_EQ(in_arena, grown);
  EXPECT_EQ(in_arena.get_allocator().resource(), &arena);
  EXPECT_EQ(in_arena[0].get_allocator().resource(), &arena);
  // Moving between resources copies; within one it takes the storage.
  Array heap{Value(1), Value("x")};
  heap = std::move(in_arena);
  EXPECT_EQ(heap, grown);
  EXPECT_EQ(heap[0].get_allocator().resource(), std::pmr::get_default_resource());
  const Value* storage = heap.data();
  Array taken(std::move(heap));
  EXPECT_EQ(taken.data(), storage);
  EXPECT_TRUE(heap.empty());  // NOLINT(bugprone-use-after-move)

  taken.pop_back();
  EXPECT_EQ(taken.size(), 99U);
  EXPECT_NE(taken, grown);
  taken.clear();
  EXPECT_TRUE(taken.empty());
  EXPECT_EQ(Array{}, taken);
}

// A number's text is kept in the value up to 14 bytes and on its resource
// beyond; either way it survives copies, moves and assignments between the
// heap and an arena.
TEST(JsonValue, NumberTextsOfEveryLengthSurviveCopiesAndMoves) {
  for (const std::string_view text :
       {"7", "-1234567890123", "12345678901234", "123456789012345", "1.2345678901234",
        "-1.2345678901234e-300", "18446744073709551615", "123456789012345678901234567890"}) {
    SCOPED_TRACE(text);
    Arena arena;
    const auto on_heap = Value::number(text);
    const auto in_arena = Value::number(text, &arena);
    ASSERT_TRUE(on_heap && in_arena);
    EXPECT_EQ(on_heap->number_text(), text);
    EXPECT_EQ(in_arena->number_text(), text);
    const Value copied(*in_arena);
    Value moved(std::move(*Value::number(text)));
    Value assigned{Value::allocator_type(&arena)};
    assigned = *on_heap;
    Value replaced = *on_heap;
    replaced = std::move(assigned);
    for (const Value* value :
         {&copied, static_cast<const Value*>(&moved), static_cast<const Value*>(&replaced)}) {
      EXPECT_EQ(value->number_text(), text);
      EXPECT_EQ(*value, *on_heap);
    }
    EXPECT_EQ(replaced.get_allocator().resource(), std::pmr::get_default_resource());
  }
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
  EXPECT_EQ((*(*kept->if_object())[1].value().if_array())[1].number_text(), "12345678901234567890123");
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
