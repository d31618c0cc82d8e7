/*
 * Runs the burst self-test from start to report: it pushes a numbered series of chart publications
 * through a small mailbox, then exercises frame scheduling and gap recovery, and writes the
 * figures as JSON. Producer and consumer run in turn on one thread, so a full mailbox is emptied
 * by the same loop that filled it. Results gather in a BurstOutcome and then in a
 * ConformanceReport, with one WorkingSetSampler measuring memory throughout the burst. The first
 * failed step ends the run with its error text, before a report is written.
 */
#include "readiness_conformance/desktop_conformance.hpp"

#include <iostream>
#include <limits>
#include <optional>
#include <utility>

#include "market_worker/presentation_mailbox.hpp"
#include "readiness_conformance/fixture_market.hpp"
#include "readiness_conformance/report_file.hpp"
#include "readiness_conformance/report_json.hpp"

namespace torvelane::readiness_conformance {

namespace {

using foundation::fail;
using market_worker::MailboxPushResult;

// The observer, when given, brackets the drain. after_drain runs before the result is handed back,
// so the calls stay paired even when the batch is refused.
foundation::Result<void, std::string> drain_observed(BurstCounters& counters,
                                                     market_worker::MailboxDrain& batch,
                                                     BurstDrainObserver* observer) {
  if (observer != nullptr)
    observer->before_drain();
  auto drained = drain_desktop_burst(counters, batch);
  if (observer != nullptr)
    observer->after_drain();
  return drained;
}

}  // namespace

std::string render_conformance_report(const ConformanceReport& report) {
  std::string text;
  foundation::json::Writer writer(text, foundation::json::Layout::Pretty);
  writer.begin_object();
  json_pretty_entry_schema_version(writer, CONFORMANCE_SCHEMA_VERSION);
  json_pretty_entry_text(writer, "evidence_scope", CONFORMANCE_EVIDENCE_SCOPE);
  json_pretty_entry_gate_status(writer, report.live_market_gate);
  json_pretty_entry_u64(writer, "burst_updates", CONFORMANCE_BURST_UPDATES);
  json_pretty_entry_u64(writer, "mailbox_capacity", report.mailbox_capacity);
  json_pretty_entry_u64(writer, "mailbox_high_water_items", report.mailbox_high_water_items);
  json_pretty_entry_u64(writer, "delivered_updates", report.delivered_updates);
  json_pretty_entry_u64(writer, "last_delivered_publication_generation",
                        report.last_delivered_publication_generation);
  json_pretty_entry_u64(writer, "frame_requests_while_pending", report.frames.frame_requests_while_pending);
  json_pretty_entry_u64(writer, "accepted_frame_requests_while_pending",
                        report.frames.accepted_frame_requests_while_pending);
  json_pretty_entry_u64(writer, "accepted_frame_requests_after_completion",
                        report.frames.accepted_frame_requests_after_completion);
  json_pretty_entry_bool(writer, "bounded_backpressure_delivery", report.bounded_backpressure_delivery);
  json_pretty_entry_bool(writer, "single_frame_drain_gate", report.frames.single_frame_drain_gate);
  json_pretty_entry_u64(writer, "working_set_baseline_bytes", report.working_set_baseline_bytes);
  json_pretty_entry_u64(writer, "working_set_current_bytes", report.working_set_current_bytes);
  json_pretty_entry_u64(writer, "working_set_sampled_high_water_bytes",
                        report.working_set_sampled_high_water_bytes);
  // Growth is worked out from the two reported sizes, so the three figures in the file agree with
  // each other. The comparison keeps the unsigned subtraction from wrapping: a high water below
  // the baseline gives 0.
  const std::uint64_t growth =
      report.working_set_sampled_high_water_bytes > report.working_set_baseline_bytes
          ? report.working_set_sampled_high_water_bytes - report.working_set_baseline_bytes
          : 0;
  json_pretty_entry_u64(writer, "working_set_sampled_growth_bytes", growth);
  json_pretty_entry_u64(writer, "maximum_working_set_growth_bytes", WORKING_SET_GROWTH_BOUND);
  json_pretty_entry_bool(writer, "working_set_within_bound", report.working_set_within_bound);
  report.cases.to_json(writer);
  writer.end_object();
  text.push_back('\n');
  return text;
}

// The conditions cover for one another. For three updates, 1, 3 loses one and fails on the
// delivered count; 1, 3, 2 fails on the last generation; 2, 1, 3 has the right count and the right
// end, and is caught by the out-of-order count alone. The capacity test makes sure the mailbox
// really had the size the high water is judged against.
bool burst_delivered_in_bounds(const BurstOutcome& outcome, std::uint64_t updates) {
  return outcome.mailbox_high_water_items <= outcome.mailbox_capacity &&
         outcome.mailbox_capacity == SELF_TEST_MAILBOX_CAPACITY &&
         outcome.counters.delivered_updates == updates &&
         outcome.counters.last_delivered_publication_generation == updates &&
         outcome.counters.out_of_order_updates == 0;
}

// Publishes generations 1 to `updates`, draining when a push is refused and once more at the end.
// The queue is therefore left to fill up, which is what puts the capacity limit under load. The
// counters start fresh in each call, so the numbering has to begin at 1 to follow on from them.
foundation::Result<BurstOutcome, std::string> run_desktop_burst(
    const chart_integration::ChartPublication& fixture, std::uint64_t updates, WorkingSetSampler& sampler,
    BurstDrainObserver* observer) {
  auto mailbox = market_worker::PresentationMailbox::make(SELF_TEST_MAILBOX_CAPACITY);
  market_worker::PresentationProducer& producer = mailbox.first;
  market_worker::PresentationConsumer& consumer = mailbox.second;
  BurstOutcome outcome;
  market_worker::MailboxDrain batch;
  batch.messages.reserve(SELF_TEST_MAILBOX_CAPACITY);
  // The limit passed to the mailbox is the largest possible, so one call takes whatever is queued.
  // The batch is shared by all the calls and comes back empty from each, which lets its reserved
  // storage be used again.
  const auto drain_all = [&]() -> foundation::Result<void, std::string> {
    batch.disconnected = consumer.drain_into(batch.messages, std::numeric_limits<std::size_t>::max());
    return drain_observed(outcome.counters, batch, observer);
  };
  for (std::uint64_t n = 1; n <= updates; ++n) {
    for (;;) {
      // A refused push drops its message, so every try gets a new one.
      const MailboxPushResult pushed = producer.push(fixture_publication(fixture, n, READINESS_LABELS));
      if (pushed == MailboxPushResult::Disconnected)
        return fail(std::string("desktop burst mailbox disconnected"));
      if (pushed == MailboxPushResult::Accepted)
        break;
      // After a full mailbox has been emptied, the loop tries again with the same n, so
      // back-pressure delays an update without skipping its generation.
      if (auto drained = drain_all(); !drained)
        return fail(std::move(drained).error());
    }
    // Read straight after the accepted push and before another drain, so the figure includes the
    // message just added and catches the queue at its fullest.
    outcome.mailbox_high_water_items =
        std::max<std::uint64_t>(outcome.mailbox_high_water_items, producer.counters().queued);
    // Sampling at every stride keeps the cost of reading the process table down while still
    // catching memory use during the burst. A burst shorter than the stride takes no sample here
    // and relies on the caller's own.
    if (n % CONFORMANCE_SAMPLE_STRIDE == 0) {
      if (auto sampled = sampler.sample(); !sampled)
        return fail(std::move(sampled).error());
    }
  }
  outcome.mailbox_capacity = consumer.counters().capacity;
  // Whatever was queued since the last refusal is still waiting here. Without this drain the
  // delivered count and the last generation would fall short of `updates`.
  if (auto drained = drain_all(); !drained)
    return fail(std::move(drained).error());
  return outcome;
}

foundation::Result<void, std::string> run_conformance(const std::filesystem::path& report_path,
                                                      const ConformanceEnvironment& environment,
                                                      std::ostream& summary) {
  ConformanceReport report;
  {
    // Started before the client and the fixture exist, so the memory they take counts as growth
    // against the bound.
    auto sampler = WorkingSetSampler::start();
    if (!sampler)
      return fail(std::move(sampler).error());
    ChartReplayClient client(FIXTURE_MARKET_CLIENT_BARS);
    auto fixture = run_fixture_market(client, FIXTURE_SNAPSHOT_BARS);
    if (!fixture)
      return fail(std::move(fixture).error());
    auto burst = run_desktop_burst(fixture->publication, CONFORMANCE_BURST_UPDATES, *sampler);
    if (!burst)
      return fail(std::move(burst).error());
    const bool bounded = burst_delivered_in_bounds(*burst, CONFORMANCE_BURST_UPDATES);
    // A fresh sample comes before the bound is tested, so the verdict includes the state after the
    // final drain and not just the last stride.
    if (auto sampled = sampler->sample(); !sampled)
      return fail(std::move(sampled).error());
    if (!bounded || !sampler->within_bound())
      return fail(std::string("desktop burst/backpressure contract failed"));
    {
      // The window lives in this inner block, so it is gone before the gap recovery cases run.
      auto window = ConformanceWindow::open();
      if (!window)
        return fail(std::move(window).error());
      auto frames = run_frame_scheduling(fixture->publication, CONFORMANCE_BURST_UPDATES, window->window(),
                                         environment.drain_frame);
      if (!frames)
        return fail(std::move(frames).error());
      if (!frame_scheduling_sound(*frames, CONFORMANCE_BURST_UPDATES))
        return fail(std::string(FRAME_SCHEDULING_FAILED));
      report.frames = *frames;
    }
    auto cases = run_gap_recovery_contract(environment.subjects);
    if (!cases)
      return fail(std::move(cases).error());
    report.live_market_gate = environment.live_market_gate();
    report.mailbox_capacity = burst->mailbox_capacity;
    report.mailbox_high_water_items = burst->mailbox_high_water_items;
    report.delivered_updates = burst->counters.delivered_updates;
    report.bounded_backpressure_delivery = bounded;
    report.working_set_within_bound = sampler->within_bound();
    report.last_delivered_publication_generation = burst->counters.last_delivered_publication_generation;
    // These sizes come from the sample taken after the burst. Frame scheduling and gap recovery
    // run later and do not show in them.
    report.working_set_baseline_bytes = sampler->baseline();
    report.working_set_current_bytes = sampler->current();
    report.working_set_sampled_high_water_bytes = sampler->high_water();
    report.cases = *cases;
  }
  // Reached after the checks above have passed, so a failed contract leaves an earlier report at
  // this path as it was.
  if (auto written = write_report_file(report_path, render_conformance_report(report)); !written)
    return fail(std::move(written).error());
  summary << "desktop_burst_conformance=deterministic_passed live_market_gate="
          << keyword(report.live_market_gate) << " updates=" << CONFORMANCE_BURST_UPDATES
          << " mailbox_high_water=" << report.mailbox_high_water_items
          << " frame_schedules=" << report.frames.accepted_frame_requests_while_pending
          << " report=" << report_path.string() << '\n'
          << std::flush;
  return {};
}

foundation::Result<void, std::string> run_desktop_conformance(std::span<const std::string> arguments) {
  if (arguments.size() != 1)
    return fail(std::string(CONFORMANCE_USAGE));
  return run_conformance(arguments[0], ConformanceEnvironment{}, std::cout);
}

}  // namespace torvelane::readiness_conformance
