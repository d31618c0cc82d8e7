/*
 * Checks how FeedIdentity accepts or refuses its three texts and how identities and
 * FeedDiagnosticsError values print. Creation yields either an identity or the first error found,
 * going through provider, system and environment in that order. Debug output is compared exactly,
 * both in its one-line form and in the indented form that debug(true) gives.
 */
#include "market_engine/feed_identity.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace torvelane::market_engine {
namespace {

using E = FeedDiagnosticsError;
using Kind = E::Kind;

TEST(FeedIdentity, ChecksProviderSystemEnvironmentInOrder) {
  struct Case {
    std::string name;
    std::string provider;
    std::string system;
    std::string environment;
    E expected;
  };
  // Texts that are blank, hold a control character or pass 256 bytes are refused. Blank covers
  // Unicode spaces such as U+3000, and control characters cover delete and the C1 range, here
  // U+0085. The third case has faults in two fields and must report the provider's.
  const std::vector<Case> cases = {
      {"single-space system", "rithmic", " ", "test", E::empty_identity("system")},
      {"tab inside environment", "rithmic", "Rithmic Test", "pa\tper", E::control_character("environment")},
      {"blank provider before control in system", "\u3000", "a\x01", "test", E::empty_identity("provider")},
      {"C1 control", "rithmic", "sys\u0085tem", "test", E::control_character("system")},
      {"delete", "rithmic\x7f", "system", "test", E::control_character("provider")},
      {"too long", "rithmic", "system", std::string(257, 'e'), E::identity_too_long("environment", 256)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto identity = FeedIdentity::create(c.provider, c.system, c.environment);
    ASSERT_FALSE(identity);
    EXPECT_EQ(identity.error(), c.expected);
  }
}

TEST(FeedIdentity, KeepsAcceptedTextsUnchanged) {
  // Only a wholly blank text is refused, so the leading space stays. U+00A0 lies just above the C1
  // range, which ends at U+009F, and 256 bytes is exactly the limit.
  const auto identity = FeedIdentity::create(" rithmic", "Rithmic\u00a0Test", std::string(256, 'e'));
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->provider(), " rithmic");
  EXPECT_EQ(identity->system(), "Rithmic\u00a0Test");
  EXPECT_EQ(identity->environment().size(), 256u);
}

TEST(FeedIdentity, DebugForms) {
  const auto identity = FeedIdentity::create("rithmic", "Rithmic Test", "paper");
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->debug(),
            R"(FeedIdentity { provider: "rithmic", system: "Rithmic Test", environment: "paper" })");
  EXPECT_EQ(identity->debug(true),
            "FeedIdentity {\n    provider: \"rithmic\",\n    system: \"Rithmic Test\",\n    environment: "
            "\"paper\",\n}");
}

TEST(FeedIdentity, DebugFormEscapesQuotesAndBackslashes) {
  // Unescaped, this identity would print as if it had a fourth field.
  const auto identity = FeedIdentity::create(R"(rithmic", extra: "x)", R"(C:\Test\)", "paper");
  ASSERT_TRUE(identity);
  // Each quote and backslash inside a value gains a backslash, so the embedded text stays within
  // the provider field.
  EXPECT_EQ(
      identity->debug(),
      R"(FeedIdentity { provider: "rithmic\", extra: \"x", system: "C:\\Test\\", environment: "paper" })");
  EXPECT_EQ(identity->debug(true),
            "FeedIdentity {\n    provider: \"rithmic\\\", extra: \\\"x\",\n    system: \"C:\\\\Test\\\\\",\n"
            "    environment: \"paper\",\n}");
}

TEST(FeedDiagnosticsError, DebugFormsOfEveryVariant) {
  struct Case {
    E error;
    std::string_view debug;
  };
  const std::vector<Case> cases = {
      {E::empty_identity("system"), R"(EmptyIdentity("system"))"},
      {E::identity_too_long("provider", 256), R"(IdentityTooLong { field: "provider", maximum: 256 })"},
      {E::control_character("environment"), R"(ControlCharacter("environment"))"},
      {Kind::ZeroCapacity, "ZeroCapacity"},
      {Kind::OccupancyExceedsCapacity, "OccupancyExceedsCapacity"},
      {Kind::CapacityChanged, "CapacityChanged"},
      {E::memory_bound_exceeded(70, 64), "MemoryBoundExceeded { requested: 70, maximum: 64 }"},
      {Kind::GenerationDidNotAdvance, "GenerationDidNotAdvance"},
      {Kind::MonotonicClockRegressed, "MonotonicClockRegressed"},
  };
  // The index is compared with the kind's numeric value, so the cases must stay in enumerator
  // order.
  for (std::size_t tag = 0; tag < cases.size(); ++tag) {
    SCOPED_TRACE(cases[tag].debug);
    EXPECT_EQ(static_cast<std::size_t>(cases[tag].error.kind()), tag);
    EXPECT_EQ(cases[tag].error.debug(), cases[tag].debug);
  }
  // The display text is a fixed prefix followed by the one-line debug form.
  EXPECT_EQ(E::empty_identity("system").display(), R"(feed diagnostics rejected: EmptyIdentity("system"))");
  EXPECT_EQ(E::memory_bound_exceeded(70, 64).debug(true),
            "MemoryBoundExceeded {\n    requested: 70,\n    maximum: 64,\n}");
}

}  // namespace
}  // namespace torvelane::market_engine
