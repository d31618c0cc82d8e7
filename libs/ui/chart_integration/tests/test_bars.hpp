// Valid hand-made bars, instruments and bar definitions for the tests of the
// publication model, so that each test changes only the field it is about.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chart_integration/publication.hpp"

namespace torvelane::chart_integration::testing {

inline InstrumentIdentity test_instrument() {
  InstrumentIdentity instrument;
  instrument.instrument_id = "instrument:test:abc:xnys";
  instrument.symbol = "ABC";
  instrument.venue_id = "XNYS";
  instrument.trading_currency = "USD";
  instrument.revision = 3;
  instrument.price_scale = 2;
  instrument.quantity_scale = 0;
  return instrument;
}

inline BarDefinition test_bar_definition() {
  BarDefinition definition;
  definition.id = "test:one_minute:v1";
  definition.version = 1;
  definition.interval_seconds = 60;
  return definition;
}

// Bar `sequence` of a one-minute series, session generation 1, schema 1,
// event id "event_{sequence}".
inline ReplayBar test_bar(std::uint64_t sequence) {
  ReplayBar out;
  const std::int64_t time = 1'700'000'000 + 60 * static_cast<std::int64_t>(sequence);
  out.bar.source_sequence = sequence;
  out.bar.open_time = time;
  out.bar.exchange_timestamp = time * 1'000'000'000;
  out.bar.open = 1000 + static_cast<std::int64_t>(sequence);
  out.bar.high = out.bar.open + 7;
  out.bar.low = out.bar.open - 5;
  out.bar.close = out.bar.open + 2;
  out.bar.volume = 40;
  MarketProvenance& p = out.provenance;
  // One block for every test bar, as a producer shares one per series.
  static const SharedProvenanceTexts texts = std::make_shared<const ProvenanceTexts>(
      ProvenanceTexts{"event_", "test_producer", "test_stream", "", "test_entitlement", "test_source"});
  p.share_texts(texts, EventIdForm::Numbered);
  p.event_nanos = out.bar.exchange_timestamp;
  p.stage4_nanos = out.bar.exchange_timestamp + 4;
  p.schema_version = 1;
  p.session_generation = 1;
  p.provenance_sequence = sequence;
  p.exchange_nanos = out.bar.exchange_timestamp;
  p.stage1_nanos = out.bar.exchange_timestamp + 1;
  p.stage2_nanos = out.bar.exchange_timestamp + 2;
  p.stage3_nanos = out.bar.exchange_timestamp + 3;
  p.aux_kind = 2;
  return out;
}

// Gives `provenance` a block of its own with one text replaced, as a producer
// with that text would have shared it; the other holders keep theirs. A
// replaced event id is whole.
inline void replace_text(MarketProvenance& provenance, std::string ProvenanceTexts::*text,
                         std::string_view value) {
  ProvenanceTexts texts = provenance.shared_texts() ? *provenance.shared_texts() : ProvenanceTexts{};
  texts.*text = std::string(value);
  const EventIdForm form =
      text == &ProvenanceTexts::event_id ? EventIdForm::Whole : provenance.event_id_form();
  provenance.share_texts(std::make_shared<const ProvenanceTexts>(std::move(texts)), form);
}

inline std::vector<ReplayBar> test_bars(std::uint64_t first, std::uint64_t last) {
  std::vector<ReplayBar> bars;
  for (std::uint64_t sequence = first; sequence <= last; ++sequence)
    bars.push_back(test_bar(sequence));
  return bars;
}

}  // namespace torvelane::chart_integration::testing
