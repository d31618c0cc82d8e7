/*
 * Keeps the account service off the caller's thread. One thread takes requests from a bounded
 * channel, carries them out one at a time and sends replies; a second thread applies those replies
 * to state that copies of the client handle share. Callers read labels, notices and flags from
 * that state at once and must call tick() regularly: it reports display changes, ends a request
 * that took too long and sends the next poll when one is due. Polls carry a sequence and a
 * generation, so that replies overtaken by newer requests are dropped.
 */
#include "desktop_clients/account_client.hpp"

#include <atomic>
#include <mutex>
#include <variant>

#include "foundation/channel.hpp"
#include "foundation/named_thread.hpp"

namespace torvelane::desktop_clients {

using account_runtime::AccountService;
using account_runtime::AccountSnapshot;
using foundation::fail;
using TimePoint = std::chrono::steady_clock::time_point;

namespace {

struct SignInStarted {
  std::string page_url;
};
// Both numbers are echoed from the request, so that poll_reply_current() can match the reply to
// the newest poll and the newest user request.
struct Polled {
  AccountSnapshot snapshot;
  std::uint64_t poll_sequence = 0;
  std::uint64_t generation = 0;
};
struct PollFailed {
  std::string failure;
  std::uint64_t poll_sequence = 0;
  std::uint64_t generation = 0;
};
// Carries no sequence: a refresh does not take part in the one-poll-at-a-time rule and is checked
// against user requests alone.
struct ProfileRefreshStarted {
  AccountSnapshot snapshot;
  std::uint64_t generation = 0;
};
struct SignInCancelled {
  AccountSnapshot snapshot;
};
struct SignOutCompleted {
  AccountSnapshot snapshot;
};
struct Failed {
  std::string failure;
};

using AccountReply = std::variant<SignInStarted, Polled, PollFailed, ProfileRefreshStarted, SignInCancelled,
                                  SignOutCompleted, Failed>;

// A value with a lock of its own; no operation holds two of them.
template <typename T>
class Guarded {
 public:
  explicit Guarded(T value) : value_(std::move(value)) {}
  // The plain `auto` return type copies the result, so no reference into the value is returned
  // past the lock. `f` must not call with() on the same object, as the mutex is not recursive.
  template <typename F>
  auto with(F&& f) const {
    std::lock_guard lock(mutex_);
    return f(value_);
  }
  template <typename F>
  auto with(F&& f) {
    std::lock_guard lock(mutex_);
    return f(value_);
  }

 private:
  mutable std::mutex mutex_;
  T value_;
};

constexpr std::uint32_t STATE_PENDING = 1;
constexpr std::uint32_t STATE_SIGNED_IN = 2;
constexpr std::uint32_t STATE_SIGNED_IN_OFFLINE = 3;

// Both fields are copied under one lock, so the pair belongs to one snapshot; two separate reads
// could mix an old state with a new request id.
struct SnapshotState {
  std::uint32_t state = 0;
  std::uint64_t request_id = 0;
};

}  // namespace

struct AccountClientShared {
  AccountClientShared(foundation::Sender<AccountRequest> sender, AccountClock clock,
                      std::uint64_t first_request_id)
      : requests(std::move(sender)),
        now(std::move(clock)),
        next_request_id(first_request_id),
        last_poll_at(now()),
        request_queued_at(now()) {}

  foundation::Sender<AccountRequest> requests;
  // Must stay declared before last_poll_at and request_queued_at: members are initialised in
  // declaration order, and the constructor calls now() to set those two.
  AccountClock now;
  std::atomic<std::uint64_t> next_request_id;
  // Counts display changes. tick() compares it with last_seen_generation to learn whether
  // something is still unreported.
  std::atomic<std::uint64_t> display_generation{0};
  Guarded<AccountSnapshot> snapshot{AccountSnapshot{}};
  Guarded<std::optional<std::string>> notice{std::nullopt};
  Guarded<TimePoint> last_poll_at;
  Guarded<std::optional<TimePoint>> fast_poll_until{std::nullopt};
  Guarded<std::uint64_t> last_seen_generation{0};
  Guarded<TimePoint> request_queued_at;
  Guarded<std::optional<std::string>> sign_in_page_url{std::nullopt};
  // Advanced by each submit_user_request(), even one the channel then refuses. Polls and profile
  // refreshes carry the value they were sent under.
  std::atomic<std::uint64_t> user_request_generation{0};
  std::atomic<std::uint64_t> poll_sequence{0};
  std::atomic<bool> busy{false};
  // Set from the moment a poll is claimed until the newest poll is answered or its send is
  // refused.
  std::atomic<bool> poll_in_flight{false};
  // False until a poll reply is accepted or a cancel or sign-out completes; until then the default
  // snapshot says nothing about the real session.
  std::atomic<bool> state_known{false};
  std::atomic<bool> sign_in_page_open{false};

  void bump() { display_generation.fetch_add(1, std::memory_order_acq_rel); }

  // The text is stored before the bump, so a ticker that sees the new number also finds the new
  // notice.
  void set_notice(std::string text) {
    notice.with([&](auto& n) { n = std::move(text); });
    bump();
  }
  // Does not bump: the reply handlers change several things and bump once after the last of them.
  void clear_notice() {
    notice.with([](auto& n) { n.reset(); });
  }
  void close_sign_in_page() {
    sign_in_page_open.store(false, std::memory_order_release);
    sign_in_page_url.with([](auto& url) { url.reset(); });
  }
  void replace_snapshot(AccountSnapshot next) {
    snapshot.with([&](AccountSnapshot& s) { s = std::move(next); });
  }
  SnapshotState snapshot_state() const {
    return snapshot.with([](const AccountSnapshot& s) { return SnapshotState{s.state, s.request_id}; });
  }
  // Ids from next_request_id() begin one above the starting id, so a pending snapshot with id 0 is
  // not taken for a sign-in begun under such an id.
  bool verifying() const {
    if (!state_known.load(std::memory_order_acquire))
      return true;
    const SnapshotState s = snapshot_state();
    return s.state == STATE_PENDING && s.request_id == 0;
  }

  // The exchange claims the flag, so of several racing callers one queues a poll. The sequence
  // sent is the value after the increment, which is what poll_sequence holds while this poll is
  // the newest.
  void request_poll() {
    if (poll_in_flight.exchange(true, std::memory_order_acq_rel))
      return;
    const std::uint64_t sequence = poll_sequence.fetch_add(1, std::memory_order_acq_rel) + 1;
    const std::uint64_t generation = user_request_generation.load(std::memory_order_acquire);
    if (requests.try_send(AccountRequest{AccountRequestKind::Poll, sequence, generation})) {
      const TimePoint sent_at = now();
      last_poll_at.with([&](TimePoint& t) { t = sent_at; });
    } else {
      // Without this a refused send would block all later polls. last_poll_at stays as it was, so
      // a poll that was due is still due at the next tick.
      poll_in_flight.store(false, std::memory_order_release);
    }
  }

  // Backdates the last poll so that an interval of up to BROWSER_POLL_INTERVAL has already passed
  // at the next tick. With 250 ms and a clock at 1000 ms it stores 750 ms. A clock closer to its
  // epoch than the interval is stored unchanged, which keeps the time from going below zero.
  void poll_soon() {
    const TimePoint current = now();
    const TimePoint earlier =
        current.time_since_epoch() < BROWSER_POLL_INTERVAL ? current : current - BROWSER_POLL_INTERVAL;
    last_poll_at.with([&](TimePoint& t) { t = earlier; });
  }

  // A poll's reply counts only for the newest poll (then the poll is no
  // longer in flight) and only when no user request was submitted since.
  bool poll_reply_current(std::uint64_t sequence, std::uint64_t generation) {
    if (sequence != poll_sequence.load(std::memory_order_acquire))
      return false;
    // Cleared before the generation is judged: a poll overtaken by a user request has still been
    // answered, and leaving the flag set would stop polling. A reply with an old sequence returns
    // earlier, because the flag then belongs to a newer poll.
    poll_in_flight.store(false, std::memory_order_release);
    return generation == user_request_generation.load(std::memory_order_acquire);
  }

  void apply(AccountReply reply) {
    std::visit([this](auto& r) { apply_one(r); }, reply);
  }

  // The address is stored before the flag, so a reader who sees the page as open finds an address
  // to reopen. The snapshot is left alone; poll_soon() lets a following tick fetch the pending
  // state.
  void apply_one(SignInStarted& r) {
    sign_in_page_url.with([&](auto& url) { url = std::move(r.page_url); });
    sign_in_page_open.store(true, std::memory_order_release);
    clear_notice();
    busy.store(false, std::memory_order_release);
    poll_soon();
    bump();
  }
  // An accepted poll clears the notice, so a failure text lasts no longer than the next one. A
  // refused user request has already advanced the generation, so the reply to a poll sent before
  // it cannot wipe the refusal.
  void apply_one(Polled& r) {
    if (!poll_reply_current(r.poll_sequence, r.generation))
      return;
    state_known.store(true, std::memory_order_release);
    // Any state but pending means the browser step is over, so there is no page left to reopen.
    if (r.snapshot.state != STATE_PENDING)
      close_sign_in_page();
    replace_snapshot(std::move(r.snapshot));
    clear_notice();
    bump();
  }
  void apply_one(PollFailed& r) {
    if (!poll_reply_current(r.poll_sequence, r.generation))
      return;
    set_notice(std::move(r.failure));
  }
  // Dropped if a user request was submitted since, as its snapshot may predate, say, a sign-out.
  // Otherwise it opens a window of faster polling, counted from the reply and not from the
  // request. `busy` is untouched because a refresh never sets it.
  void apply_one(ProfileRefreshStarted& r) {
    if (r.generation != user_request_generation.load(std::memory_order_acquire))
      return;
    replace_snapshot(std::move(r.snapshot));
    const TimePoint until = now() + FAST_POLL_WINDOW;
    fast_poll_until.with([&](auto& t) { t = until; });
    poll_soon();
    bump();
  }
  // Common end of a cancel and a sign-out. It sets state_known because either may be answered
  // before any poll has been accepted. There is no generation check, so the reply still takes
  // effect when it arrives after tick() has timed the request out.
  void apply_ended(AccountSnapshot snapshot_after) {
    state_known.store(true, std::memory_order_release);
    close_sign_in_page();
    replace_snapshot(std::move(snapshot_after));
    clear_notice();
    busy.store(false, std::memory_order_release);
    bump();
  }
  void apply_one(SignInCancelled& r) { apply_ended(std::move(r.snapshot)); }
  void apply_one(SignOutCompleted& r) { apply_ended(std::move(r.snapshot)); }
  // What a request ended with is in place before it stops being busy, so that
  // a reader who sees it idle sees its outcome.
  void apply_one(Failed& r) {
    set_notice(std::move(r.failure));
    busy.store(false, std::memory_order_release);
  }
};

namespace {

// Runs on the client thread and holds it until the service returns, so later requests wait in the
// channel. The meaning of `first` depends on the kind: the sign-in's request id for start and
// cancel, the sequence for a poll, the generation for a refresh. `second` is read for a poll
// alone, as its generation.
AccountReply carry_out(const AccountService& service, const AccountRequest& request) {
  switch (request.kind) {
    case AccountRequestKind::StartSignIn: {
      auto started = start_sign_in_and_open_page(service, request.first);
      if (!started)
        return Failed{std::move(started.error())};
      return SignInStarted{std::move(started->authorize_url)};
    }
    case AccountRequestKind::CancelSignIn: {
      if (auto cancelled = service.cancel_sign_in(request.first); !cancelled)
        return Failed{std::string(account_runtime::message(cancelled.error()))};
      return SignInCancelled{service.state_snapshot()};
    }
    case AccountRequestKind::Poll:
      return Polled{service.state_snapshot(), request.first, request.second};
    case AccountRequestKind::RefreshProfile:
      return ProfileRefreshStarted{service.start_profile_refresh(), request.first};
    case AccountRequestKind::SignOut:
      return SignOutCompleted{service.sign_out()};
  }
  return Failed{"account request is unknown"};
}

void run_client_loop(foundation::Receiver<AccountRequest> requests, foundation::Sender<AccountReply> replies,
                     const AccountServiceFactory& make_service) {
  // Made on this thread when the first request arrives, so that the caller of start_detached()
  // does not wait for it, and then kept for all later requests.
  std::optional<AccountService> service;
  for (;;) {
    auto request = requests.recv();
    if (!request)
      return;
    if (!service)
      service.emplace(make_service());
    if (!replies.send(carry_out(*service, *request)))
      return;
  }
}

// The replies go to the shared state while any handle holds it; once the
// last handle is gone the request channel closes, the client loop ends and
// with it the reply channel, which ends this loop.
void run_reply_loop(foundation::Receiver<AccountReply> replies,
                    const std::weak_ptr<AccountClientShared>& shared) {
  for (;;) {
    auto reply = replies.recv();
    if (!reply)
      return;
    // The strong pointer lives for one reply. A reply that finds no handle left is dropped, and
    // the loop goes on until the channel closes.
    if (auto state = shared.lock())
      state->apply(std::move(*reply));
  }
}

// install_lock is held for a whole start, so that two callers cannot both start a client.
// slot_lock covers just the pointer, so installed() does not wait for a start in progress. Where
// both are needed, install_lock is taken first.
struct ProcessSlot {
  std::mutex install_lock;
  std::mutex slot_lock;
  std::shared_ptr<AccountClientShared> client;
};

ProcessSlot& process_slot() {
  // Never destroyed: the client's threads run until the process ends.
  static ProcessSlot* const slot = new ProcessSlot();
  return *slot;
}

// Starting value for request ids. A clock set before 1970 gives 0, since casting a negative count
// to unsigned would give a huge number.
std::uint64_t wall_clock_milliseconds() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace

std::string_view message(AccountClientError error) {
  switch (error) {
    case AccountClientError::CouldNotStart:
      return "desktop account client could not start";
    case AccountClientError::InstallFailed:
      return "account session install failed";
    case AccountClientError::RefreshNeedsSignIn:
      return "account profile refresh requires a signed-in account";
    case AccountClientError::RefreshAlreadyQueued:
      return "account profile refresh is already queued";
    case AccountClientError::RefreshUnavailable:
      return "account profile refresh is unavailable";
  }
  return "desktop account client could not start";
}

// Takes the raw code, so a value without a case still gets a label: 6 reads "Sign in" here and
// "Sign-in unavailable" in account_status_label(). Codes 4 and 5 also share the "Sign in" title,
// and the status tells them apart.
std::string_view account_title_label(std::uint32_t state) {
  switch (state) {
    case 1:
      return "Waiting for browser";
    case 2:
    case 3:
      return "Account";
    default:
      return "Sign in";
  }
}

std::string_view account_status_label(std::uint32_t state) {
  switch (state) {
    case 0:
      return "Signed out";
    case 1:
      return "Waiting for browser sign-in";
    case 2:
      return "Signed in";
    case 3:
      return "Signed in (offline)";
    case 4:
      return "Sign-in required";
    case 5:
      return "Sign-in expired";
    default:
      return "Sign-in unavailable";
  }
}

// The restore and the reading of its configuration sit inside the factory, so they happen on the
// client thread at the first request and not in this call.
AccountClientEnvironment default_account_environment() {
  return AccountClientEnvironment{
      [] { return std::chrono::steady_clock::now(); },
      [] { return AccountService::start_restore(account_runtime::AccountServiceConfig::from_environment()); },
      wall_clock_milliseconds()};
}

foundation::Result<AccountClient, AccountClientError> AccountClient::start_detached(
    AccountClientEnvironment environment) {
  auto [request_sender, request_receiver] =
      foundation::bounded_channel<AccountRequest>(ACCOUNT_CHANNEL_CAPACITY);
  auto [reply_sender, reply_receiver] = foundation::bounded_channel<AccountReply>(ACCOUNT_CHANNEL_CAPACITY);

  // Thread bodies must be copyable; the one copy that runs takes the ends.
  struct ClientEnds {
    foundation::Receiver<AccountRequest> requests;
    foundation::Sender<AccountReply> replies;
    AccountServiceFactory make_service;
  };
  auto client_ends = std::make_shared<ClientEnds>(
      ClientEnds{std::move(request_receiver), std::move(reply_sender), std::move(environment.make_service)});
  auto client_thread =
      foundation::NamedThread::spawn(std::string(ACCOUNT_CLIENT_THREAD), [client_ends](std::stop_token) {
        // Moved out of the shared holder so that the loop's parameters own the channel ends. They
        // are destroyed when the loop returns, which is how the other side learns that the channel
        // has closed.
        auto ends = std::move(*client_ends);
        run_client_loop(std::move(ends.requests), std::move(ends.replies), ends.make_service);
      });
  if (!client_thread)
    return fail(AccountClientError::CouldNotStart);
  client_thread->detach();

  auto shared = std::make_shared<AccountClientShared>(std::move(request_sender), std::move(environment.clock),
                                                      environment.first_request_id);
  struct ReplyEnds {
    foundation::Receiver<AccountReply> replies;
  };
  auto reply_ends = std::make_shared<ReplyEnds>(ReplyEnds{std::move(reply_receiver)});
  // A strong pointer here would keep the request sender alive for as long as this thread runs, and
  // then neither loop could end.
  std::weak_ptr<AccountClientShared> weak = shared;
  auto reply_thread =
      foundation::NamedThread::spawn(std::string(ACCOUNT_POLLER_THREAD), [reply_ends, weak](std::stop_token) {
        auto ends = std::move(*reply_ends);
        run_reply_loop(std::move(ends.replies), weak);
      });
  // The client thread is already running by now. Returning destroys `shared` and with it the
  // request sender, so that thread's recv() ends and the thread finishes by itself.
  if (!reply_thread)
    return fail(AccountClientError::CouldNotStart);
  reply_thread->detach();
  // Makes the client thread build the service and fetch the first state without waiting for a
  // tick.
  shared->request_poll();
  return AccountClient(std::move(shared));
}

foundation::Result<AccountClient, AccountClientError> AccountClient::start() {
  if (auto client = installed())
    return std::move(*client);
  ProcessSlot& slot = process_slot();
  std::lock_guard install(slot.install_lock);
  // Looked up again under the lock, since another caller may have finished its start while this
  // one waited. A failed start leaves the slot empty, so a later call tries again.
  if (auto client = installed())
    return std::move(*client);
  auto started = start_detached(default_account_environment());
  if (!started)
    return fail(started.error());
  {
    std::lock_guard lock(slot.slot_lock);
    slot.client = started->shared_;
  }
  auto client = installed();
  if (!client)
    return fail(AccountClientError::InstallFailed);
  return std::move(*client);
}

// The handle shares the slot's state. The slot keeps its own pointer, so dropping all handles does
// not end the process-wide client.
std::optional<AccountClient> AccountClient::installed() {
  ProcessSlot& slot = process_slot();
  std::lock_guard lock(slot.slot_lock);
  if (!slot.client)
    return std::nullopt;
  return AccountClient(slot.client);
}

AccountMenuLabels AccountClient::menu_labels() const {
  AccountMenuLabels labels = shared_->snapshot.with([](const AccountSnapshot& s) {
    AccountMenuLabels l;
    l.title = account_title_label(s.state);
    l.status = account_status_label(s.state);
    l.message = s.message;
    l.display_name = s.display_name;
    l.email = s.email;
    l.photo_url = s.photo_url;
    return l;
  });
  // Read apart from the snapshot, so it may be slightly newer than the texts.
  labels.busy = shared_->busy.load(std::memory_order_acquire);
  return labels;
}

bool AccountClient::is_signed_in() const {
  const std::uint32_t state = shared_->snapshot_state().state;
  return state == STATE_SIGNED_IN || state == STATE_SIGNED_IN_OFFLINE;
}

bool AccountClient::is_verifying_session() const {
  return shared_->verifying();
}

std::optional<std::string> AccountClient::notice_text() const {
  return shared_->notice.with([](const auto& n) { return n; });
}

bool AccountClient::is_busy() const {
  return shared_->busy.load(std::memory_order_acquire);
}

bool AccountClient::has_sign_in_page() const {
  return shared_->sign_in_page_open.load(std::memory_order_acquire);
}

// Returns the value after the increment, the same one current_request_id() then gives: with a
// starting id of 1000 the first call returns 1001.
std::uint64_t AccountClient::next_request_id() const {
  return shared_->next_request_id.fetch_add(1, std::memory_order_acq_rel) + 1;
}

std::uint64_t AccountClient::current_request_id() const {
  return shared_->next_request_id.load(std::memory_order_acquire);
}

// Success means that the request was queued. Its outcome arrives later through the shared state,
// and tick() reports it. The send never waits: a refused one becomes both the notice and the
// returned error.
foundation::Result<void, std::string> AccountClient::submit_user_request(
    AccountRequest request, std::string_view failure_text) const {
  AccountClientShared& s = *shared_;
  // Advanced before anything else, so that a poll sent earlier can no longer overwrite what this
  // request sets.
  s.user_request_generation.fetch_add(1, std::memory_order_acq_rel);
  s.busy.store(true, std::memory_order_release);
  const TimePoint queued_at = s.now();
  s.request_queued_at.with([&](TimePoint& t) { t = queued_at; });
  // Cleared before the send: the worker may answer, and post a failure,
  // before this thread runs again.
  s.clear_notice();
  if (s.requests.try_send(std::move(request)))
    return {};
  s.set_notice(std::string(failure_text));
  s.busy.store(false, std::memory_order_release);
  return fail(std::string(failure_text));
}

// Leaves the generation and `busy` alone, so polling goes on while the refresh is queued. The
// generation it carries lets the reply be dropped if the user submits something in the meantime.
foundation::Result<void, AccountClientError> AccountClient::request_profile_refresh() const {
  AccountClientShared& s = *shared_;
  const std::uint32_t state = s.snapshot_state().state;
  if (state != STATE_SIGNED_IN && state != STATE_SIGNED_IN_OFFLINE)
    return fail(AccountClientError::RefreshNeedsSignIn);
  const std::uint64_t generation = s.user_request_generation.load(std::memory_order_acquire);
  auto sent = s.requests.try_send(AccountRequest{AccountRequestKind::RefreshProfile, generation, 0});
  if (!sent) {
    return fail(sent.error() == foundation::TrySendError::Full ? AccountClientError::RefreshAlreadyQueued
                                                               : AccountClientError::RefreshUnavailable);
  }
  return {};
}

// Returns true when the display changed since the last report or when this call timed a request
// out. The clock is read once, so that all decisions of one tick use the same time.
bool AccountClient::tick() const {
  AccountClientShared& s = *shared_;
  bool changed = false;
  const std::uint64_t generation = s.display_generation.load(std::memory_order_acquire);
  // Compare and store under one lock, so that of several ticking callers only
  // one reports a given change.
  changed = s.last_seen_generation.with([&](std::uint64_t& seen) {
    if (seen == generation)
      return false;
    seen = generation;
    return true;
  });
  const TimePoint now = s.now();
  if (s.busy.load(std::memory_order_acquire)) {
    const TimePoint queued_at = s.request_queued_at.with([](const TimePoint& t) { return t; });
    // Another thread may queue a request after `now` was read; such a request has not waited at
    // all. Timing out frees the display but does not stop the client thread, which finishes the
    // request and still sends its reply.
    if (now >= queued_at && now - queued_at >= ACCOUNT_REQUEST_TIMEOUT) {
      s.set_notice(std::string(REQUEST_TIMED_OUT_TEXT));
      s.busy.store(false, std::memory_order_release);
      // The comparison above ran before this notice existed, so the change is reported here.
      changed = true;
    }
  }
  // No poll is sent behind a user request, whose reply brings news of its own, nor while another
  // poll is unanswered.
  if (s.busy.load(std::memory_order_acquire) || s.poll_in_flight.load(std::memory_order_acquire))
    return changed;

  const SnapshotState snapshot = s.snapshot_state();
  const bool waiting_for_browser =
      s.sign_in_page_open.load(std::memory_order_acquire) || snapshot.state == STATE_PENDING;
  // The first tick at or after the end of the window removes it, so later ticks need no
  // comparison.
  const bool fast_window = s.fast_poll_until.with([&](std::optional<TimePoint>& until) {
    if (!until)
      return false;
    if (*until > now)
      return true;
    until.reset();
    return false;
  });
  const bool verifying = !s.state_known.load(std::memory_order_acquire) ||
                         (snapshot.state == STATE_PENDING && snapshot.request_id == 0);
  // The first case that holds wins: verifying, then waiting for the browser, then the fast window,
  // and otherwise idle. At an idle interval of 30 s a tick 29.9 s after the last poll sends
  // nothing and one at 30 s polls.
  std::chrono::milliseconds interval = IDLE_POLL_INTERVAL;
  if (verifying)
    interval = VERIFYING_POLL_INTERVAL;
  else if (waiting_for_browser)
    interval = BROWSER_POLL_INTERVAL;
  else if (fast_window)
    interval = FAST_POLL_INTERVAL;
  const TimePoint last_poll = s.last_poll_at.with([](const TimePoint& t) { return t; });
  // A poll sent by another thread after `now` was read would give a negative age, so it counts as
  // zero.
  const auto since = now >= last_poll ? now - last_poll : std::chrono::steady_clock::duration::zero();
  if (since >= interval)
    s.request_poll();
  return changed;
}

foundation::Result<void, BrowserPageError> AccountClient::reopen_sign_in_page() const {
  // Copied under the lock, so that the browser thread is started without holding it.
  std::optional<std::string> address = shared_->sign_in_page_url.with([](const auto& url) { return url; });
  if (!address || address->empty())
    return fail(BrowserPageError::NoPageToReopen);
  return open_sign_in_page(std::move(*address));
}

}  // namespace torvelane::desktop_clients
