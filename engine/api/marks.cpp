/*
 * Reorders a mark list by building one key per marked record under the relation's read lock,
 * sorting the keys in memory, and refilling the list from the record number each key starts with.
 */
#include "engine/api/marks.h"

#include <algorithm>
#include <new>
#include <vector>

#include "engine/base/bytes.h"
#include "engine/base/common.h"
#include "engine/storage/indexkeys.h"
#include "engine/storage/netlock.h"
#include "engine/storage/records.h"
#include "engine/storage/zem00.h"
#include "engine/storage/zemtable.h"

namespace zem {

namespace {

constexpr int16_t kBadDescription = 98;
constexpr int16_t kOutOfMemory = 99;
// What the sort must leave of the 31-bit address room.
constexpr int64_t kSortReserve = 20000;

}  // namespace

int16_t SortMarkList(int r, const ShortStr& description, TMarkList& marks) {
  TZemTable* t = Relation(r);
  if (!t) return kBadDescription;
  uint8_t desc[kIndexDescriptionSize] = {};
  if (!ParseIndexDescription(r, description, desc)) return kBadDescription;
  int keyLength = IndexKeyLength(desc);
  // Each mark is charged its key length plus 8 bytes, in 64 bits so that the product cannot
  // overflow: at a key length of 20, 76695130 marks pass and one more is refused.
  if (int64_t(2147483647) - int64_t(marks.count) * (keyLength + 8) < kSortReserve) {
    ReportEngineError(kOutOfMemory);
    return kOutOfMemory;
  }
  std::vector<std::vector<uint8_t>> keys;
  // The keys are read under the table's read lock, or not at all.
  if (!NetLockRead(r)) {
    ReportEngineError(kNetLockingError, t->fileName);
    return kNetLockingError;
  }
  try {
    PushRelationState(r);
    keys.reserve(size_t(marks.count));
    for (TMarkNode* n = marks.first; n; n = n->next) {
      std::vector<uint8_t> key(kMaxKeyBytes, 0);
      t->currentRecord = n->number;
      // A record that cannot be read still gets a key, its number followed by zeros, so its mark
      // stays in the list.
      if (ReadCurrentRecord(r) == 0)
        BuildIndexKey(r, -1, t->recordBuffer.data(), key.data(), n->number, desc);
      else
        StoreU32(key.data(), uint32_t(n->number));
      keys.push_back(std::move(key));
    }
    NetUnlockRead(r);
    PopRelationState(r);
  } catch (const std::bad_alloc&) {
    NetUnlockRead(r);
    PopRelationState(r);
    ReportEngineError(kOutOfMemory);
    return kOutOfMemory;
  }
  bool oem = t->version == 1;
  std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
    return CompareIndexKeys(a.data(), b.data(), desc, oem);
  });
  // The list is only read up to here, so the error returns above leave it as it was.
  MarkListClear(marks);
  for (const auto& key : keys) MarkListAppend(marks, LoadI32(key.data()));
  return 0;
}

}  // namespace zem
