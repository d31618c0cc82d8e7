/*
 * Reads release records from JSON into typed structs. Each document function parses the text once
 * and passes the value to the matching reader, which maps a fixed key table to slots and converts
 * them one by one; larger records call the readers of the records nested in them. Failures travel
 * upward as a RecordReadError. These readers settle shape, type and number width, while the
 * meaning of the values, such as a signature or a directory name, is left to other code.
 */
#include "platform_runtime/lifecycle/record_reader.hpp"

#include <array>
#include <limits>

#include "foundation/json/parse.hpp"
#include "platform_runtime/lifecycle/record_fields.hpp"

namespace torvelane::platform_runtime {

namespace json = foundation::json;
using foundation::fail;

std::string_view message(RecordReadError error) {
  switch (error) {
    case RecordReadError::InvalidJson:
      return "record is not one valid JSON document";
    case RecordReadError::NotARecord:
      return "record is neither an object nor an array of its values";
    case RecordReadError::UnknownKey:
      return "record holds an unknown key";
    case RecordReadError::RepeatedKey:
      return "record repeats a key";
    case RecordReadError::MissingKey:
      return "record lacks a key";
    case RecordReadError::WrongType:
      return "record field has the wrong type";
    case RecordReadError::OutOfRange:
      return "record number does not fit its field";
  }
  return "record is invalid";
}

RecordResult<json::Value> parse_record_document(std::string_view text) {
  // Repeated keys are refused in the parser, since once a value is built it may no longer show
  // that a key came twice. The depth limit bounds nesting in the input.
  auto parsed =
      json::parse(text, json::ParseOptions{.max_depth = 128, .repeated_key = json::RepeatedKey::Reject});
  if (!parsed) {
    // A repeated key keeps its own error; every other parse failure is reported as invalid JSON.
    return fail(parsed.error().code == json::ParseErrorCode::RepeatedKey ? RecordReadError::RepeatedKey
                                                                         : RecordReadError::InvalidJson);
  }
  return std::move(parsed).value();
}

RecordResult<ReleaseFileRole> read_release_file_role(const json::Value& value) {
  TORVELANE_READ(text, read_variant_name(value));
  // The roles are listed by hand, so a new enumerator must be added here as well as in role_text,
  // or its name will be refused. Comparing with role_text keeps reading and writing on one
  // spelling.
  for (ReleaseFileRole role :
       {ReleaseFileRole::Desktop, ReleaseFileRole::Engine, ReleaseFileRole::RuntimeAsset}) {
    if (role_text(role) == text) {
      return role;
    }
  }
  return fail(RecordReadError::WrongType);
}

RecordResult<ReleaseFile> read_release_file_json(const json::Value& value) {
  // The order of the keys fixes the meaning of f[0] to f[5] below; change the table and the
  // indexes together.
  static constexpr std::array<FieldSpec, 6> FIELDS = {
      {{"role"}, {"path"}, {"url"}, {"size"}, {"sha256"}, {"executable"}}};
  TORVELANE_READ(f, record_fields(value, FIELDS));
  TORVELANE_READ(role, read_release_file_role(*f[0]));
  TORVELANE_READ(path, read_text(f[1]));
  TORVELANE_READ(url, read_text(f[2]));
  TORVELANE_READ(size, read_unsigned(f[3]));
  TORVELANE_READ(sha256, read_text(f[4]));
  TORVELANE_READ(executable, read_bool(f[5]));
  return ReleaseFile{role, std::move(path), std::move(url), size, std::move(sha256), executable};
}

// Takes only an array, and an empty one gives an empty list. One bad element fails the whole list,
// so callers never get part of an inventory.
RecordResult<std::vector<ReleaseFile>> read_release_files_json(const json::Value& value) {
  const json::Array* array = value.if_array();
  if (array == nullptr) {
    return fail(RecordReadError::WrongType);
  }
  std::vector<ReleaseFile> files;
  files.reserve(array->size());
  for (const json::Value& element : *array) {
    TORVELANE_READ(file, read_release_file_json(element));
    files.push_back(std::move(file));
  }
  return files;
}

RecordResult<RolloutMetadata> read_rollout_metadata_json(const json::Value& value) {
  static constexpr std::array<FieldSpec, 2> FIELDS = {{{"cohort"}, {"percentage"}}};
  TORVELANE_READ(f, record_fields(value, FIELDS));
  TORVELANE_READ(cohort, read_text(f[0]));
  // The limit is that of the storage type and keeps the cast below from wrapping: 256 would
  // otherwise be stored as 0.
  TORVELANE_READ(percentage, read_unsigned(f[1], std::numeric_limits<std::uint8_t>::max()));
  return RolloutMetadata{std::move(cohort), static_cast<std::uint8_t>(percentage)};
}

RecordResult<ReleaseManifest> read_release_manifest_json(const json::Value& value) {
  static constexpr std::array<FieldSpec, 9> FIELDS = {{{"schema_version"},
                                                       {"release_identity"},
                                                       {"install_generation"},
                                                       {"channel"},
                                                       {"minimum_version"},
                                                       {"platform"},
                                                       {"architecture"},
                                                       {"files"},
                                                       {"rollout"}}};
  TORVELANE_READ(f, record_fields(value, FIELDS));
  // Filled member by member as the reads succeed. It is local, so a failure halfway hands the
  // caller an error and no half-filled manifest.
  ReleaseManifest manifest;
  TORVELANE_READ(schema_version, read_unsigned(f[0], std::numeric_limits<std::uint32_t>::max()));
  manifest.schema_version = static_cast<std::uint32_t>(schema_version);
  TORVELANE_READ(release_identity, read_text(f[1]));
  manifest.release_identity = std::move(release_identity);
  // No upper bound is passed because the member takes the full 64-bit value without a cast, unlike
  // schema_version above.
  TORVELANE_READ(install_generation, read_unsigned(f[2]));
  manifest.install_generation = install_generation;
  TORVELANE_READ(channel, read_text(f[3]));
  manifest.channel = std::move(channel);
  TORVELANE_READ(minimum_version, read_text(f[4]));
  manifest.minimum_version = std::move(minimum_version);
  TORVELANE_READ(platform, read_text(f[5]));
  manifest.platform = std::move(platform);
  TORVELANE_READ(architecture, read_text(f[6]));
  manifest.architecture = std::move(architecture);
  // Nested records are passed as values to their own readers, so an error deep in one file entry
  // comes back as the error of the whole manifest, without saying which entry it was.
  TORVELANE_READ(files, read_release_files_json(*f[7]));
  manifest.files = std::move(files);
  TORVELANE_READ(rollout, read_rollout_metadata_json(*f[8]));
  manifest.rollout = std::move(rollout);
  return manifest;
}

// The signature is carried as plain text beside the manifest; nothing is verified at this point.
RecordResult<SignedReleaseManifest> read_signed_release_manifest_json(const json::Value& value) {
  static constexpr std::array<FieldSpec, 2> FIELDS = {{{"manifest"}, {"signature"}}};
  TORVELANE_READ(f, record_fields(value, FIELDS));
  TORVELANE_READ(manifest, read_release_manifest_json(*f[0]));
  TORVELANE_READ(signature, read_text(f[1]));
  return SignedReleaseManifest{std::move(manifest), std::move(signature)};
}

// Accepts any text as directory_name. Whether it agrees with the identity and generation is
// decided by ActiveRelease::is_valid, which a caller has to ask separately.
RecordResult<ActiveRelease> read_active_release_json(const json::Value& value) {
  static constexpr std::array<FieldSpec, 3> FIELDS = {
      {{"release_identity"}, {"install_generation"}, {"directory_name"}}};
  TORVELANE_READ(f, record_fields(value, FIELDS));
  TORVELANE_READ(release_identity, read_text(f[0]));
  TORVELANE_READ(install_generation, read_unsigned(f[1]));
  TORVELANE_READ(directory_name, read_text(f[2]));
  return ActiveRelease{std::move(release_identity), install_generation, std::move(directory_name)};
}

namespace {

// The return type is taken from the reader, so a parse error and a reader error leave through the
// same result type. The parsed document is a local that dies on return, so whatever the reader
// returns must own its data and not refer into the value.
template <typename Reader>
auto read_document(std::string_view text, Reader reader)
    -> decltype(reader(std::declval<const json::Value&>())) {
  auto document = parse_record_document(text);
  if (!document) {
    return fail(document.error());
  }
  return reader(*document);
}

}  // namespace

RecordResult<ReleaseManifest> read_release_manifest_document(std::string_view text) {
  return read_document(text, [](const json::Value& v) { return read_release_manifest_json(v); });
}

RecordResult<SignedReleaseManifest> read_signed_release_manifest_document(std::string_view text) {
  return read_document(text, [](const json::Value& v) { return read_signed_release_manifest_json(v); });
}

RecordResult<ActiveRelease> read_active_release_document(std::string_view text) {
  return read_document(text, [](const json::Value& v) { return read_active_release_json(v); });
}

}  // namespace torvelane::platform_runtime
