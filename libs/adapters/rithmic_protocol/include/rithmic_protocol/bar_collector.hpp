// The bars of one replay as they arrive: every replayed bar is checked against
// the request it answers (identity, period, window, order, budget), exact
// repeats are counted and dropped, and the replay's closing response turns the
// kept bars into a ReplayedBars in key order. One collector serves one replay
// on one thread; after its first rejection it refuses everything.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "rithmic_protocol/bar_message.hpp"
#include "rithmic_protocol/request.hpp"

namespace torvelane::rithmic_protocol {

// Also the history session's request marker while such a replay is in flight.
enum class ReplayKind : std::uint8_t { Time = 0, Trades = 1 };

// Data-bar keys one trade replay may hold in all.
inline constexpr std::size_t MAX_REPLAY_DATA_BAR_KEYS = 100'000;

struct BarReplayRequest {
  std::string symbol;
  std::string exchange;
  ReplayKind replay_kind = ReplayKind::Time;
  // Time bars only.
  TimeBarUnit bar_unit = TimeBarUnit::Minute;
  // Trade bars only.
  std::uint16_t trades_per_bar = 0;
  // Units per bar; time bars only.
  std::int32_t period = 0;
  // The most distinct bars the replay may deliver.
  std::uint64_t bar_budget = 0;
  // Unix seconds, both inclusive.
  std::int32_t start = 0;
  std::int32_t end = 0;

  friend bool operator==(const BarReplayRequest&, const BarReplayRequest&) = default;
};

// Keys ordered by seconds, then microseconds, then the sequence text
// bytewise (a prefix first).
struct TickBarKeyOrder {
  bool operator()(const TickBarKey& a, const TickBarKey& b) const;
};

struct ReplayedBars {
  // The request answered; its kind says which list holds the bars.
  BarReplayRequest request;
  // By marker.
  std::vector<TimeBarRecord> time_bars;
  // By first key.
  std::vector<TickBarRecord> tick_bars;
  std::uint64_t duplicate_count = 0;
  // Smallest and largest marker, or data-bar seconds over every kept key;
  // absent without bars.
  std::optional<std::pair<std::int32_t, std::int32_t>> earliest_latest;
};

enum class CollectorState : std::uint8_t { Collecting = 0, Finished = 1, Failed = 2 };

class BarCollector {
 public:
  struct Consumed {};
  struct Rejected {};
  // A live bar, given back unchanged.
  struct HandedBack {
    BarMessage message;
  };
  using Outcome = std::variant<Consumed, ReplayedBars, HandedBack, Rejected>;

  explicit BarCollector(BarReplayRequest request) : request_(std::move(request)) {}

  Outcome accept(BarMessage message);

  CollectorState state() const { return state_; }
  std::size_t data_bar_keys() const { return keys_.size(); }

 private:
  Outcome accept_time_bar(BarMessage::TimeBar&& bar);
  Outcome accept_tick_bar(BarMessage::TickBar&& bar);
  Outcome finish(const BarMessage::ReplayCompleted& end);
  Outcome reject() {
    state_ = CollectorState::Failed;
    return Rejected{};
  }

  BarReplayRequest request_;
  std::optional<std::int32_t> last_marker_;
  std::map<std::int32_t, TimeBarRecord> time_bars_;
  std::map<TickBarKey, TickBarRecord, TickBarKeyOrder> tick_bars_;
  std::set<TickBarKey, TickBarKeyOrder> keys_;
  std::uint64_t duplicates_ = 0;
  CollectorState state_ = CollectorState::Collecting;
};

}  // namespace torvelane::rithmic_protocol
