#include "foundation/json/arena.hpp"

#include <gtest/gtest.h>

#include <cstdint>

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
  EXPECT_GE(arena.used(), 1011u);
}

TEST(JsonArena, ResetKeepsMemorySoTheSameRoundNeedsNoNewBlock) {
  Arena arena(256);
  for (int i = 0; i < 100; ++i)
    EXPECT_NE(arena.allocate(100, 8), nullptr);
  const std::size_t grown = arena.capacity();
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

}  // namespace
}  // namespace torvelane::foundation::json
