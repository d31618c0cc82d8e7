/*
 * Gathers the replayed bars of one history request until the replay's end message arrives. accept
 * routes each message by its kind: live bars go back to the caller, replayed ones are checked
 * against request_ and kept in maps ordered by time, and the end message makes finish move
 * everything out as one ReplayedBars. Bars are taken only while the state is Collecting.
 */
#include "rithmic_protocol/bar_collector.hpp"

#include <array>
#include <charconv>
#include <string_view>

namespace torvelane::rithmic_protocol {

namespace {

// Decimal with a leading '-' when negative and no leading zeros.
bool is_decimal_of(std::string_view text, std::int64_t value) {
  // The longest 64-bit value takes 20 characters with its sign, so to_chars cannot run out of
  // room.
  std::array<char, 24> digits{};
  const auto written = std::to_chars(digits.data(), digits.data() + digits.size(), value);
  return text == std::string_view(digits.data(), static_cast<std::size_t>(written.ptr - digits.data()));
}

bool keys_strictly_increasing(const std::vector<TickBarKey>& keys) {
  const TickBarKeyOrder less;
  for (std::size_t i = 1; i < keys.size(); ++i) {
    if (!less(keys[i - 1], keys[i]))
      return false;
  }
  return true;
}

}  // namespace

bool TickBarKeyOrder::operator()(const TickBarKey& a, const TickBarKey& b) const {
  if (a.seconds != b.seconds)
    return a.seconds < b.seconds;
  if (a.microseconds != b.microseconds)
    return a.microseconds < b.microseconds;
  return a.sequence < b.sequence;
}

BarCollector::Outcome BarCollector::accept(BarMessage message) {
  // Tested before the kind of message, so after the end even a live bar is rejected rather than
  // handed back.
  if (state_ != CollectorState::Collecting)
    return reject();
  if (auto* time = std::get_if<BarMessage::TimeBar>(&message.value)) {
    if (!time->replayed)
      return HandedBack{std::move(message)};
    return accept_time_bar(std::move(*time));
  }
  if (auto* tick = std::get_if<BarMessage::TickBar>(&message.value)) {
    if (!tick->replayed)
      return HandedBack{std::move(message)};
    return accept_tick_bar(std::move(*tick));
  }
  return finish(std::get<BarMessage::ReplayCompleted>(message.value));
}

BarCollector::Outcome BarCollector::accept_time_bar(BarMessage::TimeBar&& message) {
  if (request_.replay_kind != ReplayKind::Time)
    return reject();
  TimeBarRecord& bar = message.bar;
  if (bar.symbol != request_.symbol || bar.exchange != request_.exchange)
    return reject();
  // Minute bars carry their period in seconds: a request for 5 minutes expects the text "300".
  std::int32_t period = request_.period;
  if (request_.bar_unit == TimeBarUnit::Minute && __builtin_mul_overflow(request_.period, 60, &period))
    return reject();
  if (bar.unit != request_.bar_unit || !is_decimal_of(bar.period, period))
    return reject();
  if (bar.marker < request_.start || bar.marker > request_.end)
    return reject();
  // Looked up before the order and budget checks, so an identical repeat of an older bar is
  // counted and consumed even when the budget is used up. Different content under a kept marker is
  // rejected.
  if (const auto kept = time_bars_.find(bar.marker); kept != time_bars_.end()) {
    if (!(kept->second == bar))
      return reject();
    if (duplicates_ != UINT64_MAX)
      ++duplicates_;
    return Consumed{};
  }
  // Markers may repeat (handled above) but never step back.
  if (last_marker_ && bar.marker < *last_marker_)
    return reject();
  if (time_bars_.size() >= request_.bar_budget)
    return reject();
  last_marker_ = bar.marker;
  // Copied first because the bar is moved in the same call. The marker is above all kept ones at
  // this point, so the end is the right hint.
  const std::int32_t marker = bar.marker;
  time_bars_.emplace_hint(time_bars_.end(), marker, std::move(bar));
  return Consumed{};
}

BarCollector::Outcome BarCollector::accept_tick_bar(BarMessage::TickBar&& message) {
  if (request_.replay_kind != ReplayKind::Trades)
    return reject();
  TickBarRecord& bar = message.bar;
  if (bar.symbol != request_.symbol || bar.exchange != request_.exchange)
    return reject();
  if (!is_decimal_of(bar.type_specifier, request_.trades_per_bar))
    return reject();
  if (bar.keys.empty())
    return reject();
  // A tick bar is identified by its first key, hence the test for empty keys above.
  if (const auto kept = tick_bars_.find(bar.keys.front()); kept != tick_bars_.end()) {
    if (!(kept->second == bar))
      return reject();
    if (duplicates_ != UINT64_MAX)
      ++duplicates_;
    return Consumed{};
  }
  // A bar may begin before the window as long as it reaches into it.
  if (bar.keys.front().seconds > request_.end || bar.keys.back().seconds < request_.start)
    return reject();
  if (!keys_strictly_increasing(bar.keys))
    return reject();
  // No tick may belong to two bars. All keys are tested before the first is inserted, so a
  // rejected bar adds none.
  for (const TickBarKey& key : bar.keys) {
    if (keys_.contains(key))
      return reject();
  }
  // Subtracting the keys already held keeps the comparison free of overflow, as keys_ never grows
  // past the maximum.
  if (tick_bars_.size() >= request_.bar_budget || bar.keys.size() > MAX_REPLAY_DATA_BAR_KEYS - keys_.size())
    return reject();
  for (const TickBarKey& key : bar.keys)
    keys_.insert(key);
  TickBarKey first = bar.keys.front();
  // Unlike time bars, tick bars may arrive out of order; the map sorts them by first key.
  tick_bars_.emplace(std::move(first), std::move(bar));
  return Consumed{};
}

BarCollector::Outcome BarCollector::finish(const BarMessage::ReplayCompleted& end) {
  const ReplayKind kind = end.bar_kind == BarKind::Time ? ReplayKind::Time : ReplayKind::Trades;
  if (kind != request_.replay_kind || !end.success)
    return reject();
  state_ = CollectorState::Finished;
  ReplayedBars replayed;
  replayed.duplicate_count = duplicates_;
  if (request_.replay_kind == ReplayKind::Time) {
    // A replay without bars still succeeds, with earliest_latest left absent.
    if (!time_bars_.empty())
      replayed.earliest_latest.emplace(time_bars_.begin()->first, time_bars_.rbegin()->first);
    replayed.time_bars.reserve(time_bars_.size());
    for (auto& [marker, bar] : time_bars_)
      replayed.time_bars.push_back(std::move(bar));
    time_bars_.clear();
  } else {
    // The range comes from single ticks, not from bar starts: bars of 95 to 105 and 106 to 110
    // give 95 and 110.
    if (!keys_.empty())
      replayed.earliest_latest.emplace(keys_.begin()->seconds, keys_.rbegin()->seconds);
    replayed.tick_bars.reserve(tick_bars_.size());
    for (auto& [key, bar] : tick_bars_)
      replayed.tick_bars.push_back(std::move(bar));
    tick_bars_.clear();
    keys_.clear();
  }
  // Moved last, since replay_kind is still read above.
  replayed.request = std::move(request_);
  return replayed;
}

}  // namespace torvelane::rithmic_protocol
