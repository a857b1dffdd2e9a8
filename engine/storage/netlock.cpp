#include "engine/storage/netlock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "engine/base/bytes.h"
#include "engine/base/common.h"
#include "engine/base/fileutil.h"
#include "engine/base/lowfiles.h"
#include "engine/base/uppercas.h"
#include "engine/storage/lock_waits.h"
#include "engine/storage/netlock_internal.h"
#include "engine/storage/storage_context.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "platform/osfiles.h"
#include "platform/paths.h"

namespace zem {

using namespace netlock_detail;

namespace {

enum LockKind { kSharedWait = 0, kWriteWait = 1, kWriteTry = 2, kExclusiveTry = 3, kSharedTry = 4 };

bool IsSharedKind(int kind) {
  return kind == kSharedWait || kind == kSharedTry;
}

// ---- pauses ----

void RandomPause(int32_t min, int32_t span) {
  NetState& s = Net();
  int32_t extra = span > 0 ? int32_t(s.random() % uint32_t(span)) : 0;
  DelayMilliseconds(Scaled(min + extra));
}

}  // namespace

// ---- waking the stations of this machine (netlock.h) ----

namespace netlock_detail {

// After this station changed what kind names (released the header lock;
// published its writes or released the write lock): raises the sequence,
// which the stations of this machine that spin before they register see at
// once, and wakes those that registered and sleep. A station without the
// segment wakes none; their waits run out as plain pauses, as they do beside
// stations of other engines.
void WakeWaiters(const TNetRelation& n, WakeKind kind) {
  if (!n.changeRing) return;
  uint32_t* sequence = WakeSequence(n.changeRing, kind);
  // The change (a system call) before the raise, the raise (a full barrier)
  // before the look at the waiters: a waiter that registered after this look
  // finds the change at its own next look, or the raised sequence keeps it
  // from sleeping.
  WakeWord(sequence).fetch_add(1, std::memory_order_seq_cst);
  if (WakeWord(sequence + 1).load(std::memory_order_seq_cst) == 0) return;
  platform::WakeSharedWord(sequence);
}

}  // namespace netlock_detail

namespace {

// What a waiting station looks for in the header.
struct THeaderLook {
  int8_t lockState = 0;
  uint8_t upgraders = 0;
  uint8_t region[3] = {};
};

THeaderLook LookAtMappedHeader(const TNetRelation& n) {
  std::atomic_thread_fence(std::memory_order_acquire);
  const volatile uint8_t* p = n.headerMap;
  THeaderLook look;
  look.lockState = int8_t(p[5]);
  look.upgraders = p[12];
  look.region[1] = p[13];
  look.region[2] = p[14];
  return look;
}

// A wait of a lock or region request: a random pause of min + span at most.
// On a local drive it watches the header through the mapping and ends as soon
// as ready() finds there what the request waits for, answering true; the
// request then tries again under the header lock. A network drive, where the
// mapping would not see other machines' writes, pauses in full (false).
template <class Ready>
bool WatchHeader(TNetRelation& n, int32_t min, int32_t span, Ready&& ready) {
  if (n.remote || !MapStationHeader(n)) {
    RandomPause(min, span);
    return false;
  }
  NetState& s = Net();
  int32_t extra = span > 0 ? int32_t(s.random() % uint32_t(span)) : 0;
  const auto end =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(Scaled(min + extra));
  // Every change of the header ends with a release of the header lock,
  // which wakes this wait; a pause that ran out lengthens the next one.
  TWakeWait wake(n, kHeaderWake);
  for (int round = 0;;) {
    if (ready(LookAtMappedHeader(n))) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    if (!wake.ShortPauseOf(round)) ++round;
  }
}

// ---- files ----

std::string NativeOf(const TPoolFile& f) {
  return platform::NativeFileName(f.file.name);
}

// Opens a station or move file (open mode 0x42); a missing file is created
// with O_EXCL so that a racing station never empties the other's file.
int16_t OpenOrCreateShared(TPoolFile& f, const ShortStr& name) {
  int16_t status = OpenPoolFile(f, name, kOpenReadWriteDenyNone);
  if (status == 0) return 0;
  std::string path = platform::NativeFileName(name.view());
  int fd = platform::Os().Open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  // A segment left behind by an earlier file of the same inode tells nothing
  // of this one.
  if (fd >= 0) EraseChangeRing(fd);
  if (fd >= 0) platform::Os().Close(fd);
  return OpenPoolFile(f, name, kOpenReadWriteDenyNone);
}

// True when the descriptor still names the file at its path. The station
// file is only ever erased, never replaced by a rename: on a local file
// system a file that still has a link is the one at the path. A network file
// system may not report the links of a file another machine erased, so there
// the path is looked up.
bool StillSameFile(TPoolFile& f, bool remote) {
  struct stat a, b;
  if (platform::Os().Fstat(f.file.handle, &a) != 0) return false;
  if (!remote) return a.st_nlink > 0;
  if (platform::Os().Stat(NativeOf(f), &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Entries this far into the file come with the header in one read.
constexpr int32_t kSeenSpan = 1024;

// Reads the header and (once registered) this station's entry into the seen
// copies, with one call where the entry lies near the header; bytes the file
// does not reach read as zeros. Leaves the copies invalid when a read fails.
void ReadSeen(TZemTable& t) {
  TNetRelation& n = t.net;
  n.seenValid = 0;
  n.seenEntryAt = 0;
  const int fd = n.stationFile.file.handle;
  const int32_t entry = n.shared && n.entryOffset >= kStationHeaderSize ? n.entryOffset : 0;
  uint8_t b[kSeenSpan] = {};
  const int32_t span = entry > 0 && entry + kStationEntrySize <= kSeenSpan
                           ? entry + kStationEntrySize
                           : kStationHeaderSize;
  if (platform::Os().Pread(fd, b, size_t(span), 0) < 0) return;
  std::memcpy(n.seenHeader.data(), b, kStationHeaderSize);
  if (entry > 0) {
    if (span > kStationHeaderSize) {
      std::memcpy(n.seenEntry.data(), b + entry, kStationEntrySize);
    } else {
      n.seenEntry.fill(0);
      if (platform::Os().Pread(fd, n.seenEntry.data(), kStationEntrySize, entry) < 0) return;
    }
    n.seenEntryAt = entry;
  }
  n.seenValid = 1;
}

// Writes bytes at offset of the station file, only those that differ from
// the seen copy (when it covers them), and updates the copy.
bool WriteStationBytes(TZemTable& t, int32_t offset, const uint8_t* bytes, int count) {
  TNetRelation& n = t.net;
  uint8_t* seen = nullptr;
  if (n.seenValid && n.headerNesting > 0) {
    if (offset == 0 && count == kStationHeaderSize)
      seen = n.seenHeader.data();
    else if (offset == n.seenEntryAt && n.seenEntryAt > 0 && count == kStationEntrySize)
      seen = n.seenEntry.data();
  }
  int from = 0, to = count;
  if (seen) {
    while (from < count && seen[from] == bytes[from]) ++from;
    if (from == count) return true;
    while (to > from && seen[to - 1] == bytes[to - 1]) --to;
  }
  if (WritePoolBlock(t.net.stationFile, offset + from, uint16_t(to - from), 0, bytes + from) != 0) {
    if (seen) n.seenValid = 0;
    return false;
  }
  if (seen) std::memcpy(seen + from, bytes + from, size_t(to - from));
  return true;
}

bool ReadHeader(TZemTable& t, TStationFileHeader& h) {
  if (t.net.seenValid && t.net.headerNesting > 0) {
    h = DecodeStationHeader(t.net.seenHeader.data());
    return true;
  }
  uint8_t b[kStationHeaderSize] = {};
  int32_t size = PoolFileSize(t.net.stationFile);
  if (PoolStatus() != 0) return false;
  uint16_t n = uint16_t(std::min<int32_t>(size, kStationHeaderSize));
  if (n > 0 && ReadPoolBlock(t.net.stationFile, 0, n, 0, b) != 0) return false;
  h = DecodeStationHeader(b);
  return true;
}

// Marks this station as waiting to upgrade (under the header lock).
void MarkUpgrading(TZemTable& t) {
  TNetRelation& n = t.net;
  if (n.upgrading || PinPoolFile(n.stationFile) != 0) return;
  if (platform::LockRange(n.stationFile.file.handle,
                          kUpgradingBase + (EntryIndexOf(n.entryOffset) - 1), 1) == 0)
    n.upgrading = 1;
  else
    UnpinPoolFile(n.stationFile);
}

void UnmarkUpgrading(TZemTable& t) {
  TNetRelation& n = t.net;
  if (!n.upgrading) return;
  n.upgrading = 0;
  if (n.stationFile.open)
    platform::UnlockRange(n.stationFile.file.handle,
                          kUpgradingBase + (EntryIndexOf(n.entryOffset) - 1), 1);
  UnpinPoolFile(n.stationFile);
}

void ReleaseLiveness(TZemTable& t) {
  TNetRelation& n = t.net;
  if (!n.livenessHeld) return;
  n.livenessHeld = 0;
  if (n.stationFile.open)
    platform::UnlockRange(n.stationFile.file.handle,
                          kLivenessBase + (EntryIndexOf(n.entryOffset) - 1), 1);
  UnpinPoolFile(n.stationFile);
}

// Lets go of the published byte before this station writes again.
void EndPublication(TNetRelation& n) {
  if (!n.published) return;
  n.published = 0;
  if (n.stationFile.open) platform::UnlockRange(n.stationFile.file.handle, kPublishedAt, 1);
  UnpinPoolFile(n.stationFile);
}

}  // namespace

namespace netlock_detail {

int32_t EntryCount(TZemTable& t) {
  int32_t size = PoolFileSize(t.net.stationFile);
  return size <= kStationHeaderSize ? 0 : (size - kStationHeaderSize) / kStationEntrySize;
}

bool ReadEntryAt(TZemTable& t, int32_t offset, TStationEntry& e) {
  const TNetRelation& n = t.net;
  if (n.seenValid && n.headerNesting > 0 && n.seenEntryAt > 0 && offset == n.seenEntryAt) {
    e = DecodeStationEntry(n.seenEntry.data());
    return true;
  }
  uint8_t b[kStationEntrySize] = {};
  int32_t size = PoolFileSize(t.net.stationFile);
  if (offset + kStationEntrySize <= size &&
      ReadPoolBlock(t.net.stationFile, offset, kStationEntrySize, 0, b) != 0)
    return false;
  e = DecodeStationEntry(b);
  return true;
}

bool WriteEntryAt(TZemTable& t, int32_t offset, const TStationEntry& e) {
  uint8_t b[kStationEntrySize];
  EncodeStationEntry(e, b);
  return WriteStationBytes(t, offset, b, kStationEntrySize);
}

// True when the station of entry k (1-based) is alive: it holds its byte.
bool EntryAlive(TZemTable& t, int k) {
  int fd = PoolFileDescriptor(t.net.stationFile);
  return fd >= 0 && platform::RangeLockedByOther(fd, kLivenessBase + (k - 1), 1);
}

}  // namespace netlock_detail

// ---- the relation's station state ----

namespace {

// The header mapping of lock-free reads and the segment go with the file
// they belong to.
void DropHeaderMap(TNetRelation& n) {
  if (n.headerMap) platform::Os().Munmap(const_cast<uint8_t*>(n.headerMap), kStationHeaderSize);
  n.headerMap = nullptr;
  if (n.changeRing) platform::Os().Munmap(n.changeRing, kSegmentBytes);
  n.changeRing = nullptr;
  n.changeRingFailed = 0;
}

void CloseNetFiles(TZemTable& t) {
  TNetRelation& n = t.net;
  DropHeaderMap(n);
  n.livenessHeld = 0;
  n.upgrading = 0;
  n.regionsShown = 0;
  n.published = 0;
  n.countsPending = 0;
  if (n.stationFile.registered) ClosePoolFile(n.stationFile, false);
  if (n.moveFile.registered) ClosePoolFile(n.moveFile, false);
  if (n.undoFile.registered) ClosePoolFile(n.undoFile, false);
  n.headerNesting = 0;
  n.seenValid = 0;
}

void SyncIfRegistered(const std::shared_ptr<TPoolFile>& f) {
  if (f && f->registered) {
    int fd = PoolFileDescriptor(*f);
    if (fd >= 0) platform::SyncFileData(fd);
  }
}

void DropCacheIfRegistered(const std::shared_ptr<TPoolFile>& f) {
  if (f && f->open) platform::DropFileCache(f->file.handle);
}

}  // namespace

namespace netlock_detail {

// Another station changed the table: forget what this station has cached and
// let the record layer catch up.
void ReactToChange(int h, TZemTable& t, const TStationFileHeader& hd) {
  NetState& s = Net();
  // The index page caches keep what the missed writes left alone, when every
  // raise since the counter last seen told its pages and no attempt that
  // did not stand may have filled the caches meanwhile.
  // The index pages that lock-free reads which did not stand read from the
  // files may be torn: they go first, whatever table they belong to.
  BtreeState& bt = StorageCtx().btrees;
  if (bt.pageReadsOverflow)
    BtreeReleaseAllPages();
  else
    for (const auto& [tree, page] : bt.pageReads) BtreeForgetPage(tree, page);
  bt.pageReads.clear();
  bt.pageReadsOverflow = false;
  // A station that holds the write lock (granted now, or taken over from a
  // dead writer) keeps nothing across other stations' writes on the ring's
  // word, whatever the ring tells: any process of the user may write it, and
  // the work of this catch-up (cursors moved off records deleted elsewhere,
  // the current record found again) and the writes after it read the files.
  std::vector<TIndexFileChange> changes;
  const bool unchanged = hd.modificationCounter == t.net.lastCounter;
  const bool told = !t.net.cachedNothingSure && s.lockFreeReads && !t.net.remote &&
                    (unchanged || t.net.writeNesting <= 0) &&
                    ReadToldChanges(t.net, t.net.lastCounter, hd.modificationCounter, changes);
  (told ? s.catchUpsKeeping : s.catchUpsDropping)++;
  t.net.lastCounter = hd.modificationCounter;
  t.net.staleCaches = 0;
  t.net.cachedNothingSure = 0;
  for (TRecordCacheEntry& e : t.recordCache) e.recordNo = 0;
  if (t.net.remote) {
    DropCacheIfRegistered(t.tableFile);
    DropCacheIfRegistered(t.memoFile);
    DropCacheIfRegistered(t.blobFile);
  }
  const auto* outerChanges = s.catchUpChanges;
  const int outerRelation = s.catchUpRelation;
  s.catchUpChanges = told ? &changes : nullptr;
  s.catchUpRelation = h;
  if (s.remoteModification)
    s.remoteModification(h, hd.modificationCounter, hd.recordCount, hd.indexCount);
  else if (StorageCtx().tables.onRemoteModification)
    StorageCtx().tables.onRemoteModification(h);
  s.catchUpChanges = outerChanges;
  s.catchUpRelation = outerRelation;
}

}  // namespace netlock_detail

namespace {

// Under the header lock, before a raise of the counter: the counts that
// PublishCounts left to it (the write lock held), in a write of their own,
// so that a station that finds the raised counter finds them too.
void WritePendingCounts(TZemTable& t, TStationFileHeader& hd) {
  if (!t.net.countsPending) return;
  hd.recordCount = t.recordCount;
  hd.indexCount = uint8_t(t.indexCount);
  if (WriteStationHeader(t, hd)) t.net.countsPending = 0;
}

void ShowLockMessage(TZemTable& t) {
  NetState& s = Net();
  ShortStr text = t.fileName;
  text += std::string_view(" ist momentan gesperrt.\r\nSperre durch ");
  text += s.lastLockUser;
  text += std::string_view(" (");
  text += std::string_view(std::to_string(s.lastLockAlive));
  text += std::string_view(").\r\nBitte warten...");
  if (s.lockMessage) s.lockMessage(text);
}

// Normalises a directory or list item for the prefix compare: stored forms
// resolved, German upper case.
ShortStr PathKey(std::string_view path) {
  ShortStr key(platform::NormalizeStoredPath(path));
  UpperStrGerman(key);
  return key;
}

bool AcquireLock(int h, int kind);
void ReleaseLock(int h, bool write);
void SettlePendingReleases(int h, TZemTable& t);

int HandleOf(const TZemTable& t) {
  for (int h = 1; h <= OpenRelationCount(); ++h)
    if (Relation(h) == &t) return h;
  return 0;
}

}  // namespace

// ---- byte forms ----

void EncodeStationHeader(const TStationFileHeader& h, uint8_t out[kStationHeaderSize]) {
  StoreI32(out, h.recordCount);
  out[4] = h.indexCount;
  out[5] = uint8_t(h.lockState);
  StoreI32(out + 6, h.modificationCounter);
  out[10] = h.stations;
  out[11] = h.waiting;
  out[12] = h.upgraders;
  out[13] = h.region[1];
  out[14] = h.region[2];
}

TStationFileHeader DecodeStationHeader(const uint8_t in[kStationHeaderSize]) {
  TStationFileHeader h;
  h.recordCount = LoadI32(in);
  h.indexCount = in[4];
  h.lockState = int8_t(in[5]);
  h.modificationCounter = LoadI32(in + 6);
  h.stations = in[10];
  h.waiting = in[11];
  h.upgraders = in[12];
  h.region[1] = in[13];
  h.region[2] = in[14];
  return h;
}

void EncodeStationEntry(const TStationEntry& e, uint8_t out[kStationEntrySize]) {
  std::memset(out, 0, kStationEntrySize);
  StoreI32(out, e.stationId);
  int n = std::min(e.user.len(), 12);
  out[4] = uint8_t(n);
  std::memcpy(out + 5, e.user.data(), size_t(n));
  out[17] = e.active;
  out[18] = e.region;
  out[19] = uint8_t(e.lock);
  StoreI32(out + 20, e.alive);
  StoreI32(out + 24, e.editedRecord);
}

TStationEntry DecodeStationEntry(const uint8_t in[kStationEntrySize]) {
  TStationEntry e;
  e.stationId = LoadI32(in);
  e.user.assign(std::string_view(reinterpret_cast<const char*>(in + 5), std::min<int>(in[4], 12)));
  e.active = in[17];
  e.region = in[18];
  e.lock = int8_t(in[19]);
  e.alive = LoadI32(in + 20);
  e.editedRecord = LoadI32(in + 24);
  return e;
}

// ---- parameters ----

void DefaultLockMessageProc(const ShortStr&) {}

void InitNetUnit(NetState& s) {
  s.lockMessage = DefaultLockMessageProc;
  s.isRemoteDirectory = platform::IsRemoteDirectory;
  s.random.seed(uint32_t(getpid()) * 2654435761u ^
                uint32_t(std::chrono::steady_clock::now().time_since_epoch().count()));
}

void ApplyNetParams(int32_t stationId, const ShortStr& userName, const ShortStr& sharedList,
                    const ShortStr& workDirectory, const ShortStr& readOnlyList) {
  NetState& s = Net();
  s.stationId = stationId;
  s.userName.assign(userName.view().substr(0, 20));
  s.sharedList = sharedList;
  s.readOnlyList = readOnlyList;
  s.workDirectory = workDirectory;
  if (!s.workDirectory.empty()) {
    platform::Os().Mkdir(platform::NativeFileName(s.workDirectory.view()), 0777);
    uint8_t last = s.workDirectory.at(s.workDirectory.len());
    if (last != '/' && last != '\\') s.workDirectory += '/';
  }
}

const ShortStr& NetUserName() {
  return Net().userName;
}

void SetNetTimeScale(int32_t percent) {
  Net().timeScalePercent = std::max<int32_t>(percent, 1);
}

// ---- names ----

int MasterRelation(int h) {
  for (int steps = 0; steps < kMaxRelations; ++steps) {
    TZemTable* t = Relation(h);
    if (!t || t->aliasOf == 0 || t->aliasOf == h) return h;
    h = t->aliasOf;
  }
  return h;
}

ShortStr CompanionFileName(const TZemTable& t, const char* ext, const char* relExt) {
  std::string_view file = t.fileName.view();
  size_t dot = file.find('.');
  ShortStr bare(file.substr(0, dot));
  UpperStrGerman(bare);
  ShortStr fileExt(dot == std::string_view::npos ? std::string_view() : file.substr(dot));
  UpperStrGerman(fileExt);
  ShortStr name = t.directory;
  name += bare;
  name += std::string_view(fileExt == ".REL" ? relExt : ext);
  return name;
}

ShortStr StationFileName(const TZemTable& t) {
  return CompanionFileName(t, ".NET", ".RNT");
}

ShortStr MoveFileName(const TZemTable& t) {
  return CompanionFileName(t, ".MOV", ".RMV");
}

ShortStr UndoFileName(const TZemTable& t) {
  return CompanionFileName(t, ".TRA", ".TRA");
}

bool NetPathListMatches(const ShortStr& list, const ShortStr& directory, bool allowAuto) {
  if (list.len() <= 1) return false;
  ShortStr dir = PathKey(directory.view());
  std::string_view rest = list.view();
  while (!rest.empty()) {
    size_t cut = rest.find_first_of(" ,;");
    std::string_view item = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    if (item.empty()) continue;
    ShortStr key = PathKey(item);
    if (allowAuto && ShortStr(item).len() == 4) {
      ShortStr upper(item);
      UpperStrGerman(upper);
      if (upper == "AUTO") {
        auto remote = Net().isRemoteDirectory;
        if (remote && remote(platform::NativeFileName(directory.view()))) return true;
        continue;
      }
    }
    if (dir.view().substr(0, size_t(key.len())) == key.view()) return true;
  }
  return false;
}

// ---- header mutex ----

bool LockStationHeader(TZemTable& t, TStationFileHeader* header) {
  TNetRelation& n = t.net;
  // About 200 ms of short pauses (6 below a millisecond, then whole ones);
  // a pause that the holder's release woke does not count.
  constexpr int kShortHeaderRounds = 200;
  int busyRounds = 0;
  // Local holders keep the header for moments: a waiting station spins,
  // then sleeps until the holder's release wakes it (TWakeWait), or for short
  // pauses.
  std::optional<TWakeWait> wake;
  if (n.headerNesting == 0) {
    for (;;) {
      if (!n.stationFile.registered || PinPoolFile(n.stationFile) != 0) {
        ReportEngineError(110, t.fileName);
        return false;
      }
      int status = platform::LockRange(n.stationFile.file.handle, 0, kStationHeaderSize);
      if (status == 33) {
        UnpinPoolFile(n.stationFile);
        if (!n.remote && busyRounds < kShortHeaderRounds) {
          // The wait takes the sequence, then the lock is tried once more:
          // a release after that raises the sequence and ends the pause.
          if (!wake) {
            wake.emplace(n, kHeaderWake);
            if (wake->Wakeable()) continue;
          }
          if (!wake->ShortPauseOf(busyRounds)) ++busyRounds;
        } else {
          RandomPause(Net().timing.headerPauseMin, Net().timing.headerPauseSpan);
        }
        continue;
      }
      if (status != 0) {
        UnpinPoolFile(n.stationFile);
        ReportEngineError(110, t.fileName);
        return false;
      }
      if (StillSameFile(n.stationFile, n.remote != 0)) break;
      // The last station erased the file while this one waited: take the
      // file that now has the name (or make it).
      platform::UnlockRange(n.stationFile.file.handle, 0, kStationHeaderSize);
      wake.reset();
      DropHeaderMap(n);
      ClosePoolFile(n.stationFile, false);
      n.livenessHeld = 0;
      n.upgrading = 0;
      n.regionsShown = 0;
      if (OpenOrCreateShared(n.stationFile, StationFileName(t)) != 0) {
        ReportEngineError(110, t.fileName);
        return false;
      }
    }
  }
  if (n.headerNesting++ == 0) ReadSeen(t);
  if (header && !ReadHeader(t, *header)) *header = TStationFileHeader();
  return true;
}

void UnlockStationHeader(TZemTable& t) {
  TNetRelation& n = t.net;
  if (n.headerNesting <= 0) {
    n.headerNesting = 0;
    return;
  }
  if (--n.headerNesting > 0) return;
  n.seenValid = 0;
  // A failed unlock would keep every other station out of the header: it is
  // tried again at once (and the next take of this station releases it).
  bool unlocked = false;
  for (int tries = 0; tries < 3 && n.stationFile.open && !unlocked; ++tries)
    unlocked = platform::UnlockRange(n.stationFile.file.handle, 0, kStationHeaderSize) == 0;
  if (!unlocked) ReportEngineError(110, t.fileName);
  // Stations waiting for the header or for a change of it look now.
  if (unlocked) WakeWaiters(n, kHeaderWake);
  UnpinPoolFile(n.stationFile);
  if (n.inheritedWrite) {
    // A sweep took a dead writer's lock over: roll its transaction back now
    // that the other stations can use the header again, then release.
    n.inheritedWrite = 0;
    int h = HandleOf(t);
    if (h) {
      if (auto recover = Net().recoverTransaction) recover(h);
      NetUnlockWrite(h);
    }
  }
}

bool WriteStationHeader(TZemTable& t, const TStationFileHeader& header) {
  uint8_t b[kStationHeaderSize];
  EncodeStationHeader(header, b);
  return WriteStationBytes(t, 0, b, kStationHeaderSize);
}

// ---- opening and leaving ----

bool IsSharedTable(int h) {
  TZemTable* t = Master(h);
  return t && t->net.shared;
}

int16_t NetOpenStationFiles(int h) {
  NetState& s = Net();
  TZemTable* tp = Relation(h);
  if (!tp) return s.status = kNetFailure;
  TZemTable& t = *tp;
  TNetRelation& n = t.net;
  n.shared = 0;
  n.readOnly = 0;
  n.undoPath.clear();
  s.status = kNetOk;
  s.fileStatus = 0;
  if (NetPathListMatches(s.readOnlyList, t.directory, false)) {
    n.readOnly = 1;
    return kNetOk;
  }
  if (!NetPathListMatches(s.sharedList, t.directory, true)) return kNetOk;
  if (s.stationId == 0) {
    ReportEngineError(107);
    return s.status = kNetFailure;
  }
  n.remote =
      s.isRemoteDirectory && s.isRemoteDirectory(platform::NativeFileName(t.directory.view())) ? 1
                                                                                               : 0;

  if (OpenOrCreateShared(n.stationFile, StationFileName(t)) != 0) {
    s.fileStatus = PoolStatus();
    return s.status = kNetFailure;
  }
  TStationFileHeader hd;
  if (!LockStationHeader(t, &hd)) {
    CloseNetFiles(t);
    return s.status = kNetFailure;
  }
  // The move file is opened under the header lock: no station erases it now.
  if (OpenOrCreateShared(n.moveFile, MoveFileName(t)) != 0) {
    s.fileStatus = PoolStatus();
    UnlockStationHeader(t);
    CloseNetFiles(t);
    return s.status = kNetFailure;
  }
  n.movePosition = PoolFileSize(n.moveFile);
  n.ownMoveEntries.clear();

  int32_t count = EntryCount(t);
  std::vector<TStationEntry> entries(static_cast<size_t>(count));
  for (int k = 1; k <= count; ++k) {
    TStationEntry& e = entries[size_t(k - 1)];
    if (!ReadEntryAt(t, StationEntryOffset(k), e) || e.active > 1 || e.lock < -1 || e.lock > 1) {
      UnlockStationHeader(t);
      CloseNetFiles(t);
      return s.status = kNetInvalidStationFile;
    }
  }
  // Counts that the entries contradict (a damaged or crafted file, or one
  // whose entries were lost) are taken from the entries: no station may wait
  // for holders that do not exist.
  int shared = 0, writers = 0, active = 0;
  for (const TStationEntry& e : entries) {
    if (!e.active) continue;
    ++active;
    if (e.lock > 0) ++shared;
    if (e.lock < 0) ++writers;
  }
  bool plausible = writers == 0 ? hd.lockState == shared : writers == 1 && hd.lockState == -1;
  if (!plausible) hd.lockState = writers > 0 ? -1 : ClampLockState(shared);
  if (hd.stations != active) hd.stations = uint8_t(std::min(active, 255));
  hd.stations++;
  n.lastCounter = hd.modificationCounter;

  // Pass 1: a left-over of an earlier run with this id whose station is gone
  // (a living station with the same id keeps its entry); pass 2: the first
  // free entry; else a new one at the end.
  int own = 0;
  for (int k = 1; k <= count && !own; ++k) {
    TStationEntry& e = entries[size_t(k - 1)];
    if (e.stationId != s.stationId || EntryAlive(t, k)) continue;
    own = k;
    if (e.lock != 0) {
      hd.lockState = ClampLockState(hd.lockState - e.lock);
      hd.waiting = Dec(hd.waiting);
    }
    // As for any dead writer: the other stations' caches are stale.
    if (e.lock == -1 || e.region != 0) hd.modificationCounter = NextCounter(hd.modificationCounter);
    if (e.region >= 1 && e.region <= 2) hd.region[e.region] = 0;
    if (e.active) {
      hd.stations = Dec(hd.stations);
      if (hd.stations <= 1) hd.waiting = hd.upgraders = 0;
    }
  }
  for (int k = 1; k <= count && !own; ++k)
    if (!entries[size_t(k - 1)].active && !EntryAlive(t, k)) own = k;
  if (!own) own = count + 1;
  n.entryOffset = StationEntryOffset(own);
  // A segment that a station killed as the last one left behind goes now
  // that no other station can be using it.
  if (!n.remote && !AnyOtherStationAlive(PoolFileDescriptor(n.stationFile)))
    EraseChangeRing(PoolFileDescriptor(n.stationFile));

  TStationEntry me;
  me.stationId = s.stationId;
  me.user.assign(s.userName.view().substr(0, 12));
  me.active = 1;
  me.alive = AliveValue(hd, 10);
  bool ok = WriteStationHeader(t, hd) && WriteEntryAt(t, n.entryOffset, me);
  if (ok && PinPoolFile(n.stationFile) == 0) {
    if (platform::LockRange(n.stationFile.file.handle, kLivenessBase + (own - 1), 1) == 0)
      n.livenessHeld = 1;
    else
      UnpinPoolFile(n.stationFile);
  }
  UnlockStationHeader(t);
  if (!ok) {
    CloseNetFiles(t);
    s.fileStatus = PoolStatus();
    return s.status = kNetFailure;
  }
  n.shared = 1;
  // Brings the relation up to date with other stations' changes.
  if (NetLockRead(h)) NetUnlockRead(h);
  return s.status;
}

void NetLeaveStationFile(int h) {
  TZemTable* tp = Relation(h);
  if (!tp) return;
  TZemTable& t = *tp;
  TNetRelation& n = t.net;
  n.readOnly = 0;
  if (!n.shared) return;
  NetRemoveDeadStations(h);
  TStationFileHeader hd;
  if (LockStationHeader(t, &hd)) {
    TStationEntry me;
    // A station that others removed as dead was counted out by them.
    if (ReadEntryAt(t, n.entryOffset, me) && me.active && me.stationId == Net().stationId) {
      hd.stations = Dec(hd.stations);
      // Locks and regions still held go with the station.
      if (me.lock != 0 && hd.lockState != 0) hd.lockState = ClampLockState(hd.lockState - me.lock);
      if (me.region >= 1 && me.region <= 2) hd.region[me.region] = 0;
      WriteEntryAt(t, n.entryOffset, TStationEntry());
    }
    if (hd.stations <= 1) hd.waiting = hd.upgraders = 0;
    WriteStationHeader(t, hd);
    ReleaseLiveness(t);
    if (hd.stations == 0) {
      // Erased while the header is still locked: a station waiting for it
      // sees afterwards that its descriptor no longer names the file.
      EraseChangeRing(PoolFileDescriptor(n.stationFile));
      platform::Os().Unlink(NativeOf(n.stationFile));
      platform::Os().Unlink(NativeOf(n.moveFile));
      // The undo file too, unless it holds a record to roll back.
      std::string undo = platform::NativeFileName(UndoFileName(t).view());
      struct stat st;
      if (platform::Os().Stat(undo, &st) == 0 && st.st_size == 0) platform::Os().Unlink(undo);
    }
    UnlockStationHeader(t);
  }
  CloseNetFiles(t);
  n.shared = 0;
  n.readNesting = n.writeNesting = n.editNesting = 0;
  n.releasePending = 0;
  n.regionNesting[1] = n.regionNesting[2] = 0;
  Net().readLocks &= ~(TRelationMask(1) << h);
  Net().writeLocks &= ~(TRelationMask(1) << h);
}

// ---- table locks ----

namespace {

// A waiting request that ends without the lock takes its registration back
// (waiting count, and for an upgrade the upgraders). The header lock has just
// failed, so it is tried a few times; the upgrading byte goes in any case, so
// that the sweeps no longer count this station.
void WithdrawRegistration(TZemTable& t, bool upgrade) {
  for (int tries = 0; tries < 3; ++tries) {
    if (tries > 0) RandomPause(Net().timing.headerPauseMin, Net().timing.headerPauseSpan);
    TStationFileHeader hd;
    if (!LockStationHeader(t, &hd)) continue;
    hd.waiting = Dec(hd.waiting);
    if (upgrade) hd.upgraders = Dec(hd.upgraders);
    WriteStationHeader(t, hd);
    UnmarkUpgrading(t);
    UnlockStationHeader(t);
    return;
  }
  UnmarkUpgrading(t);
}

bool AcquireLock(int h, int kind) {
  NetState& s = Net();
  TZemTable* tp = Master(h);
  if (!tp || !tp->net.shared) return true;
  TZemTable& t = *tp;
  TNetRelation& n = t.net;
  bool shared = IsSharedKind(kind);
  int16_t& nesting = shared ? n.readNesting : n.writeNesting;
  // A write is coming: readers beside this writer stop here.
  if (!shared) EndPublication(n);
  if (n.lockFreeDepth > 0) {
    // Inside a lock-free read the read locks only count; a write spoils it.
    if (shared) {
      n.lockFreeDepth++;
      return true;
    }
    n.lockFreeSpoiled = 1;
  }
  // A release that could not reach the station file is finished first; when
  // it still cannot be, a request of its kind takes the lock it left over.
  SettlePendingReleases(h, t);
  if (!n.shared) return false;
  const uint8_t pendingBit = shared ? 1 : 2;
  if (n.releasePending & pendingBit) {
    n.releasePending &= uint8_t(~pendingBit);
    return true;
  }
  if (nesting != 0 || (shared && n.writeNesting > 0)) {
    nesting++;
    // Any other write of this station inside the lock it holds settles the
    // appends it left in the undo file's append form first.
    if (!shared && n.appendLogLive && !n.appending && s.rollBackLeftOverTransaction)
      s.rollBackLeftOverTransaction(h);
    return true;
  }
  // A request that arrives through the host's idle hook while another one
  // on this table pauses is refused: it must not run table work unlocked.
  if (n.requestWaiting) return false;
  bool upgrade = (kind == kWriteWait || kind == kWriteTry) && n.readNesting > 0;
  bool registered = false;
  int attempts = 0, pauses = 0;
  TStandBack standBack(t, shared, upgrade);
  TStationFileHeader hd;
  // A wait that showed the lock message tells the host when it ends.
  struct MessageShown {
    bool shown = false;
    ~MessageShown() {
      if (shown && Net().lockMessage) Net().lockMessage(ShortStr());
    }
  } messageShown;
  std::optional<TLockWait> wait;
  auto giveUp = [&] {
    if (registered) WithdrawRegistration(t, upgrade);
    return false;
  };
  // Under the header lock: a wait in a loop of waits would never end, and
  // this station is the one of the loop that gives way.
  // It stops showing its wait before it lets go of the header lock.
  auto givesWay = [&] {
    if (!wait->GivesWay()) return false;
    wait->Withdraw();
    NoteGaveWay();
    UnlockStationHeader(t);
    PauseAfterGivingWay();
    ReportEngineError(kNetLockingError, t.fileName);
    return true;
  };
  for (;;) {
    if (!LockStationHeader(t, &hd)) return giveUp();
    s.lastAttempts = ++attempts;
    bool grant = false;
    switch (kind) {
      case kSharedWait:
      case kSharedTry:
        grant = hd.lockState >= 0;
        break;
      case kWriteWait:
      case kWriteTry:
        // An upgrade is granted when every shared holder waits to upgrade:
        // the others keep their shared lock and wait for this one's release.
        grant = hd.lockState == 0 || (hd.lockState == 1 && n.readNesting > 0) ||
                (upgrade && registered && hd.lockState > 0 && hd.upgraders == hd.lockState);
        break;
      case kExclusiveTry:
        grant = hd.lockState == 0 && hd.stations <= 1;
        break;
    }
    const bool waits = kind == kSharedWait || kind == kWriteWait;
    const bool standsBack = standBack.Now(hd, grant, waits);
    if (grant && !standsBack) break;
    if (waits && !registered) {
      hd.waiting++;
      if (upgrade) {
        hd.upgraders++;
        MarkUpgrading(t);
      }
      WriteStationHeader(t, hd);
      registered = true;
    }
    if (!waits) {
      UnlockStationHeader(t);
      return false;
    }
    // A request that stands back shows no wait: no station stands back
    // for it, nor finds it in a loop.
    if (standsBack)
      wait.reset();
    else if (!wait)
      wait.emplace(h, t, shared ? kWaitShared : kWaitWrite, upgrade);
    if (!standsBack && givesWay()) return giveUp();
    const int8_t stoodBackAt = hd.lockState;
    UnlockStationHeader(t);
    struct WaitingFlag {
      uint8_t& flag;
      explicit WaitingFlag(uint8_t& f) : flag(f) { flag = 1; }
      ~WaitingFlag() { flag = 0; }
    } waitingFlag(n.requestWaiting);
    // The host's break (the user stopped waiting): the wait ends without
    // the lock (error 110), as one that gives way.
    auto broken = [&] {
      if (!HostBreakRequested()) return false;
      ReportEngineError(kNetLockingError, t.fileName);
      return true;
    };
    NetKeepAlive();
    if (standsBack) {
      // Ends when the other station took the lock.
      if (!WatchHeader(n, s.timing.waitPauseMin, s.timing.waitPauseSpan,
                       [&](const THeaderLook& now) { return now.lockState != stoodBackAt; }))
        standBack.PauseRanOut();
    } else if (!upgrade) {
      // A wait that the header ended early (the lock looked free) is no
      // pause: the sweeps and the message count the pauses that ran out.
      const bool sharedRequest = shared;
      if (!WatchHeader(n, s.timing.waitPauseMin, s.timing.waitPauseSpan,
                       [&](const THeaderLook& now) {
                         return sharedRequest ? now.lockState >= 0 : now.lockState == 0;
                       }))
        ++pauses;
      // Dead stations are found at once by their free liveness byte; the
      // alive counters are counted down from the 11th attempt on.
      if (attempts == 1 || pauses >= 11) RemoveDeadStations(h, pauses >= 11);
      if (pauses >= 11) {
        ShowLockMessage(t);
        messageShown.shown = true;
        DelayMilliseconds(Scaled(s.timing.messagePause));
      }
      if (broken()) return giveUp();
    } else {
      // Looks count the pauses that ran out, as above.
      for (int looks = 1;;) {
        const int16_t held = n.readNesting;
        const bool early = WatchHeader(
            n, s.timing.waitPauseMin, s.timing.waitPauseSpan, [&](const THeaderLook& now) {
              return now.lockState == 0 || now.upgraders == now.lockState ||
                     (now.lockState == 1 && held > 0);
            });
        NetKeepAlive();
        if (!early && (looks == 1 || looks >= 11)) RemoveDeadStations(h, looks >= 11);
        if (!early) ++looks;
        TStationFileHeader now;
        if (!LockStationHeader(t, &now)) return giveUp();
        // Free, every holder waits to upgrade, or this station is the only
        // holder left (the sweep recounted the lock from the living entries).
        if (now.lockState == 0 || now.upgraders == now.lockState ||
            (now.lockState == 1 && n.readNesting > 0)) {
          UnlockStationHeader(t);
          break;
        }
        if (givesWay()) return giveUp();
        UnlockStationHeader(t);
      }
    }
  }
  // Granted; the header is locked.
  if (wait) wait->Granted();
  TStationEntry me;
  ReadEntryAt(t, n.entryOffset, me);
  if (hd.lockState == 0) hd.waiting = hd.upgraders = 0;
  n.savedLockState = hd.lockState;
  if (shared) {
    hd.lockState = ClampLockState(hd.lockState + 1);
    me.lock = 1;
  } else {
    hd.lockState = -1;
    me.lock = -1;
  }
  if (registered || kind == kWriteTry || kind == kExclusiveTry) hd.waiting = Dec(hd.waiting);
  if (upgrade && registered) {
    hd.upgraders = Dec(hd.upgraders);
    UnmarkUpgrading(t);
  }
  me.alive = AliveValue(hd, 10);
  WriteStationHeader(t, hd);
  if (me.active) WriteEntryAt(t, n.entryOffset, me);
  nesting++;
  n.owesTurn = 0;
  (shared ? s.readLocks : s.writeLocks) |= TRelationMask(1) << h;
  if ((s.reactToChanges && hd.modificationCounter != n.lastCounter) || n.staleCaches)
    ReactToChange(h, t, hd);
  UnlockStationHeader(t);
  // A writer does not take the ring's word for the pages it changes: those
  // kept at earlier catch-ups go too.
  if (!shared && s.dropIndexPagesKeptOnWord) s.dropIndexPagesKeptOnWord(h);
  if (!shared) n.writesTold = PoolWriteCount();
  // A transaction holds the write lock from begin to commit: an undo file
  // found now belongs to a station that died (or was removed as dead). It is
  // rolled back before this station writes, whoever swept the dead station.
  if (!shared && s.rollBackLeftOverTransaction) s.rollBackLeftOverTransaction(h);
  return true;
}

// The station file's part of a release (the nesting count is 1): the header,
// then the own entry, under the header lock. A release whose header lock or
// header write fails stays pending: the lock stays counted here as the file
// still counts it, and the next request of this station finishes it
// (SettlePendingReleases).
void FinishRelease(int h, TZemTable& t, bool write) {
  NetState& s = Net();
  TNetRelation& n = t.net;
  int16_t& nesting = write ? n.writeNesting : n.readNesting;
  const uint8_t pendingBit = write ? 2 : 1;
  TRelationMask bit = TRelationMask(1) << h;
  if (write && n.remote) {
    // Other clients of the share must find the data on the server.
    SyncIfRegistered(t.tableFile);
    SyncIfRegistered(t.memoFile);
    SyncIfRegistered(t.blobFile);
    if (s.flushIndexFiles) s.flushIndexFiles(h);
  }
  TStationFileHeader hd;
  if (!LockStationHeader(t, &hd)) {
    n.releasePending |= pendingBit;
    return;
  }
  TStationEntry me;
  if (!ReadEntryAt(t, n.entryOffset, me)) {
    UnlockStationHeader(t);
    n.releasePending |= pendingBit;
    return;
  }
  if (me.active && me.stationId == s.stationId) {
    if (write) WritePendingCounts(t, hd);
    const TStationFileHeader before = hd;
    bool written = true;
    bool told = false;
    if (hd.lockState == 0) {
      ReportEngineError(109, t.fileName);
    } else {
      if (!write) {
        hd.lockState = ClampLockState(hd.lockState - 1);
        me.lock = 0;
      } else if (n.readNesting > 0) {
        hd.lockState = std::max<int8_t>(n.savedLockState, 1);
        me.lock = 1;
      } else {
        hd.lockState = 0;
        me.lock = 0;
      }
      if (write) {
        // As for regions: our own raise counts as seen only when every change
        // before it was seen (a lock taken over from a dead writer, or taken
        // while reacting to changes was off, saw none of them).
        bool upToDate = n.lastCounter == hd.modificationCounter;
        hd.modificationCounter = NextCounter(hd.modificationCounter);
        // Lock-free readers: the raised counter reaches the file while the
        // header still shows the writer, the free lock state after it.
        if (before.lockState < 0) {
          TStationFileHeader published = before;
          published.modificationCounter = hd.modificationCounter;
          written = WriteStationHeader(t, published);
        }
        if (written && upToDate) n.lastCounter = hd.modificationCounter;
        told = true;
      }
      written = written && WriteStationHeader(t, hd);
      // The entry after the header: a station killed in between still shows
      // its lock, and the sweep that removes it treats it as the holder it
      // was. An entry that cannot be written is put right at the next request.
      if (written && !WriteEntryAt(t, n.entryOffset, me)) n.releasePending |= kPendingEntry;
    }
    if (told && written) TellIndexChanges(h, t, hd.modificationCounter);
    // A station waiting for what the header now grants has its turn first.
    if (written) n.owesTurn = AnotherWaitGranted(t, hd) ? 1 : 0;
    UnlockStationHeader(t);
    if (!written) {
      n.releasePending |= pendingBit;
      return;
    }
    // Lock-free readers waiting for the writer read now.
    if (write && before.lockState < 0) WakeWaiters(n, kReadableWake);
    if (write) EndPublication(n);
    (write ? s.writeLocks : s.readLocks) &= ~bit;
    nesting--;
    NoteLetGo();
    return;
  }
  // Another station took this one for dead and removed it: register again
  // and take back the shared lock that outer levels still hold.
  UnlockStationHeader(t);
  EndPublication(n);
  (write ? s.writeLocks : s.readLocks) &= ~bit;
  nesting--;
  int16_t outerRead = n.readNesting;
  ReleaseLiveness(t);
  CloseNetFiles(t);
  n.shared = 0;
  n.readNesting = n.writeNesting = 0;
  n.releasePending = 0;
  s.readLocks &= ~bit;
  s.writeLocks &= ~bit;
  ReportEngineError(108, t.fileName);
  ShortStr keep = StorageCtx().common.lastErrorText;
  int16_t keepCode = StorageCtx().common.lastErrorCode;
  const bool registered = NetOpenStationFiles(h) == kNetOk;
  // Others wrote while this station was out of the table: every record and
  // page it cached of the table goes at its next grant, whatever the counter
  // (taken as seen at the registration) and the change ring tell.
  n.staleCaches = 1;
  n.cachedNothingSure = 1;
  if (registered && outerRead > 0 && AcquireLock(h, kSharedWait)) n.readNesting = outerRead;
  StorageCtx().common.lastErrorText = keep;
  StorageCtx().common.lastErrorCode = keepCode;
}

// Tries the pending releases again (the write lock's first: with the shared
// lock still counted it goes back to a shared one).
void SettlePendingReleases(int h, TZemTable& t) {
  TNetRelation& n = t.net;
  if (!n.releasePending || n.headerNesting > 0) return;
  if ((n.releasePending & 2) && n.writeNesting == 1) {
    n.releasePending &= uint8_t(~2);
    FinishRelease(h, t, true);
  }
  if ((n.releasePending & 1) && n.readNesting == 1 && n.writeNesting == 0 && n.shared) {
    n.releasePending &= uint8_t(~1);
    FinishRelease(h, t, false);
  }
  for (int region = 1; region <= 2; ++region) {
    const uint8_t bit = region == 1 ? kPendingRegion1 : kPendingRegion2;
    if ((n.releasePending & bit) && n.regionNesting[region] == 1 && n.shared) {
      n.releasePending &= uint8_t(~bit);
      const bool bump = (n.releasePending & kPendingBump) != 0;
      n.releasePending &= uint8_t(~kPendingBump);
      NetLockFileRegion(h, region, false, bump);
    }
  }
  if ((n.releasePending & kPendingBump) && n.shared) {
    // A raise of the counter that a region release could not make.
    n.releasePending &= uint8_t(~kPendingBump);
    TStationFileHeader hd;
    if (LockStationHeader(t, &hd)) {
      WritePendingCounts(t, hd);
      bool upToDate = n.lastCounter == hd.modificationCounter;
      hd.modificationCounter = NextCounter(hd.modificationCounter);
      if (WriteStationHeader(t, hd)) {
        if (upToDate) n.lastCounter = hd.modificationCounter;
        TellIndexChanges(h, t, hd.modificationCounter);
      } else {
        n.releasePending |= kPendingBump;
      }
      UnlockStationHeader(t);
    } else {
      n.releasePending |= kPendingBump;
    }
  }
  if ((n.releasePending & kPendingEntry) && n.shared) {
    TStationFileHeader hd;
    if (LockStationHeader(t, &hd)) {
      TStationEntry me;
      if (ReadEntryAt(t, n.entryOffset, me)) {
        if (me.active && me.stationId == Net().stationId)
          me.lock = n.writeNesting > 0 ? -1 : n.readNesting > 0 ? 1 : 0;
        if (!me.active || me.stationId != Net().stationId || WriteEntryAt(t, n.entryOffset, me))
          n.releasePending &= uint8_t(~kPendingEntry);
      }
      UnlockStationHeader(t);
    }
  }
  if ((n.releasePending & kPendingEditMark) && n.editNesting == 0 && n.shared) {
    // An edit mark whose release could not reach the station file.
    if (LockStationHeader(t, nullptr)) {
      TStationEntry me;
      if (ReadEntryAt(t, n.entryOffset, me)) {
        bool own = me.active && me.stationId == Net().stationId;
        if (own && me.editedRecord != 0)
          me.editedRecord = 0;
        else
          own = false;
        if (!own || WriteEntryAt(t, n.entryOffset, me))
          n.releasePending &= uint8_t(~kPendingEditMark);
      }
      UnlockStationHeader(t);
    }
  }
  // Nesting that changed otherwise (a re-registration) ends what was pending.
  if ((n.releasePending & 2) && n.writeNesting != 1) n.releasePending &= uint8_t(~2);
  if ((n.releasePending & 1) && n.readNesting != 1) n.releasePending &= uint8_t(~1);
  if ((n.releasePending & kPendingRegion1) && n.regionNesting[1] != 1)
    n.releasePending &= uint8_t(~kPendingRegion1);
  if ((n.releasePending & kPendingRegion2) && n.regionNesting[2] != 1)
    n.releasePending &= uint8_t(~kPendingRegion2);
  // A mark taken since wrote the entry again.
  if ((n.releasePending & kPendingEditMark) && n.editNesting != 0)
    n.releasePending &= uint8_t(~kPendingEditMark);
}

void ReleaseLock(int h, bool write) {
  TZemTable* tp = Master(h);
  if (!tp || !tp->net.shared) return;
  TZemTable& t = *tp;
  TNetRelation& n = t.net;
  int16_t& nesting = write ? n.writeNesting : n.readNesting;
  if (!write && n.lockFreeDepth > 1) {
    n.lockFreeDepth--;
    return;
  }
  SettlePendingReleases(h, t);
  if (!n.shared) return;
  if (nesting > 1000) throw ENetError();
  if (nesting <= 0) {
    ReportEngineError(109, t.fileName);
    return;
  }
  if (nesting >= 2 || (!write && n.writeNesting > 0)) {
    nesting--;
    return;
  }
  FinishRelease(h, t, write);
}

}  // namespace

bool NetLockRead(int h) {
  return AcquireLock(h, kSharedWait);
}
bool NetLockWrite(int h) {
  return AcquireLock(h, kWriteWait);
}
bool NetTryLockRead(int h) {
  return AcquireLock(h, kSharedTry);
}
bool NetTryLockWrite(int h) {
  return AcquireLock(h, kWriteTry);
}
bool NetTryLockExclusive(int h) {
  return AcquireLock(h, kExclusiveTry);
}
void NetUnlockRead(int h) {
  ReleaseLock(h, false);
}
void NetUnlockWrite(int h) {
  ReleaseLock(h, true);
}

// Both walk only the bits that are set, lowest first.
bool NetLockReadInSet(TRelationMask mask) {
  for (TRelationMask m = mask; m; m &= m - 1) {
    int h = std::countr_zero(m);
    if (h >= 1 && h <= kMaxRelations && Relation(h) && !NetLockRead(h)) {
      // Only the locks taken before this one are released.
      NetUnlockReadInSet(mask & ((TRelationMask(1) << h) - 1));
      return false;
    }
  }
  return true;
}

void NetUnlockReadInSet(TRelationMask mask) {
  for (TRelationMask m = mask; m; m &= m - 1) {
    int h = std::countr_zero(m);
    if (h >= 1 && h <= kMaxRelations && Relation(h)) NetUnlockRead(h);
  }
}

void NetAnnounceWriter(int h) {
  TZemTable* tp = Master(h);
  if (!tp || !tp->net.shared) return;
  TStationFileHeader hd;
  if (!LockStationHeader(*tp, &hd)) return;
  if (hd.waiting < 255) hd.waiting++;
  WriteStationHeader(*tp, hd);
  UnlockStationHeader(*tp);
}

void NetWithdrawWriter(int h) {
  TZemTable* tp = Master(h);
  if (!tp || !tp->net.shared) return;
  TStationFileHeader hd;
  if (!LockStationHeader(*tp, &hd)) return;
  hd.waiting = Dec(hd.waiting);
  WriteStationHeader(*tp, hd);
  UnlockStationHeader(*tp);
}

// ---- regions ----

bool NetLockFileRegion(int h, int region, bool take, bool bumpCounter) {
  TZemTable* tp = Master(h);
  if (!tp || !tp->net.shared || region < 1 || region > 2) return true;
  TZemTable& t = *tp;
  TNetRelation& n = t.net;
  TStationFileHeader hd;
  TStationEntry me;
  const uint8_t pendingBit = region == 1 ? kPendingRegion1 : kPendingRegion2;
  if (take) {
    // The region's files are written next.
    EndPublication(n);
    // A release that could not reach the station file is finished first;
    // when it still cannot be, this take has the region it left held.
    SettlePendingReleases(h, t);
    if (n.releasePending & pendingBit) {
      n.releasePending &= uint8_t(~pendingBit);
      return true;
    }
    if (n.regionNesting[region] == 0) {
      std::optional<TLockWait> wait;
      // The sweep follows the pauses that ran out, not a wait that the
      // header ended early.
      for (bool early = false;;) {
        if (!LockStationHeader(t, &hd)) return false;  // error 110 is reported
        if (!ReadEntryAt(t, n.entryOffset, me)) {
          UnlockStationHeader(t);
          ReportEngineError(kNetLockingError, t.fileName);
          return false;
        }
        if (hd.region[region] == 0 || me.region == region) break;
        if (!early) NetRemoveDeadStations(h);
        if (!wait) wait.emplace(h, t, region == 1 ? kWaitRegion1 : kWaitRegion2, false);
        // A wait in a loop of waits would never end: this one gives way.
        if (wait->GivesWay()) {
          wait->Withdraw();
          NoteGaveWay();
          UnlockStationHeader(t);
          PauseAfterGivingWay();
          ReportEngineError(kNetLockingError, t.fileName);
          return false;
        }
        UnlockStationHeader(t);
        NetKeepAlive();
        early = WatchHeader(n, Net().timing.waitPauseMin, Net().timing.waitPauseSpan,
                            [&](const THeaderLook& now) { return now.region[region] == 0; });
      }
      if (wait) wait->Granted();
      // Both the header's flag and the own entry must show the region: the
      // flag alone would be cleared by another station's sweep, the entry
      // alone keeps nobody out.
      const TStationFileHeader hadHeader = hd;
      const TStationEntry hadEntry = me;
      hd.region[region] = 1;
      me.region = uint8_t(region);
      bool headerWritten = WriteStationHeader(t, hd);
      if (!headerWritten || !WriteEntryAt(t, n.entryOffset, me)) {
        if (headerWritten) WriteStationHeader(t, hadHeader);
        WriteEntryAt(t, n.entryOffset, hadEntry);
        UnlockStationHeader(t);
        ReportEngineError(kNetLockingError, t.fileName);
        return false;
      }
      ShowRegionHeld(t, region, true);
      UnlockStationHeader(t);
    }
    n.regionNesting[region]++;
    return true;
  }
  if (n.regionNesting[region] <= 0) return true;
  n.regionNesting[region]--;
  bool free = n.regionNesting[region] == 0;
  if (!free && !bumpCounter) return true;
  if (!LockStationHeader(t, &hd)) {
    // The header still shows the region taken (and the counter not raised):
    // both stay to do, at this station's next request.
    if (free) {
      n.regionNesting[region] = 1;
      n.releasePending |= pendingBit;
    }
    if (bumpCounter) n.releasePending |= kPendingBump;
    return true;
  }
  if (free) {
    hd.region[region] = 0;
    ReadEntryAt(t, n.entryOffset, me);
    int other = 3 - region;
    me.region = n.regionNesting[other] > 0 ? uint8_t(other) : 0;
    WriteEntryAt(t, n.entryOffset, me);
    ShowRegionHeld(t, region, false);
  }
  if (free) NoteLetGo();
  if (bumpCounter) {
    WritePendingCounts(t, hd);
    // Our own change counts as seen only when we had seen every change before
    // it; otherwise other stations' changes would be skipped at the next check.
    bool upToDate = n.lastCounter == hd.modificationCounter;
    hd.modificationCounter = NextCounter(hd.modificationCounter);
    if (upToDate) n.lastCounter = hd.modificationCounter;
  }
  if (WriteStationHeader(t, hd) && bumpCounter) TellIndexChanges(h, t, hd.modificationCounter);
  UnlockStationHeader(t);
  return true;
}

// ---- changes of other stations ----

bool NetCheckRemoteChange(int h, int32_t& counter, int32_t& recordCount, int16_t& indexCount) {
  TZemTable* tp = Master(h);
  if (tp && tp->net.shared) SettlePendingReleases(h, *tp);
  if (!Net().reactToChanges || !tp || !tp->net.shared || tp->net.readNesting > 0 ||
      tp->net.writeNesting > 0)
    return false;
  TStationFileHeader hd;
  if (!LockStationHeader(*tp, &hd)) return false;
  UnlockStationHeader(*tp);
  counter = hd.modificationCounter;
  recordCount = hd.recordCount;
  indexCount = hd.indexCount;
  return counter != tp->net.lastCounter;
}

void NetApplyRemoteChanges(int h) {
  TZemTable* tp = Master(h);
  if (!tp || !tp->net.shared) return;
  TStationFileHeader hd;
  if (!LockStationHeader(*tp, &hd)) return;
  ReactToChange(h, *tp, hd);
  UnlockStationHeader(*tp);
}

void PublishCounts(int h) {
  TZemTable* tp = Master(h);
  if (!tp || !tp->net.shared) return;
  // No other station reads the counts before the counter tells it of the
  // writes: under the write lock they wait for that raise.
  if (tp->net.writeNesting > 0) {
    tp->net.countsPending = 1;
    return;
  }
  TStationFileHeader hd;
  if (!LockStationHeader(*tp, &hd)) return;
  hd.recordCount = tp->recordCount;
  hd.indexCount = uint8_t(tp->indexCount);
  WriteStationHeader(*tp, hd);
  UnlockStationHeader(*tp);
}

// ---- publication ----

void NetPublishWrites(int h) {
  TZemTable* tp = Master(h);
  if (!tp || !Net().lockFreeReads) return;
  TZemTable& t = *tp;
  TNetRelation& n = t.net;
  if (!n.shared || n.remote || n.published || n.writeNesting <= 0 || n.inheritedWrite) return;
  // The readers' caches hold what they read before: the raised counter
  // has them catch up first, unless nothing was written since the grant or
  // the last raise. As at the release, the raise counts as seen only when
  // every change before it was seen.
  if (PoolWriteCount() != n.writesTold || n.countsPending) {
    TStationFileHeader hd;
    if (!LockStationHeader(t, &hd)) return;
    bool raised = false;
    if (hd.lockState < 0) {
      WritePendingCounts(t, hd);
      const bool upToDate = n.lastCounter == hd.modificationCounter;
      hd.modificationCounter = NextCounter(hd.modificationCounter);
      raised = WriteStationHeader(t, hd);
      if (raised) TellIndexChanges(h, t, hd.modificationCounter);
      if (raised && upToDate) n.lastCounter = hd.modificationCounter;
      if (raised) n.writesTold = PoolWriteCount();
    }
    UnlockStationHeader(t);
    if (!raised) return;
  }
  if (PinPoolFile(n.stationFile) != 0) return;
  if (platform::LockRange(n.stationFile.file.handle, kPublishedAt, 1) == 0) {
    n.published = 1;
    WakeWaiters(n, kReadableWake);
  } else {
    UnpinPoolFile(n.stationFile);
  }
}

void NetEndPublication(int h) {
  if (TZemTable* tp = Master(h)) EndPublication(tp->net);
}

}  // namespace zem
