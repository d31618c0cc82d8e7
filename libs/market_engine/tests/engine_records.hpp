// Builders for the engine registry tests: series definitions, runs of valid
// bars, and an engine with the terminal's two providers in session 1.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "market_engine/market_engine.hpp"
#include "records.hpp"

namespace torvelane::market_engine {

inline void PrintTo(const MarketEngineError& error, std::ostream* out) {
  *out << error.display();
}

namespace testing_records {

inline SeriesDefinition series(std::string instrument = "BTC", std::uint32_t seconds = 60) {
  return SeriesDefinition{"hyperliquid", std::move(instrument), "hyperliquid-public",
                          BarCadence{BarCadenceKind::Seconds, seconds}, 1};
}

// Bar `sequence` opens `sequence` minutes after a fixed epoch.
inline CanonicalBar bar(std::uint64_t sequence, std::int64_t close = 100, std::int64_t volume = 1) {
  const std::int64_t open_time = 1'700'000'000 + 60 * static_cast<std::int64_t>(sequence);
  return CanonicalBar{sequence,
                      open_time,
                      open_time * NANOS_PER_SECOND,
                      100,
                      std::max<std::int64_t>(close, 100),
                      std::min<std::int64_t>(close, 100),
                      close,
                      volume};
}

// Bars first..last, inclusive.
inline std::vector<CanonicalBar> bars(std::uint64_t first, std::uint64_t last) {
  std::vector<CanonicalBar> out;
  for (std::uint64_t sequence = first; sequence <= last; ++sequence)
    out.push_back(bar(sequence));
  return out;
}

inline std::vector<std::uint64_t> sequences(const SeriesSnapshot& snapshot) {
  std::vector<std::uint64_t> out;
  for (const CanonicalBar& b : snapshot.bar_span())
    out.push_back(b.source_sequence);
  return out;
}

inline ProviderRegistration terminal_registration(std::string feed) {
  return ProviderRegistration{std::move(feed), ReconnectDelay{0, 250'000'000},
                              ProviderCapabilities{true, true, 11}};
}

// "rithmic" and "hyperliquid" registered as the terminal does, both in session 1.
inline void start_providers(MarketEngine& engine) {
  EXPECT_TRUE(engine.register_provider("rithmic", terminal_registration("rithmic_test_market_data")));
  EXPECT_TRUE(engine.register_provider("hyperliquid", terminal_registration("hyperliquid-public")));
  EXPECT_TRUE(engine.providers().begin_session("rithmic", 1));
  EXPECT_TRUE(engine.providers().begin_session("hyperliquid", 1));
}

}  // namespace testing_records
}  // namespace torvelane::market_engine
