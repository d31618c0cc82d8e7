// The fixture market of the headless self-tests: the embedded fixture's
// snapshot offered once to a chart's replay client under a fresh client
// generation, and handed back as it was published. ReplayClient is the part
// of a chart consumer these runs drive, so that a run can be pointed at a
// consumer other than the chart's own. Runs on its caller's thread; touches no
// file, thread or mailbox.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "chart_integration/publication.hpp"
#include "chart_integration/replay_consumer.hpp"
#include "foundation/result.hpp"

namespace torvelane::readiness_conformance {

inline constexpr std::string_view FIXTURE_MARKET_CONSUMER_LABEL = "desktop_fixture_market_bars";
inline constexpr std::string_view FIXTURE_MARKET_DISPLAY_TEXT = "deterministic fixture \u00b7 disconnected";
// The bars every self-test asks of the fixture.
inline constexpr std::uint64_t FIXTURE_SNAPSHOT_BARS = 2;
// The bar limit of the replay client handed to the fixture market.
inline constexpr std::uint64_t FIXTURE_MARKET_CLIENT_BARS = 600;

// What a chart keeps of a publication stream, as the self-tests see it.
class ReplayClient {
 public:
  virtual ~ReplayClient() = default;
  // Validates the update against what the client holds; on an error the
  // client is unchanged.
  virtual chart_integration::ApplyResult apply(chart_integration::ChartMarketUpdate update) = 0;
  // The retained generation: the kept bars (shared) with the client
  // generation; none before a snapshot was published.
  virtual const std::optional<chart_integration::ReplayWindow>& retained() const = 0;
};

// The chart's own replay consumer.
class ChartReplayClient final : public ReplayClient {
 public:
  explicit ChartReplayClient(std::uint64_t bar_limit) noexcept : consumer_(bar_limit) {}

  chart_integration::ApplyResult apply(chart_integration::ChartMarketUpdate update) override {
    return consumer_.apply(std::move(update));
  }
  const std::optional<chart_integration::ReplayWindow>& retained() const override {
    return consumer_.window();
  }

 private:
  chart_integration::ReplayConsumer consumer_;
};

struct FixtureMarket {
  // The restamped snapshot, a copy separate from the one the client holds.
  chart_integration::ChartPublication publication;
  std::string_view consumer_label = FIXTURE_MARKET_CONSUMER_LABEL;
  std::string_view display_text = FIXTURE_MARKET_DISPLAY_TEXT;
  // Shares its bars with the client.
  chart_integration::ReplayWindow retained;
};

// An independent copy: texts, header, flags and every bar.
chart_integration::ChartPublication clone_chart_snapshot(const chart_integration::ChartPublication& snapshot);

// Offers the first `bars` fixture bars as one snapshot under the client's
// next generation (1 for a client that retains nothing). A failure leaves
// whatever the apply step did to the client.
foundation::Result<FixtureMarket, std::string> run_fixture_market(ReplayClient& client, std::uint64_t bars);

}  // namespace torvelane::readiness_conformance
