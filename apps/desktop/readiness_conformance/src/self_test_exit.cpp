/*
 * Turns the result of a self-test into a process exit status. Success returns 0 and writes
 * nothing, while a failure puts one line, the self-test's text and the quoted error, on the given
 * stream or on std::cerr in the shorter overload.
 */
#include "readiness_conformance/self_test_exit.hpp"

#include <iostream>

#include "foundation/debug_quote.hpp"

namespace torvelane::readiness_conformance {

std::string_view failure_context(SelfTest test) noexcept {
  return test == SelfTest::Conformance ? "desktop burst conformance passes"
                                       : "desktop endurance conformance passes";
}

int self_test_exit_status(SelfTest test, const foundation::Result<void, std::string>& result,
                          std::ostream& diagnostics) {
  if (result)
    return 0;
  // The error is read only past the success return above, and the line is built whole so that it
  // reaches the stream in one insertion.
  std::string line(failure_context(test));
  line += ": ";
  foundation::append_debug_quoted(line, result.error());
  line += '\n';
  diagnostics << line << std::flush;
  return SELF_TEST_FAILURE_STATUS;
}

int self_test_exit_status(SelfTest test, const foundation::Result<void, std::string>& result) {
  return self_test_exit_status(test, result, std::cerr);
}

}  // namespace torvelane::readiness_conformance
