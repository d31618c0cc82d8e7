// The provider registry: each market-data provider's feed, reconnect delay and
// capabilities, fixed at registration, and the state of its current session,
// tracked by a generation that only grows. Owned by the coordinator thread; no
// locks. Every operation reports the first failing check and changes nothing
// when it fails.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/result.hpp"
#include "market_engine/market_engine_error.hpp"
#include "market_engine/stream_set.hpp"

namespace torvelane::market_engine {

// Identity texts of the registries: at most MAX_IDENTITY_BYTES before any
// trimming, and not blank; other control characters are accepted.
bool is_valid_registry_identity(std::string_view text) noexcept;

struct ReconnectDelay {
  std::uint64_t seconds = 0;
  std::uint32_t nanoseconds = 0;

  bool is_zero() const noexcept { return seconds == 0 && nanoseconds == 0; }
  friend bool operator==(const ReconnectDelay&, const ReconnectDelay&) = default;
};

struct ProviderCapabilities {
  bool supports_history = false;
  bool supports_realtime = false;
  // The live kinds the provider can stream (STREAM_TRADES, STREAM_QUOTES,
  // STREAM_DEPTH); the bars bit is answered by supports_history.
  StreamSet streams = 0;

  friend bool operator==(const ProviderCapabilities&, const ProviderCapabilities&) = default;
};

struct ProviderRegistration {
  std::string feed_id;
  // Never zero.
  ReconnectDelay reconnect_delay;
  ProviderCapabilities capabilities;

  friend bool operator==(const ProviderRegistration&, const ProviderRegistration&) = default;
};

struct ProviderSession {
  // 0 until the first session begins.
  std::uint64_t generation = 0;
  // 0 without an active session, 1 when one begins; later values belong to
  // the provider event handling and are stored uninterpreted.
  std::uint8_t state = 0;
  ProviderCapabilities capabilities;

  friend bool operator==(const ProviderSession&, const ProviderSession&) = default;
};

struct ProviderEntry {
  ProviderRegistration registration;
  ProviderSession session;
  bool active = false;
};

class ProviderRegistry {
 public:
  using Status = foundation::Result<void, MarketEngineError>;

  Status register_provider(std::string provider, ProviderRegistration registration);

  // `generation` must be above the stored one; an active session is simply replaced.
  Status begin_session(std::string_view provider, std::uint64_t generation);
  Status set_session_state(std::string_view provider, std::uint64_t generation, std::uint8_t state);
  // Ending an already ended session of the same generation succeeds again.
  Status end_session(std::string_view provider, std::uint64_t generation);

  // A copy of the provider's session, active or not; none when not registered.
  std::optional<ProviderSession> session_generation(std::string_view provider) const;

  // The session must be active with a non-zero generation, then the kind
  // must be supported: bars by the history or realtime capability, the live
  // kinds by their stream bit.
  Status check_stream_support(std::string_view provider, MarketDataStreamKind kind) const;

  // Every kind of `streams` must be supported, the session aside; the first
  // unsupported bit in the order bars, trades, quotes, depth is reported. An
  // empty set passes.
  Status require_provider(std::string_view provider, StreamSet streams) const;

  const ProviderEntry* find(std::string_view provider) const;

  // Ordered by id, byte-wise.
  const std::map<std::string, ProviderEntry, std::less<>>& entries() const noexcept { return entries_; }

 private:
  foundation::Result<ProviderEntry*, MarketEngineError> lookup(std::string_view provider);
  // The entry, when its session generation is exactly `generation`.
  foundation::Result<ProviderEntry*, MarketEngineError> lookup_session(std::string_view provider,
                                                                       std::uint64_t generation);

  std::map<std::string, ProviderEntry, std::less<>> entries_;
};

}  // namespace torvelane::market_engine
