/*
 * Checks how a bar's provenance holds its texts and how it compares them. Copies share one
 * immutable block of texts until a text is replaced, and the event id is stored either whole or as
 * a prefix completed by provenance_sequence. Equality and the getters have to give the same answer
 * whichever way the texts are held.
 */
#include "chart_integration/market_provenance.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "test_bars.hpp"

namespace torvelane::chart_integration {
namespace {

using testing::replace_text;
using testing::test_bar;

// Builds a new block on each call, so two sides made with it have separate pointers even when
// their texts are equal. Only the event id varies.
SharedProvenanceTexts texts_with_event_id(std::string event_id) {
  return std::make_shared<const ProvenanceTexts>(ProvenanceTexts{
      std::move(event_id), "test_producer", "test_stream", "", "test_entitlement", "test_source"});
}

TEST(MarketProvenance, CopiesShareTheTextsUntilOneIsReplaced) {
  const ReplayBar original = test_bar(12);
  ReplayBar copy = original;
  EXPECT_EQ(copy.provenance.shared_texts(), original.provenance.shared_texts());
  EXPECT_EQ(copy.provenance.event_id(), "event_12");

  // The change goes into a block of the copy's own; writing to the shared one would alter the
  // original too.
  replace_text(copy.provenance, &ProvenanceTexts::stream_id, "other_stream");
  EXPECT_NE(copy.provenance.shared_texts(), original.provenance.shared_texts());
  EXPECT_EQ(copy.provenance.stream_id(), "other_stream");
  EXPECT_EQ(original.provenance.stream_id(), "test_stream");
  // The other texts and the numbered event id came along.
  EXPECT_EQ(copy.provenance.producer(), "test_producer");
  EXPECT_EQ(copy.provenance.event_id(), "event_12");
  EXPECT_NE(copy, original);

  // A new event id also switches the form to Whole. In the numbered form the sequence would be
  // appended and the id would read "replacement12".
  replace_text(copy.provenance, &ProvenanceTexts::event_id, "replacement");
  EXPECT_EQ(copy.provenance.event_id_form(), EventIdForm::Whole);
  EXPECT_EQ(copy.provenance.event_id(), "replacement");
  EXPECT_EQ(original.provenance.event_id(), "event_12");
}

// Equality reads the texts, however they are held: shared or not, the event
// id numbered or whole, and a provenance without texts as all texts empty.
TEST(MarketProvenance, EqualityIsByTheTextsTheyRead) {
  struct Case {
    const char* name;
    std::string left_event_id;
    EventIdForm left_form;
    std::string right_event_id;
    EventIdForm right_form;
    bool equal;
  };
  // Both bars have sequence 12, so a numbered "event_" reads "event_12" and "e" reads "e12". A
  // numbered "event_1" reads "event_112", which is why it differs from the whole "event_12".
  const Case cases[] = {
      {"numbered against its whole text", "event_", EventIdForm::Numbered, "event_12", EventIdForm::Whole,
       true},
      {"whole against the numbered form", "e12", EventIdForm::Whole, "e", EventIdForm::Numbered, true},
      {"prefix and digits split elsewhere", "event_1", EventIdForm::Numbered, "event_12", EventIdForm::Whole,
       false},
      {"one digit short", "event_1", EventIdForm::Whole, "event_", EventIdForm::Numbered, false},
      {"the same text without the number", "event_", EventIdForm::Numbered, "event_", EventIdForm::Whole,
       false},
      {"the same length, another digit", "event_13", EventIdForm::Whole, "event_", EventIdForm::Numbered,
       false},
      {"two blocks of equal texts", "event_12", EventIdForm::Whole, "event_12", EventIdForm::Whole, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReplayBar left = test_bar(12);
    ReplayBar right = test_bar(12);
    left.provenance.share_texts(texts_with_event_id(c.left_event_id), c.left_form);
    right.provenance.share_texts(texts_with_event_id(c.right_event_id), c.right_form);
    EXPECT_EQ(left.provenance == right.provenance, c.equal);
    // Compared both ways round, as the numbered form may stand on either side.
    EXPECT_EQ(right.provenance == left.provenance, c.equal);
    EXPECT_EQ(left.provenance.event_id() == right.provenance.event_id(), c.equal);
    // The size must match the text as it is read, digits included: a numbered "event_" has 8
    // characters here, not 6.
    EXPECT_EQ(left.provenance.event_id_size(), left.provenance.event_id().size());
  }

  MarketProvenance none;
  MarketProvenance empty;
  empty.share_texts(std::make_shared<const ProvenanceTexts>(), EventIdForm::Whole);
  EXPECT_EQ(none, empty);
  EXPECT_EQ(none.producer(), "");
  EXPECT_EQ(none.event_id(), "");

  // A numbered id follows the sequence it is read with.
  ReplayBar later = test_bar(12);
  // Only the number changes; the texts stay as they were.
  later.provenance.provenance_sequence = 13;
  EXPECT_EQ(later.provenance.event_id(), "event_13");
}

}  // namespace
}  // namespace torvelane::chart_integration
