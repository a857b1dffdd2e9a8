#include "engine/storage/records.h"

#include <algorithm>
#include <cstring>

#include "engine/base/common.h"
#include "engine/base/crypt.h"
#include "engine/base/lowfiles.h"
#include "engine/base/wildcard.h"
#include "engine/storage/blob_files.h"
#include "engine/storage/indexkeys.h"
#include "engine/storage/journal.h"
#include "engine/storage/memo_files.h"
#include "engine/storage/netlock.h"
#include "engine/storage/storage_context.h"
#include "engine/storage/tablefile.h"
#include "engine/storage/zem00.h"

namespace zem {

namespace {

constexpr int16_t kErrRead = 2;
constexpr int16_t kErrWrite = 3;
constexpr int16_t kErrIndexInsert = 4;
constexpr int16_t kErrIndexDelete = 5;
constexpr int16_t kErrNoIndex = 6;
constexpr int16_t kErrRecordGone = 19;
constexpr int16_t kErrDuplicate = 30;
constexpr int16_t kErrNotAllowed = 36;
constexpr int16_t kErrOutOfMemory = 99;
constexpr int16_t kErrEdited = 105;
constexpr int16_t kErrLocking = 110;
constexpr int16_t kStatusOutOfRange = 99;

RecordState& St() {
  return StorageCtx().records;
}

TZemTable& Rel(int h) {
  return *Relation(h);
}

bool Writable(const TZemTable& t) {
  return t.tableFile && t.tableFile->registered && (t.tableFile->openMode & 3) == 2;
}

const uint8_t* SlotDescription(int h, int slot) {
  TIndexSlot* s = IndexSlot(h, slot);
  return s ? s->description.data() : nullptr;
}

void BuildKey(int h, int slot, const uint8_t* record, uint8_t* key, int32_t n) {
  const uint8_t* d = SlotDescription(h, slot);
  if (d) BuildIndexKey(h, slot, record, key, n, d);
}

bool OemRelation(int h) {
  return Rel(h).version < 2;
}

// Whether another station edits the current record. The answer is taken with
// an edit mark of this station's own, which is released again at once, as is
// a mark that this station still holds on the record.
// 0 when no other station edits the current record; else kErrEdited (told
// here), or 110 when the station file could not be asked (the lock told it).
int16_t EditedElsewhere(int h) {
  TZemTable* m = Relation(MasterRelation(h));
  if (!m || !m->net.shared) return 0;
  auto releaseOwn = [&] {
    while (m->net.editNesting > 0) NetUnlockRecord(h);
  };
  int answer = NetLockRecord(h);
  if (answer == 1 && m->net.editNesting > 0) {
    // This station marked another record: that mark goes, then ask again.
    releaseOwn();
    answer = NetLockRecord(h);
  }
  if (answer == 0) {
    releaseOwn();
    return 0;
  }
  if (answer == 2) return kNetLockingError;
  ReportEngineError(kErrEdited, Rel(h).fileName);
  return kErrEdited;
}

void RefreshCursors(int h, int cursor) {
  if (St().refreshCursors && St().procs.refreshCursorsOfRelation)
    St().procs.refreshCursorsOfRelation(h, cursor);
}

// The cache is direct-mapped: record n can only stand in this entry.
size_t CacheSlotOf(const TZemTable& t, int32_t n) {
  const uint32_t slots = uint32_t(t.cacheSlots);
  if (t.cacheSlotsInverse == 0) return 1 + size_t(uint32_t(n) % slots);
  // n mod slots from the fraction n / slots.
  const uint64_t fraction = t.cacheSlotsInverse * uint32_t(n);
  return 1 + size_t((static_cast<unsigned __int128>(fraction) * slots) >> 64);
}

uint8_t* CacheImage(TZemTable& t, size_t slot) {
  return t.recordCacheBytes.data() + (slot - 1) * size_t(t.recordLength);
}

bool LookupIn(TZemTable& t, int32_t n, uint8_t* buffer) {
  if (!t.cacheAllocated || t.cacheSlots <= 0 || n == 0) return false;
  const size_t slot = CacheSlotOf(t, n);
  if (t.recordCache[slot].recordNo != n) return false;
  CopyBytes(buffer, CacheImage(t, slot), size_t(t.recordLength));
  return true;
}

void StoreIn(TZemTable& t, int32_t n, const uint8_t* buffer) {
  if (!t.cacheAllocated || t.cacheSlots <= 0 || n == 0) return;
  const size_t slot = CacheSlotOf(t, n);
  t.recordCache[slot].recordNo = n;
  CopyBytes(CacheImage(t, slot), buffer, size_t(t.recordLength));
}

void ForgetCached(int h, int32_t n) {
  TZemTable& t = Rel(h);
  if (!t.cacheAllocated || t.cacheSlots <= 0 || n == 0) return;
  TRecordCacheEntry& e = t.recordCache[CacheSlotOf(t, n)];
  if (e.recordNo == n) e.recordNo = 0;
}

// Records in record order: when the record before n is cached, the records
// from n on come with one read of up to 32 KB straight into the cache (n
// takes a direct-mapped entry of its own, and the ones that follow take the
// entries after it, up to the last entry). A block that begins at the first
// entry may fill the whole cache (n - 1 stands in the last one): from then on
// a walk reads once per cache full. Answers false when it read nothing (the
// caller reads n alone).
bool ReadAhead(TZemTable& t, int32_t n, uint8_t* buffer) {
  constexpr int32_t kBlock = 32768;
  if (!t.cacheAllocated || t.cacheSlots < 2 || n < 2 || t.recordCount < n || t.recordLength <= 0 ||
      t.recordCache[CacheSlotOf(t, n - 1)].recordNo != n - 1)
    return false;
  const int32_t length = t.recordLength;
  const size_t first = CacheSlotOf(t, n);
  int32_t count = std::min<int32_t>(
      {kBlock / length, t.recordCount - n + 1, t.cacheSlots + 1 - int32_t(first)});
  if (count < 2) return false;
  // The entries are emptied first: a failed read leaves none claiming bytes
  // it may have overwritten.
  for (int32_t i = 0; i < count; ++i) t.recordCache[first + size_t(i)].recordNo = 0;
  uint8_t* block = CacheImage(t, first);
  if (ReadPoolBlock(*t.tableFile, int32_t(RecordOffset(t, n)), uint16_t(count * length), 0,
                    block) != 0)
    return false;
  for (int32_t i = 0; i < count; ++i) {
    uint8_t* image = block + size_t(i) * size_t(length);
    if (t.fileKey != 0) DecipherFileBlock(image, uint16_t(length), uint32_t(t.fileKey));
    t.recordCache[first + size_t(i)].recordNo = n + i;
  }
  CopyBytes(buffer, block, size_t(length));
  return true;
}

// Reads record n's stored image (deciphered) into buffer, through the cache;
// a failed read is not cached.
int16_t ReadImageOf(TZemTable& t, int32_t n, uint8_t* buffer) {
  if (LookupIn(t, n, buffer)) return 0;
  if (n < 1 || (t.recordCount >= 0 && n > t.recordCount) || !t.tableFile) return kErrRead;
  if (ReadAhead(t, n, buffer)) return 0;
  int16_t status = ReadPoolBlock(*t.tableFile, int32_t(RecordOffset(t, n)),
                                 uint16_t(t.recordLength), uint32_t(t.fileKey), buffer);
  if (status == 0) StoreIn(t, n, buffer);
  return status;
}

int16_t ReadImage(int h, int32_t n, uint8_t* buffer) {
  return ReadImageOf(Rel(h), n, buffer);
}

// Writes image as record n; the old image goes to the undo file first during
// a transaction (unless the caller recorded it already).
int16_t WriteImage(int h, int32_t n, const uint8_t* image, bool recordUndo) {
  TZemTable& t = Rel(h);
  if (n < 1 || n > t.recordCount + 1 || !t.tableFile) return kStatusOutOfRange;
  if (!NetLockWrite(h)) return kErrLocking;
  int16_t status = 0;
  if (recordUndo && n <= t.recordCount) status = RecordUndoImage(h, n);
  if (status == 0)
    status = WritePoolBlock(*t.tableFile, int32_t(RecordOffset(t, n)), uint16_t(t.recordLength),
                            uint32_t(t.fileKey), image);
  if (status == 0)
    CacheStore(h, n, image);
  else
    ForgetCached(h, n);
  NetUnlockWrite(h);
  ClearLinkTextCache(h);
  return status;
}

// The chains that a record's memo and blob fields hold.
struct TChains {
  std::vector<int32_t> memos, blobs;
};

TChains ChainsOf(int h, const uint8_t* record) {
  TZemTable& t = Rel(h);
  TChains c;
  for (int n = 1; n <= t.fieldCount; ++n) {
    const TFieldDescriptor& f = t.Field(n);
    if (!f.Stored()) continue;
    const uint8_t* p = record + FieldOffset(t.Fields(), n);
    int32_t b = f.StoredSize() >= 4 ? LoadI32(p) : LoadU16(p);
    if (b == 0) continue;
    if (f.TypeCode() == kFieldMemo && t.hasMemos) c.memos.push_back(b);
    if (f.TypeCode() == kFieldPicture && t.hasBlobs) c.blobs.push_back(b);
  }
  return c;
}

// Under the write lock of a delete: its release raises the counter. Inside a
// transaction the memo and blob units keep the chain until the commit.
// Without the region the chain stays allocated (lost to no record: the
// check counts such blocks, no chain is harmed).
void ReleaseChain(int h, uint8_t file, int32_t b) {
  NetFileRegion region(h, 2);
  if (!region.Held()) return;
  if (file == 1)
    FreeMemoChain(h, b);
  else
    FreeBlobChain(h, b);
}

// The chains that a stored record gave up, once the image that drops them
// is stored (and its undo record retired): only those a rewrite asked to
// free (the pending releases) and that the record no longer names. After a
// failed store the chains the unchanged record still names stay its own.
void ReleaseDroppedChains(int h, const uint8_t* stored, const uint8_t* now, bool storedNow) {
  TZemTable& m = *Relation(MasterRelation(h));
  auto& pending = m.net.pendingReleases;
  if (pending.empty()) return;
  TChains before = ChainsOf(h, stored);
  TChains after = ChainsOf(h, now);
  auto names = [](const std::vector<int32_t>& v, int32_t b) {
    return std::find(v.begin(), v.end(), b) != v.end();
  };
  std::vector<std::pair<uint8_t, int32_t>> keep, release;
  for (const auto& [file, b] : pending) {
    const TChains& c = before;
    bool was = names(file == 1 ? c.memos : c.blobs, b);
    bool is = names(file == 1 ? after.memos : after.blobs, b);
    if (!was)
      keep.emplace_back(file, b);
    else if (storedNow && !is)
      release.emplace_back(file, b);
  }
  pending = std::move(keep);
  for (const auto& [file, b] : release) ReleaseChain(h, file, b);
}

// Exclusive tables defer their header writes, unless every operation is to
// reach the disk: the record count and the index pages and key counts stay in
// memory until a flush (FlushRelationHeader, FlushDeferredHeaders, the
// close). The first change after a flush sets each index file's key count to
// -1 first, so that a crash leaves indexes that the next open rebuilds; the
// record count is repaired from the file size at the open.
bool DefersHeaders(int h) {
  TZemTable& t = Rel(h);
  return Writable(t) && t.recordCount >= 0 && !IsSharedTable(h) &&
         StorageCtx().net.undoSync != TUndoSync::kAlways;
}

// Before an operation of a deferring table changes its indexes. Answers
// false when an index file could not be marked (the operation fails).
bool MarkIndexesChanging(int h) {
  TZemTable& t = Rel(h);
  for (int slot = FirstIndexSlot(h); slot <= t.indexCount && slot <= kMaxIndexSlot; ++slot) {
    if (!IndexSlot(h, slot) || !EnsureIndexOpen(h, slot, false)) continue;
    if (!MarkIndexCountStaleInFile(h, slot)) return false;
  }
  return true;
}

// The record count after an operation: deferred, written alone, or with the
// header (compared with the file's, published to the other stations). The
// index pages and counts follow in FinishRecordChange. `defers`: DefersHeaders
// of the table, which no operation changes.
int16_t StoreOperationCount(int h, bool withHeader, bool defers) {
  TZemTable& t = Rel(h);
  if (defers) {
    DeferRecordCount(t);
    return 0;
  }
  if (!withHeader) {
    if (WriteRecordCount(t) == 0) return 0;
    ReportEngineError(kErrWrite, t.fileName);
    return kErrWrite;
  }
  int16_t status = WriteChangedRecordCount(h);
  if (IsSharedTable(h)) PublishCounts(h);
  return status;
}

// Writes the index pages changed by an operation into their files: a crash
// after the operation's undo record is retired must find them there.
int16_t WriteIndexPages(int h) {
  TZemTable& t = Rel(h);
  int16_t status = 0;
  for (int slot = FirstIndexSlot(h); slot <= t.indexCount && slot <= kMaxIndexSlot; ++slot) {
    TIndexSlot* s = IndexSlot(h, slot);
    if (s && s->open && s->tree && !UpdateIndexCountInFile(h, slot)) status = kErrWrite;
  }
  return status;
}

// Ends a record operation begun with BeginRecordChange: retires its undo
// record when every step succeeded, else puts the table back as it was.
// Answers the operation's status (or the failure to retire).
int16_t FinishRecordChange(int h, int16_t status, bool defers) {
  if (status == 0 && !defers) {
    status = WriteIndexPages(h);
    if (status != 0) ReportEngineError(status, Rel(h).fileName);
  }
  if (status == 0) {
    status = EndRecordChange(h);
    if (status == 0) return 0;
    ReportEngineError(kErrWrite, Rel(h).fileName);
  }
  AbortRecordChange(h);
  return status;
}

// Ends a change of an index-only relation's index begun with BeginKeyChange:
// writes the tree's pages and key count, then retires the undo record; a
// failure puts the index file back as it was.
int16_t FinishKeyChange(int h, int slot, int16_t status) {
  if (status == 0 && !UpdateIndexCountInFile(h, slot)) {
    status = kErrWrite;
    ReportEngineError(kErrWrite, Rel(h).fileName);
  }
  if (status == 0) {
    status = EndKeyChange(h, slot);
    if (status == 0) return 0;
    ReportEngineError(kErrWrite, Rel(h).fileName);
  }
  AbortKeyChange(h, slot);
  return status;
}

// Moves the current record away from a deleted record d (marks and index
// order; another station's delete).
void MoveFromDeletedRecord(int h, int32_t d) {
  TZemTable& t = Rel(h);
  if (t.accessMode == kAccessMarks) {
    int32_t r = RelationMarksNext(h);
    if (StorageCtx().tables.markEndOfList) r = RelationMarksPrior(h);
    t.currentRecord = StorageCtx().tables.markEndOfList ? 0 : r;
  } else if (t.accessMode == kAccessIndex) {
    StoreU32(t.keyArea.data(), 0);
    uint8_t r = IndexSeekKey(h, t.currentIndex);
    if (r != 0) r = IndexSeekLast(h, t.currentIndex);
    t.currentRecord = r == 0 ? LoadI32(t.keyArea.data()) : 0;
    if (t.currentRecord == d) t.currentRecord = d < t.recordCount ? d + 1 : d - 1;
  } else {
    t.currentRecord = d < t.recordCount ? d + 1 : d - 1;
  }
}

// Index-only relations keep their records as keys of one index.
int IndexOnlySlot(const TZemTable& t) {
  return t.linkTable ? 2 : 1;
}

// Restores the keys of record n (image) in slots first..last - 1 after a
// failed step; a slot that fails is marked stale.
void ReinsertKeys(int h, int first, int last, const uint8_t* image, int32_t n) {
  TZemTable& t = Rel(h);
  for (int slot = first; slot < last; ++slot) {
    if (!IndexSlot(h, slot)) continue;
    BuildKey(h, slot, image, t.keyArea.data(), n);
    if (IndexInsertKey(h, slot) != 0) MarkIndexStale(h, slot);
  }
}

// Looks a key text up in t's ID index; on a hit the record becomes current
// and is read. Without a hit the record built from the key is in t's record
// buffer.
bool FindByIdKey(int t, const ShortStr& text) {
  TZemTable& r = Rel(t);
  int slot = r.idIndex != 0 ? r.idIndex : 1;
  uint8_t key[kMaxKeyBytes];
  if (!ParseSearchKeyOrGiveWay(t, slot, text, key, 0)) {
    // A linked part's look-up gave way: nothing was sought (LookupGaveWay).
    StorageCtx().indexes.opResult = 2;
    StorageCtx().indexes.opStatus = kNetLockingError;
    return false;
  }
  const uint8_t* d = SlotDescription(t, slot);
  if (!d) return false;
  std::memcpy(r.keyArea.data(), key, kMaxKeyBytes);
  if (IndexSeekKey(t, slot) == 0 && IndexKeysEqual(key, r.keyArea.data(), d, OemRelation(t))) {
    r.accessMode = kAccessRecordOrder;
    r.currentRecord = LoadI32(r.keyArea.data());
    if (ReadRelationRecord(t, r.currentRecord) == kNetLockingError) {
      // Found, but its read lock gave way: taken as a look-up that gave way.
      StorageCtx().indexes.opResult = 2;
      StorageCtx().indexes.opStatus = kNetLockingError;
      return false;
    }
    return true;
  }
  std::vector<uint8_t> record(size_t(r.recordLength), 0);
  KeyToRecord(t, key, record.data());
  r.recordBuffer = record;
  return false;
}

// The index search of the last key lookup failed because its lock gave way.
bool LookupGaveWay() {
  return StorageCtx().indexes.opResult == 2 && StorageCtx().indexes.opStatus == kNetLockingError;
}

// The target's auto number for a key text: found, or a new target record;
// 0 when neither. A look-up or append whose lock gave way appends no record
// and sets error to 110.
int32_t TargetAutoNumber(int t, const ShortStr& text, int16_t& error) {
  error = 0;
  if (!FindByIdKey(t, text)) {
    if (LookupGaveWay()) {
      error = kErrLocking;
      return 0;
    }
    int16_t e = AssignAutoNumber(t);
    if (e == 0) e = AppendRelationRecord(t, true, 0);
    if (e != 0) {
      if (e == kErrLocking) error = kErrLocking;
      return 0;
    }
  }
  return AutoNumberOfCurrent(t);
}

// The write locks of the link target and of the link table l (a plain link:
// the target's alone), taken in the order every station takes them, held
// for the scope: another station cannot add between a look-up and the append
// it decides on, so that one text makes one target record. Held() false:
// neither is held and error 110 was reported.
class TLinkTextLocks {
 public:
  TLinkTextLocks(int target, int l) : locks_(target, NetHold::kWrite, l, NetHold::kWrite) {
    if (!locks_.Held()) ReportEngineError(kErrLocking, Rel(locks_.Refused()).fileName);
  }
  bool Held() const { return locks_.Held(); }

 private:
  NetHoldTwo locks_;
};

// A link text that names a record of the target: looked up under the
// target's read lock, beside other stations' reads of it; true with the
// record's auto number in v. False when it names none (only then is the
// write lock needed, under which the text is looked up again) or when the
// lock or the look-up gave way (error 110, reported).
bool LinkTextTarget(int target, const ShortStr& text, double& v, int16_t& error) {
  error = 0;
  if (!NetLockRead(target)) {
    ReportEngineError(kErrLocking, Rel(target).fileName);
    error = kErrLocking;
    return false;
  }
  PushRelationState(target);
  const bool found = FindByIdKey(target, text);
  if (found)
    v = AutoNumberOfCurrent(target);
  else if (LookupGaveWay())
    error = kErrLocking;
  PopRelationState(target);
  NetUnlockRead(target);
  return found;
}

// The n:m link field n of h's current record from a text of ID keys
// separated by '/': each key's target record (found, or appended) gets a
// link record unless there is one. The target's and the link table's write
// locks are held from the first look-up on; 0, or 110 when one gives way
// (nothing stored).
int16_t SetNmLinkFromText(int h, int n, const ShortStr& text) {
  int l = ResolvedLinkTable(h, n);
  int target = ResolvedLinkTarget(h, n);
  if (!l || !target) return 0;
  TLinkTextLocks locks(target, l);
  if (!locks.Held()) return kErrLocking;
  int32_t own = AutoNumberOfCurrent(h);
  std::string_view all = text.view();
  auto trim = [](std::string_view v) {
    while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
    while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
    return v;
  };
  all = trim(all);
  while (!all.empty()) {
    size_t cut = all.find('/');
    std::string_view part = all.substr(0, cut);
    all = cut == std::string_view::npos ? std::string_view() : all.substr(cut + 1);
    if (part.size() > 60) part = part.substr(0, 60);
    part = trim(part);
    if (part.empty()) break;
    PushRelationState(target);
    int16_t error = 0;
    int32_t id = TargetAutoNumber(target, ShortStr(part), error);
    PopRelationState(target);
    // A lookup whose lock gave way (the lock reported it) ends the links
    // here: no part is taken for missing.
    if (error != 0) return error;
    if (id == 0) continue;
    TZemTable& lt = Rel(l);
    bool exists = false;
    if (lt.indexCount >= 3) {
      if (!EnsureIndexOpen(l, 3, false)) return 0;
      const uint8_t* d = SlotDescription(l, 3);
      TKeyPart p1 = KeyPartAt(d, 1), p2 = KeyPartAt(d, 2);
      if (!p1.IsExpression() && p1.FieldNo() == 1 && p2.FieldNo() == 2) {
        PushRelationState(l);
        std::vector<uint8_t> probe(size_t(lt.recordLength), 0);
        StoreU32(probe.data(), uint32_t(own));
        StoreU32(probe.data() + 4, uint32_t(id));
        uint8_t key[kMaxKeyBytes];
        BuildIndexKey(l, 3, probe.data(), key, 0, d);
        exists = KeyExists(l, 3, key);
        PopRelationState(l);
        // Whether the pair is there is not known: no second entry for it.
        if (LookupGaveWay()) return kErrLocking;
      }
    }
    if (exists) continue;
    PushRelationState(l);
    lt.recordBuffer.assign(size_t(lt.recordLength), 0);
    StoreU32(lt.recordBuffer.data(), uint32_t(own));
    StoreU32(lt.recordBuffer.data() + 4, uint32_t(id));
    AppendRelationRecord(l, true, 0);
    PopRelationState(l);
  }
  return 0;
}

}  // namespace

namespace {

// The auto number of the record that the ID text names in the link field's
// target: the first ID key at or after the text, or, past the last key, the
// key the seek ends on. The target keeps its state. A seek or read whose lock
// gives way finds nothing and sets RecordState::linkTextGaveWay.
bool LinkIdTextToNumber(int h, int n, const ShortStr& text, ShortStr& number) {
  static int depth = 0;  // ID keys whose parts are links again: no endless chain
  // An earlier part of the same key gave way: the key is lost already.
  if (St().linkTextGaveWay) return false;
  int target = ResolvedLinkTarget(h, n);
  TZemTable* tt = target > 0 ? Relation(target) : nullptr;
  if (!tt || !tt->hasAutoNumber || !IndexSlot(target, 1) || depth >= 8) return false;
  ++depth;
  PushRelationState(target);
  bool found = false;
  int32_t id = 0;
  ParseSearchKey(target, 1, text, tt->keyArea.data(), 0);
  if (!St().linkTextGaveWay) {
    uint8_t r = IndexSeekKey(target, 1);
    int32_t record = LoadI32(tt->keyArea.data());
    if (LookupGaveWay()) {
      St().linkTextGaveWay = true;
    } else if (r != 2 && record > 0) {
      const int16_t status = ReadRelationRecord(target, record);
      if (status == 0) {
        id = AutoNumberOfCurrent(target);
        found = true;
      } else if (status == kErrLocking) {
        St().linkTextGaveWay = true;
      }
    }
  }
  PopRelationState(target);
  --depth;
  if (found) number.assign(std::to_string(id));
  return found;
}

}  // namespace

void InstallRecordAccess(StorageContext& c) {
  c.indexes.procs.linkIdTextToNumber = LinkIdTextToNumber;
  c.net.remoteModification = OnRemoteModification;
  c.net.moveFromDeletedRecord = MoveFromDeletedRecord;
  TZemutilsProcs& z = c.zemutils.procs;
  z.GetFieldNumeric = GetFieldNumeric;
  z.SetFieldFromText = SetFieldFromText;
}

// ---- record cache ----

void AllocRecordCache(int h) {
  TZemTable& t = Rel(h);
  int length = std::max<int>(t.recordLength, 1);
  t.cacheSlots = int16_t(std::min(32767 / length, 2000));
  t.cacheSlotsInverse = t.cacheSlots > 0 ? UINT64_MAX / uint64_t(t.cacheSlots) + 1 : 0;
  t.recordCache.assign(size_t(t.cacheSlots) + 1, TRecordCacheEntry());
  t.recordCacheBytes.assign(size_t(t.cacheSlots) * size_t(length), 0);
  t.cacheAllocated = 1;
}

void FreeRecordCache(int h) {
  TZemTable& t = Rel(h);
  if (!t.cacheAllocated) return;
  t.recordCache.clear();
  t.recordCache.shrink_to_fit();
  t.recordCacheBytes.clear();
  t.recordCacheBytes.shrink_to_fit();
  t.cacheSlots = 0;
  t.cacheAllocated = 0;
}

void ClearRecordCache(int h) {
  TZemTable* t = Relation(h);
  if (!t) return;
  for (TRecordCacheEntry& e : t->recordCache) e.recordNo = 0;
}

bool CacheLookup(int h, int32_t n, uint8_t* buffer) {
  return LookupIn(Rel(h), n, buffer);
}

void CacheStore(int h, int32_t n, const uint8_t* buffer) {
  StoreIn(Rel(h), n, buffer);
}

void CacheStoreCurrent(int h) {
  TZemTable* t = Relation(h);
  if (t) CacheStore(h, t->currentRecord, t->recordBuffer.data());
}

// ---- reading ----

// What a lock-free read of a relation changes, copied before it, to be put
// back when it is repeated under the lock. Copies only on shared tables.
class TPositionCopy {
 public:
  TPositionCopy(int h, const TZemTable& t) {
    if (!IsSharedTable(h)) return;
    copied_ = true;
    keyArea_ = t.keyArea;
    currentRecord_ = t.currentRecord;
    accessMode_ = t.accessMode;
    currentIndex_ = t.currentIndex;
    size_ = t.recordBuffer.size();
    if (size_ <= small_.size())
      std::copy(t.recordBuffer.begin(), t.recordBuffer.end(), small_.begin());
    else
      large_ = t.recordBuffer;
  }
  void Restore(TZemTable& t) const {
    if (!copied_) return;
    t.keyArea = keyArea_;
    t.currentRecord = currentRecord_;
    t.accessMode = accessMode_;
    t.currentIndex = currentIndex_;
    if (size_ <= small_.size())
      t.recordBuffer.assign(small_.begin(), small_.begin() + std::ptrdiff_t(size_));
    else
      t.recordBuffer = large_;
  }

 private:
  bool copied_ = false;
  std::array<uint8_t, 260> keyArea_;
  int32_t currentRecord_ = 0;
  uint8_t accessMode_ = 0;
  uint8_t currentIndex_ = 0;
  size_t size_ = 0;
  std::array<uint8_t, 1024> small_;
  std::vector<uint8_t> large_;
};

namespace {

// ReadRelationRecord's read, under whatever lock the caller holds (or none).
int16_t ReadRelationRecordHere(int h, TZemTable& t, int32_t n) {
  if (t.recordBuffer.size() != size_t(t.recordLength))
    t.recordBuffer.resize(size_t(t.recordLength));
  if (n == 0) {
    std::fill(t.recordBuffer.begin(), t.recordBuffer.end(), 0);
    return 0;
  }
  int16_t status = ReadImageOf(t, n, t.recordBuffer.data());
  if (status == 0 && t.accessMode == kAccessIndex)
    BuildKey(h, t.currentIndex, t.recordBuffer.data(), t.keyArea.data(), n);
  return status;
}

}  // namespace

int16_t ReadRelationRecord(int h, int32_t n) {
  TZemTable* tp = Relation(h);
  if (!tp) return 6;
  TZemTable& t = *tp;
  if (n == 0) return ReadRelationRecordHere(h, t, n);
  // The repeat overwrites what the attempt read. A read lock that gives way
  // reads nothing: the lock error.
  return RunSharedRead(
      h, kNetLockingError, [&] { return ReadRelationRecordHere(h, t, n); }, [] {});
}

int16_t ReadRecordInto(int h, int32_t n, uint8_t* buffer, uint8_t* keyOut, int index, int mode) {
  TZemTable* tp = Relation(h);
  if (!tp) return 6;
  TZemTable& t = *tp;
  if (n == 0) {
    std::memset(buffer, 0, size_t(t.recordLength));
    return 0;
  }
  auto read = [&] {
    int16_t status = ReadImage(h, n, buffer);
    if (status == 0 && mode == 2 && keyOut) BuildKey(h, index, buffer, keyOut, n);
    return status;
  };
  return RunSharedRead(h, kNetLockingError, read, [] {});
}

int16_t ReadUnlockedImage(TZemTable& t, int32_t n, uint8_t* buffer) {
  return ReadImageOf(t, n, buffer);
}

const uint8_t* CachedRecordImage(const TZemTable& t, int32_t n) {
  if (!t.cacheAllocated || t.cacheSlots <= 0 || n == 0) return nullptr;
  const size_t slot = CacheSlotOf(t, n);
  if (t.recordCache[slot].recordNo != n) return nullptr;
  return t.recordCacheBytes.data() + (slot - 1) * size_t(t.recordLength);
}

int16_t ReadCurrentRecord(int h) {
  TZemTable* tp = Relation(h);
  if (!tp) return 6;
  TZemTable& t = *tp;
  if (t.recordCount >= 0 || t.currentRecord < 1) return ReadRelationRecord(h, t.currentRecord);
  t.recordBuffer.resize(size_t(t.recordLength));
  if (CacheLookup(h, t.currentRecord, t.recordBuffer.data())) {
    BuildKey(h, t.currentIndex, t.recordBuffer.data(), t.keyArea.data(), t.currentRecord);
  } else {
    KeyToRecord(h, t.keyArea.data(), t.recordBuffer.data());
    CacheStore(h, t.currentRecord, t.recordBuffer.data());
  }
  return 0;
}

// ---- writing ----

int16_t WriteRelationRecord(int h, int32_t n) {
  TZemTable* tp = Relation(h);
  if (!tp) return 6;
  TZemTable& t = *tp;
  if (Rel(MasterRelation(h)).net.pendingReleases.empty() || n < 1 || n > t.recordCount)
    return WriteImage(h, n, t.recordBuffer.data(), true);
  // The chains a rewrite gave up go once the record is stored without them.
  if (!NetLockWrite(h)) return kErrLocking;
  std::vector<uint8_t> stored(size_t(t.recordLength)), now = t.recordBuffer;
  int16_t status = ReadImage(h, n, stored.data());
  if (status == 0) status = WriteImage(h, n, now.data(), true);
  ReleaseDroppedChains(h, stored.data(), now.data(), status == 0);
  NetUnlockWrite(h);
  return status;
}

void FlushDeferredHeaders() {
  for (int h = 1; h <= StorageCtx().tables.count; ++h) {
    TZemTable* t = Relation(h);
    if (t && t->aliasOf == 0) FlushDeferredHeaders(h);
  }
}

int16_t FlushDeferredHeaders(int h) {
  TZemTable* tp = Relation(h);
  // Not by the record count: a relation whose count became -1 (its records
  // live in its index alone) may still hold pages deferred before.
  if (!tp || !Writable(*tp) || IsSharedTable(h)) return 0;
  int16_t status = WriteDeferredRecordCount(*tp) == 0 ? int16_t(0) : kErrWrite;
  if (WriteIndexPages(h) != 0) status = kErrWrite;
  if (status != 0) ReportEngineError(kErrWrite, tp->fileName);
  return status;
}

int16_t WriteChangedRecordCount(int h) {
  TZemTable& t = Rel(h);
  uint8_t b[4];
  bool differs = t.tableFile->deferredCount >= 0 ||
                 ReadPoolBlock(*t.tableFile, RecordCountOffset(h), 4, 0, b) != 0 ||
                 LoadI32(b) != t.recordCount;
  if (differs && WriteRecordCount(t) != 0) {
    ReportEngineError(kErrRead, t.fileName);
    return kErrRead;
  }
  return 0;
}

int16_t FlushRelationHeader(int h, bool withCount) {
  TZemTable& t = Rel(h);
  if (!Writable(t)) return 0;
  int16_t status = withCount ? WriteChangedRecordCount(h) : int16_t(0);
  for (int slot = FirstIndexSlot(h); slot <= t.indexCount && slot <= kMaxIndexSlot; ++slot) {
    TIndexSlot* s = IndexSlot(h, slot);
    if (s && s->open) UpdateIndexCountInFile(h, slot);
  }
  if (IsSharedTable(h)) PublishCounts(h);
  return status;
}

// ---- appending ----

namespace {

// The unique-key check of an append or an update, under its write lock: every
// index of the relation that the write changes, from its first slot on (the
// auto-number index too), is opened, and no unique one may hold the record
// buffer's key for another record. recordNo: the record an append adds (its
// search serves the insert), or the one an update rewrites (its own key is no
// duplicate). Answers 0, kErrWrite when an index does not open, or
// kErrDuplicate with the index in failedUniqueIndex.
int16_t CheckUniqueKeys(int h, int32_t recordNo, bool append) {
  TZemTable& t = Rel(h);
  for (int slot = FirstIndexSlot(h); slot <= t.indexCount && slot <= kMaxIndexSlot; ++slot) {
    TIndexSlot* s = IndexSlot(h, slot);
    if (!s) continue;
    if (!EnsureIndexOpen(h, slot, false)) return kErrWrite;
    if (!s->unique) continue;
    bool taken;
    if (append) {
      // The key as it will be inserted: its search here serves the insert.
      uint8_t key[kMaxKeyBytes];
      BuildKey(h, slot, t.recordBuffer.data(), key, recordNo);
      taken = KeyTakenForInsert(h, slot, key);
    } else {
      auto saved = t.keyArea;
      uint8_t probe[kMaxKeyBytes];
      BuildKey(h, slot, t.recordBuffer.data(), probe, 0);
      std::memcpy(t.keyArea.data(), probe, kMaxKeyBytes);
      taken = IndexSeekKey(h, slot) == 0 &&
              IndexKeysEqual(probe, t.keyArea.data(), s->description.data(), OemRelation(h)) &&
              LoadI32(t.keyArea.data()) != recordNo;
      t.keyArea = saved;
    }
    if (taken) {
      St().failedUniqueIndex = slot;
      return kErrDuplicate;
    }
  }
  return 0;
}

}  // namespace

int16_t AppendRelationRecord(int h, bool withHeader, int cursor) {
  TZemTable* tp = Relation(h);
  if (!tp) return 6;
  TZemTable& t = *tp;
  if ((t.rights & kRightAppend) == 0) {
    ReportEngineError(kErrNotAllowed, t.fileName);
    return kErrNotAllowed;
  }
  // The grant may react to other stations' changes and read the current
  // record again (another station deleted it): the image to append is the
  // caller's, whatever the current record is now. A table of this station
  // alone is granted at once and keeps its buffer.
  const bool shared = IsSharedTable(h);
  std::vector<uint8_t> image;
  if (shared) image = t.recordBuffer;
  TAppendingMark appending(h);
  if (!NetLockWrite(h)) {
    ReportEngineError(kErrLocking, t.fileName);
    return kErrLocking;
  }
  if (shared) t.recordBuffer = std::move(image);
  if (withHeader && t.recordCount >= 0) ReadRecordCount(t);
  t.recordBuffer.resize(size_t(t.recordLength));
  int16_t status = 0;
  if (t.recordCount < 0) {
    int slot = IndexOnlySlot(t);
    TIndexSlot* s = IndexSlot(h, slot);
    if (!s || !EnsureIndexOpen(h, slot, false)) {
      ReportEngineError(kErrWrite, t.fileName);
      NetUnlockWrite(h);
      return kErrWrite;
    }
    int32_t keys = IndexRecordCount(s->description) + 1;
    t.currentRecord = slot == 1 ? t.autoNumberCounter : keys;
    BuildKey(h, slot, t.recordBuffer.data(), t.keyArea.data(), t.currentRecord);
    status = BeginKeyChange(h, slot);
    if (status != 0) ReportEngineError(kErrWrite, t.fileName);
    if (status == 0) status = IndexInsertKey(h, slot);
    status = FinishKeyChange(h, slot, status);
    if (status == 0) CacheStore(h, t.currentRecord, t.recordBuffer.data());
  } else {
    status = CheckUniqueKeys(h, t.recordCount + 1, true);
    if (status == kErrWrite) {
      ReportEngineError(kErrWrite, t.fileName);
      NetUnlockWrite(h);
      return kErrWrite;
    }
    if (status == kErrDuplicate)
      ReportEngineError(kErrDuplicate, IndexFilePath(h, St().failedUniqueIndex));
    if (status == 0) {
      const int32_t before = t.recordCount;
      const bool defers = DefersHeaders(h);
      status = BeginAppendChange(h, defers, before + 1, t.recordBuffer.data());
      if (status == 0 && defers && !MarkIndexesChanging(h)) status = kErrWrite;
      if (status == 0) status = WriteImage(h, before + 1, t.recordBuffer.data(), false);
      if (status != 0) {
        ReportEngineError(kErrWrite, t.fileName);
      } else {
        ++t.recordCount;
        if (!InsertRecordKeys(h))
          status =
              StorageCtx().indexes.opStatus != 0 ? StorageCtx().indexes.opStatus : kErrIndexInsert;
      }
      // The count reaches the header before the undo record is retired, with
      // or without the rest of the header (or waits for the flush).
      if (status == 0) status = StoreOperationCount(h, withHeader, defers);
      status = FinishRecordChange(h, status, defers);
      if (status == 0) {
        t.currentRecord = t.recordCount;
        if (t.accessMode == kAccessIndex)
          BuildKey(h, t.currentIndex, t.recordBuffer.data(), t.keyArea.data(), t.currentRecord);
      } else {
        // Nothing of it stays: no record, no key, the old count.
        ForgetCached(h, before + 1);
        t.recordCount = before;
      }
    }
  }
  if (withHeader && status == 0) RefreshCursors(h, cursor);
  NetUnlockWrite(h);
  return status;
}

bool LockWriteForRecord(int h, int32_t n, bool& gone) {
  RecordState& st = St();
  st.watchedRelation = h;
  st.watchedRecord = n;
  st.watchedGone = false;
  const bool locked = NetLockWrite(h);
  gone = locked && st.watchedGone;
  st.watchedRelation = 0;
  st.watchedRecord = 0;
  st.watchedGone = false;
  return locked;
}

// ---- updating ----

int16_t UpdateRelationRecord(int h, const uint8_t* oldImage, bool& keysChanged, int cursor,
                             bool checkRecordLock, bool withHeader, bool evaluate) {
  keysChanged = false;
  TZemTable* tp = Relation(h);
  if (!tp) return 6;
  TZemTable& t = *tp;
  int16_t status = kErrWrite;
  // Formulas that could not read what they read leave the record unwritten.
  if (evaluate && St().procs.evaluateFieldFormulas &&
      St().procs.evaluateFieldFormulas(h, true) == kErrLocking)
    return kErrLocking;
  t.recordBuffer.resize(size_t(t.recordLength));
  if (RecordBuffersEqual(t.recordBuffer.data(), oldImage, t.recordLength)) return 0;
  if (checkRecordLock)
    if (int16_t edited = EditedElsewhere(h); edited != 0) return edited;
  // The grant may replay another station's delete of this record and read
  // another record into the buffer: the image written is the caller's, and
  // a record that is gone is not replaced by another one.
  const TRelationMask bit = TRelationMask(1) << h;
  std::vector<uint8_t> image = t.recordBuffer;
  St().currentDeletedElsewhere &= ~bit;
  if (!NetLockWrite(h)) {
    ReportEngineError(kErrLocking, t.fileName);
    return kErrLocking;
  }
  if (St().currentDeletedElsewhere & bit) {
    St().currentDeletedElsewhere &= ~bit;
    ReportEngineError(kErrRecordGone, t.fileName);
    NetUnlockWrite(h);
    return kErrRecordGone;
  }
  t.recordBuffer = std::move(image);
  const int32_t n = t.currentRecord;
  if (t.recordCount < 0) {
    int slot = IndexOnlySlot(t);
    if (!IndexSlot(h, slot) || !EnsureIndexOpen(h, slot, false)) {
      ReportEngineError(kErrWrite, t.fileName);
      NetUnlockWrite(h);
      return kErrWrite;
    }
    status = BeginKeyChange(h, slot);
    if (status != 0) ReportEngineError(kErrWrite, t.fileName);
    if (status == 0) {
      BuildKey(h, slot, oldImage, t.keyArea.data(), n);
      IndexDeleteKey(h, slot);
      status = StorageCtx().indexes.opStatus;
    }
    if (status == 0) {
      BuildKey(h, slot, t.recordBuffer.data(), t.keyArea.data(), n);
      IndexInsertKey(h, slot);
      status = StorageCtx().indexes.opStatus;
    }
    status = FinishKeyChange(h, slot, status);
    if (status == 0) CacheStore(h, n, t.recordBuffer.data());
  } else if (n >= 1 && n <= t.recordCount) {
    status = CheckUniqueKeys(h, n, false);
    if (status == kErrWrite) {
      ReportEngineError(kErrWrite, t.fileName);
      NetUnlockWrite(h);
      return kErrWrite;
    }
    if (status == 0) {
      std::vector<uint8_t> newImage = t.recordBuffer;
      std::vector<uint8_t> stored(size_t(t.recordLength));
      status = ReadImage(h, n, stored.data());
      if (status == 0) status = BeginRecordChange(h, &n, 1);
      if (status != 0) {
        ReportEngineError(kErrWrite, t.fileName);
      } else {
        if (DefersHeaders(h) && !MarkIndexesChanging(h)) {
          status = kErrWrite;
          ReportEngineError(kErrWrite, t.fileName);
        } else {
          keysChanged = UpdateRecordKeys(h, oldImage, n);
          status = WriteImage(h, n, newImage.data(), true);
          if (status != 0) {
            ReportEngineError(kErrWrite, t.fileName);
            // The record keeps its old image: its old keys go back.
            t.recordBuffer.assign(oldImage, oldImage + t.recordLength);
            UpdateRecordKeys(h, newImage.data(), n);
            t.recordBuffer = newImage;
          }
        }
        if (status == 0 && withHeader && IsSharedTable(h)) PublishCounts(h);
        status = FinishRecordChange(h, status, DefersHeaders(h));
        if (status != 0) ForgetCached(h, n);
        ReleaseDroppedChains(h, stored.data(), newImage.data(), status == 0);
        if (status == 0 && t.accessMode == kAccessIndex)
          BuildKey(h, t.currentIndex, t.recordBuffer.data(), t.keyArea.data(), n);
      }
    }
  } else {
    // No record to write back (none current, or one past the end).
    ReportEngineError(kErrWrite, t.fileName);
  }
  if (withHeader) RefreshCursors(h, cursor);
  NetUnlockWrite(h);
  return status;
}

// ---- deleting ----

int16_t DeleteRelationRecord(int h, bool withHeader, bool adjustMarks, int cursor) {
  TZemTable* tp = Relation(h);
  if (!tp) return 6;
  TZemTable& t = *tp;
  RecordState& st = St();
  const int32_t d = t.currentRecord;
  int32_t p = d;
  bool endBefore = false;
  st.noSuccessor = 1;
  if ((t.rights & kRightDelete) == 0) {
    ReportEngineError(kErrNotAllowed, t.fileName);
    return kErrNotAllowed;
  }
  if (int16_t edited = EditedElsewhere(h); edited != 0) return edited;
  if (!NetLockWrite(h)) {
    ReportEngineError(kErrLocking, t.fileName);
    return kErrLocking;
  }
  if (withHeader && t.recordCount >= 0) ReadRecordCount(t);
  t.recordBuffer.resize(size_t(t.recordLength));

  if (t.recordCount < 0) {
    int slot = IndexOnlySlot(t);
    auto deleted = t.keyArea;
    EnsureIndexOpen(h, slot, false);
    // The key count reaches the index file with the operation.
    int16_t failed = BeginKeyChange(h, slot);
    if (failed == 0) {
      IndexDeleteKey(h, slot);
      failed = StorageCtx().indexes.opStatus;
    }
    failed = FinishKeyChange(h, slot, failed);
    IndexSeekKey(h, slot);
    const uint8_t* desc = SlotDescription(h, slot);
    st.noSuccessor =
        desc && CompareIndexKeys(t.keyArea.data(), deleted.data(), desc, OemRelation(h));
    if (StorageCtx().indexes.opStatus == 0) {
      t.currentRecord = LoadI32(t.keyArea.data());
      ReadCurrentRecord(h);
    }
    NetUnlockWrite(h);
    return failed;
  }

  int16_t first = 0;  // the first failing step's error
  auto failStep = [&](int16_t e) {
    if (first == 0) {
      first = e;
      ReportEngineError(e, t.fileName);
    }
  };
  const int32_t last = t.recordCount;
  bool committed = false;  // the record is gone from the file's count
  bool begun = false;      // the undo record is written
  std::vector<uint8_t> image(size_t(t.recordLength)), lastImage(size_t(t.recordLength));
  if (d >= 1 && d <= last) {
    if (ReadRelationRecord(h, d) != 0) {
      failStep(kErrRead);
    } else {
      image = t.recordBuffer;
      bool end = false;
      p = NextRecordNo(h, false, end);
      endBefore = end;
      if (p == last) p = d;
    }
    const int32_t changing[2] = {d, last};
    if (first == 0) {
      if (BeginRecordChange(h, changing, d != last ? 2 : 1) != 0)
        failStep(kErrWrite);
      else
        begun = true;
    }
    if (first == 0 && DefersHeaders(h) && !MarkIndexesChanging(h)) failStep(kErrWrite);
    if (first == 0 && RecordUndoBeforeDelete(h, d) != 0) failStep(kErrWrite);
    // The deleted record's keys.
    int firstSlot = FirstIndexSlot(h);
    for (int slot = firstSlot; first == 0 && slot <= t.indexCount && slot <= kMaxIndexSlot;
         ++slot) {
      if (!IndexSlot(h, slot)) continue;
      BuildKey(h, slot, image.data(), t.keyArea.data(), d);
      if (IndexDeleteKey(h, slot) != 0) {
        failStep(kErrIndexDelete);
        MarkIndexStale(h, slot);
        ReinsertKeys(h, firstSlot, slot, image.data(), d);
        break;
      }
    }
    if (first == 0 && d != last) {
      // The last record moves into the gap.
      if (ReadImage(h, last, lastImage.data()) != 0) {
        failStep(kErrRead);
      } else if (WriteImage(h, d, lastImage.data(), false) != 0) {
        failStep(kErrWrite);
      }
      if (first != 0) {
        ReinsertKeys(h, firstSlot, std::min<int>(t.indexCount, kMaxIndexSlot) + 1, image.data(), d);
      } else {
        committed = true;
        for (int slot = firstSlot; slot <= t.indexCount && slot <= kMaxIndexSlot; ++slot) {
          if (!IndexSlot(h, slot)) continue;
          BuildKey(h, slot, lastImage.data(), t.keyArea.data(), last);
          if (IndexDeleteKey(h, slot) != 0) {
            failStep(kErrIndexDelete);
            MarkIndexStale(h, slot);
            continue;
          }
          BuildKey(h, slot, lastImage.data(), t.keyArea.data(), d);
          if (IndexInsertKey(h, slot) != 0) {
            failStep(kErrIndexInsert);
            MarkIndexStale(h, slot);
          }
        }
      }
    } else if (first == 0) {
      committed = true;
    }
    if (committed) {
      t.recordCount = last - 1;
      ForgetCached(h, last);
    }
  }

  // The move entry is part of the operation: a delete that cannot tell the
  // other stations is rolled back, and one rolled back takes it back.
  const int32_t moved = last;
  int32_t moveAt = -1;
  if (committed && first == 0 && IsSharedTable(h) && AppendMoveEntry(h, d, moved, &moveAt) != 0)
    failStep(kErrWrite);
  if (begun) {
    int16_t s = StoreOperationCount(h, withHeader, DefersHeaders(h));
    if (first == 0) first = s;
  }
  if (committed && first == 0 && t.tableFile) {
    int64_t size = int64_t(t.headerLength) + int64_t(t.recordCount) * t.recordLength;
    if (TruncatePoolFile(*t.tableFile, int32_t(size)) != 0) failStep(kErrWrite);
  }
  if (begun) {
    int16_t s = FinishRecordChange(h, first, DefersHeaders(h));
    if (first == 0 && s != 0) failStep(s);
    if (first != 0) {
      // Rolled back (inside a transaction: the delete alone): the record is
      // there again.
      committed = false;
      ForgetCached(h, d);
      ForgetCached(h, last);
      if (t.recordCount < last) t.recordCount = last;
      if (moveAt >= 0) WithdrawMoveEntry(h, moveAt, d, moved);
    }
  }
  if (committed) {
    // Only now no record points at the deleted record's chains.
    TChains chains = ChainsOf(h, image.data());
    for (int32_t b : chains.memos) ReleaseChain(h, 1, b);
    for (int32_t b : chains.blobs) ReleaseChain(h, 2, b);
    auto& pending = Relation(MasterRelation(h))->net.pendingReleases;
    std::erase_if(pending, [&](const auto& p) {
      const auto& v = p.first == 1 ? chains.memos : chains.blobs;
      return std::find(v.begin(), v.end(), p.second) != v.end();
    });
  }

  if (withHeader && !begun) {
    int16_t s = FlushRelationHeader(h, true);
    if (first == 0) first = s;
  }
  if (committed && adjustMarks) {
    if (st.procs.adjustCursorsAfterMove) st.procs.adjustCursorsAfterMove(h, d, moved, false);
    RelationMarkRemove(h, d);
    if (RelationMarkContains(h, moved)) RelationMarkReplace(h, moved, d);
  }
  if (withHeader && adjustMarks) RefreshCursors(h, cursor);

  // The new current record.
  if (committed) {
    if (endBefore) {
      bool end = false;
      t.currentRecord = FirstRecordNo(h, true, end);
      if (!end && t.currentRecord != 0) st.noSuccessor = 0;
    } else if (t.accessMode != kAccessMarks || adjustMarks) {
      t.currentRecord = p;
      ReadRelationRecord(h, p);
      bool end = false;
      int32_t next = NextRecordNo(h, true, end);
      if (end) {
        t.currentRecord = p;
      } else {
        t.currentRecord = next;
        st.noSuccessor = 0;
      }
    } else {
      t.currentRecord = d;
      int32_t next = RelationMarksNext(h);
      if (StorageCtx().tables.markEndOfList) {
        t.currentRecord = p;
      } else {
        t.currentRecord = next;
        st.noSuccessor = 0;
      }
      if (t.currentRecord > t.recordCount) t.currentRecord = d;
    }
    if (t.currentRecord > t.recordCount) t.currentRecord = t.recordCount;
  }
  ReadRelationRecord(h, t.currentRecord);

  NetUnlockWrite(h);
  return first;
}

// ---- auto numbers ----

int16_t AssignAutoNumber(int h) {
  TZemTable& t = Rel(h);
  if (!t.hasAutoNumber || t.autoNumberField == 0 || !t.tableFile) return 0;
  if (!NetLockFileRegion(h, 1, true, false)) return kErrLocking;
  t.recordBuffer.resize(size_t(t.recordLength));
  int32_t at = t.headerLength - 4;
  uint8_t b[4];
  if (ReadPoolBlock(*t.tableFile, at, 4, 0, b) == 0) t.autoNumberCounter = LoadI32(b);
  uint8_t* field = t.recordBuffer.data() + FieldOffset(t.Fields(), t.autoNumberField);
  int32_t v = LoadI32(field);
  if (v >= t.autoNumberCounter) t.autoNumberCounter = v;
  StoreU32(field, uint32_t(t.autoNumberCounter));
  ++t.autoNumberCounter;
  StoreU32(b, uint32_t(t.autoNumberCounter));
  if (Writable(t)) WritePoolBlock(*t.tableFile, at, 4, 0, b);
  // No counter bump: the counter is read afresh under the region every time,
  // and a bump would let this station skip other stations' changes that it
  // has not seen yet.
  NetLockFileRegion(h, 1, false, false);
  return 0;
}

int32_t AutoNumberOfCurrent(int h) {
  TZemTable* t = Relation(h);
  if (!t || !t->hasAutoNumber || t->autoNumberField == 0 ||
      t->recordBuffer.size() < size_t(t->recordLength))
    return 0;
  return LoadI32(t->recordBuffer.data() + FieldOffset(t->Fields(), t->autoNumberField));
}

// ---- access order ----

bool KeyOutsideRange(int h) {
  TZemTable& t = Rel(h);
  if (!t.keyRangeHigh || !EnsureIndexOpen(h, t.currentIndex, false)) return false;
  const uint8_t* d = SlotDescription(h, t.currentIndex);
  bool oem = OemRelation(h);
  if (CompareIndexKeys(t.keyRangeHigh->data(), t.keyArea.data(), d, oem)) return true;
  if (t.keyRangeLow && CompareIndexKeys(t.keyArea.data(), t.keyRangeLow->data(), d, oem))
    return true;
  return false;
}

namespace {
// After an index step that answered no key: its lock gave way.
void NoteStepFailure(uint8_t r) {
  if (r == 2 && StorageCtx().indexes.opStatus == kNetLockingError)
    St().stepFailure = kNetLockingError;
}
}  // namespace

bool StepGaveWay() {
  return St().stepFailure == kNetLockingError;
}

int32_t FirstRecordNo(int h, bool first, bool& end) {
  TZemTable& t = Rel(h);
  end = false;
  St().stepFailure = 0;
  if (t.recordCount < 0) {
    t.accessMode = kAccessIndex;
    t.currentIndex = 1;
  }
  if (t.recordCount == 0) {
    end = true;
    return 0;
  }
  int32_t result = 0;
  switch (t.accessMode) {
    case kAccessMarks:
      result = first ? RelationMarksFirst(h) : RelationMarksLast(h);
      end = StorageCtx().tables.markEndOfList;
      return result;
    case kAccessIndex: {
      uint8_t r;
      if (first) {
        if (t.keyRangeLow) {
          t.keyArea = *t.keyRangeLow;
          r = IndexSeekKey(h, t.currentIndex);
          end = r != 0 || KeyOutsideRange(h);
        } else {
          r = IndexSeekFirst(h, t.currentIndex);
          end = r != 0;
        }
      } else {
        if (t.keyRangeHigh) {
          t.keyArea = *t.keyRangeHigh;
          r = IndexSeekKey(h, t.currentIndex);
          if (r != 0) {
            // A seek whose lock gave way goes no further.
            if (StorageCtx().indexes.opStatus != kNetLockingError)
              r = IndexSeekLast(h, t.currentIndex);
          } else if (KeyOutsideRange(h)) {
            r = IndexStepPrior(h, t.currentIndex);
          }
          end = r != 0 || KeyOutsideRange(h);
        } else {
          r = IndexSeekLast(h, t.currentIndex);
          end = r != 0;
        }
      }
      if (StorageCtx().indexes.opStatus == -2) ReportEngineError(kErrOutOfMemory, t.fileName);
      NoteStepFailure(r);
      return end ? t.currentRecord : LoadI32(t.keyArea.data());
    }
    default:
      if (first) {
        result = t.keyRangeLow ? LoadI32(t.keyRangeLow->data()) : 1;
        if (result < 1) result = 1;
        if (result > t.recordCount) {
          end = true;
          return t.currentRecord;
        }
        return result;
      }
      return t.recordCount;
  }
}

int32_t NextRecordNo(int h, bool forward, bool& end) {
  TZemTable& t = Rel(h);
  end = false;
  St().stepFailure = 0;
  NetKeepAliveSometimes();
  switch (t.accessMode) {
    case kAccessMarks: {
      if (!RelationMarkContains(h, t.currentRecord)) {
        end = true;
        return t.currentRecord;
      }
      int32_t r = forward ? RelationMarksNext(h) : RelationMarksPrior(h);
      end = StorageCtx().tables.markEndOfList;
      return end ? t.currentRecord : r;
    }
    case kAccessIndex: {
      auto saved = t.keyArea;
      uint8_t r = forward ? IndexStepNext(h, t.currentIndex) : IndexStepPrior(h, t.currentIndex);
      NoteStepFailure(r);
      const uint8_t* d = SlotDescription(h, t.currentIndex);
      bool oem = OemRelation(h);
      end = r != 0;
      if (!end && d) {
        if (forward && t.keyRangeHigh)
          end = CompareIndexKeys(t.keyRangeHigh->data(), t.keyArea.data(), d, oem);
        else if (!forward && t.keyRangeLow)
          end = CompareIndexKeys(t.keyArea.data(), t.keyRangeLow->data(), d, oem);
      }
      if (end) t.keyArea = saved;
      return LoadI32(t.keyArea.data());
    }
    default: {
      int32_t c = t.currentRecord;
      if (forward) {
        bool more = t.keyRangeHigh ? LoadI32(t.keyRangeHigh->data()) > c : true;
        if (more && c < t.recordCount) return c + 1;
      } else if (c > 1) {
        return std::min(c - 1, std::max(t.recordCount, 0));
      }
      end = true;
      return c;
    }
  }
}

int32_t SeekRelationKey(int h, int slot, const ShortStr& text, bool& exact) {
  exact = false;
  TZemTable* tp = Relation(h);
  if (!tp) return 0;
  TZemTable& t = *tp;
  // An index-only relation's records are the keys of its one index: another
  // index names none of them.
  if (t.recordCount < 0 && slot != IndexOnlySlot(t)) {
    ReportEngineError(kErrNoIndex, t.fileName);
    return 0;
  }
  if (!EnsureIndexOpen(h, slot, false)) {
    // An index whose open gave way: nothing was sought.
    if (IndexOpenGaveWay(h, slot)) StorageCtx().indexes.opStatus = kNetLockingError;
    return 0;
  }
  uint8_t key[kMaxKeyBytes];
  if (!ParseSearchKeyOrGiveWay(h, slot, text, key, 0)) {
    // A linked part's look-up gave way: nothing was sought.
    StorageCtx().indexes.opStatus = kNetLockingError;
    return 0;
  }
  const uint8_t* d = SlotDescription(h, slot);
  if (!d) return 0;
  std::memcpy(t.keyArea.data(), key, kMaxKeyBytes);
  // One read lock (or none) for the seek and the record's read on a shared
  // table.
  auto seek = [&]() -> int32_t {
    if (IndexSeekKey(h, slot) != 0) return 0;
    // Equal parts for the parts the text gave.
    exact = IndexKeysEqual(key, t.keyArea.data(), d, OemRelation(h));
    t.accessMode = kAccessIndex;
    t.currentIndex = uint8_t(slot);
    t.currentRecord = LoadI32(t.keyArea.data());
    // An index-only relation's record is rebuilt from the key found.
    if (ReadCurrentRecord(h) != 0) return 0;
    return t.currentRecord;
  };
  TPositionCopy position(h, t);
  constexpr int32_t kGaveWay = INT32_MIN;
  const int32_t n = RunSharedRead(h, kGaveWay, seek, [&] {
    position.Restore(t);
    std::memcpy(t.keyArea.data(), key, kMaxKeyBytes);
    exact = false;
  });
  if (n != kGaveWay) return n;
  // The read lock gave way: nothing was sought.
  StorageCtx().indexes.opStatus = kNetLockingError;
  return 0;
}

bool ParseSearchKeyOrGiveWay(int h, int slot, const ShortStr& text, uint8_t* key,
                             int32_t recordNo) {
  St().linkTextGaveWay = false;
  ParseSearchKey(h, slot, text, key, recordNo);
  // An index whose open gave way parses no key at all.
  const bool gaveWay = St().linkTextGaveWay || IndexOpenGaveWay(h, slot);
  St().linkTextGaveWay = false;
  return !gaveWay;
}

int32_t StepAndReadRecord(int h, bool forward, bool& end, int16_t& status, uint8_t* entryKey) {
  end = true;
  status = 0;
  TZemTable* tp = Relation(h);
  if (!tp) return 0;
  TZemTable& t = *tp;
  auto step = [&]() -> int32_t {
    status = 0;
    int32_t n = NextRecordNo(h, forward, end);
    if (end) return n;
    if (entryKey) std::memcpy(entryKey, t.keyArea.data(), t.keyArea.size());
    t.currentRecord = n;
    status = ReadCurrentRecord(h);
    return n;
  };
  // A table of this station alone takes no lock and needs no copy to put
  // back; a record read needs no detour through the lock layer either.
  if (!IsSharedTable(h)) {
    status = 0;
    int32_t n = NextRecordNo(h, forward, end);
    if (!end) {
      if (entryKey) std::memcpy(entryKey, t.keyArea.data(), t.keyArea.size());
      t.currentRecord = n;
      status = t.recordCount >= 0 || n < 1 ? ReadRelationRecordHere(h, t, n) : ReadCurrentRecord(h);
    }
    if (n != -1) return n;
    end = true;
    status = kErrRead;
    return 0;
  }
  // A step in mark order moves the mark walk, which cannot be put back.
  if (t.accessMode == kAccessMarks) {
    if (!NetLockRead(h)) {
      status = kNetLockingError;
      return 0;
    }
    int32_t n = step();
    NetUnlockRead(h);
    return n;
  }
  TPositionCopy position(h, t);
  constexpr int32_t kGaveWay = INT32_MIN;
  int32_t n = RunSharedRead(h, kGaveWay, step, [&] {
    position.Restore(t);
    end = true;
    status = 0;
  });
  if (n == -1 || n == kGaveWay) {
    end = true;
    status = n == kGaveWay ? kNetLockingError : kErrRead;
    return 0;
  }
  return n;
}

// ---- fields ----

int GetFieldNumeric(int mode, int h, int n, TFieldValue& value, int& kind) {
  TZemTable* tp = Relation(h);
  if (!tp || n < 1 || n > tp->fieldCount) return -1;
  TZemTable& t = *tp;
  if (mode != 3 && KeyFieldValue(h, n, value, kind)) return 0;
  t.recordBuffer.resize(size_t(t.recordLength));
  kind = GetFieldTyped(n, t.recordBuffer.data(), t.Fields(), t.version, value);
  if (kind == kKindMemo || kind == kKindBlob) {
    St().lastBlockRelation = h;
    St().lastBlock = value.block;
    St().lastBlockField = n;
  }
  return mode == 3 ? 0 : -1;
}

int16_t SetFieldFromText(int h, int n, const TFieldValue& value, int mode) {
  TZemTable* tp = Relation(h);
  if (!tp || n < 1 || n > tp->fieldCount) return 0;
  TZemTable& t = *tp;
  t.recordBuffer.resize(size_t(t.recordLength));
  uint8_t type = t.Field(n).TypeCode();
  if (type == kFieldNmLink) return SetNmLinkFromText(h, n, value.text);
  if (type == kFieldLink && mode == 1) {
    int target = ResolvedLinkTarget(h, n);
    double v = 0;
    if (!value.text.empty() && target != 0) {
      int16_t error = 0;
      if (!LinkTextTarget(target, value.text, v, error) && error == 0) {
        TLinkTextLocks lock(target, target);
        if (!lock.Held()) return kErrLocking;
        PushRelationState(target);
        v = TargetAutoNumber(target, value.text, error);
        PopRelationState(target);
      }
      // Whether the text names a record is not known: the field keeps its
      // value.
      if (error != 0) return error;
    }
    TFieldValue number;
    number.number = v;
    PutFieldTyped(n, t.recordBuffer.data(), t.Fields(), t.version, number);
    return 0;
  }
  PutFieldTyped(n, t.recordBuffer.data(), t.Fields(), t.version, value);
  return 0;
}

bool RecordMatchesWildcard(int h, const ShortStr& pattern) {
  TZemTable* tp = Relation(h);
  if (!tp) return false;
  TZemTable& t = *tp;
  t.recordBuffer.resize(size_t(t.recordLength));
  for (int n = 1; n <= t.fieldCount; ++n) {
    if (t.Field(n).TypeCode() != kFieldString || !t.Field(n).Stored()) continue;
    TFieldValue v;
    GetFieldTyped(n, t.recordBuffer.data(), t.Fields(), t.version, v);
    if (WildcardMatch(v.text, pattern)) return true;
  }
  return false;
}

bool RecordBuffersEqual(const uint8_t* a, const uint8_t* b, int length) {
  return std::memcmp(a, b, size_t(std::max(length, 0))) == 0;
}

// ---- link paths ----

bool ValidateLinkPath(int k) {
  const auto& path = St().linkPath;
  if (k < 0 || k >= int(path.size())) return false;
  for (int i = 0; i <= k; ++i) {
    TZemTable* t = Relation(path[size_t(i)].relation);
    if (!t || path[size_t(i)].field < 1 || path[size_t(i)].field > t->fieldCount) return false;
  }
  return true;
}

void FollowLinkPath(int k, int& relation, int& field, int16_t& status) {
  relation = 0;
  status = 0;
  const auto& path = St().linkPath;
  if (!ValidateLinkPath(k)) {
    status = 1;
    return;
  }
  auto int32Field = [](int h, int n) {
    TZemTable& t = Rel(h);
    if (t.recordBuffer.size() < size_t(t.recordLength)) return int32_t(0);
    return LoadI32(t.recordBuffer.data() + FieldOffset(t.Fields(), n));
  };
  int32_t value = int32Field(path[0].relation, path[0].field);
  for (int i = 1; i <= k; ++i) {
    int r = path[size_t(i)].relation;
    TZemTable& t = Rel(r);
    if (!t.hasAutoNumber || !IndexSlot(r, 0)) {
      status = 1;
      return;
    }
    if (!NetLockRead(r)) {
      // No record of the path is taken for missing: the walk fails.
      status = kNetLockingError;
      return;
    }
    auto saved = t.keyArea;
    std::array<uint8_t, kMaxKeyBytes> probe{};
    StoreU32(probe.data() + 4, uint32_t(value));
    t.keyArea = probe;
    int32_t found = 0;
    if (IndexSeekKey(r, 0) == 0 && LoadI32(t.keyArea.data() + 4) == value)
      found = LoadI32(t.keyArea.data());
    t.keyArea = saved;
    PushRelationState(r);
    t.accessMode = kAccessRecordOrder;
    t.currentRecord = found;
    status = ReadRelationRecord(r, found);
    NetUnlockRead(r);
    if (i == k) {
      relation = r;
      field = path[size_t(i)].field;
      return;
    }
    value = int32Field(r, path[size_t(i)].field);
    PopRelationState(r);
    if (status != 0) return;
  }
}

// ---- other stations ----

void OnRemoteModification(int h, int32_t counter, int32_t recordCount, int16_t indexCount) {
  (void)counter;
  TableState& ts = StorageCtx().tables;
  TZemTable* tp = Relation(h);
  if (!tp || ts.reentryGuard[size_t(h)]) return;
  TZemTable& t = *tp;
  ts.reentryGuard[size_t(h)] = 1;
  ClearLinkTextCache(h);
  ClearRecordCache(h);
  t.recordCount = recordCount;
  // A directory that is not read again leaves the index slots as they are.
  if (indexCount != t.indexCount) RereadIndexDirectory(h);
  ReloadIndexHeaders(h);
  if (t.net.shared) {
    std::vector<TMoveEntry> entries;
    ReadMoveEntries(h, entries);
    bool reread = false;
    RecordState& st = St();
    const bool watched =
        st.watchedRecord != 0 && MasterRelation(st.watchedRelation) == MasterRelation(h);
    for (const TMoveEntry& e : entries) {
      if (watched &&
          (e.deleted == st.watchedRecord || (e.moved != e.deleted && e.moved == st.watchedRecord)))
        st.watchedGone = true;
      reread = ApplyMoveEntry(h, e) || reread;
      if (st.procs.adjustCursorsAfterMove)
        st.procs.adjustCursorsAfterMove(h, e.deleted, e.moved, true);
    }
    if (reread) {
      St().currentDeletedElsewhere |= TRelationMask(1) << h;
      ReadRelationRecord(h, t.currentRecord);
    }
  }
  ts.reentryGuard[size_t(h)] = 0;
}

}  // namespace zem
