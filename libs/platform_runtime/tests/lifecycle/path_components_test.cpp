#include "platform_runtime/lifecycle/path_components.hpp"

#include <gtest/gtest.h>

namespace torvelane::platform_runtime {
namespace {

using namespace std::string_view_literals;

// A control character, a NUL above all, would not survive as part of a name:
// cut at the NUL, "app\0.exe" would name "app".
TEST(PathComponents, SafeRelativePathsAreNormalNamesOnly) {
  struct Case {
    std::string_view text;
    bool safe;
  };
  constexpr Case kCases[] = {
      {"bin/app.exe", true},
      {"a\\b", true},
      {"a/./b", true},
      {"a//b/", true},
      {"", false},
      {"/a", false},
      {"\\x", false},
      {"C:a", false},
      {"C:\\x", false},
      {"\\\\server\\share\\x", false},
      {"..\\a", false},
      {"a/../b", false},
      {"../x", false},
      {"./a", false},
      {".", false},
      {"a/..", false},
      {"app\0.exe"sv, false},
      {"bin/a\tb", false},
      {"a\x1f", false},
      {"a\x7f/b", false},
      {"caf\xc3\xa9", true},
      {"a b/\xe2\x82\xac", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_safe_relative_path(c.text), c.safe);
  }
}

TEST(PathComponents, ComparesBothKindsOfPathByComponents) {
  EXPECT_EQ(compare_relative_paths("a/b", "a\\b"), std::strong_ordering::equal);
  EXPECT_EQ(compare_relative_paths("a/b", "a.b"),
            std::strong_ordering::less);  // "a" is a proper prefix of "a.b"
  EXPECT_EQ(compare_relative_paths("A.exe", "a.exe"), std::strong_ordering::less);
  EXPECT_TRUE(same_host_path("/a/b/", "/a//b"));
  EXPECT_TRUE(same_host_path("/a/./b", "/a/b"));
  EXPECT_FALSE(same_host_path("/a/b", "a/b"));
  EXPECT_EQ(host_components("/home/u").size(), 3u);
}

}  // namespace
}  // namespace torvelane::platform_runtime
