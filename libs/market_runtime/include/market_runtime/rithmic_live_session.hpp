// The live Rithmic provider session as the live runtime builds it: the live
// session configuration, callback queues of 256 entries and 8 MiB, and the
// credential entry in the operating system's credential store. The session
// belongs to the thread that builds it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "foundation/result.hpp"
#include "rithmic_protocol/provider_session.hpp"

namespace torvelane::market_runtime {

inline constexpr std::string_view RITHMIC_LIVE_APP_NAME = "Torvelane";
inline constexpr std::string_view RITHMIC_LIVE_APP_VERSION = "0.2.2";
inline constexpr std::size_t RITHMIC_LIVE_QUEUE_CAPACITY = 256;
inline constexpr std::uint64_t RITHMIC_LIVE_QUEUE_BYTES = 8 * 1024 * 1024;
inline constexpr std::uint64_t RITHMIC_LIVE_DEPTH_LIMIT = 4'096;

inline constexpr std::string_view LIVE_CONFIGURATION_INVALID =
    "Rithmic live provider configuration is invalid";
inline constexpr std::string_view LIVE_VAULT_UNAVAILABLE = "Rithmic live credential vault is unavailable";
inline constexpr std::string_view LIVE_RUNTIME_UNAVAILABLE = "Rithmic live runtime is unavailable";

// What the live sessions are built from. The program's: the build's gateway,
// the desktop keyring under the terminal's identifier and the fixed key.
struct RithmicLiveSessionSource {
  std::string app_name{RITHMIC_LIVE_APP_NAME};
  std::string app_version{RITHMIC_LIVE_APP_VERSION};
  std::string credential_service{rithmic_protocol::RITHMIC_CREDENTIAL_SERVICE};
  std::string credential_key{rithmic_protocol::RITHMIC_CREDENTIAL_KEY};
  // Null: the desktop keyring, opened at each build.
  std::shared_ptr<const platform_runtime::CredentialVault> vault;
  // Null: the build's gateway.
  rithmic_protocol::SessionDriver driver;
  // Transport settings, unless the live values.
  std::optional<rithmic_protocol::RithmicTransportSettings> transport;
};

rithmic_protocol::RithmicTransportSettings live_transport_settings();

foundation::Result<std::unique_ptr<rithmic_protocol::RithmicProviderSession>, std::string_view>
build_live_session(const RithmicLiveSessionSource& source);

}  // namespace torvelane::market_runtime
