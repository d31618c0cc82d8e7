/*
 * Builds a Rithmic provider session from a source of names, credentials and optional overrides,
 * and supplies the transport settings used when the source brings none. build_live_session fills
 * one ProviderSessionParts with configuration, callback sink, credentials and driver, then moves
 * it into the new session. A text that fails its check ends the build with a fixed error before
 * any session exists.
 */
#include "market_runtime/rithmic_live_session.hpp"

#include <algorithm>
#include <utility>

#include "platform_runtime/text_checks.hpp"

namespace torvelane::market_runtime {

namespace {

using foundation::fail;
using namespace std::chrono_literals;

// Holds for empty text too, because all_of is true over an empty range, so fit_text refuses a
// missing name without a check of its own.
bool blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  });
}

bool fit_text(std::string_view text) {
  return !blank(text) && !platform_runtime::has_control_characters(text);
}

}  // namespace

rithmic_protocol::RithmicTransportSettings live_transport_settings() {
  rithmic_protocol::RithmicTransportSettings settings;
  settings.max_message_bytes = 1'048'576;
  settings.max_write_buffer_bytes = 2'097'152;
  settings.connect_timeout = 15s;
  settings.handshake_timeout = 15s;
  settings.request_timeout = 15s;
  settings.close_timeout = 5s;
  return settings;
}

foundation::Result<std::unique_ptr<rithmic_protocol::RithmicProviderSession>, std::string_view>
build_live_session(const RithmicLiveSessionSource& source) {
  if (!fit_text(source.app_name) || !fit_text(source.app_version))
    return fail(LIVE_CONFIGURATION_INVALID);
  rithmic_protocol::ProviderSessionParts parts;
  parts.config.app_name = source.app_name;
  parts.config.app_version = source.app_version;
  parts.config.message_silence_timeout = 120s;
  // A transport given by the source replaces the defaults as a whole; the two are not merged field
  // by field.
  parts.config.transport = source.transport.value_or(live_transport_settings());

  rithmic_protocol::CallbackSinkLimits limits;
  limits.capacity = RITHMIC_LIVE_QUEUE_CAPACITY;
  limits.byte_budget = RITHMIC_LIVE_QUEUE_BYTES;
  limits.depth_limit = RITHMIC_LIVE_DEPTH_LIMIT;
  // The runtime hands over at most 128 subscriptions.
  limits.instrument_limit = 128;
  parts.sink = rithmic_protocol::CallbackSink::create(limits);

  if (!fit_text(source.credential_service))
    return fail(LIVE_VAULT_UNAVAILABLE);
  if (!fit_text(source.credential_key))
    return fail(LIVE_RUNTIME_UNAVAILABLE);
  parts.credentials.key = source.credential_key;
  parts.credentials.record_bound = rithmic_protocol::MAX_CREDENTIAL_RECORD_BYTES;
  // A vault handed in by the source wins; credential_service has then been checked but opens
  // nothing.
  if (source.vault) {
    parts.credentials.vault = source.vault;
  } else if (auto vault = platform_runtime::CredentialVault::create(source.credential_service)) {
    parts.credentials.vault = std::make_shared<const platform_runtime::CredentialVault>(std::move(*vault));
  }
  // Without a vault every start reports the store as unavailable.
  parts.driver = source.driver;
  return std::make_unique<rithmic_protocol::RithmicProviderSession>(std::move(parts));
}

}  // namespace torvelane::market_runtime
