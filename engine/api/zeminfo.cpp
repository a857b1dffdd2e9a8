// Relation and index information for the host's statistics dialog: the
// relation's files, counts and sizes, and an open index's B-tree figures.
#include <cstring>
#include <string_view>

#include "engine/api/frame.h"
#include "engine/base/common.h"
#include "engine/base/lowfiles.h"
#include "engine/storage/btrees.h"
#include "engine/storage/zem00.h"
#include "engine/storage/zemtable.h"
#include "zemcore.h"

namespace {

// Fills the caller's records with figures about a relation or one of its open indexes. Both
// exports clear the record first and return no status, so an invalid relation, an unknown name or
// a closed index shows as all zeros. File sizes are added up in bytes through SizeOf, and index
// figures are read from the header of the tree that OpenTree yields.
constexpr int32_t kCapacityPerOrder = 65534;
constexpr int kRecordNumberBytes = 4;
constexpr size_t kMaxIndexName = 44;

// A missing file or a negative size counts as 0, so it cannot lower a total; the 64-bit result
// lets sums pass 2 GB.
int64_t SizeOf(zem::TPoolFile* f) {
  if (!f) return 0;
  int32_t size = zem::PoolFileSize(*f);
  return size > 0 ? size : 0;
}

// The open tree of an index slot, or null.
zem::TBtreeControl* OpenTree(const zem::TIndexSlot* slot) {
  return slot && slot->open ? slot->tree : nullptr;
}

}  // namespace

extern "C" ZEM_EXPORT void ZemRltnGetInfo(ZemRelationHandle relation, ZemRltnInfo* info) {
  zem::RunExport([&] {
    if (!info) return;
    std::memset(info, 0, sizeof *info);
    if (!zem::IsValidRelation(relation)) return;
    zem::TZemTable& t = *zem::Relation(relation);
    zem::CopyToCallerBuffer(t.directory.view(), info->directory, sizeof info->directory - 1);
    zem::CopyToCallerBuffer(t.fileName.view(), info->fileName, sizeof info->fileName - 1);
    // Copied with its sign: an index-only relation has a negative count.
    info->recordCount = t.recordCount;
    info->fieldCount = t.fieldCount;
    info->recordLength = t.recordLength;
    int64_t data = SizeOf(t.tableFile.get());
    int64_t total = data;
    // Only open indexes add to the total, so it can grow when another index is opened.
    for (int slot = 0; slot <= zem::kMaxIndexSlot; ++slot)
      if (zem::TBtreeControl* tree = OpenTree(zem::IndexSlot(relation, slot)))
        total += SizeOf(&tree->file);
    if (t.hasMemos) total += SizeOf(t.memoFile.get());
    if (t.hasBlobs) total += SizeOf(t.blobFile.get());
    // Rounded down only after adding: 1500 bytes of data and 1500 of index give 1 and 2 KB.
    info->dataSizeKb = int32_t(data / 1024);
    info->totalSizeKb = int32_t(total / 1024);
    // Whether the memo and the blob file were found sound when the table opened.
    info->firstOptionClear = t.memoFileDamaged ? 0 : 1;
    info->secondOptionClear = t.blobFileDamaged ? 0 : 1;
  });
}

extern "C" ZEM_EXPORT void ZemIndexGetInfo(ZemRelationHandle relation, const char* indexName,
                                           ZemIndexInfo* info) {
  zem::RunExport([&] {
    if (!info) return;
    std::memset(info, 0, sizeof *info);
    if (!zem::IsValidRelation(relation) || !indexName) return;
    // Reads at most 44 characters of the name; the comparison below is exact, so case matters.
    std::string_view name(indexName, strnlen(indexName, kMaxIndexName));
    for (int slot = 0; slot <= zem::kMaxIndexSlot; ++slot) {
      const zem::TIndexSlot* s = zem::IndexSlot(relation, slot);
      if (!s || s->fileName.view() != name) continue;
      const zem::TBtreeControl* tree = OpenTree(s);
      if (!tree) return;
      zem::CopyToCallerBuffer(s->fileName.view(), info->name, sizeof info->name - 1);
      // The stored key length includes 4 bytes for the record number: 24 is reported as 20.
      info->keySize = int16_t(tree->h.keyLength - kRecordNumberBytes);
      info->order = int16_t(tree->h.n);
      info->depth = int16_t(tree->h.depth);
      // The product is formed in 32 bits: an order of 100 gives 6553400, and 32767 still fits with
      // 2147352578.
      info->capacity = int32_t(tree->h.n) * kCapacityPerOrder;
      info->pageSize = int16_t(tree->h.pageSize);
      return;
    }
  });
}
