/*
 * Exercises ColumnVector, whose storage moves from the heap to mapped large pages once an array
 * reaches 2 MiB. The tests cross that size by direct construction and by growth, then check the
 * values, the alignment and, under AddressSanitizer, the unused tail of a mapping.
 */
#include "lumetracharts_core/column_allocator.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>

#include "lumetracharts_core/lod_index.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define COLUMN_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define COLUMN_TEST_ASAN 1
#endif
#endif
#if defined(COLUMN_TEST_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace lumetracharts::core {
namespace {

constexpr std::size_t kLargePage = std::size_t{2} << 20;
// 2097152 / 8 = 262144 doubles, so 262143 is the longest length tested that stays below one large
// page.
constexpr std::size_t kDoublesPerLargePage = kLargePage / sizeof(double);

std::uintptr_t address(const void* p) {
  return reinterpret_cast<std::uintptr_t>(p);
}

// Lengths on both sides of the size where arrays leave the heap, and one
// that ends inside its last large page.
TEST(ColumnAllocatorTest, KeepsValuesAndAlignmentAcrossTheLargePageSize) {
  for (const std::size_t n : {std::size_t{1}, kDoublesPerLargePage - 1, kDoublesPerLargePage,
                              kDoublesPerLargePage + 1, 3 * kDoublesPerLargePage + 5}) {
    SCOPED_TRACE(n);
    ColumnVector<double> values(n);
    std::iota(values.begin(), values.end(), 0.5);
    const ColumnVector<double> copy = values;
    EXPECT_EQ(copy, values);
#if defined(__linux__)
    if (n * sizeof(double) >= kLargePage) {
      EXPECT_EQ(address(copy.data()) % kLargePage, 0u);
    }
#endif
#if defined(COLUMN_TEST_ASAN)
    // The slack of a mapped array's last large page is out of bounds.
    EXPECT_FALSE(__asan_address_is_poisoned(values.data() + n - 1));
    // A length that exactly fills its pages has no slack, so the address just past its end says
    // nothing about poisoning and is left out.
    if (n * sizeof(double) >= kLargePage && n % kDoublesPerLargePage != 0) {
      EXPECT_TRUE(__asan_address_is_poisoned(values.data() + n));
    }
#endif
  }
}

TEST(ColumnAllocatorTest, GrowingPastTheLargePageSizeKeepsEveryValue) {
  ColumnVector<std::uint64_t> values;
  // 786432 values fill three large pages, so the repeated growth has to copy from heap storage
  // into mapped storage on the way.
  const std::size_t n = 3 * kLargePage / sizeof(std::uint64_t);
  for (std::size_t i = 0; i < n; ++i) {
    values.push_back(i * 7);
  }
  values.shrink_to_fit();
  for (std::size_t i = 0; i < n; ++i) {
    ASSERT_EQ(values[i], i * 7) << i;
  }
}

TEST(ColumnAllocatorTest, SummariesKeepTheirCacheLineAlignment) {
  // The second count takes more than one large page whatever the block's size, so both kinds of
  // storage are checked.
  for (const std::size_t n : {std::size_t{3}, kLargePage / sizeof(LodBlock) + 3}) {
    const ColumnVector<LodBlock> blocks(n);
    EXPECT_EQ(address(blocks.data()) % alignof(LodBlock), 0u) << n;
  }
}

}  // namespace
}  // namespace lumetracharts::core
