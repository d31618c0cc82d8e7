/*
 * Checks a result type that holds either a value or a typed error, using a small length parser as
 * its source. It covers reading each side, falling back to a default, move-only values and void
 * results.
 */
#include "foundation/result.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace torvelane::foundation {
namespace {

enum class ParseError : std::uint8_t { Empty, TooLong };

// Accepts 1 to 3 characters: "ab" gives 2, while "abcd" has 4 and gives TooLong.
Result<int, ParseError> parse_length(const std::string& text) {
  if (text.empty())
    return fail(ParseError::Empty);
  if (text.size() > 3)
    return fail(ParseError::TooLong);
  return static_cast<int>(text.size());
}

TEST(Result, CarriesEitherValueOrTypedError) {
  const auto ok = parse_length("ab");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, 2);
  const auto empty = parse_length("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), ParseError::Empty);
  EXPECT_EQ(parse_length("abcd").error(), ParseError::TooLong);
  EXPECT_EQ(parse_length("abcd").value_or(-1), -1);
}

TEST(Result, HoldsMoveOnlyValuesAndVoid) {
  Result<std::unique_ptr<int>, ParseError> owned(std::make_unique<int>(7));
  ASSERT_TRUE(owned);
  // A unique_ptr can't be copied, so value() is called on an rvalue to move it out.
  std::unique_ptr<int> taken = std::move(owned).value();
  EXPECT_EQ(*taken, 7);

  Result<void, std::string> done;
  EXPECT_TRUE(done);
  Result<void, std::string> failed = fail(std::string("disk full"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "disk full");
}

}  // namespace
}  // namespace torvelane::foundation
