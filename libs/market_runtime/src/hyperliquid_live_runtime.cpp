/*
 * Keeps a Hyperliquid stream connection open for as long as the engine wants data, and turns what
 * arrives into provider events. run() loops on the calling thread: it waits for a subscription
 * request, connects, streams, and then backs off or reconnects at once. Within a session one loop
 * takes requests, sends pings and reads frames in turn, so the thread's own state needs no lock;
 * the stop flag, the generation and the queues are what it shares through the context. Each event
 * carries the session generation, which rises from one connection to the next until it reaches its
 * largest value.
 */
#include "market_runtime/hyperliquid_live_runtime.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "hyperliquid_market/candles.hpp"
#include "hyperliquid_market/hyperliquid_socket.hpp"
#include "hyperliquid_market/live_subscriptions.hpp"
#include "hyperliquid_market/stream_frame.hpp"
#include "hyperliquid_market/stream_requests.hpp"
#include "hyperliquid_market/trades.hpp"
#include "market_engine/text_rules.hpp"
#include "market_runtime/hyperliquid_book_payloads.hpp"
#include "market_runtime/provider_event_handling.hpp"

namespace torvelane::market_runtime {

namespace {

namespace hl = hyperliquid_market;
using Clock = foundation::MonotonicClock;
using Kind = HyperliquidLiveEventKind;
using FrameKind = hl::HyperliquidStreamFrame::Kind;

// The read of a runtime that has no read wake: nothing can end it early, so
// it is kept short for the requests and the stop to be seen.
constexpr std::chrono::milliseconds READ_SLICE{2};
constexpr std::int64_t NANOS_PER_MILLI = 1'000'000;
// With nothing wanted the thread sleeps on the request queue, and this is the longest it goes
// without another look at the stop flag.
constexpr std::chrono::seconds COMMAND_WAIT{1};
constexpr std::chrono::milliseconds BACKOFF_SLICE{50};
// Used for candles whose coin is not in the subscription tables. Trades of such a coin are refused
// instead, as they need the instrument's ids.
constexpr std::uint8_t UNKNOWN_COIN_SCALE = 8;
constexpr std::uint32_t MALFORMED_FRAME_LIMIT = 100;
// A session that streamed this long shows the service reachable again: the
// backoff starts over.
constexpr std::chrono::seconds HEALTHY_SESSION{30};
constexpr std::size_t SERVICE_TEXT_BYTES = 256;
// Distinct service texts written per connection; a peer that makes up new
// ones without end is not given the whole diagnostics stream.
constexpr std::size_t SERVICE_TEXTS_PER_CONNECTION = 64;

std::int64_t wall_clock_nanos() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  // A clock before 1970 yields no usable receive time either way.
  return nanos <= 0 ? std::numeric_limits<std::int64_t>::max() : nanos;
}

Clock::duration reconnect_duration(market_engine::ReconnectDelay delay) {
  using std::chrono::nanoseconds;
  // The bound lies one below the clock's largest whole second, which leaves room to add the
  // nanosecond part without overflow. Longer delays become the largest duration, which the later
  // arithmetic treats as a ceiling.
  constexpr std::uint64_t kMaxSeconds =
      static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::seconds>(Clock::duration::max()).count()) -
      1;
  if (delay.seconds >= kMaxSeconds)
    return Clock::duration::max();
  return std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(delay.seconds) +
                                                     nanoseconds(delay.nanoseconds));
}

// What the pane says about a failed connection attempt.
std::string_view connect_failure_status(std::string_view adapter_text) {
  // The adapter's texts are compared whole, so connect() has to pass them on unchanged. A text
  // that matches none of them gets the general status.
  if (adapter_text == hl::text::SOCKET_RESOLUTION_FAILED)
    return HYPERLIQUID_HOST_UNRESOLVED;
  if (adapter_text == hl::text::SOCKET_CONNECT_FAILED)
    return HYPERLIQUID_CONNECTION_REFUSED;
  if (adapter_text == hl::text::SOCKET_HANDSHAKE_FAILED || adapter_text == hl::text::TLS_SETUP_FAILED)
    return HYPERLIQUID_HANDSHAKE_FAILED;
  return HYPERLIQUID_CONNECTION_FAILED;
}

// The text as one line: control characters, the reverse solidus and bytes
// that are not UTF-8 become escapes, and the line stops before an escape or
// character that would take it past `limit` bytes.
std::string escaped_line_text(std::string_view text, std::size_t limit) {
  std::string out;
  while (!text.empty()) {
    const auto scalar = market_engine::decode_utf8(text);
    std::string piece;
    // Validity is tested first, since the value of a failed decode means nothing. An escape takes
    // four bytes, so a tab comes out as \x09.
    if (!scalar.valid || scalar.value < 0x20 || (scalar.value >= 0x7F && scalar.value <= 0x9F)) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(text.front()));
      piece = escape;
    } else if (scalar.value == '\\') {
      piece = "\\\\";
    } else {
      piece.assign(text.substr(0, scalar.length));
    }
    // With a limit of 256 and 254 bytes written, a four-byte escape would reach 258 and the line
    // ends there. Shorter pieces further on are not tried, so the result stands for an unbroken
    // start of the text.
    if (out.size() + piece.size() > limit)
      break;
    out += piece;
    // After a failed decode just one byte is skipped, so a valid character right behind a bad byte
    // is still found.
    text.remove_prefix(scalar.valid ? scalar.length : 1);
  }
  return out;
}

// What the engine wants streamed, in the form that reconciling takes.
struct WantedLists {
  std::vector<hl::HyperliquidCandleStream> candles;
  std::vector<hl::HyperliquidLiveInstrument> trades;
  std::vector<hl::HyperliquidLiveInstrument> books;

  // Lets a repeated request with the same lists pass without a reconcile. Order counts: the same
  // entries in another order compare as different.
  friend bool operator==(const WantedLists&, const WantedLists&) = default;
};

hl::HyperliquidLiveInstrument live_instrument(const LiveSubscription& subscription) {
  return {subscription.provider_symbol, subscription.instrument_id, subscription.entitlement_id,
          subscription.price_scale, subscription.quantity_scale};
}

WantedLists wanted_lists(const HyperliquidSubscriptionState& state) {
  WantedLists lists;
  lists.candles.reserve(state.candles.size());
  for (const CandleSubscription& candle : state.candles)
    lists.candles.push_back({candle.provider_symbol, candle.instrument_id, candle.entitlement_id,
                             candle.price_scale, candle.quantity_scale, candle.interval});
  lists.trades.reserve(state.instruments.size());
  for (const LiveSubscription& instrument : state.instruments)
    lists.trades.push_back(live_instrument(instrument));
  lists.books.reserve(state.order_books.size());
  for (const LiveSubscription& book : state.order_books)
    lists.books.push_back(live_instrument(book));
  return lists;
}

// The state of one connection, dropped with it.
struct LiveSession {
  Clock::time_point last_received;
  Clock::time_point last_ping_sent;
  // Set when a ping goes out and cleared by the pong frame. While it is set no further ping is
  // sent, and the idle limit alone decides when the session is given up.
  std::optional<Clock::time_point> ping_outstanding_since;
  // Starts empty with each connection, so the first reconcile asks for everything wanted again.
  hl::HyperliquidSubscriptionTables subscriptions;
  // Number of the next trade to arrive. It restarts at 1 with each connection, so trade numbers
  // have to be read together with the session generation.
  std::uint64_t next_trade_sequence = 1;
  std::uint32_t malformed_frames = 0;
  std::set<std::string, std::less<>> service_texts;
};

// Tells the caller how far to unwind: go on reading, drop this connection and let run() decide
// about the next, or end run() altogether.
enum class Flow : std::uint8_t { Continue, LeaveSession, EndThread };

class LiveThread {
 public:
  LiveThread(const HyperliquidLiveSettings& settings, HyperliquidProviderContext& context)
      : settings_(settings), context_(context) {}

  void run() {
    // Picks up at the generation the context already holds. Zero is raised to 1, so no session
    // runs under generation 0.
    generation_ = context_.session_generation->load(std::memory_order_acquire);
    if (generation_ == 0)
      generation_ = 1;
    while (!stopping()) {
      if (drain_commands_waiting() == Flow::EndThread)
        return;
      if (waiting_) {
        // A timeout just leads back to the stop check, while a disconnected queue ends the thread,
        // as no request can come any more.
        auto request = context_.live_requests.recv_timeout(COMMAND_WAIT);
        if (request)
          apply(std::move(request).value());
        else if (request.error() == foundation::RecvError::Disconnected)
          return;
        continue;
      }

      // The engine may be ahead of the local count: after session 5 the count stands at 6, and if
      // the engine asked for 8 the next session runs as 8. The number is published before
      // SessionStarted goes out, so a consumer of that event finds it in place.
      generation_ = std::max(generation_, engine_generation_);
      context_.session_generation->store(generation_, std::memory_order_release);
      if (!send(Kind::SessionStarted))
        return;
      bool retry_immediately = false;
      std::string failure;
      auto socket = connect(failure);
      if (!socket) {
        if (stopping())
          return;
        if (!send(Kind::SessionRecovering, std::string(connect_failure_status(failure))))
          return;
      } else if (run_session(*socket, retry_immediately) == Flow::EndThread) {
        return;
      }
      // Lets go of the connection before the wait, so that it is not held through the backoff.
      socket.reset();
      // Must be worked out before the reset below. A session that never began to stream has no
      // start time and counts as a failure, however long it lasted.
      const bool healthy = streaming_since_ && Clock::now() - *streaming_since_ >= HEALTHY_SESSION;
      streaming_since_.reset();
      // A session the engine stopped did not fail: it leaves the backoff as
      // it was, so that tab switches never lengthen the next real retry.
      if (!retry_immediately)
        failures_ = healthy ? 0 : std::min(failures_ + 1, RECONNECT_DOUBLINGS_MAX + 1);

      if (stopping())
        return;
      if (!send(Kind::SessionEnded))
        return;
      // Moves on only after SessionEnded was sent, so that event still bears the number of the
      // session it closes. At the largest value the count stays put and does not wrap to 0.
      if (generation_ != std::numeric_limits<std::uint64_t>::max())
        ++generation_;
      if (retry_immediately)
        continue;
      back_off();
    }
  }

 private:
  bool stopping() const { return context_.stop->load(std::memory_order_acquire); }

  // False when the thread must end: the engine stops or the queue is gone.
  bool send(Kind kind, LivePayload payload = {}) {
    // The generation is stamped at the moment of sending, so it must not change while events of a
    // session are still to be sent.
    ProviderEvent event{HyperliquidLiveEvent{kind, generation_, std::move(payload)}};
    return send_live_provider_event(context_.live_events, std::move(event), *context_.stop,
                                    context_.commands) == ProviderEventSend::Sent;
  }

  // Requests are applied in the order they arrived and the last one decides: a state followed by a
  // stop leaves the thread waiting, a stop followed by a state lets it connect.
  void apply(LiveRequest request) {
    if (auto* state = std::get_if<HyperliquidSubscriptionState>(&request)) {
      wanted_ = wanted_lists(*state);
      engine_generation_ = state->session_generation;
      waiting_ = false;
    } else if (std::holds_alternative<LiveStop>(request)) {
      waiting_ = true;
    }
  }

  // Takes in all queued requests before a connection is tried, so a burst of them leads to one
  // connection with the newest lists.
  Flow drain_commands_waiting() {
    for (;;) {
      auto request = context_.live_requests.try_recv();
      if (!request)
        return Flow::Continue;
      apply(std::move(request).value());
    }
  }

  std::optional<hl::HyperliquidSocket> connect(std::string& failure) {
    auto socket =
        settings_.anchors != nullptr
            ? hl::HyperliquidSocket::connect(settings_.url, settings_.connect_timeout, context_.stop,
                                             *settings_.anchors)
            : hl::HyperliquidSocket::connect(settings_.url, settings_.connect_timeout, context_.stop);
    if (!socket) {
      failure = socket.error().text();
      return std::nullopt;
    }
    return std::move(socket).value();
  }

  void back_off() {
    // Relies on failures_ having been updated for the session just ended.
    const auto delay = hyperliquid_reconnect_delay(reconnect_duration(context_.reconnect_delay), failures_);
    const auto start = Clock::now();
    // A sum past the clock's range becomes the latest time point, so a huge delay waits until the
    // stop and does not wrap into the past.
    const auto deadline =
        start.time_since_epoch() > Clock::duration::max() - delay ? Clock::time_point::max() : start + delay;
    while (!stopping()) {
      const auto now = Clock::now();
      if (now >= deadline)
        return;
      // Sleeping in short slices lets a stop end the wait within about 50 ms. Requests are not
      // read here; they are taken up when the wait is over.
      std::this_thread::sleep_for(std::min<Clock::duration>(deadline - now, BACKOFF_SLICE));
    }
  }

  // Brings the subscriptions of this connection in line with wanted_. The session's table is
  // passed along as the record of what the connection already has, so it must belong to the same
  // socket.
  hl::HyperliquidResult<void> reconcile(hl::HyperliquidSocket& socket, LiveSession& session) {
    const hl::HyperliquidTextSender sender = [&socket](std::string_view text) {
      return socket.send_text(text);
    };
    return hl::reconcile_hyperliquid_subscriptions(sender, wanted_.candles, wanted_.trades, wanted_.books,
                                                   session.subscriptions);
  }

  Flow run_session(hl::HyperliquidSocket& socket, bool& retry_immediately) {
    LiveSession session;
    const auto connected = Clock::now();
    session.last_received = connected;
    // Dating the last ping one interval back makes the first one due at once. If the clock has not
    // yet run that long, the connect time is used and the first ping follows after a full
    // interval.
    session.last_ping_sent = connected.time_since_epoch() >= settings_.ping_interval
                                 ? connected - settings_.ping_interval
                                 : connected;
    socket.set_read_wake(context_.read_wake);
    // Subscriptions go out before the session is announced as streaming. A failure here leaves
    // streaming_since_ empty, so the attempt lengthens the backoff.
    if (!reconcile(socket, session))
      return Flow::LeaveSession;
    if (!send(Kind::SessionStreaming))
      return Flow::EndThread;
    streaming_since_ = Clock::now();

    for (;;) {
      if (stopping()) {
        socket.shutdown();
        return Flow::EndThread;
      }

      // The queue is emptied before anything is acted on, so several changes cost one reconcile.
      // wanted_after_stop records whether a state came after the last stop: for stop then state it
      // is true, for state then stop it is false.
      bool changed = false;
      bool stopped = false;
      bool wanted_after_stop = false;
      for (;;) {
        auto request = context_.live_requests.try_recv();
        if (!request)
          break;
        if (auto* state = std::get_if<HyperliquidSubscriptionState>(&*request)) {
          WantedLists lists = wanted_lists(*state);
          if (!(lists == wanted_)) {
            changed = true;
            // Stored even when a stop is in the same batch, because the next session subscribes
            // from wanted_.
            wanted_ = std::move(lists);
          }
          engine_generation_ = state->session_generation;
          wanted_after_stop = stopped;
        } else if (std::holds_alternative<LiveStop>(*request)) {
          stopped = true;
          wanted_after_stop = false;
        }
      }
      // The engine drops every event of a session it stopped until that
      // session ends: a stop always ends it, even when new demand came right
      // behind it, which then opens the next session at once. A session the
      // engine's generation has passed is dropped the same way, so it ends
      // too, and the next one connects at once in the engine's generation.
      if (stopped || engine_generation_ > generation_) {
        socket.shutdown();
        // Wait for a new request only if the stop was the last word. After a mere change of
        // generation the lists still hold and the thread reconnects.
        waiting_ = stopped && !wanted_after_stop;
        retry_immediately = true;
        return Flow::LeaveSession;
      }
      if (changed && !reconcile(socket, session))
        return Flow::LeaveSession;

      const auto now = Clock::now();
      // Any message counts as a sign of life, not just a pong. The first comparison keeps a
      // reading older than the last receipt from counting as silence.
      if (now >= session.last_received && now - session.last_received >= settings_.idle_limit)
        return Flow::LeaveSession;
      if (!session.ping_outstanding_since && now - session.last_ping_sent >= settings_.ping_interval) {
        if (!socket.send_text(hl::hyperliquid_ping_message()))
          return Flow::LeaveSession;
        session.last_ping_sent = now;
        session.ping_outstanding_since = now;
      }

      auto read = socket.read_message(read_deadline(session));
      if (!read) {
        // A timeout is the normal end of a quiet read. Going round the loop again looks at the
        // stop, the requests, the idle limit and the next ping.
        if (read.error().kind() == hl::HyperliquidErrorKind::ReadTimedOut)
          continue;
        return Flow::LeaveSession;
      }
      session.last_received = Clock::now();
      // A pong reported by the socket itself has no frame to parse. It yields a heartbeat without
      // latency and leaves the outstanding ping open, which handle_pong settles.
      if (read->kind == hl::SocketRead::Kind::Pong) {
        if (!send(Kind::Heartbeat, std::optional<std::uint64_t>()))
          return Flow::EndThread;
        continue;
      }
      if (const Flow flow = handle_frame(read->text, session); flow != Flow::Continue)
        return flow;
    }
  }

  // The read waits for the socket until the next ping is due or, with one
  // outstanding, until the session would count as silent; a request or the
  // stop signals the read wake and ends it sooner.
  Clock::time_point read_deadline(const LiveSession& session) const {
    const auto now = Clock::now();
    if (!context_.read_wake)
      return now + READ_SLICE;
    // Say the idle limit is 60 s, the ping interval 20 s, the last message came at 10 s and the
    // last ping went out at 5 s: the read ends at 25 s for the next ping. With a ping outstanding
    // it may last until 70 s.
    Clock::time_point due = session.last_received + settings_.idle_limit;
    if (!session.ping_outstanding_since)
      due = std::min(due, session.last_ping_sent + settings_.ping_interval);
    // A due time already past becomes now, so the deadline handed to the socket does not lie
    // before this clock reading.
    return std::max(due, now);
  }

  Flow count_malformed(LiveSession& session) {
    // Counts per connection and stops at the largest value. The first bad frame and every tenth
    // are written to stderr, so a stream of them does not flood it, and the hundredth ends the
    // session.
    if (session.malformed_frames != std::numeric_limits<std::uint32_t>::max())
      ++session.malformed_frames;
    const std::uint32_t count = session.malformed_frames;
    if (count == 1 || count % 10 == 0)
      std::fprintf(stderr, "Torvelane engine Hyperliquid feed dropped malformed data (%u this connection)\n",
                   static_cast<unsigned>(count));
    return count >= MALFORMED_FRAME_LIMIT ? Flow::LeaveSession : Flow::Continue;
  }

  void report_service_text(const std::string& text, LiveSession& session) {
    // Escaping comes first because the shortened line is what gets compared: two long texts that
    // differ only past the cut are written once. The escapes also keep a service text from adding
    // lines of its own to the diagnostics.
    std::string line = escaped_line_text(text, SERVICE_TEXT_BYTES);
    if (session.service_texts.contains(line) || session.service_texts.size() >= SERVICE_TEXTS_PER_CONNECTION)
      return;
    std::fprintf(stderr, "Torvelane engine Hyperliquid feed degraded: %s\n", line.c_str());
    session.service_texts.insert(std::move(line));
  }

  Flow handle_pong(LiveSession& session) {
    // Stays empty when no ping was outstanding; the pong then still counts as a heartbeat, just
    // without a measured time.
    std::optional<std::uint64_t> latency;
    if (session.ping_outstanding_since) {
      const auto now = Clock::now();
      std::uint64_t nanos = 0;
      if (now > *session.ping_outstanding_since)
        nanos = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(now - *session.ping_outstanding_since)
                .count());
      // A measured round trip is reported as at least 1 ns, so 0 does not occur as a latency.
      latency = nanos == 0 ? 1 : nanos;
    }
    // Clearing this allows the next ping, which falls due one interval after the last was sent.
    session.ping_outstanding_since.reset();
    return send(Kind::Heartbeat, latency) ? Flow::Continue : Flow::EndThread;
  }

  Flow handle_frame(std::string_view text, LiveSession& session) {
    // The frame is parsed into the reused frame_, so whatever is kept from it must be copied or
    // moved out before the next frame arrives.
    if (!hl::parse_hyperliquid_frame(text, frame_))
      return count_malformed(session);
    // The coin is looked up in the tables of this connection and not in wanted_, so a frame is
    // read with the scales and ids under which its subscription was made.
    const auto& instruments = session.subscriptions.instruments;
    switch (frame_.kind) {
      case FrameKind::Pong:
        return handle_pong(session);
      case FrameKind::ServiceError:
        report_service_text(frame_.data, session);
        return Flow::Continue;
      case FrameKind::Candle: {
        const auto found = instruments.find(frame_.coin);
        const std::uint8_t price_scale =
            found != instruments.end() ? found->second.price_scale : UNKNOWN_COIN_SCALE;
        const std::uint8_t quantity_scale =
            found != instruments.end() ? found->second.quantity_scale : UNKNOWN_COIN_SCALE;
        const auto candle = hl::parse_hyperliquid_live_candle(frame_.data, price_scale, quantity_scale);
        if (!candle)
          return count_malformed(session);
        // A candle from after our clock would become a forming bar that no
        // later candle can follow; an unknown interval reaches no series,
        // so only its open time is looked at.
        const auto cadence =
            hl::hyperliquid_interval_cadence(frame_.interval)
                .value_or(market_engine::BarCadence{market_engine::BarCadenceKind::Trades, 1});
        if (!hl::check_hyperliquid_candle_time(candle->open_time_nanos / NANOS_PER_MILLI,
                                               candle->close_time_ms, cadence,
                                               wall_clock_nanos() / NANOS_PER_MILLI))
          return count_malformed(session);
        HyperliquidCandle event{frame_.coin,  frame_.interval, candle->open_time_nanos, candle->open,
                                candle->high, candle->low,     candle->close,           candle->volume};
        return send(Kind::Candle, std::move(event)) ? Flow::Continue : Flow::EndThread;
      }
      case FrameKind::Trades: {
        const auto found = instruments.find(frame_.coin);
        // Without an entry there is no instrument or entitlement id to give the trades, so the
        // frame is dropped and counted.
        if (found == instruments.end())
          return count_malformed(session);
        const hl::TradeBatchContext context{
            frame_.coin, found->second.instrument_id, found->second.entitlement_id,
            generation_, wall_clock_nanos(),          session.next_trade_sequence};
        auto trades = hl::parse_hyperliquid_trades(frame_.data, context);
        if (!trades)
          return count_malformed(session);
        std::uint64_t next = 0;
        // The sequence moves on by the size of the batch: from 1, a frame of three trades leaves
        // 4. If the sum would overflow, the session ends before the batch is sent, and the next
        // connection counts from 1 again.
        if (__builtin_add_overflow(session.next_trade_sequence, static_cast<std::uint64_t>(trades->size()),
                                   &next))
          return Flow::LeaveSession;
        session.next_trade_sequence = next;
        if (trades->empty())
          return Flow::Continue;
        return send(Kind::Trades, std::move(trades).value()) ? Flow::Continue : Flow::EndThread;
      }
      case FrameKind::L2Book:
      case FrameKind::Bbo: {
        auto event = book_payloads_.frame(frame_, session.subscriptions, generation_, wall_clock_nanos());
        // An exhausted sequence can only be cured by a new connection, so it ends the session.
        // Other refusals concern just this frame and count as malformed.
        if (!event)
          return event.error() == BookFrameRefusal::SequenceExhausted ? Flow::LeaveSession
                                                                      : count_malformed(session);
        return send(event->kind, std::move(event->payload)) ? Flow::Continue : Flow::EndThread;
      }
      // These kinds carry nothing for the engine, yet receiving them has already reset the idle
      // time.
      case FrameKind::SubscriptionAck:
      case FrameKind::ActiveAssetContext:
      case FrameKind::AllMids:
      case FrameKind::EmptyTrades:
      case FrameKind::Greeting:
        return Flow::Continue;
    }
    return Flow::Continue;
  }

  // Both are references, so the settings and the context have to outlive the run.
  const HyperliquidLiveSettings& settings_;
  HyperliquidProviderContext& context_;
  std::uint64_t generation_ = 1;
  // The engine's session generation as its last subscriptions gave it.
  std::uint64_t engine_generation_ = 0;
  // Connection attempts that failed or ended early since the last healthy
  // session; each one doubles the reconnect delay, up to the cap.
  std::uint32_t failures_ = 0;
  // When the current session began to stream.
  std::optional<Clock::time_point> streaming_since_;
  // True at the start, so no connection is opened before the first subscription state arrives.
  bool waiting_ = true;
  WantedLists wanted_;
  // Reused frame after frame, so that routing a frame keeps its storage.
  hl::HyperliquidStreamFrame frame_;
  // Kept across connections, unlike LiveSession, so each call hands it the current generation and
  // subscription tables.
  HyperliquidBookPayloads book_payloads_;
};

}  // namespace

// The first failure waits the base delay and each further one doubles it: with a base of 1 s,
// failures 1, 2 and 3 give 1, 2 and 4 s, as far as RECONNECT_DOUBLINGS_MAX allows. Zero failures
// also give the base.
Clock::duration hyperliquid_reconnect_delay(Clock::duration base, std::uint32_t failures) {
  const std::uint32_t doublings = failures == 0 ? 0 : std::min(failures - 1, RECONNECT_DOUBLINGS_MAX);
  Clock::duration delay = base;
  for (std::uint32_t i = 0; i < doublings; ++i)
    delay = delay > Clock::duration::max() / 2 ? Clock::duration::max() : delay * 2;
  return delay;
}

HyperliquidLiveSettings HyperliquidLiveSettings::from_site(const hl::HyperliquidSite& site) {
  HyperliquidLiveSettings settings;
  settings.url = site.stream_url().value_or(std::string());
  settings.anchors = site.anchors;
  return settings;
}

void HyperliquidLiveRuntime::run(HyperliquidProviderContext& context) {
  // Blocks until the thread is to end. The state lives in a temporary, so another call starts
  // afresh with no subscriptions and no counted failures.
  LiveThread(settings_, context).run();
}

std::unique_ptr<HyperliquidProviderRuntime> make_hyperliquid_provider_runtime() {
  return make_hyperliquid_provider_runtime(hl::HyperliquidSite::from_build());
}

std::unique_ptr<HyperliquidProviderRuntime> make_hyperliquid_provider_runtime(
    const hl::HyperliquidSite& site) {
  return std::make_unique<HyperliquidLiveRuntime>(HyperliquidLiveSettings::from_site(site));
}

}  // namespace torvelane::market_runtime
