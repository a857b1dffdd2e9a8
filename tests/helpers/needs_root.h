// Tests that need root (a mount of their own, files given to other users)
// skip elsewhere. CI runs them as root and sets CI=true: there a skip would
// pass unseen, so under CI it fails instead and shows that the test did not
// run.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace zem::testing {

inline bool UnderCi() {
  const char* ci = std::getenv("CI");
  return ci && std::string_view(ci) == "true";
}

}  // namespace zem::testing

// Ends the test (or its SetUp) for the reason: a skip, under CI a failure.
#define ZEM_SKIP_WITHOUT_ROOT(reason)                                        \
  do {                                                                       \
    if (::zem::testing::UnderCi()) GTEST_FAIL() << "under CI: " << (reason); \
    GTEST_SKIP() << (reason);                                                \
  } while (false)
