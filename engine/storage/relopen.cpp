#include "engine/storage/relopen.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/common.h"
#include "engine/base/dynstr.h"
#include "engine/base/fileutil.h"
#include "engine/base/lowfiles.h"
#include "engine/base/uppercas.h"
#include "engine/storage/blob_files.h"
#include "engine/storage/btrees.h"
#include "engine/storage/indexkeys.h"
#include "engine/storage/journal.h"
#include "engine/storage/memo_files.h"
#include "engine/storage/netlock.h"
#include "engine/storage/records.h"
#include "engine/storage/storage_context.h"
#include "engine/storage/tablefile.h"
#include "engine/storage/zem00.h"
#include "engine/storage/zemutils.h"
#include "platform/files.h"
#include "platform/osfiles.h"

namespace zem {

namespace {

constexpr int16_t kErrCannotOpen = 1;
constexpr int16_t kErrRead = 2;
constexpr int16_t kErrMemoOpen = 31;
constexpr int16_t kErrAlreadyOpen = 35;
constexpr int16_t kErrNotFound = 37;
constexpr int16_t kErrWrongCode = 38;
constexpr int16_t kErrIndexWrite = 90;
constexpr int16_t kErrTooMany = 94;
constexpr int16_t kErrOtherUsers = 103;
constexpr int16_t kErrLogin = 106;
constexpr int16_t kErrBlobOpen = 111;
constexpr int16_t kErrNoWriteRight = 115;
constexpr int16_t kAccessDenied = 5;
constexpr int16_t kSharingViolation = 32;

// Bytes of an L or R descriptor's name that hold the resolved link data.
constexpr int kResolvedName = 35;

int16_t& DeleteMode() {
  return StorageCtx().relOpen.deleteMode;
}

bool IsTemporaryIndexName(const ShortStr& name) {
  return name.view().find(".$$") != std::string_view::npos;
}

// A name read from a header becomes a file name in the table's directory only
// when it is a bare name.
bool IsBareFileName(const ShortStr& name) {
  std::string_view v = name.view();
  return !v.empty() && v.find_first_of("/\\:") == std::string_view::npos &&
         v.find("..") == std::string_view::npos;
}

bool FileIdentity(const ShortStr& path, dev_t& dev, ino_t& ino) {
  struct stat st;
  if (platform::Os().Stat(platform::NativeFileName(path.view()), &st) != 0) return false;
  dev = st.st_dev;
  ino = st.st_ino;
  return true;
}

bool IsRField(const TFieldDescriptor& f) {
  return f.displayByte == 0 && f.TypeCode() == kFieldNmLink && f.sizeByte == 0;
}
bool IsLField(const TFieldDescriptor& f) {
  return f.displayByte != 0 && f.TypeCode() == kFieldLink && f.name[0] != 0;
}

// Before relation h closes, its aliases let go of the index slots they share
// with it; what they built themselves stays theirs. They are left as aliases
// of no open relation.
void DetachAliasesOf(int h) {
  TableState& ts = StorageCtx().tables;
  TZemTable* source = Relation(h);
  for (int j = 1; j <= ts.count; ++j) {
    TZemTable* a = Relation(j);
    if (!a || j == h || a->aliasOf != h) continue;
    for (TIndexSlot*& slot : a->indexSlots)
      if (std::find(source->indexSlots.begin(), source->indexSlots.end(), slot) !=
          source->indexSlots.end())
        slot = nullptr;
    a->aliasOf = kOrphanedAlias;
  }
}

// Temporarily counts slot h as open so that the units below reach it by its
// handle; the count goes back when the guard ends.
class TSlotCount {
 public:
  explicit TSlotCount(int h) : saved_(StorageCtx().tables.count) {
    if (StorageCtx().tables.count < h) StorageCtx().tables.count = uint8_t(h);
  }
  ~TSlotCount() { StorageCtx().tables.count = saved_; }

 private:
  uint8_t saved_;
};

// Erases the index files that a header names, each only when its name is a
// bare file name.
void EraseIndexFiles(int h) {
  TZemTable& t = *Relation(h);
  for (int slot = 1; slot <= t.indexCount && slot <= kMaxIndexSlot; ++slot) {
    TIndexSlot* s = IndexSlot(h, slot);
    if (s && IsBareFileName(s->fileName)) EraseFileForced(IndexFilePath(h, slot));
  }
}

// Whether a tree holds changes that its file has not reached the disk with.
bool TreeUnsynced(const TBtreeControl& c) {
  if (c.file.unsynced || c.dirtyPages > 0) return true;
  return std::any_of(c.slots.begin(), c.slots.end(),
                     [](const TBtreePageSlot& s) { return s.dirty; });
}

// The memo and blob files' sizes as they are on the disk (journal.cpp).
void NoteSyncedEnds(TZemTable& t) {
  auto end = [](const std::shared_ptr<TPoolFile>& f) {
    if (!f || !f->registered || f->unsynced) return int64_t(-1);
    const int32_t size = PoolFileSize(*f);
    return PoolStatus() == 0 ? int64_t(size) : int64_t(-1);
  };
  t.net.memoSyncedEnd = end(t.memoFile);
  t.net.blobSyncedEnd = end(t.blobFile);
}

bool Unsynced(const std::shared_ptr<TPoolFile>& f) {
  return f && f->registered && f->unsynced;
}

int16_t SyncIfWritten(const std::shared_ptr<TPoolFile>& f) {
  return Unsynced(f) ? SyncPoolFile(*f) : int16_t(0);
}

// A table whose writes are not synced as they happen (the durability setting
// off) brings them to the disk at its close, in an order that leaves, at
// whatever point a crash cuts it, the table as it was before or one that
// the next open repairs:
// 1. every open index is marked for rebuilding in its file (key count -1),
//    and the marks reach the disk first;
// 2. the memo and blob files: the chains that records gave up since the
//    last sync are not freed yet (the journal keeps them), so the records
//    still on the disk keep theirs, and the new chains are only space;
// 3. the table file with its record count;
// 4. the chains given up are freed, and the memo and blob files synced
//    again;
// 5. the index pages and their key counts, synced last.
// The indexes of an index-only relation hold its records: they are synced
// in place of the table file, unmarked. False when a step failed (the
// sequence ends there).
bool SyncInOrder(int h, TZemTable& t, const std::vector<TBtreeControl*>& trees) {
  const bool indexOnly = t.recordCount < 0;
  auto syncTrees = [&] {
    for (TBtreeControl* c : trees)
      if (c->file.unsynced && SyncPoolFile(c->file) != 0) return false;
    return true;
  };
  auto forIndexes = [&](bool (*step)(int, int)) {
    for (int slot = FirstIndexSlot(h); slot <= t.indexCount && slot <= kMaxIndexSlot; ++slot) {
      TIndexSlot* s = IndexSlot(h, slot);
      if (s && s->open && s->tree && !step(h, slot)) return false;
    }
    return true;
  };
  // An undo record left in the file (an open transaction) goes first: the
  // open rolls it back.
  if (t.net.undoFile.registered && t.net.undoFile.unsynced && SyncPoolFile(t.net.undoFile) != 0)
    return false;
  if (!indexOnly && (!forIndexes(MarkIndexCountStaleInFile) || !syncTrees())) return false;
  if (SyncIfWritten(t.memoFile) != 0 || SyncIfWritten(t.blobFile) != 0) return false;
  if (indexOnly) {
    if (FlushDeferredHeaders(h) != 0 || !syncTrees()) return false;
  } else if (t.tableFile && t.tableFile->registered) {
    if (WriteDeferredRecordCount(t) != 0 || SyncIfWritten(t.tableFile) != 0) return false;
  }
  auto releases = std::move(t.net.unsyncedReleases);
  t.net.unsyncedReleases.clear();
  if (StorageCtx().net.releaseBlockChain)
    for (auto& [file, start] : releases) StorageCtx().net.releaseBlockChain(h, file, start);
  if (SyncIfWritten(t.memoFile) != 0 || SyncIfWritten(t.blobFile) != 0) return false;
  NoteSyncedEnds(t);
  return indexOnly || (forIndexes(UpdateIndexCountInFile) && syncTrees());
}

// The close's part for such a table (writable), under the write lock: no
// other station writes meanwhile, nor finds the marks. Without the lock, or
// after a failed step, what is left is written out of that order and synced
// as each file closes.
void SettleUnsyncedWrites(int h, TZemTable& t) {
  std::vector<TBtreeControl*> trees;
  for (int slot = 0; slot <= kMaxIndexSlot; ++slot) {
    TIndexSlot* s = IndexSlot(h, slot);
    if (s && s->open && s->tree) trees.push_back(s->tree);
  }
  const bool pending = Unsynced(t.tableFile) || Unsynced(t.memoFile) || Unsynced(t.blobFile) ||
                       (t.tableFile && t.tableFile->deferredCount >= 0) ||
                       !t.net.unsyncedReleases.empty() ||
                       (t.net.undoFile.registered && t.net.undoFile.unsynced) ||
                       std::any_of(trees.begin(), trees.end(),
                                   [](const TBtreeControl* c) { return TreeUnsynced(*c); });
  if (!pending || (t.openMode & 3) != 2) {
    FlushDeferredHeaders(h);
    return;
  }
  t.net.undoFile.syncAtClose = 1;
  const bool locked = NetLockWrite(h);
  if (!locked || !SyncInOrder(h, t, trees)) {
    for (const std::shared_ptr<TPoolFile>& f : {t.tableFile, t.memoFile, t.blobFile})
      if (f) f->syncAtClose = 1;
    for (TBtreeControl* c : trees) c->file.syncAtClose = 1;
    FlushDeferredHeaders(h);
    if (locked)
      for (int slot = FirstIndexSlot(h); slot <= t.indexCount && slot <= kMaxIndexSlot; ++slot)
        if (TIndexSlot* s = IndexSlot(h, slot); s && s->open && s->tree)
          UpdateIndexCountInFile(h, slot);
  }
  if (locked) NetUnlockWrite(h);
}

}  // namespace

// ---- opening ----

int16_t OpenRelation(int h, int16_t rights, const ShortStr& fileName, const ShortStr& password,
                     int32_t fileKey) {
  ShortStr full;
  ExpandFileNameStr(fileName, full);
  if (h < 1 || h > kMaxRelations) {
    ReportEngineError(kErrTooMany, full);
    return kErrTooMany;
  }
  TableState& ts = StorageCtx().tables;
  ShortStr dir, bare, ext;
  SplitPath(full, dir, bare, ext);

  // The same file open in another slot: by name, or by identity (a link, a
  // '..' form or another letter case names the same file).
  dev_t dev = 0;
  ino_t ino = 0;
  bool known = FileIdentity(full, dev, ino);
  for (int g = 1; g <= ts.count; ++g) {
    TZemTable* o = ts.relations[size_t(g)].get();
    if (g == h || !o) continue;
    ShortStr other = o->directory + o->fileName;
    dev_t d2;
    ino_t i2;
    if (other == full || (known && FileIdentity(other, d2, i2) && d2 == dev && i2 == ino)) {
      ReportEngineError(kErrAlreadyOpen, full);
      return kErrAlreadyOpen;
    }
  }

  // A restructure that holds the table is waited for: the table opens as it
  // leaves it. Held until the relation is open (or the open failed).
  TTableReservation reservation;
  if (DeleteMode() == 0) reservation.WaitAndShare(full);

  // A replacement of the table's files that a kill cut short is finished.
  if (FinishTableReplacement(dir, TemporaryTableBare(bare), bare + ext, true) != 0)
    return kErrOtherUsers;

  TSlotCount counting(h);
  ts.relations[size_t(h)] = std::make_unique<TZemTable>();
  ts.reentryGuard[size_t(h)] = 0;
  TZemTable& t = *ts.relations[size_t(h)];
  ShortStr upperExt = ext;
  UpperStrGerman(upperExt);
  t.linkTable = CompareStrGerman(upperExt, ShortStr(".REL")) == 0 ? 1 : 0;
  t.tableFile = std::make_shared<TPoolFile>();
  t.directory = dir;
  t.fileName = bare + ext;
  t.fileKey = fileKey;
  t.rights = rights;
  RelationMarksClear(h);
  t.memoLinkSize = 2;
  t.openMode = (rights & 15) != 0 ? kOpenReadWriteDenyNone : kOpenReadDenyNone;

  int16_t error = 0;
  bool fileOpen = false;
  bool readLocked = false;
  bool joined = false;
  const bool deleteMode = DeleteMode() > 0;

  auto fail = [&](int16_t e) {
    error = e;
    if (fileOpen) {
      CloseTableIndexes(h, false);
      if (t.memoFile && t.memoFile->registered) CloseMemoFile(h);
      if (t.blobFile && t.blobFile->registered) CloseBlobFile(h);
      ClosePoolFile(*t.tableFile, true);
    }
    if (readLocked) NetUnlockRead(h);
    if (joined) NetLeaveStationFile(h);
    FreeRelationDescriptor(h);
    t.tableFile.reset();
    ts.relations[size_t(h)].reset();
    ReportEngineError(error, full);
    return error;
  };

  // Station files.
  if (NetOpenStationFiles(h) != kNetOk)
    return fail(StorageCtx().net.fileStatus == kAccessDenied ? kErrNoWriteRight : kErrLogin);
  joined = t.net.shared != 0;
  if (!t.net.shared)
    t.openMode =
        (t.openMode & 3) == 2 && !t.net.readOnly ? kOpenReadWriteDenyWrite : kOpenReadDenyNone;

  // The table file.
  // Another program that holds the table for itself keeps it in use.
  if (OpenPoolFile(*t.tableFile, full, t.openMode) != 0)
    return fail(PoolStatus() == kAccessDenied       ? kErrNoWriteRight
                : PoolStatus() == kSharingViolation ? kErrOtherUsers
                                                    : kErrNotFound);
  fileOpen = true;
  if (!NetLockRead(h)) return fail(kErrLogin);
  readLocked = true;

  // Header, descriptors, password and extra blocks.
  TIndexDirectory directory;
  int16_t status = ReadTableHeader(t, directory);
  if (status == kIllegalFileStructure) return fail(kIllegalFileStructure);
  if (status != 0) return fail(kErrRead);
  AllocRecordCache(h);
  ClearRecordBuffer(h);

  t.visibleFields = 0;
  for (int n = 1; n <= t.fieldCount; ++n) {
    TFieldDescriptor& f = t.Field(n);
    if (IsVisibleFieldDesc(f)) ++t.visibleFields;
    switch (f.TypeCode()) {
      case kFieldString: {
        int room = 77 - f.column - f.name[0];
        if ((f.displayByte) == f.sizeByte && room >= 0 && room < f.displayByte)
          f.displayByte = uint8_t(room);
        break;
      }
      case kFieldMemo:
        if (f.name[0] != 0) t.hasMemos = 1;
        if (f.sizeByte == 3) {
          t.memoLinkSize = 4;
          t.longMemoLinks = 1;
        }
        break;
      case kFieldAutoNumber:
        t.hasAutoNumber = 1;
        t.autoNumberField = int16_t(n);
        break;
      case kFieldPicture:
        if (f.sizeByte > 10)
          f.typeByte = uint8_t((f.typeByte & 0xF0) | kFieldString);
        else
          t.hasBlobs = 1;
        break;
      default:
        break;
    }
  }
  if (t.hasAutoNumber) {
    if (directory.count > 0) t.idIndex = 1;
  } else {
    t.autoNumberCounter = 0;
  }
  if (!deleteMode) {
    t.accessMode = kAccessRecordOrder;
    BuildFieldNameHash(h);
  }
  if (t.recordCount >= 0 && RepairRecordCount(t) != 0) return fail(kErrRead);

  ShortStr stored = t.password;
  if (stored != password) return fail(kErrWrongCode);
  if (!t.linkTable && !CheckTablePlausible(h)) return fail(kErrWrongCode);

  // Index slots: the implicit ones from the fields, the others from the
  // header's directory.
  t.indexCount = 0;
  DefineImplicitIndexes(h);
  if (ReadIndexDirectory(h, t.implicitIndexes, false) == 0) return fail(kErrCannotOpen);
  if (t.hasAutoNumber && t.indexCount > 0) t.idIndex = 1;

  if (deleteMode) {
    NetUnlockRead(h);
    return 0;
  }

  if (t.hasMemos) {
    int16_t s = OpenMemoFile(h);
    if (s != 0 && s != 1) return fail(kErrMemoOpen);
  }
  if (t.hasBlobs) {
    int16_t s = OpenBlobFile(h);
    if (s != 0 && s != 1) {
      if (t.hasMemos) CloseMemoFile(h);
      return fail(kErrBlobOpen);
    }
  }
  NoteSyncedEnds(t);
  // An index-only relation's undo record puts its index back before the
  // index is opened: a half-written tree would be made anew from the table,
  // which holds none of its records.
  StorageCtx().net.status = kNetOk;
  if (t.recordCount < 0) RecoverTransaction(h);
  if (StorageCtx().net.status != kNetOk) return fail(kErrCannotOpen);
  if (!OpenTableIndexes(h)) return fail(kErrIndexWrite);
  StorageCtx().net.status = kNetOk;
  RecoverTransaction(h);
  if (StorageCtx().net.status != kNetOk) return fail(kErrCannotOpen);
  if (t.net.shared) PublishCounts(h);
  NetUnlockRead(h);
  return 0;
}

bool CheckTablePlausible(int h) {
  TZemTable& t = *Relation(h);
  if (t.recordCount <= 0) return true;
  t.currentRecord = 1;
  if (ReadRelationRecord(h, 1) != 0) return false;
  const uint8_t* r = t.recordBuffer.data();
  for (int n = 1; n <= t.fieldCount; ++n) {
    const TFieldDescriptor& f = t.Field(n);
    if (!f.Stored()) continue;
    const uint8_t* p = r + FieldOffset(t.Fields(), n);
    switch (f.TypeCode()) {
      case kFieldString:
        if (p[0] > f.sizeByte) return false;
        break;
      case kFieldEnum:
        if (p[0] > 15) return false;
        break;
      case kFieldLink:
        if (FieldValueSize(t.Fields(), n) >= 4 && LoadI32(p) < 0) return false;
        break;
      default:
        break;
    }
  }
  return true;
}

void FreeRelationDescriptor(int h) {
  TZemTable* t = StorageCtx().tables.relations[size_t(h)].get();
  if (!t) return;
  TSlotCount counting(h);
  FreeFieldNameHash(h);
  FreeRecordCache(h);
  t->fields.clear();
  t->recordBuffer.clear();
  t->enumerations.clear();
  t->formulas.clear();
  t->valueRanges.clear();
  ClearLinkTextCache(h);
}

// ---- closing ----

void ReleaseAliasRelation(int h) {
  TZemTable* t = Relation(h);
  if (!t || t->aliasOf == 0) return;
  TZemTable* source = Relation(t->aliasOf);
  t->recordBuffer.clear();
  RelationMarksClear(h);
  FreeRecordCache(h);
  for (int slot = 0; slot <= kMaxIndexSlot; ++slot) {
    TIndexSlot* s = t->indexSlots[size_t(slot)];
    if (!s) continue;
    bool shared = false;
    if (source)
      for (TIndexSlot* o : source->indexSlots) shared = shared || o == s;
    if (!shared && s->fileName.view().find(".$$") != std::string_view::npos) {
      ShortStr path = IndexFilePath(h, slot);
      CloseIndexSlot(h, slot, false);
      FreeIndexSlot(h, slot);
      EraseFileForced(path);
    }
    // Shared slots belong to the relation the alias stands for.
    t->indexSlots[size_t(slot)] = nullptr;
  }
}

void CloseRelation(int h) {
  TZemTable* tp = Relation(h);
  if (!tp) return;
  TZemTable& t = *tp;
  NetState& net = StorageCtx().net;
  bool keepAlive = net.keepAlive;
  net.keepAlive = false;
  StorageCtx().pool.poolStatus = 0;
  const bool deleteMode = DeleteMode() > 0;

  if (t.aliasOf != 0) {
    ReleaseAliasRelation(h);
  } else {
    DetachAliasesOf(h);
    if (!deleteMode) SettleOwnAppends(h);
    if (!deleteMode && NetTryLockExclusive(h)) {
      // The last station drops the temporary and failed indexes.
      bool dropped = false;
      for (int slot = 1; slot <= t.indexCount && slot <= kMaxIndexSlot;) {
        TIndexSlot* s = t.indexSlots[size_t(slot)];
        // A table open for reading only keeps the files of its failed
        // indexes: they were left out of use, not found broken.
        if (!s || (!IsTemporaryIndexName(s->fileName) && (!s->failed || (t.openMode & 3) != 2))) {
          ++slot;
          continue;
        }
        CloseIndexSlot(h, slot, false);
        if (IsBareFileName(s->fileName)) EraseFileForced(IndexFilePath(h, slot));
        FreeIndexSlot(h, slot);
        for (int i = slot; i < kMaxIndexSlot; ++i)
          t.indexSlots[size_t(i)] = t.indexSlots[size_t(i + 1)];
        t.indexSlots[kMaxIndexSlot] = nullptr;
        --t.indexCount;
        if (t.currentIndex == slot)
          t.currentIndex = 0;
        else if (t.currentIndex > slot)
          --t.currentIndex;
        dropped = true;
      }
      if (dropped && (t.openMode & 3) == 2) WriteIndexDirectory(h);
      NetUnlockWrite(h);
    }
    if (!deleteMode) {
      if (SyncsEachWrite(t))
        FlushDeferredHeaders(h);
      else
        SettleUnsyncedWrites(h, t);
    }
    // A relation opened in full and closed for a replacement of its files
    // has them open too: they leave the file pool with it.
    if (t.hasMemos && t.memoFile) CloseMemoFile(h);
    if (t.hasBlobs && t.blobFile) CloseBlobFile(h);
    CloseTableIndexes(h, false);
    FreeRelationDescriptor(h);
    if (t.tableFile && t.tableFile->registered) ClosePoolFile(*t.tableFile, true);
    CloseUndoFile(h);
    NetLeaveStationFile(h);
    t.tableFile.reset();
  }
  StorageCtx().tables.relations[size_t(h)].reset();
  net.keepAlive = keepAlive;
}

int OpenRelationSlot(const ShortStr& fileName, const ShortStr& password, int32_t fileKey,
                     int16_t rights, int16_t& error) {
  TableState& ts = StorageCtx().tables;
  int h = ts.count + 1;
  error = OpenRelation(h, rights, fileName, password, fileKey);
  if (error != 0) return 0;
  ts.count = uint8_t(h);
  ResolveRelationLinks(h);
  return h;
}

void CloseRelationsFrom(int h) {
  TableState& ts = StorageCtx().tables;
  if (h < 1) h = 1;
  while (ts.count >= h) {
    CloseRelation(ts.count);
    ts.relations[ts.count].reset();
    --ts.count;
  }
  if (StorageCtx().relOpen.relationsClosed) StorageCtx().relOpen.relationsClosed(ts.count);
}

// ---- erasing ----

bool DeleteRelationFiles(const ShortStr& fileName, const ShortStr& password, int32_t fileKey,
                         int16_t& error, int keepCount, const int16_t* keepList, int linkMode) {
  error = 0;
  ShortStr name = fileName;
  UpperStrGerman(name);
  if (!FileExistsStr(name) && !FileExistsStr(fileName)) {
    ReportEngineError(kErrNotFound, fileName);
    error = kErrNotFound;
    return false;
  }
  TableState& ts = StorageCtx().tables;
  int h = ts.count + 1;
  // Whatever ends the deletion, an exception too, leaves the delete mode
  // and the slot as they were: no half-opened relation stays counted.
  struct TDeleteScope {
    int h;
    uint8_t count;
    TDeleteScope(int slot, uint8_t c) : h(slot), count(c) { ++DeleteMode(); }
    ~TDeleteScope() {
      TableState& ts = StorageCtx().tables;
      if (h >= 1 && h <= kMaxRelations && ts.relations[size_t(h)]) {
        try {
          ts.count = uint8_t(h);  // the close reaches counted slots only
          CloseRelation(h);
        } catch (...) {
        }
        ts.relations[size_t(h)].reset();
      }
      ts.count = count;
      --DeleteMode();
    }
  } scope(h, ts.count);
  error = OpenRelation(h, kAllRights, fileName, password, fileKey);
  if (error != 0) return false;
  ts.count = uint8_t(h);
  TZemTable& t = *Relation(h);
  bool ok = true;
  if (NetTryLockExclusive(h)) {
    EraseIndexFiles(h);
    ShortStr base = t.fileName;
    ShortStr d, b, e;
    SplitPath(base, d, b, e);
    UpperStrGerman(b);
    EraseFileForced(t.directory + b + std::string_view(".CIN"));
    if (t.hasAutoNumber) {
      ShortStr inr = b;
      if (t.version < 2 && inr.len() > 8) inr.setLen(8);
      EraseFileForced(t.directory + inr + std::string_view(".INR"));
    }
    if (t.hasMemos) EraseFileForced(MemoFileNameOf(t));
    if (t.hasBlobs) EraseFileForced(BlobFileNameOf(t));
    if (linkMode != 0) {
      for (int n = 1; n <= t.fieldCount; ++n) {
        const TFieldDescriptor& f = t.Field(n);
        if (f.TypeCode() != kFieldNmLink) continue;
        bool keep = false;
        if (linkMode != 1)
          for (int i = 0; i < keepCount && keepList; ++i) keep = keep || keepList[i] == n;
        if (keep) continue;
        ShortStr linkName = t.RelationTableFileName(LeadingNameStr(f.Name()));
        if (!IsBareFileName(linkName)) continue;
        ShortStr linkPath = t.directory + linkName;
        if (!FileExistsStr(linkPath)) continue;
        int16_t linkError = 0;
        if (!DeleteRelationFiles(linkPath, ShortStr(), 0, linkError, 0, nullptr, 0)) ok = false;
      }
    }
    NetUnlockWrite(h);
  } else {
    ReportEngineError(kErrOtherUsers, t.fileName);
    error = kErrOtherUsers;
    ok = false;
  }
  ShortStr tablePath = t.directory + t.fileName;
  ShortStr stationFile = StationFileName(t);
  CloseRelation(h);
  ts.relations[size_t(h)].reset();
  ts.count = scope.count;
  if (ok) {
    EraseFileForced(tablePath);
    // The segment of a station file that a station killed as the last one
    // left behind (the last station to leave erases both).
    NetEraseStaleChangeRing(stationFile);
  }
  return ok;
}

// ---- links ----

int TargetRelationOfField(int h, int n) {
  TZemTable* t = Relation(h);
  if (!t || n < 1 || n > t->fieldCount) return 0;
  ShortStr name = NameInParentheses(t->Field(n).Name());
  if (name == ShortStr("@")) return h;
  if (name.empty()) return 0;
  // A bare name is a table of h's own folder: one of that name open from
  // another folder is another table.
  if (!t->directory.empty() && IsBareFileName(name))
    return FindOpenRelationByFile(t->directory + name);
  return FindOpenRelationByFile(name);
}

bool HasLinkTableField(int h, const ShortStr& name) {
  TZemTable* t = Relation(h);
  if (!t) return false;
  for (int n = 1; n <= t->fieldCount; ++n) {
    const TFieldDescriptor& f = t->Field(n);
    if (f.TypeCode() != kFieldNmLink) continue;
    if (CompareStrGerman(t->RelationTableFileName(LeadingNameStr(f.Name())), name) == 0)
      return true;
  }
  return false;
}

int LinkIndexOfField(int h, int n) {
  TZemTable* t = Relation(h);
  if (!t) return 0;
  for (int slot = 1; slot <= t->indexCount && slot <= kMaxIndexSlot; ++slot) {
    TIndexSlot* s = IndexSlot(h, slot);
    if (!s) continue;
    TKeyPart p1 = KeyPartAt(s->description.data(), 1);
    TKeyPart p2 = KeyPartAt(s->description.data(), 2);
    if (p1.IsExpression() || p1.FieldNo() != n || (p1.field & kLinkedFieldBit)) continue;
    if (p2.field == 0 || p2.type == kParentRecordType) return slot;
  }
  return 0;
}

namespace {

// Binds field n of relation h to the open relations it names.
void ResolveLinkField(int h, TZemTable& t, int n) {
  TFieldDescriptor& f = t.Field(n);
  if (IsRField(f)) {
    if (f.name[0] > kResolvedName) f.name[0] = kResolvedName;
    f.name[36] = 0;
    f.name[37] = 0;
    f.name[38] = 1;
    f.name[39] = f.name[40] = 0;
    // The link table lies in the table's own folder.
    ShortStr linkName = t.RelationTableFileName(LeadingNameStr(f.Name()));
    int l = FindOpenRelationByFile(t.directory + linkName);
    f.name[36] = uint8_t(l);
    if (l != 0) {
      f.name[37] = uint8_t(TargetRelationOfField(l, 2));
      t.hasLinks = 1;
    }
  } else if (IsLField(f)) {
    if (f.name[0] > kResolvedName) f.name[0] = kResolvedName;
    f.name[37] = 0;
    f.name[39] = f.name[40] = 0;
    t.hasLinks = 1;
    int target = TargetRelationOfField(h, n);
    f.name[36] = uint8_t(target);
    f.name[38] = uint8_t(LinkIndexOfField(h, n));
    if (target > 0) t.linkMask |= TRelationMask(1) << target;
  }
}

}  // namespace

void ResolveRelationLinks(int first) {
  TableState& ts = StorageCtx().tables;
  first = std::max(first, 1);
  for (int h = first; h <= ts.count; ++h) {
    TZemTable* t = Relation(h);
    if (!t) continue;
    UpperStrGerman(t->fileName);
    for (int n = 1; n <= t->fieldCount; ++n) ResolveLinkField(h, *t, n);
  }
  // A relation opened before the tables its link fields name is bound to
  // them now: else the link tree would not link them under it, and every
  // read over the link would take all their records for the linked ones. A
  // field bound to a slot from first up named a relation closed since.
  for (int h = 1; h < first && h <= ts.count; ++h) {
    TZemTable* t = Relation(h);
    if (!t) continue;
    for (int n = 1; n <= t->fieldCount; ++n) {
      const TFieldDescriptor& f = t->Field(n);
      int named = 0;
      if (IsLField(f)) {
        named = TargetRelationOfField(h, n);
      } else if (IsRField(f)) {
        int l = FindOpenRelationByFile(t->directory +
                                       t->RelationTableFileName(LeadingNameStr(f.Name())));
        named = l >= first ? l : (l != 0 ? TargetRelationOfField(l, 2) : 0);
      } else {
        continue;
      }
      if (named >= first || f.name[36] >= first || (IsRField(f) && f.name[37] >= first))
        ResolveLinkField(h, *t, n);
    }
  }
  if (first == 1) SetPrimaryRelation(1);
}

void ClearRelationLinks(int first) {
  TableState& ts = StorageCtx().tables;
  for (int h = std::max(first, 1); h <= ts.count; ++h) {
    TZemTable* t = Relation(h);
    if (!t) continue;
    for (int n = 1; n <= t->fieldCount; ++n) {
      TFieldDescriptor& f = t->Field(n);
      if (IsRField(f)) {
        f.name[36] = f.name[37] = 0;
        f.sizeByte = 0;
      } else if (IsLField(f)) {
        f.name[36] = f.name[37] = 0;
      }
    }
  }
}

int16_t TExtraRelation::Open(const ShortStr& fileName, int16_t rights, const ShortStr& password) {
  TableState& ts = StorageCtx().tables;
  int h = ts.count + 1;
  int16_t error = OpenRelation(h, rights, fileName, password, 0);
  if (error != 0) return error;
  ts.count = uint8_t(h);
  h_ = h;
  return 0;
}

void TExtraRelation::Close() {
  if (h_ == 0) return;
  CloseRelation(h_);
  StorageCtx().tables.count = uint8_t(h_ - 1);
  h_ = 0;
}

void InstallRelationOpening(StorageContext& c) {
  TZemutilsProcs& z = c.zemutils.procs;
  z.OpenRelation = OpenRelation;
  z.CloseRelation = CloseRelation;
  z.ResolveRelationLinks = ResolveRelationLinks;
}

}  // namespace zem
