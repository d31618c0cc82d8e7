/*
 * Handles event ids that are stored either whole or as a prefix completed by the provenance
 * sequence, and compares provenance records by what they read as. Size, text and equality all
 * follow the same rule, so the storage form does not show in the result. Equality works on views
 * and stack digits and allocates no string.
 */
#include "chart_integration/market_provenance.hpp"

#include <charconv>
#include <utility>

namespace torvelane::chart_integration {
namespace {

// Whether a + b and c + d are the same text.
bool joined_equal(std::string_view a, std::string_view b, std::string_view c, std::string_view d) noexcept {
  // Equal totals also guarantee that b is at least as long as the split below, so the substr calls
  // stay in range.
  if (a.size() + b.size() != c.size() + d.size())
    return false;
  // Puts the shorter head in a, so the subtraction for split cannot wrap.
  if (a.size() > c.size()) {
    std::swap(a, c);
    std::swap(b, d);
  }
  // a is a prefix of c; the rest of c starts b, whose rest is d.
  const std::size_t split = c.size() - a.size();
  // For "bar_1" + "2" against "bar_" + "12", the swap leaves a = "bar_" and c = "bar_1" with split
  // 1; then "1" matches "1" and "2" matches "2".
  return c.substr(0, a.size()) == a && b.substr(0, split) == c.substr(a.size()) && b.substr(split) == d;
}

}  // namespace

// The digits go straight into the member buffer without a terminator, and size is the distance
// to_chars advanced; zero gives "0" with size 1.
SequenceDigits::SequenceDigits(std::uint64_t value) noexcept
    : size(static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, value).ptr - digits)) {}

const ProvenanceTexts& MarketProvenance::empty_texts() noexcept {
  static const ProvenanceTexts empty;
  return empty;
}

// Must match the length of event_id(), because the checksum encoder reserves its buffer from this
// size.
std::size_t MarketProvenance::event_id_size() const noexcept {
  const std::size_t stored = texts().event_id.size();
  if (event_id_form_ == EventIdForm::Whole)
    return stored;
  return stored + SequenceDigits(provenance_sequence).size;
}

std::string MarketProvenance::event_id() const {
  std::string id(texts().event_id);
  if (event_id_form_ == EventIdForm::Numbered)
    id.append(SequenceDigits(provenance_sequence).view());
  return id;
}

bool operator==(const MarketProvenance& a, const MarketProvenance& b) noexcept {
  // Plain numbers go first because they are cheap, and the shortcut further down relies on the
  // sequences being equal.
  if (a.event_nanos != b.event_nanos || a.stage4_nanos != b.stage4_nanos ||
      a.session_generation != b.session_generation || a.provenance_sequence != b.provenance_sequence ||
      a.exchange_nanos != b.exchange_nanos || a.stage1_nanos != b.stage1_nanos ||
      a.stage2_nanos != b.stage2_nanos || a.stage3_nanos != b.stage3_nanos ||
      a.aux_nanos_a != b.aux_nanos_a || a.aux_nanos_b != b.aux_nanos_b || a.aux_a != b.aux_a ||
      a.aux_b != b.aux_b || a.schema_version != b.schema_version || a.aux_c != b.aux_c ||
      a.aux_kind != b.aux_kind)
    return false;
  const ProvenanceTexts& x = a.texts();
  const ProvenanceTexts& y = b.texts();
  // Records sharing one text object skip these comparisons. The event id is left out here because
  // equal ids may be stored in different forms.
  if (&x != &y &&
      (x.producer != y.producer || x.stream_id != y.stream_id || x.auxiliary_id != y.auxiliary_id ||
       x.entitlement_revision != y.entitlement_revision || x.source_id != y.source_id))
    return false;
  if (&x == &y && a.event_id_form_ == b.event_id_form_)
    return true;  // the sequences, equal above, number both alike
  // A whole "bar_7" equals a numbered "bar_" with sequence 7. Both digit buffers must live until
  // the final comparison, as the views refer to them.
  const SequenceDigits a_digits(a.provenance_sequence);
  const SequenceDigits b_digits(b.provenance_sequence);
  const std::string_view a_number = a.event_id_form_ == EventIdForm::Numbered ? a_digits.view() : "";
  const std::string_view b_number = b.event_id_form_ == EventIdForm::Numbered ? b_digits.view() : "";
  return joined_equal(x.event_id, a_number, y.event_id, b_number);
}

}  // namespace torvelane::chart_integration
