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

#include <sys/socket.h>
#include <unistd.h>

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <algorithm>
#include <cerrno>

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
    case WebSocketErrorKind::Io: return "websocket transport failed";
    case WebSocketErrorKind::ControlReplyFailed: return "websocket control reply failed";
    case WebSocketErrorKind::Closed: return "websocket closed";
    case WebSocketErrorKind::MessageTooBig: return "websocket message too big";
    case WebSocketErrorKind::InvalidUtf8: return "websocket text is not utf-8";
    case WebSocketErrorKind::ProtocolViolation: return "websocket protocol violation";
  }
  return "websocket transport failed";
}

std::string_view message(HandshakeFailure failure) {
  switch (failure) {
    case HandshakeFailure::ServerNameInvalid: return "tls server name is invalid";
    case HandshakeFailure::Failed: return "websocket handshake failed";
  }
  return "websocket handshake failed";
}

namespace detail {
namespace {

// The innermost stream of every session: the TCP socket, with a count of the
// writes in flight so that the stepping loop knows when a write deadline
// applies to a read (the pong a read sends on its way).
class TrackedSocket {
 public:
  using executor_type = asio::io_context::executor_type;
  using socket_type = asio::basic_stream_socket<asio::ip::tcp, executor_type>;
  using lowest_layer_type = TrackedSocket;

  TrackedSocket(asio::io_context& context, int fd, const asio::ip::tcp& protocol) : socket_(context.get_executor()) {
    socket_.assign(protocol, fd);
  }

  executor_type get_executor() noexcept { return socket_.get_executor(); }
  lowest_layer_type& lowest_layer() noexcept { return *this; }
  const lowest_layer_type& lowest_layer() const noexcept { return *this; }
  socket_type& socket() noexcept { return socket_; }
  int writes_in_flight() const noexcept { return writes_in_flight_; }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return socket_.async_read_some(buffers, std::forward<Token>(token));
  }

  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(error_code, std::size_t)>(
        [this](auto handler, const Buffers& pending) {
          ++writes_in_flight_;
          socket_.async_write_some(pending, [this, handler = std::move(handler)](
                                                error_code ec, std::size_t written) mutable {
            --writes_in_flight_;
            std::move(handler)(ec, written);
          });
        },
        token, buffers);
  }

 private:
  socket_type socket_;
  int writes_in_flight_ = 0;
};

// Found by Beast through argument-dependent lookup.
[[maybe_unused]] void beast_close_socket(TrackedSocket& stream) {
  error_code ignored;
  stream.socket().close(ignored);
}

// Beast ends a connection it closes (after a close frame, or after the peer
// broke the protocol) with a teardown that waits for the peer's TLS
// close_notify and end of stream. Neither provider waits for that: the close
// answer has been written by then and the owner drops the session, so the
// teardown here only shuts the socket down and completes at once.
[[maybe_unused]] void teardown(beast::role_type, TrackedSocket& stream, error_code& ec) {
  stream.socket().shutdown(asio::socket_base::shutdown_both, ec);
}

[[maybe_unused]] void teardown(beast::role_type role, asio::ssl::stream<TrackedSocket>& stream, error_code& ec) {
  teardown(role, stream.next_layer(), ec);
}

template <class Handler>
void async_teardown(beast::role_type, TrackedSocket& stream, Handler&& handler) {
  error_code ignored;
  stream.socket().shutdown(asio::socket_base::shutdown_both, ignored);
  asio::post(stream.get_executor(), beast::bind_front_handler(std::forward<Handler>(handler), error_code{}));
}

template <class Handler>
void async_teardown(beast::role_type role, asio::ssl::stream<TrackedSocket>& stream, Handler&& handler) {
  async_teardown(role, stream.next_layer(), std::forward<Handler>(handler));
}

IoError io_error_of(const error_code& ec) {
  if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated)
    return {IoErrorKind::UnexpectedEof, 0, {}};
  if (ec.category() == asio::error::get_ssl_category() || ec.category() == asio::ssl::error::get_stream_category())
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
enum class Waiting : std::uint8_t { Read, Write };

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
  virtual Result<void, WebSocketError> send(MessageKind kind, std::string_view payload) = 0;
  virtual Result<void, WebSocketError> finish_close() = 0;

 protected:
  // Runs ready work, then waits at most one slice. Returns an error when the
  // cancel flag is set or the deadline of `waiting` has passed; `ready` is
  // looked at after every run so that finished work wins over a deadline.
  virtual int writes_in_flight() = 0;

  template <class Ready>
  Result<void, WebSocketError> step_until(Waiting waiting, Ready&& ready) {
    for (;;) {
      if (auto cancelled = socket_.next_slice(MonotonicTime::max()); !cancelled)
        return fail(WebSocketError{WebSocketErrorKind::Io, cancelled.error()});
      if (context_.stopped())
        context_.restart();
      context_.poll();
      if (ready())
        return {};
      const MonotonicTime deadline =
          waiting == Waiting::Read ? socket_.read_deadline() : socket_.write_deadline();
      auto slice = socket_.next_slice(deadline);
      if (!slice)
        return fail(WebSocketError{WebSocketErrorKind::Io, slice.error()});
      auto wait = std::chrono::duration_cast<foundation::Duration>(*slice);
      if (waiting == Waiting::Read && writes_in_flight() > 0) {
        // A read that answers a ping writes under the write deadline.
        auto write_slice = socket_.next_slice(socket_.write_deadline());
        if (!write_slice)
          return fail(WebSocketError{WebSocketErrorKind::ControlReplyFailed, write_slice.error()});
        wait = std::min<foundation::Duration>(wait, *write_slice);
      }
      if (context_.stopped())
        context_.restart();
      context_.run_one_for(wait);
      if (ready())
        return {};
    }
  }

  void answer_ping() {
    if (options_.control_reply_timeout) {
      const auto now = MonotonicClock::now();
      socket_.set_write_deadline(checked_deadline(now, *options_.control_reply_timeout).value_or(now));
    }
  }

  asio::io_context context_{1};
  DeadlineSocket socket_;
  WebSocketOptions options_;
};

namespace {

asio::ip::tcp protocol_of(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof(address);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 && address.ss_family == AF_INET6)
    return asio::ip::tcp::v6();
  return asio::ip::tcp::v4();
}

template <class Stream>
class Session final : public SessionCore {
 public:
  Session(DeadlineSocket socket, const WebSocketOptions& options, int fd, const asio::ip::tcp& protocol)
    requires std::is_same_v<Stream, websocket::stream<TrackedSocket>>
      : SessionCore(std::move(socket), options), stream_(TrackedSocket(context_, fd, protocol)) {}
  Session(DeadlineSocket socket, const WebSocketOptions& options, int fd, const asio::ip::tcp& protocol,
          asio::ssl::context& tls)
      : SessionCore(std::move(socket), options), stream_(TrackedSocket(context_, fd, protocol), tls) {}

  ~Session() override {
    // Cancel whatever is pending and let the aborted operations finish while
    // the buffers they point into still exist.
    error_code ignored;
    tracked().socket().cancel(ignored);
    tracked().socket().close(ignored);
    context_.restart();
    context_.poll();
  }

  TrackedSocket& tracked() { return beast::get_lowest_layer(stream_); }
  int writes_in_flight() override { return tracked().writes_in_flight(); }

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

  Result<void, HandshakeError> tls_handshake(const WebSocketUrl& url)
    requires(!std::is_same_v<Stream, websocket::stream<TrackedSocket>>)
  {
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
    if constexpr (!std::is_same_v<Stream, websocket::stream<TrackedSocket>>) {
      if (auto tls = tls_handshake(url); !tls)
        return tls;
    }
    Operation op{true, false, {}};
    stream_.async_handshake(response_, url.host_header, url.target, [&op](error_code ec) {
      op.done = true;
      op.ec = ec;
    });
    return finish_handshake_step(op);
  }

  Result<WebSocketMessage, WebSocketError> read() override {
    for (;;) {
      if (pongs_ > 0) {
        --pongs_;
        return WebSocketMessage{MessageKind::Pong, {}};
      }
      if (close_seen_)
        return fail(WebSocketError{WebSocketErrorKind::Closed, {}});
      if (read_.done) {
        read_ = {};
        if (read_failed_)
          return fail(websocket_error_of(read_error_));
        WebSocketMessage message{binary_ ? MessageKind::Binary : MessageKind::Text, {}};
        const auto data = buffer_.data();
        message.payload.assign(static_cast<const char*>(data.data()), data.size());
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
      if (auto stepped = step_until(Waiting::Read, [this] { return read_.done || pongs_ > 0 || close_seen_; });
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
    if (auto stepped = step_until(Waiting::Write, [this] { return write_.done; });
        !stepped)
      return fail(stepped.error());
    const error_code ec = write_.ec;
    write_ = {};
    if (ec)
      return fail(websocket_error_of(ec));
    return {};
  }

  Result<void, WebSocketError> finish_close() override {
    if (!close_seen_ && !read_.active)
      return fail(WebSocketError{WebSocketErrorKind::Closed, {}});
    if (auto stepped = step_until(Waiting::Read, [this] { return read_.done; });
        !stepped)
      return fail(stepped.error());
    read_ = {};
    if (read_error_ == websocket::error::closed)
      return {};
    return fail(websocket_error_of(read_error_));
  }

 private:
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
  bool read_failed_ = false;
  error_code read_error_;
  bool binary_ = false;
  bool close_seen_ = false;
  std::size_t pongs_ = 0;
};

using PlainStream = websocket::stream<TrackedSocket>;
using TlsStream = websocket::stream<asio::ssl::stream<TrackedSocket>>;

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

Result<WebSocketSession, HandshakeError> WebSocketSession::handshake(DeadlineSocket socket, const WebSocketUrl& url,
                                                                     const TlsClientConfig* tls,
                                                                     const WebSocketOptions& options) {
  // Asio owns a duplicate of the descriptor; the shared handle keeps the
  // original, so shutdown through it reaches the same socket.
  const int fd = ::dup(socket.socket()->fd());
  if (fd < 0)
    return fail(HandshakeError{HandshakeFailure::Failed, IoError::from_os(errno)});
  const auto protocol = detail::protocol_of(fd);
  auto impl = std::make_unique<Impl>();
  if (url.scheme == WebSocketScheme::Wss) {
    if (tls == nullptr || tls->native() == nullptr) {
      ::close(fd);
      return fail(HandshakeError{HandshakeFailure::Failed, {}});
    }
    SSL_CTX_up_ref(tls->native());
    impl->tls = std::make_unique<asio::ssl::context>(tls->native());
    auto session =
        std::make_unique<detail::Session<detail::TlsStream>>(std::move(socket), options, fd, protocol, *impl->tls);
    impl->core = std::move(session);
  } else {
    auto session = std::make_unique<detail::Session<detail::PlainStream>>(std::move(socket), options, fd, protocol);
    impl->core = std::move(session);
  }
  if (auto done = impl->core->handshake(url); !done)
    return fail(done.error());
  return WebSocketSession(std::move(impl));
}

Result<WebSocketMessage, WebSocketError> WebSocketSession::read() { return impl_->core->read(); }
Result<void, WebSocketError> WebSocketSession::send(MessageKind kind, std::string_view payload) {
  return impl_->core->send(kind, payload);
}
Result<void, WebSocketError> WebSocketSession::finish_close() { return impl_->core->finish_close(); }
void WebSocketSession::set_deadline(MonotonicTime when) { impl_->core->deadline_socket().set_deadline(when); }
void WebSocketSession::set_read_deadline(MonotonicTime when) {
  impl_->core->deadline_socket().set_read_deadline(when);
}
void WebSocketSession::set_write_deadline(MonotonicTime when) {
  impl_->core->deadline_socket().set_write_deadline(when);
}
MonotonicTime WebSocketSession::read_deadline() const { return impl_->core->deadline_socket().read_deadline(); }
MonotonicTime WebSocketSession::write_deadline() const { return impl_->core->deadline_socket().write_deadline(); }
void WebSocketSession::clear_cancel_flag() { impl_->core->deadline_socket().clear_cancel_flag(); }
const SharedSocket& WebSocketSession::socket() const { return impl_->core->deadline_socket().socket(); }

}  // namespace torvelane::net
