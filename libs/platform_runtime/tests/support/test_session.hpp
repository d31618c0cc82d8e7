// Whether this test process runs inside scripts/with-test-services, which
// provides a private session bus with a real Secret Service. Tests that need
// it skip, saying why, only when run by hand outside the wrapper; inside it a
// missing service is a failure.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace torvelane::platform_runtime::testing {

bool inside_test_services();
// Empty when the session looks complete, else what is missing.
std::string test_services_problem();

}  // namespace torvelane::platform_runtime::testing

#define TORVELANE_REQUIRE_TEST_SERVICES()                                                                  \
  do {                                                                                                     \
    if (!::torvelane::platform_runtime::testing::inside_test_services())                                   \
      GTEST_SKIP() << "needs the private test session: run under scripts/with-test-services";              \
    const std::string torvelane_problem = ::torvelane::platform_runtime::testing::test_services_problem(); \
    ASSERT_TRUE(torvelane_problem.empty()) << torvelane_problem;                                           \
  } while (false)
