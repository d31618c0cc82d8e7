/*
 * Runs one blocking HTTPS request at a time on a libcurl multi handle that outlives the requests,
 * so that connections can be reused. perform sets up a fresh easy handle and steps it in short
 * slices, looking at the cancel flag and the deadline between them. Meanwhile on_header and
 * on_body fill a Transfer on perform's stack, or pass the body to the caller's sink. A callback
 * that refuses data sets a flag there, and perform reads these flags before libcurl's own result
 * code, which can't tell the reasons apart.
 */
#include "net/https_client.hpp"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <mutex>

#include "net/response_head.hpp"

namespace torvelane::net {

using foundation::fail;
using foundation::MonotonicClock;
using foundation::Result;

std::string_view message(HttpsError error) {
  switch (error) {
    case HttpsError::UrlRejected:
      return "https url is rejected";
    case HttpsError::Cancelled:
      return "https request cancelled";
    case HttpsError::TimedOut:
      return "https request timed out";
    case HttpsError::ResolutionFailed:
      return "https name resolution failed";
    case HttpsError::ConnectFailed:
      return "https connect failed";
    case HttpsError::TlsFailed:
      return "https tls failed";
    case HttpsError::ResponseTooLarge:
      return "https response is too large";
    case HttpsError::TooManyRedirects:
      return "https redirect limit reached";
    case HttpsError::TransferFailed:
      return "https transfer failed";
    case HttpsError::SetupFailed:
      return "https client setup failed";
    case HttpsError::StoppedByReceiver:
      return "https transfer stopped by its receiver";
  }
  return "https transfer failed";
}

// Compares byte for byte with names that on_header stored in lower case, so "Content-Type" finds
// nothing. The first of several equal names wins. The view points into this response and ends with
// it.
std::optional<std::string_view> HttpsResponse::header(std::string_view lower_case_name) const {
  for (const auto& [name, value] : headers) {
    if (name == lower_case_name)
      return std::string_view(value);
  }
  return std::nullopt;
}

namespace {

// State shared by perform and the two callbacks for one request. libcurl holds its address, so it
// must stay in place until the easy handle has left the multi handle.
struct Transfer {
  HttpsResponse response;
  std::size_t limit = 0;
  bool too_large = false;
  CURL* easy = nullptr;
  HttpsBodySink* sink = nullptr;
  bool begun = false;
  bool stopped = false;
  bool head_received = false;
  // The Content-Length of the response being received, once one was met.
  std::optional<std::string> content_length;
  bool framing_invalid = false;
};

// Called at most once per transfer: before the first body bytes, or by perform when the body is
// empty. The head points to the header list inside the Transfer, so a sink that needs the headers
// after perform must copy them.
bool begin_sink(Transfer& transfer) {
  transfer.begun = true;
  HttpsResponseHead head;
  curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &head.status);
  head.headers = &transfer.response.headers;
  transfer.stopped = !transfer.sink->begin(head);
  return !transfer.stopped;
}

// Returning anything but the length given makes libcurl abort the transfer with a write error. The
// flag set before each return of 0 is what lets perform name the cause.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  if (transfer.sink != nullptr) {
    if (!transfer.begun && !begin_sink(transfer))
      return 0;
    if (!transfer.sink->write(std::span<const char>(data, length))) {
      transfer.stopped = true;
      return 0;
    }
    return length;
  }
  // Subtracts rather than adds, so the sum can't overflow. With a limit of 10 and 8 bytes held, 2
  // are left and a chunk of 3 is refused whole.
  if (length > transfer.limit - std::min(transfer.limit, transfer.response.body.size())) {
    transfer.too_large = true;
    return 0;
  }
  transfer.response.body.append(data, length);
  return length;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  HeadLine line = read_head_line(std::string_view(data, length));
  switch (line.kind) {
    case HeadLineKind::StatusLine:
      // Only the last response's headers are kept.
      transfer.response.headers.clear();
      // Each response of a redirect chain has its own length; without the reset, a redirect's
      // length would be compared with that of the final answer and fail a good transfer.
      transfer.content_length.reset();
      return length;
    case HeadLineKind::EndOfHead: {
      // An interim or redirect head is followed by another.
      long status = 0;
      curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
      // A 100 leaves the flag as it was, while a 302 sets it, even if the response it leads to
      // never arrives.
      if (status >= 200)
        transfer.head_received = true;
      return length;
    }
    case HeadLineKind::Other:
      return length;
    case HeadLineKind::Field:
      break;
  }
  if (line.name == "content-length") {
    // libcurl frames the body by the last of several lengths; a response
    // whose lengths disagree has no framing to trust (RFC 9112, section
    // 6.3), and stopping here fails the transfer before any body arrives.
    auto declared = content_length_value(line.value);
    // Both sides are normalized texts, so "5" followed by "005" agrees, while "5" followed by "7"
    // stops the transfer.
    if (!declared || (transfer.content_length && *transfer.content_length != *declared)) {
      transfer.framing_invalid = true;
      return 0;
    }
    transfer.content_length = std::move(declared);
  }
  transfer.response.headers.emplace_back(std::move(line.name), std::string(line.value));
  return length;
}

// Reached only when no Transfer flag explains the failure. A timeout here is libcurl's own, such
// as its connect timeout; the request's deadline is handled in perform's loop.
HttpsError map_curl(CURLcode code) {
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return HttpsError::UrlRejected;
    case CURLE_COULDNT_RESOLVE_HOST:
      return HttpsError::ResolutionFailed;
    case CURLE_COULDNT_CONNECT:
      return HttpsError::ConnectFailed;
    case CURLE_OPERATION_TIMEDOUT:
      return HttpsError::TimedOut;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
      return HttpsError::TlsFailed;
    case CURLE_FILESIZE_EXCEEDED:
      return HttpsError::ResponseTooLarge;
    case CURLE_TOO_MANY_REDIRECTS:
      return HttpsError::TooManyRedirects;
    default:
      return HttpsError::TransferFailed;
  }
}

// libcurl takes a CA bundle in memory as PEM text, so each DER certificate is base64-encoded here
// and wrapped at 64 characters.
std::string anchors_pem(const TrustAnchors& anchors) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string pem;
  for (std::size_t i = 0; i < anchors.size(); ++i) {
    const auto der = anchors.der(i);
    std::string encoded;
    for (std::size_t at = 0; at < der.size(); at += 3) {
      // Three bytes form 24 bits, cut into four 6-bit indexes. A last group of the single byte
      // 0xFF gives indexes 63 and 48, then padding: "/w==".
      std::uint32_t chunk = std::to_integer<std::uint32_t>(der[at]) << 16;
      if (at + 1 < der.size())
        chunk |= std::to_integer<std::uint32_t>(der[at + 1]) << 8;
      if (at + 2 < der.size())
        chunk |= std::to_integer<std::uint32_t>(der[at + 2]);
      encoded += kAlphabet[(chunk >> 18) & 63];
      encoded += kAlphabet[(chunk >> 12) & 63];
      encoded += at + 1 < der.size() ? kAlphabet[(chunk >> 6) & 63] : '=';
      encoded += at + 2 < der.size() ? kAlphabet[chunk & 63] : '=';
    }
    pem += "-----BEGIN CERTIFICATE-----\n";
    for (std::size_t at = 0; at < encoded.size(); at += 64)
      pem.append(encoded, at, 64).push_back('\n');
    pem += "-----END CERTIFICATE-----\n";
  }
  return pem;
}

// Adds the request's extra anchors to the store libcurl filled (the system's
// or the request's own), once per new connection.
CURLcode add_extra_anchors(CURL*, void* ssl_context, void* user) {
  const auto& anchors = *static_cast<const TrustAnchors*>(user);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_context));
  for (std::size_t i = 0; i < anchors.size(); ++i) {
    const auto der = anchors.der(i);
    // d2i_X509 moves the pointer it is given, hence a separate cursor. The store takes its own
    // reference to an added certificate, so the local one can be freed on each turn.
    const auto* cursor = reinterpret_cast<const unsigned char*>(der.data());
    std::unique_ptr<X509, decltype(&X509_free)> certificate(
        d2i_X509(nullptr, &cursor, static_cast<long>(der.size())), &X509_free);
    if (!certificate || X509_STORE_add_cert(store, certificate.get()) != 1) {
      // Empties this thread's OpenSSL error queue, so that a later TLS call doesn't read this
      // failure as its own.
      ERR_clear_error();
      return CURLE_SSL_CERTPROBLEM;
    }
  }
  return CURLE_OK;
}

struct EasyFree {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiFree {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

// The multi handle owns the connection pool, so idle connections last as long as the client.
// last_failure describes the latest perform only.
struct HttpsClient::Impl {
  std::unique_ptr<CURLM, MultiFree> multi;
  HttpsFailureDetail last_failure;
};

namespace {

// The byte-level failures of a transfer, by the error code the system gave
// when there was one.
std::optional<IoErrorKind> io_error_of(CURLcode code, CURL* easy) {
  switch (code) {
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_COULDNT_CONNECT:
      break;
    default:
      return std::nullopt;
  }
  // The system's error code is the most exact answer. Only when there is none does the curl code
  // decide, for instance an early end of the body as UnexpectedEof.
  long os_error = 0;
  if (curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_error) == CURLE_OK && os_error != 0)
    return classify_os_error(static_cast<int>(os_error));
  if (code == CURLE_COULDNT_CONNECT)
    return IoErrorKind::ConnectionRefused;
  if (code == CURLE_GOT_NOTHING || code == CURLE_PARTIAL_FILE)
    return IoErrorKind::UnexpectedEof;
  return IoErrorKind::Other;
}

}  // namespace

HttpsFailureDetail HttpsClient::last_failure() const {
  return impl_->last_failure;
}

HttpsClient::HttpsClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// A moved-from client has no Impl: it may only be destroyed or assigned to, as perform and
// last_failure would dereference null.
HttpsClient::HttpsClient(HttpsClient&&) noexcept = default;
HttpsClient& HttpsClient::operator=(HttpsClient&&) noexcept = default;
HttpsClient::~HttpsClient() = default;

Result<HttpsClient, HttpsError> HttpsClient::create(HttpsClientOptions options) {
  // Runs once per process, on the first create. The result is kept, so if it failed, every later
  // create fails too.
  static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (global != CURLE_OK)
    return fail(HttpsError::SetupFailed);
  auto impl = std::make_unique<Impl>();
  impl->multi.reset(curl_multi_init());
  if (!impl->multi)
    return fail(HttpsError::SetupFailed);
  CURLM* multi = impl->multi.get();
  // Zero leaves libcurl's default in force, here and for the host limit below.
  if (options.max_idle_connections > 0 &&
      curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, static_cast<long>(options.max_idle_connections)) !=
          CURLM_OK)
    return fail(HttpsError::SetupFailed);
  if (options.max_host_connections > 0 &&
      curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS,
                        static_cast<long>(options.max_host_connections)) != CURLM_OK)
    return fail(HttpsError::SetupFailed);
  return HttpsClient(std::move(impl));
}

Result<HttpsResponse, HttpsError> HttpsClient::perform(const HttpsRequest& request) {
  impl_->last_failure = {};
  if (!request.url.starts_with("https://"))
    return fail(HttpsError::UrlRejected);
  // Taken before the setup, so setup time counts against the timeout. A timeout too large for the
  // clock ends as SetupFailed.
  const auto deadline = checked_deadline(MonotonicClock::now(), request.timeout);
  std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
  if (!easy || !deadline)
    return fail(HttpsError::SetupFailed);
  Transfer transfer;
  transfer.limit = request.max_response_bytes;
  transfer.easy = easy.get();
  transfer.sink = request.sink;

  std::unique_ptr<curl_slist, SlistFree> headers;
  for (const auto& [name, value] : request.headers) {
    const std::string line = name + ": " + value;
    // For a list that isn't empty, the append returns the same head pointer. The old owner must
    // therefore release it before reset, which would otherwise free the list just extended. On
    // failure the old list is still owned and gets freed.
    curl_slist* appended = curl_slist_append(headers.get(), line.c_str());
    if (appended == nullptr)
      return fail(HttpsError::SetupFailed);
    (void)headers.release();
    headers.reset(appended);
  }
  // A POST body goes out with the request at once: waiting for an interim
  // 100 Continue only delays servers that never send one.
  if (request.method == HttpMethod::Post) {
    // A name with a colon but no value tells libcurl to leave that header out.
    curl_slist* appended = curl_slist_append(headers.get(), "Expect:");
    if (appended == nullptr)
      return fail(HttpsError::SetupFailed);
    (void)headers.release();
    headers.reset(appended);
  }
  std::string range_text;
  if (request.range) {
    // Both ends are inclusive: 100 and 199 give "100-199", which is 100 bytes; without a last
    // position, "100-" asks for the rest.
    range_text = std::to_string(request.range->first) + "-";
    if (request.range->last)
      range_text += std::to_string(*request.range->last);
  }
  std::string pem;
  curl_blob ca_blob{};
  if (request.anchors) {
    pem = anchors_pem(*request.anchors);
    // libcurl keeps only the pointer, so pem must live, unchanged, until the transfer is over.
    ca_blob = {pem.data(), pem.size(), CURL_BLOB_NOCOPY};
  }

  CURL* handle = easy.get();
  // The first option that fails short-circuits the rest, and one check at the end reports it.
  bool ok = curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str()) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK;
  // A redirect to plain http ends the transfer with an unsupported protocol, which map_curl
  // reports as UrlRejected.
  ok = ok && curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK;
  // With no redirects allowed, a 3xx answer is returned to the caller as the response.
  ok =
      ok && curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, request.max_redirects > 0 ? 1L : 0L) == CURLE_OK;
  ok =
      ok && curl_easy_setopt(handle, CURLOPT_MAXREDIRS, static_cast<long>(request.max_redirects)) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2) == CURLE_OK;
  // Keeps libcurl from using signals for its timeouts, which act on the whole process and don't
  // suit a threaded program.
  ok = ok && curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  // The body is delivered as the server sent it: no Accept-Encoding is
  // offered and nothing is decoded.
  ok = ok && curl_easy_setopt(handle, CURLOPT_HTTP_CONTENT_DECODING, 0L) == CURLE_OK;
  // Refuses a too large declared length before any body arrives; on_body covers bodies of
  // undeclared length. A sink gets no size limit.
  if (request.sink == nullptr)
    ok = ok && curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE,
                                static_cast<curl_off_t>(request.max_response_bytes)) == CURLE_OK;
  if (request.receive_buffer_bytes > 0)
    ok = ok && curl_easy_setopt(handle, CURLOPT_BUFFERSIZE,
                                static_cast<long>(request.receive_buffer_bytes)) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &on_body) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &on_header) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK;
  if (request.method == HttpMethod::Post) {
    ok = ok && curl_easy_setopt(handle, CURLOPT_POST, 1L) == CURLE_OK;
    // The body isn't copied, so the request must outlive the transfer. The explicit size lets it
    // contain zero bytes.
    ok = ok && curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data()) == CURLE_OK;
    ok = ok && curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                                static_cast<curl_off_t>(request.body.size())) == CURLE_OK;
  }
  if (request.range)
    ok = ok && curl_easy_setopt(handle, CURLOPT_RANGE, range_text.c_str()) == CURLE_OK;
  if (request.anchors)
    ok = ok && curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &ca_blob) == CURLE_OK;
  if (request.extra_anchors != nullptr && !request.extra_anchors->empty()) {
    ok = ok && curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, &add_extra_anchors) == CURLE_OK;
    ok = ok && curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA,
                                const_cast<TrustAnchors*>(request.extra_anchors)) == CURLE_OK;
    // libcurl matches connections for reuse without looking at the callback.
    ok = ok && curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, 1L) == CURLE_OK;
    // The line above keeps this request off a pooled connection; this one closes its connection
    // afterwards, so a later request without these anchors can't reuse it.
    ok = ok && curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L) == CURLE_OK;
  }
  if (!ok)
    return fail(HttpsError::SetupFailed);

  CURLM* multi = impl_->multi.get();
  if (curl_multi_add_handle(multi, handle) != CURLM_OK)
    return fail(HttpsError::SetupFailed);
  // Declared after the easy handle, header list and PEM text, so it is destroyed first: on every
  // return the handle leaves the multi handle before anything it uses is freed.
  struct Detach {
    CURLM* multi;
    CURL* easy;
    ~Detach() { curl_multi_remove_handle(multi, easy); }
  } detach{multi, handle};

  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK)
      return fail(HttpsError::TransferFailed);
    // Looked at before the cancel flag and the deadline, so a transfer that has just finished
    // keeps its own result.
    if (running == 0)
      break;
    // Updated on each turn, so that the early returns below leave a current value behind.
    impl_->last_failure.response_head_received = transfer.head_received;
    if (request.cancel && request.cancel->load(std::memory_order_relaxed))
      return fail(HttpsError::Cancelled);
    const auto now = MonotonicClock::now();
    if (now >= *deadline)
      return fail(HttpsError::TimedOut);
    const auto slice = slice_timeout(*deadline - now);
    // Returns early on socket activity; the slice only bounds how late a cancel is noticed.
    if (curl_multi_poll(multi, nullptr, 0, static_cast<int>(slice.count()), nullptr) != CURLM_OK)
      return fail(HttpsError::TransferFailed);
  }
  int queued = 0;
  CURLcode result = CURLE_OK;
  while (CURLMsg* done = curl_multi_info_read(multi, &queued)) {
    if (done->msg == CURLMSG_DONE && done->easy_handle == handle)
      result = done->data.result;
  }
  impl_->last_failure.response_head_received = transfer.head_received;
  impl_->last_failure.io_error = io_error_of(result, handle);
  // A callback's refusal reaches here as a mere write error, which map_curl would turn into
  // TransferFailed, so the flags are asked first.
  if (transfer.framing_invalid)
    return fail(HttpsError::TransferFailed);
  if (transfer.too_large)
    return fail(HttpsError::ResponseTooLarge);
  if (transfer.stopped)
    return fail(HttpsError::StoppedByReceiver);
  if (result != CURLE_OK)
    return fail(map_curl(result));
  // An empty body never reached the write callback.
  if (transfer.sink != nullptr && !transfer.begun && !begin_sink(transfer))
    return fail(HttpsError::StoppedByReceiver);
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &transfer.response.status);
  char* effective = nullptr;
  // The URL text belongs to the easy handle and is copied before that is freed.
  if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective != nullptr)
    transfer.response.effective_url = effective;
  return std::move(transfer.response);
}

}  // namespace torvelane::net
