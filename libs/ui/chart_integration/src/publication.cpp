#include "chart_integration/publication.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#include "market_engine/text_rules.hpp"
#include "sha256_stream.hpp"

namespace torvelane::chart_integration {
namespace {

using foundation::fail;
using market_engine::floor_div;
using market_engine::is_blank;
using market_engine::NANOS_PER_SECOND;

// A text that starts with a visible ASCII character is not blank; only the
// others need the Unicode walk. Every bar checks four texts.
bool blank(std::string_view text) noexcept {
  if (!text.empty()) {
    const auto first = static_cast<unsigned char>(text.front());
    if (first > 0x20 && first < 0x7F)
      return false;
  }
  return is_blank(text);
}

foundation::Result<void, ReplayError> validate_instrument(const InstrumentIdentity& instrument) noexcept {
  if (auto valid = instrument.validate_revision_and_names(); !valid)
    return fail(ReplayError(valid.error()));
  return {};
}

foundation::Result<void, ReplayError> validate_header_evidence(const PublicationHeader& header) noexcept {
  if (header.session_generation == 0)
    return fail(ReplayError::invalid_snapshot_evidence("session_generation"));
  if (header.publication_generation == 0)
    return fail(ReplayError::invalid_snapshot_evidence("publication_generation"));
  if (header.schema_version == 0)
    return fail(ReplayError::invalid_snapshot_evidence("schema_version"));
  return {};
}

// The canonical encoding: the header's evidence, the instrument and the bar
// definition first, then every bar with its provenance.
void encode_evidence(detail::Sha256Stream& out, const PublicationHeader& header,
                     const InstrumentIdentity& instrument, const BarDefinition& bar_definition) noexcept {
  out.u64(header.session_generation);
  out.u64(header.publication_generation);
  out.u64(header.first_sequence);
  out.u64(header.last_sequence);
  out.u32(header.schema_version);

  out.text(instrument.instrument_id);
  out.u64(instrument.revision);

  out.text(bar_definition.id);
  out.u32(bar_definition.version);
  out.u32(bar_definition.interval_seconds);
  // The trade count always takes its four bytes and calendar months take
  // none when absent: the published encoding, kept as it stands.
  out.u32(bar_definition.trade_count.value_or(0));
  if (bar_definition.calendar_months) {
    out.byte(1);
    out.u32(*bar_definition.calendar_months);
  }
}

// The fields of one bar in their canonical order, to either writer. The
// event id is written as the text it reads as: its stored part, then a
// numbered one's digits.
template <typename Out>
void write_bar(Out& out, const ReplayBar& replay_bar) noexcept {
  const CanonicalBar& bar = replay_bar.bar;
  const MarketProvenance& p = replay_bar.provenance;
  out.u64(bar.source_sequence);
  out.i64(bar.open_time);
  out.i64(bar.exchange_timestamp);
  out.i64(bar.open);
  out.i64(bar.high);
  out.i64(bar.low);
  out.i64(bar.close);
  out.i64(bar.volume);
  if (p.event_id_form() == EventIdForm::Numbered) {
    const SequenceDigits digits(p.provenance_sequence);
    out.u64(p.event_id_text().size() + digits.size);
    out.bytes(p.event_id_text());
    out.bytes(digits.view());
  } else {
    out.text(p.event_id_text());
  }
  out.i64(p.event_nanos);
  out.i64(p.stage4_nanos);
  out.text(p.producer());
  out.u32(p.schema_version);
  out.text(p.stream_id());
  out.text(p.auxiliary_id());
  out.text(p.entitlement_revision());
  out.u64(p.session_generation);
  out.text(p.source_id());
  out.u64(p.provenance_sequence);
  out.i64(p.exchange_nanos);
  out.i64(p.stage1_nanos);
  out.optional_i64(p.aux_nanos_a);
  out.i64(p.stage2_nanos);
  out.i64(p.stage3_nanos);
  out.optional_i64(p.aux_nanos_b);
  out.u64(p.aux_a);
  out.u64(p.aux_b);
  out.u32(p.aux_c);
  out.u32(p.aux_kind);
}

// Bytes of a bar's encoding besides its six texts' bytes: eight bar fields,
// six length prefixes, the provenance's numbers and two optional times at
// their longest, and the raw writer's 8 bytes of slack.
constexpr std::size_t kBarFixedBytes = 8 * 8 + 6 * 8 + (10 * 8 + 3 * 4) + 2 * 9 + 8;

void encode_bar(detail::Sha256Stream& out, const ReplayBar& bar) noexcept {
  const MarketProvenance& p = bar.provenance;
  const std::size_t size = kBarFixedBytes + p.event_id_size() + p.producer().size() + p.stream_id().size() +
                           p.auxiliary_id().size() + p.entitlement_revision().size() + p.source_id().size();
  if (size > detail::Sha256Stream::CAPACITY) {
    write_bar(out, bar);
    return;
  }
  detail::RawWriter raw{out.reserve(size)};
  write_bar(raw, bar);
  out.commit(raw.at);
}

// The order of the bars against each other, given both are valid on their own.
std::optional<ReplayError> order_fault(const ReplayBar& previous, const ReplayBar& bar) noexcept {
  const std::uint64_t previous_sequence = previous.bar.source_sequence;
  const std::uint64_t sequence = bar.bar.source_sequence;
  if (previous_sequence == 0 || sequence == 0)
    return ReplayError(StreamError::Kind::ZeroSequence);
  if (previous_sequence == std::numeric_limits<std::uint64_t>::max())
    return ReplayError(StreamError::Kind::SequenceOverflow);
  if (sequence != previous_sequence + 1)
    return ReplayError(StreamError::non_contiguous_delta(previous_sequence + 1, sequence));
  if (bar.provenance.exchange_nanos <= previous.provenance.exchange_nanos)
    return ReplayError::non_increasing_timestamp(sequence);
  return std::nullopt;
}

// Whether validate_replay_bar passes, without building its result: a
// snapshot's pass asks this of every bar and builds an error only for a bar
// that fails. The texts are asked separately, as bars share them.
bool bar_numbers_pass(const ReplayBar& replay_bar) noexcept {
  const CanonicalBar& bar = replay_bar.bar;
  const MarketProvenance& p = replay_bar.provenance;
  return bar.source_sequence != 0 && floor_div(bar.exchange_timestamp, NANOS_PER_SECOND) == bar.open_time &&
         bar.high >= std::max(bar.open, bar.close) && bar.low <= std::min(bar.open, bar.close) &&
         bar.volume >= 0 && p.provenance_sequence == bar.source_sequence &&
         p.exchange_nanos == bar.exchange_timestamp && p.session_generation != 0 && p.schema_version != 0;
}

// A numbered event id ends in digits, so only a whole one can be blank.
bool texts_pass(const MarketProvenance& p) noexcept {
  return (p.event_id_form() == EventIdForm::Numbered || !blank(p.event_id_text())) && !blank(p.producer()) &&
         !blank(p.source_id()) && !blank(p.entitlement_revision());
}

// Whether order_fault finds nothing.
bool in_order(const ReplayBar& previous, const ReplayBar& bar) noexcept {
  const std::uint64_t previous_sequence = previous.bar.source_sequence;
  return previous_sequence != 0 && previous_sequence != std::numeric_limits<std::uint64_t>::max() &&
         bar.bar.source_sequence == previous_sequence + 1 &&
         bar.provenance.exchange_nanos > previous.provenance.exchange_nanos;
}

// One pass over the bars. A fault of a bar on its own outranks a fault of
// the order anywhere, so the first order fault waits until every bar passed.
// A claimed checksum's bars are encoded in the same pass, so that each bar is
// read from memory once.
foundation::Result<void, ReplayError> validate_bars(const PublicationHeader& header,
                                                    const std::vector<ReplayBar>& bars,
                                                    detail::Sha256Stream* checksum) noexcept {
  if (bars.empty())
    return fail(ReplayError(StreamError::Kind::EmptySnapshot));
  std::optional<ReplayError> first_order_fault;
  // The texts last found sound: the bars of a series share them.
  const ProvenanceTexts* sound_texts = nullptr;
  EventIdForm sound_form = EventIdForm::Whole;
  for (std::size_t i = 0; i < bars.size(); ++i) {
    const ReplayBar& bar = bars[i];
    const MarketProvenance& p = bar.provenance;
    const bool texts_known =
        sound_texts != nullptr && p.shared_texts().get() == sound_texts && p.event_id_form() == sound_form;
    if (!bar_numbers_pass(bar) || (!texts_known && !texts_pass(p)))
      return validate_replay_bar(bar);
    sound_texts = p.shared_texts().get();
    sound_form = p.event_id_form();
    if (p.session_generation != header.session_generation)
      return fail(ReplayError::snapshot_evidence_mismatch("session_generation"));
    if (p.schema_version != header.schema_version)
      return fail(ReplayError::snapshot_evidence_mismatch("schema_version"));
    if (i > 0 && !first_order_fault && !in_order(bars[i - 1], bar))
      first_order_fault = order_fault(bars[i - 1], bar);
    if (checksum != nullptr)
      encode_bar(*checksum, bar);
  }
  if (first_order_fault)
    return fail(*first_order_fault);
  if (header.first_sequence != bars.front().bar.source_sequence)
    return fail(ReplayError::snapshot_evidence_mismatch("first_sequence"));
  if (header.last_sequence != bars.back().bar.source_sequence)
    return fail(ReplayError::snapshot_evidence_mismatch("last_sequence"));
  return {};
}

// validate_publication, with the checksum comparison only where one is
// claimed: a publication built from its parts is sealed by them.
PublicationResult validate_parts(InstrumentIdentity instrument, bool live, BarDefinition bar_definition,
                                 PublicationHeader header, const Sha256Digest* claimed,
                                 std::vector<ReplayBar> bars) {
  if (auto valid = validate_instrument(instrument); !valid)
    return fail(std::move(valid).error());
  if (auto valid = market_engine::validate_bar_definition(bar_definition); !valid)
    return fail(ReplayError(valid.error()));
  if (auto valid = validate_header_evidence(header); !valid)
    return fail(std::move(valid).error());
  std::optional<detail::Sha256Stream> checksum;
  if (claimed != nullptr) {
    checksum.emplace();
    encode_evidence(*checksum, header, instrument, bar_definition);
  }
  if (auto valid = validate_bars(header, bars, checksum ? &*checksum : nullptr); !valid)
    return fail(std::move(valid).error());
  if (checksum && checksum->finish() != *claimed)
    return fail(ReplayError(ReplayError::Kind::SnapshotChecksumMismatch));
  const std::uint64_t first = bars.front().bar.source_sequence;
  const std::uint64_t last = bars.back().bar.source_sequence;
  auto batch = StreamBatch::create(first, last, std::move(bars));
  if (!batch)
    return fail(ReplayError(batch.error()));
  return ChartPublication{std::move(instrument), std::move(bar_definition), std::move(batch).value(), header,
                          live};
}

}  // namespace

foundation::Result<StreamBatch, StreamError> StreamBatch::create(std::uint64_t first_sequence,
                                                                 std::uint64_t last_sequence,
                                                                 std::vector<ReplayBar> bars) {
  if (first_sequence == 0 || last_sequence == 0)
    return fail(StreamError(StreamError::Kind::ZeroSequence));
  if (last_sequence < first_sequence)
    return fail(StreamError::invalid_sequence_range(first_sequence, last_sequence));
  if (bars.empty())
    return fail(StreamError(StreamError::Kind::EmptySnapshot));
  if (bars.size() > MAX_STREAM_ITEMS)
    return fail(StreamError::item_limit_exceeded(bars.size(), MAX_STREAM_ITEMS));
  const std::uint64_t expected = last_sequence - first_sequence + 1;
  if (expected != bars.size())
    return fail(StreamError::item_count_mismatch(expected, bars.size()));
  return StreamBatch(first_sequence, last_sequence, std::move(bars));
}

foundation::Result<void, ReplayError> validate_replay_bar(const ReplayBar& replay_bar) noexcept {
  const CanonicalBar& bar = replay_bar.bar;
  const MarketProvenance& provenance = replay_bar.provenance;
  if (auto valid = market_engine::validate_canonical_bar(bar); !valid)
    return fail(ReplayError(valid.error()));
  if (provenance.provenance_sequence != bar.source_sequence)
    return fail(
        ReplayError::provenance_sequence_mismatch(bar.source_sequence, provenance.provenance_sequence));
  if (provenance.exchange_nanos != bar.exchange_timestamp)
    return fail(ReplayError::provenance_exchange_timestamp_mismatch(
        bar.source_sequence, floor_div(bar.exchange_timestamp, NANOS_PER_SECOND), provenance.exchange_nanos));
  if (provenance.event_id_form() == EventIdForm::Whole && blank(provenance.event_id_text()))
    return fail(ReplayError::missing_provenance("event_id"));
  if (blank(provenance.producer()))
    return fail(ReplayError::missing_provenance("producer"));
  if (blank(provenance.source_id()))
    return fail(ReplayError::missing_provenance("source_id"));
  if (blank(provenance.entitlement_revision()))
    return fail(ReplayError::missing_provenance("entitlement_revision"));
  if (provenance.session_generation == 0 || provenance.schema_version == 0)
    return fail(ReplayError(ReplayError::Kind::InvalidProvenanceRevision));
  return {};
}

PublicationResult validate_publication(InstrumentIdentity instrument, bool live, BarDefinition bar_definition,
                                       PublicationHeader header, const Sha256Digest& checksum,
                                       std::vector<ReplayBar> bars) {
  return validate_parts(std::move(instrument), live, std::move(bar_definition), header, &checksum,
                        std::move(bars));
}

PublicationResult build_publication(InstrumentIdentity instrument, bool live, BarDefinition bar_definition,
                                    std::uint64_t publication_generation, std::vector<ReplayBar> bars) {
  if (bars.empty())
    return fail(ReplayError(StreamError::Kind::EmptySnapshot));
  PublicationHeader header;
  header.session_generation = bars.front().provenance.session_generation;
  header.schema_version = bars.front().provenance.schema_version;
  header.publication_generation = publication_generation;
  header.first_sequence = bars.front().bar.source_sequence;
  header.last_sequence = bars.back().bar.source_sequence;
  return validate_parts(std::move(instrument), live, std::move(bar_definition), header, nullptr,
                        std::move(bars));
}

PublicationResult republish_publication(const ChartPublication& publication,
                                        std::uint64_t publication_generation) {
  PublicationHeader header = publication.header;
  header.publication_generation = publication_generation;
  return validate_parts(publication.instrument, publication.live, publication.bar_definition, header, nullptr,
                        publication.batch.bars());
}

Sha256Digest ChartPublication::checksum() const noexcept {
  return snapshot_checksum(header, instrument, bar_definition, batch.bars());
}

Sha256Digest snapshot_checksum(const PublicationHeader& header, const InstrumentIdentity& instrument,
                               const BarDefinition& bar_definition,
                               const std::vector<ReplayBar>& bars) noexcept {
  detail::Sha256Stream out;
  encode_evidence(out, header, instrument, bar_definition);
  for (const ReplayBar& bar : bars)
    encode_bar(out, bar);
  return out.finish();
}

}  // namespace torvelane::chart_integration
