/*
 * Exercises the bookkeeping of market data providers: registration, numbered sessions, and the
 * checks that ask whether a stream can be served. Most tests start from terminal_registry(), which
 * holds two providers without a session, then take a session through begin, state change and end
 * and compare exact error values. Session calls carry a generation that is held against the stored
 * one, so their order decides the result. Demand checks need a registered provider, while stream
 * checks also need an active session.
 */
#include "market_engine/provider_registry.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_records.hpp"

namespace torvelane::market_engine {
namespace {

using namespace testing_records;
using E = MarketEngineError;
using Kind = E::Kind;
using Stream = MarketDataStreamKind;

// Rithmic and hyperliquid both support stream set 11, which is 1 + 2 + 8: historical bars, trades
// and depth, but not quotes (4). EXPECT is used because ASSERT cannot stand in a function that
// returns a value.
ProviderRegistry terminal_registry() {
  ProviderRegistry registry;
  EXPECT_TRUE(registry.register_provider("rithmic", terminal_registration("rithmic_test_market_data")));
  EXPECT_TRUE(registry.register_provider("hyperliquid", terminal_registration("hyperliquid-public")));
  return registry;
}

TEST(ProviderRegistry, ValidatesIdentitiesAndReconnectDelay) {
  // An empty expected means that the registration must succeed. The delays {0, 1} and {1, 0} both
  // pass, so one non-zero part is enough.
  struct Case {
    std::string name;
    std::string provider;
    std::string feed;
    ReconnectDelay delay;
    std::optional<Kind> expected;
  };
  const std::string spaces_and_tab = "   \t";
  // The limit of 256 counts bytes before any trimming: 255 spaces and "x" make 256 and pass, while
  // "x" and 256 spaces make 257 and fail. Blank means Unicode white space too, since U+00A0 and
  // U+3000 alone are refused.
  const std::vector<Case> cases = {
      {"256 bytes with one visible character", std::string(255, ' ') + "x", "feed", {0, 1}, std::nullopt},
      {"257 bytes ending in white space",
       "x" + std::string(256, ' '),
       "feed",
       {0, 1},
       Kind::InvalidProviderIdentity},
      {"three spaces and a tab", spaces_and_tab, "feed", {0, 1}, Kind::InvalidProviderIdentity},
      {"no-break spaces only", "\u00a0\u3000", "feed", {0, 1}, Kind::InvalidProviderIdentity},
      {"blank feed", "p", " ", {1, 0}, Kind::InvalidProviderIdentity},
      {"control characters are accepted", "p\x01q", "feed\x7f", {1, 0}, std::nullopt},
      {"zero delay", "p", "feed", {0, 0}, Kind::InvalidReconnectPolicy},
      {"invalid identity reported before zero delay", "", "feed", {0, 0}, Kind::InvalidProviderIdentity},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new registry for each case lets the refused ones show that nothing was stored.
    ProviderRegistry registry;
    const auto registered =
        registry.register_provider(c.provider, ProviderRegistration{c.feed, c.delay, ProviderCapabilities{}});
    if (!c.expected) {
      EXPECT_TRUE(registered);
      EXPECT_NE(registry.find(c.provider), nullptr);
    } else {
      // ASSERT leaves the test here, because error() may only be read from a result without a
      // value.
      ASSERT_FALSE(registered);
      EXPECT_EQ(registered.error().kind(), *c.expected);
      EXPECT_TRUE(registry.entries().empty());
    }
  }
}

TEST(ProviderRegistry, StoresTheIdUntrimmedAndRefusesASecondRegistration) {
  ProviderRegistry registry = terminal_registry();
  // The id is the key byte for byte, so a lookup must repeat the outer spaces.
  EXPECT_TRUE(registry.register_provider(" a b ", terminal_registration("feed")));
  EXPECT_NE(registry.find(" a b "), nullptr);
  EXPECT_EQ(registry.find("a b"), nullptr);

  // A first session may begin at 4, as a generation only has to exceed the stored one. It is begun
  // before the second registration so that the checks below can show that the refusal left the
  // session and the first registration as they were.
  ASSERT_TRUE(registry.begin_session("rithmic", 4));
  const auto again = registry.register_provider(
      "rithmic", ProviderRegistration{"other", ReconnectDelay{9, 0}, ProviderCapabilities{}});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().display(), "provider rithmic is already registered");
  const ProviderEntry* kept = registry.find("rithmic");
  EXPECT_EQ(kept->registration, terminal_registration("rithmic_test_market_data"));
  EXPECT_EQ(kept->session.generation, 4u);
  EXPECT_TRUE(kept->active);
}

TEST(ProviderRegistry, SessionGenerationsOnlyGrow) {
  ProviderRegistry registry = terminal_registry();
  // Before any session the stored generation is 0, and 0 does not exceed it. The error names the
  // stored generation first and the offered one second.
  const auto zero = registry.begin_session("rithmic", 0);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error(), E::stale_provider_generation(0, 0));
  ASSERT_TRUE(registry.begin_session("rithmic", 1));
  EXPECT_EQ(registry.session_generation("rithmic"), (ProviderSession{1, 1, {true, true, 11}}));

  // State 3 is set so that the return to state 1 at the next begin can be seen.
  ASSERT_TRUE(registry.set_session_state("rithmic", 1, 3));
  EXPECT_EQ(registry.session_generation("rithmic")->state, 3);
  // A greater generation replaces an active session.
  ASSERT_TRUE(registry.begin_session("rithmic", 5));
  EXPECT_EQ(registry.session_generation("rithmic")->state, 1);
  // Ending the same generation twice succeeds, so a caller may repeat the call.
  ASSERT_TRUE(registry.end_session("rithmic", 5));
  ASSERT_TRUE(registry.end_session("rithmic", 5));
  // The end resets the state to 0 but keeps generation 5, which is why 5 cannot begin again below.
  EXPECT_EQ(registry.session_generation("rithmic"), (ProviderSession{5, 0, {true, true, 11}}));
  EXPECT_FALSE(registry.find("rithmic")->active);

  EXPECT_EQ(registry.begin_session("rithmic", 5).error(), E::stale_provider_generation(5, 5));
  // The session has already ended, yet the error is about the generation: that check comes before
  // the one for an active session.
  EXPECT_EQ(registry.set_session_state("rithmic", 4, 2).error(), E::stale_provider_generation(5, 4));
  // State changes and ends need the exact generation. A greater one is accepted by begin_session
  // alone.
  EXPECT_EQ(registry.end_session("rithmic", 6).error(), E::stale_provider_generation(5, 6));
  ASSERT_TRUE(registry.begin_session("rithmic", 6));
  EXPECT_EQ(registry.set_session_state("rithmic", 5, 2).error(), E::stale_provider_generation(6, 5));
}

TEST(ProviderRegistry, EndedSessionFailsStateAndStreamChecksButNotDemandChecks) {
  ProviderRegistry registry = terminal_registry();
  ASSERT_TRUE(registry.begin_session("hyperliquid", 1));
  ASSERT_TRUE(registry.end_session("hyperliquid", 1));
  // Generation 1 still matches here, so the call gets past the generation check and fails on the
  // ended session.
  EXPECT_EQ(registry.set_session_state("hyperliquid", 1, 2).error(), E::no_active_session("hyperliquid"));
  EXPECT_EQ(registry.check_stream_support("hyperliquid", Stream::HistoricalBars).error(),
            E::no_active_session("hyperliquid"));
  // A demand is held against the registered capabilities, so it can be accepted while the provider
  // has no session.
  EXPECT_TRUE(registry.require_provider("hyperliquid", 11));
  // Never begun: generation 0 is no session either.
  EXPECT_EQ(registry.check_stream_support("rithmic", Stream::Trades).error(),
            E::no_active_session("rithmic"));
}

TEST(ProviderRegistry, UnknownProvidersAreNamedInTheError) {
  ProviderRegistry registry = terminal_registry();
  const E expected = E::provider_not_registered("cme");
  EXPECT_EQ(registry.begin_session("cme", 1).error(), expected);
  EXPECT_EQ(registry.set_session_state("cme", 1, 1).error(), expected);
  EXPECT_EQ(registry.end_session("cme", 1).error(), expected);
  EXPECT_EQ(registry.check_stream_support("cme", Stream::Depth).error(), expected);
  // Even an empty stream set needs a registered provider.
  EXPECT_EQ(registry.require_provider("cme", 0).error(), expected);
  EXPECT_FALSE(registry.session_generation("cme").has_value());
}

TEST(ProviderRegistry, RequireProviderReportsTheFirstUnsupportedBit) {
  ProviderRegistry registry = terminal_registry();
  ASSERT_TRUE(registry.register_provider(
      "bare", ProviderRegistration{"feed", ReconnectDelay{1, 0}, ProviderCapabilities{false, true, 0}}));
  struct Case {
    std::string provider;
    StreamSet streams;
    std::optional<Stream> unsupported;
  };
  // The lowest requested bit that is not supported is reported. For hyperliquid, 15 without the
  // supported 11 leaves 4, quotes; for "bare", 14 is 2 + 4 + 8 and fails at 2, trades. 0xF0 holds
  // none of the four known bits and passes.
  const std::vector<Case> cases = {
      {"hyperliquid", 4, Stream::Quotes},  {"hyperliquid", 11, std::nullopt},
      {"hyperliquid", 15, Stream::Quotes}, {"hyperliquid", 0, std::nullopt},
      {"hyperliquid", 0xF0, std::nullopt}, {"bare", 15, Stream::HistoricalBars},
      {"bare", 14, Stream::Trades},        {"bare", 8, Stream::Depth},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.provider + " " + std::to_string(c.streams));
    const auto required = registry.require_provider(c.provider, c.streams);
    if (!c.unsupported)
      EXPECT_TRUE(required);
    else
      EXPECT_EQ(required.error(), E::unsupported_stream(c.provider, *c.unsupported));
  }
}

TEST(ProviderRegistry, StreamSupportOfBarsFollowsCapabilitiesNotTheStreamSet) {
  ProviderRegistry registry;
  // The two registrations are opposites: "live" has realtime bars and an empty stream set,
  // "history" has historical bars and the full set 15 but no realtime bars. A check that read bars
  // from the set would fail for one of them.
  ASSERT_TRUE(registry.register_provider(
      "live", ProviderRegistration{"feed", ReconnectDelay{1, 0}, ProviderCapabilities{false, true, 0}}));
  ASSERT_TRUE(registry.register_provider(
      "history", ProviderRegistration{"feed", ReconnectDelay{1, 0}, ProviderCapabilities{true, false, 15}}));
  ASSERT_TRUE(registry.begin_session("live", 1));
  ASSERT_TRUE(registry.begin_session("history", 1));
  EXPECT_TRUE(registry.check_stream_support("live", Stream::RealtimeBars));
  EXPECT_EQ(registry.check_stream_support("live", Stream::HistoricalBars).error(),
            E::unsupported_stream("live", Stream::HistoricalBars));
  EXPECT_EQ(registry.check_stream_support("live", Stream::Trades).error(),
            E::unsupported_stream("live", Stream::Trades));
  EXPECT_EQ(registry.check_stream_support("history", Stream::RealtimeBars).error(),
            E::unsupported_stream("history", Stream::RealtimeBars));
  for (const Stream kind : {Stream::HistoricalBars, Stream::Trades, Stream::Quotes, Stream::Depth})
    EXPECT_TRUE(registry.check_stream_support("history", kind));
}

}  // namespace
}  // namespace torvelane::market_engine
