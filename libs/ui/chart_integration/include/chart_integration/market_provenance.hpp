// The provenance a market bar carries: where it came from, under which
// entitlement, and the pipeline times it passed. Every bar of one series has
// the same texts, so a provenance refers to one immutable, shared block of
// them instead of owning six strings of its own; copying a bar then copies
// one reference. The event id, the only text that differs per bar, is
// usually the series' prefix followed by the bar's sequence, and is then
// derived from the sequence rather than stored. Equality is by content.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace torvelane::chart_integration {

// The texts of a provenance. Immutable once shared: a change to one bar's
// texts gives that bar a block of its own.
struct ProvenanceTexts {
  // The whole event id, or the prefix of a numbered one.
  std::string event_id;
  std::string producer;
  std::string stream_id;
  std::string auxiliary_id;
  std::string entitlement_revision;
  std::string source_id;

  friend bool operator==(const ProvenanceTexts&, const ProvenanceTexts&) = default;
};

using SharedProvenanceTexts = std::shared_ptr<const ProvenanceTexts>;

// How a provenance's event id is formed from its texts.
enum class EventIdForm : std::uint8_t {
  // The texts' event_id as it stands.
  Whole,
  // The texts' event_id followed by provenance_sequence in decimal.
  Numbered,
};

// The numbers are plain fields; the texts are read through the functions
// named after them and replaced only as a whole block. The canonical
// (checksum) order of the fields is the encoder's business: the numbers are
// laid out here to pack tightly, as a snapshot holds tens of thousands of
// them.
struct MarketProvenance {
  std::int64_t event_nanos = 0;
  std::int64_t stage4_nanos = 0;
  std::uint64_t session_generation = 0;
  // Equals the bar's source_sequence.
  std::uint64_t provenance_sequence = 0;
  // Equals the bar's exchange timestamp.
  std::int64_t exchange_nanos = 0;
  // The stage times are carried and checksummed, never tested.
  std::int64_t stage1_nanos = 0;
  std::int64_t stage2_nanos = 0;
  std::int64_t stage3_nanos = 0;
  std::optional<std::int64_t> aux_nanos_a;
  std::optional<std::int64_t> aux_nanos_b;
  std::uint64_t aux_a = 0;
  std::uint64_t aux_b = 0;
  std::uint32_t schema_version = 0;
  std::uint32_t aux_c = 0;
  std::uint32_t aux_kind = 0;

  // The event id in full; a numbered one is built on each call.
  std::string event_id() const;
  std::string_view producer() const noexcept { return texts().producer; }
  std::string_view stream_id() const noexcept { return texts().stream_id; }
  std::string_view auxiliary_id() const noexcept { return texts().auxiliary_id; }
  std::string_view entitlement_revision() const noexcept { return texts().entitlement_revision; }
  std::string_view source_id() const noexcept { return texts().source_id; }

  // Refers to `shared` (none reads as all texts empty) for every text.
  void share_texts(SharedProvenanceTexts shared, EventIdForm form) noexcept {
    texts_ = std::move(shared);
    event_id_form_ = form;
  }
  const SharedProvenanceTexts& shared_texts() const noexcept { return texts_; }
  EventIdForm event_id_form() const noexcept { return event_id_form_; }
  // The stored part of the event id: all of it, or a numbered one's prefix.
  std::string_view event_id_text() const noexcept { return texts().event_id; }
  // The event id's length in bytes, without building it.
  std::size_t event_id_size() const noexcept;

  friend bool operator==(const MarketProvenance& a, const MarketProvenance& b) noexcept;

 private:
  const ProvenanceTexts& texts() const noexcept { return texts_ ? *texts_ : empty_texts(); }
  static const ProvenanceTexts& empty_texts() noexcept;

  EventIdForm event_id_form_ = EventIdForm::Whole;
  SharedProvenanceTexts texts_;
};

// The decimal digits of a sequence, as a numbered event id ends.
struct SequenceDigits {
  char digits[20];
  std::size_t size;

  explicit SequenceDigits(std::uint64_t value) noexcept;
  std::string_view view() const noexcept { return {digits, size}; }
};

}  // namespace torvelane::chart_integration
