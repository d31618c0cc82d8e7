// RithmicHistory: the Rithmic history provider. Each call checks the request
// against the installed instrument, plans one replay (two for trade bars),
// reads the Rithmic Test credentials from the credential store, logs in to the
// gateway's history plant on a connection of its own, replays and converts
// the bars, and logs out before it returns. It keeps nothing between calls;
// credential bytes are zeroed on every path and never appear in a text.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/result.hpp"
#include "market_runtime/history.hpp"
#include "net/trust_anchors.hpp"
#include "platform_runtime/credential_vault.hpp"

namespace torvelane::market_runtime {

// A development gateway in place of the build's endpoint and anchors.
struct RithmicHistoryGateway {
  std::string url;
  std::string host;
  std::uint16_t port = 443;
  net::TrustAnchors anchors;
};

class RithmicHistory final : public HistoryProvider {
 public:
  // Unix nanoseconds; a reading before 1970 is refused.
  using WallClock = std::function<std::int64_t()>;
  using VaultOpener =
      std::function<foundation::Result<platform_runtime::CredentialVault,
                                       platform_runtime::CredentialVaultError>(std::string_view service)>;

  struct Options {
    // The system's UTC clock when empty.
    WallClock clock;
    // The desktop's credential store when empty.
    VaultOpener vault;
    std::optional<RithmicHistoryGateway> gateway;
  };

  RithmicHistory();
  explicit RithmicHistory(Options options);
  HistoryFetchResult fetch_history(const HistoryRequest& request) const override;

 private:
  Options options_;
};

std::unique_ptr<HistoryProvider> make_rithmic_history_provider();

}  // namespace torvelane::market_runtime
