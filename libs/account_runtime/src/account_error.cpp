/*
 * Maps account errors, and in the last line any value outside the listed cases, to fixed English
 * text; the returned views refer to string literals, so they stay valid for the whole run.
 */
#include "account_runtime/account_error.hpp"

namespace torvelane::account_runtime {

std::string_view message(AccountError error) {
  switch (error) {
    case AccountError::IssuerInvalid:
      return "account control plane issuer is invalid";
    case AccountError::ServiceUnreachable:
      return "account service is unreachable; retry sign-in";
    case AccountError::VerificationFailed:
      return "sign-in verification failed; retry sign-in";
    case AccountError::SessionExpired:
      return "sign-in session expired; retry sign-in";
    case AccountError::RandomUnavailable:
      return "system CSPRNG unavailable";
  }
  return "account error";
}

}  // namespace torvelane::account_runtime
