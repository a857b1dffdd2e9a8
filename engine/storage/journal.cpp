#include "engine/storage/journal.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "engine/base/bytes.h"
#include "engine/base/common.h"
#include "engine/base/fileutil.h"
#include "engine/base/lowfiles.h"
#include "engine/context.h"
#include "engine/storage/netlock.h"
#include "engine/storage/tablefile.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "platform/osfiles.h"

namespace zem {

namespace {

NetState& Net() {
  return Ctx().net;
}

TZemTable* Master(int& h) {
  h = MasterRelation(h);
  return Relation(h);
}

bool SyncsUndo(const TZemTable& t) {
  TUndoSync mode = Net().undoSync;
  return mode == TUndoSync::kAlways || (mode == TUndoSync::kShared && t.net.shared);
}

int16_t SyncUndo(TZemTable& t) {
  if (!SyncsUndo(t)) return 0;
  int fd = PoolFileDescriptor(t.net.undoFile);
  if (fd < 0 || platform::SyncFileData(fd) != 0) return 3;
  return 0;
}

void ForgetCachedRecords(TZemTable& t) {
  for (TRecordCacheEntry& e : t.recordCache) e.recordNo = 0;
}

// The record count lives in the table header (version-dependent offset).
int16_t WriteHeaderRecordCount(int h, TZemTable& t) {
  uint8_t b[4];
  StoreI32(b, t.recordCount);
  return WritePoolBlock(*t.tableFile, RecordCountOffset(h), 4, 0, b);
}

// Writes the images of the open undo file back, last entry first, and
// restores the record count. The undo file is closed afterwards. Answers 0,
// the pool status of the first failed transfer, or 117 for an entry whose
// offset is not a record's offset.
int16_t RollBackUndoFile(int h, TZemTable& t) {
  TPoolFile& undo = t.net.undoFile;
  int16_t status = 0;
  int32_t size = PoolFileSize(undo);
  if (PoolStatus() != 0) status = PoolStatus();
  if (status == 0 && size >= 4 && t.tableFile && t.recordLength > 0) {
    int32_t entrySize = int32_t(t.recordLength) + 4;
    int32_t whole = (size - 4) / entrySize;
    std::vector<uint8_t> entry(static_cast<size_t>(entrySize));
    // Every offset is checked before the first image is written back: a bad
    // file changes nothing, so a later attempt cannot write the same images
    // again over newer changes.
    for (int32_t i = 0; i < whole && status == 0; ++i) {
      status = ReadPoolBlock(undo, 4 + i * entrySize, 4, 0, entry.data());
      int32_t offset = LoadI32(entry.data());
      if (status == 0 &&
          (offset < t.headerLength || (offset - t.headerLength) % t.recordLength != 0))
        status = kIllegalFileStructure;
    }
    for (int32_t i = whole - 1; i >= 0 && status == 0; --i) {
      status = ReadPoolBlock(undo, 4 + i * entrySize, uint16_t(entrySize), 0, entry.data());
      if (status != 0) break;
      int32_t offset = LoadI32(entry.data());
      if (offset < t.headerLength || (offset - t.headerLength) % t.recordLength != 0) {
        status = kIllegalFileStructure;
        break;
      }
      status = WritePoolBlock(*t.tableFile, offset, uint16_t(t.recordLength), 0, entry.data() + 4);
    }
    uint8_t count[4];
    if (status == 0) status = ReadPoolBlock(undo, 0, 4, 0, count);
    if (status == 0) {
      t.recordCount = LoadI32(count);
      status = WriteHeaderRecordCount(h, t);
      // Records appended during the transaction go with the count.
      if (status == 0 && t.recordCount >= 0) {
        int64_t end = int64_t(t.headerLength) + int64_t(t.recordCount) * t.recordLength;
        if (end < PoolFileSize(*t.tableFile)) status = TruncatePoolFile(*t.tableFile, int32_t(end));
      }
    }
  }
  ClosePoolFile(undo, false);
  if (Net().rebuildAllIndexes) Net().rebuildAllIndexes(h);
  ForgetCachedRecords(t);
  if (status == 0 && t.net.shared) PublishCounts(h);
  return status;
}

int16_t AppendUndoEntry(TZemTable& t, int32_t n) {
  if (n < 1 || n > t.recordCount || !t.tableFile || t.recordLength <= 0) return 0;
  int32_t offset = t.headerLength + (n - 1) * int32_t(t.recordLength);
  std::vector<uint8_t> entry(size_t(t.recordLength) + 4);
  StoreI32(entry.data(), offset);
  int16_t status =
      ReadPoolBlock(*t.tableFile, offset, uint16_t(t.recordLength), 0, entry.data() + 4);
  if (status != 0) return status;
  TPoolFile& undo = t.net.undoFile;
  status = OpenPoolFile(undo, UndoFileName(t), kOpenReadWriteDenyNone);
  if (status != 0) return status;
  int32_t end = PoolFileSize(undo);
  status = PoolStatus();
  if (status == 0) status = WritePoolBlock(undo, end, uint16_t(entry.size()), 0, entry.data());
  if (status == 0) status = SyncUndo(t);
  ClosePoolFile(undo, false);
  return status;
}

}  // namespace

// ---- move file ----

int16_t AppendMoveEntry(int h, int32_t deleted, int32_t moved) {
  TZemTable* tp = Master(h);
  if (!tp || !tp->net.shared) return 0;
  TZemTable& t = *tp;
  RenumberEditedRecord(h, moved, deleted);
  uint8_t b[8];
  StoreI32(b, deleted);
  StoreI32(b + 4, moved);
  int32_t end = PoolFileSize(t.net.moveFile);
  if (PoolStatus() != 0) return PoolStatus();
  int16_t status = WritePoolBlock(t.net.moveFile, end, 8, 0, b);
  if (status != 0) return status;
  // Moving the read position past entries of other stations not read yet
  // (reacting to changes was off) would lose them: the own entry is then
  // remembered and skipped when the reading gets there.
  if (t.net.movePosition == end)
    t.net.movePosition = end + 8;
  else
    t.net.ownMoveEntries.push_back(end);
  return 0;
}

int16_t ReadMoveEntries(int h, std::vector<TMoveEntry>& entries) {
  entries.clear();
  TZemTable* tp = Master(h);
  if (!tp || !tp->net.shared) return 0;
  TZemTable& t = *tp;
  int32_t end = PoolFileSize(t.net.moveFile);
  if (PoolStatus() != 0) return PoolStatus();
  std::vector<int32_t>& own = t.net.ownMoveEntries;
  while (t.net.movePosition + 8 <= end) {
    if (!own.empty() && own.front() == t.net.movePosition) {
      own.erase(own.begin());
      t.net.movePosition += 8;
      continue;
    }
    uint8_t b[8];
    int16_t status = ReadPoolBlock(t.net.moveFile, t.net.movePosition, 8, 0, b);
    if (status != 0) return status;
    entries.push_back({LoadI32(b), LoadI32(b + 4)});
    t.net.movePosition += 8;
  }
  return 0;
}

bool ApplyMoveEntry(int h, const TMoveEntry& e) {
  TZemTable* t = Relation(h);
  if (!t) return false;
  bool deleted = false;
  if (t->currentRecord == e.deleted) {
    deleted = true;
    if (t->accessMode != kAccessRecordOrder && Net().moveFromDeletedRecord)
      Net().moveFromDeletedRecord(h, e.deleted);
    else
      t->currentRecord = e.deleted < t->recordCount ? e.deleted + 1 : e.deleted - 1;
  } else if (t->currentRecord == e.moved) {
    t->currentRecord = e.deleted;
  }
  if (e.moved != e.deleted) {
    RelationMarkRemove(h, e.deleted);
    RelationMarkReplace(h, e.moved, e.deleted);
  } else {
    RelationMarkRemove(h, e.deleted);
  }
  return deleted;
}

bool ApplyMoveJournal(int h) {
  std::vector<TMoveEntry> entries;
  ReadMoveEntries(h, entries);
  bool deleted = false;
  for (const TMoveEntry& e : entries) deleted = ApplyMoveEntry(h, e) || deleted;
  return deleted;
}

// ---- transactions ----

int16_t BeginTransaction(int h) {
  TZemTable* tp = Master(h);
  if (!tp) return 6;
  TZemTable& t = *tp;
  // A second begin joins the open transaction: recreating the undo file
  // would lose the images recorded so far.
  if (t.transactionActive) return 0;
  if (!NetLockWrite(h)) return 33;
  TPoolFile& undo = t.net.undoFile;
  int16_t status = CreatePoolFile(undo, UndoFileName(t), kOpenReadWriteDenyNone);
  if (status == 0) {
    uint8_t b[4];
    StoreI32(b, t.recordCount);
    status = WritePoolBlock(undo, 0, 4, 0, b);
    if (status == 0) status = SyncUndo(t);
    ClosePoolFile(undo, false);
    if (status != 0) EraseFileForced(UndoFileName(t));
  }
  if (status != 0) {
    NetUnlockWrite(h);
    return status;
  }
  t.transactionActive = 1;
  t.net.deferredReleases.clear();
  return 0;
}

int16_t CommitTransaction(int h) {
  TZemTable* tp = Master(h);
  if (!tp) return kNetFailure;
  TZemTable& t = *tp;
  if (!t.transactionActive) return Net().status;
  t.transactionActive = 0;
  // Erasing the undo file is the commit; the deferred chains are freed only
  // then, so a crash in between loses space, never data.
  if (t.net.undoFile.registered) ClosePoolFile(t.net.undoFile, false);
  EraseFileForced(UndoFileName(t));
  auto releases = std::move(t.net.deferredReleases);
  t.net.deferredReleases.clear();
  if (Net().releaseBlockChain)
    for (auto& [file, start] : releases) Net().releaseBlockChain(h, file, start);
  NetUnlockWrite(h);
  return Net().status;
}

int16_t RollbackTransaction(int h) {
  TZemTable* tp = Master(h);
  if (!tp) return 6;
  TZemTable& t = *tp;
  if (!t.transactionActive) return 0;
  if (!NetLockWrite(h)) return 33;
  int16_t status = OpenPoolFile(t.net.undoFile, UndoFileName(t), kOpenReadWriteDenyNone);
  if (status == 0) status = RollBackUndoFile(h, t);
  // The chains the restored records point to are theirs again.
  if (status == 0) t.net.deferredReleases.clear();
  NetUnlockWrite(h);
  return status;
}

void RecoverTransaction(int h) {
  TZemTable* tp = Master(h);
  if (!tp) return;
  TZemTable& t = *tp;
  ShortStr name = UndoFileName(t);
  if (FileExistsStr(name) && NetLockWrite(h)) {
    if (FileExistsStr(name) && OpenPoolFile(t.net.undoFile, name, kOpenReadWriteDenyNone) == 0 &&
        RollBackUndoFile(h, t) == 0)
      EraseFileForced(name);
    NetUnlockWrite(h);
  }
  if (t.transactionActive) {
    t.transactionActive = 0;
    t.net.deferredReleases.clear();
    NetUnlockWrite(h);
  }
}

// Under an outer write lock just granted: an undo file while this station has
// no transaction open was left by a station that died in its transaction.
void RollBackLeftOverTransaction(int h) {
  TZemTable* tp = Master(h);
  if (!tp || tp->transactionActive || tp->net.undoFile.registered) return;
  TZemTable& t = *tp;
  ShortStr name = UndoFileName(t);
  // One stat per grant: the path where a station of this engine creates the
  // undo file is resolved once (a case-insensitive look-up may read the
  // whole directory); other spellings are found at the next open.
  if (t.net.undoPath.empty()) t.net.undoPath = platform::NativeFileName(name.view());
  struct stat st;
  if (platform::Os().Stat(t.net.undoPath, &st) != 0) return;
  if (!FileExistsStr(name)) return;
  if (OpenPoolFile(t.net.undoFile, name, kOpenReadWriteDenyNone) == 0 &&
      RollBackUndoFile(h, t) == 0)
    EraseFileForced(name);
}

void AbortAllTransactions() {
  for (int h = 1; h <= OpenRelationCount(); ++h) {
    TZemTable* t = Relation(h);
    if (t && t->transactionActive && MasterRelation(h) == h) {
      RecoverTransaction(h);
      CommitTransaction(h);
    }
  }
}

int16_t RecordUndoImage(int h, int32_t n) {
  TZemTable* tp = Master(h);
  if (!tp || !tp->transactionActive) return 0;
  return AppendUndoEntry(*tp, n);
}

int16_t RecordUndoBeforeDelete(int h, int32_t d) {
  TZemTable* tp = Master(h);
  if (!tp || !tp->transactionActive) return 0;
  int16_t status = AppendUndoEntry(*tp, d);
  if (status == 0 && tp->recordCount != d) status = AppendUndoEntry(*tp, tp->recordCount);
  return status;
}

bool DeferBlockRelease(int h, uint8_t file, int32_t start) {
  TZemTable* tp = Master(h);
  if (!tp || !tp->transactionActive) return false;
  tp->net.deferredReleases.emplace_back(file, start);
  return true;
}

void InstallJournalIntoNet(NetState& s) {
  s.recoverTransaction = RecoverTransaction;
  s.rollBackLeftOverTransaction = RollBackLeftOverTransaction;
}

bool TransactionOpen(int h) {
  TZemTable* tp = Master(h);
  return tp && tp->transactionActive;
}

}  // namespace zem
