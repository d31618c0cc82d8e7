/*
 * Builds credential entry names from a common prefix, a label, a dash and the base64url form of
 * the text, so different texts under one label never share a name.
 */
#include "platform_runtime/credential_entry_names.hpp"

#include "platform_runtime/base64url.hpp"

namespace torvelane::platform_runtime {

namespace {

// The label keeps a service and a key of equal text apart.
std::string entry_name(std::string_view label, std::string_view text) {
  const std::string encoded = base64url_encode(text);
  std::string name;
  name.reserve(CREDENTIAL_TARGET_PREFIX.size() + label.size() + 1 + encoded.size());
  name.append(CREDENTIAL_TARGET_PREFIX).append(label).append("-").append(encoded);
  return name;
}

}  // namespace

std::string credential_service_name(std::string_view service) {
  return entry_name("service", service);
}

std::string credential_key_name(std::string_view key) {
  return entry_name("key", key);
}

}  // namespace torvelane::platform_runtime
