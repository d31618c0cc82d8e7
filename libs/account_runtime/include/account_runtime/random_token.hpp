// Random values that bind one sign-in transaction (its state and nonce): 16
// bytes from the system's cryptographic generator, written as 22 characters
// of unpadded base64url. Thread-safe.
#pragma once

#include <string>

#include "account_runtime/account_error.hpp"
#include "foundation/result.hpp"

namespace torvelane::account_runtime {

foundation::Result<std::string, AccountError> random_url_token();

}  // namespace torvelane::account_runtime
