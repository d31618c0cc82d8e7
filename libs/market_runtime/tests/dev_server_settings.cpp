/*
 * Turns a list of option and value pairs into settings, or into the first problem met from left to
 * right. Each value is checked and stored as it is read, so a repeated option overrides the
 * earlier one, and the first fault ends the reading. Rules that span several options, the choice
 * of mode and the start behind the wall clock, wait until the whole list has been read. A problem
 * carries its kind and the text at fault; the sentence for the user is built from these when
 * display() is called.
 */
#include "dev_server_settings.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

namespace torvelane::market_runtime::testing {

namespace {

using Kind = SettingsProblem::Kind;

// The whole text has to be the number. from_chars stops at the first character it can't use, so
// "80x" yields 80 with `end` on the x and is refused, as is "1.5". It accepts no leading space or
// plus sign, and no minus for an unsigned T; a value too large for T comes back as an error.
template <typename T>
std::optional<T> whole_number(std::string_view text, T low, T high) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < low || value > high)
    return std::nullopt;
  return value;
}

std::string known_coin_list() {
  std::string out;
  for (const CoinSpec& listing : known_coins())
    out += (out.empty() ? "" : ", ") + std::string(listing.coin);
  return out;
}

// Returns nullopt when the list is good. The list replaces what `coins` held, defaults included;
// after a problem `coins` may hold the entries read so far.
std::optional<SettingsProblem> read_coins(std::string_view text, std::vector<std::string>& coins) {
  coins.clear();
  if (text.empty())
    return SettingsProblem{Kind::CoinsEmpty, {}};
  // `<=` gives a trailing comma its empty entry: "BTC," moves `at` to 4, the size, and one more
  // pass finds nothing there. Plain "BTC" also moves `at` to 4, but its size is 3, so the loop
  // ends.
  for (std::size_t at = 0; at <= text.size();) {
    const std::size_t comma = std::min(text.find(',', at), text.size());
    const std::string coin(text.substr(at, comma - at));
    if (coin.empty())
      return SettingsProblem{Kind::CoinsEmpty, std::string(text)};
    if (find_coin(coin) == nullptr)
      return SettingsProblem{Kind::CoinUnknown, coin};
    if (std::find(coins.begin(), coins.end(), coin) != coins.end())
      return SettingsProblem{Kind::CoinRepeated, coin};
    // Names that find_coin resolves are the only ones stored, which lets the perpetual check below
    // use its result without a null test.
    coins.push_back(coin);
    at = comma + 1;
  }
  // The catalogue of a market without perpetuals does not load.
  if (std::none_of(coins.begin(), coins.end(),
                   [](const std::string& coin) { return !find_coin(coin)->spot; }))
    return SettingsProblem{Kind::NoPerpetual, std::string(text)};
  return std::nullopt;
}

}  // namespace

std::string SettingsProblem::display() const {
  switch (kind) {
    case Kind::MissingValue:
      return "missing value after " + subject;
    case Kind::UnknownOption:
      return "unknown option " + subject;
    case Kind::PortInvalid:
      return "the port must be 1 to 65535, not " + subject;
    case Kind::SeedInvalid:
      return "the seed must be a whole number from 0 to 18446744073709551615, not " + subject;
    case Kind::SpeedInvalid:
      return "the speed factor must be a whole number from 1 to " + std::to_string(MAX_SPEED) + ", not " +
             subject;
    case Kind::BehindInvalid:
      return "the market may start 0 to " + std::to_string(MAX_BEHIND_MINUTES) +
             " minutes behind the wall clock, not " + subject;
    case Kind::CoinsEmpty:
      // One kind serves two faults: read_coins leaves the subject empty for an empty list and
      // passes the whole list when an entry in it is empty.
      return subject.empty() ? "the coin list is empty" : "the coin list " + subject + " has an empty entry";
    case Kind::CoinUnknown:
      return "the coin list names " + subject + ", which the market does not know (it knows " +
             known_coin_list() + ")";
    case Kind::CoinRepeated:
      return "the coin list names " + subject + " twice";
    case Kind::NoPerpetual:
      return "the coin list " + subject + " has no perpetual (BTC, ETH or SOL)";
    case Kind::ModeUnclear:
      return "give --authority and either --port or --issue-identity";
  }
  return "bad settings";
}

foundation::Result<DevServerSettings, SettingsProblem> read_dev_server_settings(
    std::span<const std::string_view> arguments) {
  DevServerSettings settings;
  bool has_authority = false;
  // Kept apart from the settings because its default depends on the speed, which may come later in
  // the list. Left unset, speed 30 gives 480 minutes and speed 1 gives 0; an explicit 0 holds at
  // any speed.
  std::optional<std::int64_t> behind;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view name = arguments[i];
    const bool known = name == "--authority" || name == "--issue-identity" || name == "--port" ||
                       name == "--seed" || name == "--speed" || name == "--behind-minutes" ||
                       name == "--coins";
    // Checked before the value is looked for, so an unknown option at the end of the list is
    // reported as unknown and not as lacking a value.
    if (!known)
      return foundation::fail(SettingsProblem{Kind::UnknownOption, std::string(name)});
    if (i + 1 >= arguments.size())
      return foundation::fail(SettingsProblem{Kind::MissingValue, std::string(name)});
    // Steps over the value, so the loop's own increment lands on the next option. Whatever follows
    // is taken as the value: in "--seed --port", "--port" is read as a seed and refused.
    const std::string_view value = arguments[++i];
    if (name == "--authority") {
      settings.authority = std::string(value);
      // An empty path counts as no authority, even after an earlier good one.
      has_authority = !value.empty();
    } else if (name == "--issue-identity") {
      settings.issue_identity = std::string(value);
    } else if (name == "--port") {
      const auto port = whole_number<std::uint32_t>(value, 1, 65535);
      if (!port)
        return foundation::fail(SettingsProblem{Kind::PortInvalid, std::string(value)});
      // The range check has already held the number to 65535, so the narrowing loses nothing.
      settings.port = static_cast<std::uint16_t>(*port);
    } else if (name == "--seed") {
      const auto seed = whole_number<std::uint64_t>(value, 0, std::numeric_limits<std::uint64_t>::max());
      if (!seed)
        return foundation::fail(SettingsProblem{Kind::SeedInvalid, std::string(value)});
      settings.market.seed = *seed;
    } else if (name == "--speed") {
      const auto speed = whole_number<std::uint32_t>(value, 1, MAX_SPEED);
      if (!speed)
        return foundation::fail(SettingsProblem{Kind::SpeedInvalid, std::string(value)});
      settings.market.speed = *speed;
    } else if (name == "--behind-minutes") {
      behind = whole_number<std::int64_t>(value, 0, MAX_BEHIND_MINUTES);
      // Tests whether a number was read, not its value, so 0 is accepted.
      if (!behind)
        return foundation::fail(SettingsProblem{Kind::BehindInvalid, std::string(value)});
    } else if (auto problem = read_coins(value, settings.market.coins)) {
      return foundation::fail(std::move(*problem));
    }
  }
  // Equal answers mean both modes were given or neither was; exactly one has to be.
  if (!has_authority || settings.port.has_value() == settings.issue_identity.has_value())
    return foundation::fail(SettingsProblem{Kind::ModeUnclear, {}});
  // A market in step with the wall clock needs no start behind it.
  settings.market.behind =
      std::chrono::minutes(behind.value_or(settings.market.speed > 1 ? DEFAULT_BEHIND_MINUTES : 0));
  return settings;
}

}  // namespace torvelane::market_runtime::testing
