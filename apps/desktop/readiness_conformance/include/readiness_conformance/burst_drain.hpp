// What the self-tests push into a presentation mailbox and how the burst test
// takes it out again: the fixture publication of a given number, and
// drain_desktop_burst, which accepts only chart-feed messages, counts them,
// remembers the last one's publication generation and counts every one that
// does not follow the one before it by exactly one. The drain allocates
// nothing: it drops each message once counted and leaves the caller's list
// empty with its storage kept for the next drain.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "chart_integration/publication.hpp"
#include "foundation/result.hpp"
#include "market_worker/presentation_mailbox.hpp"
#include "market_worker/presentation_message.hpp"

namespace torvelane::readiness_conformance {

inline constexpr std::string_view READINESS_FIXTURE_CONSUMER_LABEL = "readiness_fixture";
inline constexpr std::string_view READINESS_FIXTURE_DISPLAY_NAME = "readiness fixture";
inline constexpr market_worker::RuntimeLabels READINESS_LABELS{READINESS_FIXTURE_CONSUMER_LABEL,
                                                               READINESS_FIXTURE_DISPLAY_NAME};
inline constexpr std::string_view ENDURANCE_FIXTURE_CONSUMER_LABEL = "endurance_fixture";
inline constexpr std::string_view ENDURANCE_FIXTURE_DISPLAY_NAME = "endurance fixture";

// The mailbox both self-tests fill and drain.
inline constexpr std::size_t SELF_TEST_MAILBOX_CAPACITY = 32;

// A chart snapshot message carrying a copy of `snapshot`, with `generation`
// as its publication generation and as its first and last sequence.
market_worker::PresentationMessage fixture_publication(const chart_integration::ChartPublication& snapshot,
                                                       std::uint64_t generation,
                                                       market_worker::RuntimeLabels labels);

struct BurstCounters {
  // Saturates at its maximum.
  std::uint64_t delivered_updates = 0;
  std::uint64_t last_delivered_publication_generation = 0;
  // Messages whose generation is not the last delivered one plus one (the
  // first of a burst follows generation 0); saturates. The count and the
  // last generation alone pass a burst with two messages swapped.
  std::uint64_t out_of_order_updates = 0;
};

// Takes every message of `batch` (the list is empty afterwards). A
// disconnected batch fails uncounted; a message that is not chart data stops
// the drain, those before it stay counted.
foundation::Result<void, std::string> drain_desktop_burst(BurstCounters& counters,
                                                          market_worker::MailboxDrain& batch);

}  // namespace torvelane::readiness_conformance
