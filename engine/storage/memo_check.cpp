// The memo file's consistency check: every block of the file belongs to the
// free chain or to exactly one memo of one record, and no chain leaves the
// file.
#include <algorithm>
#include <vector>

#include "engine/base/lowfiles.h"
#include "engine/storage/memo_files.h"
#include "engine/storage/netlock.h"
#include "engine/storage/storage_context.h"
#include "engine/storage/tablefile.h"
#include "engine/storage/zemtable.h"

namespace zem {

namespace {

// The shared table lock for the duration of the check; released only when
// it was had.
class TReadLock {
 public:
  explicit TReadLock(int h) : h_(h), held_(NetLockRead(h_)) {}
  ~TReadLock() {
    if (held_) NetUnlockRead(h_);
  }
  bool Held() const { return held_; }
  TReadLock(const TReadLock&) = delete;
  TReadLock& operator=(const TReadLock&) = delete;

 private:
  int h_;
  bool held_;
};

// Reads record r of t into its record buffer as the current record.
bool ReadRecordForCheck(TZemTable& t, int32_t r) {
  t.recordBuffer.resize(size_t(t.recordLength));
  int64_t offset = RecordOffset(t, r);
  if (offset > INT32_MAX) return false;
  if (ReadPoolBlock(*t.tableFile, int32_t(offset), uint16_t(t.recordLength), uint32_t(t.fileKey),
                    t.recordBuffer.data()) != 0)
    return false;
  t.currentRecord = r;
  return true;
}

}  // namespace

int16_t CheckMemoFile(int h) {
  TZemTable* t = Relation(h);
  if (!t) return 0;
  std::vector<int> memoFields;
  for (int n = 1; n <= int(t->fields.size()); ++n)
    if (t->Field(n).TypeCode() == kFieldMemo && t->Field(n).Stored()) memoFields.push_back(n);
  if (memoFields.empty() || !t->memoFile) return 0;
  // Another station's write would read as damage: the blocks, the header and
  // the records are read under one read lock, or not at all.
  TReadLock lock(h);
  if (!lock.Held()) return -kNetLockingError;

  // 1. Every data block's link and whether it ends a text.
  int width = MemoLinkSizeOf(*t);
  // The blocks the file holds, up to the largest number a block can have.
  const int64_t blocks = PoolFileSize64(*t->memoFile) / kMemoBlockSize - 1;
  if (blocks < 0) return -1;
  const int32_t m = int32_t(std::min<int64_t>(blocks, kMaxMemoBlock));
  std::vector<int32_t> link(size_t(m) + 2, 0);
  std::vector<uint8_t> endBlock(size_t(m) + 2, 0);
  uint8_t buf[kMemoBlockSize];
  for (int32_t b = 1; b <= m; ++b) {
    if (MemoBlockIO(*t->memoFile, b, buf, false, t->fileKey) != 0) return -1;
    link[size_t(b)] = width == 4 ? LoadI32(buf) : int32_t(LoadU16(buf));
    for (int i = width; i < kMemoBlockSize; ++i)
      if (buf[i] == 0x1A || buf[i] == 0) {
        endBlock[size_t(b)] = 1;
        break;
      }
  }

  // 2. The header against the file size.
  int32_t next = 0, last = 0;
  if (ReadMemoHeader(h, next, last) != 0 || next > m + 1 || last > m) return -1;

  // 3. The free chain.
  enum : uint8_t { kUnused, kFree, kOwned };
  std::vector<uint8_t> state(size_t(m) + 2, kUnused);
  for (int32_t b = next; b >= 1 && b <= m; b = link[size_t(b)]) {
    if (state[size_t(b)] == kFree) return -2;
    state[size_t(b)] = kFree;
  }

  // 4. The chains of every record's memo fields.
  if (ReadRecordCount(*t) != 0) return -1;
  for (int32_t r = 1; r <= t->recordCount; ++r) {
    if (!ReadRecordForCheck(*t, r)) return -1;
    for (int n : memoFields) {
      for (int32_t b = MemoFieldBlock(*t, n); b != 0 && b != m + 1; b = link[size_t(b)]) {
        if (b < 0 || b > m + 1) return -3;
        if (state[size_t(b)] == kFree) return -4;
        if (state[size_t(b)] == kOwned) return -5;
        state[size_t(b)] = kOwned;
        if (endBlock[size_t(b)]) break;
      }
    }
  }

  // 5. Blocks that belong to nothing.
  for (int32_t b = 1; b <= m; ++b)
    if (state[size_t(b)] == kUnused) return 1;
  return 0;
}

}  // namespace zem
