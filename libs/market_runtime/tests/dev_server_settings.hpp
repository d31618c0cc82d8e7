// The development server's command line, read and checked before anything
// starts: where the development authority lives, and either the port of the
// generated market with its seed, speed, start behind the wall clock and
// coins, or the folder to issue a loopback identity into. A bad value is a
// problem naming the option and the value. Test tree only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "foundation/result.hpp"
#include "generated_market.hpp"

namespace torvelane::market_runtime::testing {

struct DevServerSettings {
  std::filesystem::path authority;
  std::optional<std::uint16_t> port;
  std::optional<std::filesystem::path> issue_identity;
  GeneratedMarketSettings market;
};

struct SettingsProblem {
  enum class Kind : std::uint8_t {
    MissingValue,
    UnknownOption,
    PortInvalid,
    SeedInvalid,
    SpeedInvalid,
    BehindInvalid,
    CoinsEmpty,
    CoinUnknown,
    CoinRepeated,
    NoPerpetual,
    ModeUnclear,
  };
  Kind kind = Kind::ModeUnclear;
  // The option or value at fault.
  std::string subject;

  std::string display() const;
};

inline constexpr std::uint32_t MAX_SPEED = 1'000;
// A one-minute chart's latest history reaches 599 minutes back; a market
// further behind would open it empty.
inline constexpr std::int64_t MAX_BEHIND_MINUTES = 590;
// Where a sped-up market starts when not told: a one-minute chart opens with
// about two hours of bars, and at 30x the market reaches the wall clock
// after about 16 minutes.
inline constexpr std::int64_t DEFAULT_BEHIND_MINUTES = 480;

// `arguments` without the program name.
foundation::Result<DevServerSettings, SettingsProblem> read_dev_server_settings(
    std::span<const std::string_view> arguments);

}  // namespace torvelane::market_runtime::testing
