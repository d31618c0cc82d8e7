// Feeds a run of frames, each a 16-bit little-endian length and the frame's
// bytes, through the bar decoder into two collectors, one for a time replay
// and one for a trade replay, and converts what a finished collector returns.
// Whatever the frames, a collector keeps within its window, budget and key
// limit, hands its bars over in key order, and stays failed once it refused.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <variant>

#include "rithmic_protocol/bar_collector.hpp"
#include "rithmic_protocol/bar_conversion.hpp"

namespace {

using namespace torvelane::rithmic_protocol;

// Aborts in every build, where assert would vanish under NDEBUG, so the fuzzer sees a broken rule
// as a crash.
void require(bool condition) {
  if (!condition)
    std::abort();
}

constexpr std::uint64_t BUDGET = 64;

// The two replays differ only in kind. Unit, period and trades per bar must agree with the values
// the checks below pass to the converters.
BarReplayRequest request_of(ReplayKind kind) {
  BarReplayRequest request;
  request.symbol = "ESZ6";
  request.exchange = "CME";
  request.replay_kind = kind;
  request.bar_unit = TimeBarUnit::Minute;
  request.period = 1;
  request.trades_per_bar = 100;
  request.bar_budget = BUDGET;
  request.start = 600;
  request.end = 1'800'000'000;
  return request;
}

const RithmicInstrument INSTRUMENT{25, "rithmic:CME:ESZ6", "ESZ6", "ESZ6", "CME", 2, 0};

void check_time_bars(const ReplayedBars& replayed) {
  require(replayed.tick_bars.empty() && replayed.time_bars.size() <= BUDGET);
  for (std::size_t i = 0; i < replayed.time_bars.size(); ++i) {
    const TimeBarRecord& bar = replayed.time_bars[i];
    require(bar.marker >= replayed.request.start && bar.marker <= replayed.request.end);
    // Strictly less, so two bars with the same marker fail as well as bars out of order.
    require(i == 0 || replayed.time_bars[i - 1].marker < bar.marker);
    // Conversion may refuse a bar, which is accepted here; only a successful result is checked. A
    // marker of 600 seconds must become 600,000,000,000 nanoseconds, widened to 64 bits before
    // multiplying.
    auto converted = convert_time_bar(INSTRUMENT, TimeBarUnit::Minute, 1, bar);
    if (converted)
      require(converted->exchange_timestamp == std::int64_t{bar.marker} * 1'000'000'000);
  }
  require(replayed.earliest_latest.has_value() == !replayed.time_bars.empty());
}

void check_tick_bars(const ReplayedBars& replayed) {
  require(replayed.time_bars.empty() && replayed.tick_bars.size() <= BUDGET);
  const TickBarKeyOrder less;
  std::size_t keys = 0;
  for (std::size_t i = 0; i < replayed.tick_bars.size(); ++i) {
    const TickBarRecord& bar = replayed.tick_bars[i];
    // Must come before the order check, which calls front() on this bar's keys and, in the next
    // round, on them again.
    require(!bar.keys.empty());
    keys += bar.keys.size();
    require(i == 0 || less(replayed.tick_bars[i - 1].keys.front(), bar.keys.front()));
    auto converted = convert_tick_bar(INSTRUMENT, 100, i + 1, bar);
    if (converted)
      require(converted->source_sequence == i + 1);
  }
  // The limit covers the keys of all bars together, not those of a single bar.
  require(keys <= MAX_REPLAY_DATA_BAR_KEYS);
  require(replayed.earliest_latest.has_value() == !replayed.tick_bars.empty());
  if (replayed.earliest_latest)
    require(replayed.earliest_latest->first <= replayed.earliest_latest->second);
}

void feed(BarCollector& collector, const BarMessage& message) {
  // Taken before accept, which may itself change the state: the message that finishes a replay is
  // legitimate, while one arriving after that must be rejected.
  const CollectorState before = collector.state();
  auto outcome = collector.accept(message);
  if (before != CollectorState::Collecting)
    require(std::holds_alternative<BarCollector::Rejected>(outcome));
  // A message the collector hands back must come back unchanged.
  if (const auto* handed = std::get_if<BarCollector::HandedBack>(&outcome))
    require(handed->message == message);
  if (const auto* replayed = std::get_if<ReplayedBars>(&outcome)) {
    require(collector.state() == CollectorState::Finished);
    if (replayed->request.replay_kind == ReplayKind::Time)
      check_time_bars(*replayed);
    else
      check_tick_bars(*replayed);
  }
  require(collector.data_bar_keys() <= MAX_REPLAY_DATA_BAR_KEYS);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  BarCollector time(request_of(ReplayKind::Time));
  BarCollector trades(request_of(ReplayKind::Trades));
  std::span<const std::uint8_t> rest(data, size);
  while (rest.size() >= 2) {
    // The low byte comes first: 0x2C 0x01 gives 300.
    const std::size_t length = rest[0] | (std::size_t{rest[1]} << 8);
    rest = rest.subspan(2);
    // A length beyond the input is cut to what remains, so a truncated last frame still reaches
    // the decoder and the loop then ends.
    const std::size_t taken = length < rest.size() ? length : rest.size();
    auto decoded = decode_bar_replay(rest.first(taken));
    rest = rest.subspan(taken);
    // A frame that does not decode is skipped and both collectors keep their state for the next
    // one.
    if (!decoded)
      continue;
    feed(time, *decoded);
    feed(trades, *decoded);
  }
  return 0;
}
