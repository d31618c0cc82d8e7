// The session worker: after login and the configured subscriptions, one
// thread owns the connection and, pass by pass, looks at the stop flag, takes
// up to four commands, runs the timers (request deadline, silence,
// heartbeat) and takes one inbound message with a read wait of at most 2 ms.
// Market data goes through the market state to the callback sink; answers
// drive the one staged subscription change or the one catalogue request. The
// per-pass state lives in SessionWorker, which needs no socket: its requests
// go through a RequestSink, so the same dispatch runs against a connection or
// without one.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "foundation/channel.hpp"
#include "foundation/deadline.hpp"
#include "foundation/result.hpp"
#include "net/deadline_socket.hpp"
#include "rithmic_protocol/callback_sink.hpp"
#include "rithmic_protocol/inbound_dispatch.hpp"
#include "rithmic_protocol/logged_in_session.hpp"
#include "rithmic_protocol/market_state.hpp"
#include "rithmic_protocol/request.hpp"
#include "rithmic_protocol/session_config.hpp"
#include "rithmic_protocol/worker_command.hpp"

namespace torvelane::rithmic_protocol {

using namespace std::chrono_literals;

inline constexpr foundation::Duration READ_SLICE = 2ms;
inline constexpr std::size_t MAX_COMMANDS_PER_PASS = 4;
inline constexpr std::size_t MAX_ACTIVE_SUBSCRIPTIONS = MAX_SUBSCRIPTIONS;
inline constexpr std::uint64_t MAX_SEARCH_LIMIT = 4'096;
inline constexpr foundation::Duration MAX_BEHAVIOUR_SLEEP = 10ms;
// Messages the subscription phase may queue for the worker.
inline constexpr std::size_t MAX_SUBSCRIPTION_QUEUED = 255;
inline constexpr std::string_view DELAYED_EXCHANGE_SUFFIX = "-Delayed";

// Messages read before the worker started, taken first, oldest first.
using PendingMessages = std::deque<InboundMessage>;

struct WorkerOutcome {
  // Absent: the worker stopped and there is nothing to report.
  std::optional<FailureClassification> failure;

  static WorkerOutcome stopped() { return {}; }
  static WorkerOutcome failed(RithmicFailureClass failure_class, bool terminal) {
    return {FailureClassification{failure_class, terminal}};
  }
  static WorkerOutcome failed(SessionFailureKind kind) { return {classify_session_failure(kind)}; }
  friend bool operator==(const WorkerOutcome&, const WorkerOutcome&) = default;
};

// Where the worker's requests go. Each is written under its own deadline of
// now + request_timeout.
class RequestSink {
 public:
  virtual ~RequestSink() = default;
  virtual foundation::Result<void, SessionFailureKind> send(const RithmicRequest& request) = 0;
};

// The requests of a logged-in connection.
class ConnectionRequests final : public RequestSink {
 public:
  ConnectionRequests(RithmicConnection& connection, foundation::Duration request_timeout)
      : connection_(connection), request_timeout_(request_timeout) {}
  foundation::Result<void, SessionFailureKind> send(const RithmicRequest& request) override;

 private:
  RithmicConnection& connection_;
  foundation::Duration request_timeout_;
};

enum class SubscriptionStage : std::uint8_t {
  AwaitRemoveResponse = 0,
  AwaitRemoveDepthResponse = 1,
  AwaitAddResponse = 2,
  AwaitAddDepthResponse = 3,
  AwaitDepthSnapshot = 4,
};

enum class SubscriptionResponseKind : std::uint8_t { MarketData = 0, Depth = 1 };

struct SelectionReply {
  RithmicInstrumentEntry entry;
  std::uint64_t request_id = 0;
};

struct SubscriptionChange {
  std::optional<SelectionReply> reply;
  std::vector<RithmicInstrumentEntry> removals;
  std::vector<RithmicInstrumentEntry> additions;
  SubscriptionStage stage = SubscriptionStage::AwaitRemoveResponse;
  std::size_t index = 0;
  net::MonotonicTime deadline{};
};

enum class CatalogueRejectReason : std::uint8_t {
  SearchUnavailable = 0,
  StaleCatalogue = 1,
  UnknownRow = 2,
  SubscriptionFailed = 3,
};

// "FUTURE" ... "SYNTHETIC" for codes 0 to 9; nullopt for any other code.
std::optional<std::string_view> instrument_type_text(std::uint8_t code);

// (exchange, symbol), compared as bytes.
using CatalogueKey = std::pair<std::string, std::string>;

struct SearchPending {
  std::optional<std::string> exchange;
  std::optional<std::string> product_code;
  std::optional<std::string> instrument_type;
  std::uint64_t limit = 0;
  std::map<CatalogueKey, RithmicSearchResult> rows;
  std::uint64_t repeats = 0;
  std::uint64_t request_id = 0;
  net::MonotonicTime deadline{};
};

struct ReferencePending {
  SelectInstrument command;
  net::MonotonicTime deadline{};
};

struct CatalogueIdle {};
using CatalogueState = std::variant<CatalogueIdle, SearchPending, ReferencePending>;

struct InstrumentCatalogue {
  std::map<CatalogueKey, RithmicSearchResult> rows;
  // The request id of the search that filled it; 0 before the first.
  std::uint64_t catalogue_id = 0;
};

// `value` written with `scale` decimals, checked to read back within
// 4 x 2^-52 x max(|value|, 1), then read as the integer of its digits; only
// a result above zero. Fails for a scale above 18 and a value that is not a
// finite number above zero.
std::optional<std::int64_t> increment_from_f64(double value, std::uint8_t scale);

// The smallest scale from 0 to 18 at which `value` converts exactly as a
// price; nullopt when none does.
std::optional<std::uint8_t> exact_price_scale(double value);

// Nanoseconds since 1970 from CLOCK_REALTIME; nullopt before 1970 or past
// the signed 64-bit range.
std::optional<std::int64_t> wall_clock_unix_nanos();

struct WorkerEnvironment {
  const RithmicSessionConfig* config = nullptr;
  std::uint64_t session_generation = 0;
  // The identity every push names.
  std::uint64_t sink_generation = 0;
  std::shared_ptr<std::atomic<bool>> stop;
  CallbackSink* sink = nullptr;
  RequestSink* requests = nullptr;
  // The session's search mark: 1 while a search request is on the wire.
  std::uint8_t* request_marker = nullptr;
  foundation::Duration heartbeat_interval{};
};

// One worker run without its connection: commands, timers and the dispatch
// of one message. A returned outcome ends the run.
class SessionWorker {
 public:
  SessionWorker(const WorkerEnvironment& environment, net::MonotonicTime start);

  // Pass step 2: up to four commands, only while idle with nothing staged.
  std::optional<WorkerOutcome> take_commands(foundation::Receiver<SessionWorkerCommand>& commands);
  // One command; `take_more` is cleared when no further command may be
  // taken in this pass.
  std::optional<WorkerOutcome> handle_command(SessionWorkerCommand&& command, bool& take_more);
  // Pass step 3, at `now`; no heartbeat goes out while `pending_left`.
  std::optional<WorkerOutcome> run_timers(net::MonotonicTime now, bool pending_left);
  // The read deadline of the pass whose timers ran at `now`.
  net::MonotonicTime read_deadline(net::MonotonicTime now) const;
  // Pass steps 5 and 6 for one message taken at `now`. `from_connection`:
  // read now rather than taken from the pending messages.
  std::optional<WorkerOutcome> take_message(InboundMessage&& message, net::MonotonicTime now,
                                            bool from_connection);

  bool takes_commands() const;
  const RithmicMarketState& market_state() const { return market_; }
  const CatalogueState& catalogue_state() const { return catalogue_state_; }
  const InstrumentCatalogue& catalogue() const { return catalogue_; }
  const std::optional<SubscriptionChange>& change() const { return change_; }
  std::uint64_t messages_taken() const { return messages_; }

  // Subscription changes (`reply`: the selection that asked for it).
  std::optional<WorkerOutcome> start_subscription_change(std::vector<RithmicInstrumentEntry> wanted,
                                                         std::optional<SelectionReply> reply);
  std::optional<WorkerOutcome> step_subscription_change(SubscriptionResponseKind kind, bool accepted);

 private:
  std::optional<WorkerOutcome> send(const RithmicRequest& request);
  void restart_step_deadline();
  std::optional<WorkerOutcome> add_subscription(std::size_t index);
  std::optional<WorkerOutcome> next_addition();
  std::optional<WorkerOutcome> finish_removal();
  std::optional<WorkerOutcome> complete_subscription_change();
  std::optional<WorkerOutcome> fail_change();

  std::optional<WorkerOutcome> search(SearchInstruments&& command, bool& take_more);
  std::optional<WorkerOutcome> select(SelectInstrument&& command, bool& take_more);
  std::optional<WorkerOutcome> catalogue_message(RithmicReferenceMessage&& message);
  std::optional<WorkerOutcome> reference_answer(ReferencePending&& pending,
                                                RithmicReferenceMessage&& message);
  std::optional<WorkerOutcome> market_data(RithmicMarketMessage&& message, bool from_connection);
  std::optional<WorkerOutcome> heartbeat_answer(bool accepted);
  bool reject(std::uint64_t request_id, CatalogueRejectReason reason);

  WorkerEnvironment env_;
  foundation::Duration request_timeout_{};
  RithmicMarketState market_;
  net::MonotonicTime last_message_;
  net::MonotonicTime next_heartbeat_;
  std::optional<net::MonotonicTime> heartbeat_deadline_;
  std::uint64_t messages_ = 0;
  CatalogueState catalogue_state_;
  InstrumentCatalogue catalogue_;
  std::optional<SubscriptionChange> change_;
};

// The start's generation behaviours: nullopt when none applies to this
// generation, else the outcome the run ends with (nothing read meanwhile).
std::optional<WorkerOutcome> run_generation_behaviour(const WorkerEnvironment& environment);

// The whole run on the calling thread. The pending messages are taken before
// anything is read from the connection.
WorkerOutcome session_worker_loop(LoggedInSession& session, const RithmicSessionConfig& config,
                                  std::uint64_t session_generation, std::shared_ptr<std::atomic<bool>> stop,
                                  foundation::Receiver<SessionWorkerCommand>& commands,
                                  std::uint64_t sink_generation, CallbackSink& sink, PendingMessages pending);

// Waits for the answer of one subscription request of the driver under
// now + timeout: success when it is accepted, ProtocolViolation when not or
// on a Reject or ForcedLogout; everything else is queued in `pending`, and
// `queued` (shared by every wait of the phase) fails the wait with TimedOut
// above 255.
foundation::Result<void, SessionFailureKind> await_subscription_response(LoggedInSession& session,
                                                                         foundation::Duration timeout,
                                                                         SubscriptionResponseKind kind,
                                                                         std::size_t& queued,
                                                                         PendingMessages& pending);

}  // namespace torvelane::rithmic_protocol
