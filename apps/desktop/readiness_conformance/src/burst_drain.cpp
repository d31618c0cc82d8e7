/*
 * Stamps copies of a chart snapshot with generation numbers for the mailbox, and checks those
 * numbers when the messages come out again. The publishing side builds one message per update; the
 * draining side walks a batch and tallies deliveries and breaks in the sequence in the caller's
 * BurstCounters. Those counters carry over between batches, so batches have to be passed in the
 * order they left the mailbox.
 */
#include "readiness_conformance/burst_drain.hpp"

#include <limits>
#include <utility>
#include <variant>

#include "readiness_conformance/fixture_market.hpp"

namespace torvelane::readiness_conformance {

using foundation::fail;
using market_worker::ChartFeedMessage;
using market_worker::PresentationMessage;

PresentationMessage fixture_publication(const chart_integration::ChartPublication& snapshot,
                                        std::uint64_t generation, market_worker::RuntimeLabels labels) {
  return PresentationMessage{ChartFeedMessage{
      chart_integration::ChartMarketUpdate(clone_chart_snapshot(snapshot)), labels.consumer_label,
      labels.display_name, generation, 1, generation, generation, std::nullopt}};
}

foundation::Result<void, std::string> drain_desktop_burst(BurstCounters& counters,
                                                          market_worker::MailboxDrain& batch) {
  // Every path leaves the list empty, so a refused batch is dropped too.
  struct Clear {
    std::vector<PresentationMessage>& messages;
    ~Clear() { messages.clear(); }
  } clear{batch.messages};
  if (batch.disconnected)
    return fail(std::string("desktop burst mailbox disconnected"));
  for (PresentationMessage& message : batch.messages) {
    const auto* feed = std::get_if<ChartFeedMessage>(&message.payload);
    if (feed == nullptr)
      return fail(std::string("desktop burst received an unexpected presentation message"));
    constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
    if (counters.delivered_updates != MAX)
      ++counters.delivered_updates;
    const std::uint64_t last = counters.last_delivered_publication_generation;
    // In order means exactly one above the last generation: after 4, a 5 is fine, while another 4
    // or a 6 adds one. The test for MAX comes first because last + 1 would wrap to 0 there and let
    // a generation of 0 pass as the successor.
    if ((last == MAX || feed->publication_generation != last + 1) && counters.out_of_order_updates != MAX)
      ++counters.out_of_order_updates;
    // The generation just seen becomes the reference even after a break, so one gap counts once:
    // 4, 6, 7 adds one, not two.
    counters.last_delivered_publication_generation = feed->publication_generation;
    // Dropped as soon as it is counted, so a burst holds no more than one
    // mailbox's worth of bars.
    message.payload.emplace<market_worker::SelectionAppliedMessage>();
  }
  return {};
}

}  // namespace torvelane::readiness_conformance
