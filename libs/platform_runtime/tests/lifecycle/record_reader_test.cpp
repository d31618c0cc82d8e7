/*
 * Checks how JSON text becomes manifest, active release and envelope records. The reader is
 * lenient about form, taking any key order, white space, escapes and arrays in place of objects,
 * but strict about keys, types and ranges. Most refusals are made by editing one valid text with
 * `replaced` and comparing the error. Whether the values make sense is not judged here: a digest
 * of "abc" or a signature of "sig" reads without complaint.
 */
#include "platform_runtime/lifecycle/record_reader.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace torvelane::platform_runtime {
namespace {

// This is also the canonical form, byte for byte: the first test writes a record back and compares
// it with this text, so spacing and key order matter.
constexpr std::string_view kManifest =
    R"({"schema_version":1,"release_identity":"r1","install_generation":7,)"
    R"("channel":"stable","minimum_version":"0.1.0","platform":"windows",)"
    R"("architecture":"x86_64","files":[{"role":"desktop","path":"app",)"
    R"("url":"https://r.example/app","size":3,"sha256":"abc",)"
    R"("executable":true}],"rollout":{"cohort":"all","percentage":100}})";

// Changes the first occurrence only. If `from` is not found, the expectation fails and replace
// then throws std::out_of_range, so a mistyped case cannot pass unnoticed.
std::string replaced(std::string_view text, std::string_view from, std::string_view to) {
  std::string out(text);
  auto at = out.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  out.replace(at, from.size(), to);
  return out;
}

TEST(RecordReader, ReadsAnyKeyOrderAndWhiteSpaceToTheSameRecord) {
  auto canonical = read_release_manifest_document(kManifest);
  ASSERT_TRUE(canonical.has_value());
  constexpr std::string_view kReordered = R"( {
    "rollout" : { "percentage" : 100, "cohort" : "all" },
    "files" : [ { "executable" : true, "sha256" : "abc", "size" : 3, "url" : "https:\/\/r.example\/app",
                  "path" : "\u0061pp", "role" : { "desktop" : null } } ],
    "architecture" : "x86_64", "platform" : "windows", "minimum_version" : "0.1.0", "channel" : "stable",
    "install_generation" : 7, "release_identity" : "r1", "schema_version" : 1
  } )";
  auto reordered = read_release_manifest_document(kReordered);
  ASSERT_TRUE(reordered.has_value());
  EXPECT_EQ(*reordered, *canonical);
  std::string written;
  // Writing the record back gives the canonical text, so nothing of the input's form is kept in
  // the record.
  write_canonical_manifest_json(*reordered, written);
  EXPECT_EQ(written, kManifest);
}

TEST(RecordReader, AcceptsTheArrayFormOfEveryRecord) {
  // In array form the position decides the field, in the order of the canonical keys; files and
  // rollout are arrays in turn.
  constexpr std::string_view kArrays =
      R"([1,"r1",7,"stable","0.1.0","windows","x86_64",[["desktop","app","https://r.example/app",3,"abc",true]],)"
      R"(["all",100]])";
  auto manifest = read_release_manifest_document(kArrays);
  ASSERT_TRUE(manifest.has_value());
  EXPECT_EQ(*manifest, *read_release_manifest_document(kManifest));
  auto active = read_active_release_document(R"(["r1",7,"00000000000000000007-r1"])");
  ASSERT_TRUE(active.has_value());
  EXPECT_EQ(*active, ActiveRelease::of("r1", 7));
  // Two entries where three are needed do not count as a shorter record; the directory name is not
  // filled in from the other two.
  EXPECT_EQ(testing::error_of(read_active_release_document(R"(["r1",7])")), RecordReadError::NotARecord);
}

TEST(RecordReader, RefusesAnythingButTheExactShape) {
  struct Case {
    std::string name;
    std::string text;
    RecordReadError expected;
  };
  // A number that parses as an unsigned 64-bit integer but does not fit its field is OutOfRange,
  // as with 256 for the percentage or 4294967296 for the schema version. One that is not such an
  // integer at all is WrongType: 18446744073709551616 is one past the largest, and 1.0, 3e0 and -0
  // are refused by their notation although their values are whole.
  const Case kCases[] = {
      {"extra file key", replaced(kManifest, R"("executable":true)", R"("executable":true,"mode":1)"),
       RecordReadError::UnknownKey},
      {"no rollout", replaced(kManifest, R"(,"rollout":{"cohort":"all","percentage":100})", ""),
       RecordReadError::MissingKey},
      {"channel twice",
       replaced(kManifest, R"("channel":"stable")", R"("channel":"stable","channel":"beta")"),
       RecordReadError::RepeatedKey},
      {"percentage 256", replaced(kManifest, R"("percentage":100)", R"("percentage":256)"),
       RecordReadError::OutOfRange},
      {"schema version beyond 32 bits",
       replaced(kManifest, R"("schema_version":1)", R"("schema_version":4294967296)"),
       RecordReadError::OutOfRange},
      {"generation beyond 64 bits",
       replaced(kManifest, R"("install_generation":7)", R"("install_generation":18446744073709551616)"),
       RecordReadError::WrongType},
      {"size with a fraction", replaced(kManifest, R"("size":3)", R"("size":1.0)"),
       RecordReadError::WrongType},
      {"size with an exponent", replaced(kManifest, R"("size":3)", R"("size":3e0)"),
       RecordReadError::WrongType},
      {"negative size", replaced(kManifest, R"("size":3)", R"("size":-1)"), RecordReadError::WrongType},
      {"minus zero", replaced(kManifest, R"("size":3)", R"("size":-0)"), RecordReadError::WrongType},
      {"size as text", replaced(kManifest, R"("size":3)", R"("size":"3")"), RecordReadError::WrongType},
      {"capital role", replaced(kManifest, R"("role":"desktop")", R"("role":"Desktop")"),
       RecordReadError::WrongType},
      {"role object with a value", replaced(kManifest, R"("role":"desktop")", R"("role":{"desktop":1})"),
       RecordReadError::WrongType},
      {"executable as number", replaced(kManifest, R"("executable":true)", R"("executable":1)"),
       RecordReadError::WrongType},
      {"second document", std::string(kManifest) + "{}", RecordReadError::InvalidJson},
      {"not an object", "42", RecordReadError::NotARecord},
      {"manifest of null", "null", RecordReadError::NotARecord},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(testing::error_of(read_release_manifest_document(c.text)), c.expected);
  }
  // A percentage of 101 is a reading matter only up to 255; verification refuses it later.
  EXPECT_TRUE(
      read_release_manifest_document(replaced(kManifest, R"("percentage":100)", R"("percentage":101)")));
}

TEST(RecordReader, LimitsNesting) {
  // Gives `depth` opening brackets and as many closing ones, so the text is well formed at every
  // depth and only the limit can refuse it: 128 levels pass, 129 do not.
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parse_record_document(nested(128)).has_value());
  EXPECT_EQ(testing::error_of(parse_record_document(nested(129))), RecordReadError::InvalidJson);
}

TEST(RecordReader, ReadsSignedEnvelopes) {
  // The signature stands before the manifest here, so the envelope is free in its key order too.
  auto signed_manifest = read_signed_release_manifest_document(R"({"signature":"sig","manifest":)" +
                                                               std::string(kManifest) + "}");
  ASSERT_TRUE(signed_manifest.has_value());
  EXPECT_EQ(signed_manifest->signature, "sig");
  EXPECT_EQ(signed_manifest->manifest.release_identity, "r1");
  // An unknown key is refused in the envelope as well as inside the manifest.
  EXPECT_EQ(testing::error_of(read_signed_release_manifest_document(
                R"({"manifest":)" + std::string(kManifest) + R"(,"signature":"a","extra":0})")),
            RecordReadError::UnknownKey);
}

}  // namespace
}  // namespace torvelane::platform_runtime
