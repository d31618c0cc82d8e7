// The loopback peers on Boost.Beast: one thread accepts, one thread per
// connection runs the TLS handshake, the upgrade and the script, so a client
// that does not read holds its own thread only, and the accept thread keeps
// the peer's limits. Calls are synchronous except a timed read, which runs
// the connection's own I/O context until its deadline. Stopping shuts every
// socket down, which ends any blocked call.
#include "net_testing/test_peers.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>

namespace torvelane::net::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

std::string server_frame(std::uint8_t opcode, std::string_view payload, bool fin) {
  std::string frame;
  frame.push_back(static_cast<char>((fin ? 0x80 : 0x00) | (opcode & 0x0f)));
  const std::size_t length = payload.size();
  if (length < 126) {
    frame.push_back(static_cast<char>(length));
  } else if (length <= 0xffff) {
    frame.push_back(static_cast<char>(126));
    frame.push_back(static_cast<char>(length >> 8));
    frame.push_back(static_cast<char>(length & 0xff));
  } else {
    frame.push_back(static_cast<char>(127));
    for (int shift = 56; shift >= 0; shift -= 8)
      frame.push_back(static_cast<char>((length >> shift) & 0xff));
  }
  frame.append(payload);
  return frame;
}

namespace {

[[noreturn]] void fatal(const char* what) {
  std::fprintf(stderr, "test peer: %s\n", what);
  std::abort();
}

asio::ssl::context server_context(const CertifiedKey& identity) {
  asio::ssl::context context(asio::ssl::context::tls_server);
  beast::error_code ec;
  context.use_certificate_chain(asio::buffer(identity.certificate_pem), ec);
  if (!ec)
    context.use_private_key(asio::buffer(identity.private_key_pem), asio::ssl::context::pem, ec);
  if (ec)
    fatal("server identity rejected");
  return context;
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Accepts on 127.0.0.1 with an ephemeral port and runs one thread per
// connection within `PeerLimits`; stop() ends everything it started. The
// accept thread also keeps the bounds: it joins the threads of finished
// connections and cuts those whose first request is late.
class Listener {
 public:
  using Serve = std::function<void(int fd)>;
  using Clock = std::chrono::steady_clock;

  Listener(Serve serve, PeerLimits limits, bool ipv6 = false, std::uint16_t port = 0)
      : serve_(std::move(serve)), limits_(limits), ipv6_(ipv6), port_(port) {
    fd_ = bind_loopback(ipv6, port_);
    // Non-blocking, so that one wake drains a burst of connections; a long
    // queue, so that a burst is not refused by the kernel before the loop
    // gets to it.
    if (fd_ < 0 || ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK) != 0 ||
        ::listen(fd_, SOMAXCONN) != 0)
      fatal(ipv6 ? "cannot listen on [::1]" : "cannot listen on 127.0.0.1");
    stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stop_fd_ < 0)
      fatal("cannot make the stop signal");
    accept_thread_ = std::thread([this] { accept_loop(); });
  }

  // A socket bound to the loopback port `port` (0: an ephemeral one, whose
  // number is written back), or -1.
  static int bind_loopback(bool ipv6, std::uint16_t& port) {
    const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (ipv6) {
      auto& address = reinterpret_cast<sockaddr_in6&>(storage);
      address.sin6_family = AF_INET6;
      address.sin6_addr = in6addr_loopback;
      address.sin6_port = htons(port);
      length = sizeof(address);
    } else {
      auto& address = reinterpret_cast<sockaddr_in&>(storage);
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(port);
      length = sizeof(address);
    }
    // A chosen port is taken again at once after a restart, while the last
    // run's connections still linger in TIME_WAIT.
    const int reuse = 1;
    if (fd >= 0 && port != 0)
      ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse));
    auto* address = reinterpret_cast<sockaddr*>(&storage);
    if (fd < 0 || ::bind(fd, address, length) != 0 || ::getsockname(fd, address, &length) != 0) {
      if (fd >= 0)
        ::close(fd);
      return -1;
    }
    port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6&>(storage).sin6_port
                      : reinterpret_cast<sockaddr_in&>(storage).sin_port);
    return fd;
  }

  ~Listener() {
    stop();
    ::close(stop_fd_);
  }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      if (stopping_)
        return;
      stopping_ = true;
    }
    wake_.notify_all();
    const std::uint64_t one = 1;
    if (::write(stop_fd_, &one, sizeof(one)) != sizeof(one))
      fatal("cannot signal the stop");
    if (accept_thread_.joinable())
      accept_thread_.join();
    ::close(fd_);
    std::list<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      for (const Slot& slot : open_)
        ::shutdown(slot.fd, SHUT_RDWR);
      threads.swap(threads_);
    }
    for (auto& thread : threads)
      thread.join();
  }

  std::uint16_t port() const { return port_; }
  bool ipv6() const { return ipv6_; }
  const PeerLimits& limits() const { return limits_; }
  std::size_t accepted() const {
    std::lock_guard lock(mutex_);
    return accepted_;
  }
  std::size_t threads() const {
    std::lock_guard lock(mutex_);
    return threads_.size();
  }

  // Sleeps until the duration passes or the server stops; false if stopped.
  bool pause(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex_);
    return !wake_.wait_for(lock, duration, [this] { return stopping_; });
  }
  // Keeps the connection open until its client hangs up, the server stops or
  // the connection is cut, reading nothing, so that the client never sees an
  // end it did not ask for and a client that left frees its thread.
  void hold(int fd) {
    std::array<pollfd, 2> entries{{{fd, POLLRDHUP, 0}, {stop_fd_, POLLIN, 0}}};
    while (::poll(entries.data(), entries.size(), -1) < 0 && errno == EINTR) {
    }
  }
  bool stopping() const {
    std::lock_guard lock(mutex_);
    return stopping_;
  }
  // The connection has sent its first request: neither the deadline nor a
  // newcomer ends it from now on.
  void established(int fd) {
    std::lock_guard lock(mutex_);
    for (Slot& slot : open_) {
      if (slot.fd == fd)
        slot.established = true;
    }
  }
  void forget(int fd) {
    std::lock_guard lock(mutex_);
    open_.remove_if([fd](const Slot& slot) { return slot.fd == fd; });
  }

 private:
  // Accepted, nothing received yet.
  struct Unheard {
    int fd = -1;
    Clock::time_point deadline;
  };
  struct Slot {
    int fd = -1;
    Clock::time_point deadline;
    bool established = false;
    bool cut = false;
  };

  // Shut down, not closed: the descriptor stays its thread's until that
  // thread forgets it, so no reused number is ever touched.
  static void cut(Slot& slot) {
    slot.cut = true;
    ::shutdown(slot.fd, SHUT_RDWR);
  }

  // A connection gets its thread only once its client has sent something
  // (every protocol here is the client's to open): until then it is one
  // descriptor in this loop's poll set, so idle connections cost no thread.
  void accept_loop() {
    std::vector<Unheard> unheard;
    std::vector<pollfd> entries;
    while (!stopping()) {
      reap();
      entries.assign(1, pollfd{fd_, POLLIN, 0});
      for (const Unheard& connection : unheard)
        entries.push_back(pollfd{connection.fd, POLLIN | POLLRDHUP, 0});
      if (::poll(entries.data(), entries.size(), 20) < 0)
        continue;
      const auto now = Clock::now();
      std::vector<Unheard> still;
      still.reserve(unheard.size());
      for (std::size_t i = 0; i < unheard.size(); ++i) {
        const short events = entries[i + 1].revents;
        if ((events & (POLLERR | POLLHUP)) != 0) {
          // Reset or gone both ways: there is no one to answer.
          ::close(unheard[i].fd);
        } else if (events != 0) {
          if (!admit(unheard[i])) {
            close_all(still, 0);
            return close_all(unheard, i + 1);
          }
        } else if (now >= unheard[i].deadline) {
          ::close(unheard[i].fd);
        } else {
          still.push_back(unheard[i]);
        }
      }
      unheard.swap(still);
      if ((entries[0].revents & POLLIN) == 0)
        continue;
      // A bounded burst per wake, so that a flood of connections still lets
      // the deadlines and the joins run.
      for (int burst = 0; burst < 64; ++burst) {
        const int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
          break;
        // At the cap the longest silent one gives way: it has sent nothing,
        // so no client loses a request.
        if (unheard.size() >= limits_.max_connections) {
          ::close(unheard.front().fd);
          unheard.erase(unheard.begin());
        }
        unheard.push_back(Unheard{connection, now + limits_.handshake_deadline});
      }
    }
    close_all(unheard, 0);
  }

  static void close_all(const std::vector<Unheard>& unheard, std::size_t from) {
    for (std::size_t i = from; i < unheard.size(); ++i)
      ::close(unheard[i].fd);
  }

  // Takes a connection in, making room or refusing it at the cap; false once
  // the server stops. The thread is made outside the lock: under a sanitizer
  // that takes long enough to hold up every connection that ends meanwhile.
  bool admit(const Unheard& heard) {
    const int connection = heard.fd;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) {
        ::close(connection);
        return false;
      }
      const auto live = static_cast<std::size_t>(
          std::count_if(open_.begin(), open_.end(), [](const Slot& slot) { return !slot.cut; }));
      // Threads of cut connections end at once, but a flood may outrun them
      // for a moment; twice the cap bounds the threads even then.
      const bool threads_full = threads_.size() >= 2 * limits_.max_connections;
      if (live >= limits_.max_connections || threads_full) {
        const auto waiting = std::find_if(open_.begin(), open_.end(),
                                          [](const Slot& slot) { return !slot.established && !slot.cut; });
        if (threads_full || waiting == open_.end()) {
          ::close(connection);
          return true;
        }
        cut(*waiting);
      }
      open_.push_back(Slot{connection, heard.deadline});
    }
    std::thread thread;
    try {
      thread = std::thread([this, connection] {
        serve_(connection);
        std::lock_guard done(mutex_);
        finished_.push_back(std::this_thread::get_id());
      });
    } catch (const std::system_error&) {
      // No thread to be had: this client is refused, the others go on.
      forget(connection);
      ::close(connection);
      return true;
    }
    std::lock_guard lock(mutex_);
    threads_.push_back(std::move(thread));
    ++accepted_;
    return true;
  }

  // Joins the threads of finished connections and cuts those whose first
  // request is late.
  void reap() {
    std::list<std::thread> done;
    {
      std::lock_guard lock(mutex_);
      const auto now = Clock::now();
      for (Slot& slot : open_) {
        if (!slot.established && !slot.cut && now >= slot.deadline)
          cut(slot);
      }
      // A thread may finish before the accept thread has filed it; its id
      // waits for the next pass.
      std::erase_if(finished_, [&](std::thread::id id) {
        const auto found = std::find_if(threads_.begin(), threads_.end(),
                                        [id](const std::thread& thread) { return thread.get_id() == id; });
        if (found == threads_.end())
          return false;
        done.splice(done.end(), threads_, found);
        return true;
      });
    }
    for (auto& thread : done)
      thread.join();
  }

  Serve serve_;
  PeerLimits limits_;
  bool ipv6_ = false;
  int fd_ = -1;
  int stop_fd_ = -1;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::size_t accepted_ = 0;
  // In accept order, so the oldest waiting connection is the first found.
  std::list<Slot> open_;
  std::list<std::thread> threads_;
  std::vector<std::thread::id> finished_;
  std::thread accept_thread_;
};

// Declared after the socket's owner, so the listener forgets the descriptor
// before it is closed and can never shut down a reused number.
struct Forget {
  Listener& listener;
  int fd;
  ~Forget() { listener.forget(fd); }
};

template <class Next>
class Connection final : public ServerConnection {
 public:
  template <class... Args>
  Connection(Listener& listener, asio::io_context& io, Args&&... args)
      : listener_(listener), io_(io), ws_(std::forward<Args>(args)...) {
    ws_.read_message_max(listener.limits().max_message_bytes);
    ws_.auto_fragment(false);
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
      if (kind == websocket::frame_type::pong) {
        std::lock_guard lock(mutex_);
        pongs_.emplace_back(payload);
      } else if (kind == websocket::frame_type::close) {
        close_received_ = true;
      }
    });
  }

  // A read left pending ends here, before the stream it works on.
  ~Connection() override {
    if (reading_) {
      drop();
      run_until([this] { return !reading_; }, std::chrono::steady_clock::time_point::max());
    }
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  websocket::stream<Next, false>& ws() { return ws_; }
  std::vector<std::pair<std::string, std::string>>& headers() { return headers_; }
  bool close_received() const override { return close_received_; }
  void set_target(std::string target) { target_ = std::move(target); }

  bool send_text(std::string_view text) override { return send(false, text); }
  bool send_binary(std::string_view bytes) override { return send(true, bytes); }
  bool send_ping(std::string_view payload) override {
    beast::error_code ec;
    ws_.ping(websocket::ping_data(payload.data(), payload.size()), ec);
    return !ec;
  }
  bool send_pong(std::string_view payload) override {
    beast::error_code ec;
    ws_.pong(websocket::ping_data(payload.data(), payload.size()), ec);
    return !ec;
  }
  bool send_close() override {
    // Written raw so that the server does not wait for the client's answer.
    const char payload[] = {0x03, static_cast<char>(0xe8)};
    return write_raw(server_frame(0x8, std::string_view(payload, 2)));
  }
  bool write_raw(std::string_view bytes) override {
    beast::error_code ec;
    asio::write(ws_.next_layer(), asio::buffer(bytes.data(), bytes.size()), ec);
    return !ec;
  }
  std::optional<std::string> read_message() override {
    if (reading_) {
      TimedRead read = read_message_until(std::chrono::steady_clock::time_point::max());
      if (read.status != TimedRead::Status::Message)
        return std::nullopt;
      return std::move(read.text);
    }
    beast::flat_buffer buffer;
    beast::error_code ec;
    ws_.read(buffer, ec);
    if (ec)
      return std::nullopt;
    return beast::buffers_to_string(buffer.data());
  }
  TimedRead read_message_until(std::chrono::steady_clock::time_point deadline) override {
    if (!reading_ && !read_done_) {
      reading_ = true;
      read_buffer_.clear();
      ws_.async_read(read_buffer_, [this](beast::error_code ec, std::size_t) {
        read_error_ = ec;
        reading_ = false;
        read_done_ = true;
      });
    }
    run_until([this] { return read_done_; }, deadline);
    if (!read_done_)
      return {TimedRead::Status::TimedOut, {}};
    read_done_ = false;
    if (read_error_)
      return {TimedRead::Status::Closed, {}};
    return {TimedRead::Status::Message, beast::buffers_to_string(read_buffer_.data())};
  }
  std::vector<std::string> pongs() const override {
    std::lock_guard lock(mutex_);
    return pongs_;
  }
  const std::vector<std::pair<std::string, std::string>>& request_headers() const override {
    return headers_;
  }
  std::string request_target() const override { return target_; }
  bool pause(std::chrono::milliseconds duration) override { return listener_.pause(duration); }
  void drop() override {
    beast::error_code ec;
    beast::get_lowest_layer(ws_).shutdown(tcp::socket::shutdown_both, ec);
  }
  void flood(std::string_view bytes, std::chrono::milliseconds duration, bool read_client) override {
    if constexpr (!std::is_same_v<Next, tcp::socket>) {
      (void)bytes, (void)duration, (void)read_client;
      fatal("flood needs a plain connection");
    } else {
      if (bytes.empty())
        return;
      const int fd = ws_.next_layer().native_handle();
      const auto end = std::chrono::steady_clock::now() + duration;
      std::array<char, 65536> scratch;
      std::size_t offset = 0;
      while (std::chrono::steady_clock::now() < end && !listener_.stopping()) {
        pollfd entry{fd, static_cast<short>(POLLOUT | (read_client ? POLLIN : 0)), 0};
        if (::poll(&entry, 1, 10) <= 0)
          continue;
        if ((entry.revents & (POLLERR | POLLHUP)) != 0)
          return;
        if ((entry.revents & POLLIN) != 0 && ::recv(fd, scratch.data(), scratch.size(), MSG_DONTWAIT) == 0)
          return;
        if ((entry.revents & POLLOUT) != 0) {
          const ssize_t sent =
              ::send(fd, bytes.data() + offset, bytes.size() - offset, MSG_DONTWAIT | MSG_NOSIGNAL);
          if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return;
          if (sent > 0)
            offset = (offset + static_cast<std::size_t>(sent)) % bytes.size();
        }
      }
    }
  }

 private:
  bool send(bool binary, std::string_view payload) {
    beast::error_code ec;
    ws_.binary(binary);
    if (!reading_) {
      ws_.write(asio::buffer(payload.data(), payload.size()), ec);
      return !ec;
    }
    // Beside a pending read only an asynchronous write may run.
    bool written = false;
    ws_.async_write(asio::buffer(payload.data(), payload.size()), [&](beast::error_code error, std::size_t) {
      ec = error;
      written = true;
    });
    run_until([&] { return written; }, std::chrono::steady_clock::time_point::max());
    return written && !ec;
  }

  // Runs the I/O context until `done` holds, the deadline passes or no work
  // is left.
  template <class Done>
  void run_until(Done done, std::chrono::steady_clock::time_point deadline) {
    while (!done()) {
      io_.restart();
      // What is ready runs even when the deadline has passed.
      std::size_t ran = io_.poll_one();
      if (ran == 0)
        ran = deadline == std::chrono::steady_clock::time_point::max() ? io_.run_one()
                                                                       : io_.run_one_until(deadline);
      if (ran == 0)
        return;
    }
  }

  Listener& listener_;
  asio::io_context& io_;
  // Built without permessage-deflate, like the client's streams: no client
  // here offers it, and Beast leaves its compression code out.
  websocket::stream<Next, false> ws_;
  mutable std::mutex mutex_;
  std::vector<std::string> pongs_;
  bool close_received_ = false;
  beast::flat_buffer read_buffer_;
  beast::error_code read_error_;
  bool reading_ = false;
  bool read_done_ = false;
  std::vector<std::pair<std::string, std::string>> headers_;
  std::string target_;
};

HttpRequestSeen seen_request(const http::request<http::string_body>& request) {
  HttpRequestSeen seen{
      std::string(request.method_string()), std::string(request.target()), {}, request.body()};
  for (const auto& field : request)
    seen.headers.emplace_back(lower(field.name_string()), std::string(field.value()));
  return seen;
}

// Reads one request whose body is at most the peer's message size. A larger
// one is answered 413 and ends the connection before its body is read.
template <class Stream>
bool read_request(Stream& stream, beast::flat_buffer& buffer, http::request<http::string_body>& request,
                  const Listener& listener) {
  http::request_parser<http::string_body> parser;
  parser.body_limit(listener.limits().max_message_bytes);
  beast::error_code ec;
  http::read(stream, buffer, parser, ec);
  if (ec == http::error::body_limit) {
    http::response<http::string_body> refused(http::status::payload_too_large, 11);
    refused.keep_alive(false);
    refused.prepare_payload();
    http::write(stream, refused, ec);
    return false;
  }
  if (ec)
    return false;
  request = parser.release();
  return true;
}

// Writes `reply` to `request` on `stream`; false when the connection ends
// with it.
template <class Stream>
bool answer_http(Stream& stream, const http::request<http::string_body>& request, const HttpReply& reply,
                 Listener& listener, int fd) {
  beast::error_code ec;
  if (reply.delay.count() > 0 && !listener.pause(reply.delay))
    return false;
  if (reply.reset) {
    auto& socket = beast::get_lowest_layer(stream);
    socket.set_option(asio::socket_base::linger(true, 0), ec);
    listener.forget(fd);
    socket.close(ec);
    return false;
  }
  if (reply.raw_head) {
    const std::string bytes = *reply.raw_head + reply.body;
    asio::write(stream, asio::buffer(bytes.data(), bytes.size()), ec);
    return false;
  }
  http::response<http::string_body> response(static_cast<http::status>(reply.status), 11);
  for (const auto& [name, value] : reply.headers)
    response.set(name, value);
  if (reply.stall_after_bytes) {
    response.content_length(reply.body.size());
    http::response_serializer<http::string_body> serializer(response);
    http::write_header(stream, serializer, ec);
    const std::size_t sent = std::min(*reply.stall_after_bytes, reply.body.size());
    if (!ec)
      asio::write(stream, asio::buffer(reply.body.data(), sent), ec);
    if (!ec)
      listener.pause(reply.stall);
    return false;
  }
  response.body() = reply.body;
  response.prepare_payload();
  response.keep_alive(request.keep_alive());
  http::write(stream, response, ec);
  return !ec && request.keep_alive();
}

template <class Next>
void serve_websocket(Listener& listener, Connection<Next>& connection, const WebSocketServerOptions& options,
                     const WebSocketTestServer::Script& script, int fd) {
  const HandshakeMode mode = options.mode;
  beast::error_code ec;
  if constexpr (!std::is_same_v<Next, tcp::socket>) {
    connection.ws().next_layer().handshake(asio::ssl::stream_base::server, ec);
    if (ec)
      return;
  }
  beast::flat_buffer buffer;
  http::request<http::string_body> request;
  if (!read_request(connection.ws().next_layer(), buffer, request, listener))
    return;
  listener.established(fd);
  while (options.http && !websocket::is_upgrade(request)) {
    if (!answer_http(connection.ws().next_layer(), request, options.http(seen_request(request)), listener,
                     fd))
      return;
    request = {};
    if (!read_request(connection.ws().next_layer(), buffer, request, listener))
      return;
  }
  for (const auto& field : request)
    connection.headers().emplace_back(lower(field.name_string()), std::string(field.value()));
  connection.set_target(std::string(request.target()));
  if (mode == HandshakeMode::RefuseUpgrade) {
    http::response<http::string_body> response(http::status::ok, 11);
    response.set(http::field::content_type, "text/plain");
    response.body() = "no upgrade here";
    response.prepare_payload();
    http::write(connection.ws().next_layer(), response, ec);
    listener.hold(fd);
    return;
  }
  if (!options.response_headers.empty()) {
    connection.ws().set_option(
        websocket::stream_base::decorator([&headers = options.response_headers](websocket::response_type& r) {
          for (const auto& [name, value] : headers)
            r.insert(name, value);
        }));
  }
  connection.ws().accept(request, ec);
  if (ec)
    return;
  script(connection);
  listener.hold(fd);
}

}  // namespace

bool ipv6_loopback_available() {
  std::uint16_t port = 0;
  const int fd = Listener::bind_loopback(true, port);
  if (fd < 0)
    return false;
  ::close(fd);
  return true;
}

struct WebSocketTestServer::Impl {
  Impl(WebSocketServerOptions server_options, Script server_script)
      : options(std::move(server_options)),
        script(std::move(server_script)),
        context(server_context(options.identity)),
        listener([this](int fd) { serve(fd); }, options.limits, options.ipv6, options.port) {}

  void serve(int fd) {
    asio::io_context io;
    tcp::socket socket(io);
    beast::error_code ec;
    socket.assign(listener.ipv6() ? tcp::v6() : tcp::v4(), fd, ec);
    if (ec) {
      listener.forget(fd);
      ::close(fd);
      return;
    }
    socket.set_option(tcp::no_delay(true), ec);
    if (options.mode == HandshakeMode::Silent) {
      Forget forget{listener, fd};
      listener.hold(fd);
    } else if (options.tls) {
      Connection<asio::ssl::stream<tcp::socket>> connection(listener, io, std::move(socket), context);
      Forget forget{listener, fd};
      serve_websocket(listener, connection, options, script, fd);
    } else {
      Connection<tcp::socket> connection(listener, io, std::move(socket));
      Forget forget{listener, fd};
      serve_websocket(listener, connection, options, script, fd);
    }
  }

  WebSocketServerOptions options;
  Script script;
  asio::ssl::context context;
  Listener listener;
};

WebSocketTestServer::WebSocketTestServer(WebSocketServerOptions options, Script script)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(script))) {}
WebSocketTestServer::~WebSocketTestServer() {
  impl_->listener.stop();
}

std::uint16_t WebSocketTestServer::port() const {
  return impl_->listener.port();
}
std::size_t WebSocketTestServer::connections() const {
  return impl_->listener.accepted();
}
std::size_t WebSocketTestServer::connection_threads() const {
  return impl_->listener.threads();
}
std::string WebSocketTestServer::url(std::string_view host, std::string_view path) const {
  return std::string(impl_->options.tls ? "wss://" : "ws://") + std::string(host) + ":" +
         std::to_string(port()) + std::string(path);
}

std::optional<std::string> HttpRequestSeen::header(std::string_view lower_case_name) const {
  for (const auto& [name, value] : headers) {
    if (name == lower_case_name)
      return value;
  }
  return std::nullopt;
}

HttpReply file_reply(const HttpRequestSeen& request, std::string_view content) {
  const auto range = request.header("range");
  if (range && range->starts_with("bytes=") && range->ends_with("-") && range->size() > 7) {
    const std::string digits = range->substr(6, range->size() - 7);
    if (std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c) != 0; })) {
      const std::uint64_t first = std::stoull(digits);
      if (first >= content.size())
        return {416, {{"Content-Range", "bytes */" + std::to_string(content.size())}}, {}};
      return {206,
              {{"Content-Range", "bytes " + digits + "-" + std::to_string(content.size() - 1) + "/" +
                                     std::to_string(content.size())}},
              std::string(content.substr(first))};
    }
  }
  return {200, {}, std::string(content)};
}

struct HttpsTestServer::Impl {
  Impl(CertifiedKey identity, Handler reply, PeerLimits limits)
      : handler(std::move(reply)),
        context(server_context(identity)),
        listener([this](int fd) { serve(fd); }, limits) {}

  void serve(int fd) {
    asio::io_context io;
    tcp::socket socket(io);
    beast::error_code ec;
    socket.assign(tcp::v4(), fd, ec);
    if (ec) {
      listener.forget(fd);
      ::close(fd);
      return;
    }
    {
      asio::ssl::stream<tcp::socket> stream(std::move(socket), context);
      Forget forget{listener, fd};
      stream.handshake(asio::ssl::stream_base::server, ec);
      beast::flat_buffer buffer;
      while (!ec) {
        http::request<http::string_body> request;
        if (!read_request(stream, buffer, request, listener))
          break;
        listener.established(fd);
        {
          std::lock_guard lock(mutex);
          ++served;
        }
        if (!answer_http(stream, request, handler(seen_request(request)), listener, fd))
          break;
      }
    }
  }

  Handler handler;
  asio::ssl::context context;
  mutable std::mutex mutex;
  std::size_t served = 0;
  Listener listener;
};

HttpsTestServer::HttpsTestServer(CertifiedKey identity, Handler handler, PeerLimits limits)
    : impl_(std::make_unique<Impl>(std::move(identity), std::move(handler), limits)) {}
HttpsTestServer::~HttpsTestServer() {
  impl_->listener.stop();
}
std::uint16_t HttpsTestServer::port() const {
  return impl_->listener.port();
}
std::string HttpsTestServer::url(std::string_view path, std::string_view host) const {
  return "https://" + std::string(host) + ":" + std::to_string(port()) + std::string(path);
}
std::size_t HttpsTestServer::connections() const {
  return impl_->listener.accepted();
}
std::size_t HttpsTestServer::connection_threads() const {
  return impl_->listener.threads();
}
std::size_t HttpsTestServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->served;
}

}  // namespace torvelane::net::testing
