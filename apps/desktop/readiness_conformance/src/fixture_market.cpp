/*
 * Prepares a chart publication from fixture bars, restamps it so that the given client can take it
 * as its next generation, applies a copy and returns the publication beside the window the client
 * then retains.
 */
#include "readiness_conformance/fixture_market.hpp"

#include <limits>
#include <utility>

#include "chart_integration/fixture_replay.hpp"

namespace torvelane::readiness_conformance {

using chart_integration::ChartPublication;
using chart_integration::ReplayOutcome;
using foundation::fail;

ChartPublication clone_chart_snapshot(const ChartPublication& snapshot) {
  // Publication copies are deep: texts, header and bars.
  return snapshot;
}

foundation::Result<FixtureMarket, std::string> run_fixture_market(ReplayClient& client, std::uint64_t bars) {
  auto snapshot = chart_integration::fixture_replay_snapshot(bars);
  if (!snapshot)
    return fail(snapshot.error().display());
  std::uint64_t generation = snapshot->header.publication_generation;
  // A client that already holds a window gets the following generation, so two runs on one client
  // give an older and a newer publication: 5 retained becomes 6.
  if (const auto& retained = client.retained(); retained.has_value()) {
    // Unsigned addition would wrap to 0 here.
    if (retained->publication_generation() == std::numeric_limits<std::uint64_t>::max())
      return fail(std::string("desktop fixture generation overflow"));
    generation = retained->publication_generation() + 1;
  }
  auto restamped = chart_integration::republish_publication(*snapshot, generation);
  if (!restamped)
    return fail(restamped.error().display());
  // The client gets a copy because the restamped publication moves into the result below.
  auto outcome = client.apply(clone_chart_snapshot(*restamped));
  if (!outcome)
    return fail(outcome.error().display());
  // A successful apply may still carry another kind, such as a request for a snapshot.
  if (outcome->kind != ReplayOutcome::Kind::Applied)
    return fail(std::string("fixture update did not publish a client generation"));
  const auto& retained = client.retained();
  if (!retained.has_value())
    return fail(std::string("fixture snapshot did not retain a generation"));
  return FixtureMarket{std::move(restamped).value(), FIXTURE_MARKET_CONSUMER_LABEL,
                       FIXTURE_MARKET_DISPLAY_TEXT, *retained};
}

}  // namespace torvelane::readiness_conformance
