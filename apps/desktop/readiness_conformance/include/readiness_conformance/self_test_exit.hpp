// How a headless self-test ends the program: a run that failed writes its
// context, a colon, a blank and the quoted failure text to standard error and
// ends with exit status 101; a passed run ends normally.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include "foundation/result.hpp"

namespace torvelane::readiness_conformance {

inline constexpr int SELF_TEST_FAILURE_STATUS = 101;

enum class SelfTest : std::uint8_t { Conformance, Endurance };

// "desktop burst conformance passes" or "desktop endurance conformance passes".
std::string_view failure_context(SelfTest test) noexcept;

// The exit status for the run's result, after writing a failure's diagnostic
// line to `diagnostics`.
int self_test_exit_status(SelfTest test, const foundation::Result<void, std::string>& result,
                          std::ostream& diagnostics);

// The same with the diagnostic on standard error.
int self_test_exit_status(SelfTest test, const foundation::Result<void, std::string>& result);

}  // namespace torvelane::readiness_conformance
