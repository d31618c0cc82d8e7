// The browser sign-in: the start (transaction, loopback listener, login
// thread), the loopback callback server on that thread and the code exchange
// that installs the account.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "account_runtime/account_link.hpp"
#include "account_runtime/account_requests.hpp"
#include "account_runtime/account_service.hpp"
#include "account_runtime/callback_request.hpp"
#include "account_runtime/id_token_verification.hpp"
#include "account_runtime/random_token.hpp"
#include "account_runtime/result_page.hpp"
#include "account_runtime/url_rules.hpp"
#include "foundation/named_thread.hpp"
#include "net/socket_handle.hpp"
#include "platform_runtime/base64url.hpp"
#include "platform_runtime/credential_vault.hpp"
#include "platform_runtime/secret_bytes.hpp"

namespace torvelane::account_runtime {

namespace {

using foundation::fail;

// Upper bound on one wait in the server loop, so a cancelled or expired transaction is noticed
// soon even when no connection arrives.
constexpr std::chrono::milliseconds ACCEPT_POLL{25};
// The size limit is checked after each piece, so a request can overshoot it in memory by at most
// this much.
constexpr std::size_t READ_PIECE = 1024;
// The whole request must arrive within this time of its connection, however
// its bytes are spread out.
constexpr std::chrono::seconds REQUEST_LIFETIME{5};
// Connections read at the same time; when one more arrives the oldest one
// gives way, so idle connections cannot keep the browser's out.
constexpr std::size_t MAX_OPEN_REQUESTS = 16;
constexpr std::string_view EXCHANGE_FAILED = "sign-in exchange failed; retry sign-in";
constexpr std::string_view STORAGE_UNAVAILABLE = "credential storage is unavailable; retry sign-in";
constexpr std::string_view INVALID_CALLBACK = "authorization callback is invalid";

// Sole owner of a file descriptor, with -1 meaning none. Moving or releasing leaves -1 behind, so
// the descriptor is closed once; move assignment is deleted because it would have to deal with a
// descriptor already held.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&&) = delete;
  ~Descriptor() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

struct BoundListener {
  Descriptor socket;
  std::uint16_t port = 0;
};

foundation::Result<BoundListener, std::string> bind_loopback_listener() {
  const std::string failure = "loopback callback port is unavailable; retry sign-in";
  Descriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.get() < 0)
    return fail(failure);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port; getsockname below then overwrites address with the
  // real one, which the redirect URI needs.
  address.sin_port = 0;
  socklen_t length = sizeof(address);
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(socket.get(), 16) != 0 ||
      ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return fail(failure);
  // The port is converted to host byte order here, ready to be printed in the URI.
  return BoundListener{std::move(socket), ntohs(address.sin_port)};
}

// 32 random bytes as base64url (43 characters); the raw bytes are wiped.
foundation::Result<std::string, AccountError> new_code_verifier() {
  std::array<std::uint8_t, 32> bytes{};
  // RAND_bytes reports success with exactly 1. The buffer is wiped on both paths before the result
  // is judged.
  const bool drawn = RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) == 1;
  std::string verifier =
      drawn ? platform_runtime::base64url_encode(std::span<const std::uint8_t>(bytes)) : "";
  platform_runtime::wipe_bytes(bytes.data(), bytes.size());
  if (!drawn)
    return fail(AccountError::RandomUnavailable);
  return verifier;
}

// The bytes are overwritten before clear(), because afterwards size() is 0 and nothing would be
// wiped.
void wipe(std::string& secret) {
  platform_runtime::wipe_bytes(secret.data(), secret.size());
  secret.clear();
}

// Connections are read without blocking; an answer is written blocking,
// bounded by a send time-out, so it goes out whole.
void make_blocking_for_answer(const net::SocketHandle& connection) {
  // If the flags cannot be read, the connection stays non-blocking and the answer is still
  // attempted.
  const int flags = ::fcntl(connection.fd(), F_GETFL);
  if (flags >= 0)
    (void)::fcntl(connection.fd(), F_SETFL, flags & ~O_NONBLOCK);
  // Five seconds for each blocking send, so a browser that stops reading cannot hold the login
  // thread for good.
  timeval timeout{5, 0};
  (void)::setsockopt(connection.fd(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
}

// Writes a whole response and then shuts both directions down, so a connection gets one answer and
// no further request.
void answer(const net::SocketHandle& connection, std::uint16_t status, std::string_view body) {
  make_blocking_for_answer(connection);
  (void)write_html_response(connection, status, body);
  connection.shutdown_both();
}

void answer_page(const net::SocketHandle& connection, std::string_view text) {
  answer(connection, 400, render_result_page(false, text));
}

// A connection whose request is still arriving.
struct PendingRequest {
  net::SharedSocket connection;
  std::string received;
  std::chrono::steady_clock::time_point deadline;
};

// Complete means that the header end has arrived or the peer has closed its side; Waiting leaves
// the request in the list for the next pass.
enum class ReadState : std::uint8_t { Waiting, Complete, TooLarge, Failed };

// Takes what has arrived without waiting.
ReadState read_available(PendingRequest& request) {
  std::array<char, READ_PIECE> piece{};
  for (;;) {
    const ssize_t got = ::recv(request.connection->fd(), piece.data(), piece.size(), MSG_DONTWAIT);
    // A signal interrupted the call before it took any data, so it is simply repeated.
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      return errno == EAGAIN || errno == EWOULDBLOCK ? ReadState::Waiting : ReadState::Failed;
    // The end of the data: what was received is the request.
    if (got == 0)
      return ReadState::Complete;
    request.received.append(piece.data(), static_cast<std::size_t>(got));
    switch (callback_request_progress(request.received)) {
      case RequestProgress::TooLarge:
        return ReadState::TooLarge;
      case RequestProgress::Complete:
        return ReadState::Complete;
      // Leaves only the switch; the loop reads on until the socket is empty, the request ends or
      // it grows too large.
      case RequestProgress::NeedMore:
        break;
    }
  }
}

// True for text made up only of these six ASCII characters, and for empty text, where the search
// finds nothing either.
bool has_blank_trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  return first == std::string_view::npos;
}

// Whether a request decided the sign-in (the server then stops).
enum class Served : std::uint8_t { KeepListening, Decided };

// Judges a request that has arrived whole. One that is no callback is
// answered and decides nothing: any local process could send one.
Served serve_callback(const AccountService& service, net::SharedSocket connection, std::string_view received,
                      std::uint64_t request_id) {
  const net::SocketHandle& socket = *connection;
  auto query = callback_query(received);
  if (!query) {
    answer(socket, 400, "invalid callback");
    // The transaction stays pending, so the browser's real callback can still arrive.
    return Served::KeepListening;
  }

  // Judged under the state lock; answered after it is released.
  std::string code;
  // Empty means accepted. Each text assigned below is a constant, so the view stays valid after
  // the lock and the parsed parameters are gone.
  std::string_view refusal;
  SignInEnd end = SignInEnd::Failed;
  Served served = Served::KeepListening;
  {
    // The pointers taken from the held lock are valid only inside this block. The block must end
    // before finish_sign_in or the exchange runs, as both take the same lock.
    auto held = service.lock_account_state();
    AccountShared* shared = held ? &*held.value() : nullptr;
    SignInTransaction* transaction =
        shared != nullptr && shared->pending_sign_in && shared->pending_sign_in->request_id == request_id
            ? &*shared->pending_sign_in
            : nullptr;
    auto parameters = read_callback_parameters(query.value());
    const CallbackParameters* p = parameters ? &parameters.value() : nullptr;
    if (shared == nullptr) {
      refusal = "account state is unavailable";
      // Nothing can be completed without the state, so the server stops; finish_sign_in will then
      // find the state refused as well and change nothing.
      served = Served::Decided;
    } else if (transaction == nullptr) {
      // The transaction is gone: nothing is left to listen for.
      refusal = "no matching sign-in transaction is pending";
      served = Served::Decided;
    } else if (transaction->callback_received) {
      refusal = "duplicate authorization callback";
    } else if (query.value().size() > CALLBACK_REQUEST_LIMIT) {
      refusal = "authorization callback is too large";
    } else if (p == nullptr || !p->state) {
      // The callback's state has not been matched yet at this point, so this refusal and the next
      // leave the sign-in pending.
      refusal = INVALID_CALLBACK;
    } else if (p->state->size() > CALLBACK_STATE_MAX_BYTES || *p->state != transaction->state) {
      refusal = "authorization state mismatch; retry sign-in";
    } else {
      // Only a request carrying the transaction's state decides the sign-in.
      served = Served::Decided;
      // Repeats are judged before anything else: with two codes it is unclear which one was meant,
      // so neither is used.
      if (p->repeated)
        refusal = INVALID_CALLBACK;
      else if (p->error) {
        refusal = "sign-in was declined or cancelled in the browser";
        // Cancelled leads to the signed-out state, whereas Failed would show the account as
        // unavailable.
        end = SignInEnd::Cancelled;
      } else if (!p->code || p->code->empty() || p->code->size() > CALLBACK_CODE_MAX_BYTES)
        refusal = INVALID_CALLBACK;
    }
    if (refusal.empty()) {
      // The transaction itself stays in place, because the exchange reads its verifier, nonce and
      // redirect URI and checks again at the end that it is still pending.
      transaction->callback_received = true;
      shared->snapshot.message = "exchanging authorization code";
      code = *p->code;
    }
  }
  // The browser is answered first; only then is the transaction ended, and only if the request
  // decided it. A request with a wrong state therefore gets its page and changes nothing.
  if (!refusal.empty()) {
    answer_page(socket, refusal);
    if (served == Served::Decided)
      service.finish_sign_in(request_id, end, refusal);
    return served;
  }

  // Runs on the login thread without the state lock, so the sign-in can be cancelled or the
  // snapshot read during the network calls.
  const ExchangeOutcome outcome = service.exchange_authorization_code(request_id, code);
  wipe(code);
  // The connection was accepted non-blocking and is made blocking only now, for the page.
  make_blocking_for_answer(socket);
  switch (outcome.kind) {
    case ExchangeOutcome::Kind::Installed:
      finish_loopback_callback(connection, std::nullopt);
      break;
    // The snapshot already tells why, for instance a cancel or a storage failure, so its message
    // goes on the page and finish_sign_in is not called.
    case ExchangeOutcome::Kind::NotCompleted:
      finish_loopback_callback(connection, service.state_snapshot().message);
      break;
    // Here the exchange left the transaction pending, so it has to be ended with the failure text.
    case ExchangeOutcome::Kind::Failed:
      finish_loopback_callback(connection, outcome.failure);
      service.finish_sign_in(request_id, SignInEnd::Failed, outcome.failure);
      break;
  }
  return Served::Decided;
}

// Runs on the login thread and owns the listener, which closes on return. Each pass accepts what
// is waiting, reads what has arrived, checks that the transaction is still current and in time,
// then polls. It returns once a request has decided the sign-in, the transaction is gone or
// expired, or a socket call fails.
void run_loopback_callback_server(const AccountService& service, Descriptor listener,
                                  std::uint64_t request_id) {
  // Copied out under the lock, so the loop can compare against it without taking the lock; a
  // transaction's deadline is not changed once it is set.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  {
    auto held = service.lock_account_state();
    if (held && held.value()->pending_sign_in && held.value()->pending_sign_in->request_id == request_id &&
        held.value()->pending_sign_in->deadline > service.now())
      deadline = held.value()->pending_sign_in->deadline;
  }
  if (!deadline) {
    // Also reached when the transaction was cancelled or replaced before the thread ran; the id
    // check in finish_sign_in then makes this call do nothing.
    service.finish_sign_in(request_id, SignInEnd::TimedOut, "sign-in timed out; retry sign-in");
    return;
  }
  // The listener must not block, or the accept loop below would hang as soon as no connection was
  // left.
  const int flags = ::fcntl(listener.get(), F_GETFL);
  if (flags < 0 || ::fcntl(listener.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    service.finish_sign_in(request_id, SignInEnd::Failed, "loopback callback listener failed");
    return;
  }
  const auto transaction_current = [&] {
    auto held = service.lock_account_state();
    return held && held.value()->pending_sign_in && held.value()->pending_sign_in->request_id == request_id;
  };
  // Every connection is read at once and has its own deadline, so a slow or
  // silent one never holds back the browser's request behind it.
  std::vector<PendingRequest> open;
  std::vector<pollfd> watched;
  for (;;) {
    for (;;) {
      const int accepted = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (accepted >= 0) {
        auto connection = std::make_shared<const net::SocketHandle>(accepted);
        // With 16 connections open, the 17th makes the first in the list, the oldest, get its
        // answer and leave, so the list never exceeds 16.
        if (open.size() == MAX_OPEN_REQUESTS) {
          answer(*open.front().connection, 400, "unreadable request");
          open.erase(open.begin());
        }
        open.push_back({std::move(connection), {}, std::chrono::steady_clock::now() + REQUEST_LIFETIME});
        continue;
      }
      // An aborted connection means the client left before it was accepted; that says nothing
      // about the listener, so accepting goes on.
      if (errno == EINTR || errno == ECONNABORTED)
        continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK)
        break;
      service.finish_sign_in(request_id, SignInEnd::Failed,
                             "loopback callback connection failed; retry sign-in");
      return;
    }
    // The index advances only past a request that stays. Erasing moves the next one into the same
    // position, so advancing there would skip it.
    for (std::size_t i = 0; i < open.size();) {
      PendingRequest& request = open[i];
      const ReadState state = read_available(request);
      // A request still waiting past its deadline falls through and is answered as unreadable,
      // since its state is not Complete.
      if (state == ReadState::Waiting && std::chrono::steady_clock::now() < request.deadline) {
        ++i;
        continue;
      }
      // Moved out before the erase, because the reference into the vector no longer denotes this
      // request afterwards.
      PendingRequest done = std::move(request);
      open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
      if (state == ReadState::TooLarge)
        answer(*done.connection, 413, "payload too large");
      else if (state != ReadState::Complete)
        answer(*done.connection, 400, "unreadable request");
      else if (serve_callback(service, std::move(done.connection), done.received, request_id) ==
               Served::Decided)
        return;
    }
    // A cancelled or replaced transaction needs no listener any more.
    if (!transaction_current())
      return;
    // Checked after the reads, so a callback that arrived just before the deadline is still served
    // in this pass.
    if (service.now() >= *deadline) {
      service.finish_sign_in(request_id, SignInEnd::TimedOut,
                             "sign-in timed out waiting for the browser; retry sign-in");
      return;
    }
    // Rebuilt on each pass, as connections come and go. The returned events are not examined: poll
    // only ends the wait, and the next pass tries each socket without blocking.
    watched.assign(1, pollfd{listener.get(), POLLIN, 0});
    for (const PendingRequest& request : open)
      watched.push_back(pollfd{request.connection->fd(), POLLIN, 0});
    if (::poll(watched.data(), watched.size(), static_cast<int>(ACCEPT_POLL.count())) < 0 && errno != EINTR) {
      service.finish_sign_in(request_id, SignInEnd::Failed,
                             "loopback callback connection failed; retry sign-in");
      return;
    }
  }
}

}  // namespace

// Prepares everything that can fail before it touches the shared state. If the last id was 4 and
// discovery fails for request 5, the last id is still 4 and 5 may be tried again. If only the
// thread fails to start, 5 is already used up and a retry needs a higher id.
foundation::Result<SignInStart, std::string> AccountService::start_sign_in(std::uint64_t request_id) const {
  if (config_.issuer.size() < 8 || config_.issuer.substr(0, 8) != "https://" ||
      has_blank_trim(config_.client_id)) {
    const std::string text = "sign-in is unavailable; the account service is not configured";
    if (auto held = lock_account_state())
      held.value()->snapshot = new_account_snapshot(static_cast<std::uint32_t>(AccountStateCode::Unavailable),
                                                    held.value()->latest_request_id, text);
    return fail(text);
  }
  // Held until the return, so the checks and the installation are one step for other callers. The
  // new thread also waits at its first lock until the transaction and snapshot are complete.
  auto held = lock_account_state();
  if (!held)
    return fail(std::string(message(held.error())));
  AccountShared& shared = *held.value();
  // Ids must rise strictly: after request 5, both 5 and 4 are refused, so a delayed start cannot
  // revive an old sign-in.
  if (request_id <= shared.latest_request_id)
    return fail(std::string("retired sign-in request; start a new sign-in"));
  if (shared.pending_sign_in)
    return fail(std::string("sign-in is already in progress"));
  auto verifier = new_code_verifier();
  if (!verifier)
    return fail(std::string(message(verifier.error())));
  auto state = random_url_token();
  auto nonce = state ? random_url_token() : state;
  if (!state || !nonce) {
    wipe(verifier.value());
    return fail(std::string(message(AccountError::RandomUnavailable)));
  }
  auto listener = bind_loopback_listener();
  if (!listener) {
    wipe(verifier.value());
    return fail(listener.error());
  }
  const std::string redirect_uri = "http://127.0.0.1:" + std::to_string(listener.value().port) + "/callback";
  auto endpoints = discovery();
  if (!endpoints) {
    wipe(verifier.value());
    return fail(std::string(message(endpoints.error())));
  }
  // Only the SHA-256 challenge goes into the URL. The verifier stays in the transaction and is
  // sent with the code, which proves that both requests come from the same client.
  auto url = build_authorization_url(endpoints.value(), config_.client_id, redirect_uri, state.value(),
                                     nonce.value(), s256_code_challenge(verifier.value()));
  if (!url) {
    wipe(verifier.value());
    return fail(std::string(message(url.error())));
  }
  // From here on the shared state changes. A new sign-in also ends any pending restore.
  shared.latest_request_id = request_id;
  shared.restore_pending = false;
  shared.pending_sign_in = SignInTransaction{std::move(state).value(),
                                             std::move(nonce).value(),
                                             std::move(verifier).value(),
                                             redirect_uri,
                                             now() + SIGN_IN_LIFETIME,
                                             request_id,
                                             false};
  shared.snapshot = new_account_snapshot(static_cast<std::uint32_t>(AccountStateCode::InProgress), request_id,
                                         "waiting for browser authorization");

  // The thread takes the descriptor over once it runs; until then it is ours.
  const int listener_fd = listener.value().socket.release();
  // The copied service shares its cells with this one, so the thread can go on working after this
  // object is destroyed.
  auto thread = foundation::NamedThread::spawn(
      "torvelane-account-login", [service = *this, listener_fd, request_id](std::stop_token) {
        run_loopback_callback_server(service, Descriptor(listener_fd), request_id);
      });
  if (!thread) {
    ::close(listener_fd);
    // Nothing would ever answer this transaction: end it now, so a retry
    // does not wait out its 600 seconds.
    const std::string text = "sign-in worker could not start; retry sign-in";
    shared.pending_sign_in.reset();
    shared.snapshot =
        new_account_snapshot(static_cast<std::uint32_t>(AccountStateCode::Unavailable), request_id, text);
    return fail(text);
  }
  thread.value().detach();
  // The transaction's own deadline is on the monotonic clock, which means nothing to a caller, so
  // the expiry is returned in Unix seconds.
  return SignInStart{std::move(url).value(), request_id, unix_time_seconds() + SIGN_IN_LIFETIME.count()};
}

// Copies what it needs from the transaction, does the network work unlocked, then locks again and
// installs the account only if the same transaction is still pending. Failed leaves the
// transaction for the caller to end; NotCompleted means that it is already gone or that its end
// was handled here.
ExchangeOutcome AccountService::exchange_authorization_code(std::uint64_t request_id,
                                                            std::string_view code) const {
  const ExchangeOutcome not_completed{ExchangeOutcome::Kind::NotCompleted, {}};
  const auto failed = [](std::string_view text) {
    return ExchangeOutcome{ExchangeOutcome::Kind::Failed, std::string(text)};
  };
  std::string redirect_uri;
  std::string code_verifier;
  std::string nonce;
  {
    auto held = lock_account_state();
    if (!held || !held.value()->pending_sign_in || held.value()->pending_sign_in->request_id != request_id)
      return not_completed;
    const SignInTransaction& transaction = *held.value()->pending_sign_in;
    redirect_uri = transaction.redirect_uri;
    code_verifier = transaction.code_verifier;
    nonce = transaction.nonce;
  }
  auto endpoints = discovery();
  if (!endpoints) {
    wipe(code_verifier);
    return failed(message(endpoints.error()));
  }
  auto client = AccountHttpClient::create(config_.trust_anchors);
  if (!client) {
    wipe(code_verifier);
    return failed(EXCHANGE_FAILED);
  }
  // The values are encoded because a code may contain characters such as & or + that would
  // otherwise change the form. The redirect URI must equal the one in the authorization request.
  std::string form = "grant_type=authorization_code&code=" + percent_encode_form_value(code) +
                     "&redirect_uri=" + percent_encode_form_value(redirect_uri) +
                     "&client_id=" + percent_encode_form_value(config_.client_id) +
                     "&code_verifier=" + percent_encode_form_value(code_verifier);
  wipe(code_verifier);
  auto reply = client.value().post_form(endpoints.value().token_endpoint, std::move(form),
                                        TOKEN_RESPONSE_LIMIT, StatusRule::FailOnErrorStatus);
  if (!reply)
    return failed(EXCHANGE_FAILED);
  auto tokens = read_token_response(reply.value().body);
  // The body holds the tokens in plain text, so it is wiped whether or not it could be parsed.
  wipe(reply.value().body);
  if (!tokens)
    return failed(EXCHANGE_FAILED);
  TokenResponse& response = tokens.value();
  const auto sized = [](const std::string& text) {
    return !text.empty() && text.size() <= ID_TOKEN_MAX_BYTES;
  };
  if (!sized(response.id_token) || !sized(response.access_token))
    return failed(EXCHANGE_FAILED);
  // The nonce ties the ID token to this transaction, so a token issued for another sign-in is
  // refused.
  auto subject = verify_id_token({endpoints.value().issuer, config_.client_id, std::string_view(nonce)},
                                 client.value(), endpoints.value().jwks_uri, response.id_token);
  if (!subject)
    return failed(message(subject.error()));
  std::optional<std::string> refresh_token = std::move(response.refresh_token);
  // An empty refresh token counts as absent, so the stored entry is deleted further down instead
  // of being overwritten with empty text.
  if (refresh_token && refresh_token->empty())
    refresh_token.reset();
  const auto drop_refresh_token = [&] {
    if (refresh_token)
      wipe(*refresh_token);
  };
  auto linked = link_account(endpoints.value().link_url, client.value(), response.id_token, subject.value());
  if (!linked) {
    drop_refresh_token();
    return failed(message(linked.error()));
  }
  auto vault = platform_runtime::CredentialVault::create(config_.credential_service);
  if (!vault) {
    drop_refresh_token();
    // Must run before the lock is taken again below, since finish_sign_in takes it too.
    finish_sign_in(request_id, SignInEnd::Failed, STORAGE_UNAVAILABLE);
    return not_completed;
  }

  // The sign-in may have been cancelled or replaced during the network calls, so the id is checked
  // again. The lock is then held through the vault write and the new snapshot, so a cancel cannot
  // fall between them.
  auto held = lock_account_state();
  if (!held || !held.value()->pending_sign_in || held.value()->pending_sign_in->request_id != request_id) {
    drop_refresh_token();
    return not_completed;
  }
  AccountShared& shared = *held.value();
  // Without a new refresh token the entry of an earlier account must go, or
  // the next start would restore that account instead of this one.
  const bool stored =
      refresh_token
          ? static_cast<bool>(platform_runtime::credential_vault_store(
                vault.value(), ACCOUNT_REFRESH_KEY,
                std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(refresh_token->data()),
                                              refresh_token->size())))
          : static_cast<bool>(platform_runtime::credential_vault_delete(vault.value(), ACCOUNT_REFRESH_KEY));
  drop_refresh_token();
  // Ends the transaction whether or not the vault write succeeded, so a retry can start at once.
  shared.pending_sign_in.reset();
  if (!stored) {
    shared.snapshot = new_account_snapshot(static_cast<std::uint32_t>(AccountStateCode::Unavailable),
                                           shared.latest_request_id, std::string(STORAGE_UNAVAILABLE));
    return not_completed;
  }
  LinkedAccount& account = linked.value();
  shared.snapshot = new_account_snapshot(static_cast<std::uint32_t>(AccountStateCode::SignedIn),
                                         shared.latest_request_id, "signed in");
  // Filled in after the new snapshot is assigned, because that assignment replaces the account
  // fields too.
  shared.snapshot.account_id = std::move(account.account_id);
  shared.snapshot.display_name = std::move(account.display_name);
  shared.snapshot.email = std::move(account.email);
  shared.snapshot.photo_url = std::move(account.photo_url);
  return ExchangeOutcome{ExchangeOutcome::Kind::Installed, {}};
}

}  // namespace torvelane::account_runtime
