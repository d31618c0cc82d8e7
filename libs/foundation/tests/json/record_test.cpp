/*
 * Checks how a parsed JSON value is bound to a fixed list of field names, whether it arrives as an
 * object or as a positional array. Each test parses a text, binds it under a RecordShape and reads
 * the resulting slots, which follow the order of the name list. The shape decides whether unknown
 * keys, short arrays or arrays as such are accepted.
 */
#include "foundation/json/record.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string_view>

#include "foundation/json/parse.hpp"

namespace torvelane::foundation::json {
namespace {

// The order matters: an array's element 0 binds to "px", 1 to "sz" and 2 to "n", and results use
// the same indexes.
constexpr std::array<std::string_view, 3> kLevel = {"px", "sz", "n"};

TEST(JsonRecord, BindsObjectAndArrayFormsAlike) {
  const RecordShape shape{.unknown_keys = UnknownKeys::Skip, .array_form = ArrayForm::AllowFewer};
  for (const std::string_view text :
       {R"({"n":3,"extra":[{"x":null}],"px":"1.5","sz":"2"})", R"(["1.5","2",3])"}) {
    SCOPED_TRACE(text);
    const auto value = parse(text);
    ASSERT_TRUE(value);
    const auto fields = bind_record(*value, kLevel, shape);
    ASSERT_TRUE(fields);
    ASSERT_NE((*fields)[0], nullptr);
    EXPECT_EQ((*fields)[0]->get_string(), "1.5");
    EXPECT_EQ((*fields)[1]->get_string(), "2");
    EXPECT_EQ((*fields)[2]->get_uint64(), 3u);
  }
}

TEST(JsonRecord, LeavesAbsentFieldsNullAndKeepsJsonNullPresent) {
  const RecordShape shape{.unknown_keys = UnknownKeys::Reject, .array_form = ArrayForm::AllowFewer};
  const auto object = parse(R"({"sz":null})");
  const auto fields = bind_record(*object, kLevel, shape);
  ASSERT_TRUE(fields);
  EXPECT_EQ((*fields)[0], nullptr);
  // A JSON null still fills its slot, so a null pointer means absent and is_null() means present
  // but null.
  ASSERT_NE((*fields)[1], nullptr);
  EXPECT_TRUE((*fields)[1]->is_null());
  EXPECT_EQ((*fields)[2], nullptr);

  // The parsed value is a temporary that ends with this statement, so afterwards just the slot
  // expected to be null is looked at.
  const auto short_array = bind_record(*parse("[1,2]"), kLevel, shape);
  ASSERT_TRUE(short_array);
  EXPECT_EQ((*short_array)[2], nullptr);
}

TEST(JsonRecord, RefusesWhatTheShapeForbids) {
  struct Case {
    std::string_view text;
    RecordShape shape;
    // Empty means that binding must succeed.
    std::optional<RecordError> error;
  };
  const RecordShape strict{.unknown_keys = UnknownKeys::Reject, .array_form = ArrayForm::Exact};
  const RecordShape objects_only{.unknown_keys = UnknownKeys::Skip, .array_form = ArrayForm::Reject};
  const Case kCases[] = {
      {R"({"px":"1","sz":"2","n":3,"m":4})", strict, RecordError::UnknownKey},
      {R"({"px":"1","sz":"2","n":3,"m":4})", objects_only, std::nullopt},
      {R"({"PX":"1"})", strict, RecordError::UnknownKey},
      {R"(["1","2",3,4])", strict, RecordError::TooManyElements},
      {R"(["1","2"])", strict, RecordError::TooFewElements},
      {R"(["1","2",3])", strict, std::nullopt},
      {R"(["1","2",3])", objects_only, RecordError::NotARecord},
      {R"("px")", strict, RecordError::NotARecord},
      {"null", strict, RecordError::NotARecord},
      {"7", objects_only, RecordError::NotARecord},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    const auto value = parse(c.text);
    ASSERT_TRUE(value);
    const auto fields = bind_record(*value, kLevel, c.shape);
    // Comparing presence first ends the test on a mismatch, so error() is read on a failed result.
    ASSERT_EQ(fields.has_value(), !c.error.has_value());
    if (c.error) {
      EXPECT_EQ(fields.error(), *c.error);
    }
  }
}

}  // namespace
}  // namespace torvelane::foundation::json
