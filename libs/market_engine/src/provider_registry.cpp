/*
 * Keeps one entry per provider name, holding the registration given to register_provider and the
 * state of the provider's current session. A session opens through begin_session with a generation
 * above the stored one, and later session calls must name that same generation or they fail as
 * stale. check_stream_support answers from the session's capabilities and needs an active session,
 * while require_provider answers from the registered capabilities and works before a session
 * begins.
 */
#include "market_engine/provider_registry.hpp"

#include <utility>

#include "market_engine/text_rules.hpp"

namespace torvelane::market_engine {
namespace {

using foundation::fail;
using Kind = MarketEngineError::Kind;

}  // namespace

// The limit counts bytes, not characters, so a name with multi-byte characters reaches it sooner.
bool is_valid_registry_identity(std::string_view text) noexcept {
  return text.size() <= MAX_IDENTITY_BYTES && !is_blank(text);
}

// The checks run before anything is stored, so a refused registration leaves the registry as it
// was. A name that is already present is refused rather than overwritten, which protects its
// running session.
ProviderRegistry::Status ProviderRegistry::register_provider(std::string provider,
                                                             ProviderRegistration registration) {
  if (!is_valid_registry_identity(provider) || !is_valid_registry_identity(registration.feed_id))
    return fail(MarketEngineError(Kind::InvalidProviderIdentity));
  if (registration.reconnect_delay.is_zero())
    return fail(MarketEngineError(Kind::InvalidReconnectPolicy));
  if (entries_.contains(provider))
    return fail(MarketEngineError::provider_already_registered(std::move(provider)));
  ProviderEntry entry;
  // The session starts with the registered capabilities. They are copied here because the next
  // statement moves the registration away.
  entry.session.capabilities = registration.capabilities;
  entry.registration = std::move(registration);
  entries_.emplace(std::move(provider), std::move(entry));
  return {};
}

// The pointer leads into entries_, so a change made through it changes the registry itself.
foundation::Result<ProviderEntry*, MarketEngineError> ProviderRegistry::lookup(std::string_view provider) {
  const auto found = entries_.find(provider);
  if (found == entries_.end())
    return fail(MarketEngineError::provider_not_registered(std::string(provider)));
  return &found->second;
}

const ProviderEntry* ProviderRegistry::find(std::string_view provider) const {
  const auto found = entries_.find(provider);
  return found == entries_.end() ? nullptr : &found->second;
}

ProviderRegistry::Status ProviderRegistry::begin_session(std::string_view provider,
                                                         std::uint64_t generation) {
  auto entry = lookup(provider);
  if (!entry)
    return fail(std::move(entry).error());
  ProviderSession& session = (*entry)->session;
  // An equal generation is refused too: with 5 stored, 4 and 5 fail and 6 starts a session. An
  // active session need not be ended first, since a higher generation takes its place.
  if (generation <= session.generation)
    return fail(MarketEngineError::stale_provider_generation(session.generation, generation));
  session.generation = generation;
  session.state = 1;
  (*entry)->active = true;
  return {};
}

// Only the exact current generation passes. Once session 6 has begun, a late call for session 5
// fails here and cannot alter the newer session.
foundation::Result<ProviderEntry*, MarketEngineError> ProviderRegistry::lookup_session(
    std::string_view provider, std::uint64_t generation) {
  auto entry = lookup(provider);
  if (!entry)
    return entry;
  const std::uint64_t current = (*entry)->session.generation;
  if (generation != current)
    return fail(MarketEngineError::stale_provider_generation(current, generation));
  return entry;
}

ProviderRegistry::Status ProviderRegistry::set_session_state(std::string_view provider,
                                                             std::uint64_t generation, std::uint8_t state) {
  auto entry = lookup_session(provider, generation);
  if (!entry)
    return fail(std::move(entry).error());
  // end_session keeps the generation, so a matching number does not prove that the session is
  // still open. This check stops a late state change from reaching an ended session.
  if (!(*entry)->active)
    return fail(MarketEngineError::no_active_session(std::string(provider)));
  (*entry)->session.state = state;
  return {};
}

// The generation stays stored, so the next begin_session must still use a higher one. Ending the
// same session twice succeeds as long as no newer session has begun.
ProviderRegistry::Status ProviderRegistry::end_session(std::string_view provider, std::uint64_t generation) {
  auto entry = lookup_session(provider, generation);
  if (!entry)
    return fail(std::move(entry).error());
  (*entry)->active = false;
  (*entry)->session.state = 0;
  return {};
}

// Returns a copy of the whole session, not just its generation, and does so for an inactive
// session as well. An empty result means that the provider is not registered.
std::optional<ProviderSession> ProviderRegistry::session_generation(std::string_view provider) const {
  const ProviderEntry* entry = find(provider);
  if (entry == nullptr)
    return std::nullopt;
  return entry->session;
}

ProviderRegistry::Status ProviderRegistry::check_stream_support(std::string_view provider,
                                                                MarketDataStreamKind kind) const {
  const ProviderEntry* entry = find(provider);
  if (entry == nullptr)
    return fail(MarketEngineError::provider_not_registered(std::string(provider)));
  if (!entry->active || entry->session.generation == 0)
    return fail(MarketEngineError::no_active_session(std::string(provider)));
  const ProviderCapabilities& capabilities = entry->session.capabilities;
  // Starts as false so that a kind without a case below is refused. The two bar kinds have flags
  // of their own, and the others are bits in the streams mask.
  bool supported = false;
  switch (kind) {
    case MarketDataStreamKind::HistoricalBars:
      supported = capabilities.supports_history;
      break;
    case MarketDataStreamKind::RealtimeBars:
      supported = capabilities.supports_realtime;
      break;
    case MarketDataStreamKind::Trades:
      supported = (capabilities.streams & STREAM_TRADES) != 0;
      break;
    case MarketDataStreamKind::Quotes:
      supported = (capabilities.streams & STREAM_QUOTES) != 0;
      break;
    case MarketDataStreamKind::Depth:
      supported = (capabilities.streams & STREAM_DEPTH) != 0;
      break;
  }
  if (!supported)
    return fail(MarketEngineError::unsupported_stream(std::string(provider), kind));
  return {};
}

// Stops at the first missing stream in the order bars, trades, quotes, depth, so the error names
// one kind even if several are missing. An empty set passes for a registered provider.
ProviderRegistry::Status ProviderRegistry::require_provider(std::string_view provider,
                                                            StreamSet streams) const {
  const ProviderEntry* entry = find(provider);
  if (entry == nullptr)
    return fail(MarketEngineError::provider_not_registered(std::string(provider)));
  const ProviderCapabilities& capabilities = entry->registration.capabilities;
  const auto unsupported = [&](MarketDataStreamKind kind) {
    return fail(MarketEngineError::unsupported_stream(std::string(provider), kind));
  };
  if ((streams & STREAM_BARS) != 0 && !capabilities.supports_history)
    return unsupported(MarketDataStreamKind::HistoricalBars);
  if ((streams & STREAM_TRADES) != 0 && (capabilities.streams & STREAM_TRADES) == 0)
    return unsupported(MarketDataStreamKind::Trades);
  if ((streams & STREAM_QUOTES) != 0 && (capabilities.streams & STREAM_QUOTES) == 0)
    return unsupported(MarketDataStreamKind::Quotes);
  if ((streams & STREAM_DEPTH) != 0 && (capabilities.streams & STREAM_DEPTH) == 0)
    return unsupported(MarketDataStreamKind::Depth);
  return {};
}

}  // namespace torvelane::market_engine
