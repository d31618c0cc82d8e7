// Engine identity texts and series definitions from arbitrary bytes: the
// first byte picks the provider and the cadence, the rest is the instrument
// identity text. Every outcome must be a value, and an accepted identity
// must be one the parser's own rules allow.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "market_worker/engine_publications.hpp"

using namespace torvelane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0)
    return 0;
  const std::uint8_t selector = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string_view provider = (selector & 1U) != 0 ? "hyperliquid" : "rithmic";

  auto parsed = market_worker::parse_engine_instrument_identity(provider, text);
  if (parsed) {
    if (parsed->symbol.empty() || parsed->venue.empty() || parsed->trading_currency.empty())
      std::abort();
    if (provider == "rithmic" && parsed->symbol.find(':') != std::string::npos)
      std::abort();
  }

  market_engine::ProviderInstrument instrument;
  instrument.provider = std::string(provider);
  instrument.instrument_id = std::string(text);
  instrument.venue_id = "V";
  instrument.entitlement_id = (selector & 2U) != 0 ? "hyperliquid-public" : "rithmic-test:x";
  auto definition =
      market_worker::series_definition_for_instrument(instrument, static_cast<std::uint8_t>(selector >> 4));
  if (definition) {
    if (definition->revision != 1 || definition->instrument_id != text)
      std::abort();
    (void)market_worker::bar_definition_for_series(*definition);
  }
  market_engine::SeriesDefinition arbitrary{
      std::string(provider),
      std::string(text),
      "e",
      {static_cast<market_engine::BarCadenceKind>(selector % 6), static_cast<std::uint32_t>(size * 7919U)},
      1};
  (void)market_worker::bar_definition_for_series(arbitrary);
  return 0;
}
