#include "engine/storage/journal.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "engine/base/bytes.h"
#include "engine/base/common.h"
#include "engine/base/crypt.h"
#include "engine/base/fileutil.h"
#include "engine/base/lowfiles.h"
#include "engine/storage/btrees.h"
#include "engine/storage/netlock.h"
#include "engine/storage/storage_context.h"
#include "engine/storage/tablefile.h"
#include "engine/storage/write_batches.h"
#include "engine/storage/zem00.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "platform/osfiles.h"

namespace zem {

namespace {

NetState& Net() {
  return StorageCtx().net;
}

TZemTable* Master(int& h) {
  h = MasterRelation(h);
  return Relation(h);
}

// Inside a transaction: the records whose images the undo file holds,
// synced, from before the writes to come (CoverUndoImages, ascending), by
// the table's serial (unique in the process): their own entries are then
// written without a sync. Dropped at the begin, commit and rollback.
std::map<uint32_t, std::vector<int32_t>>& CoveredImages() {
  static std::map<uint32_t, std::vector<int32_t>> covered;
  return covered;
}

bool Covered(const TZemTable& t, int32_t n) {
  auto it = CoveredImages().find(t.serial);
  return it != CoveredImages().end() && std::binary_search(it->second.begin(), it->second.end(), n);
}

void DropCovered(const TZemTable& t) {
  CoveredImages().erase(t.serial);
}

bool SyncsUndo(const TZemTable& t) {
  return SyncsEachWrite(t);
}

int16_t SyncPool(TPoolFile& f) {
  return SyncPoolFile(f) == 0 ? int16_t(0) : int16_t(3);
}

// Cuts the undo file to size through its descriptor; 0, or -1.
int TruncateUndo(TPoolFile& undo, off_t size) {
  int fd = PoolFileDescriptor(undo);
  if (fd < 0) return -1;
  MarkPoolFileWritten(undo);
  return platform::Os().Ftruncate(fd, size);
}

int16_t SyncUndo(TZemTable& t) {
  return SyncsUndo(t) ? SyncPool(t.net.undoFile) : 0;
}

// With the durability setting on (or forced): the table's files reach the
// disk before the undo record that could put them back is retired.
int16_t SyncTableFiles(int h, TZemTable& t, bool force = false) {
  if (!force && !SyncsUndo(t)) return 0;
  int16_t status = 0;
  for (const auto& f : {t.tableFile, t.memoFile, t.blobFile})
    if (f && f->registered && SyncPool(*f) != 0) status = 3;
  if (Net().flushIndexFiles && !Net().flushIndexFiles(h)) status = 3;
  return status;
}

void ForgetCachedRecords(TZemTable& t) {
  for (TRecordCacheEntry& e : t.recordCache) e.recordNo = 0;
}

// The record count lives in the table header (version-dependent offset); a
// deferred count is replaced by it.
int16_t WriteHeaderRecordCount(int h, TZemTable& t) {
  uint8_t b[4];
  StoreI32(b, t.recordCount);
  int16_t status = WritePoolBlock(*t.tableFile, RecordCountOffset(h), 4, 0, b);
  if (status == 0) t.tableFile->deferredCount = -1;
  return status;
}

// The undo file stays open from the first record written to the close (a
// station of a shared table keeps it beside the station file). It is made
// when missing.
int16_t OpenUndoFile(TZemTable& t) {
  TPoolFile& undo = t.net.undoFile;
  if (undo.registered) return 0;
  ShortStr name = UndoFileName(t);
  if (FileExistsStr(name)) return OpenPoolFile(undo, name, kOpenReadWriteDenyNone);
  return CreatePoolFile(undo, name, kOpenReadWriteDenyNone);
}

// An empty undo file holds nothing to roll back: emptying it retires the
// record (the commit of a transaction, the end of a single operation).
// Forced, the emptied file is synced whatever the durability setting: an
// append form that came back after a power loss would be replayed over
// later changes.
int16_t RetireUndoFile(TZemTable& t, bool force = false) {
  if (OpenUndoFile(t) != 0) return 3;
  if (TruncateUndo(t.net.undoFile, 0) != 0) return 3;
  return force ? SyncPool(t.net.undoFile) : SyncUndo(t);
}

ShortStr KeptUndoFileName(const TZemTable& t) {
  return CompanionFileName(t, ".TRX", ".TRX");
}

// An undo file that does not fit the table it claims to restore (crafted or
// damaged) is renamed, reported and left alone: its count and offsets would
// land anywhere in the file.
void KeepUndoFileAside(TZemTable& t) {
  ShortStr name = UndoFileName(t);
  ClosePoolFile(t.net.undoFile, false);
  std::string from = platform::NativeFileName(name.view());
  std::string to = platform::NativeFileName(KeptUndoFileName(t).view());
  platform::Os().Unlink(to);
  if (platform::Os().Rename(from, to) != 0) platform::Os().Unlink(from);
  ReportEngineError(kIllegalFileStructure, name);
}

// Checks the open undo file against the table file: the count it restores
// at most the records in the file plus one per entry (a deletion cuts one
// record off and records two images), every offset a record's offset below
// the larger of the two counts plus one per entry. Answers 0, or kIllegalFileStructure.
int16_t CheckUndoFile(TZemTable& t, int32_t size, int32_t entrySize, int32_t whole) {
  TPoolFile& undo = t.net.undoFile;
  uint8_t b[4];
  if (ReadPoolBlock(undo, 0, 4, 0, b) != 0) return PoolStatus();
  int64_t count = LoadI32(b);
  int64_t fileSize = PoolFileSize(*t.tableFile);
  if (PoolStatus() != 0) return PoolStatus();
  int64_t fileRecords = std::max<int64_t>(fileSize - t.headerLength, 0) / t.recordLength;
  if (count < 0 || count > fileRecords + whole) return kIllegalFileStructure;
  // Records appended during a transaction and deleted again lie beyond
  // both counts, one entry each.
  int64_t limit = std::max(count, fileRecords) + whole;
  for (int32_t i = 0; i < whole; ++i) {
    if (ReadPoolBlock(undo, 4 + i * entrySize, 4, 0, b) != 0) return PoolStatus();
    int64_t offset = LoadI32(b) - int64_t(t.headerLength);
    if (offset < 0 || offset % t.recordLength != 0 || offset / t.recordLength >= limit)
      return kIllegalFileStructure;
  }
  (void)size;
  return 0;
}

// ---- index images of index-only relations ----

constexpr int32_t kKeyUndoMarker = -1;
constexpr int kKeyEntryHead = 7;  // slot, offset, count
// An operation changes a few pages; a larger record is not one of ours.
constexpr int32_t kKeyUndoLimit = int32_t(64) << 20;

// The guard's context names the relation and the slot whose file it guards.
void* KeyGuardContext(int h, int slot) {
  return reinterpret_cast<void*>(uintptr_t(h) << 5 | uintptr_t(slot));
}

void PutKeyEntryHead(std::vector<uint8_t>& out, int slot, int32_t offset, uint16_t count) {
  uint8_t head[kKeyEntryHead];
  head[0] = uint8_t(slot);
  StoreI32(head + 1, offset);
  head[5] = uint8_t(count & 0xFF);
  head[6] = uint8_t(count >> 8);
  out.insert(out.end(), head, head + kKeyEntryHead);
}

int16_t WriteUndoBytes(TZemTable& t, int32_t at, const std::vector<uint8_t>& bytes) {
  int16_t status = 0;
  for (size_t done = 0; done < bytes.size() && status == 0;) {
    uint16_t piece = uint16_t(std::min<size_t>(bytes.size() - done, 0xF000));
    status = WritePoolBlock(t.net.undoFile, at + int32_t(done), piece, 0, bytes.data() + done);
    done += piece;
  }
  return status;
}

// The pool file guard of an index file while a key change is live: saves
// what the write is about to change, below the size the file had when the
// operation began, unless saved already.
int16_t SaveKeyImage(void* context, TPoolFile& f, int32_t offset, uint32_t count) {
  const uintptr_t code = reinterpret_cast<uintptr_t>(context);
  int h = int(code >> 5);
  const int slot = int(code & 31);
  TZemTable* tp = Master(h);
  if (!tp || !tp->net.keyChangeLive || slot > kMaxIndexSlot) return 0;
  TZemTable& t = *tp;
  TNetRelation& n = t.net;
  std::vector<uint8_t> bytes;
  if (n.keyUndoEnd == 0) {
    bytes.resize(4);
    StoreI32(bytes.data(), kKeyUndoMarker);
  }
  int32_t& size = n.keyUndoSize[size_t(slot)];
  if (size < 0) {
    int32_t now = PoolFileSize(f);
    if (PoolStatus() != 0) return PoolStatus();
    PutKeyEntryHead(bytes, slot, now, 0);
    size = now;
  }
  const int64_t from = offset, to = std::min<int64_t>(int64_t(offset) + count, size);
  bool saved = from >= to;
  for (const auto& r : n.keyUndoSaved)
    saved = saved || (r[0] == slot && r[1] <= from && to <= r[2]);
  if (!saved) {
    PutKeyEntryHead(bytes, slot, offset, uint16_t(to - from));
    size_t at = bytes.size();
    bytes.resize(at + size_t(to - from));
    if (int16_t status = ReadPoolBlock(f, offset, uint16_t(to - from), 0, bytes.data() + at))
      return status;
  }
  if (bytes.empty()) return 0;
  int16_t status = OpenUndoFile(t);
  if (status == 0) status = WriteUndoBytes(t, n.keyUndoEnd, bytes);
  if (status == 0) status = SyncUndo(t);
  if (status != 0) return status;
  n.keyUndoEnd += int32_t(bytes.size());
  if (!saved) n.keyUndoSaved.push_back({slot, int32_t(from), int32_t(to)});
  if (!t.transactionActive) n.changeRecord.insert(n.changeRecord.end(), bytes.begin(), bytes.end());
  return 0;
}

void EndKeyGuards(int h, TZemTable& t) {
  t.net.keyChangeLive = 0;
  for (int slot = 1; slot <= kMaxIndexSlot; ++slot) {
    TIndexSlot* s = IndexSlot(h, slot);
    if (s && s->tree && s->tree->file.guard == SaveKeyImage) {
      s->tree->file.guard = nullptr;
      s->tree->file.guardContext = nullptr;
    }
  }
}

// The index trees of the relation forget what they hold beyond their files.
void ReloadKeyTrees(int h) {
  for (int slot = 1; slot <= kMaxIndexSlot; ++slot) {
    TIndexSlot* s = IndexSlot(h, slot);
    if (s && s->open && s->tree)
      BtreeDiscardChanges(s->tree, s->description.data(), kIndexDescriptionSize, 50);
  }
}

struct TKeyEntry {
  int slot;
  int32_t offset;
  uint16_t count;
  size_t data;  // where its bytes begin in the record read
};

// Puts the index files back from the undo entries at from.. (from 0: the
// whole record, marker first), last entry first. A left-over record is outside
// input: every entry must name a defined slot and lie within the size its
// file had, which must not exceed the file now; a record that fails is kept
// aside (leftOver) or kept for a later attempt, and nothing is applied.
int16_t RollBackKeyImages(int h, TZemTable& t, int32_t from, bool leftOver) {
  TPoolFile& undo = t.net.undoFile;
  int32_t size = PoolFileSize(undo);
  int16_t status = PoolStatus();
  if (status != 0) return status;
  std::vector<uint8_t> bytes;
  bool fits = size - from <= kKeyUndoLimit;
  if (fits && size > from) {
    bytes.resize(size_t(size - from));
    for (size_t done = 0; done < bytes.size() && status == 0;) {
      uint16_t piece = uint16_t(std::min<size_t>(bytes.size() - done, 0xF000));
      status = ReadPoolBlock(undo, from + int32_t(done), piece, 0, bytes.data() + done);
      done += piece;
    }
    if (status != 0) return status;
  }
  size_t at = 0;
  if (from == 0 && !bytes.empty()) {
    fits = fits && bytes.size() >= 4 && LoadI32(bytes.data()) == kKeyUndoMarker;
    at = 4;
  }
  std::vector<TKeyEntry> entries;
  std::array<std::unique_ptr<TPoolFile>, kMaxIndexSlot + 1> files;
  auto fileOf = [&](int slot) -> TPoolFile* {
    TIndexSlot* s = IndexSlot(h, slot);
    if (s && s->open && s->tree) return &s->tree->file;
    if (!files[size_t(slot)]) {
      auto f = std::make_unique<TPoolFile>();
      if (OpenPoolFile(*f, IndexFilePath(h, slot), kOpenReadWriteDenyNone) != 0) return nullptr;
      files[size_t(slot)] = std::move(f);
    }
    return files[size_t(slot)].get();
  };
  std::array<int64_t, kMaxIndexSlot + 1> sizes;
  sizes.fill(-1);
  // A partial entry at the end was cut short before its range was written.
  while (fits && at + kKeyEntryHead <= bytes.size()) {
    TKeyEntry e{bytes[at], LoadI32(bytes.data() + at + 1),
                uint16_t(bytes[at + 5] | bytes[at + 6] << 8), at + kKeyEntryHead};
    if (e.data + e.count > bytes.size()) break;
    at = e.data + e.count;
    TPoolFile* f =
        e.slot >= 1 && e.slot <= kMaxIndexSlot && IndexSlot(h, e.slot) ? fileOf(e.slot) : nullptr;
    if (!f || e.offset < 0) {
      fits = false;
    } else if (e.count == 0) {
      int32_t now = PoolFileSize(*f);
      fits = PoolStatus() == 0 && e.offset <= now;
      sizes[size_t(e.slot)] = e.offset;
    } else {
      fits = int64_t(e.offset) + e.count <= sizes[size_t(e.slot)];
    }
    entries.push_back(e);
  }
  if (!fits) {
    for (auto& f : files)
      if (f) ClosePoolFile(*f, false);
    if (leftOver)
      KeepUndoFileAside(t);
    else
      ReportEngineError(kIllegalFileStructure, UndoFileName(t));
    return kIllegalFileStructure;
  }
  for (size_t i = entries.size(); i-- > 0 && status == 0;) {
    const TKeyEntry& e = entries[i];
    TPoolFile& f = *fileOf(e.slot);
    status = e.count == 0 ? TruncatePoolFile(f, e.offset)
                          : WritePoolBlock(f, e.offset, e.count, 0, bytes.data() + e.data);
  }
  if (SyncsUndo(t)) {
    for (int slot = 1; slot <= kMaxIndexSlot && status == 0; ++slot) {
      bool touched = false;
      for (const TKeyEntry& e : entries) touched = touched || e.slot == slot;
      if (touched) status = SyncPool(*fileOf(slot));
    }
  }
  for (auto& f : files)
    if (f) ClosePoolFile(*f, false);
  ReloadKeyTrees(h);
  ForgetCachedRecords(t);
  if (status == 0 && t.net.shared) PublishCounts(h);
  return status;
}

// ---- the append form ----

constexpr int32_t kAppendLogMarker = -2;
constexpr int32_t kAppendLogHead = 24;    // marker, count before, boot id
constexpr int32_t kAppendEntryExtra = 9;  // record number, check sum, done byte
// The append that takes the file past this size settles it.
constexpr int32_t kAppendLogBound = int32_t(1) << 20;
// A larger file is not one of ours.
constexpr int32_t kAppendLogLimit = int32_t(256) << 20;

int32_t AppendEntrySize(const TZemTable& t) {
  return int32_t(t.recordLength) + kAppendEntryExtra;
}

uint32_t EntrySum(const uint8_t* p, size_t n) {
  uint32_t sum = 2166136261u;
  for (size_t i = 0; i < n; ++i) sum = (sum ^ p[i]) * 16777619u;
  return sum;
}

int16_t ReadUndoBytes(TZemTable& t, int32_t at, std::vector<uint8_t>& bytes) {
  int16_t status = 0;
  for (size_t done = 0; done < bytes.size() && status == 0;) {
    uint16_t piece = uint16_t(std::min<size_t>(bytes.size() - done, 0xF000));
    status = ReadPoolBlock(t.net.undoFile, at + int32_t(done), piece, 0, bytes.data() + done);
    done += piece;
  }
  return status;
}

// Whether the undo file of the given size begins with the append form's
// marker (its head may still be short).
bool HoldsAppendForm(TZemTable& t, int32_t size) {
  uint8_t b[4];
  return size >= 4 && ReadPoolBlock(t.net.undoFile, 0, 4, 0, b) == 0 &&
         LoadI32(b) == kAppendLogMarker;
}

// Whether every append of the form finished its writes on this machine
// since its last start: the page cache then holds them all, and syncing the
// table's files keeps them. A form without a whole head holds no append
// whose writes began.
bool AppendsFinishedThisBoot(TZemTable& t, int32_t size) {
  if (size < kAppendLogHead) return true;
  uint8_t head[kAppendLogHead];
  uint8_t id[16];
  const int32_t entrySize = AppendEntrySize(t);
  if (ReadPoolBlock(t.net.undoFile, 0, kAppendLogHead, 0, head) != 0 ||
      LoadI32(head) != kAppendLogMarker || !platform::Os().BootId(id) ||
      std::memcmp(head + 8, id, 16) != 0 || (size - kAppendLogHead) % entrySize != 0)
    return false;
  if (size == kAppendLogHead) return true;
  uint8_t done = 0;
  return ReadPoolBlock(t.net.undoFile, size - 1, 1, 0, &done) == 0 && done == 1;
}

// Syncs every file the appends wrote: the indexes this station has not
// opened yet too. Readers of this machine may read meanwhile.
int16_t SyncAppendedFiles(int h, TZemTable& t) {
  for (int slot = FirstIndexSlot(h); slot <= t.indexCount && slot <= kMaxIndexSlot; ++slot)
    if (IndexSlot(h, slot) && !EnsureIndexOpen(h, slot, false)) return 3;
  NetPublishWrites(h);
  int16_t status = SyncTableFiles(h, t, true);
  NetEndPublication(h);
  if (status == 0) t.net.baseSynced = 1;
  return status;
}

// Writes every whole entry's record at its number, sets the record count
// behind the last one, raises the auto-number counter past their numbers
// and rebuilds the indexes; a torn last entry was never answered as stored
// and goes. A form that does not fit the table is set aside (117).
int16_t ReplayAppendLog(int h, TZemTable& t, int32_t size, bool leftOver) {
  auto setAside = [&] {
    if (leftOver)
      KeepUndoFileAside(t);
    else
      ReportEngineError(kIllegalFileStructure, UndoFileName(t));
    return kIllegalFileStructure;
  };
  if (size < kAppendLogHead) return 0;
  if (size > kAppendLogLimit) return setAside();
  const int32_t entrySize = AppendEntrySize(t);
  const int32_t length = int32_t(t.recordLength);
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  int16_t status = ReadUndoBytes(t, 0, bytes);
  if (status != 0) return status;
  const int32_t base = LoadI32(bytes.data() + 4);
  const int32_t whole = (size - kAppendLogHead) / entrySize;
  const int64_t fileSize = PoolFileSize(*t.tableFile);
  if (PoolStatus() != 0) return PoolStatus();
  const int64_t fileRecords = std::max<int64_t>(fileSize - t.headerLength, 0) / length;
  // The records before the first entry were on the disk when it was made.
  if (base < 0 || base > fileRecords) return setAside();
  // Appends only add records: a form that would end below the table's count
  // would cut records off that it never held.
  int32_t stored = 0;
  if (StoredRecordCount(t, stored) == 0 && int64_t(base) + whole < int64_t(stored))
    return setAside();
  int32_t kept = 0;
  for (int32_t i = 0; i < whole; ++i) {
    const uint8_t* p = bytes.data() + kAppendLogHead + size_t(i) * size_t(entrySize);
    if (EntrySum(p, size_t(length) + 4) != LoadU32(p + length + 4)) {
      if (i == whole - 1) break;
      return setAside();
    }
    if (LoadI32(p) != base + i + 1) return setAside();
    ++kept;
  }
  if (kept == 0) return 0;
  int32_t counter = 0;
  const bool numbered = t.hasAutoNumber && t.autoNumberField > 0;
  uint8_t b[4];
  if (numbered && ReadPoolBlock(*t.tableFile, t.headerLength - 4, 4, 0, b) == 0)
    counter = LoadI32(b);
  std::vector<uint8_t> image(size_t(t.recordLength));
  for (int32_t i = 0; i < kept && status == 0; ++i) {
    const uint8_t* p = bytes.data() + kAppendLogHead + size_t(i) * size_t(entrySize);
    status = WritePoolBlock(*t.tableFile, t.headerLength + (base + i) * length, uint16_t(length), 0,
                            p + 4);
    if (numbered) {
      std::memcpy(image.data(), p + 4, image.size());
      if (t.fileKey != 0) DecipherFileBlock(image.data(), uint16_t(length), uint32_t(t.fileKey));
      int32_t v = LoadI32(image.data() + FieldOffset(t.Fields(), t.autoNumberField));
      if (v >= counter) counter = v + 1;
    }
  }
  if (status == 0 && numbered) {
    StoreI32(b, counter);
    status = WritePoolBlock(*t.tableFile, t.headerLength - 4, 4, 0, b);
    if (status == 0) t.autoNumberCounter = counter;
  }
  if (status == 0) {
    t.recordCount = base + kept;
    status = WriteHeaderRecordCount(h, t);
  }
  if (status == 0) {
    int64_t end = int64_t(t.headerLength) + int64_t(t.recordCount) * length;
    if (end < PoolFileSize(*t.tableFile)) status = TruncatePoolFile(*t.tableFile, int32_t(end));
  }
  ForgetCachedRecords(t);
  if (status == 0 && Net().rebuildAllIndexes) status = Net().rebuildAllIndexes(h) == 0 ? 0 : 3;
  if (status == 0 && t.net.shared) PublishCounts(h);
  return status;
}

// Under the write lock, with no append of this station under way: the
// appends in the form are kept. When they all finished on this machine
// since its last start, syncing the files they wrote keeps them; otherwise
// (a power loss, a station that died in an append) they are written again
// from the entries. The file is retired by the caller.
int16_t SettleAppendLog(int h, TZemTable& t, int32_t size, bool leftOver) {
  t.net.appendLogLive = 0;
  if (AppendsFinishedThisBoot(t, size)) return SyncAppendedFiles(h, t);
  int16_t status = ReplayAppendLog(h, t, size, leftOver);
  if (status == 0) status = SyncAppendedFiles(h, t);
  return status;
}

// An append of this station writes its entry at the end of the form (making
// it when the file is empty) and syncs it: the append then survives a crash.
int16_t BeginLogEntry(int h, TZemTable& t, int32_t n, const uint8_t* image) {
  TNetRelation& net = t.net;
  if (net.undoBlocked) return 3;
  if (int16_t status = OpenUndoFile(t)) return status;
  const int32_t size = PoolFileSize(net.undoFile);
  if (PoolStatus() != 0) return PoolStatus();
  const int32_t entrySize = AppendEntrySize(t);
  const int32_t length = int32_t(t.recordLength);
  std::vector<uint8_t> bytes;
  if (size == 0) {
    uint8_t id[16];
    if (!platform::Os().BootId(id)) return 3;
    // The records before the first entry reach the disk first: a replay
    // after a power loss writes the entries behind them.
    if (!net.baseSynced && SyncPool(*t.tableFile) != 0) return 3;
    bytes.resize(kAppendLogHead);
    StoreI32(bytes.data(), kAppendLogMarker);
    StoreI32(bytes.data() + 4, n - 1);
    std::memcpy(bytes.data() + 8, id, 16);
  } else if (size < kAppendLogHead || (size - kAppendLogHead) % entrySize != 0) {
    return 3;
  }
  const size_t at = bytes.size();
  bytes.resize(at + size_t(entrySize));
  uint8_t* p = bytes.data() + at;
  StoreI32(p, n);
  std::memcpy(p + 4, image, size_t(length));
  if (t.fileKey != 0) EncipherFileBlock(p + 4, uint16_t(length), uint32_t(t.fileKey));
  StoreU32(p + 4 + length, EntrySum(p, size_t(length) + 4));
  p[8 + length] = 0;
  // The table's files hold what the last append left while the entry goes
  // to the disk: readers of this machine may read meanwhile.
  NetPublishWrites(h);
  int16_t status = WriteUndoBytes(t, size, bytes);
  if (status == 0) status = SyncPool(net.undoFile);
  NetEndPublication(h);
  if (status != 0) {
    if (TruncateUndo(net.undoFile, size) != 0) net.undoBlocked = 1;
    return status;
  }
  net.changeRecord.clear();
  net.changeLive = 1;
  net.changeInLog = 1;
  net.logEntryAt = size + int32_t(at);
  net.changeCount = n - 1;
  net.appendLogLive = 1;
  return 0;
}

// The append's writes are all made: its entry is marked done (not synced:
// only a crash of this machine loses the mark, and the entry is replayed
// then anyway). A form grown past the bound is settled now.
int16_t EndLogEntry(int h, TZemTable& t) {
  TNetRelation& net = t.net;
  const int32_t end = net.logEntryAt + AppendEntrySize(t);
  const uint8_t done = 1;
  int16_t status = WritePoolBlock(net.undoFile, end - 1, 1, 0, &done);
  if (status != 0) return status;
  net.changeInLog = 0;
  net.changeLive = 0;
  if (end >= kAppendLogBound && SyncAppendedFiles(h, t) == 0 && RetireUndoFile(t, true) == 0)
    net.appendLogLive = 0;
  return 0;
}

// A failed append: the table goes back to the count before it, without its
// record and keys, then its entry leaves the form. When either fails the
// entry stays unfinished, and the next settling keeps the append.
int16_t AbortLogEntry(int h, TZemTable& t) {
  TNetRelation& net = t.net;
  net.changeInLog = 0;
  net.changeLive = 0;
  t.recordCount = net.changeCount;
  int16_t status = WriteHeaderRecordCount(h, t);
  if (status == 0) {
    int64_t end = int64_t(t.headerLength) + int64_t(t.recordCount) * t.recordLength;
    if (end < PoolFileSize(*t.tableFile)) status = TruncatePoolFile(*t.tableFile, int32_t(end));
  }
  ForgetCachedRecords(t);
  if (status == 0 && Net().rebuildAllIndexes) status = Net().rebuildAllIndexes(h) == 0 ? 0 : 3;
  if (status == 0 && t.net.shared) PublishCounts(h);
  const int32_t at = net.logEntryAt <= kAppendLogHead ? 0 : net.logEntryAt;
  if (status == 0) {
    status = TruncateUndo(net.undoFile, at) == 0 ? SyncPool(net.undoFile) : int16_t(3);
  }
  if (status == 0 && at == 0) net.appendLogLive = 0;
  if (status != 0) net.undoBlocked = 1;
  return status;
}

// Writes the images of the open undo file back, last entry first, restores
// the record count and rebuilds the indexes. Answers 0 (also for an empty
// file: nothing to do), the pool status of the first failed transfer, or 117
// for a file that does not fit the table (leftOver: kept aside under another
// name; else kept for a later attempt).
int16_t RollBackUndoFile(int h, TZemTable& t, bool leftOver) {
  TPoolFile& undo = t.net.undoFile;
  int32_t size = PoolFileSize(undo);
  int16_t status = PoolStatus();
  if (status != 0) return status;
  if (t.recordCount < 0) return RollBackKeyImages(h, t, 0, leftOver);
  if (size < 4 || !t.tableFile || t.recordLength <= 0) return 0;
  int32_t entrySize = int32_t(t.recordLength) + 4;
  int32_t whole = (size - 4) / entrySize;
  std::vector<uint8_t> entry(static_cast<size_t>(entrySize));
  // Every offset is checked before the first image is written back: a bad
  // file changes nothing.
  status = CheckUndoFile(t, size, entrySize, whole);
  if (status == kIllegalFileStructure) {
    if (leftOver)
      KeepUndoFileAside(t);
    else
      ReportEngineError(kIllegalFileStructure, UndoFileName(t));
    return status;
  }
  for (int32_t i = whole - 1; i >= 0 && status == 0; --i) {
    status = ReadPoolBlock(undo, 4 + i * entrySize, uint16_t(entrySize), 0, entry.data());
    if (status == 0)
      status = WritePoolBlock(*t.tableFile, LoadI32(entry.data()), uint16_t(t.recordLength), 0,
                              entry.data() + 4);
  }
  uint8_t count[4];
  if (status == 0) status = ReadPoolBlock(undo, 0, 4, 0, count);
  if (status == 0) {
    t.recordCount = LoadI32(count);
    status = WriteHeaderRecordCount(h, t);
    // Records appended since go with the count.
    if (status == 0) {
      int64_t end = int64_t(t.headerLength) + int64_t(t.recordCount) * t.recordLength;
      if (end < PoolFileSize(*t.tableFile)) status = TruncatePoolFile(*t.tableFile, int32_t(end));
    }
  }
  ForgetCachedRecords(t);
  if (status == 0 && Net().rebuildAllIndexes) status = Net().rebuildAllIndexes(h) == 0 ? 0 : 3;
  if (status == 0 && t.net.shared) PublishCounts(h);
  return status;
}

// Inside a transaction: undoes one failed record operation, from the undo
// entries it appended (last first) and the count it began with; the entries
// go from the file again and the indexes are rebuilt. Answers 0 or the status
// of the first failed transfer.
int16_t RollBackToMark(int h, TZemTable& t) {
  TPoolFile& undo = t.net.undoFile;
  const int32_t mark = t.net.changeMark;
  t.net.changeMark = -1;
  int32_t size = PoolFileSize(undo);
  int16_t status = PoolStatus();
  if (status != 0) return status;
  int32_t entrySize = int32_t(t.recordLength) + 4;
  std::vector<uint8_t> entry(static_cast<size_t>(entrySize));
  for (int32_t at = mark + (size - mark) / entrySize * entrySize - entrySize;
       at >= mark && status == 0; at -= entrySize) {
    status = ReadPoolBlock(undo, at, uint16_t(entrySize), 0, entry.data());
    if (status == 0)
      status = WritePoolBlock(*t.tableFile, LoadI32(entry.data()), uint16_t(t.recordLength), 0,
                              entry.data() + 4);
  }
  if (status == 0) {
    t.recordCount = t.net.changeCount;
    status = WriteHeaderRecordCount(h, t);
  }
  if (status == 0) {
    int64_t end = int64_t(t.headerLength) + int64_t(t.recordCount) * t.recordLength;
    if (end < PoolFileSize(*t.tableFile)) status = TruncatePoolFile(*t.tableFile, int32_t(end));
  }
  if (status == 0) {
    if (TruncateUndo(undo, mark) != 0) status = 3;
  }
  ForgetCachedRecords(t);
  if (Net().rebuildAllIndexes && Net().rebuildAllIndexes(h) != 0 && status == 0) status = 3;
  return status;
}

// A rolled-back or retired left-over: a shared table keeps the empty file
// (the other stations hold it open), an exclusive one erases it.
void EndLeftOver(TZemTable& t, bool force = false) {
  if (RetireUndoFile(t, force) != 0) return;
  if (!t.net.shared) {
    ClosePoolFile(t.net.undoFile, false);
    EraseFileForced(UndoFileName(t));
  }
}

// Rolls back an undo file that no transaction or operation of this station
// owns, under the write lock. Answers 0 when nothing is left to roll back.
int16_t RollBackLeftOver(int h, TZemTable& t) {
  // A relation still being opened (its station file joined before its
  // table file and indexes) leaves it to the grant or recovery at the end
  // of its open.
  if (!t.tableFile || !t.tableFile->registered || t.recordLength <= 0) return 0;
  if (OpenUndoFile(t) != 0) return PoolStatus();
  const int32_t size = PoolFileSize(t.net.undoFile);
  const bool appendForm = t.recordCount >= 0 && HoldsAppendForm(t, size);
  int16_t status = 0;
  if (appendForm) {
    status = SettleAppendLog(h, t, size, true);
  } else {
    status = RollBackUndoFile(h, t, true);
    if (status == 0) status = SyncTableFiles(h, t);
  }
  if (status == 0) {
    EndLeftOver(t, appendForm);
    t.net.undoBlocked = 0;
  } else if (status == kIllegalFileStructure) {
    t.net.undoBlocked = 0;  // set aside: nothing left to apply
    status = 0;
  } else {
    t.net.undoBlocked = 1;
  }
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
  status = OpenUndoFile(t);
  if (status != 0) return status;
  int32_t end = PoolFileSize(undo);
  status = PoolStatus();
  if (status == 0) status = WritePoolBlock(undo, end, uint16_t(entry.size()), 0, entry.data());
  // A record whose image from before the batch is synced already needs no
  // sync of this entry: a rollback ends with that image.
  if (status == 0 && !Covered(t, n)) status = SyncUndo(t);
  return status;
}

}  // namespace

// ---- move file ----

int16_t AppendMoveEntry(int h, int32_t deleted, int32_t moved, int32_t* at) {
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
  if (status != 0) {
    // A part of the entry that reached the file would be read as one.
    if (PoolFileSize(t.net.moveFile) > end) TruncatePoolFile(t.net.moveFile, end);
    RenumberEditedRecord(h, deleted, moved);
    return status;
  }
  if (at) *at = end;
  // Moving the read position past entries of other stations not read yet
  // (reacting to changes was off) would lose them: the own entry is then
  // remembered and skipped when the reading gets there.
  if (t.net.movePosition == end)
    t.net.movePosition = end + 8;
  else
    t.net.ownMoveEntries.push_back(end);
  return 0;
}

int16_t WithdrawMoveEntry(int h, int32_t at, int32_t deleted, int32_t moved) {
  TZemTable* tp = Master(h);
  if (!tp || !tp->net.shared) return 0;
  TZemTable& t = *tp;
  RenumberEditedRecord(h, deleted, moved);
  if (t.net.movePosition == at + 8) t.net.movePosition = at;
  std::erase(t.net.ownMoveEntries, at);
  return TruncatePoolFile(t.net.moveFile, at);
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
  int16_t status = t.net.undoBlocked ? int16_t(3) : OpenUndoFile(t);
  if (status == 0) {
    uint8_t b[4];
    StoreI32(b, t.recordCount < 0 ? kKeyUndoMarker : t.recordCount);
    status = TruncateUndo(t.net.undoFile, 0) == 0 ? int16_t(0) : int16_t(3);
    if (status == 0) status = WritePoolBlock(t.net.undoFile, 0, 4, 0, b);
    if (status == 0) status = SyncUndo(t);
    if (status != 0) RetireUndoFile(t);
  }
  if (status != 0) {
    NetUnlockWrite(h);
    return status;
  }
  t.transactionActive = 1;
  t.net.transactionSpoiled = 0;
  t.net.changeMark = -1;
  t.net.deferredReleases.clear();
  DropCovered(t);
  return 0;
}

int16_t CoverUndoImages(int h, std::vector<int32_t> records) {
  TZemTable* tp = Master(h);
  if (!tp) return 6;
  TZemTable& t = *tp;
  DropCovered(t);
  if (!t.transactionActive || !SyncsUndo(t) || t.recordCount < 0 || !t.tableFile ||
      t.recordLength <= 0)
    return 0;
  if (t.net.transactionSpoiled) return 3;
  std::sort(records.begin(), records.end());
  records.erase(std::unique(records.begin(), records.end()), records.end());
  std::erase_if(records, [&](int32_t n) { return n < 1 || n > t.recordCount; });
  if (records.empty()) return 0;
  int16_t status = OpenUndoFile(t);
  if (status != 0) return status;
  TPoolFile& undo = t.net.undoFile;
  const int32_t end = PoolFileSize(undo);
  if (PoolStatus() != 0 || end < 4) return 3;
  // The entries go in pieces of whole entries, the last synced with them.
  const size_t entrySize = size_t(t.recordLength) + 4;
  const size_t perPiece = std::max<size_t>(1, 0xF000 / entrySize);
  std::vector<uint8_t> piece;
  int32_t at = end;
  for (size_t i = 0; i < records.size() && status == 0; i += perPiece) {
    const size_t n = std::min(perPiece, records.size() - i);
    piece.assign(n * entrySize, 0);
    for (size_t k = 0; k < n && status == 0; ++k) {
      const int32_t offset = t.headerLength + (records[i + k] - 1) * int32_t(t.recordLength);
      uint8_t* e = piece.data() + k * entrySize;
      StoreI32(e, offset);
      status = ReadPoolBlock(*t.tableFile, offset, uint16_t(t.recordLength), 0, e + 4);
    }
    if (status == 0) status = WritePoolBlock(undo, at, uint16_t(piece.size()), 0, piece.data());
    at += int32_t(piece.size());
  }
  if (status == 0) status = SyncUndo(t);
  if (status != 0) {
    // Entries that reached the file only repeat images of the records as
    // they are: a rollback still ends with the older ones. Nothing is
    // covered.
    if (PoolFileSize(undo) > end) TruncateUndo(undo, end);
    return status;
  }
  CoveredImages()[t.serial] = std::move(records);
  return 0;
}

int16_t CommitTransaction(int h) {
  TZemTable* tp = Master(h);
  if (!tp) return kNetFailure;
  TZemTable& t = *tp;
  if (!t.transactionActive) return Net().status;
  // Emptying the undo file is the commit; a commit that cannot empty it
  // (or erase it) answers the failure and leaves the transaction open, so
  // that nothing committed is ever rolled back later. The deferred chains
  // are freed only then: a crash in between loses space, never data.
  // An operation that failed and could not be undone alone left the table
  // as no answer described it: only a rollback ends the transaction.
  int16_t status = t.net.transactionSpoiled ? int16_t(3) : SyncTableFiles(h, t);
  if (status == 0 && OpenUndoFile(t) == 0 && RetireUndoFile(t) == 0) {
    if (!t.net.shared) {
      ClosePoolFile(t.net.undoFile, false);
      EraseFileForced(UndoFileName(t));
    }
  } else if (status == 0 && t.net.shared) {
    // The other stations hold the undo file open: an erased file would
    // still be theirs to roll back. A file that could not be emptied keeps
    // the transaction open; one emptied but not synced has nothing left to
    // roll back, and the commit stands.
    const int32_t left = t.net.undoFile.registered ? PoolFileSize(t.net.undoFile) : -1;
    if (left != 0 || PoolStatus() != 0) status = 3;
  } else if (status == 0) {
    ClosePoolFile(t.net.undoFile, false);
    ShortStr name = UndoFileName(t);
    std::string path = platform::NativeFileName(name.view());
    if (platform::Os().Unlink(path) != 0) status = 3;
  }
  if (status != 0) {
    ReportEngineError(3, UndoFileName(t));
    return kNetFailure;
  }
  t.transactionActive = 0;
  DropCovered(t);
  auto releases = std::move(t.net.deferredReleases);
  t.net.deferredReleases.clear();
  if (!SyncsEachWrite(t)) {
    // The records on the disk may still point to them.
    std::erase_if(releases, [&](const std::pair<uint8_t, int32_t>& r) {
      return DeferBlockRelease(h, r.first, r.second);
    });
  }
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
  // The images that covered the writes to come go with the entries.
  DropCovered(t);
  int16_t status = OpenUndoFile(t);
  if (status == 0) status = RollBackUndoFile(h, t, false);
  if (status == 0) status = SyncTableFiles(h, t);
  // The undo file keeps the begin's count for a further rollback.
  if (status == 0) {
    uint8_t b[4];
    StoreI32(b, t.recordCount < 0 ? kKeyUndoMarker : t.recordCount);
    if (TruncateUndo(t.net.undoFile, 4) != 0) status = 3;
    if (status == 0) status = WritePoolBlock(t.net.undoFile, 0, 4, 0, b);
  }
  // The chains the restored records point to are theirs again.
  if (status == 0) {
    t.net.deferredReleases.clear();
    t.net.transactionSpoiled = 0;
  }
  NetUnlockWrite(h);
  return status;
}

void RecoverTransaction(int h) {
  TZemTable* tp = Master(h);
  if (!tp) return;
  TZemTable& t = *tp;
  if (t.transactionActive) {
    // This station's own transaction ends without its changes.
    t.transactionActive = 0;
    DropCovered(t);
    RollBackLeftOver(h, t);
    t.net.deferredReleases.clear();
    NetUnlockWrite(h);
  }
  if (t.net.changeLive || t.net.keyChangeLive || !UndoFilePending(t)) return;
  // On a shared table an outer write grant has rolled it back already.
  if (NetLockWrite(h)) {
    if (UndoFilePending(t)) RollBackLeftOver(h, t);
    NetUnlockWrite(h);
  }
}

// Under an outer write lock just granted: an undo record while this station
// has no transaction or operation open was left by a station that died in it.
// The append form is settled, unless the lock is for an append of this
// station and every append in it finished on this machine's running boot:
// the append then adds its entry to it.
void RollBackLeftOverTransaction(int h) {
  TZemTable* tp = Master(h);
  if (!tp || tp->transactionActive || tp->net.changeLive || tp->net.keyChangeLive) return;
  TZemTable& t = *tp;
  t.net.baseSynced = 0;
  if (!UndoFilePending(t)) {
    t.net.appendLogLive = 0;
    return;
  }
  if (t.net.appending && t.recordCount >= 0 && OpenUndoFile(t) == 0) {
    const int32_t size = PoolFileSize(t.net.undoFile);
    if (size >= kAppendLogHead && AppendsFinishedThisBoot(t, size)) return;
  }
  t.net.appendLogLive = 0;
  RollBackLeftOver(h, t);
}

void AbortAllTransactions() {
  for (int h = 1; h <= OpenRelationCount(); ++h) {
    TZemTable* t = Relation(h);
    if (t && t->transactionActive && MasterRelation(h) == h) RecoverTransaction(h);
  }
}

// ---- single record operations ----

int16_t BeginRecordChange(int h, const int32_t* records, int count) {
  TZemTable* tp = Master(h);
  if (!tp || !tp->tableFile || tp->recordLength <= 0 || tp->recordCount < 0) return 0;
  TZemTable& t = *tp;
  if (t.transactionActive) {
    // The entries the operation appends from here on undo it alone.
    if (t.net.transactionSpoiled) return 3;
    int32_t end = OpenUndoFile(t) == 0 ? PoolFileSize(t.net.undoFile) : -1;
    if (end < 4 || PoolStatus() != 0) return 3;
    t.net.changeMark = end;
    t.net.changeCount = t.recordCount;
    return 0;
  }
  if (t.net.undoBlocked) return 3;
  // The record goes over an empty undo file: appends left in it are settled.
  if (t.net.appendLogLive) RollBackLeftOverTransaction(h);
  if (t.net.undoBlocked) return 3;
  int16_t status = OpenUndoFile(t);
  if (status != 0) return status;
  int32_t entrySize = int32_t(t.recordLength) + 4;
  std::vector<uint8_t> record(4 + size_t(entrySize) * size_t(std::max(count, 0)));
  StoreI32(record.data(), t.recordCount);
  size_t at = 4;
  for (int i = 0; i < count; ++i) {
    int32_t n = records[i];
    if (n < 1 || n > t.recordCount) continue;
    int32_t offset = t.headerLength + (n - 1) * int32_t(t.recordLength);
    StoreI32(record.data() + at, offset);
    status =
        ReadPoolBlock(*t.tableFile, offset, uint16_t(t.recordLength), 0, record.data() + at + 4);
    if (status != 0) return status;
    at += size_t(entrySize);
  }
  // The table's files hold what the last operation left while the undo
  // record goes to the disk: readers of this machine may read meanwhile.
  NetPublishWrites(h);
  for (size_t done = 0; done < at && status == 0;) {
    uint16_t piece = uint16_t(std::min<size_t>(at - done, 0xF000));
    status = WritePoolBlock(t.net.undoFile, int32_t(done), piece, 0, record.data() + done);
    done += piece;
  }
  if (status == 0) status = SyncUndo(t);
  NetEndPublication(h);
  if (status != 0) {
    RetireUndoFile(t);
    return status;
  }
  record.resize(at);
  t.net.changeRecord = std::move(record);
  t.net.changeLive = 1;
  return 0;
}

bool AppendsGoToLog(int h) {
  TZemTable* tp = Master(h);
  if (!tp) return false;
  const TZemTable& t = *tp;
  uint8_t id[16];
  return t.net.shared && !t.net.remote && SyncsUndo(t) && !t.transactionActive && !t.hasMemos &&
         !t.hasBlobs && t.tableFile && t.recordLength > 0 && t.recordCount >= 0 &&
         platform::Os().BootId(id);
}

TAppendingMark::TAppendingMark(int h) : h_(MasterRelation(h)) {
  TZemTable* t = Relation(h_);
  if (t && AppendsGoToLog(h_)) {
    previous_ = t->net.appending;
    t->net.appending = 1;
  } else {
    h_ = 0;
  }
}

TAppendingMark::~TAppendingMark() {
  if (TZemTable* t = h_ ? Relation(h_) : nullptr) t->net.appending = previous_;
}

void SettleOwnAppends(int h) {
  TZemTable* tp = Master(h);
  if (!tp || !tp->net.appendLogLive) return;
  // The outer grant (or, inside a write lock held, the lock request) settles it.
  if (NetLockWrite(h)) NetUnlockWrite(h);
}

int16_t BeginAppendChange(int h, bool rebuiltAfterCrash, int32_t n, const uint8_t* image) {
  TZemTable* tp = Master(h);
  if (tp && tp->net.appending && !tp->transactionActive && tp->tableFile && tp->recordLength > 0 &&
      tp->recordCount >= 0)
    return BeginLogEntry(h, *tp, n, image);
  if (!rebuiltAfterCrash || !tp || !tp->tableFile || tp->recordLength <= 0 || tp->recordCount < 0 ||
      tp->transactionActive || tp->net.undoBlocked || SyncsUndo(*tp))
    return BeginRecordChange(h, nullptr, 0);
  TZemTable& t = *tp;
  // The undo file is opened (made) as with a written record, and stays open
  // to the close.
  if (int16_t status = OpenUndoFile(t)) return status;
  t.net.changeRecord.assign(4, 0);
  StoreI32(t.net.changeRecord.data(), t.recordCount);
  t.net.changeLive = 1;
  t.net.changeInMemory = 1;
  return 0;
}

int16_t EndRecordChange(int h) {
  TZemTable* tp = Master(h);
  if (tp) tp->net.changeMark = -1;
  if (!tp || !tp->net.changeLive) return 0;
  TZemTable& t = *tp;
  if (t.net.changeInLog) return EndLogEntry(h, t);
  if (t.net.changeInMemory) {
    t.net.changeInMemory = 0;
    t.net.changeLive = 0;
    t.net.changeRecord.clear();
    return 0;
  }
  // Every write of the operation is made: readers of this machine may read
  // while it waits for the disk.
  NetPublishWrites(h);
  int16_t status = SyncTableFiles(h, t);
  if (status == 0) status = RetireUndoFile(t);
  NetEndPublication(h);
  // A record that cannot be retired stays live: the caller rolls back.
  if (status == 0) {
    t.net.changeLive = 0;
    t.net.changeRecord.clear();
  }
  return status;
}

int16_t AbortRecordChange(int h) {
  TZemTable* tp = Master(h);
  if (!tp) return 0;
  TZemTable& t = *tp;
  if (t.transactionActive) {
    // The operation is undone alone; when that fails, the transaction's own
    // record still restores everything at its rollback, and nothing else
    // may end it.
    if (t.net.changeMark < 0) return 0;
    int16_t status = RollBackToMark(h, t);
    if (status != 0) t.net.transactionSpoiled = 1;
    return status;
  }
  if (!t.net.changeLive) return 0;
  if (t.net.changeInLog) return AbortLogEntry(h, t);
  t.net.changeLive = 0;
  t.net.changeInMemory = 0;
  // A retire whose sync failed may have emptied the file already: the
  // record is written again from its copy. The table as it was reaches the
  // disk before the record that restores it is retired.
  std::vector<uint8_t> record = std::move(t.net.changeRecord);
  t.net.changeRecord.clear();
  int16_t status = OpenUndoFile(t);
  for (size_t done = 0; done < record.size() && status == 0;) {
    uint16_t piece = uint16_t(std::min<size_t>(record.size() - done, 0xF000));
    status = WritePoolBlock(t.net.undoFile, int32_t(done), piece, 0, record.data() + done);
    done += piece;
  }
  if (status == 0) status = RollBackUndoFile(h, t, false);
  if (status == 0) status = SyncTableFiles(h, t);
  if (status == 0) status = RetireUndoFile(t);
  if (status != 0) t.net.undoBlocked = 1;
  return status;
}

int16_t BeginKeyChange(int h, int slot) {
  TZemTable* tp = Master(h);
  TIndexSlot* s = IndexSlot(h, slot);
  if (!tp || !s || !s->tree || slot < 1 || slot > kMaxIndexSlot) return 0;
  TZemTable& t = *tp;
  TNetRelation& n = t.net;
  if (t.transactionActive) {
    // The entries the operation appends from here on undo it alone.
    if (n.transactionSpoiled) return 3;
    int32_t end = OpenUndoFile(t) == 0 ? PoolFileSize(n.undoFile) : -1;
    if (end < 4 || PoolStatus() != 0) return 3;
    n.changeMark = end;
    n.keyUndoEnd = end;
  } else {
    if (n.undoBlocked) return 3;
    n.keyUndoEnd = 0;
  }
  n.keyUndoSize.fill(-1);
  n.keyUndoSaved.clear();
  n.changeRecord.clear();
  n.keyChangeLive = 1;
  s->tree->file.guard = SaveKeyImage;
  s->tree->file.guardContext = KeyGuardContext(h, slot);
  return 0;
}

int16_t EndKeyChange(int h, int slot) {
  TZemTable* tp = Master(h);
  if (!tp || !tp->net.keyChangeLive) return 0;
  TZemTable& t = *tp;
  int16_t status = 0;
  if (!t.transactionActive && t.net.keyUndoEnd > 0) {
    TIndexSlot* s = IndexSlot(h, slot);
    if (SyncsUndo(t) && s && s->tree) status = SyncPool(s->tree->file);
    // A record that cannot be retired stays live: the caller rolls back.
    if (status == 0) status = RetireUndoFile(t);
  }
  if (status == 0) {
    EndKeyGuards(h, t);
    t.net.changeMark = -1;
    t.net.changeRecord.clear();
  }
  return status;
}

int16_t AbortKeyChange(int h, int slot) {
  (void)slot;
  TZemTable* tp = Master(h);
  if (!tp || !tp->net.keyChangeLive) return 0;
  TZemTable& t = *tp;
  TNetRelation& n = t.net;
  EndKeyGuards(h, t);
  int16_t status = 0;
  if (t.transactionActive) {
    const int32_t mark = n.changeMark;
    n.changeMark = -1;
    status = mark >= 4 ? RollBackKeyImages(h, t, mark, false) : int16_t(3);
    if (status == 0) {
      if (TruncateUndo(n.undoFile, mark) != 0) status = 3;
    }
    if (status != 0) n.transactionSpoiled = 1;
    return status;
  }
  if (n.keyUndoEnd == 0) {
    // Nothing reached the file: the tree forgets what it holds beyond it.
    ReloadKeyTrees(h);
    return 0;
  }
  // A retire whose sync failed may have emptied the file already: the
  // record is written again from its copy.
  std::vector<uint8_t> record = std::move(n.changeRecord);
  n.changeRecord.clear();
  status = OpenUndoFile(t);
  if (status == 0) status = WriteUndoBytes(t, 0, record);
  if (status == 0) status = RollBackKeyImages(h, t, 0, false);
  if (status == 0) status = RetireUndoFile(t);
  if (status != 0) n.undoBlocked = 1;
  return status;
}

bool UndoFilePending(TZemTable& t) {
  if (t.net.undoFile.registered) return PoolFileSize(t.net.undoFile) > 0;
  // One stat: the path where a station of this engine makes the undo file
  // is resolved once (a case-insensitive look-up may read the whole
  // directory); other spellings are found at the next open.
  if (t.net.undoPath.empty()) t.net.undoPath = platform::NativeFileName(UndoFileName(t).view());
  struct stat st;
  if (platform::Os().Stat(t.net.undoPath, &st) == 0) return st.st_size > 0;
  return FileExistsStr(UndoFileName(t)) && OpenUndoFile(t) == 0 && PoolFileSize(t.net.undoFile) > 0;
}

void CloseUndoFile(int h) {
  TZemTable* tp = Relation(h);
  if (!tp || MasterRelation(h) != h) return;
  TZemTable& t = *tp;
  bool empty = t.net.undoFile.registered && PoolFileSize(t.net.undoFile) == 0;
  if (t.net.undoFile.registered) ClosePoolFile(t.net.undoFile, false);
  // A shared table's last station erases it with the station file.
  if (empty && !t.net.shared) EraseFileForced(UndoFileName(t));
}

bool SyncsEachWrite(const TZemTable& t) {
  TUndoSync mode = Net().undoSync;
  return mode == TUndoSync::kAlways || (mode == TUndoSync::kShared && t.net.shared);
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
  if (!tp) return false;
  TZemTable& t = *tp;
  if (t.transactionActive) {
    t.net.deferredReleases.emplace_back(file, start);
    return true;
  }
  // A table whose writes are not synced as they happen (an exclusive one by
  // default, every one with the durability setting off) keeps a chain that
  // the records on the disk may still name until the close; one written
  // since the file was last synced goes at once.
  if (SyncsEachWrite(t)) return false;
  const int64_t blockSize = file == 1 ? 256 : (t.blobBlockSize > 0 ? t.blobBlockSize : 256);
  const int64_t syncedEnd = file == 1 ? t.net.memoSyncedEnd : t.net.blobSyncedEnd;
  if (syncedEnd >= 0 && int64_t(start) * blockSize >= syncedEnd) return false;
  t.net.unsyncedReleases.emplace_back(file, start);
  return true;
}

bool ReleaseHeldBackChains(int h) {
  TZemTable* tp = Master(h);
  if (!tp || tp->net.unsyncedReleases.empty() || tp->recordCount < 0) return false;
  TZemTable& t = *tp;
  auto syncIfWritten = [](const std::shared_ptr<TPoolFile>& f) {
    return f && f->registered && f->unsynced ? SyncPoolFile(*f) : int16_t(0);
  };
  // As at the close: an undo record first, the new chains before the records
  // that name them, the records that dropped the held chains before these
  // are freed. Only syncs: a crash finds nothing that it could not have
  // found without them.
  if (t.net.undoFile.registered && t.net.undoFile.unsynced && SyncPoolFile(t.net.undoFile) != 0)
    return false;
  if (syncIfWritten(t.memoFile) != 0 || syncIfWritten(t.blobFile) != 0) return false;
  if (!t.tableFile || !t.tableFile->registered || syncIfWritten(t.tableFile) != 0) return false;
  auto releases = std::move(t.net.unsyncedReleases);
  t.net.unsyncedReleases.clear();
  if (Net().releaseBlockChain)
    for (auto& [file, start] : releases) Net().releaseBlockChain(h, file, start);
  // The chains written from here on begin behind the synced ends.
  auto syncedEnd = [&](const std::shared_ptr<TPoolFile>& f) {
    if (!f || !f->registered || syncIfWritten(f) != 0) return int64_t(-1);
    const int64_t size = PoolFileSize64(*f);
    return PoolStatus() == 0 ? size : int64_t(-1);
  };
  t.net.memoSyncedEnd = syncedEnd(t.memoFile);
  t.net.blobSyncedEnd = syncedEnd(t.blobFile);
  return true;
}

void QueueChainRelease(int h, uint8_t file, int32_t start) {
  TZemTable* tp = Master(h);
  if (!tp || start <= 0) return;
  tp->net.pendingReleases.emplace_back(file, start);
}

void InstallJournalIntoNet(NetState& s) {
  s.recoverTransaction = RecoverTransaction;
  s.rollBackLeftOverTransaction = RollBackLeftOverTransaction;
}

// ---- batches of bulk work ----

namespace {

// Operations a batch holds at most, and the bytes of images its undo record
// may take at its begin (two images an operation: the record written and the
// one a deletion cuts off the end).
constexpr int32_t kBatchOperations = 500;
constexpr int64_t kBatchImageBytes = 4 << 20;

}  // namespace

TWriteBatches::TWriteBatches(int h) : h_(MasterRelation(h)) {
  TZemTable* t = Relation(h_);
  if (!t || t->transactionActive || t->recordCount < 0 || t->recordLength <= 0 || !t->tableFile ||
      !(t->net.shared || SyncsEachWrite(*t)))
    return;
  serial_ = t->serial;
  active_ = true;
  const int64_t perOperation = 2 * (int64_t(t->recordLength) + 4);
  size_ = int32_t(std::clamp<int64_t>(kBatchImageBytes / perOperation, 1, kBatchOperations));
}

TWriteBatches::~TWriteBatches() {
  End();
}

int16_t TWriteBatches::Begin(const std::vector<int32_t>& records) {
  if (!active_ || open_) return 0;
  TZemTable* t = Relation(h_);
  if (!t || t->serial != serial_) return 6;
  if (int16_t s = BeginTransaction(h_); s != 0) return s;
  if (int16_t s = CoverUndoImages(h_, records); s != 0) {
    // Nothing was written yet: the empty transaction ends.
    CommitTransaction(h_);
    return s;
  }
  open_ = true;
  held_ = 0;
  return 0;
}

int16_t TWriteBatches::Done() {
  if (!open_) return 0;
  return ++held_ >= size_ ? End() : int16_t(0);
}

int16_t TWriteBatches::End() {
  if (!open_) return 0;
  open_ = false;
  TZemTable* t = Relation(h_);
  if (!t || t->serial != serial_ || !t->transactionActive) return 0;
  CommitTransaction(h_);
  if (!t->transactionActive) return 0;
  // Neither kept nor left open: the batch goes back as a whole.
  if (RollbackTransaction(h_) == 0) CommitTransaction(h_);
  lost_ += held_;
  ReportEngineError(3, t->fileName);
  return 3;
}

bool TransactionOpen(int h) {
  TZemTable* tp = Master(h);
  return tp && tp->transactionActive;
}

}  // namespace zem
