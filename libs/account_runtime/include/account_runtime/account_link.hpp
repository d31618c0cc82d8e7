// The account link: after an ID token is verified, one POST of its subject and
// the token to the account service's link URL tells which account the
// identity belongs to. The reply is read strictly (at most 16,384 bytes, one
// object, known members strings and never repeated); the account id must be
// usable, and the profile texts are cut to fixed sizes on character
// boundaries. One attempt; the callers retry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "account_runtime/account_http_client.hpp"
#include "account_runtime/document_error.hpp"
#include "foundation/result.hpp"

namespace torvelane::account_runtime {

inline constexpr std::size_t LINK_RESPONSE_LIMIT = 16384;
inline constexpr std::size_t ACCOUNT_ID_MAX_BYTES = 128;
inline constexpr std::size_t DISPLAY_NAME_MAX_BYTES = 128;
inline constexpr std::size_t EMAIL_MAX_BYTES = 320;
inline constexpr std::size_t PHOTO_URL_MAX_BYTES = 2048;

// The reply as read; absent members are empty.
struct LinkResponse {
  std::string account_id;
  std::string display_name;
  std::string email;
  std::string photo_url;

  friend bool operator==(const LinkResponse&, const LinkResponse&) = default;
};

struct LinkedAccount {
  std::string account_id;
  std::string display_name;
  std::string email;
  std::string photo_url;

  friend bool operator==(const LinkedAccount&, const LinkedAccount&) = default;
};

// Unavailable: the request or its reply failed; AccountUnusable: the reply
// was read but names no usable account.
enum class LinkError : std::uint8_t { Unavailable, AccountUnusable };

std::string_view message(LinkError error);

// At most `limit` bytes of valid UTF-8 `text`, cut back to a character boundary.
std::string truncate_utf8(std::string_view text, std::size_t limit);

// One JSON object, only white space after it.
foundation::Result<LinkResponse, DocumentError> read_link_response(std::string_view body);

// {"subject":"…","id_token":"…"} without white space; backslash, double quote
// and control characters escaped as JSON needs, everything else unchanged.
std::string link_request_body(std::string_view subject, std::string_view id_token);

foundation::Result<LinkedAccount, LinkError> link_account(std::string_view link_url,
                                                          AccountHttpClient& client,
                                                          std::string_view id_token,
                                                          std::string_view subject);

}  // namespace torvelane::account_runtime
