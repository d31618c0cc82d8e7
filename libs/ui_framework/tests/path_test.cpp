#include <gtest/gtest.h>

#include "ui_framework/path.hpp"

namespace torvelane::ui {
namespace {

TEST(Path, HoldsAtMostTheVertexLimitAndStaysWholeWhenRefused) {
  Path path({1, 2});
  const Point st{0, 1};
  for (std::size_t i = 0; i < MAX_PATH_VERTICES / 3; ++i) {
    const auto x = static_cast<float>(i);
    ASSERT_TRUE(path.push_triangle({Point{x, 0}, Point{x + 1, 5}, Point{x, -3}}, {st, st, st}));
  }
  EXPECT_EQ(path.vertices().size(), MAX_PATH_VERTICES);
  const auto refused = path.push_triangle({Point{-100, 0}, Point{0, 0}, Point{0, 1}}, {st, st, st});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), PathError::TooManyVertices);
  EXPECT_EQ(path.vertices().size(), MAX_PATH_VERTICES);
  EXPECT_EQ(path.bounds(), Bounds::from_corners({0, -3}, {static_cast<float>(MAX_PATH_VERTICES / 3), 5}));

  path.reset({7, 7});
  EXPECT_TRUE(path.empty());
  EXPECT_EQ(path.bounds(), (Bounds{{7, 7}, {}}));
  ASSERT_TRUE(path.push_triangle({Point{3, 4}, Point{5, 9}, Point{4, 4}}, {st, st, st}));
  EXPECT_EQ(path.bounds(), Bounds::from_corners({3, 4}, {5, 9}));
}

}  // namespace
}  // namespace torvelane::ui
