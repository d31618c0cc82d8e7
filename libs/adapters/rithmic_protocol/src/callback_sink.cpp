/*
 * Holds events for a consumer in two bounded queues, one for provider callbacks and one for
 * catalogue events, and passes commands the other way to the current worker. The first failure
 * closes the callback side and leaves one invalidation in a separate slot, which is delivered
 * after the callbacks already queued. Callback, catalogue, timing and command state each have
 * their own mutex; no two are held together, and the notifier runs with none held. After a
 * failure, callbacks are refused until reset_for_worker() opens the sink for a new generation.
 */
#include "rithmic_protocol/callback_sink.hpp"

#include <cstdio>
#include <string>
#include <utility>

namespace torvelane::rithmic_protocol {

namespace {

// A session announces exactly one system.
constexpr std::size_t MAX_ANNOUNCED_SYSTEMS = 1;

// Builds the whole line first so that it goes out in a single write. It holds the event name and
// the flag, and none of the payload.
void write_validation_line(std::string_view event, bool generation_mismatch) {
  std::string line = "Rithmic callback validation failed: event=";
  line.append(event);
  line.append(" generation_mismatch=");
  line.append(generation_mismatch ? "true" : "false");
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

// Both queues get the same capacity. The byte budget is likewise applied to each queue separately,
// not to their sum.
CallbackSink::CallbackSink(CallbackSinkLimits limits, SinkNotifier notifier)
    : limits_(limits),
      notifier_(std::move(notifier)),
      callbacks_(limits.capacity),
      catalogue_(limits.capacity) {}

std::shared_ptr<CallbackSink> CallbackSink::create(CallbackSinkLimits limits, SinkNotifier notifier) {
  return std::make_shared<CallbackSink>(limits, std::move(notifier));
}

void CallbackSink::notify() const {
  // Two tests: the holder may be empty, and so may the callable inside it.
  if (notifier_ && *notifier_)
    (*notifier_)();
}

// Gate in front of the callback queue. A stale or malformed event ends the session as a terminal
// failure, while a size that overflows is reported as a retryable queue overflow.
bool validate_provider_callback(std::uint64_t generation, CallbackSink& sink, ProviderCallbackEvent&& event) {
  const std::optional<std::uint64_t> named = named_generation(event);
  // With generation 5 expected, an event naming 4 is stale, and one naming none goes on to the
  // payload check.
  const bool stale = named && *named != generation;
  if (stale || !check_callback_payload(event, MAX_ANNOUNCED_SYSTEMS, sink.limits().instrument_limit,
                                       sink.limits().depth_limit)) {
    // The flag tells only whether the named generation was stale. A market event whose two
    // generations disagree, but whose stamp is the expected one, is logged with false.
    write_validation_line(event_name(event), stale);
    sink.invalidate(generation, RithmicFailureClass::MalformedMessage, true);
    return false;
  }
  const std::optional<std::uint64_t> size = callback_event_size(event);
  if (!size) {
    sink.invalidate(generation, RithmicFailureClass::QueueOverflow, false);
    return false;
  }
  return sink.enqueue_callback(generation, std::move(event), *size);
}

// Queues the event, or closes the sink if it does not fit. Once closed, events are dropped without
// a notification.
bool CallbackSink::enqueue_callback(std::uint64_t generation, ProviderCallbackEvent&& event,
                                    std::uint64_t size) {
  std::optional<CallbackEntry> replaced;
  bool queued = false;
  {
    std::lock_guard lock(callback_mutex_);
    if (closed_)
      return false;
    std::uint64_t total = 0;
    // callback_bytes_ never exceeds the budget. With a budget of 1000 and 900 in use, an event of
    // 100 still fits and one of 101 closes the sink.
    if (!callbacks_.full() && !__builtin_add_overflow(callback_bytes_, size, &total) &&
        total <= limits_.byte_budget) {
      callback_bytes_ = total;
      callbacks_.push({std::move(event), generation, size, TerminalFlag::Absent});
      queued = true;
    } else {
      closed_ = true;
      // The slot lies outside the queue and is charged 0 bytes, so the invalidation can be stored
      // even when the queue is full. The old entry is moved out so that it is destroyed after the
      // lock is released.
      replaced = std::exchange(terminal_slot_,
                               CallbackEntry{{Invalidated{generation, RithmicFailureClass::QueueOverflow}},
                                             generation,
                                             0,
                                             TerminalFlag::Retryable});
    }
  }
  replaced.reset();
  // Also runs when the event was refused, because the consumer then has the invalidation to
  // collect.
  notify();
  return queued;
}

void CallbackSink::invalidate(std::uint64_t generation, RithmicFailureClass failure_class, bool terminal) {
  std::optional<CallbackEntry> replaced;
  {
    std::lock_guard lock(callback_mutex_);
    // The first failure wins; later ones neither replace it nor notify again.
    if (closed_)
      return;
    closed_ = true;
    replaced = std::exchange(terminal_slot_,
                             CallbackEntry{{Invalidated{generation, failure_class}},
                                           generation,
                                           0,
                                           terminal ? TerminalFlag::Terminal : TerminalFlag::Retryable});
  }
  replaced.reset();
  notify();
}

// Every catalogue event must carry the expected generation. Any refusal here also invalidates the
// callback side, since that is where the consumer learns of the failure.
bool CallbackSink::push_catalogue_event(std::uint64_t generation, CatalogueEvent&& event) {
  if (event_generation(event) != generation) {
    invalidate(generation, RithmicFailureClass::MalformedMessage, true);
    return false;
  }
  const std::optional<std::uint64_t> size = catalogue_event_size(event);
  if (!size) {
    invalidate(generation, RithmicFailureClass::QueueOverflow, false);
    return false;
  }
  bool queued = false;
  {
    std::lock_guard lock(catalogue_mutex_);
    std::uint64_t total = 0;
    if (!catalogue_.full() && !__builtin_add_overflow(catalogue_bytes_, *size, &total) &&
        total <= limits_.byte_budget) {
      catalogue_bytes_ = total;
      catalogue_.push({std::move(event), generation, *size});
      queued = true;
    }
  }
  // Done after the catalogue lock is released, because invalidate() takes the callback lock and
  // calls the notifier.
  if (!queued) {
    invalidate(generation, RithmicFailureClass::QueueOverflow, false);
    return false;
  }
  notify();
  return true;
}

// Queued callbacks come out first and the invalidation last. Taking it empties the slot but leaves
// the sink closed.
std::optional<PoppedCallback> CallbackSink::pop_callback_event() {
  std::lock_guard lock(callback_mutex_);
  if (std::optional<CallbackEntry> entry = callbacks_.pop()) {
    // Clamped at zero, since an unsigned subtraction below zero would wrap and make the budget
    // look exhausted.
    callback_bytes_ = entry->size > callback_bytes_ ? 0 : callback_bytes_ - entry->size;
    return PoppedCallback{std::move(entry->event), entry->generation, entry->terminal};
  }
  if (!terminal_slot_)
    return std::nullopt;
  CallbackEntry entry = std::move(*terminal_slot_);
  terminal_slot_.reset();
  return PoppedCallback{std::move(entry.event), entry.generation, entry.terminal};
}

std::optional<PoppedCatalogueEvent> CallbackSink::pop_secondary_event() {
  std::lock_guard lock(catalogue_mutex_);
  std::optional<CatalogueEntry> entry = catalogue_.pop();
  if (!entry)
    return std::nullopt;
  catalogue_bytes_ = entry->size > catalogue_bytes_ ? 0 : catalogue_bytes_ - entry->size;
  return PoppedCatalogueEvent{std::move(entry->event), entry->generation};
}

// The locks are taken in turn, so the answer is a hint that may be out of date on return.
bool CallbackSink::has_pending() const {
  {
    std::lock_guard lock(callback_mutex_);
    if (!callbacks_.empty() || terminal_slot_)
      return true;
  }
  std::lock_guard lock(catalogue_mutex_);
  return !catalogue_.empty();
}

bool CallbackSink::publish_timing(const SessionTiming& timing) {
  std::lock_guard lock(timing_mutex_);
  // The first timing published stays until reset_for_worker() clears it.
  if (timing_)
    return false;
  timing_ = timing;
  return true;
}

std::optional<SessionTiming> CallbackSink::timing() const {
  std::lock_guard lock(timing_mutex_);
  return timing_;
}

foundation::Result<void, CommandRefusal> CallbackSink::try_send_worker_command(
    std::uint64_t generation, SessionWorkerCommand&& command) {
  // Held across the send so that the sender cannot be detached or replaced between the generation
  // check and the send.
  std::lock_guard lock(command_mutex_);
  if (!command_sink_.sender)
    return foundation::fail(CommandRefusal::NoWorker);
  if (command_sink_.generation != generation)
    return foundation::fail(CommandRefusal::StaleGeneration);
  auto sent = command_sink_.sender->try_send(std::move(command));
  if (sent)
    return {};
  return foundation::fail(sent.error() == foundation::TrySendError::Full ? CommandRefusal::QueueFull
                                                                         : CommandRefusal::NoWorker);
}

void CallbackSink::detach_command_sink(std::uint64_t generation) {
  std::optional<foundation::Sender<SessionWorkerCommand>> dropped;
  {
    std::lock_guard lock(command_mutex_);
    // The generation test keeps a late detach from removing a newer worker's sender: a detach for
    // 4 does nothing once 5 is installed. The sender is moved to dropped so that it is destroyed
    // outside the lock.
    if (command_sink_.sender && command_sink_.generation == generation)
      dropped = std::exchange(command_sink_.sender, std::nullopt);
  }
}

// Clears what the previous worker left and reopens the callback side. The byte counts must be
// zeroed along with their queues, or old charges would use up the new budget. The sender is
// installed last, so commands for the new generation are refused until the rest is ready.
void CallbackSink::reset_for_worker(std::uint64_t generation,
                                    foundation::Sender<SessionWorkerCommand> sender) {
  {
    std::lock_guard lock(callback_mutex_);
    callbacks_.clear();
    terminal_slot_.reset();
    callback_bytes_ = 0;
    closed_ = false;
  }
  {
    std::lock_guard lock(catalogue_mutex_);
    catalogue_.clear();
    catalogue_bytes_ = 0;
  }
  {
    std::lock_guard lock(timing_mutex_);
    timing_.reset();
  }
  std::optional<foundation::Sender<SessionWorkerCommand>> previous;
  {
    std::lock_guard lock(command_mutex_);
    previous = std::exchange(command_sink_.sender, std::move(sender));
    command_sink_.generation = generation;
  }
}

foundation::Result<void, CommandRefusal> submit_subscriptions(
    CallbackSink& sink, std::uint64_t generation, std::span<const RithmicInstrumentEntry> entries) {
  // Checked before the sink is asked, so an invalid list is reported even when there is no worker.
  if (!check_discovered_instruments(entries))
    return foundation::fail(CommandRefusal::InvalidList);
  SessionWorkerCommand command{SetSubscriptions{{entries.begin(), entries.end()}}};
  return sink.try_send_worker_command(generation, std::move(command));
}

}  // namespace torvelane::rithmic_protocol
