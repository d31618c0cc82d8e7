/*
 * Decides whether a series fits its provider and, if so, returns the generation of that provider's
 * session. check_series_definition picks the rules by provider, testing cadence, revision and the
 * installed instrument in that order, then hands over to check_installed_and_session for the
 * entitlement and the session. The first test that fails settles the error text, so reordering
 * them changes which text comes back. The coordinator is only read.
 */
#include "market_runtime/series_checks.hpp"

#include "hyperliquid_market/candles.hpp"
#include "rithmic_protocol/bar_type.hpp"

namespace torvelane::market_runtime {

namespace {

struct ProviderTexts {
  std::string_view definition_unsupported;
  std::string_view entitlement_inconsistent;
  std::string_view session_unavailable;
};

// Shared last step for both providers, with texts carrying the provider's own wording. The views
// are copied into a string on failure, so the result does not depend on their lifetime.
foundation::Result<std::uint64_t, std::string> check_installed_and_session(
    const EngineCoordinator& coordinator, const market_engine::SeriesDefinition& series,
    const market_engine::ProviderInstrument& installed, const ProviderTexts& texts) {
  if (installed.entitlement_id != series.entitlement_id)
    return foundation::fail(std::string(texts.entitlement_inconsistent));
  // A session its idle stop ended still names the provider's generation: the
  // demand that comes back is accepted under it, and asks the runtime for the
  // next session, whose start reloads what the demand holds.
  const market_engine::ProviderEntry* entry = coordinator.engine.providers().find(series.provider_id);
  // Generation 0 counts as no session, as does a provider without an entry. A generation of 7 is
  // returned as 7.
  if (entry == nullptr || entry->session.generation == 0)
    return foundation::fail(std::string(texts.session_unavailable));
  return entry->session.generation;
}

}  // namespace

foundation::Result<std::uint64_t, std::string> check_series_definition(
    const EngineCoordinator& coordinator, const market_engine::SeriesDefinition& series) {
  if (series.provider_id == market_engine::RITHMIC_PROVIDER) {
    // Only the success of the lookup matters here: the code itself is dropped, while an error text
    // is passed on unchanged.
    if (auto code = rithmic_protocol::rithmic_bar_type_code(series.cadence); !code)
      return foundation::fail(std::string(code.error()));
    if (series.revision != 1)
      return foundation::fail(std::string(RITHMIC_DEFINITION_UNSUPPORTED));
    const auto installed =
        coordinator.instrument_catalog.find(InstrumentKey{series.provider_id, series.instrument_id});
    if (installed == coordinator.instrument_catalog.end())
      return foundation::fail(std::string(RITHMIC_INSTRUMENT_NOT_INSTALLED));
    return check_installed_and_session(
        coordinator, series, installed->second,
        {RITHMIC_DEFINITION_UNSUPPORTED, RITHMIC_ENTITLEMENT_INCONSISTENT, RITHMIC_SESSION_UNAVAILABLE});
  }
  if (series.provider_id == market_engine::HYPERLIQUID_PROVIDER) {
    // The interval lookup's own text is not the one the engine shows.
    if (!hyperliquid_market::hyperliquid_candle_interval(series.cadence))
      return foundation::fail(std::string(HYPERLIQUID_INTERVAL_UNAVAILABLE));
    if (series.revision != 1)
      return foundation::fail(std::string(HYPERLIQUID_DEFINITION_UNSUPPORTED));
    auto installed = require_hyperliquid_instrument(coordinator.instrument_catalog, series);
    if (!installed)
      return foundation::fail(std::move(installed).error());
    return check_installed_and_session(
        coordinator, series, *installed.value(),
        {HYPERLIQUID_DEFINITION_UNSUPPORTED, HYPERLIQUID_ENTITLEMENT_INCONSISTENT,
         HYPERLIQUID_SESSION_UNAVAILABLE});
  }
  return foundation::fail(std::string(MARKET_PROVIDER_UNSUPPORTED));
}

}  // namespace torvelane::market_runtime
