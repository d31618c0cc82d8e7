/*
 * Serves instrument searches and selections from a Hyperliquid catalogue that is loaded on first
 * demand and then refreshed at intervals. One loop waits for a request or the refresh time,
 * handles it, and sends the reply as a provider event. Because the same loop loads and reads the
 * catalogue, its state needs no lock. The handlers return true when the loop must end.
 */
#include "market_runtime/hyperliquid_catalog_runtime.hpp"

#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "hyperliquid_market/catalog_load.hpp"

namespace torvelane::market_runtime {

namespace hl = hyperliquid_market;
using Clock = std::chrono::steady_clock;

namespace {

// Stays at the maximum instead of wrapping to zero, so a generation does not fall back to a lower
// value.
std::uint64_t saturating_increment(std::uint64_t value) {
  return value == UINT64_MAX ? value : value + 1;
}

std::uint64_t at_least_one(std::uint64_t value) {
  return value == 0 ? 1 : value;
}

// Keeps references to the settings and the context, so both must outlive the run.
class CatalogThread {
 public:
  CatalogThread(const HyperliquidCatalogSettings& settings, HyperliquidCatalogContext& context)
      : settings_(settings), context_(context) {}

  void run() {
    slot_.next_refresh = Clock::now();
    while (!stopping()) {
      const Clock::time_point now = Clock::now();
      std::chrono::nanoseconds wait = settings_.poll_interval;
      // Once a catalogue is loaded, the wait is shortened to the time left before the refresh: 3 s
      // left with a 10 s poll interval waits 3 s. An overdue refresh gives zero, not a negative
      // wait.
      if (slot_.loaded)
        wait = std::min(wait, std::max<std::chrono::nanoseconds>(slot_.next_refresh - now, {}));
      auto command =
          context_.catalogue_requests.recv_timeout(std::chrono::duration_cast<foundation::Duration>(wait));
      if (command) {
        const bool stopped = std::visit([this](auto& request) { return handle(request); }, *command);
        if (stopped)
          return;
      } else if (command.error() == foundation::RecvError::Disconnected) {
        return;
      }
      // After a failed refresh, next_refresh is already later than this sum, and taking the
      // maximum keeps that postponement.
      if (slot_.refreshed_at)
        slot_.next_refresh = std::max(slot_.next_refresh, *slot_.refreshed_at + settings_.refresh_interval);
      // Before the first successful load nothing is fetched on a timer; a search or selection has
      // to trigger it.
      if (!slot_.loaded || Clock::now() < slot_.next_refresh)
        continue;
      if (refresh())
        return;
    }
  }

 private:
  bool stopping() const { return context_.stop->load(std::memory_order_acquire); }

  // An absent counter and a counter at zero are both reported as generation 1.
  std::uint64_t session_generation() const {
    return at_least_one(context_.session_generation ? context_.session_generation->load() : 0);
  }

  // True when the event could not be delivered because the engine stops.
  bool send(CatalogueReply reply) {
    return send_provider_event(context_.catalogue_events, ProviderEvent{std::move(reply)}, *context_.stop,
                               context_.commands) == ProviderEventSend::Stopped;
  }

  // Loads and stores the catalogue; the error text on failure.
  std::optional<std::string> load() {
    // The stop flag cuts a load short, so that a service that does not answer
    // cannot hold the engine's shutdown for the whole time limit.
    auto loaded = hl::load_hyperliquid_catalog(settings_.endpoint, settings_.limits, context_.stop);
    const Clock::time_point now = Clock::now();
    // A failure only postpones the next refresh. The previous catalogue, its generation and the
    // loaded flag stay as they were, so requests are still answered from the old data.
    if (!loaded) {
      slot_.next_refresh = now + settings_.refresh_interval;
      return std::move(loaded.error()).text();
    }
    slot_.catalog = std::move(loaded).value();
    slot_.loaded = true;
    slot_.refreshed_at = now;
    slot_.catalog_generation = saturating_increment(slot_.catalog_generation);
    slot_.next_refresh = now + settings_.refresh_interval;
    return std::nullopt;
  }

  // Returns true only when the degraded notice could not be delivered because of a stop; a failed
  // load alone does not end the loop.
  bool refresh() {
    if (auto failed = load())
      return send(CatalogueRefreshDegraded{std::move(*failed)});
    return false;
  }

  // Loads a catalogue not loaded yet; on failure answers with a rejection
  // and returns false (plus whether the thread must end).
  bool ensure_loaded(market_engine::ConsumerId consumer, std::uint64_t request_id, bool selection,
                     bool& stopped) {
    if (slot_.loaded)
      return true;
    // An empty result from load() means success, hence the negation.
    if (!load())
      return true;
    // A stop also makes the load fail, so it is checked first and the thread ends without sending
    // a rejection.
    if (stopping()) {
      stopped = true;
      return false;
    }
    InstrumentRequestRejected rejection;
    rejection.reason = CATALOG_LOAD_FAILED_CODE;
    rejection.generation = session_generation();
    rejection.provider = std::string(market_engine::HYPERLIQUID_PROVIDER);
    rejection.consumer = consumer;
    rejection.request_id = request_id;
    rejection.code = CATALOG_LOAD_FAILED_CODE;
    rejection.selection = selection;
    stopped = send(std::move(rejection));
    return false;
  }

  bool handle(const InstrumentSearchRequest& search) {
    bool stopped = false;
    if (!ensure_loaded(search.consumer, search.request_id, false, stopped))
      return stopped;
    // A limit of zero is raised to one.
    const auto found = slot_.catalog.search(search.query, std::max<std::uint32_t>(search.limit, 1));
    InstrumentSearchResult result;
    result.consumer = search.consumer;
    result.provider = std::string(market_engine::HYPERLIQUID_PROVIDER);
    result.request_id = search.request_id;
    result.hits.reserve(found.size());
    for (const hl::HyperliquidInstrument& market : found)
      result.hits.push_back(hyperliquid_search_hit(market));
    result.catalogue_generation = at_least_one(slot_.catalog_generation);
    return send(std::move(result));
  }

  bool handle(const InstrumentSelectionRequest& selection) {
    bool stopped = false;
    if (!ensure_loaded(selection.consumer, selection.request_id, true, stopped))
      return stopped;
    const hl::HyperliquidInstrument* chosen = nullptr;
    // The map is scanned because the request names a coin and a venue, not the map's key; both
    // must match. The pointer stays valid through this handler, as only a load replaces the
    // catalogue and none runs after this point.
    for (const auto& [id, market] : slot_.catalog.instruments) {
      if (market.wire_coin == selection.provider_symbol && market.venue == selection.venue_id) {
        chosen = &market;
        break;
      }
    }
    if (chosen == nullptr) {
      InstrumentRequestRejected rejection;
      rejection.reason = NO_MATCHING_MARKET_CODE;
      rejection.generation = session_generation();
      rejection.provider = std::string(market_engine::HYPERLIQUID_PROVIDER);
      rejection.consumer = selection.consumer;
      rejection.request_id = selection.request_id;
      rejection.code = NO_MATCHING_MARKET_CODE;
      rejection.selection = true;
      return send(std::move(rejection));
    }
    // Advances only for a selection that found a market, so rejected ones use up no generation.
    slot_.selection_generation = saturating_increment(slot_.selection_generation);
    InstrumentSelectionResult result;
    result.consumer = selection.consumer;
    result.provider = std::string(market_engine::HYPERLIQUID_PROVIDER);
    result.request_id = selection.request_id;
    result.instrument = hyperliquid_candidate(*chosen, session_generation(), slot_.selection_generation);
    return send(std::move(result));
  }

  const HyperliquidCatalogSettings& settings_;
  HyperliquidCatalogContext& context_;
  HyperliquidCatalogSlot slot_;
};

}  // namespace

// Only the endpoint depends on the site; the other settings keep their defaults.
HyperliquidCatalogSettings HyperliquidCatalogSettings::from_site(const hl::HyperliquidSite& site) {
  HyperliquidCatalogSettings settings;
  settings.endpoint = site.info_endpoint();
  return settings;
}

// The market's precisions become the price and quantity scales. Both generations come from the
// caller, which ties the candidate to one session and one selection.
market_engine::ProviderInstrument hyperliquid_candidate(const hl::HyperliquidInstrument& market,
                                                        std::uint64_t session_generation,
                                                        std::uint64_t selection_generation) {
  market_engine::ProviderInstrument instrument;
  instrument.provider = std::string(market_engine::HYPERLIQUID_PROVIDER);
  instrument.instrument_id = market.instrument_id;
  instrument.provider_symbol = market.wire_coin;
  instrument.display_symbol = market.display;
  instrument.venue_id = market.venue;
  instrument.entitlement_id = std::string(HYPERLIQUID_PUBLIC_ENTITLEMENT);
  instrument.session_generation = session_generation;
  instrument.selection_generation = selection_generation;
  instrument.price_scale = market.price_precision;
  instrument.quantity_scale = market.quantity_precision;
  return instrument;
}

rithmic_protocol::RithmicSearchResult hyperliquid_search_hit(const hl::HyperliquidInstrument& market) {
  rithmic_protocol::RithmicSearchResult hit;
  hit.symbol = market.wire_coin;
  hit.exchange = market.venue;
  hit.symbol_name = market.display;
  // The last branch takes whatever is neither perpetual nor spot and appends its dex, so a dex of
  // "abc" yields "builder-perpetual:abc". A new market type without that member would not compile.
  hit.instrument_type = std::visit(
      [](const auto& kind) -> std::string {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, hl::PerpetualMarket>)
          return "perpetual";
        else if constexpr (std::is_same_v<Kind, hl::SpotMarket>)
          return "spot";
        else
          return "builder-perpetual:" + kind.dex;
      },
      market.market);
  return hit;
}

// Blocks until the loop ends. Each call builds its own CatalogThread, so a catalogue loaded in an
// earlier run is not reused.
void HyperliquidCatalogService::run(HyperliquidCatalogContext& context) {
  CatalogThread(settings_, context).run();
}

std::unique_ptr<HyperliquidCatalogRuntime> make_hyperliquid_catalog_runtime() {
  return make_hyperliquid_catalog_runtime(hl::HyperliquidSite::from_build());
}

std::unique_ptr<HyperliquidCatalogRuntime> make_hyperliquid_catalog_runtime(const hl::HyperliquidSite& site) {
  return std::make_unique<HyperliquidCatalogService>(HyperliquidCatalogSettings::from_site(site));
}

}  // namespace torvelane::market_runtime
