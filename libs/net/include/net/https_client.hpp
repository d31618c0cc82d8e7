// HttpsClient: blocking HTTPS requests on libcurl. Only https is spoken (also
// after a redirect), responses are bounded in size, bodies are never
// decompressed, redirects are followed only when the request allows them, and
// the wait is cut into slices of at most 100 ms so that a cancel flag is seen
// between them. Trusts the system store unless the request brings anchors,
// and extra anchors beside either.
// A body is either collected into the response or handed, chunk by chunk as
// it arrives, to a sink, so a large file never sits in memory. Connections
// to a host are reused between requests of one client, up to a set number.
// One client per thread; requests on it run one at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/deadline.hpp"
#include "foundation/result.hpp"
#include "net/deadline_socket.hpp"
#include "net/io_error.hpp"
#include "net/trust_anchors.hpp"

namespace torvelane::net {

enum class HttpMethod : std::uint8_t { Get, Post };

struct ByteRange {
  std::uint64_t first = 0;
  // Inclusive; absent: to the end.
  std::optional<std::uint64_t> last;
};

struct HttpsResponseHead {
  long status = 0;
  // Header names in lower case, in arrival order (of the last response).
  const std::vector<std::pair<std::string, std::string>>* headers = nullptr;
};

// Receives the body of the final response (after any followed redirect).
// begin() comes first, exactly once per completed response, also when the
// body is empty; returning false from either call stops the transfer, and
// perform() then fails with StoppedByReceiver.
class HttpsBodySink {
 public:
  virtual ~HttpsBodySink() = default;
  virtual bool begin(const HttpsResponseHead& head) = 0;
  virtual bool write(std::span<const char> bytes) = 0;
};

struct HttpsRequest {
  HttpMethod method = HttpMethod::Get;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Bounds a collected body; a sink bounds what it accepts itself.
  std::size_t max_response_bytes = 1 << 20;
  // Present: the body goes here and the response's body stays empty.
  HttpsBodySink* sink = nullptr;
  // The most body bytes handed over in one piece; 0: the library's default.
  std::size_t receive_buffer_bytes = 0;
  std::optional<ByteRange> range;
  foundation::Duration timeout = std::chrono::seconds(30);
  // 0: a redirect is returned to the caller as it stands.
  unsigned max_redirects = 0;
  CancelFlag cancel;
  // Absent: the system store.
  const TrustAnchors* anchors = nullptr;
  // Trusted as well as `anchors` (or the system store): a development
  // server's authority that the store does not know. Such a request runs on
  // a connection of its own that no later request reuses, so none inherits
  // the wider trust.
  const TrustAnchors* extra_anchors = nullptr;
};

struct HttpsResponse {
  long status = 0;
  // Header names in lower case, in arrival order (of the last response).
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The address the body came from (differs after a followed redirect).
  std::string effective_url;

  std::optional<std::string_view> header(std::string_view lower_case_name) const;
};

enum class HttpsError : std::uint8_t {
  UrlRejected,
  Cancelled,
  TimedOut,
  ResolutionFailed,
  ConnectFailed,
  TlsFailed,
  ResponseTooLarge,
  TooManyRedirects,
  TransferFailed,
  SetupFailed,
  StoppedByReceiver,
};
std::string_view message(HttpsError error);

// What a failed perform() had got to: whether the final response's head had
// arrived (a failure then lies in the body), and the input or output error
// kind when the connection's bytes failed (reset, refused, closed early).
struct HttpsFailureDetail {
  bool response_head_received = false;
  std::optional<IoErrorKind> io_error;
};

struct HttpsClientOptions {
  // Idle connections kept for reuse, and connections open to one host at a
  // time; 0: the library's defaults.
  std::size_t max_idle_connections = 0;
  std::size_t max_host_connections = 0;
};

class HttpsClient {
 public:
  static foundation::Result<HttpsClient, HttpsError> create(HttpsClientOptions options = {});
  HttpsClient(HttpsClient&&) noexcept;
  HttpsClient& operator=(HttpsClient&&) noexcept;
  ~HttpsClient();

  foundation::Result<HttpsResponse, HttpsError> perform(const HttpsRequest& request);
  // Of the last perform() that failed on this client.
  HttpsFailureDetail last_failure() const;

 private:
  struct Impl;
  explicit HttpsClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace torvelane::net
