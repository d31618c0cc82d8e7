// The browser sign-in against the loopback provider: the start's checks, the
// callback server answered by raw loopback requests, the code exchange, and
// (inside the test session, with its keyring) the whole sign-in through the
// platform opener and a stand-in browser.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "account_runtime/account_requests.hpp"
#include "account_runtime/account_service.hpp"
#include "account_runtime/url_rules.hpp"
#include "foundation/deadline.hpp"
#include "foundation/named_thread.hpp"
#include "net/https_client.hpp"
#include "net_testing/test_certificate_authority.hpp"
#include "platform_runtime/credential_vault.hpp"
#include "platform_runtime/system_browser.hpp"
#include "stderr_capture.hpp"
#include "support/openid_test_provider.hpp"
#include "test_session.hpp"

namespace torvelane::account_runtime {
namespace {

using namespace std::chrono_literals;

// One authority for the whole process, built on the first call. The provider gets this object and
// the clients get its anchors, so the certificate one side shows chains to what the other side
// accepts. As a function-local static it outlives the providers that hold a reference to it.
const net::testing::TestCertificateAuthority& authority() {
  static const net::testing::TestCertificateAuthority ca("account sign-in CA");
  return ca;
}

// A fixed signing seed, so the provider's signing key does not differ from run to run or between
// two scenes.
testing::ProviderOptions options() {
  testing::ProviderOptions o;
  o.signing_seed = testing::seed_from_hex("833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42");
  return o;
}

// A service name the vault refuses (a control character), so that the
// exchange ends at the credential store without touching any keyring.
constexpr std::string_view REFUSED_SERVICE = "com.torvelane.\x01test";

// One provider with one account service pointed at it. The order of the members matters: the
// service's configuration reads provider.issuer(), so the provider must be built first, and at the
// end the service is destroyed while the provider still exists.
struct SignIn {
  testing::OpenIdTestProvider provider{authority(), options()};
  AccountService service;

  // By default the store refuses the service name, so a sign-in that gets through the exchange
  // still ends in state 6 and needs no keyring. The tests that need a real entry pass a service
  // name of their own.
  explicit SignIn(std::string credential_service = std::string(REFUSED_SERVICE))
      : service(AccountServiceConfig{provider.issuer(), "torvelane-desktop", authority().anchors(),
                                     std::move(credential_service)}) {}

  static std::uint16_t port_of(const std::string& authorize_url) {
    const auto redirect = testing::form_value(authorize_url, "redirect_uri").value_or("");
    return static_cast<std::uint16_t>(std::stoi(redirect.substr(redirect.rfind(':') + 1)));
  }
  // The provider's redirect for the authorization address (not followed).
  static std::string authorize(const std::string& authorize_url) {
    auto browser = net::HttpsClient::create();
    EXPECT_TRUE(browser);
    net::HttpsRequest request;
    request.url = authorize_url;
    // The request keeps only a pointer to the anchors, so they need a named local that lives until
    // perform() has returned.
    const net::TrustAnchors anchors = authority().anchors();
    request.anchors = &anchors;
    auto reply = browser.value().perform(request);
    EXPECT_TRUE(reply && reply.value().status == 302);
    // EXPECT is used in this function because ASSERT cannot leave a function that returns a value.
    // With no reply the result is an empty string.
    return reply ? std::string(reply.value().header("location").value_or("")) : "";
  }
  // Polls until the state is no longer 1, the state of a sign-in or restore under way. After 20
  // seconds it gives up and returns the last snapshot, still in state 1, so the caller's
  // comparison fails and the test does not hang.
  AccountSnapshot wait_while_in_progress() const {
    const auto deadline = foundation::Deadline::after(20s);
    AccountSnapshot snapshot = service.state_snapshot();
    while (snapshot.state == 1 && !deadline.expired()) {
      std::this_thread::sleep_for(20ms);
      snapshot = service.state_snapshot();
    }
    return snapshot;
  }
};

// Connects to a loopback port given in host byte order. The caller owns the descriptor and closes
// it; -1 means that nothing accepted the connection, which listener_closes() takes as the sign of
// a closed listener.
int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends the request bytes (in pieces, a little apart) and reads the answer
// to its end.
std::string exchange_bytes(std::uint16_t port, std::initializer_list<std::string_view> pieces) {
  const int fd = connect_to(port);
  if (fd < 0)
    return "connection refused";
  // The pause lets the server read one piece before the next arrives, so it has to put the request
  // together from several reads. The result of send is ignored because the server may answer and
  // close early, as it can with the oversized request; MSG_NOSIGNAL turns the resulting SIGPIPE
  // into a plain error.
  for (const std::string_view piece : pieces) {
    (void)::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL);
    std::this_thread::sleep_for(30ms);
  }
  std::string answer;
  char buffer[4096];
  // Reads until the server closes the connection or an error ends it, so a returned answer also
  // shows that the server hung up after answering.
  for (ssize_t got; (got = ::recv(fd, buffer, sizeof(buffer), 0)) > 0;)
    answer.append(buffer, static_cast<std::size_t>(got));
  ::close(fd);
  return answer;
}

// Counts the entries of /proc/self/task, one for each thread of the process, the calling thread
// included. The error_code overloads keep a thread that vanishes during the walk from throwing.
std::size_t thread_count() {
  std::size_t count = 0;
  std::error_code error;
  for (auto task = std::filesystem::directory_iterator("/proc/self/task", error);
       !error && task != std::filesystem::directory_iterator(); task.increment(error))
    ++count;
  return count;
}

// Waits until no thread of this process runs under one of `names` and at
// most `at_most` threads run: the account's detached restores and
// revocations end after anything they would publish, save or send, and a
// thread too fresh to carry its name yet still counts.
bool threads_ended(std::initializer_list<std::string_view> names,
                   std::size_t at_most = std::numeric_limits<std::size_t>::max()) {
  // The kernel keeps at most 15 characters of a thread name, and names such as
  // "torvelane-account-restore" are longer. The wanted names are therefore brought into their
  // kernel form before they are compared with what /proc reports.
  std::vector<std::string> kernel_names;
  for (const std::string_view name : names)
    kernel_names.push_back(foundation::kernel_thread_name(name));
  const auto named_running = [&] {
    std::error_code error;
    for (auto task = std::filesystem::directory_iterator("/proc/self/task", error);
         !error && task != std::filesystem::directory_iterator(); task.increment(error)) {
      // A thread may end between the listing and the open. Its name then stays empty, matches
      // nothing, and the thread counts as ended.
      std::string comm;
      std::ifstream file(task->path() / "comm");
      std::getline(file, comm);
      for (const std::string& name : kernel_names)
        if (comm == name)
          return true;
    }
    return false;
  };
  // Both conditions must hold in the same round. With the default for at_most the count is no
  // limit and the names alone decide; false means that 20 seconds were not enough.
  return foundation::poll_until(
      foundation::Deadline::after(20s), [&] { return !named_running() && thread_count() <= at_most; }, 5ms);
}

// The login thread closes its listener when it ends. A probe that gets in
// first is closed at once, so the server reads an empty request, not a
// silent one.
bool listener_closes(std::uint16_t port) {
  // A refused connection is the proof. Closing happens on the login thread some time after the
  // call or request that caused it, hence up to 5 seconds of probing, not a single attempt.
  const auto deadline = foundation::Deadline::after(5s);
  return foundation::poll_until(
      deadline,
      [&] {
        const int fd = connect_to(port);
        if (fd >= 0)
          ::close(fd);
        return fd < 0;
      },
      10ms);
}

TEST(BrowserSignIn, StartChecksComeBeforeAnyTransaction) {
  SignIn scene;
  // Two configurations that must be refused alike: an issuer over plain http, and a client id of
  // nothing but blanks. Both give the same message and state 6, and latest_request_id stays 0, so
  // the refused request has not used up its id.
  for (const AccountServiceConfig& config :
       {AccountServiceConfig{"http://127.0.0.1/api/auth", "torvelane-desktop", std::nullopt},
        AccountServiceConfig{scene.provider.issuer(), " \t ", std::nullopt}}) {
    AccountService unconfigured(config);
    auto refused = unconfigured.start_sign_in(1);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "sign-in is unavailable; the account service is not configured");
    EXPECT_EQ(unconfigured.state_snapshot().state, 6U);
    EXPECT_EQ(unconfigured.lock_account_state().value()->latest_request_id, 0U);
  }

  auto started = scene.service.start_sign_in(5);
  ASSERT_TRUE(started) << started.error();
  const std::string& url = started.value().authorize_url;
  // The address is compared as text on both sides of the port, the only part of the redirect
  // address that changes from run to run.
  EXPECT_EQ(url.rfind(scene.provider.issuer() + "/authorize?response_type=code&client_id=torvelane-desktop&"
                                                "redirect_uri=http%3A%2F%2F127.0.0.1%3A",
                      0),
            0U);
  EXPECT_NE(url.find("%2Fcallback&scope=openid%20offline_access&prompt=consent&state="), std::string::npos);
  EXPECT_TRUE(url.ends_with("&code_challenge_method=S256"));
  EXPECT_EQ(started.value().request_id, 5U);
  // The arguments are state, request id and message. State 1 is work under way; the tests below
  // also meet 0 for signed out or given up, 2 for signed in, 4 for a saved sign-in that has
  // expired and 6 for unavailable or failed.
  EXPECT_EQ(scene.service.state_snapshot(), new_account_snapshot(1, 5, "waiting for browser authorization"));
  {
    // The block limits how long the account state is held: it has to be given back before the
    // service is called again below.
    auto held = scene.service.lock_account_state();
    const SignInTransaction& transaction = *held.value()->pending_sign_in;
    // 43 characters is the shortest code verifier that PKCE permits.
    EXPECT_EQ(transaction.code_verifier.size(), 43U);
    // The challenge is computed again from the verifier kept in the transaction. This ties the
    // public address to the secret that is later sent with the code; the verifier itself is not
    // what the address carries.
    EXPECT_EQ(testing::form_value(url, "code_challenge"), s256_code_challenge(transaction.code_verifier));
    EXPECT_EQ(testing::form_value(url, "state"), transaction.state);
    EXPECT_EQ(testing::form_value(url, "nonce"), transaction.nonce);
  }

  // A second start is refused while the first is pending, but the refusal does not retire its id:
  // request 6 is accepted further down, once request 5 has been cancelled.
  auto twice = scene.service.start_sign_in(6);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(), "sign-in is already in progress");
  ASSERT_TRUE(scene.service.cancel_sign_in(5));
  EXPECT_TRUE(listener_closes(SignIn::port_of(url)));
  // Cancelling does not free the id. Request 5 has been used and stays retired, while the higher 6
  // can still start.
  auto retired = scene.service.start_sign_in(5);
  ASSERT_FALSE(retired);
  EXPECT_EQ(retired.error(), "retired sign-in request; start a new sign-in");
  auto again = scene.service.start_sign_in(6);
  ASSERT_TRUE(again);
  ASSERT_TRUE(scene.service.cancel_sign_in(6));
  EXPECT_TRUE(listener_closes(SignIn::port_of(again.value().authorize_url)));
}

TEST(BrowserSignIn, OnlyTheTransactionsStateDecidesTheCallback) {
  SignIn scene;
  auto started = scene.service.start_sign_in(1);
  ASSERT_TRUE(started) << started.error();
  const std::uint16_t port = SignIn::port_of(started.value().authorize_url);
  const std::string state = *testing::form_value(started.value().authorize_url, "state");

  // Each row must be refused without ending the sign-in: a wrong path, the right state with one
  // character too many, an error with no state at all, a broken percent escape beside the right
  // state, and a header that runs past the size limit without ever ending. The third row matters
  // most, since otherwise any local page could cancel a sign-in it knows nothing about.
  const struct {
    std::string request;
    std::string_view status_line;
    std::string_view shows;
  } refused[] = {
      {"GET /favicon.ico HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request", "\r\n\r\ninvalid callback"},
      {"GET /callback?code=c&state=" + state + "x HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request",
       "authorization state mismatch; retry sign-in"},
      {"GET /callback?error=access_denied HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request",
       "authorization callback is invalid"},
      {"GET /callback?code=%zz&state=" + state + " HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request",
       "authorization callback is invalid"},
      {"GET /callback?code=c&state=" + state + " HTTP/1.1\r\nX: " + std::string(9000, 'x'),
       "HTTP/1.1 413 Bad Request", "\r\n\r\npayload too large"},
  };
  // All the rows go to the same port in turn, so each one also shows that the listener survived
  // the one before it. State 1 after each answer means the transaction is still waiting.
  for (const auto& c : refused) {
    const std::string answer = exchange_bytes(port, {c.request});
    EXPECT_EQ(answer.rfind(c.status_line, 0), 0U) << c.request.substr(0, 60) << "\n" << answer.substr(0, 60);
    EXPECT_NE(answer.find(c.shows), std::string::npos) << c.request.substr(0, 60);
    EXPECT_EQ(scene.service.state_snapshot().state, 1U) << c.request.substr(0, 60);
  }

  // With the state (escaped here, decoded once) and an "error" key, split
  // across reads: the sign-in was declined, and the thread stops.
  std::string escaped_state;
  // Escapes every character, also those that need no escape: "A" is 0x41 and becomes "%41". A
  // server that compared the raw text would see a mismatch. The masks keep both digits within 0 to
  // 15 even where char is signed.
  for (const char ch : state)
    escaped_state += "%" + std::string(1, "0123456789ABCDEF"[(ch >> 4) & 0xF]) + "0123456789ABCDEF"[ch & 0xF];
  // The first cut falls inside the key "state" and the last one before the blank line that ends
  // the header. The request carries a code as well as an "error" key with no value, so it is the
  // presence of the key that makes it a refusal, not its text.
  const std::string answer = exchange_bytes(
      port, {"GET /callback?code=c&st", "ate=" + escaped_state + "&error= HTTP/1.1\r\n", "\r\n"});
  EXPECT_EQ(answer.rfind("HTTP/1.1 400", 0), 0U);
  EXPECT_NE(answer.find("sign-in was declined or cancelled in the browser"), std::string::npos);
  EXPECT_EQ(scene.service.state_snapshot(),
            new_account_snapshot(0, 1, "sign-in was declined or cancelled in the browser"));
  EXPECT_TRUE(listener_closes(port));
}

// A local process that sends a request's first bytes and then one byte a
// second, never ending it, and reads whatever answer comes.
class Dribbler {
 public:
  explicit Dribbler(std::uint16_t port)
      : fd_(connect_to(port)), started_(std::chrono::steady_clock::now()), thread_([this] { run(); }) {}
  // The thread is joined before the descriptor is closed, because run() still polls and writes to
  // it.
  ~Dribbler() {
    if (thread_.joinable())
      thread_.join();
    if (fd_ >= 0)
      ::close(fd_);
  }
  // The answer (empty when the connection was closed without one) and when
  // it ended, counted from the connect.
  std::pair<std::string, std::chrono::steady_clock::duration> result() {
    // Joining first makes answer_ and ended_ complete and safe to read without a lock, since only
    // run() writes them. On a second call the thread is no longer joinable and the same values are
    // returned.
    if (thread_.joinable())
      thread_.join();
    return {answer_, ended_ - started_};
  }

 private:
  void run() {
    if (fd_ < 0)
      return;
    (void)::send(fd_, "GET /callback?", 14, MSG_NOSIGNAL);
    // Each round waits up to a second for something to read and sends one more byte if nothing
    // came. Eight rounds last longer than the 6.5 seconds the test allows, so a server that never
    // gives up fails the upper bound and the test still ends.
    for (int second = 0; second < 8; ++second) {
      pollfd entry{fd_, POLLIN, 0};
      // Readable means either an answer or a closed connection. Both are read to the end, and a
      // close without an answer leaves answer_ empty.
      if (::poll(&entry, 1, 1000) > 0) {
        char buffer[4096];
        for (ssize_t got; (got = ::recv(fd_, buffer, sizeof(buffer), 0)) > 0;)
          answer_.append(buffer, static_cast<std::size_t>(got));
        break;
      }
      (void)::send(fd_, "x", 1, MSG_NOSIGNAL);
    }
    ended_ = std::chrono::steady_clock::now();
  }

  int fd_;
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point ended_;
  std::string answer_;
  // Must stay the last member: members are built in the order of declaration, and run() starts at
  // once and uses the descriptor and the answer above.
  std::jthread thread_;
};

// Two questions in turn: whether a request that trickles in is cut off on time, and whether such
// connections delay a real callback that arrives after them.
TEST(BrowserSignIn, SlowOrSilentConnectionsNeverHoldBackTheCallback) {
  SignIn scene;
  auto started = scene.service.start_sign_in(2);
  ASSERT_TRUE(started) << started.error();
  const std::uint16_t port = SignIn::port_of(started.value().authorize_url);
  {
    // Bytes that keep coming do not extend the time the request has.
    Dribbler slow(port);
    const auto [answer, after] = slow.result();
    EXPECT_EQ(answer.rfind("HTTP/1.1 400", 0), 0U) << answer.substr(0, 60);
    EXPECT_NE(answer.find("unreadable request"), std::string::npos);
    // With a byte arriving every second, a limit counted from the last byte would not run out
    // within the Dribbler's eight seconds. An end between 4.5 and 6.5 seconds shows a limit on the
    // request as a whole, and the lower bound shows that a slow client still gets its time.
    EXPECT_GE(after, 4500ms);
    EXPECT_LT(after, 6500ms);
    EXPECT_EQ(scene.service.state_snapshot().state, 1U);
  }
  // Connected first and still open: three silent connections and a slow one.
  std::vector<int> silent;
  for (int i = 0; i < 3; ++i)
    silent.push_back(connect_to(port));
  Dribbler slow(port);
  // Gives the server time to take up the four idle connections, so that the callback really comes
  // behind them.
  std::this_thread::sleep_for(100ms);
  const std::string location = SignIn::authorize(started.value().authorize_url);
  const std::string target = location.substr(location.find("/callback"));
  const auto sent = std::chrono::steady_clock::now();
  const std::string answer = exchange_bytes(port, {"GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"});
  // Three seconds is less than the 4.5 that a single slow connection was shown to last. A server
  // that handled its connections one after another could not answer in that time.
  EXPECT_LT(std::chrono::steady_clock::now() - sent, 3s);
  // The 500 is the expected result: the callback was accepted and the code exchanged, and the
  // sign-in ended only at the store that refuses the service name.
  EXPECT_EQ(answer.rfind("HTTP/1.1 500", 0), 0U) << answer.substr(0, 80);
  EXPECT_NE(answer.find("credential storage is unavailable; retry sign-in"), std::string::npos);
  // Closed only now, because the silent connections have to stay open while the callback is being
  // answered.
  for (const int fd : silent)
    ::close(fd);
}

TEST(BrowserSignIn, ExchangeRedeemsTheCodeAndEndsAtARefusedStore) {
  SignIn scene;
  auto started = scene.service.start_sign_in(3);
  ASSERT_TRUE(started) << started.error();
  const std::string location = SignIn::authorize(started.value().authorize_url);
  const std::string target = location.substr(location.find("/callback"));
  const std::string answer = exchange_bytes(SignIn::port_of(started.value().authorize_url),
                                            {"GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"});
  EXPECT_EQ(answer.rfind("HTTP/1.1 500", 0), 0U) << answer.substr(0, 80);
  EXPECT_NE(answer.find("credential storage is unavailable; retry sign-in"), std::string::npos);
  EXPECT_EQ(scene.service.state_snapshot(),
            new_account_snapshot(6, 3, "credential storage is unavailable; retry sign-in"));

  // The provider redeemed the code with the verifier (PKCE checked there),
  // linked the verified subject, and the form kept its order.
  const auto token_requests = scene.provider.requests("/api/auth/token");
  // Exactly one token request: the failure at the store must not lead to the code being sent
  // again, since an authorization code can be redeemed once.
  ASSERT_EQ(token_requests.size(), 1U);
  EXPECT_EQ(token_requests[0].body.rfind("grant_type=authorization_code&code=", 0), 0U);
  EXPECT_NE(token_requests[0].body.find("&redirect_uri=http%3A%2F%2F127.0.0.1%3A"), std::string::npos);
  EXPECT_NE(token_requests[0].body.find("%2Fcallback&client_id=torvelane-desktop&code_verifier="),
            std::string::npos);
  // The account was linked although the sign-in failed afterwards, so the lookup comes before the
  // store is tried.
  EXPECT_EQ(scene.provider.request_count("/api/torvelane/link"), 1U);
}

TEST(BrowserSignIn, TheCallbackServerStopsAtTheTransactionsDeadline) {
  testing::OpenIdTestProvider provider(authority(), options());
  // The service's clock is a fixed start plus this offset and moves only when the test stores a
  // new value. The offset is atomic because the login thread reads it while the test writes, and
  // shared so that it lives as long as the clock function that captured it.
  auto offset = std::make_shared<std::atomic<std::int64_t>>(0);
  const auto start = std::chrono::steady_clock::now();
  const AccountService service(AccountServiceConfig{provider.issuer(), "torvelane-desktop",
                                                    authority().anchors(), std::string(REFUSED_SERVICE)},
                               [offset, start] { return start + std::chrono::seconds(offset->load()); });
  auto started = service.start_sign_in(1);
  ASSERT_TRUE(started) << started.error();
  const std::uint16_t port = SignIn::port_of(started.value().authorize_url);
  // Holds the account state just for this one look; a hold kept longer would stand in the way of
  // the login thread that has to end the transaction.
  const auto pending = [&] {
    auto held = service.lock_account_state();
    return held.value()->pending_sign_in.has_value();
  };

  // A second before the deadline the listener answers a second request,
  // which it reads in a later pass than its answer to the first: that pass
  // has judged the deadline by the clock at 599 s.
  offset->store(599);
  for (int request = 0; request < 2; ++request)
    EXPECT_EQ(
        exchange_bytes(port, {"GET /elsewhere HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"}).rfind("HTTP/1.1 400", 0),
        0U)
        << request;
  EXPECT_TRUE(pending());

  // The limit itself already counts as expired: at 599 the transaction was pending, at 600 it is
  // over. No callback is needed for this, as the server notices the time by itself.
  offset->store(600);
  EXPECT_TRUE(listener_closes(port));
  // Read after the listener has closed, when the login thread has written its result. One hold
  // covers both the transaction and the snapshot, so the two belong together.
  auto held = service.lock_account_state();
  EXPECT_FALSE(held.value()->pending_sign_in);
  EXPECT_EQ(held.value()->snapshot,
            new_account_snapshot(0, 1, "sign-in timed out waiting for the browser; retry sign-in"));
}

// Sets the scene for the test program that open() runs in place of the real xdg-open. The mode and
// the path of the authority's certificate travel in environment variables. The destructor removes
// the certificate file, so the object must live until the sign-in is over; the tests wait for that
// inside its scope.
class StandInBrowser {
 public:
  explicit StandInBrowser(std::string_view mode) {
    // The process id in the name keeps test processes that run side by side from overwriting or
    // deleting each other's file.
    ca_file_ =
        std::filesystem::temp_directory_path() / ("torvelane-account-ca-" + std::to_string(::getpid()));
    // The temporary stream is closed at the end of this statement, so the certificate is
    // completely written before a browser can be started.
    std::ofstream(ca_file_) << authority().certificate_pem();
    ::setenv("TORVELANE_TEST_CA_FILE", ca_file_.c_str(), 1);
    ::setenv("TORVELANE_TEST_BROWSER", std::string(mode).c_str(), 1);
  }
  ~StandInBrowser() {
    std::error_code ignored;
    std::filesystem::remove(ca_file_, ignored);
  }
  static bool open(const std::string& url) {
    platform_runtime::BrowserOpener opener;
    opener.program = std::string(TORVELANE_TEST_BROWSER_DIR) + "/xdg-open";
    return static_cast<bool>(platform_runtime::open_in_system_browser(url, opener));
  }

 private:
  std::filesystem::path ca_file_;
};

TEST(BrowserSignIn, SignsInThroughTheBrowserAndStoresTheRefreshToken) {
  TORVELANE_REQUIRE_TEST_SERVICES();
  const std::string credential_service = "com.torvelane.signin-test";
  SignIn scene(credential_service);
  auto vault = platform_runtime::CredentialVault::create(credential_service);
  ASSERT_TRUE(vault);
  // Removes what an interrupted earlier run may have left, so that the token found later can only
  // come from this sign-in.
  ASSERT_TRUE(platform_runtime::credential_vault_delete(vault.value(), ACCOUNT_REFRESH_KEY));

  {
    // A stray request first: it is answered and the sign-in goes on.
    const StandInBrowser browser("stray");
    auto started = scene.service.start_sign_in(1);
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(StandInBrowser::open(started.value().authorize_url));
    const AccountSnapshot snapshot = scene.wait_while_in_progress();
    EXPECT_EQ(snapshot.state, 2U) << snapshot.message;
    EXPECT_EQ(snapshot.message, "signed in");
    EXPECT_EQ(snapshot.account_id, "acct-acct_test_0001");
    EXPECT_EQ(snapshot.email, "acct_test_0001@example.test");
    EXPECT_TRUE(scene.service.is_session_current(1));
    EXPECT_TRUE(listener_closes(SignIn::port_of(started.value().authorize_url)));
  }
  auto stored = platform_runtime::credential_vault_load(vault.value(), ACCOUNT_REFRESH_KEY);
  ASSERT_TRUE(stored && stored.value());
  const std::string token(reinterpret_cast<const char*>(stored.value()->data()), stored.value()->size());
  // The entry is checked with the provider, not just for being there: it must be a refresh token
  // the provider still accepts.
  EXPECT_TRUE(scene.provider.refresh_token_active(token));

  {
    // Declined in the browser: code 0, the stored sign-in untouched.
    const StandInBrowser browser("error");
    auto started = scene.service.start_sign_in(2);
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(StandInBrowser::open(started.value().authorize_url));
    EXPECT_EQ(scene.wait_while_in_progress(),
              new_account_snapshot(0, 2, "sign-in was declined or cancelled in the browser"));
  }
  auto kept = platform_runtime::credential_vault_load(vault.value(), ACCOUNT_REFRESH_KEY);
  ASSERT_TRUE(kept && kept.value());
  // The same bytes as before: a declined sign-in neither deletes nor replaces the entry of the
  // account signed in earlier.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(kept.value()->data()), kept.value()->size()), token);

  {
    // Another account, signed in without a refresh token: the entry of the
    // first one must not survive to be restored at the next start.
    scene.provider.sign_in_as("acct_test_0002");
    scene.provider.issue_refresh_tokens(false);
    const StandInBrowser browser("follow");
    auto started = scene.service.start_sign_in(3);
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(StandInBrowser::open(started.value().authorize_url));
    const AccountSnapshot snapshot = scene.wait_while_in_progress();
    EXPECT_EQ(snapshot.state, 2U) << snapshot.message;
    EXPECT_EQ(snapshot.account_id, "acct-acct_test_0002");
  }
  auto gone = platform_runtime::credential_vault_load(vault.value(), ACCOUNT_REFRESH_KEY);
  // A load that succeeds without a value means there is no entry. A failed load is a different
  // outcome, and the ASSERT rules it out first.
  ASSERT_TRUE(gone);
  EXPECT_FALSE(gone.value());
}

// Signing out during a browser sign-in has to end the transaction and close its listener even
// though the credential store cannot be used.
TEST(SignOut, AbandonsABrowserSignInAndSaysWhenCleanupFailed) {
  SignIn scene;
  auto started = scene.service.start_sign_in(4);
  ASSERT_TRUE(started) << started.error();
  // The store refuses this service name: nothing is read, deleted or revoked.
  EXPECT_EQ(scene.service.sign_out(),
            new_account_snapshot(0, 4, "signed out; credential cleanup needs attention"));
  EXPECT_EQ(scene.service.state_snapshot(),
            new_account_snapshot(0, 4, "signed out; credential cleanup needs attention"));
  {
    auto held = scene.service.lock_account_state();
    EXPECT_FALSE(held.value()->pending_sign_in);
    EXPECT_FALSE(held.value()->restore_pending);
  }
  EXPECT_TRUE(listener_closes(SignIn::port_of(started.value().authorize_url)));
  // Without a readable entry there is no token to revoke, so the provider must not be asked.
  EXPECT_EQ(scene.provider.request_count("/api/auth/revoke"), 0U);
}

TEST(SignOut, DeletesAndRevokesTheSavedToken) {
  TORVELANE_REQUIRE_TEST_SERVICES();
  // Each test its own entry: tests run side by side in one keyring.
  const std::string credential_service = "com.torvelane.signout-test";
  auto vault = platform_runtime::CredentialVault::create(credential_service);
  ASSERT_TRUE(vault);
  const auto sign_in_and_read_token = [&](SignIn& scene, std::uint64_t request_id) {
    const StandInBrowser browser("follow");
    auto started = scene.service.start_sign_in(request_id);
    EXPECT_TRUE(started && StandInBrowser::open(started.value().authorize_url));
    EXPECT_EQ(scene.wait_while_in_progress().state, 2U);
    auto stored = platform_runtime::credential_vault_load(vault.value(), ACCOUNT_REFRESH_KEY);
    EXPECT_TRUE(stored && stored.value());
    return stored && stored.value()
               ? std::string(reinterpret_cast<const char*>(stored.value()->data()), stored.value()->size())
               : std::string();
  };
  // The revocation is sent on a thread of its own and may reach the provider after sign_out() has
  // returned, so its arrival is awaited.
  const auto revocations = [](SignIn& scene, std::size_t count) {
    return foundation::poll_until(
        foundation::Deadline::after(10s),
        [&] { return scene.provider.request_count("/api/auth/revoke") == count; }, 10ms);
  };

  {
    SignIn scene(credential_service);
    const std::string token = sign_in_and_read_token(scene, 1);
    const platform_runtime::testing::StderrCapture errors;
    EXPECT_EQ(scene.service.sign_out(), new_account_snapshot(0, 1, "signed out"));
    auto gone = platform_runtime::credential_vault_load(vault.value(), ACCOUNT_REFRESH_KEY);
    ASSERT_TRUE(gone);
    EXPECT_FALSE(gone.value());
    ASSERT_TRUE(revocations(scene, 1));
    EXPECT_EQ(testing::form_value(scene.provider.requests("/api/auth/revoke")[0].body, "token"), token);
    // The revoked token now meets "invalid_grant".
    auto client = AccountHttpClient::create(authority().anchors());
    ASSERT_TRUE(client);
    // Presents the revoked token at the token endpoint. The error must be Rejected in particular,
    // because a connection failure would also be an error but would say nothing about the
    // revocation.
    auto refreshed =
        request_refresh_grant(scene.service.discovery().value(), client.value(), "torvelane-desktop", token);
    ASSERT_FALSE(refreshed);
    EXPECT_EQ(refreshed.error(), RefreshGrantError::Rejected);
    EXPECT_EQ(errors.text().find("revocation degraded"), std::string::npos);
  }
  {
    // A failing revocation changes nothing the user sees; one line says so.
    SignIn scene(credential_service);
    sign_in_and_read_token(scene, 1);
    scene.provider.set_rule("/api/auth/revoke", testing::FrontRule{500, {}, {}, 0});
    const platform_runtime::testing::StderrCapture errors;
    EXPECT_EQ(scene.service.sign_out(), new_account_snapshot(0, 1, "signed out"));
    ASSERT_TRUE(revocations(scene, 1));
    // The line is written only after the provider's answer, hence the wait. The whole captured
    // text is compared, so a second line or any extra detail would fail.
    ASSERT_TRUE(foundation::poll_until(
        foundation::Deadline::after(5s),
        [&] { return errors.text() == "Torvelane sign-out revocation degraded\n"; }, 10ms))
        << errors.text();
    EXPECT_EQ(scene.service.state_snapshot(), new_account_snapshot(0, 1, "signed out"));
  }
  {
    // Nothing saved: no request.
    SignIn scene(credential_service);
    ASSERT_TRUE(scene.service.discovery());
    // A revocation thread of the blocks above may still be running. It has to end before the count
    // is taken, or the baseline would be one too high and could hide a new thread.
    ASSERT_TRUE(threads_ended({"torvelane-account-revoke"}));
    const std::size_t threads_before = thread_count();
    // Request id 0, because this service has not started a sign-in.
    EXPECT_EQ(scene.service.sign_out(), new_account_snapshot(0, 0, "signed out"));
    // A request that was never sent can only be shown once nothing is left that could send it, so
    // the count of zero is read after the threads have ended.
    ASSERT_TRUE(threads_ended({"torvelane-account-revoke"}, threads_before));
    EXPECT_EQ(scene.provider.request_count("/api/auth/revoke"), 0U);
  }
}

TEST(SavedSignInRestore, RestoresRotatesAndStepsAsideForNewerActions) {
  TORVELANE_REQUIRE_TEST_SERVICES();
  const std::string credential_service = "com.torvelane.restore-test";
  auto vault = platform_runtime::CredentialVault::create(credential_service);
  ASSERT_TRUE(vault);
  // ASSERT leaves only this lambda, not the test; a failed store is reported here and the test
  // runs on.
  const auto save = [&](std::string_view text) {
    ASSERT_TRUE(platform_runtime::credential_vault_store(
        vault.value(), ACCOUNT_REFRESH_KEY,
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
  };
  // Tells two cases apart: nullopt is no entry at all, an empty string is an entry without bytes.
  // The restore treats them differently, as the first two cases below show.
  const auto saved = [&] {
    auto loaded = platform_runtime::credential_vault_load(vault.value(), ACCOUNT_REFRESH_KEY);
    EXPECT_TRUE(loaded);
    return loaded && loaded.value()
               ? std::optional<std::string>(std::string(reinterpret_cast<const char*>(loaded.value()->data()),
                                                        loaded.value()->size()))
               : std::nullopt;
  };
  SignIn scene(credential_service);
  const AccountServiceConfig config = scene.service.config();
  // Starts a service that restores from the vault and waits for it to leave state 1. The message
  // is checked straight after the start, so the restore must be visible from the first snapshot
  // on.
  const auto restore = [&] {
    AccountService restored = AccountService::start_restore(config);
    EXPECT_EQ(restored.state_snapshot().message, "restoring saved sign-in");
    const auto deadline = foundation::Deadline::after(20s);
    while (restored.state_snapshot().state == 1 && !deadline.expired())
      std::this_thread::sleep_for(10ms);
    return restored;
  };

  ASSERT_TRUE(platform_runtime::credential_vault_delete(vault.value(), ACCOUNT_REFRESH_KEY));
  EXPECT_EQ(restore().state_snapshot(), new_account_snapshot(0, 0, "signed out"));
  // An entry without bytes counts as an expired sign-in, not as being signed out, and is settled
  // without the provider: the token request count is still 0 after both cases.
  save("");
  EXPECT_EQ(restore().state_snapshot(), new_account_snapshot(4, 0, "saved sign-in expired; sign in again"));
  EXPECT_EQ(scene.provider.request_count("/api/auth/token"), 0U);
  save("spent-or-unknown");
  EXPECT_EQ(restore().state_snapshot(), new_account_snapshot(4, 0, "saved sign-in expired; sign in again"));
  // The provider's refusal does not delete the entry; it stays as it was saved.
  EXPECT_EQ(saved(), "spent-or-unknown");

  // A real saved sign-in: restored, and the rotated token saved.
  const auto signed_in = testing::sign_in_through_redirect(scene.provider, authority().anchors(), "n");
  ASSERT_TRUE(signed_in);
  save(signed_in->refresh_token);
  // The first two discovery requests get a 503, so the restore succeeds only if it tries a third
  // time.
  scene.provider.set_rule("/api/auth/.well-known/openid-configuration", testing::FrontRule{503, {}, {}, 2});
  const AccountService restored = restore();
  const AccountSnapshot snapshot = restored.state_snapshot();
  EXPECT_EQ(snapshot.state, 2U) << snapshot.message;
  EXPECT_EQ(snapshot.account_id, "acct-acct_test_0001");
  // One discovery of the earlier restore, two failed and one good here.
  EXPECT_EQ(scene.provider.request_count("/api/auth/.well-known/openid-configuration"), 4U);
  const auto rotated = saved();
  ASSERT_TRUE(rotated);
  // The grant replaced the token, and the new one must be in the vault: at the next start the old
  // one could no longer be relied on.
  EXPECT_NE(*rotated, signed_in->refresh_token);
  EXPECT_TRUE(scene.provider.refresh_token_active(*rotated));

  // A browser sign-in started while the grant is under way retires the
  // restore: nothing is saved and the sign-in's state stays.
  scene.provider.set_rule("/api/auth/token", testing::FrontRule{{}, {}, 700ms, 1});
  AccountService racing = AccountService::start_restore(config);
  // The fourth token request is the racing one. The others were the refused token, the sign-in
  // through the redirect and the successful restore. Waiting for its arrival puts start_sign_in()
  // inside the delay.
  ASSERT_TRUE(foundation::poll_until(
      foundation::Deadline::after(5s), [&] { return scene.provider.request_count("/api/auth/token") == 4; },
      5ms));
  ASSERT_TRUE(racing.start_sign_in(1));
  // The checks below claim that something did not happen, so the restore thread must have ended
  // first; before that it could still publish or save.
  ASSERT_TRUE(threads_ended({"torvelane-account-restore"}));
  EXPECT_EQ(racing.state_snapshot(), new_account_snapshot(1, 1, "waiting for browser authorization"));
  EXPECT_EQ(saved(), rotated);
  ASSERT_TRUE(racing.cancel_sign_in(1));
  ASSERT_TRUE(platform_runtime::credential_vault_delete(vault.value(), ACCOUNT_REFRESH_KEY));
}

TEST(SavedSignInRestore, KeepsTheRotationWhenTheLookupFailsAndStepsAsideForASignOut) {
  TORVELANE_REQUIRE_TEST_SERVICES();
  const std::string credential_service = "com.torvelane.restore-lookup-test";
  auto vault = platform_runtime::CredentialVault::create(credential_service);
  ASSERT_TRUE(vault);
  const auto saved = [&] {
    auto loaded = platform_runtime::credential_vault_load(vault.value(), ACCOUNT_REFRESH_KEY);
    EXPECT_TRUE(loaded);
    return loaded && loaded.value()
               ? std::optional<std::string>(std::string(reinterpret_cast<const char*>(loaded.value()->data()),
                                                        loaded.value()->size()))
               : std::nullopt;
  };
  SignIn scene(credential_service);
  // Puts a newly issued refresh token in the vault, replacing what was there. Each half of the
  // test needs its own, because a restore uses up the token it finds.
  const auto save_fresh_sign_in = [&] {
    const auto signed_in = testing::sign_in_through_redirect(scene.provider, authority().anchors(), "n");
    ASSERT_TRUE(signed_in);
    ASSERT_TRUE(platform_runtime::credential_vault_store(
        vault.value(), ACCOUNT_REFRESH_KEY,
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(signed_in->refresh_token.data()),
                                      signed_in->refresh_token.size())));
  };
  const auto settled = [](const AccountService& service) {
    const auto deadline = foundation::Deadline::after(20s);
    while (service.state_snapshot().state == 1 && !deadline.expired())
      std::this_thread::sleep_for(10ms);
    return service.state_snapshot();
  };
  const std::string link_path = "/api/torvelane/link";

  // Three failed lookups after the grant: code 6, the rotated token saved.
  save_fresh_sign_in();
  const std::optional<std::string> original = saved();
  // Three 503 answers cover all the attempts of the lookup: with the request count of 3 below,
  // this shows that the restore gives up after the third.
  scene.provider.set_rule(link_path, testing::FrontRule{503, {}, {}, 3});
  const AccountService failed = AccountService::start_restore(scene.service.config());
  EXPECT_EQ(settled(failed),
            new_account_snapshot(
                6, 0, "saved sign-in account lookup failed; check your connection and retry sign-in"));
  EXPECT_EQ(scene.provider.request_count(link_path), 3U);
  const std::optional<std::string> rotated = saved();
  ASSERT_TRUE(rotated);
  // The token from the grant is kept although the restore failed. If only the old one were left, a
  // passing fault in the lookup could cost the user the saved sign-in.
  EXPECT_NE(rotated, original);
  EXPECT_TRUE(scene.provider.refresh_token_active(*rotated));

  // A sign-out while the lookup is under way: the restore publishes nothing
  // and the entry stays deleted.
  save_fresh_sign_in();
  scene.provider.set_rule(link_path, testing::FrontRule{{}, {}, 700ms, 1});
  const AccountService racing = AccountService::start_restore(scene.service.config());
  // Three failed lookups came before, so the fourth is the one now held back for 700 ms. The
  // sign-out then falls after the grant and before the end of the restore.
  ASSERT_TRUE(foundation::poll_until(
      foundation::Deadline::after(5s), [&] { return scene.provider.request_count(link_path) == 4; }, 5ms));
  // Read before sign_out() deletes the entry, because the revocation at the end must name exactly
  // this token.
  const std::optional<std::string> racing_token = saved();
  ASSERT_TRUE(racing_token);
  EXPECT_EQ(racing.sign_out(), new_account_snapshot(0, 0, "signed out"));
  // Only when the restore thread has ended is it certain that it will not bring back the deleted
  // entry or overwrite the signed-out state.
  ASSERT_TRUE(threads_ended({"torvelane-account-restore"}));
  EXPECT_EQ(racing.state_snapshot(), new_account_snapshot(0, 0, "signed out"));
  EXPECT_EQ(saved(), std::nullopt);
  ASSERT_TRUE(foundation::poll_until(
      foundation::Deadline::after(10s), [&] { return scene.provider.request_count("/api/auth/revoke") == 1; },
      10ms));
  EXPECT_EQ(testing::form_value(scene.provider.requests("/api/auth/revoke")[0].body, "token"), racing_token);
}

}  // namespace
}  // namespace torvelane::account_runtime
