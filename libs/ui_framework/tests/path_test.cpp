/*
 * Checks that a Path accepts triangles up to MAX_PATH_VERTICES and that a refused push changes
 * neither its vertex count nor its bounds. Single triangles and whole meshes are tried in turn,
 * each filling the path to exactly the limit. The bounds are compared along the way because they
 * build up from one accepted push to the next.
 */
#include <gtest/gtest.h>

#include <vector>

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
  // The x of -100 lies outside the present bounds, so growing them before the limit check would
  // show below.
  const auto refused = path.push_triangle({Point{-100, 0}, Point{0, 0}, Point{0, 1}}, {st, st, st});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), PathError::TooManyVertices);
  EXPECT_EQ(path.vertices().size(), MAX_PATH_VERTICES);
  EXPECT_EQ(path.bounds(), Bounds::from_corners({0, -3}, {static_cast<float>(MAX_PATH_VERTICES / 3), 5}));

  path.reset({7, 7});
  EXPECT_TRUE(path.empty());
  EXPECT_EQ(path.bounds(), (Bounds{{7, 7}, {}}));
  ASSERT_TRUE(path.push_triangle({Point{3, 4}, Point{5, 9}, Point{4, 4}}, {st, st, st}));
  // The start point (7, 7) does not count towards the bounds; if it did, they would reach x = 7
  // instead of 5.
  EXPECT_EQ(path.bounds(), Bounds::from_corners({3, 4}, {5, 9}));
}

TEST(Path, AMeshGoesInWholeOrNotAtAll) {
  Path path({0, 0});
  const Point st{0, 1};
  const std::vector<PathVertex> mesh{{{2, 1}, st}, {{6, 1}, st}, {{6, 8}, st},
                                     {{2, 1}, st}, {{6, 8}, st}, {{-1, 8}, st}};
  ASSERT_TRUE(path.push_triangles(mesh));
  EXPECT_EQ(path.vertices().size(), 6U);
  EXPECT_EQ(path.bounds(), Bounds::from_corners({-1, 1}, {6, 8}));
  EXPECT_EQ(path.vertices()[5].position, (Point{-1, 8}));

  // One vertex short of the limit's room: the whole mesh is refused.
  std::vector<PathVertex> big(MAX_PATH_VERTICES - 3, PathVertex{{100, 100}, st});
  const auto refused = path.push_triangles(big);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), PathError::TooManyVertices);
  EXPECT_EQ(path.vertices().size(), 6U);
  EXPECT_EQ(path.bounds(), Bounds::from_corners({-1, 1}, {6, 8}));
  // With 6 vertices already held, this mesh fills the path exactly, and a full path is still
  // allowed.
  big.resize(MAX_PATH_VERTICES - 6);
  ASSERT_TRUE(path.push_triangles(big));
  EXPECT_EQ(path.vertices().size(), MAX_PATH_VERTICES);
  EXPECT_EQ(path.bounds(), Bounds::from_corners({-1, 1}, {100, 100}));
}

}  // namespace
}  // namespace torvelane::ui
