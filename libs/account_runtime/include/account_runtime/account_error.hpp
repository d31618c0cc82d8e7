// The failures the account sign-in reports to the user. Each has one fixed
// text; the causes underneath (transport, JSON, decoding) are not passed on,
// so a message never depends on what a peer sent.
#pragma once

#include <cstdint>
#include <string_view>

namespace torvelane::account_runtime {

enum class AccountError : std::uint8_t {
  IssuerInvalid,
  ServiceUnreachable,
  VerificationFailed,
  SessionExpired,
  RandomUnavailable,
};

std::string_view message(AccountError error);

}  // namespace torvelane::account_runtime
