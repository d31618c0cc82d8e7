// Strict readers of the release records. A record is a JSON object with every
// key exactly once (unknown, repeated and missing keys fail; there are no
// defaults) or an array of exactly its values in declaration order. Integers
// must be non-negative, without fraction or exponent, and fit their field;
// nesting deeper than 128 levels fails; the document is one value followed
// only by white space. Pure functions; the records own their texts.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "foundation/json/value.hpp"
#include "foundation/result.hpp"
#include "platform_runtime/lifecycle/release_manifest.hpp"

namespace torvelane::platform_runtime {

enum class RecordReadError : std::uint8_t {
  InvalidJson,
  NotARecord,
  UnknownKey,
  RepeatedKey,
  MissingKey,
  WrongType,
  OutOfRange,
};

std::string_view message(RecordReadError error);

template <typename T>
using RecordResult = foundation::Result<T, RecordReadError>;

// The one JSON document of a record file or message, parsed strictly.
RecordResult<foundation::json::Value> parse_record_document(std::string_view text);

RecordResult<ReleaseFileRole> read_release_file_role(const foundation::json::Value& value);
RecordResult<ReleaseFile> read_release_file_json(const foundation::json::Value& value);
RecordResult<std::vector<ReleaseFile>> read_release_files_json(const foundation::json::Value& value);
RecordResult<RolloutMetadata> read_rollout_metadata_json(const foundation::json::Value& value);
RecordResult<ReleaseManifest> read_release_manifest_json(const foundation::json::Value& value);
RecordResult<SignedReleaseManifest> read_signed_release_manifest_json(const foundation::json::Value& value);
RecordResult<ActiveRelease> read_active_release_json(const foundation::json::Value& value);

// Whole documents: parse_record_document, then the record's reader.
RecordResult<ReleaseManifest> read_release_manifest_document(std::string_view text);
RecordResult<SignedReleaseManifest> read_signed_release_manifest_document(std::string_view text);
RecordResult<ActiveRelease> read_active_release_document(std::string_view text);

}  // namespace torvelane::platform_runtime
