// Assertions of the class library: preconditions that only a programming error
// can break. A failing one names the source stem and line, then stops.
#pragma once

namespace cvn {

[[noreturn]] void AssertionFailed(const char* condition, const char* sourceStem, int line);

}  // namespace cvn

#define KR_ASSERT(condition, stem, line) \
  ((condition) ? (void)0 : ::cvn::AssertionFailed(#condition, stem, line))
