// encode_request: a RithmicRequest checked field by field and written as the
// bytes of one R|Protocol message, fields in ascending number order, into one
// allocation of the message's exact length. Pure; a failed request encodes
// nothing and keeps nothing. The login's credential copies are zeroed before
// their memory is released.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "foundation/result.hpp"
#include "platform_runtime/secret_bytes.hpp"
#include "rithmic_protocol/protocol_error.hpp"
#include "rithmic_protocol/request.hpp"

namespace torvelane::rithmic_protocol {

using EncodedMessage = std::vector<std::uint8_t>;

// The only system the terminal logs in to.
inline constexpr std::string_view SUPPORTED_SYSTEM_NAME = "Rithmic Test";
// The message version the terminal asks for at login.
inline constexpr std::string_view REQUESTED_TEMPLATE_VERSION = "3.9";

foundation::Result<EncodedMessage, RithmicProtocolError> encode_request(const RithmicRequest& request);

// The login message as it goes on the wire. The credentials are copies that
// wipe themselves; the other texts stay views of the request.
struct RequestLogin {
  std::string_view app_name;
  platform_runtime::SecretBytes password;
  platform_runtime::SecretBytes user;
  std::string_view app_version;
  // 1 for the ticker plant, 3 for the history plant.
  std::int32_t infra_type = 1;
  std::string_view system_name;
  std::string_view template_version = REQUESTED_TEMPLATE_VERSION;
  // Written (false) for the ticker plant only.
  std::optional<bool> aggregated_quotes;
};

// Builds the message of an already validated login; copies the credentials.
RequestLogin build_login_request(const RithmicRequest::Login& login);
EncodedMessage encode_login_request(const RequestLogin& message);

// The text rule under "system_name".
foundation::Result<void, RithmicProtocolError> validate_system_name(std::string_view system_name);
// The text rule under "symbol", then under "exchange".
foundation::Result<void, RithmicProtocolError> validate_symbol_and_exchange(std::string_view symbol,
                                                                            std::string_view exchange);

// The last check of every encoded request: its template id, read back from
// the bytes, must be one the terminal may send (Decode when it cannot be read,
// ForbiddenOutboundTemplate otherwise).
foundation::Result<void, RithmicProtocolError> check_outbound_template(std::span<const std::uint8_t> message);

}  // namespace torvelane::rithmic_protocol
