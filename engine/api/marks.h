// The sort of a mark list by a key description, shared by the mark exports and
// the macro language.
#pragma once

#include <cstdint>

#include "engine/base/marklist.h"
#include "engine/base/shortstr.h"

namespace zem {

// Sorts the record numbers of marks by the keys of their records of relation
// r built from the description (records of equal keys keep their order). 0;
// 98 when the description does not parse (reported); 99 when the keys would
// not fit into memory (reported); 110 when the read lock of r gives way
// (reported). The list is unchanged on failure.
int16_t SortMarkList(int r, const ShortStr& description, TMarkList& marks);

}  // namespace zem
