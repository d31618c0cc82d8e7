// The WebSocket session on Boost.Beast over Asio's OpenSSL stream. This is
// the only translation unit of the library that sees Asio, Beast or the TLS
// stream: everything else talks to it through the session's pimpl.
//
// Every Beast operation is asynchronous and driven by the connection's own
// io_context, stepped in slices of at most MAX_IO_SLICE with the cancel flag
// and the deadline looked at between slices. A deadline that passes leaves the
// operation pending (a cancelled Beast read would fail the stream), so the next
// call of the same kind continues where the last one stopped.
#include "net/websocket_session.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

namespace torvelane::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using beast::error_code;
using foundation::fail;
using foundation::MonotonicClock;
using foundation::Result;

std::string_view message(WebSocketErrorKind kind) {
  switch (kind) {
    case WebSocketErrorKind::Io:
      return "websocket transport failed";
    case WebSocketErrorKind::ControlReplyFailed:
      return "websocket control reply failed";
    case WebSocketErrorKind::Closed:
      return "websocket closed";
    case WebSocketErrorKind::MessageTooBig:
      return "websocket message too big";
    case WebSocketErrorKind::InvalidUtf8:
      return "websocket text is not utf-8";
    case WebSocketErrorKind::ProtocolViolation:
      return "websocket protocol violation";
  }
  return "websocket transport failed";
}

std::string_view message(HandshakeFailure failure) {
  switch (failure) {
    case HandshakeFailure::ServerNameInvalid:
      return "tls server name is invalid";
    case HandshakeFailure::Failed:
      return "websocket handshake failed";
  }
  return "websocket handshake failed";
}

namespace detail {
namespace {

// The executor of a session's Beast and TLS stream. Handlers run on the
// session's io_context; I/O objects that Beast and Asio's TLS stream create
// for themselves (their timers) are placed in a second context. So the
// context that runs the handlers has no reactor, and running queued handlers
// never costs a readiness poll of the kernel.
class SessionExecutor {
 public:
  SessionExecutor(asio::io_context& handlers, asio::io_context& services) noexcept
      : handlers_(&handlers), services_(&services) {}

  asio::execution_context& query(asio::execution::context_t) const noexcept { return *services_; }
  static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept {
    return asio::execution::blocking.never;
  }
  static constexpr asio::execution::relationship_t query(asio::execution::relationship_t) noexcept {
    return asio::execution::relationship.fork;
  }
  static constexpr asio::execution::outstanding_work_t query(asio::execution::outstanding_work_t) noexcept {
    return asio::execution::outstanding_work.untracked;
  }
  std::allocator<void> query(asio::execution::allocator_t<void>) const noexcept { return {}; }
  SessionExecutor require(asio::execution::blocking_t::never_t) const noexcept { return *this; }

  template <class Function>
  void execute(Function&& function) const {
    // Queued, never run inline: the caller may be an initiating function.
    asio::require(handlers_->get_executor(), asio::execution::blocking.never)
        .execute(std::forward<Function>(function));
  }

  friend bool operator==(const SessionExecutor& a, const SessionExecutor& b) noexcept {
    return a.handlers_ == b.handlers_ && a.services_ == b.services_;
  }

 private:
  asio::io_context* handlers_;
  asio::io_context* services_;
};

// The innermost stream of every session, over the deadline socket's
// descriptor. It never touches Asio's reactor: an operation is only recorded
// here, and the session's stepping loop performs it (one non-blocking call per
// turn) or waits for the socket for one slice. Completions are posted to the
// connection's io_context, so Beast's composed operations run as usual, but
// no readiness poll is paid per handler hop.
//
// Reads go through an input buffer of WebSocketOptions::read_buffer_bytes:
// each receive from the socket offers that whole room behind the buffers the
// read asked for, and the bytes that land in it serve the reads that follow
// without a system call. Beast asks for 1,536 bytes at a time and the TLS
// layer for one record (about 17 KB), so without it a busy stream costs one
// receive per record or per small frame.
class DeadlineStream {
 public:
  using executor_type = SessionExecutor;
  using lowest_layer_type = DeadlineStream;
  // A pending operation's completion handler, type-erased.
  class Handler {
   public:
    Handler() = default;
    template <class H>
    explicit Handler(H&& handler)
        : impl_(std::make_unique<Holder<std::decay_t<H>>>(std::forward<H>(handler))) {}
    explicit operator bool() const { return impl_ != nullptr; }
    void reset() { impl_.reset(); }
    // Queues the handler with its result; the holder is released first.
    void post(const executor_type& executor, error_code ec, std::size_t transferred) {
      std::unique_ptr<Base> impl = std::move(impl_);
      impl->post(executor, ec, transferred);
    }

   private:
    struct Base {
      virtual ~Base() = default;
      virtual void post(const executor_type& executor, error_code ec, std::size_t transferred) = 0;
    };
    template <class H>
    struct Holder final : Base {
      explicit Holder(H&& moved) : handler(std::move(moved)) {}
      explicit Holder(const H& copied) : handler(copied) {}
      void post(const executor_type& executor, error_code ec, std::size_t transferred) override {
        asio::post(executor, beast::bind_front_handler(std::move(handler), ec, transferred));
      }
      H handler;
    };
    std::unique_ptr<Base> impl_;
  };

  DeadlineStream(const SessionExecutor& executor, int fd, std::size_t read_buffer_bytes)
      : executor_(executor), fd_(fd), input_(std::min(read_buffer_bytes, MAX_IO_CALL_BYTES)) {}
  DeadlineStream(DeadlineStream&&) noexcept = default;
  DeadlineStream& operator=(DeadlineStream&&) = delete;

  executor_type get_executor() noexcept { return executor_; }
  lowest_layer_type& lowest_layer() noexcept { return *this; }
  const lowest_layer_type& lowest_layer() const noexcept { return *this; }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(error_code, std::size_t)>(
        [this](auto handler, const Buffers& pending) {
          if (input_begin_ != input_end_) {
            const std::size_t copied = asio::buffer_copy(
                pending, asio::buffer(input_.data() + input_begin_, input_end_ - input_begin_));
            input_begin_ += copied;
            if (input_begin_ == input_end_)
              input_begin_ = input_end_ = 0;
            return complete(std::move(handler), {}, copied);
          }
          gather(pending, read_);
          if (read_.count == 0)
            return complete(std::move(handler), {}, 0);
          read_.handler = Handler(std::move(handler));
        },
        token, buffers);
  }

  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(error_code, std::size_t)>(
        [this](auto handler, const Buffers& pending) {
          gather(pending, write_);
          if (write_.count == 0)
            return complete(std::move(handler), {}, 0);
          write_.handler = Handler(std::move(handler));
        },
        token, buffers);
  }

  bool read_pending() const { return static_cast<bool>(read_.handler); }
  bool write_pending() const { return static_cast<bool>(write_.handler); }
  short wanted_events() const {
    return static_cast<short>((read_pending() ? POLLIN : 0) | (write_pending() ? POLLOUT : 0));
  }

  // One non-blocking attempt of each pending operation; true when one of
  // them completed (its handler is then queued on the io_context).
  bool try_io() {
    bool completed = false;
    if (read_pending()) {
      // A read is only left pending while the input buffer is empty, so the
      // whole of it is free behind the caller's buffers.
      std::size_t vectors = read_.count;
      if (!input_.empty())
        read_.vectors[vectors++] =
            iovec{input_.data(), std::min(input_.size(), MAX_IO_CALL_BYTES - read_.total)};
      msghdr header{};
      header.msg_iov = read_.vectors.data();
      header.msg_iovlen = vectors;
      const ssize_t received = ::recvmsg(fd_, &header, 0);
      if (received > 0) {
        const auto got = static_cast<std::size_t>(received);
        const std::size_t asked = std::min(got, read_.total);
        input_end_ = got - asked;
        completed = finish(read_, {}, asked);
      } else if (received == 0 || errno == ESHUTDOWN) {
        completed = finish(read_, asio::error::eof, 0);
      } else if (!retry(errno)) {
        completed = finish(read_, error_code(errno, asio::error::get_system_category()), 0);
      }
    }
    if (write_pending()) {
      msghdr header{};
      header.msg_iov = write_.vectors.data();
      header.msg_iovlen = write_.count;
      const ssize_t sent = ::sendmsg(fd_, &header, MSG_NOSIGNAL);
      if (sent >= 0)
        completed = finish(write_, {}, static_cast<std::size_t>(sent)) || completed;
      else if (!retry(errno))
        completed = finish(write_, error_code(errno, asio::error::get_system_category()), 0) || completed;
    }
    return completed;
  }

  // Destroys pending handlers without calling them; they hold the stream's
  // owner alive, so a session that ends with work pending must let go first.
  void drop_pending() {
    read_.handler.reset();
    write_.handler.reset();
  }

  void shutdown() const { ::shutdown(fd_, SHUT_RDWR); }
  const executor_type& executor() const { return executor_; }

  template <class H>
  void complete(H&& handler, error_code ec, std::size_t transferred) {
    asio::post(executor_, beast::bind_front_handler(std::forward<H>(handler), ec, transferred));
  }

 private:
  static constexpr std::size_t kMaxVectors = 16;
  struct Pending {
    // One more than a caller may fill: a read appends the input buffer.
    std::array<iovec, kMaxVectors + 1> vectors{};
    std::size_t count = 0;
    std::size_t total = 0;
    Handler handler;
  };

  static bool retry(int code) { return code == EAGAIN || code == EWOULDBLOCK || code == EINTR; }

  // The non-empty buffers of a sequence, at most kMaxVectors of them and at
  // most MAX_IO_CALL_BYTES in all.
  template <class Buffers>
  static void gather(const Buffers& buffers, Pending& pending) {
    std::size_t count = 0;
    std::size_t total = 0;
    for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it) {
      const auto buffer = *it;
      if (buffer.size() == 0)
        continue;
      if (count == kMaxVectors || total == MAX_IO_CALL_BYTES)
        break;
      const std::size_t length = std::min(buffer.size(), MAX_IO_CALL_BYTES - total);
      pending.vectors[count++] = iovec{const_cast<void*>(static_cast<const void*>(buffer.data())), length};
      total += length;
    }
    pending.count = count;
    pending.total = total;
  }

  bool finish(Pending& pending, error_code ec, std::size_t transferred) {
    pending.handler.post(executor_, ec, transferred);
    return true;
  }

  executor_type executor_;
  int fd_;
  Pending read_;
  Pending write_;
  // Received bytes no read has taken yet: [input_begin_, input_end_).
  std::vector<std::byte> input_;
  std::size_t input_begin_ = 0;
  std::size_t input_end_ = 0;
};

// Found by Beast through argument-dependent lookup.
[[maybe_unused]] void beast_close_socket(DeadlineStream& stream) {
  stream.shutdown();
}

// Beast ends a connection it closes (after a close frame, or after the peer
// broke the protocol) with a teardown that waits for the peer's TLS
// close_notify and end of stream. Neither provider waits for that: the close
// answer has been written by then and the owner drops the session, so the
// teardown here only shuts the socket down and completes at once.
[[maybe_unused]] void teardown(beast::role_type, DeadlineStream& stream, error_code& ec) {
  stream.shutdown();
  ec = {};
}

[[maybe_unused]] void teardown(beast::role_type role, asio::ssl::stream<DeadlineStream>& stream,
                               error_code& ec) {
  teardown(role, stream.next_layer(), ec);
}

template <class Handler>
void async_teardown(beast::role_type, DeadlineStream& stream, Handler&& handler) {
  stream.shutdown();
  asio::post(stream.get_executor(), beast::bind_front_handler(std::forward<Handler>(handler), error_code{}));
}

template <class Handler>
void async_teardown(beast::role_type role, asio::ssl::stream<DeadlineStream>& stream, Handler&& handler) {
  async_teardown(role, stream.next_layer(), std::forward<Handler>(handler));
}

IoError io_error_of(const error_code& ec) {
  if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated)
    return {IoErrorKind::UnexpectedEof, 0, {}};
  if (ec.category() == asio::error::get_ssl_category() ||
      ec.category() == asio::ssl::error::get_stream_category())
    return {IoErrorKind::InvalidData, 0, {}};
  if (ec.category() == asio::error::get_system_category())
    return IoError::from_os(ec.value());
  return {IoErrorKind::Other, 0, {}};
}

WebSocketError websocket_error_of(const error_code& ec) {
  if (ec == websocket::error::closed)
    return {WebSocketErrorKind::Closed, {}};
  if (ec == websocket::error::message_too_big || ec == websocket::error::buffer_overflow)
    return {WebSocketErrorKind::MessageTooBig, {}};
  if (ec == websocket::error::bad_frame_payload)
    return {WebSocketErrorKind::InvalidUtf8, {}};
  if (ec.category() == websocket::make_error_code(websocket::error::closed).category() ||
      ec == websocket::condition::protocol_violation)
    return {WebSocketErrorKind::ProtocolViolation, {}};
  return {WebSocketErrorKind::Io, io_error_of(ec)};
}

struct Operation {
  bool active = false;
  bool done = false;
  error_code ec;
};

// What the stepping loop waits for, and under which deadline.
// Message: a read of the caller's next message, the one wait that the read
// wake may end; the other reads (handshake, closing) run to their end.
enum class Waiting : std::uint8_t { Read, Message, Write };

}  // namespace

// The part of a session that does not depend on the stream type.
class SessionCore {
 public:
  SessionCore(DeadlineSocket socket, const WebSocketOptions& options)
      : socket_(std::move(socket)), options_(options) {}
  virtual ~SessionCore() = default;

  DeadlineSocket& deadline_socket() { return socket_; }
  const DeadlineSocket& deadline_socket() const { return socket_; }

  virtual Result<void, HandshakeError> handshake(const WebSocketUrl& url) = 0;
  virtual Result<WebSocketMessage, WebSocketError> read() = 0;
  virtual Result<SharedWebSocketMessage, WebSocketError> read_shared() = 0;
  virtual Result<void, WebSocketError> send(MessageKind kind, std::string_view payload) = 0;
  virtual Result<void, WebSocketError> send_wiped(MessageKind kind, std::string_view payload) = 0;
  virtual Result<void, WebSocketError> finish_close() = 0;
  virtual Result<void, WebSocketError> send_close() = 0;

 protected:
  virtual DeadlineStream& lowest() = 0;

  // Runs queued handlers, performs pending socket work without waiting, and
  // otherwise waits for the socket at most one slice. Fails when the cancel
  // flag is set or the deadline of `waiting` has passed; finished work is
  // looked at first, so a message already buffered wins over a passed
  // deadline. The deadline is looked at on every turn, also one in which
  // bytes arrived: a peer that never stops sending (empty pings, empty
  // continuation frames) must not hold a read or a send past its deadline.
  template <class Ready>
  Result<void, WebSocketError> step_until(Waiting waiting, Ready&& ready) {
    DeadlineStream& stream = lowest();
    for (;;) {
      if (auto cancelled = socket_.next_slice(MonotonicTime::max()); !cancelled)
        return fail(WebSocketError{WebSocketErrorKind::Io, cancelled.error()});
      run_queued();
      if (ready())
        return {};
      const bool reading = waiting != Waiting::Write;
      const MonotonicTime deadline = reading ? socket_.read_deadline() : socket_.write_deadline();
      auto slice = socket_.next_slice(deadline);
      if (!slice)
        return fail(WebSocketError{WebSocketErrorKind::Io, slice.error()});
      auto wait = *slice;
      if (reading && stream.write_pending()) {
        // A read that answers a ping writes under the write deadline.
        auto write_slice = socket_.next_slice(socket_.write_deadline());
        if (!write_slice)
          return fail(WebSocketError{WebSocketErrorKind::ControlReplyFailed, write_slice.error()});
        wait = std::min(wait, *write_slice);
      }
      if (stream.try_io())
        continue;
      const short events = stream.wanted_events();
      if (events == 0)
        return fail(WebSocketError{WebSocketErrorKind::Io, {IoErrorKind::Other, 0, {}}});
      // A pong being written is finished first: the wake only ends waits
      // for input.
      const ReadWake* wake =
          waiting == Waiting::Message && !stream.write_pending() ? socket_.read_wake().get() : nullptr;
      pollfd entries[2] = {{socket_.socket()->fd(), events, 0},
                           {wake != nullptr ? wake->fd() : -1, POLLIN, 0}};
      if (::poll(entries, wake != nullptr ? 2 : 1, static_cast<int>(wait.count())) < 0 && errno != EINTR)
        return fail(WebSocketError{WebSocketErrorKind::Io, IoError::from_os(errno)});
      if (wake != nullptr && (entries[1].revents & POLLIN) != 0 && wake->take())
        return fail(WebSocketError{WebSocketErrorKind::Io, IoError::woken()});
    }
  }

  void run_queued() {
    // The services context only has work while a TLS operation waits for
    // another one (both wanting input); it is empty, and free to poll, otherwise.
    services_.restart();
    services_.poll();
    context_.restart();
    context_.poll();
  }

  void answer_ping() {
    if (options_.control_reply_timeout) {
      const auto now = MonotonicClock::now();
      socket_.set_write_deadline(checked_deadline(now, *options_.control_reply_timeout).value_or(now));
    }
  }

  // Used by the owning thread only, so the schedulers need no locking.
  asio::io_context context_{BOOST_ASIO_CONCURRENCY_HINT_UNSAFE};
  asio::io_context services_{BOOST_ASIO_CONCURRENCY_HINT_UNSAFE};
  SessionExecutor executor_{context_, services_};
  DeadlineSocket socket_;
  WebSocketOptions options_;
};

namespace {

// permessage-deflate is never offered, so no peer can turn it on: the streams
// are built without it, which leaves Beast's compression out of every read
// and write.
using PlainStream = websocket::stream<DeadlineStream, false>;
using TlsStream = websocket::stream<asio::ssl::stream<DeadlineStream>, false>;

template <class Stream>
class Session final : public SessionCore {
 public:
  Session(DeadlineSocket socket, const WebSocketOptions& options) requires std::is_same_v<Stream, PlainStream>
      : SessionCore(std::move(socket), options),
        stream_(DeadlineStream(executor_, socket_.socket()->fd(), options.read_buffer_bytes)) {}
  Session(DeadlineSocket socket, const WebSocketOptions& options, asio::ssl::context& tls)
      : SessionCore(std::move(socket), options),
        stream_(DeadlineStream(executor_, socket_.socket()->fd(), options.read_buffer_bytes), tls) {}

  ~Session() override {
    // Pending handlers keep Beast's stream state alive, which owns this
    // stream: drop them so that the state is freed with the session.
    lowest().drop_pending();
    wipe_frame();
  }

  DeadlineStream& lowest() override { return beast::get_lowest_layer(stream_); }

  void configure() {
    stream_.read_message_max(options_.max_message_bytes);
    stream_.write_buffer_bytes(std::max<std::size_t>(options_.write_buffer_bytes, 8));
    stream_.auto_fragment(false);
    stream_.set_option(websocket::stream_base::decorator(
        [](websocket::request_type& request) { request.erase(beast::http::field::user_agent); }));
    stream_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::ping)
        answer_ping();
      else if (kind == websocket::frame_type::pong)
        ++pongs_;
      else if (kind == websocket::frame_type::close)
        close_seen_ = true;
    });
  }

  Result<void, HandshakeError> tls_handshake(const WebSocketUrl& url) requires(
      !std::is_same_v<Stream, PlainStream>) {
    SSL* ssl = stream_.next_layer().native_handle();
    if (is_ip_literal(url.host)) {
      if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), url.host.c_str()) != 1)
        return fail(HandshakeError{HandshakeFailure::ServerNameInvalid, {}});
    } else {
      if (!is_valid_server_name(url.host) || SSL_set_tlsext_host_name(ssl, url.host.c_str()) != 1 ||
          SSL_set1_host(ssl, url.host.c_str()) != 1)
        return fail(HandshakeError{HandshakeFailure::ServerNameInvalid, {}});
      SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    }
    Operation op{true, false, {}};
    stream_.next_layer().async_handshake(asio::ssl::stream_base::client, [&op](error_code ec) {
      op.done = true;
      op.ec = ec;
    });
    return finish_handshake_step(op);
  }

  Result<void, HandshakeError> handshake(const WebSocketUrl& url) override {
    configure();
    if constexpr (!std::is_same_v<Stream, PlainStream>) {
      if (auto tls = tls_handshake(url); !tls)
        return tls;
    }
    Operation op{true, false, {}};
    stream_.async_handshake(response_, url.host_header, url.target, [&op](error_code ec) {
      op.done = true;
      op.ec = ec;
    });
    if (auto upgraded = finish_handshake_step(op); !upgraded)
      return upgraded;
    // The request offers no subprotocol and no extension, so an answer that
    // names one names what was never asked for, and RFC 6455 (4.1) has the
    // client fail the connection. Beast checks neither.
    if (response_.count(beast::http::field::sec_websocket_protocol) != 0 ||
        response_.count(beast::http::field::sec_websocket_extensions) != 0)
      return fail(HandshakeError{HandshakeFailure::Failed, {}});
    return {};
  }

  Result<WebSocketMessage, WebSocketError> read() override {
    return read_next<WebSocketMessage>([](MessageKind kind, const char* data, std::size_t size) {
      return WebSocketMessage{kind, std::string(data, size)};
    });
  }

  Result<SharedWebSocketMessage, WebSocketError> read_shared() override {
    return read_next<SharedWebSocketMessage>([](MessageKind kind, const char* data, std::size_t size) {
      SharedWebSocketMessage message{kind, nullptr, size};
      if (size > 0) {
        auto block = std::make_shared_for_overwrite<std::uint8_t[]>(size);
        std::memcpy(block.get(), data, size);
        message.payload = std::move(block);
      }
      return message;
    });
  }

  template <class Message, class Take>
  Result<Message, WebSocketError> read_next(Take&& take) {
    for (;;) {
      if (pongs_ > 0) {
        --pongs_;
        return take(MessageKind::Pong, nullptr, 0);
      }
      if (close_seen_)
        return fail(WebSocketError{WebSocketErrorKind::Closed, {}});
      if (read_.done) {
        read_ = {};
        if (read_failed_)
          return fail(websocket_error_of(read_error_));
        const auto data = buffer_.data();
        Message message = take(binary_ ? MessageKind::Binary : MessageKind::Text,
                               static_cast<const char*>(data.data()), data.size());
        buffer_.consume(buffer_.size());
        return message;
      }
      if (read_failed_)
        return fail(websocket_error_of(read_error_));
      if (!read_.active) {
        read_.active = true;
        stream_.async_read(buffer_, [this](error_code ec, std::size_t) {
          read_.done = true;
          read_.ec = ec;
          binary_ = stream_.got_binary();
          if (ec) {
            read_failed_ = true;
            read_error_ = ec;
          }
        });
      }
      if (auto stepped =
              step_until(Waiting::Message, [this] { return read_.done || pongs_ > 0 || close_seen_; });
          !stepped)
        return fail(stepped.error());
    }
  }

  Result<void, WebSocketError> send(MessageKind kind, std::string_view payload) override {
    if (write_.active)
      return fail(WebSocketError{WebSocketErrorKind::Io, {IoErrorKind::BrokenPipe, 0, {}}});
    write_payload_.assign(payload);
    write_ = {true, false, {}};
    stream_.binary(kind == MessageKind::Binary);
    stream_.async_write(asio::buffer(write_payload_), [this](error_code ec, std::size_t) {
      write_.done = true;
      write_.ec = ec;
    });
    if (auto stepped = step_until(Waiting::Write, [this] { return write_.done; }); !stepped)
      return fail(stepped.error());
    const error_code ec = write_.ec;
    write_ = {};
    // Every byte of the allocation, not only those of this payload.
    write_payload_.resize(write_payload_.capacity());
    OPENSSL_cleanse(write_payload_.data(), write_payload_.size());
    write_payload_.clear();
    if (ec)
      return fail(websocket_error_of(ec));
    return {};
  }

  // The frame goes into the stream below Beast, which masks into a write
  // buffer it keeps for the stream's life and frees without clearing.
  Result<void, WebSocketError> send_wiped(MessageKind kind, std::string_view payload) override {
    if (write_.active || read_.active || kind == MessageKind::Pong)
      return fail(WebSocketError{WebSocketErrorKind::Io, {IoErrorKind::BrokenPipe, 0, {}}});
    if (close_seen_ || close_.active)
      return fail(WebSocketError{WebSocketErrorKind::Closed, {}});
    if (read_failed_)
      return fail(websocket_error_of(read_error_));
    // A pong Beast wrote from within the last read.
    if (auto stepped = step_until(Waiting::Write, [this] { return !lowest().write_pending(); }); !stepped)
      return fail(stepped.error());
    if (!build_masked_frame(kind == MessageKind::Binary ? 0x82 : 0x81, payload)) {
      wipe_frame();
      return fail(WebSocketError{WebSocketErrorKind::Io, {IoErrorKind::Other, 0, {}}});
    }
    write_ = {true, false, {}};
    asio::async_write(stream_.next_layer(), asio::buffer(frame_), [this](error_code ec, std::size_t written) {
      write_.done = true;
      write_.ec = ec;
      if (!ec && written != frame_.size())
        write_.ec = asio::error::connection_reset;
    });
    // A write still pending keeps the frame until it ends, or until the
    // session goes.
    if (auto stepped = step_until(Waiting::Write, [this] { return write_.done; }); !stepped)
      return fail(stepped.error());
    const error_code ec = write_.ec;
    write_ = {};
    wipe_frame();
    if (ec)
      return fail(websocket_error_of(ec));
    return {};
  }

  Result<void, WebSocketError> finish_close() override {
    if (!close_seen_ && !read_.active)
      return fail(WebSocketError{WebSocketErrorKind::Closed, {}});
    if (auto stepped = step_until(Waiting::Read, [this] { return read_.done; }); !stepped)
      return fail(stepped.error());
    read_ = {};
    if (read_error_ == websocket::error::closed)
      return {};
    return fail(websocket_error_of(read_error_));
  }

  // The close frame goes straight into the stream below Beast: Beast's own
  // close would wait for the peer's answer, which neither provider wants.
  Result<void, WebSocketError> send_close() override {
    if (write_.active) {
      if (auto stepped = step_until(Waiting::Write, [this] { return write_.done; }); !stepped)
        return fail(stepped.error());
      write_ = {};
      wipe_frame();
    }
    // A pong or close answer Beast writes from within a read.
    if (auto stepped = step_until(Waiting::Write, [this] { return !lowest().write_pending(); }); !stepped)
      return fail(stepped.error());
    if (close_seen_ || close_.active) {
      if (close_.active && !close_.done) {
        if (auto stepped = step_until(Waiting::Write, [this] { return close_.done; }); !stepped)
          return fail(stepped.error());
      }
      return close_.ec ? fail(websocket_error_of(close_.ec)) : Result<void, WebSocketError>{};
    }
    // FIN and opcode 8, the mask bit with length 0, then the masking key.
    close_frame_[0] = 0x88;
    close_frame_[1] = 0x80;
    if (RAND_bytes(close_frame_.data() + 2, 4) != 1)
      return fail(WebSocketError{WebSocketErrorKind::Io, {IoErrorKind::Other, 0, {}}});
    close_ = {true, false, {}};
    asio::async_write(stream_.next_layer(), asio::buffer(close_frame_),
                      [this](error_code ec, std::size_t written) {
                        close_.done = true;
                        close_.ec = ec;
                        if (!ec && written != close_frame_.size())
                          close_.ec = asio::error::connection_reset;
                      });
    if (auto stepped = step_until(Waiting::Write, [this] { return close_.done; }); !stepped)
      return fail(stepped.error());
    if (close_.ec)
      return fail(websocket_error_of(close_.ec));
    return {};
  }

 private:
  // One final frame: FIN and `opcode`, the mask bit and the payload length
  // in its shortest form, a random masking key, the masked payload.
  bool build_masked_frame(std::uint8_t opcode, std::string_view payload) {
    const std::size_t size = payload.size();
    const std::size_t length_bytes = size < 126 ? 0 : size <= 0xFFFF ? 2 : 8;
    const std::size_t header = 2 + length_bytes + 4;
    frame_.assign(header + size, 0);
    frame_[0] = opcode;
    if (length_bytes == 0) {
      frame_[1] = static_cast<std::uint8_t>(0x80 | size);
    } else {
      frame_[1] = length_bytes == 2 ? 0xFE : 0xFF;
      for (std::size_t i = 0; i < length_bytes; ++i)
        frame_[2 + i] = static_cast<std::uint8_t>(size >> (8 * (length_bytes - 1 - i)));
    }
    std::uint8_t* key = frame_.data() + header - 4;
    if (RAND_bytes(key, 4) != 1)
      return false;
    for (std::size_t i = 0; i < size; ++i)
      frame_[header + i] = static_cast<std::uint8_t>(payload[i]) ^ key[i % 4];
    return true;
  }

  void wipe_frame() {
    if (frame_.capacity() == 0)
      return;
    frame_.resize(frame_.capacity());
    OPENSSL_cleanse(frame_.data(), frame_.size());
    std::vector<std::uint8_t>().swap(frame_);
  }

  Result<void, HandshakeError> finish_handshake_step(Operation& op) {
    auto stepped = step_until(Waiting::Read, [&op] { return op.done; });
    if (!stepped)
      return fail(HandshakeError{HandshakeFailure::Failed, stepped.error().io});
    if (op.ec)
      return fail(HandshakeError{HandshakeFailure::Failed, websocket_error_of(op.ec).io});
    return {};
  }

  Stream stream_;
  websocket::response_type response_;
  beast::flat_buffer buffer_;
  std::string write_payload_;
  Operation read_;
  Operation write_;
  Operation close_;
  std::array<std::uint8_t, 6> close_frame_{};
  // The frame of the last send_wiped, kept only while its write is pending.
  std::vector<std::uint8_t> frame_;
  bool read_failed_ = false;
  error_code read_error_;
  bool binary_ = false;
  bool close_seen_ = false;
  std::size_t pongs_ = 0;
};

}  // namespace
}  // namespace detail

struct WebSocketSession::Impl {
  std::unique_ptr<asio::ssl::context> tls;
  std::unique_ptr<detail::SessionCore> core;
};

WebSocketSession::WebSocketSession(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WebSocketSession::WebSocketSession(WebSocketSession&&) noexcept = default;
WebSocketSession& WebSocketSession::operator=(WebSocketSession&&) noexcept = default;
WebSocketSession::~WebSocketSession() = default;

Result<WebSocketSession, HandshakeError> WebSocketSession::handshake(DeadlineSocket socket,
                                                                     const WebSocketUrl& url,
                                                                     const TlsClientConfig* tls,
                                                                     const WebSocketOptions& options) {
  auto impl = std::make_unique<Impl>();
  if (url.scheme == WebSocketScheme::Wss) {
    if (tls == nullptr || tls->native() == nullptr)
      return fail(HandshakeError{HandshakeFailure::Failed, {}});
    SSL_CTX_up_ref(tls->native());
    impl->tls = std::make_unique<asio::ssl::context>(tls->native());
    impl->core = std::make_unique<detail::Session<detail::TlsStream>>(std::move(socket), options, *impl->tls);
  } else {
    impl->core = std::make_unique<detail::Session<detail::PlainStream>>(std::move(socket), options);
  }
  if (auto done = impl->core->handshake(url); !done)
    return fail(done.error());
  return WebSocketSession(std::move(impl));
}

Result<WebSocketMessage, WebSocketError> WebSocketSession::read() {
  return impl_->core->read();
}
Result<SharedWebSocketMessage, WebSocketError> WebSocketSession::read_shared() {
  return impl_->core->read_shared();
}
Result<void, WebSocketError> WebSocketSession::send(MessageKind kind, std::string_view payload) {
  return impl_->core->send(kind, payload);
}
Result<void, WebSocketError> WebSocketSession::send_wiped(MessageKind kind, std::string_view payload) {
  return impl_->core->send_wiped(kind, payload);
}
Result<void, WebSocketError> WebSocketSession::finish_close() {
  return impl_->core->finish_close();
}
Result<void, WebSocketError> WebSocketSession::send_close() {
  return impl_->core->send_close();
}
void WebSocketSession::set_deadline(MonotonicTime when) {
  impl_->core->deadline_socket().set_deadline(when);
}
void WebSocketSession::set_read_deadline(MonotonicTime when) {
  impl_->core->deadline_socket().set_read_deadline(when);
}
void WebSocketSession::set_write_deadline(MonotonicTime when) {
  impl_->core->deadline_socket().set_write_deadline(when);
}
void WebSocketSession::set_read_wake(SharedReadWake wake) {
  impl_->core->deadline_socket().set_read_wake(std::move(wake));
}

MonotonicTime WebSocketSession::read_deadline() const {
  return impl_->core->deadline_socket().read_deadline();
}
MonotonicTime WebSocketSession::write_deadline() const {
  return impl_->core->deadline_socket().write_deadline();
}
void WebSocketSession::clear_cancel_flag() {
  impl_->core->deadline_socket().clear_cancel_flag();
}
const SharedSocket& WebSocketSession::socket() const {
  return impl_->core->deadline_socket().socket();
}

}  // namespace torvelane::net
