/*
 * Reads provider callback and catalogue events without changing them: it names them, finds the
 * generation they carry, checks their payload against limits and estimates their size in bytes.
 * Each question is answered by visiting the event's variant, so the answer depends on the
 * alternative it holds. The sizes are an accounting figure built from fixed charges plus the
 * lengths of the strings held, and they turn absent rather than wrap on overflow. The callback
 * sink asks for the generation first, then the payload check, then the size that it charges to its
 * byte budget.
 */
#include "rithmic_protocol/callback_event.hpp"

#include <algorithm>
#include <array>
#include <ranges>

namespace torvelane::rithmic_protocol {

namespace {

namespace me = market_engine;

// Fixed charges in bytes, one per event and one per list element; string lengths come on top. A
// callback whose only texts are metadata of 5, 8 and 4 bytes counts as 192 + 17 = 209.
constexpr std::uint64_t CALLBACK_BASE_BYTES = 192;
constexpr std::uint64_t SYSTEM_BYTES = 72;
constexpr std::uint64_t INSTRUMENT_BYTES = 120;
constexpr std::uint64_t LEVEL_BYTES = 24;
constexpr std::uint64_t CATALOGUE_BASE_BYTES = 160;
constexpr std::uint64_t SEARCH_ROW_BYTES = 144;

// Indexed by the position of the alternative in the market event variant, so the order here must
// follow the variant, and a new alternative needs a new name at the same place.
constexpr std::array<std::string_view, 4> MARKET_EVENT_NAMES = {"trade", "quote", "depth", "depth_delta"};

// A running byte count that turns absent at the first overflow.
class ByteSum {
 public:
  explicit ByteSum(std::uint64_t base) : total_(base) {}
  void add(std::uint64_t bytes) {
    // The presence test comes first so that an absent total stays absent. On overflow the builtin
    // still stores the wrapped value, which is why the total must be reset at once.
    if (total_ && __builtin_add_overflow(*total_, bytes, &*total_))
      total_.reset();
  }
  // The product is checked on its own, because a wrapped product would look like a small, valid
  // amount to add().
  void add_product(std::uint64_t count, std::uint64_t each) {
    std::uint64_t product = 0;
    if (__builtin_mul_overflow(count, each, &product))
      total_.reset();
    else
      add(product);
  }
  std::optional<std::uint64_t> total() const { return total_; }

 private:
  std::optional<std::uint64_t> total_;
};

void add_metadata_texts(ByteSum& sum, const me::EventMetadata& metadata) {
  sum.add(metadata.provider_id.size());
  sum.add(metadata.instrument_id.size());
  sum.add(metadata.entitlement_id.size());
}

void add_instrument_texts(ByteSum& sum, const RithmicInstrument& instrument) {
  sum.add(instrument.instrument_id.size());
  sum.add(instrument.provider_symbol.size());
  sum.add(instrument.display_symbol.size());
  sum.add(instrument.venue_id.size());
}

// Returns a reference into the event, so the event must outlive it. The explicit return type of
// the lambda matters: plain auto would return a copy, and the reference would dangle.
const me::EventMetadata& metadata_of(const me::MarketEvent& event) {
  return std::visit([](const auto& e) -> const me::EventMetadata& { return e.metadata; }, event);
}

// Gives the generation an event claims to belong to. The generic overload at the end takes the
// alternatives not listed; the sink treats an absent result as nothing to compare.
struct Generations {
  std::optional<std::uint64_t> operator()(const AuthenticationChanged& e) const { return e.generation; }
  std::optional<std::uint64_t> operator()(const InstrumentsDiscovered& e) const { return e.generation; }
  std::optional<std::uint64_t> operator()(const MarketDataCallback& e) const { return e.generation_stamp; }
  std::optional<std::uint64_t> operator()(const HeartbeatCallback& e) const { return e.generation; }
  std::optional<std::uint64_t> operator()(const Invalidated& e) const {
    // Zero here means that no generation is named, so such an event is not counted as stale.
    if (e.generation == 0)
      return std::nullopt;
    return e.generation;
  }
  std::optional<std::uint64_t> operator()(const auto&) const { return std::nullopt; }
};

// Payload rules per alternative. The list limits are inclusive, and an empty list passes.
// Alternatives without an overload of their own reach the generic one and pass unchecked, so a new
// event type with limits needs its own overload.
struct Check {
  std::size_t max_systems;
  std::size_t max_instruments;
  std::uint64_t depth_limit;

  bool operator()(const SystemsDiscovered& e) const {
    return e.systems.size() <= max_systems && std::ranges::all_of(e.systems, validate_discovered_system);
  }
  bool operator()(const InstrumentsDiscovered& e) const {
    return e.instruments.size() <= max_instruments &&
           std::ranges::all_of(e.instruments, [](const RithmicInstrument& instrument) {
             return validate_rithmic_instrument(instrument).has_value();
           });
  }
  bool operator()(const MarketDataCallback& e) const {
    // A market event carries its generation twice and both must agree. named_generation() reports
    // only generation_stamp, so without this test a differing event_generation would go unnoticed.
    return e.event_generation == e.generation_stamp &&
           me::validate_market_event(e.event, depth_limit).has_value();
  }
  bool operator()(const HeartbeatCallback& e) const { return e.received_unix_nanos > 0; }
  bool operator()(const auto&) const { return true; }
};

}  // namespace

std::string_view event_name(const ProviderCallbackEvent& event) {
  // There is deliberately no generic overload here: a new alternative without a name fails to
  // compile.
  struct Names {
    std::string_view operator()(const DiscoveryStarted&) const { return "discovery_started"; }
    std::string_view operator()(const SystemsDiscovered&) const { return "systems_discovered"; }
    std::string_view operator()(const AuthenticationChanged&) const { return "authentication_changed"; }
    std::string_view operator()(const InstrumentsDiscovered&) const { return "instruments_discovered"; }
    std::string_view operator()(const MarketDataCallback& market) const {
      return MARKET_EVENT_NAMES[market.event.index()];
    }
    std::string_view operator()(const HeartbeatCallback&) const { return "heartbeat"; }
    std::string_view operator()(const Invalidated&) const { return "invalidated"; }
    std::string_view operator()(const Stopped&) const { return "stopped"; }
  };
  return std::visit(Names{}, event.value);
}

std::optional<std::uint64_t> named_generation(const ProviderCallbackEvent& event) {
  return std::visit(Generations{}, event.value);
}

bool check_callback_payload(const ProviderCallbackEvent& event, std::size_t max_systems,
                            std::size_t max_instruments, std::uint64_t depth_limit) {
  return std::visit(Check{max_systems, max_instruments, depth_limit}, event.value);
}

// Returns nothing when the sum overflows. A depth update with 10 bids and 5 asks counts 192 + 240
// + 120 = 552 bytes plus its metadata texts. Alternatives without a branch count only the base,
// and market events other than trades and depth updates add just their metadata.
std::optional<std::uint64_t> callback_event_size(const ProviderCallbackEvent& event) {
  ByteSum sum(CALLBACK_BASE_BYTES);
  if (const auto* systems = std::get_if<SystemsDiscovered>(&event.value)) {
    sum.add_product(systems->systems.size(), SYSTEM_BYTES);
    for (const DiscoveredSystem& system : systems->systems) {
      sum.add(system.provider_id.size());
      sum.add(system.system_id.size());
      sum.add(system.environment.size());
    }
  } else if (const auto* instruments = std::get_if<InstrumentsDiscovered>(&event.value)) {
    sum.add_product(instruments->instruments.size(), INSTRUMENT_BYTES);
    for (const RithmicInstrument& instrument : instruments->instruments)
      add_instrument_texts(sum, instrument);
  } else if (const auto* market = std::get_if<MarketDataCallback>(&event.value)) {
    add_metadata_texts(sum, metadata_of(market->event));
    if (const auto* trade = std::get_if<me::CanonicalTrade>(&market->event)) {
      sum.add(trade->trade_id.size());
    } else if (const auto* depth = std::get_if<me::DepthUpdate>(&market->event)) {
      sum.add_product(depth->bids.size(), LEVEL_BYTES);
      sum.add_product(depth->asks.size(), LEVEL_BYTES);
    }
  }
  return sum.total();
}

// The generic lambda requires a generation member, of one common type, in every catalogue
// alternative.
std::uint64_t event_generation(const CatalogueEvent& event) {
  return std::visit([](const auto& e) { return e.generation; }, event.value);
}

std::optional<std::uint64_t> catalogue_event_size(const CatalogueEvent& event) {
  ByteSum sum(CATALOGUE_BASE_BYTES);
  if (const auto* results = std::get_if<CatalogueSearchResults>(&event.value)) {
    sum.add_product(results->rows.size(), SEARCH_ROW_BYTES);
    for (const RithmicSearchResult& row : results->rows) {
      sum.add(row.symbol.size());
      sum.add(row.exchange.size());
      for (const auto* text :
           {&row.symbol_name, &row.product_code, &row.instrument_type, &row.expiration_date}) {
        // These four texts are optional; an absent one adds nothing.
        if (*text)
          sum.add((*text)->size());
      }
    }
  } else if (const auto* selection = std::get_if<CatalogueSelection>(&event.value)) {
    add_instrument_texts(sum, selection->instrument);
    sum.add(selection->entitlement_id.size());
  }
  return sum.total();
}

}  // namespace torvelane::rithmic_protocol
