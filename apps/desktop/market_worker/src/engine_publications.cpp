/*
 * Turns market engine data into what the chart side consumes, and formats prices as decimal text.
 * Chart interval codes become cadences and series definitions; in the other direction, a
 * snapshot's definition is parsed into an instrument identity and a bar definition, and its bars
 * are copied into replay bars sharing one set of provenance texts. chart_publication_from_snapshot
 * joins those steps, and post_chart_update wraps its result, or a single tail bar, in a feed
 * message for the mailbox. Failures travel back as text in the Result, and no state is kept
 * between calls.
 */
#include "market_worker/engine_publications.hpp"

#include <chrono>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "market_engine/text_rules.hpp"

namespace torvelane::market_worker {

namespace {

constexpr std::string_view RITHMIC_ID_PREFIX = "instrument:rithmic:";
constexpr std::string_view HYPERLIQUID_ID_PREFIX = "hyperliquid:";
constexpr std::string_view HYPERLIQUID_ENTITLEMENT = "hyperliquid-public";
constexpr std::string_view RITHMIC_ENTITLEMENT_PREFIX = "rithmic-test:";
constexpr std::string_view SNAPSHOT_IDENTITY_INVALID = "engine snapshot instrument identity is invalid";

// substr clamps to the length of the text, so a text shorter than the prefix compares unequal
// instead of throwing.
bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Splits at the first ':'; none when there is no colon.
std::optional<std::pair<std::string_view, std::string_view>> split_colon(std::string_view text) {
  const auto at = text.find(':');
  if (at == std::string_view::npos)
    return std::nullopt;
  // Either half may be empty: a trailing colon makes at + 1 equal to the size, which substr
  // accepts. Callers that need both halves must test them.
  return std::pair{text.substr(0, at), text.substr(at + 1)};
}

foundation::Result<EngineInstrumentIdentity, std::string> invalid_identity() {
  return foundation::fail(std::string(SNAPSHOT_IDENTITY_INVALID));
}

}  // namespace

// An unknown provider is returned as the same view that came in, so the result must not outlive
// the caller's string.
std::string_view provider_display_name(std::string_view provider) noexcept {
  if (provider == market_engine::HYPERLIQUID_PROVIDER)
    return "Hyperliquid";
  if (provider == market_engine::RITHMIC_PROVIDER)
    return "Rithmic";
  return provider;
}

// Strips the provider's prefix and reads the rest by colons. For Rithmic,
// "instrument:rithmic:CME:ES" gives symbol ES, venue CME and currency USD. Every other provider
// value is read by the Hyperliquid rules, where the word after the prefix selects perp, spot or
// builder. Anything that does not fit yields the same generic error text.
foundation::Result<EngineInstrumentIdentity, std::string> parse_engine_instrument_identity(
    std::string_view provider, std::string_view instrument_id) {
  if (provider == market_engine::RITHMIC_PROVIDER) {
    if (!starts_with(instrument_id, RITHMIC_ID_PREFIX))
      return invalid_identity();
    auto parts = split_colon(instrument_id.substr(RITHMIC_ID_PREFIX.size()));
    // The split stops at the first colon, so a further colon would end up inside the symbol; it is
    // refused here to keep the id at exactly venue and symbol.
    if (!parts || parts->first.empty() || parts->second.empty() ||
        parts->second.find(':') != std::string_view::npos)
      return invalid_identity();
    return EngineInstrumentIdentity{std::string(parts->second), std::string(parts->first), "USD",
                                    INSTRUMENT_CLASS_MARKET};
  }
  if (!starts_with(instrument_id, HYPERLIQUID_ID_PREFIX))
    return invalid_identity();
  auto market = split_colon(instrument_id.substr(HYPERLIQUID_ID_PREFIX.size()));
  if (!market)
    return invalid_identity();
  const auto [kind, rest] = *market;
  if (kind == "perp") {
    // A perp symbol is a bare name. Colons and slashes belong to the builder and spot forms, so an
    // id carrying one under perp is refused.
    if (rest.empty() || rest.find_first_of(":/") != std::string_view::npos)
      return invalid_identity();
    return EngineInstrumentIdentity{std::string(rest), "Hyperliquid", "USDC", INSTRUMENT_CLASS_MARKET};
  }
  if (kind == "spot") {
    auto pair = split_colon(rest);
    if (!pair)
      return invalid_identity();
    // The part before the second colon is dropped and the pair becomes the symbol:
    // "hyperliquid:spot:107:HYPE/USDC" gives symbol HYPE/USDC, and the text after the slash, USDC,
    // becomes the trading currency.
    const std::string_view symbol = pair->second;
    const auto slash = symbol.find('/');
    // Both sides of the slash must be present: a slash at 0 means no base, and one in the last
    // place would leave the trading currency empty.
    if (slash == std::string_view::npos || slash == 0 || slash + 1 == symbol.size())
      return invalid_identity();
    return EngineInstrumentIdentity{std::string(symbol), "Hyperliquid Spot",
                                    std::string(symbol.substr(slash + 1)), INSTRUMENT_CLASS_SPOT};
  }
  if (kind == "builder") {
    auto builder = split_colon(rest);
    if (!builder || builder->first.empty() || builder->second.empty())
      return invalid_identity();
    // The builder name is used twice, as the venue and as the front of the symbol:
    // "hyperliquid:builder:abc:XYZ" gives symbol abc:XYZ on venue abc. Without it in the symbol,
    // two builders listing the same name would look alike.
    return EngineInstrumentIdentity{std::string(builder->first) + ":" + std::string(builder->second),
                                    std::string(builder->first), "USDC", INSTRUMENT_CLASS_MARKET};
  }
  return invalid_identity();
}

// Codes 1 to 11 index a table of second counts, so code 3 reads SECONDS[2] and gives 300 seconds.
// Codes 12 to 14 are day, week and month cadences. Code 0, codes above 14, and code 12 for a
// provider other than Hyperliquid end in the unsupported error.
foundation::Result<market_engine::BarCadence, std::string> bar_cadence_for_chart_code(
    std::string_view provider, std::uint8_t code) {
  using market_engine::BarCadenceKind;
  static constexpr std::uint32_t SECONDS[] = {60,   180,   300,   900,   1800, 3600,
                                              7200, 14400, 28800, 43200, 86400};
  // The lower bound matters as much as the upper one: code 0 would index one place before the
  // table.
  if (code >= 1 && code <= 11)
    return market_engine::BarCadence{BarCadenceKind::Seconds, SECONDS[code - 1]};
  if (code == 12 && provider == market_engine::HYPERLIQUID_PROVIDER)
    return market_engine::BarCadence{BarCadenceKind::SessionDays, 3};
  if (code == 13)
    return market_engine::BarCadence{BarCadenceKind::CalendarWeeks, 1};
  if (code == 14)
    return market_engine::BarCadence{BarCadenceKind::CalendarMonths, 1};
  return foundation::fail(std::string(provider_display_name(provider)) + " chart interval is unsupported");
}

// Checks the installed instrument before asking for a cadence, so a bad identity is reported ahead
// of an unsupported interval. A venue id made of white space alone counts as missing.
foundation::Result<market_engine::SeriesDefinition, std::string> series_definition_for_instrument(
    const market_engine::ProviderInstrument& instrument, std::uint8_t cadence_code) {
  const std::string_view provider = instrument.provider;
  const bool hyperliquid = provider == market_engine::HYPERLIQUID_PROVIDER;
  const bool rithmic = provider == market_engine::RITHMIC_PROVIDER;
  bool valid = (hyperliquid || rithmic) &&
               !market_engine::trim_unicode_white_space(instrument.venue_id).empty() &&
               instrument.price_scale <= market_engine::MAX_DECIMAL_SCALE &&
               instrument.quantity_scale <= market_engine::MAX_DECIMAL_SCALE;
  // The two providers are matched differently: Hyperliquid has one fixed entitlement and is
  // compared whole, while a Rithmic entitlement varies after its prefix, so just the prefix is
  // compared.
  if (valid && hyperliquid)
    valid = instrument.entitlement_id == HYPERLIQUID_ENTITLEMENT &&
            starts_with(instrument.instrument_id, HYPERLIQUID_ID_PREFIX);
  if (valid && rithmic)
    valid = starts_with(instrument.entitlement_id, RITHMIC_ENTITLEMENT_PREFIX) &&
            starts_with(instrument.instrument_id, RITHMIC_ID_PREFIX);
  if (!valid)
    return foundation::fail(std::string(provider_display_name(provider)) +
                            " installed instrument identity is invalid");
  auto cadence = bar_cadence_for_chart_code(provider, cadence_code);
  if (!cadence)
    return foundation::fail(std::move(cadence).error());
  return market_engine::SeriesDefinition{instrument.provider, instrument.instrument_id,
                                         instrument.entitlement_id, *cadence, 1};
}

// Builds the bar id from provider, instrument and cadence text, joined by colons, so a 300 second
// series ends in ":300s". The cadence kind decides which length field is set; the others keep the
// defaults of BarDefinition.
foundation::Result<market_engine::BarDefinition, std::string> bar_definition_for_series(
    const market_engine::SeriesDefinition& definition) {
  using market_engine::BarCadenceKind;
  const std::uint32_t n = definition.cadence.count;
  market_engine::BarDefinition bars;
  bars.version = definition.revision;
  std::string cadence_text;
  switch (definition.cadence.kind) {
    case BarCadenceKind::Trades:
      cadence_text = "trades:" + std::to_string(n);
      bars.trade_count = n;
      break;
    case BarCadenceKind::Seconds:
      cadence_text = std::to_string(n) + "s";
      bars.interval_seconds = n;
      break;
    case BarCadenceKind::SessionDays:
      // Tested by division before multiplying, because the unsigned product would wrap silently.
      // The largest count that passes is 49710 days; 49711 times 86400 no longer fits in 32 bits.
      if (n > std::numeric_limits<std::uint32_t>::max() / 86400U)
        return foundation::fail(std::string("engine session cadence overflowed"));
      cadence_text = "session-days:" + std::to_string(n);
      bars.interval_seconds = n * 86400U;
      break;
    case BarCadenceKind::CalendarWeeks:
      // Same guard for weeks of 604800 seconds: 7101 passes and 7102 is refused.
      if (n > std::numeric_limits<std::uint32_t>::max() / 604800U)
        return foundation::fail(std::string("engine calendar-week cadence overflowed"));
      cadence_text = "calendar-weeks:" + std::to_string(n);
      bars.interval_seconds = n * 604800U;
      break;
    case BarCadenceKind::CalendarMonths:
      cadence_text = "calendar-months:" + std::to_string(n);
      // Months differ in length, so the count is stored as months and not turned into seconds,
      // which also means no overflow check is needed.
      bars.calendar_months = n;
      break;
    default:
      return foundation::fail(std::string("engine snapshot cadence is unknown"));
  }
  // The extra 2 covers the two colons, so the appends below need no further allocation.
  bars.id.reserve(definition.provider_id.size() + definition.instrument_id.size() + cadence_text.size() + 2);
  bars.id.append(definition.provider_id)
      .append(":")
      .append(definition.instrument_id)
      .append(":")
      .append(cadence_text);
  return bars;
}

// Goes through long double so that a clock reading beyond the range of 64-bit nanoseconds can be
// detected before conversion. A reading before the epoch or past the range gives the maximum
// value, not an error.
std::int64_t wall_clock_unix_nanos() noexcept {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::duration<long double, std::nano>>(since).count();
  // The test is >= because the maximum may round up to 2^63 where long double is no wider than
  // double; letting that value through would make the cast undefined.
  if (nanos < 0 || nanos >= static_cast<long double>(std::numeric_limits<std::int64_t>::max()))
    return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(nanos);
}

namespace {

// The provenance texts of one series and generation, built once and shared
// by every bar converted under them; each bar's event id is their prefix
// followed by the bar's sequence.
chart_integration::SharedProvenanceTexts series_provenance_texts(
    const market_engine::SeriesDefinition& definition, std::uint64_t session_generation,
    market_engine::ConsumerId consumer, std::uint64_t selection_generation) {
  // With session generation 7 and selection generation 3 the event id prefix is "engine-7-3-", and
  // a bar with sequence 42 becomes "engine-7-3-42". The hyphens keep pairs such as 1, 23 and 12, 3
  // apart. The fields are set by position and are all text, so a swapped pair would still compile.
  return std::make_shared<const chart_integration::ProvenanceTexts>(chart_integration::ProvenanceTexts{
      "engine-" + std::to_string(session_generation) + "-" + std::to_string(selection_generation) + "-",
      "torvelane_engine",
      "engine-series-" + std::to_string(consumer) + "-" + std::to_string(selection_generation),
      "",
      definition.entitlement_id,
      definition.provider_id,
  });
}

// Writes the bar and its provenance over `replay`, whose texts are shared.
void fill_replay_bar(chart_integration::ReplayBar& replay, std::uint64_t session_generation,
                     const market_engine::CanonicalBar& bar, std::int64_t conversion_nanos) noexcept {
  auto& p = replay.provenance;
  // One conversion time fills the event stamp and all four stage stamps. The exchange stamp is
  // kept apart and comes from the bar itself.
  p.event_nanos = conversion_nanos;
  p.stage4_nanos = conversion_nanos;
  p.schema_version = 1;
  p.session_generation = session_generation;
  p.provenance_sequence = bar.source_sequence;
  p.exchange_nanos = bar.exchange_timestamp;
  p.stage1_nanos = conversion_nanos;
  p.stage2_nanos = conversion_nanos;
  p.stage3_nanos = conversion_nanos;
  replay.bar = bar;
}

}  // namespace

// Converts one bar on its own and builds fresh provenance texts for it, which suits single live
// updates. A loop over many bars should share one set of texts, as chart_publication_from_snapshot
// does.
chart_integration::ReplayBar replay_bar_from_engine_bar(const market_engine::SeriesDefinition& definition,
                                                        std::uint64_t session_generation,
                                                        market_engine::ConsumerId consumer,
                                                        std::uint64_t selection_generation,
                                                        const market_engine::CanonicalBar& bar,
                                                        std::int64_t conversion_nanos) {
  chart_integration::ReplayBar replay;
  replay.provenance.share_texts(
      series_provenance_texts(definition, session_generation, consumer, selection_generation),
      chart_integration::EventIdForm::Numbered);
  fill_replay_bar(replay, session_generation, bar, conversion_nanos);
  return replay;
}

// Runs the checks in order and returns the text of the first that fails. Two generations are in
// play: the snapshot's own goes in as session generation, the event's as selection generation. The
// snapshot is read but not released, so a caller may still use it afterwards.
foundation::Result<chart_integration::ChartPublication, std::string> chart_publication_from_snapshot(
    const market_engine::SnapshotPublication& event) {
  if (!event.snapshot)
    return foundation::fail(std::string("runtime snapshot is empty"));
  const market_engine::SeriesSnapshot& snapshot = *event.snapshot;
  const auto& definition = snapshot.definition;
  auto parsed = parse_engine_instrument_identity(definition.provider_id, definition.instrument_id);
  if (!parsed)
    return foundation::fail(std::move(parsed).error());
  if (snapshot.price_precision > market_engine::MAX_DECIMAL_SCALE)
    return foundation::fail(
        market_engine::InstrumentIdentityError::scale_out_of_range("price_scale", snapshot.price_precision)
            .display());
  if (snapshot.quantity_precision > market_engine::MAX_DECIMAL_SCALE)
    return foundation::fail(market_engine::InstrumentIdentityError::scale_out_of_range(
                                "quantity_scale", snapshot.quantity_precision)
                                .display());
  auto bar_definition = bar_definition_for_series(definition);
  if (!bar_definition)
    return foundation::fail(std::move(bar_definition).error());

  // The strings are moved out of parsed, so nothing below may read them from it again.
  market_engine::InstrumentIdentity instrument{
      definition.instrument_id,   std::move(parsed->symbol),
      std::move(parsed->venue),   std::move(parsed->trading_currency),
      definition.revision,        snapshot.price_precision,
      snapshot.quantity_precision};
  // The clock is read once, so all bars of this publication carry the same conversion time.
  const std::int64_t now = wall_clock_unix_nanos();
  const auto texts =
      series_provenance_texts(definition, snapshot.generation, event.consumer, event.generation);
  std::vector<chart_integration::ReplayBar> bars;
  bars.reserve(snapshot.bar_count());
  for (const auto& bar : snapshot.bar_span()) {
    // Each bar is created inside the vector and filled in place; the reserve above keeps the
    // vector from reallocating while it grows to bar_count.
    chart_integration::ReplayBar& replay = bars.emplace_back();
    replay.provenance.share_texts(texts, chart_integration::EventIdForm::Numbered);
    fill_replay_bar(replay, snapshot.generation, bar, now);
  }
  auto publication = chart_integration::build_publication(
      std::move(instrument), true, std::move(*bar_definition), event.delivery_sequence, std::move(bars));
  if (!publication)
    return foundation::fail(publication.error().display());
  return std::move(*publication);
}

// Accepts the bars as a gapless run judged by its ends and its size: first 10 and last 14 must
// come with 14 - 10 + 1 = 5 bars. Zero for the generation or for either end is refused.
foundation::Result<RecoveryBars, std::string> recovery_bars_from_snapshot(
    const market_engine::SeriesSnapshot& snapshot, std::uint64_t publication_generation,
    std::vector<chart_integration::ReplayBar> converted) {
  // Must come first, since front() and back() below are undefined on an empty vector.
  if (converted.empty())
    return foundation::fail(std::string("runtime snapshot is empty"));
  auto bars = std::make_shared<const std::vector<chart_integration::ReplayBar>>(std::move(converted));
  const std::uint64_t first = bars->front().bar.source_sequence;
  const std::uint64_t last = bars->back().bar.source_sequence;
  using chart_integration::StreamError;
  if (publication_generation == 0 || first == 0 || last == 0)
    return foundation::fail(StreamError(StreamError::Kind::ZeroSequence).display());
  // Has to precede the subtraction below, which is unsigned and would wrap if last were smaller.
  // With first already known to be nonzero, adding 1 cannot overflow either.
  if (last < first)
    return foundation::fail(StreamError::invalid_sequence_range(first, last).display());
  // Kept in a variable because the return moves bars away before its last initialiser is
  // evaluated; calling bars->size() there could follow a null pointer.
  const std::uint64_t count = bars->size();
  if (last - first + 1 != count)
    return foundation::fail(StreamError::item_count_mismatch(last - first + 1, count).display());
  return RecoveryBars{snapshot.generation, publication_generation, first, last, std::move(bars), count};
}

// Accepts a full publication or a single tail bar; a delta is refused before anything is built.
// The numbers in the message are copied from the update so that they agree with it.
TextResult post_chart_update(PresentationProducer& mailbox, chart_integration::ChartMarketUpdate update,
                             std::string_view provider_key) {
  if (std::holds_alternative<chart_integration::ReplayDelta>(update))
    return foundation::fail(std::string("runtime market worker produced an unexpected delta publication"));
  const RuntimeLabels labels = runtime_labels(provider_key);
  ChartFeedMessage feed{std::move(update), labels.consumer_label, labels.display_name, 0, 0, 0, 0,
                        std::nullopt};
  // Reads from feed.update, since the parameter has been moved from by now.
  if (const auto* publication = std::get_if<chart_integration::ChartPublication>(&feed.update)) {
    feed.publication_generation = publication->header.publication_generation;
    feed.retained_bar_count = publication->batch.bars().size();
    feed.first_sequence = publication->header.first_sequence;
    feed.last_sequence = publication->header.last_sequence;
  } else {
    const auto& tail = std::get<chart_integration::ReplayUpdate>(feed.update);
    feed.publication_generation = tail.publication_generation;
    // A tail update holds one bar, so first and last are the same sequence. The retained bar count
    // stays at its initial zero.
    feed.first_sequence = tail.bar.bar.source_sequence;
    feed.last_sequence = tail.bar.bar.source_sequence;
  }
  const MailboxPushResult pushed = mailbox.push({std::move(feed)});
  if (pushed != MailboxPushResult::Accepted)
    return foundation::fail(std::string(message(push_error(pushed))));
  return {};
}

// Splits the magnitude by a power of ten and pads the fraction. Mantissa 5 at scale 3 gives
// divisor 1000, whole part 0 and fraction "5", padded with two zeros to "0.005". Scale 0 returns
// the integer without a point.
std::string format_price_decimal(std::int64_t mantissa, std::uint8_t scale) {
  if (scale == 0)
    return std::to_string(mantissa);
  const std::uint8_t digits =
      scale > market_engine::MAX_DECIMAL_SCALE ? market_engine::MAX_DECIMAL_SCALE : scale;
  std::uint64_t divisor = 1;
  for (std::uint8_t i = 0; i < digits; ++i)
    divisor *= 10;
  // The magnitude of the most negative value does not fit a signed number.
  const std::uint64_t magnitude = mantissa < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(mantissa)
                                               : static_cast<std::uint64_t>(mantissa);
  std::string fraction = std::to_string(magnitude % divisor);
  // The sign is written by hand because the whole part may be 0: -5 at scale 3 must read "-0.005",
  // and a division result of 0 carries no sign.
  std::string text = mantissa < 0 ? "-" : "";
  text += std::to_string(magnitude / divisor);
  text += '.';
  // The remainder is below the divisor, so it has at most as many digits as the scale and the
  // subtraction cannot wrap.
  text.append(digits - fraction.size(), '0');
  text += fraction;
  return text;
}

}  // namespace torvelane::market_worker
