/*
 * Keeps the set of order books in step with the depth that consumers demand and the instruments
 * that are installed. An instrument enters through install_provider_instrument, which checks its
 * generations against the registry and the catalogue, begins a newer session if needed, stores it
 * and then has the books rebuilt. The rebuild joins demand with the catalogue, so a book exists
 * only where both name the same provider, instrument and entitlement. Generations order everything
 * here: an older session or selection cannot replace a newer one.
 */
#include <algorithm>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "market_engine/stream_set.hpp"
#include "market_runtime/engine_coordinator.hpp"
#include "market_runtime/runtime_failure_slot.hpp"

namespace torvelane::market_runtime {

namespace {

// One bit of the streams mask: a mask of 12 includes it (12 & 8 = 8), while 7 does not (7 & 8 =
// 0).
constexpr std::uint8_t DEPTH_STREAM = 8;

using DepthKey = std::tuple<std::string, std::string, std::string>;

// The session generation is left out on purpose: a book outlives a change of session and is only
// cleared, whereas a change of scale, symbol or entitlement makes it a different book.
bool same_book(const market_engine::ProviderInstrument& a,
               const market_engine::ProviderInstrument& b) noexcept {
  return a.entitlement_id == b.entitlement_id && a.price_scale == b.price_scale &&
         a.quantity_scale == b.quantity_scale && a.provider_symbol == b.provider_symbol;
}

}  // namespace

void EngineCoordinator::rebuild_order_books() {
  // A set, because several demanded series can name the same instrument while it needs one book.
  std::set<DepthKey> depth;
  for (const market_engine::SeriesDemandSummary& demanded : engine.demand().clone_consumer_demand_list()) {
    if ((demanded.combination.streams & DEPTH_STREAM) != 0)
      depth.emplace(demanded.definition.provider_id, demanded.definition.instrument_id,
                    demanded.definition.entitlement_id);
  }
  // These pointers reach into instrument_catalog, so the catalogue must not change until this
  // method is done.
  std::vector<const market_engine::ProviderInstrument*> wanted;
  for (const auto& entry : instrument_catalog) {
    const market_engine::ProviderInstrument& instrument = entry.second;
    if (depth.contains(DepthKey{instrument.provider, instrument.instrument_id, instrument.entitlement_id}))
      wanted.push_back(&instrument);
  }
  // Erasing comes before adding: a book whose scale changed is dropped here, is then not found
  // below, and starts empty instead of keeping values in the old scale.
  std::erase_if(order_books, [&wanted](const auto& entry) {
    return std::none_of(wanted.begin(), wanted.end(),
                        [&entry](const market_engine::ProviderInstrument* instrument) {
                          return entry.first.first == instrument->provider &&
                                 entry.first.second == instrument->instrument_id &&
                                 same_book(entry.second.instrument, *instrument);
                        });
  });
  for (const market_engine::ProviderInstrument* instrument : wanted) {
    const InstrumentKey key{instrument->provider, instrument->instrument_id};
    auto found = order_books.find(key);
    if (found == order_books.end()) {
      RuntimeOrderBook book;
      book.instrument = *instrument;
      book.session_generation = instrument->session_generation;
      order_books.emplace(key, std::move(book));
      continue;
    }
    RuntimeOrderBook& book = found->second;
    // This comparison has to run before book.instrument is overwritten below, or the change of
    // session would go unnoticed.
    if (book.instrument.session_generation != instrument->session_generation ||
        book.instrument.entitlement_id != instrument->entitlement_id) {
      // The next depth snapshot rebuilds the levels; what was seen in the old
      // session does not belong to the new one.
      book.recent_events = market_engine::RecentEventWindow{};
      book.quote.reset();
      book.session_generation = instrument->session_generation;
    }
    book.instrument = *instrument;
  }
}

// The lowest generation an instrument may carry: with the registry at 4 and an instrument already
// installed for 6, the result is 6. It is 0 when neither knows the provider.
std::uint64_t EngineCoordinator::instrument_session_floor(std::string_view provider) const {
  const market_engine::ProviderEntry* entry = engine.providers().find(provider);
  std::uint64_t floor = entry == nullptr ? 0 : entry->session.generation;
  if (const auto installed = installed_session_generations.find(provider);
      installed != installed_session_generations.end())
    floor = std::max(floor, installed->second);
  return floor;
}

foundation::Result<void, std::string> EngineCoordinator::install_provider_instrument(
    const market_engine::ProviderInstrument& instrument) {
  if (auto valid = instrument.validate(); !valid)
    return foundation::fail(std::string(market_engine::message(valid.error())));
  // Generation 0 means that there is no session, so no instrument may claim it.
  if (instrument.session_generation == 0)
    return foundation::fail(std::string(INSTRUMENT_SESSION_INVALID));
  const market_engine::ProviderEntry* provider = engine.providers().find(instrument.provider);
  const std::uint64_t current = provider == nullptr ? 0 : provider->session.generation;
  const std::uint64_t floor = instrument_session_floor(instrument.provider);
  // With a floor of 6, generation 5 is refused, while 6 and 7 go on.
  if (floor != 0 && instrument.session_generation < floor)
    return foundation::fail(std::string(INSTRUMENT_SESSION_STALE));
  const InstrumentKey key{instrument.provider, instrument.instrument_id};
  if (const auto stored = instrument_catalog.find(key); stored != instrument_catalog.end()) {
    const market_engine::ProviderInstrument& old = stored->second;
    // The session decides first and the selection only breaks ties: a stored (5, 9) gives way to
    // (6, 1), but a stored (6, 3) refuses (6, 2).
    if (std::tie(old.session_generation, old.selection_generation) >
        std::tie(instrument.session_generation, instrument.selection_generation))
      return foundation::fail(std::string(INSTRUMENT_SELECTION_STALE));
    if (old.session_generation == instrument.session_generation &&
        old.selection_generation == instrument.selection_generation) {
      // Repeating an identical install succeeds and changes nothing; different contents under the
      // same two generations are a conflict.
      if (old == instrument)
        return {};
      return foundation::fail(provider_instrument_selection_conflicts());
    }
  } else if (instrument_catalog.size() >= INSTRUMENT_CATALOG_CAPACITY) {
    // Only a new key is held to the capacity, so a full catalogue still accepts updates of what it
    // holds.
    return foundation::fail(std::string(INSTRUMENT_CATALOG_EXHAUSTED));
  }
  if (instrument.session_generation > current) {
    // The session begins before anything is stored, so a refusal leaves the catalogue and the
    // installed generations as they were.
    if (auto begun = engine.providers().begin_session(instrument.provider, instrument.session_generation);
        !begun)
      return foundation::fail(engine_error_text(std::move(begun).error()));
    // The Hyperliquid runtime learns the new generation with its subscriptions.
    if (instrument.provider == market_engine::HYPERLIQUID_PROVIDER)
      hyperliquid_subscriptions_dirty = true;
  }
  std::uint64_t& installed = installed_session_generations[instrument.provider];
  installed = std::max(installed, instrument.session_generation);
  instrument_catalog.insert_or_assign(key, instrument);
  // The rebuild reads the catalogue, so it must follow the insertion.
  rebuild_order_books();
  return {};
}

}  // namespace torvelane::market_runtime
