// Consumers of a running engine held against a reference model. Seeded
// random sequences of selections, suspensions and resumes, session losses,
// trade bursts that overflow a series queue, failed history fetches, views
// scrolled back before the first bar and price alerts drive the engine only
// through MarketEngineClient calls and pulls; after every step the engine is
// brought to rest and each consumer is checked against what the model says
// it must hold: a consumer in force is live, its bars are the bars of every
// trade the market printed, and every alert crossing the engine saw has
// fired once.
//
// The Rithmic provider is a stand-in with the real runtime's session rules
// (a session starts on the first non-empty subscription list, ends on the
// stop message or an empty list, and a lost connection comes back as a new
// generation); its history answers from the market's own trades.
//
// TORVELANE_MODEL_SEEDS runs that many seeds (a bounded number by default);
// TORVELANE_MODEL_FIRST_SEED starts elsewhere, to replay one seed.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "foundation/deadline.hpp"
#include "market_runtime/consumer_history.hpp"
#include "market_runtime/engine_services.hpp"
#include "market_runtime/engine_shutdown.hpp"
#include "market_runtime/engine_start.hpp"
#include "market_runtime/history_submission.hpp"
#include "market_runtime/live_publication.hpp"
#include "market_runtime/price_alert.hpp"
#include "market_runtime/price_alert_evaluation.hpp"
#include "test_runtimes.hpp"
#include "test_support/stderr_capture.hpp"

namespace torvelane::market_runtime {
namespace {

using namespace std::chrono_literals;
using market_engine::BarCadenceKind;
using market_engine::CanonicalBar;
using market_engine::SeriesDefinition;

constexpr std::int64_t NANOS = 1'000'000'000;
constexpr std::int64_t BASE = 1'705'309'200;  // Monday 2024-01-15 09:00 UTC, on the 300 s grid.
constexpr market_engine::ClientId CLIENT = 1;
constexpr std::uint64_t CONSUMERS = 3;
constexpr std::size_t STEPS = 40;
// Bar updates beyond the series queue's limit of 1024, one bar a minute.
constexpr std::int64_t BURST_MINUTES = 1100;

SeriesDefinition series_of(std::uint32_t seconds) {
  return SeriesDefinition{"rithmic", "ESZ6", "rithmic-cme", {BarCadenceKind::Seconds, seconds}, 1};
}

market_engine::ProviderInstrument es() {
  market_engine::ProviderInstrument out;
  out.provider = "rithmic";
  out.instrument_id = "ESZ6";
  out.provider_symbol = "ESZ6";
  out.entitlement_id = "rithmic-cme";
  out.display_symbol = "ESZ6";
  out.venue_id = "CME";
  out.session_generation = 1;
  out.selection_generation = 1;
  out.price_scale = 2;
  return out;
}

struct Print {
  std::int64_t seconds = 0;
  std::int64_t price = 0;
  std::int64_t quantity = 0;
};

// Every trade the market printed, whether or not a live session carried
// it; the history service answers from it.
struct Tape {
  mutable std::mutex mutex;
  std::vector<Print> prints;

  void print(Print trade) {
    std::lock_guard lock(mutex);
    prints.push_back(trade);
  }
  std::map<std::int64_t, CanonicalBar> bars(std::int64_t interval) const {
    std::lock_guard lock(mutex);
    std::map<std::int64_t, CanonicalBar> out;
    for (const Print& trade : prints) {
      const std::int64_t open = trade.seconds - trade.seconds % interval;
      auto [entry, opened] = out.try_emplace(
          open, CanonicalBar{0, open, open * NANOS, trade.price, trade.price, trade.price, trade.price, 0});
      CanonicalBar& bar = entry->second;
      bar.high = std::max(bar.high, trade.price);
      bar.low = std::min(bar.low, trade.price);
      bar.close = trade.price;
      bar.volume += trade.quantity;
    }
    return out;
  }
  // The latest page as the provider gives it: the newest closed bars within
  // the request's limit and the forming one, covered up to the newest trade.
  HistoryFetchResult page(const HistoryRequest& request) const {
    const auto by_open = bars(request.series.cadence.count);
    HistoryBatch out;
    for (const auto& [open, bar] : by_open) {
      const bool inside = request.window.kind != HistoryWindowKind::Range ||
                          (bar.exchange_timestamp >= request.window.start_nanos &&
                           bar.exchange_timestamp <= request.window.end_nanos);
      if (inside)
        out.bars.push_back(bar);
    }
    if (request.window.kind != HistoryWindowKind::Range) {
      if (request.bar_limit != 0 && out.bars.size() > request.bar_limit)
        out.bars.erase(out.bars.begin(), out.bars.end() - static_cast<std::ptrdiff_t>(request.bar_limit));
      if (!out.bars.empty()) {
        out.forming_bar = out.bars.back();
        out.bars.pop_back();
      }
      std::lock_guard lock(mutex);
      if (!prints.empty())
        out.covered_until_nanos = prints.back().seconds * NANOS;
    }
    for (std::size_t i = 0; i < out.bars.size(); ++i)
      out.bars[i].source_sequence = i + 1;
    if (auto* forming = std::get_if<CanonicalBar>(&out.forming_bar))
      forming->source_sequence = out.bars.size() + 1;
    out.price_precision = 2;
    return out;
  }
};

// What the live feed carried to the engine, in order, for the alert model:
// a trade of a session, or the end of the engine's price observations (a
// session interrupted or ended).
struct Carried {
  bool reset = false;
  std::uint64_t generation = 0;
  std::int64_t price = 0;
};

enum class Loss : std::uint8_t {
  // The connection drops and comes back as a new generation; trades printed
  // in between reach only the history.
  Reconnect,
  // The session ends without a failure; the engine asks for it again.
  Ended,
};

// The login of a started session completes: it streams.
struct Login {};

struct Control {
  std::variant<std::vector<Print>, Loss, Login> what;
};

// The stand-in's state, shared with the test.
struct Venue {
  std::mutex mutex;
  std::deque<Control> controls;
  std::vector<Print> outage;  // printed while a reconnect is under way
  std::vector<Carried> carried;
  std::atomic<std::uint64_t> events_sent{0};
  std::atomic<std::uint64_t> idle_passes{0};
  std::atomic<std::uint64_t> requests{0};
  // A session has started and its login has not completed.
  std::atomic<bool> connecting{false};

  void post(Control control) {
    std::lock_guard lock(mutex);
    controls.push_back(std::move(control));
  }
};

class ModelRithmicRuntime final : public RithmicRuntime {
 public:
  explicit ModelRithmicRuntime(std::shared_ptr<Venue> venue) : venue_(std::move(venue)) {}

  void run(RithmicRuntimeQueues& queues, EngineCommandSender& commands,
           market_engine::ReconnectDelay) override {
    queues_ = &queues;
    commands_ = &commands;
    for (;;) {
      bool worked = false;
      for (;;) {
        auto request = queues.live_requests.try_recv();
        if (!request) {
          if (request.error() == foundation::TryRecvError::Disconnected)
            return;
          break;
        }
        worked = true;
        venue_->requests.fetch_add(1);
        take(*request);
      }
      std::optional<Control> control;
      {
        std::lock_guard lock(venue_->mutex);
        if (!venue_->controls.empty()) {
          control = std::move(venue_->controls.front());
          venue_->controls.pop_front();
        }
      }
      if (control) {
        worked = true;
        apply(std::move(*control));
      }
      if (!worked) {
        venue_->idle_passes.fetch_add(1);
        std::this_thread::sleep_for(1ms);
      }
    }
  }

 private:
  void send(RithmicLiveEventKind kind, std::uint8_t failure_class = NO_FAILURE_CLASS,
            LivePayload payload = {}) {
    const std::atomic<bool> never{false};
    if (send_live_provider_event(
            queues_->live_events,
            ProviderEvent{RithmicLiveEvent{kind, failure_class, generation_, std::move(payload)}}, never,
            *commands_) == ProviderEventSend::Sent)
      venue_->events_sent.fetch_add(1);
  }
  // Streams once the test lets its login complete.
  void start_session(std::uint64_t wanted) {
    generation_ = std::max(wanted, generation_ + 1);
    sequence_ = 0;
    in_session_ = true;
    streaming_ = false;
    venue_->connecting.store(true);
    send(RithmicLiveEventKind::SessionStarted);
  }
  void end_session(std::uint8_t failure_class = NO_FAILURE_CLASS) {
    in_session_ = false;
    streaming_ = false;
    venue_->connecting.store(false);
    send(RithmicLiveEventKind::SessionEnded, failure_class);
    std::lock_guard lock(venue_->mutex);
    venue_->carried.push_back(Carried{true, generation_, 0});
  }
  void take(const LiveRequest& request) {
    const auto* list = std::get_if<RithmicSelections>(&request);
    if (list == nullptr || list->selections.empty()) {
      subscribed_ = false;
      if (in_session_)
        end_session();
      return;
    }
    subscribed_ = true;
    if (!in_session_) {
      std::uint64_t largest = 0;
      for (const MarketSelection& selection : list->selections)
        largest = std::max(largest, selection.instrument.session_generation);
      start_session(largest);
    }
  }
  void apply(Control control) {
    if (auto* prints = std::get_if<std::vector<Print>>(&control.what)) {
      for (const Print& print : *prints) {
        if (!streaming_ || !subscribed_)
          continue;
        market_engine::CanonicalTrade trade;
        trade.metadata.provider_id = "rithmic";
        trade.metadata.instrument_id = "ESZ6";
        trade.metadata.entitlement_id = "rithmic-cme";
        trade.metadata.source_sequence = ++sequence_;
        trade.metadata.revision = generation_;
        trade.metadata.exchange_unix_nanos = print.seconds * NANOS;
        trade.metadata.received_unix_nanos = print.seconds * NANOS;
        trade.trade_id = "t" + std::to_string(generation_) + "-" + std::to_string(sequence_);
        trade.price = print.price;
        trade.quantity = print.quantity;
        send(RithmicLiveEventKind::Trade, NO_FAILURE_CLASS, trade);
        std::lock_guard lock(venue_->mutex);
        venue_->carried.push_back(Carried{false, generation_, print.price});
      }
      return;
    }
    if (!in_session_)
      return;
    if (std::holds_alternative<Login>(control.what)) {
      if (!streaming_) {
        streaming_ = true;
        venue_->connecting.store(false);
        send(RithmicLiveEventKind::SessionStreaming);
      }
      return;
    }
    switch (std::get<Loss>(control.what)) {
      case Loss::Reconnect: {
        send(RithmicLiveEventKind::SessionRecovering, 6);
        {
          std::lock_guard lock(venue_->mutex);
          venue_->carried.push_back(Carried{true, generation_, 0});
        }
        start_session(0);
        return;
      }
      case Loss::Ended:
        end_session();
        return;
    }
  }

  std::shared_ptr<Venue> venue_;
  RithmicRuntimeQueues* queues_ = nullptr;
  EngineCommandSender* commands_ = nullptr;
  std::uint64_t generation_ = 0;
  std::uint64_t sequence_ = 0;
  bool in_session_ = false;
  bool streaming_ = false;
  bool subscribed_ = false;
};

// Answers from the tape, failing as many fetches as the test arms.
class TapeHistory final : public HistoryProvider {
 public:
  TapeHistory(std::shared_ptr<Tape> tape, std::shared_ptr<std::atomic<int>> failures)
      : tape_(std::move(tape)), failures_(std::move(failures)) {}
  HistoryFetchResult fetch_history(const HistoryRequest& request) const override {
    for (int armed = failures_->load(); armed > 0;) {
      if (failures_->compare_exchange_weak(armed, armed - 1))
        return foundation::fail(std::string("gateway timed out"));
    }
    return tape_->page(request);
  }

 private:
  std::shared_ptr<Tape> tape_;
  std::shared_ptr<std::atomic<int>> failures_;
};

// What the coordinator holds of history work and live events, read by the
// test to know when the engine is at rest. The program's own services run
// unchanged; these only count and look.
struct Rest {
  // Live events the coordinator has not taken yet (some it drops: those of
  // a session it stopped for idleness).
  std::atomic<std::size_t> events_waiting{0};
  std::atomic<std::uint64_t> completions{0};
  std::atomic<bool> history_busy{false};
  std::atomic<bool> retry_waiting{false};
};

class WatchedServices final : public EngineServices {
 public:
  explicit WatchedServices(std::shared_ptr<Rest> rest) : rest_(std::move(rest)) {}

  void run_due_work(EngineCoordinator& c, HistoryCompletion completion) override {
    EngineServices::run_due_work(c, std::move(completion));
    rest_->completions.fetch_add(1);
  }
  // Called once every loop iteration, after the events and publications.
  void reconcile_live_workers(EngineCoordinator& c) override {
    EngineServices::reconcile_live_workers(c);
    const bool retrying =
        std::any_of(c.history_retries.begin(), c.history_retries.end(),
                    [](const auto& entry) { return entry.second.attempts <= HISTORY_RETRY_ATTEMPTS_MAX; });
    rest_->retry_waiting.store(retrying);
    const auto rithmic = c.providers.find(market_engine::RITHMIC_PROVIDER);
    rest_->events_waiting.store(rithmic == c.providers.end() || rithmic->second.live_events == nullptr
                                    ? 0
                                    : rithmic->second.live_events->size());
    rest_->history_busy.store(retrying || !c.history_in_flight.empty() || !c.history_queued.empty() ||
                              c.rithmic_selections_pending.has_value());
  }

 private:
  std::shared_ptr<Rest> rest_;
};

// What a consumer holds as a chart would: its last snapshot with the
// updates since, its last realtime state, the alerts fired to it. A chart
// takes a snapshot of the session it shows only when it ends at or past the
// bars it holds, with a later delivery, and drops an update below its
// newest bar: the engine must number bars so that both hold.
struct Held {
  std::map<std::int64_t, CanonicalBar> bars;
  std::uint32_t phase = 0;
  std::string status;
  std::vector<std::string> fired;
  // The chart's place in the stream of its selection.
  std::uint64_t selection = 0;
  std::uint64_t session = 0;
  std::uint64_t delivery = 0;
  std::uint64_t last = 0;
  // An update past the newest bar but one: the chart would stop and ask for
  // a snapshot, which the engine never has to make it do.
  std::optional<std::string> gap;

  void take(const OutboxEvent& event) {
    if (const auto* snapshot = std::get_if<market_engine::SnapshotPublication>(&event.payload)) {
      take_snapshot(*snapshot);
    } else if (const auto* update = std::get_if<market_engine::BarUpdate>(&event.payload)) {
      take_update(*update);
    } else if (const auto* state = std::get_if<RealtimeState>(&event.payload)) {
      phase = state->phase;
      status = state->status_text.value_or("");
    } else if (const auto* alert = std::get_if<FiredPriceAlert>(&event.payload)) {
      fired.push_back(alert->identity);
    }
  }

 private:
  void take_snapshot(const market_engine::SnapshotPublication& publication) {
    if (publication.generation != selection) {
      // A new selection starts the chart afresh.
      selection = publication.generation;
      session = delivery = last = 0;
      gap.reset();
    }
    const auto span = publication.snapshot->bar_span();
    if (span.empty())
      return;
    const std::uint64_t generation = publication.snapshot->generation;
    const std::uint64_t end = span.back().source_sequence;
    const std::uint64_t at = publication.delivery_sequence;
    const bool newer = generation > session || (generation == session && at >= delivery && end >= last &&
                                                (at > delivery || end > last));
    if (!newer)
      return;
    bars.clear();
    for (const auto& bar : span)
      bars.insert_or_assign(bar.open_time, bar);
    session = generation;
    delivery = at;
    last = end;
    gap.reset();
  }

  void take_update(const market_engine::BarUpdate& update) {
    if (update.generation != selection || update.provider_generation != session ||
        update.delivery_sequence <= delivery || gap)
      return;
    const std::uint64_t sequence = update.bar.source_sequence;
    if (sequence < last)
      return;
    if (sequence > last + 1) {
      gap = "bar " + std::to_string(sequence) + " after bar " + std::to_string(last);
      return;
    }
    bars.insert_or_assign(update.bar.open_time, update.bar);
    delivery = update.delivery_sequence;
    last = sequence;
  }
};

std::string described(const CanonicalBar& bar) {
  return std::to_string(bar.open_time - BASE) + "s " + std::to_string(bar.open) + " " +
         std::to_string(bar.high) + " " + std::to_string(bar.low) + " " + std::to_string(bar.close) + " v" +
         std::to_string(bar.volume);
}

// A consumer's one alert.
struct ModelAlert {
  std::string identity;
  std::int64_t price = 0;
  PriceAlertCondition condition = PriceAlertCondition::Crossing;
  PriceAlertFrequency frequency = PriceAlertFrequency::OnlyOnce;
  bool armed = true;
  std::optional<std::int64_t> observed;
};

// The last three bars, oldest first.
std::string newest(const std::map<std::int64_t, CanonicalBar>& bars) {
  std::string out;
  auto from = bars.end();
  for (int i = 0; i < 3 && from != bars.begin(); ++i)
    --from;
  for (; from != bars.end(); ++from)
    out += "[" + described(from->second) + "]";
  return out;
}

// The model's consumer.
struct Consumer {
  market_engine::ConsumerId id = 0;
  std::uint32_t seconds = 60;
  std::uint64_t generation = 0;
  bool suspended = false;
  std::optional<ModelAlert> alert;
  std::vector<std::string> expected_fires;
  bool fired_since_pull = false;
  Held held;
};

std::uint64_t setting(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0')
    return fallback;
  return std::strtoull(text, nullptr, 10);
}

class Episode {
 public:
  explicit Episode(std::uint64_t seed) : random_(seed) {
    EngineProvider rithmic;
    rithmic.history = std::make_unique<TapeHistory>(tape_, failures_);
    rithmic.runtimes.rithmic = std::make_unique<ModelRithmicRuntime>(venue_);
    auto started = start_market_engine(std::move(rithmic), testing::idle_hyperliquid(), spawn_worker_thread,
                                       std::make_unique<WatchedServices>(rest_));
    if (!started) {
      ADD_FAILURE() << started.error();
      return;
    }
    client_.emplace(std::move(started).value());
    EXPECT_TRUE(client_->attach_client(CLIENT));
    EXPECT_TRUE(client_->install_provider_instrument(es()));
    // Forty minutes of market before anyone looks.
    for (std::int64_t second = 5; second < 40 * 60; second += 37)
      print(second);
  }
  ~Episode() {
    if (client_) {
      EXPECT_TRUE(shutdown_market_engine(*client_, {5, 0}));
    }
  }

  // Runs the seed's steps, checking after each; false after the first
  // step that leaves a consumer wrong.
  bool play() {
    if (!client_)
      return false;
    for (std::uint64_t id = 1; id <= CONSUMERS; ++id) {
      Consumer& consumer = consumers_[id];
      consumer.id = id;
      if (!call("register " + std::to_string(id), client_->register_consumer(CLIENT, 1, id)))
        return false;
      select(consumer, pick({60u, 300u}));
    }
    if (!settle_and_check())
      return false;
    for (std::size_t step = 0; step < STEPS; ++step) {
      if (!act())
        return false;
      if (!settle_and_check())
        return false;
    }
    return true;
  }

  std::string story() const {
    std::string out;
    for (const std::string& line : log_)
      out += "  " + line + "\n";
    return out;
  }

 private:
  template <typename T>
  T pick(std::initializer_list<T> choices) {
    std::uniform_int_distribution<std::size_t> at(0, choices.size() - 1);
    return *(choices.begin() + static_cast<std::ptrdiff_t>(at(random_)));
  }
  int between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

  bool call(const std::string& what, const StatusReply& reply) {
    log_.push_back(what + (reply ? "" : " -> refused: " + reply.error()));
    if (!reply)
      ADD_FAILURE() << what << " was refused: " << reply.error();
    return static_cast<bool>(reply);
  }

  // A trade `seconds` after BASE at the walk's next price.
  Print print(std::int64_t seconds) {
    price_ = std::clamp<std::int64_t>(price_ + between(-3, 3), 10'000, 10'200);
    const Print trade{BASE + seconds, price_, between(1, 3)};
    tape_->print(trade);
    clock_ = std::max(clock_, seconds);
    return trade;
  }

  void select(Consumer& consumer, std::uint32_t seconds) {
    consumer.seconds = seconds;
    consumer.generation += 1;
    (void)call("consumer " + std::to_string(consumer.id) + " selects " + std::to_string(seconds) + " s",
               client_->select_series(CLIENT, consumer.id, consumer.generation, series_of(seconds),
                                      market_engine::STREAM_BARS));
  }

  bool act() {
    int roll = between(0, 105);
    if (venue_->connecting.load()) {
      // No trade while a login is under way: the feed could not carry it,
      // and a history answered before it could not hold it.
      if (roll < 10 || (roll >= 34 && roll < 66)) {
        log_.push_back("the login completes");
        venue_->post(Control{Login{}});
        return true;
      }
    }
    Consumer& consumer = consumers_[static_cast<std::uint64_t>(between(1, static_cast<int>(CONSUMERS)))];
    const std::string who = "consumer " + std::to_string(consumer.id);
    if (roll >= 100)
      return scroll_back(consumer);
    if (roll < 14) {
      select(consumer, pick({60u, 300u}));
      return true;
    }
    if (roll < 34) {
      consumer.suspended = !consumer.suspended;
      return call(who + (consumer.suspended ? " suspends" : " resumes"),
                  client_->set_consumer_flag(CLIENT, consumer.id, consumer.suspended ? 1 : 0));
    }
    if (roll < 62) {
      const int count = between(1, 12);
      std::vector<Print> prints;
      for (int i = 0; i < count; ++i)
        prints.push_back(print(clock_ + between(3, 50)));
      log_.push_back(std::to_string(count) + " trades to " + std::to_string(clock_) + " s");
      venue_->post(Control{std::move(prints)});
      return true;
    }
    if (roll < 66 && clock_ < 8000 * 60) {
      std::vector<Print> prints;
      const std::int64_t from = clock_ - clock_ % 60 + 60;
      for (std::int64_t minute = 0; minute < BURST_MINUTES; ++minute)
        prints.push_back(print(from + minute * 60 + between(1, 58)));
      log_.push_back("a burst of " + std::to_string(BURST_MINUTES) + " minutes to " + std::to_string(clock_) +
                     " s");
      venue_->post(Control{std::move(prints)});
      return true;
    }
    if (roll < 78) {
      const Loss loss = pick({Loss::Reconnect, Loss::Ended});
      log_.push_back(loss == Loss::Reconnect ? "the connection drops and comes back" : "the session ends");
      if (loss == Loss::Reconnect) {
        // Trades the live feed misses while the connection is down, on the
        // tape before the new session can ask for its history.
        for (int i = between(0, 4); i > 0; --i)
          (void)print(clock_ + between(3, 40));
      }
      venue_->post(Control{loss});
      return true;
    }
    if (roll < 88) {
      const int count = between(1, 2);
      failures_->store(count);
      log_.push_back("the next " + std::to_string(count) + " history fetches fail");
      return true;
    }
    if (consumer.alert && between(0, 1) == 0) {
      // Without alerts nothing but demand keeps the session up.
      if (!call(who + " clears its alerts", client_->replace_price_alerts(CLIENT, consumer.id, {})))
        return false;
      consumer.alert.reset();
      // With the instrument's last alert the engine forgets its last price.
      if (std::none_of(consumers_.begin(), consumers_.end(),
                       [](const auto& entry) { return entry.second.alert.has_value(); }))
        last_price_.reset();
      return true;
    }
    // An alert a few ticks from the last price, crossed by a later move or not.
    const std::int64_t at = price_ + pick({-4, -2, 2, 4});
    const std::string identity = "a" + std::to_string(++alerts_);
    PriceAlert alert;
    alert.instrument = es();
    alert.identity = identity;
    alert.price = at;
    alert.frequency =
        pick({PriceAlertFrequency::OnlyOnce, PriceAlertFrequency::OnlyOnce, PriceAlertFrequency::EveryTime});
    alert.condition = pick({PriceAlertCondition::Crossing, PriceAlertCondition::CrossingUp,
                            PriceAlertCondition::CrossingDown, PriceAlertCondition::GreaterThan,
                            PriceAlertCondition::LessThan});
    if (!call(who + " sets alert " + identity + " at " + std::to_string(at) + " (condition " +
                  std::to_string(static_cast<int>(alert.condition)) +
                  (alert.frequency == PriceAlertFrequency::EveryTime ? ", every time)" : ", once)"),
              client_->replace_price_alerts(CLIENT, consumer.id, {alert})))
      return false;
    consumer.alert =
        ModelAlert{identity,        at,   alert.condition,
                   alert.frequency, true, last_price_ ? std::optional(last_price_->second) : std::nullopt};
    return true;
  }

  // The view moves back from the consumer's first bar, often to before the
  // first trade: the older history is what the tape holds there, or nothing
  // but the first bar itself.
  bool scroll_back(const Consumer& consumer) {
    const std::int64_t first = consumer.held.bars.empty() ? BASE : consumer.held.bars.begin()->first;
    const std::int64_t start = first - between(1, 400) * consumer.seconds;
    const std::int64_t end = start + between(30, 200) * consumer.seconds;
    return call("consumer " + std::to_string(consumer.id) + " views " + std::to_string(start - BASE) +
                    " s to " + std::to_string(end - BASE) + " s",
                client_->request_visible_history(CLIENT, consumer.id, consumer.generation, start * NANOS,
                                                 end * NANOS));
  }

  // Until nothing moves: the stand-in has nothing left to do, the
  // coordinator has taken every event it sent, and no history request or
  // retry is outstanding.
  bool settle() {
    const auto deadline = foundation::Deadline::after(30s);
    std::optional<std::array<std::uint64_t, 3>> previous;
    while (!deadline.expired()) {
      const std::uint64_t passes = venue_->idle_passes.load();
      if (!client_->provider_states())
        break;
      while (venue_->idle_passes.load() < passes + 2 && !deadline.expired())
        std::this_thread::sleep_for(200us);
      if (!client_->provider_states())
        break;
      const std::array<std::uint64_t, 3> now{venue_->events_sent.load(), rest_->completions.load(),
                                             venue_->requests.load()};
      const bool quiet = rest_->events_waiting.load() == 0 && !rest_->history_busy.load();
      if (quiet && previous == now)
        return true;
      previous = quiet ? std::optional(now) : std::nullopt;
      std::this_thread::sleep_for(rest_->retry_waiting.load() ? 20ms : 1ms);
    }
    ADD_FAILURE() << "the engine did not come to rest: " << rest_->events_waiting.load()
                  << " live events waiting, history " << (rest_->history_busy.load() ? "busy" : "idle");
    return false;
  }

  void pull() {
    for (;;) {
      std::vector<ConsumerCredit> credits;
      for (const auto& [id, consumer] : consumers_)
        credits.push_back(ConsumerCredit{id, 4096});
      auto pulled = client_->pull_pushed_events(CLIENT, credits);
      ASSERT_TRUE(pulled) << pulled.error();
      if (pulled.value().empty())
        return;
      for (const auto& event : pulled.value()) {
        if (auto found = consumers_.find(event.consumer); found != consumers_.end())
          found->second.held.take(event.event);
      }
    }
  }

  // The alert model, by the engine's observation rules: while an alert of
  // the instrument is armed, each trade the feed carried becomes the
  // instrument's last price and every alert's observation; a trade of the
  // session of the previous one that crosses an armed alert from its
  // observation fires it once. A new alert starts from the last price; an
  // interrupted or ended session leaves nothing observed.
  void follow_alerts() {
    std::vector<Carried> carried;
    {
      std::lock_guard lock(venue_->mutex);
      carried.swap(venue_->carried);
    }
    for (const Carried& entry : carried) {
      if (entry.reset) {
        last_price_.reset();
        for (auto& [id, consumer] : consumers_) {
          if (consumer.alert)
            consumer.alert->observed.reset();
        }
        continue;
      }
      const bool armed = std::any_of(consumers_.begin(), consumers_.end(), [](const auto& entry_of) {
        return entry_of.second.alert && entry_of.second.alert->armed;
      });
      if (!armed)
        continue;
      const bool rearm = !last_price_ || last_price_->first != entry.generation;
      last_price_ = std::pair{entry.generation, entry.price};
      for (auto& [id, consumer] : consumers_) {
        if (!consumer.alert)
          continue;
        ModelAlert& alert = *consumer.alert;
        const std::optional<std::int64_t> previous = rearm ? std::nullopt : alert.observed;
        alert.observed = entry.price;
        if (alert.armed && previous &&
            price_alert_crossed(alert.condition, *previous, entry.price, alert.price)) {
          alert.armed = alert.frequency == PriceAlertFrequency::EveryTime;
          // Fired again before a pull, an alert is queued once.
          if (!consumer.fired_since_pull) {
            consumer.fired_since_pull = true;
            consumer.expected_fires.push_back(alert.identity);
          }
        }
      }
    }
  }

  bool settle_and_check() {
    if (!settle())
      return false;
    pull();
    follow_alerts();
    for (auto& [id, consumer] : consumers_)
      consumer.fired_since_pull = false;
    const auto tape_60 = tape_->bars(60);
    const auto tape_300 = tape_->bars(300);
    bool good = true;
    for (auto& [id, consumer] : consumers_) {
      SCOPED_TRACE("consumer " + std::to_string(id));
      Held& held = consumer.held;
      if (held.fired != consumer.expected_fires) {
        ADD_FAILURE() << "fired alerts " << testing_list(held.fired) << ", expected "
                      << testing_list(consumer.expected_fires);
        good = false;
      }
      // Nothing is live before the login completes.
      if (consumer.suspended || venue_->connecting.load())
        continue;
      if (held.gap) {
        ADD_FAILURE() << consumer.seconds << " s series: a chart would stop at " << *held.gap;
        good = false;
        continue;
      }
      if (held.phase != SERIES_LIVE) {
        ADD_FAILURE() << consumer.seconds << " s series in phase " << held.phase << " (\"" << held.status
                      << "\"), not live";
        good = false;
        continue;
      }
      const auto& tape = consumer.seconds == 60 ? tape_60 : tape_300;
      // The newest bars of the latest history page at least, and from the
      // consumer's first bar on, every bar of the tape as the trades made it.
      const std::size_t least = std::min<std::size_t>(tape.size(), LATEST_BAR_LIMIT);
      const auto oldest_required = std::prev(tape.end(), static_cast<std::ptrdiff_t>(least));
      if (held.bars.empty() || (least > 0 && held.bars.begin()->first > oldest_required->first)) {
        ADD_FAILURE() << consumer.seconds << " s series live on " << held.bars.size() << " bars from "
                      << (held.bars.empty() ? std::string("nothing") : described(held.bars.begin()->second))
                      << "; the tape has " << tape.size() << " from " << described(tape.begin()->second);
        good = false;
        continue;
      }
      for (auto expected = tape.lower_bound(held.bars.begin()->first), shown = held.bars.cbegin();
           expected != tape.end() || shown != held.bars.cend();) {
        const bool missing =
            shown == held.bars.cend() || (expected != tape.end() && expected->first < shown->first);
        const bool extra = !missing && (expected == tape.end() || shown->first < expected->first);
        if (missing || extra || described(expected->second) != described(shown->second)) {
          ADD_FAILURE() << consumer.seconds << " s series: shows "
                        << (shown == held.bars.cend() || missing ? std::string("nothing")
                                                                 : described(shown->second))
                        << " where the trades made "
                        << (expected == tape.end() || extra ? std::string("nothing")
                                                            : described(expected->second))
                        << "; " << held.bars.size() << " bars shown from "
                        << described(held.bars.begin()->second) << ", newest " << newest(held.bars)
                        << "; newest made " << newest(tape);
          good = false;
          break;
        }
        ++expected;
        ++shown;
      }
    }
    return good;
  }

  static std::string testing_list(const std::vector<std::string>& names) {
    std::string out = "[";
    for (const std::string& name : names)
      out += (out.size() > 1 ? " " : "") + name;
    return out + "]";
  }

  std::mt19937_64 random_;
  std::shared_ptr<Tape> tape_ = std::make_shared<Tape>();
  std::shared_ptr<Venue> venue_ = std::make_shared<Venue>();
  std::shared_ptr<Rest> rest_ = std::make_shared<Rest>();
  std::shared_ptr<std::atomic<int>> failures_ = std::make_shared<std::atomic<int>>(0);
  std::optional<MarketEngineClient> client_;
  std::map<market_engine::ConsumerId, Consumer> consumers_;
  std::vector<std::string> log_;
  std::int64_t clock_ = 0;
  std::int64_t price_ = 10'100;
  std::uint64_t alerts_ = 0;
  // The instrument's last price as the alerts saw it, with its session.
  std::optional<std::pair<std::uint64_t, std::int64_t>> last_price_;
};

TEST(ConsumerModelTest, EveryConsumerHoldsWhatTheModelSaysAfterEveryStep) {
  const std::uint64_t first = setting("TORVELANE_MODEL_FIRST_SEED", 1);
  const std::uint64_t seeds = setting("TORVELANE_MODEL_SEEDS", 4);
  for (std::uint64_t seed = first; seed < first + seeds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    test_support::StderrCapture engine_lines;
    Episode run(seed);
    if (!run.play())
      ADD_FAILURE() << "seed " << seed << " went wrong after:\n" << run.story();
  }
}

}  // namespace
}  // namespace torvelane::market_runtime
