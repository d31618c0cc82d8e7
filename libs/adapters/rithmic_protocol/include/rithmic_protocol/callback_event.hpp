// What a Rithmic session worker tells the provider runtime: the callback
// events (session progress, market data, heartbeats, the end of a generation)
// and the catalogue events (answers to instrument searches and selections),
// with their names, the generation each one names, the payload check and the
// byte size the queues charge for them. Plain values; the functions are pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "market_engine/market_event.hpp"
#include "rithmic_protocol/reference_data.hpp"
#include "rithmic_protocol/rithmic_instrument.hpp"
#include "rithmic_protocol/session_errors.hpp"

namespace torvelane::rithmic_protocol {

struct DiscoveryStarted {
  friend bool operator==(const DiscoveryStarted&, const DiscoveryStarted&) = default;
};
struct SystemsDiscovered {
  std::vector<DiscoveredSystem> systems;
  friend bool operator==(const SystemsDiscovered&, const SystemsDiscovered&) = default;
};
inline constexpr std::uint8_t AUTHENTICATION_ACCEPTED = 1;
inline constexpr std::uint8_t AUTHENTICATION_REJECTED = 2;
struct AuthenticationChanged {
  std::uint64_t generation = 0;
  std::uint8_t state = AUTHENTICATION_ACCEPTED;
  friend bool operator==(const AuthenticationChanged&, const AuthenticationChanged&) = default;
};
struct InstrumentsDiscovered {
  std::vector<RithmicInstrument> instruments;
  std::uint64_t generation = 0;
  friend bool operator==(const InstrumentsDiscovered&, const InstrumentsDiscovered&) = default;
};
// A trade, quote, depth or depth-level event; its kind is the market
// event's own variant.
struct MarketDataCallback {
  market_engine::MarketEvent event;
  // The generation the event was built under, and the one it is stamped with.
  std::uint64_t event_generation = 0;
  std::uint64_t generation_stamp = 0;
  // A trade the gateway repeats as the instrument's current last trade when
  // a subscription starts, not a new trade: it tells the last price only.
  bool snapshot = false;
  friend bool operator==(const MarketDataCallback&, const MarketDataCallback&) = default;
};
struct HeartbeatCallback {
  std::optional<std::uint64_t> latency_nanos;
  std::uint64_t generation = 0;
  std::int64_t received_unix_nanos = 0;
  friend bool operator==(const HeartbeatCallback&, const HeartbeatCallback&) = default;
};
struct Invalidated {
  // Zero names no generation.
  std::uint64_t generation = 0;
  RithmicFailureClass failure_class = RithmicFailureClass::Transport;
  friend bool operator==(const Invalidated&, const Invalidated&) = default;
};
struct Stopped {
  friend bool operator==(const Stopped&, const Stopped&) = default;
};

struct ProviderCallbackEvent {
  using Variant =
      std::variant<DiscoveryStarted, SystemsDiscovered, AuthenticationChanged, InstrumentsDiscovered,
                   MarketDataCallback, HeartbeatCallback, Invalidated, Stopped>;
  Variant value;
  friend bool operator==(const ProviderCallbackEvent&, const ProviderCallbackEvent&) = default;
};

// "discovery_started", ..., "trade", "quote", "depth", "depth_delta", ...,
// "invalidated", "stopped".
std::string_view event_name(const ProviderCallbackEvent& event);
// The generation the event belongs to, when it names one; an invalidation
// with generation 0 names none.
std::optional<std::uint64_t> named_generation(const ProviderCallbackEvent& event);

// At most `max_systems` well-formed systems, at most `max_instruments` valid
// instruments, a market event stamped with its own generation that passes the
// market event check, a heartbeat received after the epoch.
[[nodiscard]] bool check_callback_payload(const ProviderCallbackEvent& event, std::size_t max_systems,
                                          std::size_t max_instruments, std::uint64_t depth_limit);

// The bytes the callback queue charges: 192, plus 72 per system, 120 per
// instrument or 24 per depth level, plus the lengths of the texts carried.
// Absent on overflow.
std::optional<std::uint64_t> callback_event_size(const ProviderCallbackEvent& event);

// Selection results (tags 0, 1 and 3, passed on unchanged), search results
// (tag 2) and request rejections (tag 4).
struct CatalogueSelection {
  std::uint8_t tag = 0;
  RithmicInstrument instrument;
  std::string entitlement_id;
  std::uint64_t request_id = 0;
  std::uint64_t generation = 0;
  friend bool operator==(const CatalogueSelection&, const CatalogueSelection&) = default;
};
struct CatalogueSearchResults {
  std::vector<RithmicSearchResult> rows;
  std::uint64_t request_id = 0;
  std::uint64_t generation = 0;
  friend bool operator==(const CatalogueSearchResults&, const CatalogueSearchResults&) = default;
};
struct CatalogueRejected {
  std::uint64_t request_id = 0;
  std::uint64_t generation = 0;
  std::uint8_t reason = 0;
  friend bool operator==(const CatalogueRejected&, const CatalogueRejected&) = default;
};
struct CatalogueEvent {
  using Variant = std::variant<CatalogueSelection, CatalogueSearchResults, CatalogueRejected>;
  Variant value;
  friend bool operator==(const CatalogueEvent&, const CatalogueEvent&) = default;
};

std::uint64_t event_generation(const CatalogueEvent& event);
// 160, plus 144 per search row and the lengths of the texts carried. Absent
// on overflow.
std::optional<std::uint64_t> catalogue_event_size(const CatalogueEvent& event);

}  // namespace torvelane::rithmic_protocol
