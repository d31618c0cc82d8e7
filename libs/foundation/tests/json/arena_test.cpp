/*
 * Tests the bump-style Arena and the ArenaParser that keeps its documents in one. The arena tests
 * follow used() and capacity() through allocation, adoption of a foreign block and reset(), which
 * empties the arena but keeps its memory for the next round. The parser tests check when an
 * overgrown arena is given up, and that a failed parse or clear() leaves no document behind.
 */
#include "foundation/json/arena.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <string>

#include "foundation/json/arena_parser.hpp"

namespace torvelane::foundation::json {
namespace {

TEST(JsonArena, HandsOutAlignedDistinctMemory) {
  Arena arena(256);
  void* a = arena.allocate(3, 1);
  void* b = arena.allocate(8, 8);
  void* c = arena.allocate(1000, 64);  // larger than the first block
  EXPECT_NE(a, b);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b) % 8, 0u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(c) % 64, 0u);
  // 3 + 8 + 1000 = 1011 bytes were requested; padding for alignment may add to that.
  EXPECT_GE(arena.used(), 1011u);
}

TEST(JsonArena, ResetKeepsMemorySoTheSameRoundNeedsNoNewBlock) {
  Arena arena(256);
  for (int i = 0; i < 100; ++i)
    EXPECT_NE(arena.allocate(100, 8), nullptr);
  const std::size_t grown = arena.capacity();
  // A hundred allocations of 100 bytes need at least 10000 bytes, far beyond the first block of
  // 256.
  EXPECT_GE(grown, 10000u);
  arena.reset();
  EXPECT_EQ(arena.used(), 0u);
  EXPECT_EQ(arena.capacity(), grown);
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 100; ++i)
      EXPECT_NE(arena.allocate(100, 8), nullptr);
    EXPECT_EQ(arena.capacity(), grown);
    arena.reset();
  }
}

TEST(JsonArena, AdoptedMemoryCountsAsUsedAndGoesWithTheArena) {
  Arena arena(256);
  void* first = arena.allocate(100, 8);
  constexpr std::size_t kBytes = 4096;
  // The arena will free this block itself, so it must come from the same resource, with the size
  // and alignment that are passed to adopt().
  auto* adopted = static_cast<std::byte*>(std::pmr::new_delete_resource()->allocate(kBytes, 8));
  arena.adopt(adopted, kBytes, 8);
  EXPECT_GE(arena.used(), 100 + kBytes);
  EXPECT_GE(arena.capacity(), 256 + kBytes);
  // The block being filled goes on where it was.
  auto* second = static_cast<std::byte*>(arena.allocate(8, 8));
  // The first allocation took 100 bytes; rounding up to a multiple of 8 puts the next one at
  // offset 104.
  EXPECT_EQ(second, static_cast<std::byte*>(first) + 104);
  // The next round fits in the merged memory; the sanitizers see the
  // adopted block freed as it was allocated.
  arena.reset();
  EXPECT_EQ(arena.used(), 0U);
  const std::size_t merged = arena.capacity();
  EXPECT_NE(arena.allocate(kBytes, 8), nullptr);
  EXPECT_EQ(arena.capacity(), merged);
}

TEST(JsonArenaParser, KeepsItsArenaUntilOneDocumentGrowsItPastTheKeptSize) {
  // KeepAll makes the repeated "a" count twice, hence the size of 2 below.
  ArenaParser parser(ParseOptions{128, RepeatedKey::KeepAll});
  ASSERT_TRUE(parser.parse(R"({"a":1,"a":2})"));
  EXPECT_EQ(parser.document()->if_object()->size(), 2u);
  const std::size_t small = parser.arena_capacity();

  std::string huge = "[\"";
  // A single string one byte longer than the kept size is enough to push the arena past it.
  huge.append(ARENA_KEEP_BYTES + 1, 'x');
  huge += "\"]";
  ASSERT_TRUE(parser.parse(huge));
  EXPECT_GT(parser.arena_capacity(), ARENA_KEEP_BYTES);

  // The oversized arena is still there after the huge parse, because its document lives in it. The
  // next parse gives it up and returns to the earlier capacity.
  const auto next = parser.parse("[true]");
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, parser.document());
  EXPECT_EQ(parser.arena_capacity(), small);
}

TEST(JsonArenaParser, AFailedParseLeavesNoDocumentAndNamesTheFault) {
  // A depth limit of 2 lets "[]" pass and refuses "[[[]]]" at its third bracket.
  ArenaParser parser(ParseOptions{2, RepeatedKey::Reject});
  ASSERT_TRUE(parser.parse("[]"));
  const auto deep = parser.parse("[[[]]]");
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().code, ParseErrorCode::TooDeep);
  // The document of the earlier successful parse is gone as well, not just the failed one.
  EXPECT_EQ(parser.document(), nullptr);
  const auto repeated = parser.parse(R"({"k":1,"k":2})");
  ASSERT_FALSE(repeated);
  EXPECT_EQ(repeated.error().code, ParseErrorCode::RepeatedKey);
  ASSERT_TRUE(parser.parse("{}"));
  parser.clear();
  EXPECT_EQ(parser.document(), nullptr);
}

}  // namespace
}  // namespace torvelane::foundation::json
