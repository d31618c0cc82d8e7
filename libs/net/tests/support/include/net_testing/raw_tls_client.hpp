// A TLS client on 127.0.0.1 that does only what its test says, for clients
// that misbehave on purpose: one that stops after the handshake, sends a
// request and never reads the answer, or reads a few bytes of it. It checks
// no certificate. Blocking calls on the test's own thread; no OpenSSL type
// shows here.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace torvelane::net::testing {

class RawTlsClient {
 public:
  // Connected to 127.0.0.1:`port` with the TLS handshake done, or null.
  static std::unique_ptr<RawTlsClient> connect(std::uint16_t port);
  ~RawTlsClient();
  RawTlsClient(const RawTlsClient&) = delete;
  RawTlsClient& operator=(const RawTlsClient&) = delete;

  // Every byte, or false.
  bool write(std::string_view bytes);
  // What arrives within `limit`, at most `most` bytes: empty at the end of
  // the stream, on an error, or when nothing came in time.
  std::string read_some(std::size_t most, std::chrono::milliseconds limit);
  // Whether the server ended the connection within `limit`, whatever it
  // sent before.
  bool ended_within(std::chrono::milliseconds limit);

 private:
  struct Session;
  explicit RawTlsClient(std::unique_ptr<Session> session);
  std::unique_ptr<Session> session_;
};

}  // namespace torvelane::net::testing
