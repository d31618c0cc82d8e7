/*
 * Produces a repeatable series of made-up one-minute bars and wraps it for replay, either as a
 * whole publication or as a delta for one bar. Raw bars come from a small random walk, get
 * provenance, are validated, and then go into build_publication or a ReplayDelta. Each request
 * starts a new generator from the same constants, so a bar with a given number is the same
 * whichever way it is asked for. Sequence numbers start at 1, while the single-bar call takes an
 * index that starts at 0.
 */
#include "chart_integration/fixture_replay.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "market_engine/saturating.hpp"

namespace torvelane::chart_integration {
namespace {

using foundation::fail;
using market_engine::saturating_add;

constexpr std::uint64_t kInitialState = 0x6A09E667F3BCC909u;
// Knuth's MMIX linear congruential generator.
constexpr std::uint64_t kMultiplier = 0x5851F42D4C957F2Du;
constexpr std::uint64_t kIncrement = 0x14057B7EF767814Fu;
constexpr std::int64_t kFirstClose = 18400;
// 2025-01-01 00:00:00 UTC.
constexpr std::int64_t kFirstTime = 1735689600;
constexpr std::int64_t kBarSeconds = 60;

// Walks the series one bar at a time, so that a single late bar needs no list.
class FixtureGenerator {
 public:
  CanonicalBar next() noexcept {
    // Unsigned arithmetic wraps modulo 2^64, as the generator needs. The state advances before it
    // is used, so even the first bar draws from a stepped state.
    state_ = state_ * kMultiplier + kIncrement;
    ++number_;
    const std::int64_t open = previous_close_;
    // The remainder is 0 to 120, so the close moves by -60 to +60: an open of 18400 closes between
    // 18340 and 18460.
    std::int64_t close = open + static_cast<std::int64_t>((state_ >> 32) % 121) - 60;
    // Keeps each close at 100 or more. The next bar opens there, so the lowest possible low is 100
    // - 44 - 20 = 36 and prices stay positive.
    if (close < 101)
      close = 100;
    // High and low start from the outer ends of open and close and go at least 20 further, which
    // keeps the bar within the range rules that validation checks.
    const std::int64_t high = std::max(open, close) + static_cast<std::int64_t>((state_ >> 16) % 45) + 20;
    const std::int64_t low = std::min(open, close) - static_cast<std::int64_t>(state_ % 45) - 20;
    const std::int64_t volume = static_cast<std::int64_t>((state_ >> 8) % 90000) + 10000;
    // number_ is already incremented here, so bar 1 falls on kFirstTime and bar 3 is 120 seconds
    // later.
    const std::int64_t time = kFirstTime + kBarSeconds * static_cast<std::int64_t>(number_ - 1);
    previous_close_ = close;
    return CanonicalBar{number_, time,  time * market_engine::NANOS_PER_SECOND, open, high, low,
                        close,   volume};
  }

 private:
  std::uint64_t state_ = kInitialState;
  std::uint64_t number_ = 0;
  std::int64_t previous_close_ = kFirstClose;
};

}  // namespace

InstrumentIdentity fixture_instrument() {
  InstrumentIdentity instrument;
  instrument.instrument_id = "instrument:fixture:tvx:xnas";
  instrument.symbol = "TVX";
  instrument.venue_id = "XNAS";
  instrument.trading_currency = "USD";
  instrument.revision = 1;
  instrument.price_scale = 2;
  instrument.quantity_scale = 0;
  return instrument;
}

BarDefinition fixture_bar_definition() {
  BarDefinition definition;
  definition.id = "fixture:one_minute:unadjusted:v1";
  definition.version = 1;
  // Must agree with kBarSeconds, which spaces the generated bars; change both together.
  definition.interval_seconds = 60;
  return definition;
}

std::vector<CanonicalBar> fixture_raw_bars(std::uint64_t count) {
  std::vector<CanonicalBar> bars;
  bars.reserve(count);
  FixtureGenerator generator;
  for (std::uint64_t k = 0; k < count; ++k)
    bars.push_back(generator.next());
  return bars;
}

ReplayBar fixture_provenance(const CanonicalBar& raw) {
  const std::int64_t t = raw.exchange_timestamp;
  ReplayBar out;
  out.bar = raw;
  MarketProvenance& p = out.provenance;
  // Fixed texts, shared by every fixture bar of the program; the event id
  // ends in the bar's number.
  static const SharedProvenanceTexts texts = std::make_shared<const ProvenanceTexts>(
      ProvenanceTexts{"embedded_market_bar_", "embedded_replay_source", "embedded_replay", "",
                      "embedded_fixture_entitlement_v1", "embedded_fixture"});
  // With the Numbered form only the prefix is stored, and bar 7 reads as "embedded_market_bar_7".
  // Sharing one text object also lets publication validation check the texts once for a run of
  // bars.
  p.share_texts(texts, EventIdForm::Numbered);
  p.event_nanos = t;
  p.stage1_nanos = saturating_add(t, 1000);
  p.stage2_nanos = saturating_add(t, 2000);
  p.stage3_nanos = saturating_add(t, 3000);
  p.stage4_nanos = saturating_add(t, 4000);
  p.session_generation = 1;
  // Validation refuses a bar whose provenance sequence or exchange time differs from the bar's
  // own, so both are copied from raw.
  p.provenance_sequence = raw.source_sequence;
  p.exchange_nanos = t;
  p.aux_kind = 2;
  p.schema_version = 1;
  return out;
}

PublicationResult fixture_bars_to_publication(InstrumentIdentity instrument, bool live,
                                              BarDefinition bar_definition,
                                              std::vector<CanonicalBar> raw_bars) {
  std::vector<ReplayBar> bars;
  bars.reserve(raw_bars.size());
  for (const CanonicalBar& raw : raw_bars) {
    ReplayBar bar = fixture_provenance(raw);
    // The first bar that fails ends the conversion with its own error, and the bars converted so
    // far are dropped.
    if (auto valid = validate_replay_bar(bar); !valid)
      return fail(std::move(valid).error());
    bars.push_back(std::move(bar));
  }
  if (bars.empty())
    return fail(ReplayError(StreamError::Kind::EmptySnapshot));
  // The 1 is the publication generation, which must not be zero.
  return build_publication(std::move(instrument), live, std::move(bar_definition), 1, std::move(bars));
}

PublicationResult fixture_replay_snapshot(std::uint64_t count) {
  // count - 1 wraps for 0, so one comparison refuses both ends.
  if (count - 1 >= MAX_STREAM_ITEMS)
    return fail(ReplayError(StreamError::item_limit_exceeded(count, MAX_STREAM_ITEMS)));
  // The fixed identity's texts are not blank; validation would refuse them
  // as it refuses any other publication's.
  return fixture_bars_to_publication(fixture_instrument(), false, fixture_bar_definition(),
                                     fixture_raw_bars(count));
}

foundation::Result<std::optional<ReplayDelta>, ReplayError> fixture_replay_bar(std::uint64_t index) {
  // Without this check index + 1 would wrap to 0 and slip past the limit below.
  if (index == std::numeric_limits<std::uint64_t>::max())
    return fail(ReplayError(StreamError::Kind::SequenceOverflow));
  // Running past the last allowed bar is a normal end of the series, so it gives an empty optional
  // and no error.
  if (index + 1 > MAX_STREAM_ITEMS)
    return std::optional<ReplayDelta>();
  // Each open depends on the close before it, so the walk restarts from bar 1 and the cost grows
  // with index; index 4 draws five bars and keeps the fifth.
  FixtureGenerator generator;
  CanonicalBar raw;
  for (std::uint64_t k = 0; k <= index; ++k)
    raw = generator.next();
  ReplayBar bar = fixture_provenance(raw);
  if (auto valid = validate_replay_bar(bar); !valid)
    return fail(std::move(valid).error());
  // A delta names the sequence before its bar. For the first bar that would be 0, which is not a
  // valid sequence.
  if (index == 0)
    return fail(ReplayError(StreamError::Kind::ZeroSequence));
  // Index 4 carries bar 5, with 4 as the previous sequence and 5 as its own.
  return std::optional<ReplayDelta>(ReplayDelta{std::move(bar), index, index + 1});
}

}  // namespace torvelane::chart_integration
