/*
 * Checks the command line reader from both sides: a table of bad inputs with the kind and exact
 * message each must give, then good inputs with the settings they must produce. Most cases go
 * through a helper that supplies a valid authority and port, so a case lists just what it adds or
 * overrides. Inputs that need a different base call the reader directly.
 */
#include "dev_server_settings.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace torvelane::market_runtime::testing {
namespace {

using Kind = SettingsProblem::Kind;

// The extra arguments come after the valid ones, so {"--port", "0"} is read after 47631 and
// replaces it. Adding "--issue-identity" leaves both modes set, which is how the table reaches
// ModeUnclear.
foundation::Result<DevServerSettings, SettingsProblem> read(std::vector<std::string_view> extra) {
  std::vector<std::string_view> arguments = {"--authority", "/tmp/authority", "--port", "47631"};
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  return read_dev_server_settings(arguments);
}

TEST(DevServerSettingsTest, EachBadValueIsNamedAndRefused) {
  struct Case {
    std::vector<std::string_view> extra;
    Kind kind;
    std::string_view text;
  };
  // Numeric cases sit just outside the limits, such as 65536 for the port and 591 for the minutes,
  // or have a form that isn't a whole number. The messages spell out the limits and the known
  // coins, so a change to MAX_SPEED, MAX_BEHIND_MINUTES or the coin list has to be repeated here.
  const Case cases[] = {
      {{"--port", "0"}, Kind::PortInvalid, "the port must be 1 to 65535, not 0"},
      {{"--port", "65536"}, Kind::PortInvalid, "the port must be 1 to 65535, not 65536"},
      {{"--port", "80x"}, Kind::PortInvalid, "the port must be 1 to 65535, not 80x"},
      {{"--seed", "-1"},
       Kind::SeedInvalid,
       "the seed must be a whole number from 0 to 18446744073709551615, not -1"},
      {{"--seed", "18446744073709551616"},
       Kind::SeedInvalid,
       "the seed must be a whole number from 0 to 18446744073709551615, not 18446744073709551616"},
      {{"--speed", "0"}, Kind::SpeedInvalid, "the speed factor must be a whole number from 1 to 1000, not 0"},
      {{"--speed", "1.5"},
       Kind::SpeedInvalid,
       "the speed factor must be a whole number from 1 to 1000, not 1.5"},
      {{"--speed", "1001"},
       Kind::SpeedInvalid,
       "the speed factor must be a whole number from 1 to 1000, not 1001"},
      {{"--behind-minutes", "591"},
       Kind::BehindInvalid,
       "the market may start 0 to 590 minutes behind the wall clock, not 591"},
      {{"--coins", ""}, Kind::CoinsEmpty, "the coin list is empty"},
      {{"--coins", "BTC,DOGE"},
       Kind::CoinUnknown,
       "the coin list names DOGE, which the market does not know (it knows BTC, ETH, SOL, @107, PURR/USDC)"},
      {{"--coins", "BTC,,ETH"}, Kind::CoinsEmpty, "the coin list BTC,,ETH has an empty entry"},
      {{"--coins", "ETH,BTC,ETH"}, Kind::CoinRepeated, "the coin list names ETH twice"},
      {{"--coins", "@107,PURR/USDC"},
       Kind::NoPerpetual,
       "the coin list @107,PURR/USDC has no perpetual (BTC, ETH or SOL)"},
      {{"--seed"}, Kind::MissingValue, "missing value after --seed"},
      {{"--minute-ms", "2000"}, Kind::UnknownOption, "unknown option --minute-ms"},
      {{"--issue-identity", "/tmp/identity"},
       Kind::ModeUnclear,
       "give --authority and either --port or --issue-identity"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto settings = read(c.extra);
    // Ends the whole test on failure, since error() below needs a result that holds a problem. The
    // trace above names the case.
    ASSERT_FALSE(settings);
    EXPECT_EQ(settings.error().kind, c.kind);
    EXPECT_EQ(settings.error().display(), c.text);
  }
  // Built by hand because read() puts an authority in front of everything. The port is valid, so
  // the missing authority is the sole reason for refusal.
  const std::vector<std::string_view> no_authority = {"--port", "1"};
  EXPECT_EQ(read_dev_server_settings(no_authority).error().kind, Kind::ModeUnclear);
}

TEST(DevServerSettingsTest, DefaultsAndGoodValues) {
  const auto plain = read({});
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->port, 47631);
  EXPECT_EQ(plain->market.seed, 92u);
  EXPECT_EQ(plain->market.speed, 30u);
  // Follows from the default speed: 30 is above 1, so the market starts 480 minutes back.
  EXPECT_EQ(plain->market.behind, std::chrono::minutes(DEFAULT_BEHIND_MINUTES));
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(plain->market.coins, (std::vector<std::string>{"BTC", "ETH", "@107"}));

  // In step with the wall clock unless told otherwise.
  const auto in_step = read({"--speed", "1", "--seed", "18446744073709551615", "--coins", "SOL,PURR/USDC"});
  ASSERT_TRUE(in_step);
  EXPECT_EQ(in_step->market.behind, std::chrono::minutes(0));
  // The largest 64-bit value, one below the seed the table above refuses.
  EXPECT_EQ(in_step->market.seed, 18446744073709551615u);
  EXPECT_EQ(in_step->market.coins, (std::vector<std::string>{"SOL", "PURR/USDC"}));
  // The temporary list lasts until the call returns, which is enough because the settings keep
  // their own copies of the paths.
  const auto identity = read_dev_server_settings(
      std::vector<std::string_view>{"--authority", "/tmp/authority", "--issue-identity", "/tmp/identity"});
  ASSERT_TRUE(identity);
  EXPECT_FALSE(identity->port);
}

}  // namespace
}  // namespace torvelane::market_runtime::testing
