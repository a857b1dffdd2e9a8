// Shows short strings readably in test failures.
#pragma once

#include <ostream>

#include "engine/base/shortstr.h"

namespace zem {
inline void PrintTo(const ShortStr& s, std::ostream* os) {
  *os << '"' << s.view() << '"';
}
}  // namespace zem
