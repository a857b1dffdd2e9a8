/*
 * Checks a table's files against each other and reports the first problem as a result code with an
 * optional text. VerifyTable takes the read lock and saves the relation's state, then VerifyLocked
 * compares the record count with the file size, each index with the records, and last looks at the
 * memo and blob files. The order matters: the index check reads every counted record, so the count
 * has to fit the file first.
 */
#include "engine/storage/verify.h"

#include <cstring>
#include <vector>

#include "engine/base/lowfiles.h"
#include "engine/storage/blob_files.h"
#include "engine/storage/btrees.h"
#include "engine/storage/indexkeys.h"
#include "engine/storage/memo_files.h"
#include "engine/storage/netlock.h"
#include "engine/storage/records.h"
#include "engine/storage/storage_context.h"
#include "engine/storage/tablefile.h"
#include "engine/storage/zem00.h"
#include "engine/storage/zemtable.h"

namespace zem {

namespace {

// Returns r unchanged so that a check can report and leave in one statement; problem may be null.
TVerifyResult Found(TVerifyResult r, std::string* problem, const std::string& text) {
  if (problem) *problem = text;
  return r;
}

// Every record's key is in the tree and the tree holds no other key.
TVerifyResult VerifyIndex(int h, int slot, std::string* problem) {
  TZemTable& t = *Relation(h);
  TIndexSlot* s = IndexSlot(h, slot);
  std::string name = "index " + std::to_string(slot) + " (" + s->fileName.str() + ")";
  if (!EnsureIndexOpen(h, slot, false) || !s->tree)
    return Found(kVerifyIndexFile, problem, name + " does not open");
  if (IndexRecordCount(s->description) < 0) return kVerifySound;  // rebuilt at the next open
  // Comes before any seek, so the searches below run only in a tree whose structure passed.
  int64_t keys = BtreeVerify(s->tree);
  if (keys < 0) return Found(kVerifyIndexFile, problem, name + ": the tree is unsound");
  if (t.recordCount < 0) {
    // The keys are the records: the index counts them itself.
    if (keys == IndexRecordCount(s->description)) return kVerifySound;
    return Found(kVerifyIndexKeys, problem,
                 name + " holds " + std::to_string(keys) + " keys and counts " +
                     std::to_string(IndexRecordCount(s->description)));
  }
  // With as many keys as records, finding each record's own key below leaves no room for a foreign
  // one, provided the keys differ. The tree therefore need not be walked against the records.
  if (keys != t.recordCount)
    return Found(kVerifyIndexKeys, problem,
                 name + " holds " + std::to_string(keys) + " keys for " +
                     std::to_string(t.recordCount) + " records");
  std::vector<uint8_t> record(size_t(t.recordLength));
  uint8_t key[kMaxKeyBytes];
  for (int32_t r = 1; r <= t.recordCount; ++r) {
    if (ReadRecordInto(h, r, record.data(), nullptr, slot, 0) != 0)
      return Found(kVerifyRecordCount, problem, "record " + std::to_string(r) + " does not read");
    BuildIndexKey(h, slot, record.data(), key, r, s->description.data());
    // The seek takes its key from t.keyArea, and the comparison afterwards looks there for the key
    // found. The wanted key is kept in a local buffer for that reason.
    std::memcpy(t.keyArea.data(), key, kMaxKeyBytes);
    if (IndexSeekKey(h, slot) != 0 || std::memcmp(t.keyArea.data(), key, s->tree->h.keyLength) != 0)
      return Found(kVerifyIndexKeys, problem,
                   name + " lacks the key of record " + std::to_string(r));
  }
  return kVerifySound;
}

TVerifyResult VerifyLocked(int h, std::string* problem) {
  TZemTable& t = *Relation(h);
  if (!t.tableFile) return Found(kVerifyRecordCount, problem, "the table file is not open");
  // Overwrites t.recordCount with the stored count; VerifyTable puts the old one back.
  if (ReadRecordCount(t) != 0) return Found(kVerifyRecordCount, problem, "the count does not read");
  int32_t size = PoolFileSize(*t.tableFile);
  if (PoolStatus() != 0) return Found(kVerifyRecordCount, problem, "the file size is unknown");
  // Compares the end of the last counted record with the file size. Three records of 100 after a
  // header of 924 need 1224 bytes: 1223 fails, 1250 passes. Index-only relations have no records
  // to measure.
  if (t.recordCount >= 0 && RecordOffset(t, t.recordCount + 1) > size)
    return Found(kVerifyRecordCount, problem,
                 "the header counts " + std::to_string(t.recordCount) + " records, the file of " +
                     std::to_string(size) + " bytes holds fewer");
  for (int slot = FirstIndexSlot(h); slot <= t.indexCount && slot <= kMaxIndexSlot; ++slot) {
    if (!IndexSlot(h, slot)) continue;
    if (TVerifyResult r = VerifyIndex(h, slot, problem); r != kVerifySound) return r;
  }
  // A lock that could not be had says nothing about the file's condition, so it gets its own
  // result. Other negative values are damage; zero and above pass.
  if (int16_t m = CheckMemoFile(h); m == -kNetLockingError)
    return Found(kVerifyLocking, problem, "the memo file's read lock could not be had");
  else if (m < 0)
    return Found(kVerifyMemoFile, problem, "memo file check " + std::to_string(m));
  if (int16_t b = CheckBlobFile(h); b == -kNetLockingError)
    return Found(kVerifyLocking, problem, "the blob file's read lock could not be had");
  else if (b < 0)
    return Found(kVerifyBlobFile, problem, "blob file check " + std::to_string(b));
  return kVerifySound;
}

}  // namespace

TVerifyResult VerifyTable(int h, std::string* problem) {
  if (problem) problem->clear();
  TZemTable* t = Relation(h);
  if (!t) return Found(kVerifyRecordCount, problem, "no such relation");
  // Without the lock another station's write would read as damage, and a
  // sound result would stand for nothing.
  if (!NetLockRead(h)) return Found(kVerifyLocking, problem, "the read lock could not be had");
  // Kept because the check loads the header's count into the descriptor.
  const int32_t count = t->recordCount;
  ClearRecordCache(h);  // the records come from the file
  PushRelationState(h);
  // The result is held in r instead of returned, so that state, count and lock are restored on
  // every outcome.
  TVerifyResult r = VerifyLocked(h, problem);
  PopRelationState(h);
  t->recordCount = count;
  NetUnlockRead(h);
  return r;
}

}  // namespace zem
