// ProviderStateReport, one provider's state as clients and consumers see it,
// and the reply of the provider state query: the reports with four engine
// totals. Pure values that leave the coordinator thread inside replies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace torvelane::market_runtime {

struct ProviderStateReport {
  // Present when the runtime status's counter is not zero.
  std::optional<std::uint64_t> runtime_counter;
  std::string provider;
  std::optional<std::string> status_text;
  std::uint64_t session_generation = 0;
  std::uint32_t session_state = 0;
  // The provider cannot be reached; status_text says why.
  bool connect_failed = false;

  friend bool operator==(const ProviderStateReport&, const ProviderStateReport&) = default;
};

struct ProviderStatesReport {
  // "rithmic" first, then "hyperliquid", each when registered.
  std::vector<ProviderStateReport> providers;
  std::uint64_t attached_clients = 0;
  std::uint64_t series_count = 0;
  std::uint64_t bar_count = 0;
  // bar_count times 64, saturating.
  std::uint64_t bar_bytes = 0;

  friend bool operator==(const ProviderStatesReport&, const ProviderStatesReport&) = default;
};

}  // namespace torvelane::market_runtime
