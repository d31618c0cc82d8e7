/*
 * Gives each DocumentError a fixed English text with static lifetime, so the returned view stays
 * valid.
 */
#include "account_runtime/document_error.hpp"

namespace torvelane::account_runtime {

std::string_view message(DocumentError error) {
  switch (error) {
    case DocumentError::UnreadableJson:
      return "document is not readable JSON";
    case DocumentError::NotARecord:
      return "document is not a record";
    case DocumentError::RepeatedMember:
      return "document repeats a member";
    case DocumentError::WrongType:
      return "document member has the wrong type";
    case DocumentError::TooManyElements:
      return "document record has too many elements";
  }
  // Reached only by a value outside the cases above; without a default label, compilers can warn
  // about an unhandled enumerator.
  return "document is unreadable";
}

}  // namespace torvelane::account_runtime
