// The browser's request to the loopback callback, read from outside bytes:
// when enough has arrived (the header end, at most 8,192 bytes), the query of
// a "GET /callback?…" request line, and its "code", "state" and "error"
// values, each decoded once as form encoding. Pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/result.hpp"

namespace torvelane::account_runtime {

inline constexpr std::size_t CALLBACK_REQUEST_LIMIT = 8192;
inline constexpr std::size_t CALLBACK_CODE_MAX_BYTES = 2048;
inline constexpr std::size_t CALLBACK_STATE_MAX_BYTES = 256;

enum class RequestProgress : std::uint8_t { NeedMore, Complete, TooLarge };

// TooLarge past 8,192 bytes; Complete once CR LF CR LF has arrived.
RequestProgress callback_request_progress(std::string_view received);

enum class CallbackRequestError : std::uint8_t { Invalid };

// The query (everything after the first "?") of a request whose first line
// is "GET " then a target "/callback?" with at least one byte more.
foundation::Result<std::string, CallbackRequestError> callback_query(std::string_view request);

struct CallbackParameters {
  std::optional<std::string> code;
  std::optional<std::string> state;
  bool error = false;     // an "error" key, any value
  bool repeated = false;  // a second "code" or "state"
};

// Keys and values form-decoded ("+" a space, "%XX" a byte); a bad escape fails.
foundation::Result<CallbackParameters, CallbackRequestError> read_callback_parameters(std::string_view query);

}  // namespace torvelane::account_runtime
