/*
 * Feeds version texts to SemanticVersion::parse and compares the results: one table fixes which
 * texts are accepted, and one ascending list fixes the order of the parsed versions. Scoped traces
 * name the row or pair that failed.
 */
#include "platform_runtime/lifecycle/semantic_version.hpp"

#include <gtest/gtest.h>

namespace torvelane::platform_runtime {
namespace {

TEST(SemanticVersion, ParsesOnlyTheStrictSyntax) {
  struct Case {
    std::string_view text;
    bool valid;
  };
  // A leading zero is refused in the core (01.0.0) and in a numeric pre-release identifier
  // (1.0.0-01), but accepted in build metadata (build.007). The last row exceeds
  // 18446744073709551615, the largest 64-bit number, so it must fail instead of wrapping round.
  constexpr Case kCases[] = {
      {"0.2.2", true},
      {"10.20.30", true},
      {"1.0.0-rc.1", true},
      {"1.0.0-alpha-beta", true},
      {"1.0.0+build.007", true},
      {"1.0.0-0.3.7+x.7.z", true},
      {"v1.0.0", false},
      {"1.0", false},
      {"1.0.0.0", false},
      {"01.0.0", false},
      {"1.00.0", false},
      {"1.0.0-", false},
      {"1.0.0+", false},
      {"1.0.0-rc..1", false},
      {"1.0.0-01", false},
      {"1.0.0-rc_1", false},
      {"", false},
      {"1.0.0 ", false},
      {"99999999999999999999.0.0", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SemanticVersion::parse(c.text).has_value(), c.valid);
  }
}

TEST(SemanticVersion, OrdersPreReleaseThenBuildMetadata) {
  // Each version ranks strictly below the next one.
  constexpr std::string_view kAscending[] = {
      "0.2.1",      "0.2.2-alpha", "0.2.2-alpha.1", "0.2.2-alpha.beta", "0.2.2-beta.2",   "0.2.2-beta.11",
      "0.2.2-rc.1", "0.2.2",       "0.2.2+build.1", "0.2.2+build.2",    "0.2.2+build.10", "0.2.2+build.x",
      "0.2.3",      "0.3.0",       "1.0.0",
  };
  for (std::size_t i = 0; i + 1 < std::size(kAscending); ++i) {
    SCOPED_TRACE(std::string(kAscending[i]) + " < " + std::string(kAscending[i + 1]));
    auto lower = SemanticVersion::parse(kAscending[i]);
    auto higher = SemanticVersion::parse(kAscending[i + 1]);
    // The dereferences below need both values, so a text that fails to parse ends the test here.
    ASSERT_TRUE(lower && higher);
    // Numeric identifiers compare as numbers, so beta.2 comes before beta.11, which a text
    // comparison would reverse. Build metadata takes part in this order, although Semantic
    // Versioning gives it no precedence.
    EXPECT_LT(*lower, *higher);
    EXPECT_GT(*higher, *lower);
  }
  EXPECT_EQ(*SemanticVersion::parse("1.2.3-rc.1+b"), *SemanticVersion::parse("1.2.3-rc.1+b"));
}

}  // namespace
}  // namespace torvelane::platform_runtime
