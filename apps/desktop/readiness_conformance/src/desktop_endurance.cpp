/*
 * Keeps a mailbox under steady load for a requested number of seconds and records progress in a
 * report that is replaced at each checkpoint. Each cycle publishes one update or a periodic burst,
 * drains the mailbox, samples memory and writes a checkpoint when these are due, then sleeps out
 * the frame. EnduranceLoop and the run share one EnduranceCounters object, which feeds the
 * checkpoints and the final verdict. Sequence breaks are counted along the way and judged at the
 * end, while mailbox, sampling and writing errors stop the run at once. Time comes through
 * EnduranceClock, so the pacing follows whichever clock the environment supplies.
 */
#include "readiness_conformance/desktop_endurance.hpp"

#include <iostream>
#include <limits>
#include <thread>
#include <utility>
#include <variant>

#include "market_worker/presentation_message.hpp"
#include "readiness_conformance/burst_drain.hpp"
#include "readiness_conformance/fixture_market.hpp"
#include "readiness_conformance/report_file.hpp"

namespace torvelane::readiness_conformance {

namespace {

using foundation::fail;
using market_worker::MailboxPushResult;
using Clock = std::chrono::steady_clock;

constexpr market_worker::RuntimeLabels ENDURANCE_LABELS{ENDURANCE_FIXTURE_CONSUMER_LABEL,
                                                        ENDURANCE_FIXTURE_DISPLAY_NAME};

constexpr std::uint64_t MAX_U64 = std::numeric_limits<std::uint64_t>::max();

// Stops at the largest value instead of wrapping to 0, which for the gap counter would read as a
// faultless run.
void saturating_increment(std::uint64_t& value) noexcept {
  if (value != MAX_U64)
    ++value;
}

class SystemEnduranceClock final : public EnduranceClock {
 public:
  // Pacing and elapsed time use the steady clock, which a change of the system time does not move.
  // The wall clock serves just for the time stamp in the report.
  Clock::time_point now() override { return Clock::now(); }
  void sleep_for(std::chrono::nanoseconds duration) override { std::this_thread::sleep_for(duration); }
  Uint128 unix_milliseconds() override {
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    // A system time before the epoch gives 0, since a negative count would turn into a huge
    // unsigned value.
    return since.count() > 0 ? static_cast<Uint128>(since.count()) : 0;
  }
};

// Part milliseconds are cut off: 1,999,999 ns gives 1. A negative span gives 0.
Uint128 whole_milliseconds(std::chrono::nanoseconds elapsed) {
  const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  return milliseconds > 0 ? static_cast<Uint128>(milliseconds) : 0;
}

// Fills in a report for a run still in progress. It leaves clean_stop and
// synthetic_bounds_qualified at their defaults; the final report starts from this one and sets
// them. The memory figures are those of the sampler's latest sample, as nothing is measured here.
EnduranceReport checkpoint(std::uint64_t sequence, std::uint64_t requested, std::chrono::nanoseconds elapsed,
                           const EnduranceCounters& counters, const WorkingSetSampler& sampler,
                           EnduranceClock& clock, LiveMarketGateStatus gate) {
  EnduranceReport report;
  report.completion_state = EnduranceCompletion::Incomplete;
  report.checkpoint_sequence = sequence;
  report.checkpoint_unix_milliseconds = clock.unix_milliseconds();
  report.requested_duration_seconds = requested;
  report.elapsed_milliseconds = whole_milliseconds(elapsed);
  report.counters = counters;
  report.mailbox_capacity = SELF_TEST_MAILBOX_CAPACITY;
  report.working_set_baseline_bytes = sampler.baseline();
  report.working_set_current_bytes = sampler.current();
  report.working_set_sampled_high_water_bytes = sampler.high_water();
  report.working_set_within_bound = sampler.within_bound();
  report.live_market_gate = gate;
  return report;
}

// One run's mailbox, fixture and counters.
class EnduranceLoop {
 public:
  // Holds a reference to the counters, so the caller's object has to outlive the loop. The mailbox
  // ends arrive as a pair inside the body, which is why the members are optionals filled there.
  EnduranceLoop(chart_integration::ChartPublication fixture, EnduranceCounters& counters)
      : fixture_(std::move(fixture)), counters_(counters) {
    auto [producer, consumer] = market_worker::PresentationMailbox::make(SELF_TEST_MAILBOX_CAPACITY);
    producer_.emplace(std::move(producer));
    consumer_.emplace(std::move(consumer));
    batch_.messages.reserve(SELF_TEST_MAILBOX_CAPACITY);
  }

  foundation::Result<void, std::string> publish() {
    // The generation fails at its limit where the other counters saturate, because a number that
    // stood still would be sent twice and break the sequence.
    if (counters_.published_generation == MAX_U64)
      return fail(std::string("desktop endurance generation overflowed"));
    // Raised once, ahead of the retries, so each try for this update carries the same number and a
    // refusal leaves no gap.
    ++counters_.published_generation;
    for (;;) {
      // A refused push drops its message, so every try gets a new one.
      const MailboxPushResult pushed =
          producer_->push(fixture_publication(fixture_, counters_.published_generation, ENDURANCE_LABELS));
      if (pushed == MailboxPushResult::Disconnected)
        return fail(std::string("desktop endurance mailbox disconnected"));
      if (pushed == MailboxPushResult::Accepted)
        break;
      drain();
    }
    // Counted after acceptance, unlike the generation, which moves before the push. The queue
    // length is read before the next drain, so it includes the message just added.
    saturating_increment(counters_.updates_published);
    counters_.mailbox_high_water_items =
        std::max<std::uint64_t>(counters_.mailbox_high_water_items, producer_->counters().queued);
    return {};
  }

  // Returns no error: a disconnected or gapped batch shows up in the counters, and the run judges
  // them once the deadline has passed.
  void drain() {
    batch_.disconnected = consumer_->drain_into(batch_.messages, std::numeric_limits<std::size_t>::max());
    consume_endurance_batch(batch_, counters_);
  }

  std::size_t queued() const { return consumer_->counters().queued; }

 private:
  chart_integration::ChartPublication fixture_;
  EnduranceCounters& counters_;
  std::optional<market_worker::PresentationProducer> producer_;
  std::optional<market_worker::PresentationConsumer> consumer_;
  market_worker::MailboxDrain batch_;
};

}  // namespace

// Checks a batch without stopping at a fault. A disconnected batch adds one to the gap count and
// its messages are dropped unread; otherwise every message is looked at, and the list ends up
// empty in both cases.
void consume_endurance_batch(market_worker::MailboxDrain& batch, EnduranceCounters& counters) {
  if (batch.disconnected)
    saturating_increment(counters.stale_or_gapped_publications);
  else {
    for (const market_worker::PresentationMessage& message : batch.messages) {
      const auto* feed = std::get_if<market_worker::ChartFeedMessage>(&message.payload);
      // A message of another kind counts as one fault and leaves the last generation alone, so the
      // next chart message is still compared with the one before it.
      if (feed == nullptr) {
        saturating_increment(counters.stale_or_gapped_publications);
        continue;
      }
      // After 4 the expected generation is 5; a 6 counts one fault and becomes the new reference,
      // so a following 7 is in order. At the largest value the expectation stays there instead of
      // wrapping to 0.
      const std::uint64_t expected =
          counters.last_delivered_generation == MAX_U64 ? MAX_U64 : counters.last_delivered_generation + 1;
      if (feed->publication_generation != expected)
        saturating_increment(counters.stale_or_gapped_publications);
      counters.last_delivered_generation = feed->publication_generation;
    }
  }
  batch.messages.clear();
}

std::string render_endurance_report(const EnduranceReport& report) {
  std::string text;
  foundation::json::Writer writer(text, foundation::json::Layout::Pretty);
  writer.begin_object();
  json_pretty_entry_schema_version(writer, ENDURANCE_SCHEMA_VERSION);
  json_pretty_entry_text(writer, "evidence_scope", ENDURANCE_EVIDENCE_SCOPE);
  json_pretty_entry_text(
      writer, "completion_state",
      report.completion_state == EnduranceCompletion::Completed ? "completed" : "incomplete");
  json_pretty_entry_u64(writer, "checkpoint_sequence", report.checkpoint_sequence);
  json_pretty_entry_u128(writer, "checkpoint_unix_milliseconds", report.checkpoint_unix_milliseconds);
  json_pretty_entry_u64(writer, "requested_duration_seconds", report.requested_duration_seconds);
  json_pretty_entry_u64(writer, "required_qualification_duration_seconds", ENDURANCE_QUALIFICATION_SECONDS);
  json_pretty_entry_u128(writer, "elapsed_milliseconds", report.elapsed_milliseconds);
  json_pretty_entry_u64(writer, "frame_cycles", report.counters.frame_cycles);
  json_pretty_entry_u64(writer, "updates_published", report.counters.updates_published);
  json_pretty_entry_u64(writer, "periodic_burst_updates", ENDURANCE_BURST_UPDATES);
  json_pretty_entry_u64(writer, "mailbox_capacity", report.mailbox_capacity);
  json_pretty_entry_u64(writer, "mailbox_high_water_items", report.counters.mailbox_high_water_items);
  json_pretty_entry_u64(writer, "last_generation", report.counters.published_generation);
  json_pretty_entry_u64(writer, "stale_or_gapped_publications", report.counters.stale_or_gapped_publications);
  json_pretty_entry_u64(writer, "working_set_baseline_bytes", report.working_set_baseline_bytes);
  json_pretty_entry_u64(writer, "working_set_current_bytes", report.working_set_current_bytes);
  json_pretty_entry_u64(writer, "working_set_sampled_high_water_bytes",
                        report.working_set_sampled_high_water_bytes);
  json_pretty_entry_u64(writer, "maximum_working_set_growth_bytes", WORKING_SET_GROWTH_BOUND);
  json_pretty_entry_bool(writer, "working_set_within_bound", report.working_set_within_bound);
  json_pretty_entry_bool(writer, "clean_stop", report.clean_stop);
  json_pretty_entry_bool(writer, "synthetic_bounds_qualified", report.synthetic_bounds_qualified);
  json_pretty_entry_gate_status(writer, report.live_market_gate);
  writer.end_object();
  text.push_back('\n');
  return text;
}

// Used for the first, the periodic and the final report alike. The path is checked before anything
// is rendered, and the temporary file has to sit beside the target for the rename to be atomic.
foundation::Result<void, std::string> write_endurance_report(const std::filesystem::path& path,
                                                             const EnduranceReport& report) {
  const auto temporary = partial_report_path(path);
  if (!temporary)
    return fail(std::string(ENDURANCE_PATH_WITHOUT_FILE));
  return replace_report_file(path, *temporary, render_endurance_report(report));
}

// The clock is created on the first call and lasts until the program ends, so the reference may be
// kept.
EnduranceClock& system_endurance_clock() {
  static SystemEnduranceClock clock;
  return clock;
}

// Builds on an ordinary checkpoint and overwrites what differs at the end. The `within_bound`
// argument replaces the sampler's own verdict, and it also decides the qualification, so the two
// fields cannot disagree.
EnduranceReport build_final_endurance_checkpoint(
    std::uint64_t checkpoint_sequence, std::uint64_t requested_duration_seconds,
    std::chrono::nanoseconds elapsed, const EnduranceCounters& counters, const WorkingSetSampler& sampler,
    std::uint64_t mailbox_capacity, bool within_bound, bool clean_stop, EnduranceClock& clock,
    LiveMarketGateStatus live_market_gate) {
  EnduranceReport report = checkpoint(checkpoint_sequence, requested_duration_seconds, elapsed, counters,
                                      sampler, clock, live_market_gate);
  const auto elapsed_seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
  report.completion_state = EnduranceCompletion::Completed;
  report.mailbox_capacity = mailbox_capacity;
  report.working_set_within_bound = within_bound;
  report.clean_stop = clean_stop;
  // Qualification needs the exact qualifying duration to have been requested, not just reached; a
  // longer run does not qualify. Elapsed time is cut to whole seconds, so stopping half a second
  // early fails the test too.
  report.synthetic_bounds_qualified =
      requested_duration_seconds == ENDURANCE_QUALIFICATION_SECONDS &&
      elapsed_seconds >= static_cast<std::int64_t>(ENDURANCE_QUALIFICATION_SECONDS) && within_bound &&
      clean_stop;
  return report;
}

// Accepts decimal digits with at most one leading plus: "+15" gives 15 and "007" gives 7, while
// "++1", "-1", "1 " and an empty text give the usage error. Zero is accepted here and refused
// later by the run's range check.
foundation::Result<std::uint64_t, std::string> parse_endurance_duration(std::string_view text) {
  const auto usage = fail(std::string(ENDURANCE_USAGE));
  if (text.starts_with('+'))
    text.remove_prefix(1);
  if (text.empty())
    return usage;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9')
      return usage;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. With 1844674407370955161 so far, a digit 5 still fits
    // and gives the largest 64-bit value, while a digit 6 lowers the limit to 1844674407370955160
    // and is refused.
    if (value > (MAX_U64 - digit) / 10)
      return usage;
    value = value * 10 + digit;
  }
  return value;
}

foundation::Result<void, std::string> run_synthetic_endurance(const std::filesystem::path& report_path,
                                                              std::uint64_t duration_seconds,
                                                              const EnduranceEnvironment& environment,
                                                              std::ostream& summary) {
  if (duration_seconds == 0 || duration_seconds > ENDURANCE_MAX_SECONDS)
    return fail(std::string(ENDURANCE_DURATION_RANGE));
  EnduranceClock& clock = *environment.clock;
  EnduranceCounters counters;
  {
    // Checkpoint 0 is written before the fixture is built, so an unusable path fails early and the
    // path holds an incomplete report from the outset. This sampler exists just for that report.
    auto first = WorkingSetSampler::start();
    if (!first)
      return fail(std::move(first).error());
    if (auto written = write_endurance_report(
            report_path,
            checkpoint(0, duration_seconds, {}, counters, *first, clock, environment.live_market_gate()));
        !written)
      return written;
  }
  ChartReplayClient client(FIXTURE_MARKET_CLIENT_BARS);
  auto fixture = run_fixture_market(client, FIXTURE_SNAPSHOT_BARS);
  if (!fixture)
    return fail(std::move(fixture).error());
  EnduranceLoop loop(std::move(fixture->publication), counters);
  // A second sampler takes its baseline after the fixture and the mailbox exist, so growth
  // measures what the cycles add and not the setup.
  auto sampler = WorkingSetSampler::start();
  if (!sampler)
    return fail(std::move(sampler).error());

  const Clock::time_point start = clock.now();
  const Clock::time_point deadline = start + std::chrono::seconds(duration_seconds);
  Clock::time_point next_sample = start + ENDURANCE_SAMPLE_PERIOD;
  Clock::time_point next_checkpoint = start + ENDURANCE_CHECKPOINT_PERIOD;
  std::uint64_t checkpoint_sequence = 0;
  while (clock.now() < deadline) {
    const Clock::time_point cycle_start = clock.now();
    saturating_increment(counters.frame_cycles);
    // The cycle has already been counted, so the first burst falls on cycle
    // ENDURANCE_BURST_EVERY_FRAMES and not on the first one.
    const bool burst = counters.frame_cycles % ENDURANCE_BURST_EVERY_FRAMES == 0;
    const std::uint64_t publications = burst ? ENDURANCE_BURST_UPDATES : 1;
    for (std::uint64_t i = 0; i < publications; ++i) {
      if (auto published = loop.publish(); !published)
        return published;
    }
    // Empties the mailbox in each cycle, so a cycle starts with an empty queue and none is left
    // over at the deadline.
    loop.drain();
    if (const Clock::time_point now = clock.now(); now >= next_sample) {
      if (auto sampled = sampler->sample(); !sampled)
        return sampled;
      // The next sample is timed from now and not from the missed due time, so a slow cycle shifts
      // the schedule instead of causing a run of catch-up samples. Checkpoints follow the same
      // rule.
      next_sample = now + ENDURANCE_SAMPLE_PERIOD;
    }
    if (const Clock::time_point now = clock.now(); now >= next_checkpoint) {
      ++checkpoint_sequence;
      if (auto written = write_endurance_report(
              report_path, checkpoint(checkpoint_sequence, duration_seconds, now - start, counters, *sampler,
                                      clock, environment.live_market_gate()));
          !written)
        return written;
      next_checkpoint = now + ENDURANCE_CHECKPOINT_PERIOD;
    }
    const Clock::time_point now = clock.now();
    // The sleep covers what is left of the frame: 5 ms of work in a 20 ms frame would sleep 15 ms.
    // A cycle that overran does not sleep, and the cap at the deadline keeps the last one from
    // running past the requested time.
    const Clock::time_point frame_end = std::min(cycle_start + ENDURANCE_FRAME_PERIOD, deadline);
    if (now < frame_end)
      clock.sleep_for(frame_end - now);
  }

  if (auto sampled = sampler->sample(); !sampled)
    return sampled;
  // An equal last generation is required besides the gap count, because updates missing at the
  // very end leave no later message to reveal a gap.
  const bool continuous = counters.stale_or_gapped_publications == 0 &&
                          counters.mailbox_high_water_items <= SELF_TEST_MAILBOX_CAPACITY &&
                          counters.last_delivered_generation == counters.published_generation &&
                          loop.queued() == 0;
  // A failure here leaves the latest incomplete checkpoint at the path, so "completed" is not
  // written for a run that broke its bounds.
  if (!continuous || !sampler->within_bound())
    return fail(std::string("desktop endurance bounds or continuity failed"));
  // The two true arguments restate what the check above has just established. The sequence goes
  // one past the last periodic checkpoint, so a run too short for one ends with 1.
  const EnduranceReport final_report = build_final_endurance_checkpoint(
      checkpoint_sequence + 1, duration_seconds, clock.now() - start, counters, *sampler,
      SELF_TEST_MAILBOX_CAPACITY, true, true, clock, environment.live_market_gate());
  if (auto written = write_endurance_report(report_path, final_report); !written)
    return written;
  summary << "desktop_endurance=synthetic_completed synthetic_bounds_qualified="
          << (final_report.synthetic_bounds_qualified ? "true" : "false")
          << " live_market_gate=" << keyword(final_report.live_market_gate) << " seconds=" << duration_seconds
          << " frames=" << counters.frame_cycles << " updates=" << counters.updates_published
          << " memory_high_water=" << sampler->high_water() << " report=" << report_path.string() << '\n'
          << std::flush;
  return {};
}

// Expects the report path and then the duration in seconds, and parses the duration before
// anything is written.
foundation::Result<void, std::string> run_desktop_endurance(std::span<const std::string> arguments) {
  if (arguments.size() != 2)
    return fail(std::string(ENDURANCE_USAGE));
  auto duration = parse_endurance_duration(arguments[1]);
  if (!duration)
    return fail(std::move(duration).error());
  return run_synthetic_endurance(arguments[0], *duration, EnduranceEnvironment{}, std::cout);
}

}  // namespace torvelane::readiness_conformance
