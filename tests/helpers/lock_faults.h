// Work run while one lock call fails: the tests that step a failing lock call
// through every lock call of a piece of work arm it here.
#pragma once

#include <cerrno>

#include "platform/osfiles.h"

namespace zem::testing {

// Runs call with the n-th lock call failing (ENOLCK) and answers what it
// answered; fired tells whether the call came to the n-th lock call.
template <class Call>
auto WithLockCallFailing(int n, bool& fired, Call&& call) -> decltype(call()) {
  platform::FaultyOsFiles faulty;
  decltype(call()) answer;
  {
    platform::ScopedOsFiles use(&faulty);
    faulty.FailNth(platform::FaultyOsFiles::kLock, n, ENOLCK);
    answer = call();
  }
  fired = faulty.Calls(platform::FaultyOsFiles::kLock) >= n;
  return answer;
}

}  // namespace zem::testing
