// RithmicRequest, everything the terminal sends to the gateway, one variant
// per message. Texts are views owned by the caller for the duration of the
// encoding call; the record itself owns nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

namespace torvelane::rithmic_protocol {

// These enumerator values are not the wire values: the login message carries 1 for the ticker
// plant and 3 for the history plant, so a plant has to be mapped and cannot simply be cast.
enum class RithmicPlant : std::uint8_t { Ticker, History };
enum class SubscriptionAction : std::uint8_t { Subscribe, Unsubscribe };
// A unit added here also needs a case in time_bar_period_limit, or its limit becomes 0.
enum class TimeBarUnit : std::uint8_t { Second, Minute, Day, Week };
enum class SearchPattern : std::uint8_t { Equals, Contains };
enum class RithmicInstrumentType : std::uint8_t {
  Future,
  FutureOption,
  FutureStrategy,
  Equity,
  EquityOption,
  EquityStrategy,
  Index,
  IndexOption,
  Spread,
  Synthetic,
};

// Since the texts are views, a request kept or queued beyond the encoding call is valid only while
// the caller's buffers live and stay unchanged. Copying the request copies the views, not the
// characters.
struct RithmicRequest {
  struct SystemInfo {
    friend bool operator==(const SystemInfo&, const SystemInfo&) = default;
  };
  struct Login {
    std::string_view user;
    // Only a view: the wiping copy is made in RequestLogin, so clearing this source buffer stays
    // with its owner.
    std::string_view password;
    std::string_view app_name;
    std::string_view app_version;
    std::string_view system_name;
    RithmicPlant plant = RithmicPlant::Ticker;
    friend bool operator==(const Login&, const Login&) = default;
  };
  struct Logout {
    friend bool operator==(const Logout&, const Logout&) = default;
  };
  struct Heartbeat {
    friend bool operator==(const Heartbeat&, const Heartbeat&) = default;
  };
  struct MarketDataUpdate {
    std::string_view symbol;
    std::string_view exchange;
    SubscriptionAction action = SubscriptionAction::Subscribe;
    // All three stream flags start false, so a request given only a symbol and an exchange names
    // no stream.
    bool last_trade = false;
    bool best_bid_offer = false;
    bool order_book = false;
    friend bool operator==(const MarketDataUpdate&, const MarketDataUpdate&) = default;
  };
  struct DepthByOrderUpdates {
    std::string_view symbol;
    std::string_view exchange;
    SubscriptionAction action = SubscriptionAction::Subscribe;
    friend bool operator==(const DepthByOrderUpdates&, const DepthByOrderUpdates&) = default;
  };
  struct DepthByOrderSnapshot {
    std::string_view symbol;
    std::string_view exchange;
    friend bool operator==(const DepthByOrderSnapshot&, const DepthByOrderSnapshot&) = default;
  };
  struct SearchSymbols {
    std::string_view search_text;
    // An absent filter and a present but empty one are different values, and equality tells them
    // apart.
    std::optional<std::string_view> exchange;
    std::optional<std::string_view> product_code;
    std::optional<RithmicInstrumentType> instrument_type;
    SearchPattern pattern = SearchPattern::Equals;
    friend bool operator==(const SearchSymbols&, const SearchSymbols&) = default;
  };
  struct ReferenceData {
    std::string_view symbol;
    std::string_view exchange;
    friend bool operator==(const ReferenceData&, const ReferenceData&) = default;
  };
  struct TimeBarUpdate {
    std::string_view symbol;
    std::string_view exchange;
    // Signed, so zero and negative values can be represented; time_bar_period_limit gives only the
    // upper bound.
    std::int32_t period = 0;
    TimeBarUnit unit = TimeBarUnit::Minute;
    SubscriptionAction action = SubscriptionAction::Subscribe;
    friend bool operator==(const TimeBarUpdate&, const TimeBarUpdate&) = default;
  };
  struct TimeBarReplay {
    std::string_view symbol;
    std::string_view exchange;
    std::int32_t period = 0;
    TimeBarUnit unit = TimeBarUnit::Minute;
    std::int32_t start_index = 0;
    std::int32_t finish_index = 0;
    std::uint16_t max_bars = 0;
    friend bool operator==(const TimeBarReplay&, const TimeBarReplay&) = default;
  };
  struct TickBarUpdate {
    std::string_view symbol;
    std::string_view exchange;
    // Sixteen bits hold at most 65,535; a wider count converted without a check wraps, so 65,536
    // would arrive as 0.
    std::uint16_t tick_count = 0;
    SubscriptionAction action = SubscriptionAction::Subscribe;
    friend bool operator==(const TickBarUpdate&, const TickBarUpdate&) = default;
  };
  struct TickBarReplay {
    std::string_view symbol;
    std::string_view exchange;
    std::int32_t start_index = 0;
    std::int32_t finish_index = 0;
    std::uint16_t tick_count = 0;
    std::uint16_t max_bars = 0;
    friend bool operator==(const TickBarReplay&, const TickBarReplay&) = default;
  };

  using Variant = std::variant<SystemInfo, Login, Logout, Heartbeat, MarketDataUpdate, DepthByOrderUpdates,
                               DepthByOrderSnapshot, SearchSymbols, ReferenceData, TimeBarUpdate,
                               TimeBarReplay, TickBarUpdate, TickBarReplay>;
  // Default construction picks the first alternative, so an unset request is a SystemInfo;
  // reordering the list changes that.
  Variant value;

  // Requests holding different alternatives are unequal; texts compare by content, so equal text
  // in separate buffers matches.
  friend bool operator==(const RithmicRequest&, const RithmicRequest&) = default;
};

// The largest `period` each time-bar unit accepts.
constexpr std::int32_t time_bar_period_limit(TimeBarUnit unit) {
  switch (unit) {
    case TimeBarUnit::Second:
      // One day in seconds: 24 × 3,600.
      return 86'400;
    case TimeBarUnit::Minute:
      // The same one-day span in minutes: 24 × 60.
      return 1'440;
    case TimeBarUnit::Day:
    case TimeBarUnit::Week:
      // Counted in the unit itself, so weeks may span 365 × 7 = 2,555 days.
      return 365;
  }
  // Reached only by a value outside the four enumerators, such as one made by a cast; a limit of 0
  // then admits no positive period.
  return 0;
}

}  // namespace torvelane::rithmic_protocol
