// Why a JSON document of the account service could not be read. The readers
// are strict: unknown members are skipped, but a known member given twice or
// with the wrong JSON type makes the whole document unreadable. Callers turn
// these into their own user-facing text.
#pragma once

#include <cstdint>

namespace torvelane::account_runtime {

enum class DocumentError : std::uint8_t {
  UnreadableJson,
  NotARecord,
  RepeatedMember,
  WrongType,
  TooManyElements,
};

}  // namespace torvelane::account_runtime
