/*
 * Seals runs of bars into publications and checks that later changes to the sealed parts are
 * refused with the right error. Bars pass through build_publication, which yields a header, a
 * batch and a checksum; the checksum is held against a digest of bytes laid out by the test
 * helpers. The sealed parts are then copied, altered and handed to validate_publication, so that
 * no case sees the damage done by another. Other tests cover the limits of a batch, how
 * nanoseconds fall into seconds for a single bar, and republishing under a new generation.
 */
#include "chart_integration/publication.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "canonical_bytes.hpp"
#include "test_bars.hpp"

namespace torvelane::chart_integration {
namespace {

using testing::Bytes;
using testing::canonical_bytes;
using testing::replace_text;
using testing::test_bar;
using testing::test_bar_definition;
using testing::test_bars;
using testing::test_instrument;
using DataKind = market_engine::MarketDataValidationError::Kind;
using Kind = ReplayError::Kind;

// Seals as live under publication generation 1, which the header checks below rely on. The bars
// are taken by value, so a caller that passes a named vector keeps its own copy to compare with
// afterwards.
PublicationResult build(std::vector<ReplayBar> bars, BarDefinition definition = test_bar_definition()) {
  return build_publication(test_instrument(), true, std::move(definition), 1, std::move(bars));
}

TEST(SnapshotChecksum, IsSha256OfTheCanonicalBytes) {
  // Negative values, a present and an absent optional time, a non-empty
  // auxiliary id, and a value whose bytes all differ.
  ReplayBar bar = test_bar(1);
  // The open time is in seconds and the exchange time in nanoseconds. They agree here because -1
  // ns, rounded down, falls in second -1; an open time of 0 would be refused. The exchange time
  // must also equal the one set in the provenance below.
  bar.bar.open_time = -1;
  bar.bar.exchange_timestamp = -1;
  // Still a valid bar below zero: -10 is the greatest of the four prices, -30 the least, and -20
  // and -15 lie between them.
  bar.bar.open = -20;
  bar.bar.high = -10;
  bar.bar.low = -30;
  bar.bar.close = -15;
  bar.provenance.exchange_nanos = -1;
  bar.provenance.event_nanos = -1;
  bar.provenance.aux_nanos_a = -7;
  replace_text(bar.provenance, &ProvenanceTexts::auxiliary_id, "aux");
  bar.provenance.aux_a = 0x0102030405060708u;
  bar.provenance.aux_c = 9;
  auto publication = build({bar});
  ASSERT_TRUE(publication) << publication.error().display();
  const PublicationHeader& header = publication->header;
  EXPECT_EQ(header.session_generation, 1u);
  EXPECT_EQ(header.publication_generation, 1u);
  EXPECT_EQ(header.first_sequence, 1u);
  EXPECT_EQ(header.last_sequence, 1u);
  EXPECT_EQ(header.schema_version, 1u);

  // The header made by the library goes into the expected bytes, so this comparison tests the
  // encoding and the digest. What the header holds is tested separately, just above.
  const Bytes expected = canonical_bytes(header, test_instrument(), test_bar_definition(), {bar});
  // Header 36, instrument 8 + 24 + 8, definition 8 + 18 + 12, bar 64 and its
  // provenance.
  EXPECT_EQ(expected.data.size(), 36u + 40u + 38u + 64u + 211u);
  // With the sizes above, the digest runs over 36 + 40 + 38 + 64 + 211 = 389 bytes. The size check
  // comes first because a wrong length says more than two unequal digests.
  EXPECT_EQ(publication->checksum(), expected.sha256());
}

TEST(SnapshotChecksum, StreamsTextsLongerThanItsBuffer) {
  // Texts that straddle and exceed the encoder's buffer, over enough bars to
  // fill it many times.
  std::vector<ReplayBar> bars = test_bars(1, 40);
  // The lengths lie around 4096: 5000 is above it, 4090 just short of it, 4096 exactly on it and
  // 4095 one below. Fields therefore begin and end at different offsets from such a boundary.
  replace_text(bars[0].provenance, &ProvenanceTexts::event_id, std::string(5000, 'e'));
  replace_text(bars[1].provenance, &ProvenanceTexts::producer, std::string(4090, 'p'));
  replace_text(bars[7].provenance, &ProvenanceTexts::auxiliary_id, std::string(4096, 'a'));
  // A numbered event id whose digits land beyond the buffer's end.
  bars[9].provenance.share_texts(
      std::make_shared<const ProvenanceTexts>(ProvenanceTexts{std::string(4095, 'n'), "p", "", "", "e", "s"}),
      EventIdForm::Numbered);
  // Passes a copy, because the same bars are encoded again below for the expected digest.
  auto publication = build(bars);
  ASSERT_TRUE(publication) << publication.error().display();
  EXPECT_EQ(publication->checksum(),
            canonical_bytes(publication->header, test_instrument(), test_bar_definition(), bars).sha256());
}

TEST(SnapshotChecksum, AbsentCalendarMonthsAndAbsentTradeCountEncodeDifferently) {
  // Interval 0 with calendar months 1 and trade count absent, against
  // interval 0 with trade count 1 and calendar months absent.
  BarDefinition months = test_bar_definition();
  months.interval_seconds = 0;
  months.calendar_months = 1;
  BarDefinition trades = test_bar_definition();
  trades.interval_seconds = 0;
  trades.trade_count = 1;
  // Both digests share this default header, the instrument and the bars, and both definitions have
  // interval 0, so a difference can come only from how the two optional counts are written.
  // snapshot_checksum returns a digest and no error; whether the definitions are acceptable is
  // left to the builds below.
  const PublicationHeader header{};
  const auto bars = test_bars(1, 1);
  EXPECT_NE(snapshot_checksum(header, test_instrument(), months, bars),
            snapshot_checksum(header, test_instrument(), trades, bars));
  // trade count 1 is 00 00 00 01; calendar months 1 is 00 00 00 00 01 00 00 00 01.
  auto months_publication = build(bars, months);
  // An interval of 0 is accepted once another cadence is present. Both definitions can thus really
  // be published, which is why their digests have to differ.
  auto trades_publication = build(bars, trades);
  EXPECT_TRUE(months_publication) << months_publication.error().display();
  EXPECT_TRUE(trades_publication) << trades_publication.error().display();
}

// Starts at sequence 5 to show that a publication need not begin with bar 1; the header and the
// batch must both report 5 to 7.
TEST(ValidatePublication, SealedBarsFiveToSevenValidateAndTamperingIsCaught) {
  auto sealed = build(test_bars(5, 7));
  ASSERT_TRUE(sealed) << sealed.error().display();
  EXPECT_EQ(sealed->header.first_sequence, 5u);
  EXPECT_EQ(sealed->header.last_sequence, 7u);
  EXPECT_EQ(sealed->batch.first_sequence(), 5u);
  EXPECT_EQ(sealed->batch.last_sequence(), 7u);
  EXPECT_TRUE(sealed->live);

  // One alteration of a sealed publication. The flag tells whether the altered value is covered by
  // the checksum.
  struct Tamper {
    const char* name;
    // Must leave the instrument and the bars valid in themselves. The checksum is compared after
    // the other checks, so a change that made a bar invalid would be refused with a different
    // error.
    std::function<void(InstrumentIdentity&, std::vector<ReplayBar>&)> change;
    bool caught;
  };
  // Of the instrument, the checksum covers the id and the revision. Symbol, venue, currency and
  // scales lie outside it, so changing them still validates; comparing the symbol is left to the
  // consumer, which refuses a snapshot whose symbol differs from the one it holds.
  const Tamper tampers[] = {
      {"close of bar 6", [](auto&, auto& bars) { bars[1].bar.close += 1; }, true},
      {"event_id",
       [](auto&, auto& bars) {
         replace_text(bars[2].provenance, &ProvenanceTexts::event_id, bars[2].provenance.event_id() + "x");
       },
       true},
      {"stream_id",
       [](auto&, auto& bars) { replace_text(bars[0].provenance, &ProvenanceTexts::stream_id, "other"); },
       true},
      {"stage3 time", [](auto&, auto& bars) { bars[0].provenance.stage3_nanos += 1; }, true},
      {"aux_nanos_b", [](auto&, auto& bars) { bars[0].provenance.aux_nanos_b = 0; }, true},
      {"instrument revision", [](auto& instrument, auto&) { instrument.revision = 4; }, true},
      {"instrument id", [](auto& instrument, auto&) { instrument.instrument_id += "x"; }, true},
      {"symbol", [](auto& instrument, auto&) { instrument.symbol = "XYZ"; }, false},
      {"venue and currency",
       [](auto& instrument, auto&) { instrument.venue_id = "XLON", instrument.trading_currency = "GBP"; },
       false},
      {"scales", [](auto& instrument, auto&) { instrument.price_scale = 4; }, false},
  };
  for (const Tamper& tamper : tampers) {
    SCOPED_TRACE(tamper.name);
    // Fresh copies for each alteration, while the header and the checksum passed below stay those
    // of the sealed publication.
    InstrumentIdentity instrument = sealed->instrument;
    std::vector<ReplayBar> bars = sealed->batch.bars();
    tamper.change(instrument, bars);
    // Passes false for live although the publication was sealed as live. The accepted cases
    // thereby show that the flag is taken from the argument and is not part of the checksum.
    auto result = validate_publication(instrument, false, sealed->bar_definition, sealed->header,
                                       sealed->checksum(), bars);
    if (tamper.caught) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().kind(), Kind::SnapshotChecksumMismatch);
    } else {
      ASSERT_TRUE(result) << result.error().display();
      EXPECT_FALSE(result->live);
    }
  }
}

// One failure per check of validate_replay_bar and validate_publication, in
// the order they are made: each case breaks one thing of a sealed publication
// of bars 1..3 (and reseals where the check is before the checksum).
TEST(ValidatePublication, RefusesEachFaultWithItsError) {
  // One fault and the full text of the error it must give. Comparing texts rather than kinds tells
  // apart faults that share a kind, such as the blank fields, and checks the sequence numbers and
  // times named in the message.
  struct Case {
    const char* name;
    // Receives copies of all five parts, so that a case can break one part and keep another in
    // step with it.
    std::function<void(InstrumentIdentity&, BarDefinition&, PublicationHeader&, Sha256Digest&,
                       std::vector<ReplayBar>&)>
        change;
    std::string message;
  };
  using I = InstrumentIdentity;
  using D = BarDefinition;
  using H = PublicationHeader;
  using S = Sha256Digest;
  using B = std::vector<ReplayBar>;
  // Two cases break a second thing to fix the order of the checks: a zero revision is reported
  // before a blank symbol, and a zero session generation before a zero schema version. Reordering
  // the checks changes which message comes out.
  const Case cases[] = {
      {"zero revision, blank symbol", [](I& i, D&, H&, S&, B&) { i.revision = 0, i.symbol = " "; },
       "invalid replay instrument: instrument revision must be non-zero"},
      {"symbol of Unicode spaces", [](I& i, D&, H&, S&, B&) { i.symbol = "\u3000\u00a0\u2028"; },
       "invalid replay instrument: symbol must not be empty"},
      {"blank venue", [](I& i, D&, H&, S&, B&) { i.venue_id = "\t"; },
       "invalid replay instrument: venue_id must not be empty"},
      {"blank currency", [](I& i, D&, H&, S&, B&) { i.trading_currency = ""; },
       "invalid replay instrument: trading_currency must not be empty"},
      {"blank definition id", [](I&, D& d, H&, S&, B&) { d.id = "\u0085"; },
       "invalid replay market data: bar definition id must not be empty"},
      {"zero definition version", [](I&, D& d, H&, S&, B&) { d.version = 0; },
       "invalid replay market data: bar definition version must be non-zero"},
      {"no cadence", [](I&, D& d, H&, S&, B&) { d.interval_seconds = 0; },
       "invalid replay market data: bar interval must be non-zero"},
      {"interval and trade count", [](I&, D& d, H&, S&, B&) { d.trade_count = 10; },
       "invalid replay market data: bar cadence must be fixed time, non-zero trade count, or non-zero "
       "calendar-month "
       "count"},
      {"calendar months 0", [](I&, D& d, H&, S&, B&) { d.interval_seconds = 0, d.calendar_months = 0; },
       "invalid replay market data: bar cadence must be fixed time, non-zero trade count, or non-zero "
       "calendar-month "
       "count"},
      {"zero session generation",
       [](I&, D&, H& h, S&, B&) { h.session_generation = 0, h.schema_version = 0; },
       "snapshot evidence field session_generation must be non-zero"},
      {"zero publication generation", [](I&, D&, H& h, S&, B&) { h.publication_generation = 0; },
       "snapshot evidence field publication_generation must be non-zero"},
      {"zero schema version", [](I&, D&, H& h, S&, B&) { h.schema_version = 0; },
       "snapshot evidence field schema_version must be non-zero"},
      {"no bars", [](I&, D&, H&, S&, B& b) { b.clear(); },
       "invalid replay stream: stream snapshot must not be empty"},
      {"zero sequence", [](I&, D&, H&, S&, B& b) { b[0].bar.source_sequence = 0; },
       "invalid replay market data: source sequence must be non-zero"},
      {"time beyond its second", [](I&, D&, H&, S&, B& b) { b[1].bar.exchange_timestamp += 1'000'000'000; },
       "invalid replay market data: bar_exchange_timestamp timestamp is invalid"},
      {"high below close", [](I&, D&, H&, S&, B& b) { b[1].bar.high = b[1].bar.close - 1; },
       "invalid replay market data: invalid OHLC values at source sequence 2"},
      {"negative volume", [](I&, D&, H&, S&, B& b) { b[2].bar.volume = -1; },
       "invalid replay market data: negative volume at source sequence 3"},
      {"provenance sequence", [](I&, D&, H&, S&, B& b) { b[1].provenance.provenance_sequence = 9; },
       "bar sequence 2 does not match provenance sequence 9"},
      {"provenance time", [](I&, D&, H&, S&, B& b) { b[1].provenance.exchange_nanos = 5; },
       "bar exchange timestamp 1700000120s does not match provenance timestamp 5ns at source sequence 2"},
      {"blank event id",
       [](I&, D&, H&, S&, B& b) {
         // Blank means made of white space in the Unicode sense, so these spaces count as empty
         // just as tabs, line ends and plain spaces do in the other cases.
         replace_text(b[0].provenance, &ProvenanceTexts::event_id, "\u2000\u200a");
       },
       "market provenance field event_id must not be empty"},
      {"spaces for producer",
       [](I&, D&, H&, S&, B& b) { replace_text(b[0].provenance, &ProvenanceTexts::producer, "   "); },
       "market provenance field producer must not be empty"},
      {"blank source",
       [](I&, D&, H&, S&, B& b) { replace_text(b[0].provenance, &ProvenanceTexts::source_id, "\r\n"); },
       "market provenance field source_id must not be empty"},
      {"blank entitlement",
       [](I&, D&, H&, S&, B& b) {
         replace_text(b[0].provenance, &ProvenanceTexts::entitlement_revision, "\u205f");
       },
       "market provenance field entitlement_revision must not be empty"},
      {"blank producer in a later bar",
       [](I&, D&, H&, S&, B& b) { replace_text(b[2].provenance, &ProvenanceTexts::producer, " "); },
       "market provenance field producer must not be empty"},
      {"shared texts read whole by a later bar",
       [](I&, D&, H&, S&, B& b) {
         // A blank prefix is sound in a numbered id, not as the whole id.
         const auto texts = std::make_shared<const ProvenanceTexts>(
             ProvenanceTexts{" ", "test_producer", "", "", "test_entitlement", "test_source"});
         // All three bars share one set of texts, and in the numbered form the blank first text is
         // only a prefix.
         for (ReplayBar& bar : b)
           bar.provenance.share_texts(texts, EventIdForm::Numbered);
         // Bars 1 and 2 have already passed with these texts in the numbered form. The last bar
         // must still be refused, so a check that skips texts it has seen has to take the form of
         // the id into account too.
         b[2].provenance.share_texts(texts, EventIdForm::Whole);
       },
       "market provenance field event_id must not be empty"},
      {"zero provenance session", [](I&, D&, H&, S&, B& b) { b[2].provenance.session_generation = 0; },
       "market provenance session generation and schema version must be non-zero"},
      {"other session in a bar", [](I&, D&, H&, S&, B& b) { b[2].provenance.session_generation = 2; },
       "snapshot evidence field session_generation does not match its market values"},
      {"other schema in a bar", [](I&, D&, H&, S&, B& b) { b[1].provenance.schema_version = 2; },
       "snapshot evidence field schema_version does not match its market values"},
      {"bars 1, 2, 4",
       [](I&, D&, H& h, S&, B& b) {
         // The header follows the new last bar, so the remaining fault is the step itself: after
         // bar 2, sequence 3 is expected and 4 arrives.
         b[2] = test_bar(4);
         h.last_sequence = 4;
       },
       "invalid replay stream: stream delta expected sequence 3; received 4"},
      {"a gap before a crossed bar",
       [](I&, D&, H& h, S&, B& b) {
         // The sequences become 1, 3, 4, with the gap ahead of the crossed bar. The error
         // nevertheless names bar 4, because the values of the bars are checked before the
         // sequences are checked for gaps.
         b[1] = test_bar(3);
         b[2] = test_bar(4);
         b[2].bar.low = b[2].bar.high + 1;
         h.last_sequence = 4;
       },
       "invalid replay market data: invalid OHLC values at source sequence 4"},
      {"equal exchange times",
       [](I&, D&, H&, S&, B& b) {
         // Repeats bar 1 under sequence 2. The number is changed in the bar and in its provenance,
         // since a mismatch between them would be reported first; what is left is an exchange time
         // equal to the previous one, and times must strictly increase.
         b[1] = b[0];
         b[1].bar.source_sequence = b[1].provenance.provenance_sequence = 2;
       },
       "replay timestamp did not increase at source sequence 2"},
      {"header first sequence", [](I&, D&, H& h, S&, B&) { h.first_sequence = 2; },
       "snapshot evidence field first_sequence does not match its market values"},
      {"header last sequence", [](I&, D&, H& h, S&, B&) { h.last_sequence = 4; },
       "snapshot evidence field last_sequence does not match its market values"},
      {"checksum", [](I&, D&, H&, S& s, B&) { s[31] ^= 1; },
       "snapshot checksum does not match its canonical market values"},
  };
  // Sealed once and only read in the loop; the cases work on the copies made there.
  auto sealed = build(test_bars(1, 3));
  ASSERT_TRUE(sealed) << sealed.error().display();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstrumentIdentity instrument = sealed->instrument;
    BarDefinition definition = sealed->bar_definition;
    PublicationHeader header = sealed->header;
    // The checksum case flips the lowest bit of byte 31, the last of the digest's 32, so the
    // comparison has to reach the very end.
    Sha256Digest checksum = sealed->checksum();
    std::vector<ReplayBar> bars = sealed->batch.bars();
    // Whether the copy is resealed below depends on the word checksum in the expected message, so
    // a new case whose message contains that word keeps the old digest. The case without bars
    // hands an empty list to the resealing.
    c.change(instrument, definition, header, checksum, bars);
    // Reseal unless the case is about the checksum, so that only the broken
    // check can fail.
    if (c.message.find("checksum") == std::string::npos)
      checksum = snapshot_checksum(header, instrument, definition, bars);
    auto result = validate_publication(instrument, true, definition, header, checksum, bars);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), c.message);
  }
}

// Exchange times before 1970 are negative, and integer division in C++ rounds towards zero. That
// would put -1 ns into second 0, where rounding down gives second -1.
TEST(ValidateReplayBar, UsesFloorDivisionForTheSecond) {
  struct Case {
    std::int64_t time;
    std::int64_t nanos;
    bool valid;
  };
  // Second 60 runs from 60'000'000'000 to 60'999'999'999 ns. Below zero, -1 and -1'000'000'000 ns
  // both belong to second -1, and one nanosecond earlier begins second -2.
  const Case cases[] = {
      {60, 60'999'999'999, true},
      {60, 61'000'000'000, false},
      {60, 59'999'999'999, false},
      {-1, -1, true},
      {0, -1, false},
      {-1, -1'000'000'000, true},
      {-2, -1'000'000'001, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nanos);
    ReplayBar bar = test_bar(1);
    bar.bar.open_time = c.time;
    // Both copies of the exchange time are set together, so that a refusal can only come from its
    // disagreement with the open time.
    bar.bar.exchange_timestamp = bar.provenance.exchange_nanos = c.nanos;
    auto result = validate_replay_bar(bar);
    EXPECT_EQ(static_cast<bool>(result), c.valid);
    if (!c.valid) {
      EXPECT_EQ(result.error().kind(), Kind::MarketData);
      // The error must name the field as well as the kind, since a bar carries more than one time.
      EXPECT_EQ(result.error().market_data_error(),
                market_engine::MarketDataValidationError::invalid_timestamp("bar_exchange_timestamp"));
    }
  }
}

// Fixes the limit from both sides, at exactly the maximum and at one above it.
TEST(ValidatePublication, TakesTheLargestBatchAndRefusesOneMore) {
  auto largest = build(test_bars(1, MAX_STREAM_ITEMS));
  ASSERT_TRUE(largest) << largest.error().display();
  EXPECT_EQ(largest->batch.bars().size(), MAX_STREAM_ITEMS);

  auto too_many = build(test_bars(1, MAX_STREAM_ITEMS + 1));
  ASSERT_FALSE(too_many);
  // The limit is written out in this text, so changing MAX_STREAM_ITEMS means changing the message
  // here as well.
  EXPECT_EQ(too_many.error().display(),
            "invalid replay stream: stream snapshot contains 32770 items; maximum is 32769");
}

// The order is zero sequence, reversed range, empty batch, then count. The range 3 to 2 without
// bars is therefore reported as a reversed range and not as an empty batch.
TEST(StreamBatch, ChecksTheRangeBeforeTheBars) {
  struct Case {
    std::uint64_t first;
    std::uint64_t last;
    std::size_t bars;
    StreamError expected;
  };
  // The last case asks for a range of 2^64 - 1 items, max - 1 + 1, which still fits in 64 bits. It
  // must be reported as a count mismatch rather than wrap round to a small number.
  const Case cases[] = {
      {0, 0, 0, StreamError::Kind::ZeroSequence},
      {3, 0, 1, StreamError::Kind::ZeroSequence},
      {3, 2, 0, StreamError::invalid_sequence_range(3, 2)},
      {1, 1, 0, StreamError::Kind::EmptySnapshot},
      {1, 3, 2, StreamError::item_count_mismatch(3, 2)},
      {1, std::numeric_limits<std::uint64_t>::max(), 1,
       StreamError::item_count_mismatch(std::numeric_limits<std::uint64_t>::max(), 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected.debug());
    // Numbering the bars from 1 makes the last argument their count; 0 gives an empty list.
    auto batch = StreamBatch::create(c.first, c.last, test_bars(1, c.bars));
    ASSERT_FALSE(batch);
    EXPECT_EQ(batch.error(), c.expected);
  }
  // The valid counterpart: 5 - 4 + 1 = 2 bars for a range of two.
  auto batch = StreamBatch::create(4, 5, test_bars(4, 5));
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->bars().size(), 2u);
}

TEST(RepublishPublication, ResealsADeepCopyUnderTheNewGeneration) {
  auto source = build(test_bars(1, 4));
  ASSERT_TRUE(source);
  // A full copy made beforehand, to show afterwards that republishing left the source's header
  // alone.
  const ChartPublication before = *source;
  auto copy = republish_publication(*source, 9);
  ASSERT_TRUE(copy) << copy.error().display();
  EXPECT_EQ(copy->header.publication_generation, 9u);
  // The generation is in the header and the header is in the digest, so equal bars under a new
  // generation must have a new checksum.
  EXPECT_NE(copy->checksum(), source->checksum());
  EXPECT_EQ(copy->batch.bars(), source->batch.bars());
  // Equal contents at a different address: the copy has its own bars and does not depend on the
  // source staying alive.
  EXPECT_NE(copy->batch.bars().data(), source->batch.bars().data());
  EXPECT_EQ(copy->live, source->live);
  EXPECT_EQ(source->header, before.header);
  // Validating the copy from its parts proves that its checksum was computed for the new header
  // and not carried over.
  EXPECT_TRUE(validate_publication(copy->instrument, copy->live, copy->bar_definition, copy->header,
                                   copy->checksum(), copy->batch.bars()));

  // Generation 0 is refused here with the same error as in validation.
  auto zero = republish_publication(*source, 0);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().display(), "snapshot evidence field publication_generation must be non-zero");
}

}  // namespace
}  // namespace torvelane::chart_integration
