/*
 * Checks how engine snapshots and bars become chart publications, recovery ranges and mailbox
 * messages. Two helpers build bars and snapshots with fixed numbers, which the tests then look for
 * in generated ids, generations and sequence ranges. Tables cover the parsing of instrument
 * identities, the cadence limits and the decimal texts. Failures are mostly compared by their
 * exact error text, so rewording a message breaks the tests.
 */
#include "market_worker/engine_publications.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "market_worker/market_session.hpp"

namespace torvelane::market_worker {
namespace {

using market_engine::BarCadence;
using market_engine::BarCadenceKind;
using market_engine::CanonicalBar;

CanonicalBar bar_at(std::uint64_t sequence) {
  // Bars lie one minute apart: sequence 4 opens at 1,700,000,240 seconds, and the next field holds
  // the same instant in nanoseconds. Consecutive sequences therefore also have evenly spaced
  // times.
  const std::int64_t open_time = 1'700'000'000 + static_cast<std::int64_t>(sequence) * 60;
  return {sequence, open_time, open_time * 1'000'000'000, 100, 110, 95, 105, 7};
}

// Builds a snapshot of session generation 3 inside an event that carries 21, 5 and 9. These
// numbers return in the expected texts, such as engine-series-21-5, and in the publication
// generation 9. An empty sequence list gives an empty bar vector, not a null pointer.
market_engine::SnapshotPublication snapshot_event(std::string provider, std::string instrument_id,
                                                  BarCadence cadence, std::vector<std::uint64_t> sequences,
                                                  std::uint8_t price_scale = 2) {
  std::vector<CanonicalBar> bars;
  for (auto s : sequences)
    bars.push_back(bar_at(s));
  auto snapshot = std::make_shared<market_engine::SeriesSnapshot>();
  snapshot->definition = {provider, instrument_id, provider + "-entitlement", cadence, 1};
  snapshot->generation = 3;
  snapshot->bars = std::make_shared<const std::vector<CanonicalBar>>(std::move(bars));
  snapshot->price_precision = price_scale;
  return {21, 5, std::move(snapshot), 9};
}

TEST(EnginePublications, InstrumentIdentityTexts) {
  struct Case {
    std::string_view provider;
    std::string_view id;
    std::string_view symbol;  // empty: invalid
    std::string_view venue;
    std::string_view currency;
    std::uint8_t instrument_class;
  };
  // Each provider accepts only its own forms, and no segment may be empty. A Rithmic identity has
  // exactly a venue and a symbol, so a further colon makes it invalid, whereas a builder symbol
  // may contain colons, as in xyz:TSLA:B. Spot identities need an index before the pair, and that
  // index does not appear in the symbol. A slash is valid in a spot pair but not in a perp symbol.
  const Case cases[] = {
      {"rithmic", "instrument:rithmic:CME:MNQ", "MNQ", "CME", "USD", 2},
      {"rithmic", "instrument:rithmic:CME:MNQ:X", "", "", "", 0},
      {"rithmic", "instrument:rithmic::MNQ", "", "", "", 0},
      {"rithmic", "instrument:rithmic:CME:", "", "", "", 0},
      {"rithmic", "hyperliquid:perp:BTC", "", "", "", 0},
      {"hyperliquid", "hyperliquid:perp:BTC", "BTC", "Hyperliquid", "USDC", 2},
      {"hyperliquid", "hyperliquid:perp:BTC/USD", "", "", "", 0},
      {"hyperliquid", "hyperliquid:perp:", "", "", "", 0},
      {"hyperliquid", "hyperliquid:spot:107:HYPE/USDC", "HYPE/USDC", "Hyperliquid Spot", "USDC", 4},
      {"hyperliquid", "hyperliquid:spot:HYPE/USDC", "", "", "", 0},
      {"hyperliquid", "hyperliquid:spot:1:/USDC", "", "", "", 0},
      {"hyperliquid", "hyperliquid:spot:1:HYPE/", "", "", "", 0},
      {"hyperliquid", "hyperliquid:builder:xyz:TSLA:B", "xyz:TSLA:B", "xyz", "USDC", 2},
      {"hyperliquid", "hyperliquid:builder::TSLA", "", "", "", 0},
      {"hyperliquid", "hyperliquid:builder:xyz:", "", "", "", 0},
      {"hyperliquid", "hyperliquid:option:BTC", "", "", "", 0},
      {"hyperliquid", "instrument:rithmic:CME:MNQ", "", "", "", 0},
  };
  for (const auto& c : cases) {
    auto parsed = parse_engine_instrument_identity(c.provider, c.id);
    if (c.symbol.empty()) {
      // The assertion ends the test if parsing succeeds, because the next line reads the error.
      ASSERT_FALSE(parsed) << c.id;
      EXPECT_EQ(parsed.error(), "engine snapshot instrument identity is invalid");
      continue;
    }
    ASSERT_TRUE(parsed) << c.id;
    EXPECT_EQ(parsed->symbol, c.symbol) << c.id;
    EXPECT_EQ(parsed->venue, c.venue) << c.id;
    EXPECT_EQ(parsed->trading_currency, c.currency) << c.id;
    EXPECT_EQ(parsed->instrument_class, c.instrument_class) << c.id;
  }
}

TEST(EnginePublications, CadenceTextsAndTheirOverflowLimits) {
  struct Case {
    BarCadence cadence;
    std::string_view text;  // empty: the error below
    std::uint32_t interval;
    std::string_view error;
  };
  // The interval must fit in 32 unsigned bits, at most 4,294,967,295 seconds. 49,710 days of
  // 86,400 seconds make 4,294,944,000 and fit, while one more day gives 4,295,030,400. For weeks
  // of 604,800 seconds the last fitting count is 7,101. Trades and calendar months have no fixed
  // length in seconds, so their interval is zero.
  const Case cases[] = {
      {{BarCadenceKind::Seconds, 60}, "60s", 60, ""},
      {{BarCadenceKind::Trades, 100}, "trades:100", 0, ""},
      {{BarCadenceKind::SessionDays, 49710}, "session-days:49710", 4'294'944'000U, ""},
      {{BarCadenceKind::SessionDays, 49711}, "", 0, "engine session cadence overflowed"},
      {{BarCadenceKind::CalendarWeeks, 7101}, "calendar-weeks:7101", 4'294'684'800U, ""},
      {{BarCadenceKind::CalendarWeeks, 7102}, "", 0, "engine calendar-week cadence overflowed"},
      {{BarCadenceKind::CalendarMonths, 1}, "calendar-months:1", 0, ""},
  };
  for (const auto& c : cases) {
    auto definition = bar_definition_for_series({"rithmic", "instrument:rithmic:CME:MNQ", "e", c.cadence, 1});
    if (c.text.empty()) {
      ASSERT_FALSE(definition);
      EXPECT_EQ(definition.error(), c.error);
      continue;
    }
    ASSERT_TRUE(definition) << c.text;
    // The id joins provider, instrument id and cadence text. The provider name appears twice
    // because the instrument id contains it as well.
    EXPECT_EQ(definition->id, "rithmic:instrument:rithmic:CME:MNQ:" + std::string(c.text));
    EXPECT_EQ(definition->interval_seconds, c.interval);
  }
  // Cadences without an interval carry their count in a field of their own.
  auto months = bar_definition_for_series({"p", "i", "e", {BarCadenceKind::CalendarMonths, 3}, 1});
  EXPECT_EQ(months->calendar_months, std::optional<std::uint32_t>(3));
  auto trades = bar_definition_for_series({"p", "i", "e", {BarCadenceKind::Trades, 100}, 1});
  EXPECT_EQ(trades->trade_count, std::optional<std::uint32_t>(100));
}

TEST(EnginePublications, SeriesDefinitionOfAnInstalledInstrument) {
  auto rithmic = default_rithmic_instrument("MNQ");
  // Starts as a copy of the Rithmic instrument, then gets the four fields that make it a valid
  // Hyperliquid identity; the remaining fields are shared.
  market_engine::ProviderInstrument hyperliquid = rithmic;
  hyperliquid.provider = "hyperliquid";
  hyperliquid.instrument_id = "hyperliquid:perp:BTC";
  hyperliquid.entitlement_id = "hyperliquid-public";
  hyperliquid.venue_id = "Hyperliquid";

  auto minute = series_definition_for_instrument(rithmic, 1);
  ASSERT_TRUE(minute);
  EXPECT_EQ(minute->cadence, (BarCadence{BarCadenceKind::Seconds, 60}));
  EXPECT_EQ(minute->revision, 1U);
  EXPECT_EQ(minute->entitlement_id, "rithmic-test:CME:MNQ");
  // Code 11 stays a cadence of 86,400 seconds and does not become a session day.
  EXPECT_EQ(series_definition_for_instrument(rithmic, 11)->cadence,
            (BarCadence{BarCadenceKind::Seconds, 86400}));
  EXPECT_EQ(series_definition_for_instrument(rithmic, 14)->cadence,
            (BarCadence{BarCadenceKind::CalendarMonths, 1}));
  // Code 12 is valid for Hyperliquid alone, where it means three session days; the same code for
  // Rithmic is an unsupported interval.
  EXPECT_EQ(series_definition_for_instrument(hyperliquid, 12)->cadence,
            (BarCadence{BarCadenceKind::SessionDays, 3}));
  EXPECT_EQ(series_definition_for_instrument(rithmic, 12).error(), "Rithmic chart interval is unsupported");
  // Codes 0 and 15 lie just outside the range 1 to 14.
  EXPECT_EQ(series_definition_for_instrument(hyperliquid, 0).error(),
            "Hyperliquid chart interval is unsupported");
  EXPECT_EQ(series_definition_for_instrument(rithmic, 15).error(), "Rithmic chart interval is unsupported");

  // Each copy below spoils a single field, so each error can come only from that field. The
  // entitlement must match exactly, since an added suffix is enough to reject it, and a venue made
  // of blanks counts as missing.
  auto suffixed = hyperliquid;
  suffixed.entitlement_id = "hyperliquid-public-2";
  auto blank_venue = rithmic;
  blank_venue.venue_id = " \t";
  auto scale = rithmic;
  // One above 18, the largest scale accepted.
  scale.price_scale = 19;
  auto other = rithmic;
  other.provider = "other";
  auto wrong_prefix = rithmic;
  wrong_prefix.instrument_id = "instrument:other:CME:MNQ";
  EXPECT_EQ(series_definition_for_instrument(suffixed, 1).error(),
            "Hyperliquid installed instrument identity is invalid");
  EXPECT_EQ(series_definition_for_instrument(blank_venue, 1).error(),
            "Rithmic installed instrument identity is invalid");
  EXPECT_EQ(series_definition_for_instrument(scale, 1).error(),
            "Rithmic installed instrument identity is invalid");
  // A provider that is not known appears in the message under its raw key, not under a display
  // name.
  EXPECT_EQ(series_definition_for_instrument(other, 1).error(),
            "other installed instrument identity is invalid");
  EXPECT_EQ(series_definition_for_instrument(wrong_prefix, 1).error(),
            "Rithmic installed instrument identity is invalid");
}

TEST(EnginePublications, SnapshotBecomesAPublicationWithEngineProvenance) {
  auto event =
      snapshot_event("rithmic", "instrument:rithmic:CME:MNQ", {BarCadenceKind::Seconds, 60}, {4, 5, 6});
  auto publication = chart_publication_from_snapshot(event);
  ASSERT_TRUE(publication) << publication.error();
  EXPECT_EQ(publication->instrument.symbol, "MNQ");
  EXPECT_EQ(publication->instrument.venue_id, "CME");
  EXPECT_EQ(publication->instrument.trading_currency, "USD");
  EXPECT_EQ(publication->instrument.price_scale, 2);
  EXPECT_EQ(publication->bar_definition.id, "rithmic:instrument:rithmic:CME:MNQ:60s");
  // The publication generation comes from the event, the session generation from the snapshot
  // within it. The sequence range is taken from the first and last bar.
  EXPECT_EQ(publication->header.publication_generation, 9U);
  EXPECT_EQ(publication->header.session_generation, 3U);
  EXPECT_EQ(publication->header.first_sequence, 4U);
  EXPECT_EQ(publication->header.last_sequence, 6U);
  EXPECT_TRUE(publication->live);
  const auto& first = publication->batch.bars().front();
  // The parts are the session generation 3, the event's second number 5 and the bar's sequence 4,
  // so the id differs from bar to bar while the stream id stays the same.
  EXPECT_EQ(first.provenance.event_id(), "engine-3-5-4");
  EXPECT_EQ(first.provenance.producer(), "torvelane_engine");
  EXPECT_EQ(first.provenance.stream_id(), "engine-series-21-5");
  EXPECT_EQ(first.provenance.source_id(), "rithmic");
  EXPECT_EQ(first.provenance.entitlement_revision(), "rithmic-entitlement");
  EXPECT_EQ(first.bar, bar_at(4));
  // One block of provenance texts serves the whole snapshot.
  for (const auto& converted : publication->batch.bars())
    EXPECT_EQ(converted.provenance.shared_texts(), first.provenance.shared_texts());
  // The snapshot path shares its per-series texts between bars; each bar must
  // still be the one the single-bar conversion gives.
  const auto wide = snapshot_event("rithmic", "instrument:rithmic:CME:MNQ", {BarCadenceKind::Seconds, 60},
                                   {99'999, 100'000, 100'001});
  // These sequences grow from five to six digits, so an event id that reuses text from the bar
  // before must also cope with a change in length.
  auto wide_publication = chart_publication_from_snapshot(wide);
  ASSERT_TRUE(wide_publication) << wide_publication.error();
  EXPECT_EQ(wide_publication->batch.bars().back().provenance.event_id(), "engine-3-5-100001");
  for (const chart_integration::ChartPublication* converted_publication :
       {&*publication, &*wide_publication}) {
    // Both snapshots come from the same helper arguments, so the first one's definition and
    // numbers serve for the two of them. The event time is copied from the converted bar, which
    // means that this comparison does not check it.
    for (const auto& converted : converted_publication->batch.bars())
      EXPECT_EQ(converted, replay_bar_from_engine_bar(event.snapshot->definition, 3, 21, 5, converted.bar,
                                                      converted.provenance.event_nanos));
  }

  auto scale =
      snapshot_event("rithmic", "instrument:rithmic:CME:MNQ", {BarCadenceKind::Seconds, 60}, {1}, 19);
  // The scale is refused while the snapshot is converted, and the message names both the value and
  // the limit.
  EXPECT_EQ(chart_publication_from_snapshot(scale).error(), "price_scale scale 19 exceeds 18");
  // Sequence 2 is absent, and a snapshot with a hole must not be published.
  auto gap = snapshot_event("rithmic", "instrument:rithmic:CME:MNQ", {BarCadenceKind::Seconds, 60}, {1, 3});
  EXPECT_FALSE(chart_publication_from_snapshot(gap));
  // The identity has a venue but no symbol, so the parser's error is passed on unchanged.
  auto identity = snapshot_event("rithmic", "instrument:rithmic:CME", {BarCadenceKind::Seconds, 60}, {1});
  EXPECT_EQ(chart_publication_from_snapshot(identity).error(),
            "engine snapshot instrument identity is invalid");
}

TEST(EnginePublications, RecoveryBarsAreOneCheckedStreamRange) {
  // The snapshot has no bars of its own here; it supplies the definition and generation 3, while
  // the bars to check are passed separately.
  auto event = snapshot_event("rithmic", "instrument:rithmic:CME:MNQ", {BarCadenceKind::Seconds, 60}, {});
  auto convert = [&](std::vector<std::uint64_t> sequences) {
    std::vector<chart_integration::ReplayBar> bars;
    for (auto s : sequences)
      bars.push_back(replay_bar_from_engine_bar(event.snapshot->definition, 3, 21, 5, bar_at(s), 1));
    return bars;
  };
  // Sequences 10 to 14 span 14 - 10 + 1 = 5 items, which matches the number of bars given.
  auto ok = recovery_bars_from_snapshot(*event.snapshot, 9, convert({10, 11, 12, 13, 14}));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->first_sequence, 10U);
  EXPECT_EQ(ok->last_sequence, 14U);
  EXPECT_EQ(ok->bar_count, 5U);
  EXPECT_EQ(ok->bars->size(), 5U);
  EXPECT_EQ(ok->session_generation, 3U);
  // The ends still span five sequences but only four bars arrive, so a hole is found by comparing
  // the two counts.
  EXPECT_EQ(recovery_bars_from_snapshot(*event.snapshot, 9, convert({10, 11, 12, 14})).error(),
            "stream sequence range requires 5 items; received 4");
  EXPECT_EQ(recovery_bars_from_snapshot(*event.snapshot, 9, convert({})).error(),
            "runtime snapshot is empty");
  // The bar's sequence is 1, so it is the zero passed as the second argument that is refused.
  EXPECT_EQ(recovery_bars_from_snapshot(*event.snapshot, 0, convert({1})).error(),
            "stream sequences must be non-zero");
  // Bars in descending order are reported as a reversed range, not as a wrong count.
  EXPECT_EQ(recovery_bars_from_snapshot(*event.snapshot, 9, convert({5, 4})).error(),
            "invalid stream sequence range 5..=4");
}

TEST(EnginePublications, ChartUpdatesPostWithTheirBookkeeping) {
  // With room for a single message, the first post fills the mailbox and later ones are refused
  // until it is drained.
  auto [producer, consumer] = PresentationMailbox::make(1);
  auto event = snapshot_event("hyperliquid", "hyperliquid:perp:BTC", {BarCadenceKind::Seconds, 60}, {7, 8});
  auto publication = chart_publication_from_snapshot(event);
  ASSERT_TRUE(publication);
  ASSERT_TRUE(post_chart_update(producer, std::move(*publication), "hyperliquid"));
  auto bar = replay_bar_from_engine_bar(event.snapshot->definition, 3, 21, 5, bar_at(9), 1);
  // The 10 given here is expected below as the publication generation of the tail message.
  auto tail = chart_integration::ReplayBar::with_cursor_fields(bar, 10, 1, true);
  ASSERT_TRUE(tail);
  EXPECT_EQ(post_chart_update(producer, *tail, "rithmic").error(), "market presentation mailbox is full");
  // The mailbox is still full at this point, yet the error names the delta, so the kind of update
  // is judged first.
  EXPECT_EQ(post_chart_update(producer, chart_integration::ReplayDelta{bar, 8, 9}, "rithmic").error(),
            "runtime market worker produced an unexpected delta publication");
  // Only the first publication is found, because the refused posts left nothing behind. Draining
  // also frees the slot for the post further down.
  auto drained = consumer.drain_all();
  ASSERT_EQ(drained.messages.size(), 1U);
  const auto& feed = std::get<ChartFeedMessage>(drained.messages[0].payload);
  // The labels follow the provider key passed to the post. The bookkeeping below comes from the
  // publication itself: two bars, with sequences 7 and 8.
  EXPECT_EQ(feed.consumer_label, "desktop_runtime_hyperliquid_bars");
  EXPECT_EQ(feed.display_name, "Hyperliquid market runtime");
  EXPECT_EQ(feed.publication_generation, 9U);
  EXPECT_EQ(feed.retained_bar_count, 2U);
  EXPECT_EQ(feed.first_sequence, 7U);
  EXPECT_EQ(feed.last_sequence, 8U);

  ASSERT_TRUE(post_chart_update(producer, *tail, "rithmic"));
  auto tail_drained = consumer.drain_all();
  ASSERT_EQ(tail_drained.messages.size(), 1U);
  const auto& tail_feed = std::get<ChartFeedMessage>(tail_drained.messages[0].payload);
  EXPECT_EQ(tail_feed.consumer_label, "desktop_runtime_rithmic_bars");
  EXPECT_EQ(tail_feed.publication_generation, 10U);
  // A single tail bar reports no retained bars, and its own sequence 9 stands at both ends of the
  // range.
  EXPECT_EQ(tail_feed.retained_bar_count, 0U);
  EXPECT_EQ(tail_feed.first_sequence, 9U);
  EXPECT_EQ(tail_feed.last_sequence, 9U);
}

TEST(EnginePublications, DecimalPriceTexts) {
  struct Case {
    std::int64_t mantissa;
    std::uint8_t scale;
    std::string_view text;
  };
  // Small values are padded with zeros, so 5 at scale 2 becomes 0.05, and scale 0 prints no
  // decimal point. Scale 25 is treated as 18, which leaves 123 with fifteen zeros in front of it.
  // The smallest 64-bit value has no positive counterpart of the same type, so its digits cannot
  // come from a plain negation.
  const Case cases[] = {
      {-1205, 3, "-1.205"},
      {5, 2, "0.05"},
      {42, 0, "42"},
      {-42, 0, "-42"},
      {123, 25, "0.000000000000000123"},
      {std::numeric_limits<std::int64_t>::min(), 18, "-9.223372036854775808"},
      {std::numeric_limits<std::int64_t>::min(), 0, "-9223372036854775808"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(format_price_decimal(c.mantissa, c.scale), c.text) << c.mantissa << " " << int(c.scale);
}

}  // namespace
}  // namespace torvelane::market_worker
