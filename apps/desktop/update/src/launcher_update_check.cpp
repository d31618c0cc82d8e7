/*
 * Turns the launcher's printed JSON into a LauncherUpdateCheck and judges whether it fits a given
 * build. Reading settles form only: a strict parse, binding to six fields, then a type check of
 * each, with every failure giving the same Invalid. Whether the schema version, generations and
 * versions make sense is left to is_update_check_for_build, so a caller needs both steps before
 * relying on a record.
 */
#include "update/launcher_update_check.hpp"

#include <array>
#include <limits>

#include "foundation/json/parse.hpp"
#include "foundation/json/record.hpp"
#include "foundation/json/value.hpp"

namespace torvelane::update {

namespace {

using foundation::fail;
namespace json = foundation::json;

// The order is part of the format: bound[0] to bound[5] below follow it, and so does the array
// form.
constexpr std::array<std::string_view, 6> FIELD_NAMES = {"schema_version",    "current_generation",
                                                         "latest_generation", "current_version",
                                                         "latest_version",    "update_available"};

// A missing value or one of another kind gives nothing, so a number is never converted to fit.
std::optional<std::uint64_t> exact_unsigned(const json::Value* value) {
  if (value == nullptr || value->kind() != json::Kind::Uint64)
    return std::nullopt;
  return value->get_uint64();
}

std::optional<std::string> text_of(const json::Value* value) {
  if (value == nullptr || !value->is_string())
    return std::nullopt;
  return std::string(*value->get_string());
}

}  // namespace

std::string_view message(UpdateCheckDocumentError) {
  return "update status was invalid";
}

foundation::Result<LauncherUpdateCheck, UpdateCheckDocumentError> read_launcher_update_check(
    std::string_view output) {
  const auto invalid = fail(UpdateCheckDocumentError::Invalid);
  auto parsed =
      json::parse(output, json::ParseOptions{.max_depth = 2, .repeated_key = json::RepeatedKey::Reject});
  if (!parsed)
    return invalid;
  auto fields = json::bind_record(*parsed, FIELD_NAMES,
                                  json::RecordShape{json::UnknownKeys::Reject, json::ArrayForm::Exact});
  if (!fields)
    return invalid;
  const auto& bound = *fields;
  const auto schema = exact_unsigned(bound[0]);
  const auto current_generation = exact_unsigned(bound[1]);
  const auto latest_generation = exact_unsigned(bound[2]);
  auto current_version = text_of(bound[3]);
  auto latest_version = text_of(bound[4]);
  const std::optional<bool> available =
      bound[5] != nullptr && bound[5]->is_bool() ? bound[5]->get_bool() : std::nullopt;
  // The schema is read as 64 bits and must be range-checked before the narrowing cast; otherwise
  // 4,294,967,298 would become 2 and pass as the supported schema.
  if (!schema || *schema > std::numeric_limits<std::uint32_t>::max() || !current_generation ||
      !latest_generation || !current_version || !latest_version || !available)
    return invalid;
  return LauncherUpdateCheck{
      static_cast<std::uint32_t>(*schema), *current_generation,        *latest_generation,
      std::move(*current_version),         std::move(*latest_version), *available};
}

// With generation 23 installed, a latest generation of 24 needs update_available true, 23 needs it
// false, and 22 is refused whatever the flag says.
bool is_update_check_for_build(const LauncherUpdateCheck& check, std::uint64_t install_generation,
                               std::string_view version) {
  return check.schema_version == LAUNCHER_UPDATE_CHECK_SCHEMA_VERSION &&
         check.current_generation == install_generation &&
         check.latest_generation >= check.current_generation && check.current_version == version &&
         !check.latest_version.empty() && check.latest_version.size() <= LATEST_VERSION_MAX_BYTES &&
         check.update_available == (check.latest_generation > check.current_generation);
}

}  // namespace torvelane::update
