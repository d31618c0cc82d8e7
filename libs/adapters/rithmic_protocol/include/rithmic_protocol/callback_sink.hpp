// The one object through which a Rithmic session worker reaches the provider
// runtime: the checked and sized callback queue with its terminal slot, the
// catalogue queue, the worker's command sender under its generation and the
// session timing slot. Shared by reference count between the runtime and the
// current worker. Both queues are allocated once at full capacity. Four
// independent locks guard the four parts; no operation holds two, and the
// notifier never runs under one.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include "foundation/channel.hpp"
#include "foundation/result.hpp"
#include "rithmic_protocol/callback_event.hpp"
#include "rithmic_protocol/detail/fixed_ring.hpp"
#include "rithmic_protocol/rithmic_instrument.hpp"
#include "rithmic_protocol/worker_command.hpp"

namespace torvelane::rithmic_protocol {

struct CallbackSinkLimits {
  // Entries per queue.
  std::size_t capacity = 256;
  // Bytes per queue, by the queues' size rules.
  std::uint64_t byte_budget = 8 * 1024 * 1024;
  // Passed to the market event check.
  std::uint64_t depth_limit = 4'096;
  // Instruments an instruments_discovered event may hold; at least 1.
  std::size_t instrument_limit = 1;
};

enum class TerminalFlag : std::uint8_t { Retryable = 0, Terminal = 1, Absent = 2 };

struct PoppedCallback {
  ProviderCallbackEvent event;
  std::uint64_t generation = 0;
  TerminalFlag terminal = TerminalFlag::Absent;
};

struct PoppedCatalogueEvent {
  CatalogueEvent event;
  std::uint64_t generation = 0;
};

struct SessionTiming {
  std::uint64_t generation = 0;
  std::chrono::nanoseconds heartbeat_interval{0};
  std::chrono::nanoseconds request_timeout{0};
  std::chrono::nanoseconds message_silence_timeout{0};
  friend bool operator==(const SessionTiming&, const SessionTiming&) = default;
};

// The values are the answers' numbers.
enum class CommandRefusal : std::uint8_t {
  InvalidList = 0,
  NoWorker = 1,
  StaleGeneration = 2,
  QueueFull = 3
};

using SinkNotifier = std::shared_ptr<const std::function<void()>>;

class CallbackSink {
 public:
  CallbackSink(CallbackSinkLimits limits, SinkNotifier notifier);
  static std::shared_ptr<CallbackSink> create(CallbackSinkLimits limits, SinkNotifier notifier = nullptr);

  CallbackSink(const CallbackSink&) = delete;
  CallbackSink& operator=(const CallbackSink&) = delete;

  const CallbackSinkLimits& limits() const { return limits_; }

  // Worker side. True when queued; an event that is not queued is dropped.
  bool push_catalogue_event(std::uint64_t generation, CatalogueEvent&& event);
  // Closes the callback queue with an invalidation unless it is closed.
  void invalidate(std::uint64_t generation, RithmicFailureClass failure_class, bool terminal);
  // False when the slot was already filled for this worker.
  bool publish_timing(const SessionTiming& timing);

  // Runtime side.
  std::optional<PoppedCallback> pop_callback_event();
  std::optional<PoppedCatalogueEvent> pop_secondary_event();
  bool has_pending() const;
  std::optional<SessionTiming> timing() const;
  // Never blocks: a full channel or a gone worker answers at once. The
  // command is dropped unless sent.
  foundation::Result<void, CommandRefusal> try_send_worker_command(std::uint64_t generation,
                                                                   SessionWorkerCommand&& command);

  // Worker lifecycle side.
  void detach_command_sink(std::uint64_t generation);
  // At a worker start: both queues and the terminal slot emptied, the
  // callback queue opened, the timing slot emptied, the new worker's sender
  // installed under its generation.
  void reset_for_worker(std::uint64_t generation, foundation::Sender<SessionWorkerCommand> sender);

 private:
  friend bool validate_provider_callback(std::uint64_t generation, CallbackSink& sink,
                                         ProviderCallbackEvent&& event);

  struct CallbackEntry {
    ProviderCallbackEvent event;
    std::uint64_t generation = 0;
    std::uint64_t size = 0;
    TerminalFlag terminal = TerminalFlag::Absent;
  };
  struct CatalogueEntry {
    CatalogueEvent event;
    std::uint64_t generation = 0;
    std::uint64_t size = 0;
  };
  struct CommandSink {
    std::uint64_t generation = 0;
    std::optional<foundation::Sender<SessionWorkerCommand>> sender;
  };

  // The checked and sized event into the callback queue.
  bool enqueue_callback(std::uint64_t generation, ProviderCallbackEvent&& event, std::uint64_t size);
  void notify() const;

  const CallbackSinkLimits limits_;
  const SinkNotifier notifier_;

  mutable std::mutex callback_mutex_;
  std::optional<CallbackEntry> terminal_slot_;
  detail::FixedRing<CallbackEntry> callbacks_;
  std::uint64_t callback_bytes_ = 0;
  bool closed_ = false;

  mutable std::mutex catalogue_mutex_;
  detail::FixedRing<CatalogueEntry> catalogue_;
  std::uint64_t catalogue_bytes_ = 0;

  mutable std::mutex timing_mutex_;
  std::optional<SessionTiming> timing_;

  mutable std::mutex command_mutex_;
  CommandSink command_sink_;
};

// Checks the event's generation against `generation` and its payload, sizes
// it and queues it. A stale or invalid event writes "Rithmic callback
// validation failed: event=<name> generation_mismatch=<true|false>" to
// standard error and ends the generation (MalformedMessage, terminal).
bool validate_provider_callback(std::uint64_t generation, CallbackSink& sink, ProviderCallbackEvent&& event);

// The codec's instrument list check, then one SetSubscriptions command;
// InvalidList when the list fails the check.
foundation::Result<void, CommandRefusal> submit_subscriptions(
    CallbackSink& sink, std::uint64_t generation, std::span<const RithmicInstrumentEntry> entries);

}  // namespace torvelane::rithmic_protocol
