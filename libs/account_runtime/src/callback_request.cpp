/*
 * Decides when a loopback request is complete, takes the query out of its first line and reads the
 * sign-in parameters from it. The three public functions are meant to run in that order, the first
 * after each piece received. They work on text alone and keep no state, and whether the values fit
 * the pending sign-in is left to the caller.
 */
#include "account_runtime/callback_request.hpp"

#include "account_runtime/url_rules.hpp"
#include "detail/utf8.hpp"

namespace torvelane::account_runtime {

namespace {

using foundation::fail;

// The length of a valid UTF-8 sequence at `at`, 0 when there is none there
// (an invalid byte stands for one replacement character, never white space).
std::size_t sequence_length(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  // The lead byte gives the length: 0xE3 means 3. Continuation bytes, 0xC0, 0xC1 and values from
  // 0xF5 up cannot start a sequence and give 0.
  const std::size_t length = lead < 0x80   ? 1
                             : lead < 0xC2 ? 0
                             : lead < 0xE0 ? 2
                             : lead < 0xF0 ? 3
                             : lead < 0xF5 ? 4
                                           : 0;
  if (length == 0 || at + length > text.size())
    return 0;
  return detail::is_valid_utf8(text.substr(at, length)) ? length : 0;
}

}  // namespace

RequestProgress callback_request_progress(std::string_view received) {
  // Size is tested first, so an oversized request is refused even if its header end has arrived.
  if (received.size() > CALLBACK_REQUEST_LIMIT)
    return RequestProgress::TooLarge;
  return received.find("\r\n\r\n") == std::string_view::npos ? RequestProgress::NeedMore
                                                             : RequestProgress::Complete;
}

foundation::Result<std::string, CallbackRequestError> callback_query(std::string_view request) {
  std::string_view line = request.substr(0, request.find('\n'));
  if (!line.empty() && line.back() == '\r')
    line.remove_suffix(1);
  if (line.size() < 4 || line.substr(0, 4) != "GET ")
    return fail(CallbackRequestError::Invalid);
  // The target runs to the first white space (in the Unicode sense).
  std::size_t end = 4;
  // For "GET /callback?code=a HTTP/1.1" this stops at 20, which leaves the 16 characters
  // "/callback?code=a". An invalid byte counts as part of the target and is passed singly.
  while (end < line.size()) {
    const std::size_t length = sequence_length(line, end);
    if (length != 0) {
      std::size_t at = end;
      if (detail::is_unicode_white_space(detail::next_code_point(line, at)))
        break;
    }
    end += length == 0 ? 1 : length;
  }
  const std::string_view target = line.substr(4, end - 4);
  constexpr std::string_view PREFIX = "/callback?";
  if (target.size() <= PREFIX.size() || target.substr(0, PREFIX.size()) != PREFIX)
    return fail(CallbackRequestError::Invalid);
  return std::string(target.substr(PREFIX.size()));
}

foundation::Result<CallbackParameters, CallbackRequestError> read_callback_parameters(
    std::string_view query) {
  CallbackParameters parameters;
  // For "code=a&state=b&code=c" the code stays "a" and repeated is set. A piece without "=" has an
  // empty value, and one that cannot be decoded fails the whole query, even under an unknown key.
  while (true) {
    const auto amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    const auto equals = piece.find('=');
    auto key = form_decode(piece.substr(0, equals));
    auto value =
        form_decode(equals == std::string_view::npos ? std::string_view{} : piece.substr(equals + 1));
    if (!key || !value)
      return fail(CallbackRequestError::Invalid);
    if (*key == "error") {
      parameters.error = true;
    } else if (*key == "code" || *key == "state") {
      std::optional<std::string>& slot = *key == "code" ? parameters.code : parameters.state;
      if (slot)
        parameters.repeated = true;
      else
        slot = std::move(*value);
    }
    if (amp == std::string_view::npos)
      break;
    query.remove_prefix(amp + 1);
  }
  return parameters;
}

}  // namespace torvelane::account_runtime
