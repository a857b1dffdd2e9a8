#include "engine/storage/netlock.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "engine/base/bytes.h"
#include "engine/base/common.h"
#include "engine/base/fileutil.h"
#include "engine/base/lowfiles.h"
#include "engine/base/uppercas.h"
#include "engine/storage/storage_context.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "platform/osfiles.h"
#include "platform/paths.h"

namespace zem {

namespace {

NetState& Net() {
  return StorageCtx().net;
}

enum LockKind { kSharedWait = 0, kWriteWait = 1, kWriteTry = 2, kExclusiveTry = 3, kSharedTry = 4 };

bool IsSharedKind(int kind) {
  return kind == kSharedWait || kind == kSharedTry;
}

// The station file's counters run as unsigned 32-bit values: a raise past
// 0x7FFFFFFF (and past 0xFFFFFFFF) wraps.
int32_t NextCounter(int32_t counter) {
  return int32_t(uint32_t(counter) + 1u);
}

// TNetRelation::releasePending: besides the table locks (1 shared, 2 write),
// region releases and a counter raise of a region release.
constexpr uint8_t kPendingRegion1 = 4;
constexpr uint8_t kPendingRegion2 = 8;
constexpr uint8_t kPendingBump = 16;
// The own entry shows a lock the header no longer counts.
constexpr uint8_t kPendingEntry = 32;

// ---- pauses ----

int32_t Scaled(int32_t ms) {
  int64_t v = int64_t(ms) * Net().timeScalePercent / 100;
  return ms > 0 && v < 1 ? 1 : int32_t(v);
}

void RandomPause(int32_t min, int32_t span) {
  NetState& s = Net();
  int32_t extra = span > 0 ? int32_t(s.random() % uint32_t(span)) : 0;
  DelayMilliseconds(Scaled(min + extra));
}

// The short pauses of stations on a local drive, where the holders of the
// header lock and of the table locks are processes of this machine that
// hold them for moments: 20 us, doubling up to 640 us, then whole
// milliseconds, during which the host's idle hook runs.
void ShortPause(int round) {
  if (round < 6)
    std::this_thread::sleep_for(std::chrono::microseconds(20 << round));
  else
    DelayMilliseconds(1);
}

bool MapStationHeader(TNetRelation& n);
void EraseChangeRing(int fd);
uint8_t* ChangeRing(TNetRelation& n);

// ---- waking the stations of this machine (netlock.h) ----

constexpr size_t kChangeRingBytes = size_t(kChangeRingRecords) * kChangeRecordBytes;
constexpr size_t kSegmentBytes = kChangeRingBytes + size_t(kWakeBlockBytes);

enum WakeKind { kHeaderWake = 0, kReadableWake = 1 };

uint32_t* WakeSequence(uint8_t* ring, WakeKind kind) {
  return reinterpret_cast<uint32_t*>(ring + kChangeRingBytes +
                                     size_t(kWakeWordSpacing) * size_t(kind));
}

std::atomic_ref<uint32_t> WakeWord(uint32_t* word) {
  return std::atomic_ref<uint32_t>(*word);
}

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

// Lets the other hardware thread of the core run while this one spins.
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#else
  std::atomic_signal_fence(std::memory_order_seq_cst);
#endif
}

// How long a wait spins on the sequence before it registers as a waiter.
// The holders of this machine change the header or publish within some tens
// of microseconds; a waiter that sees the change while it spins was never
// counted, so the holder's change costs it no system call.
constexpr int64_t kWakeSpinMicroseconds = 100;

// A wait of this station for what kind names. The caller looks (tries the
// lock, reads the header) after the construction and again after every
// Pause: a change made after a look raises the sequence. The first pauses
// spin on the sequence, for kWakeSpinMicroseconds together; then the wait
// counts itself among the waiters, and a pause that began after a change
// ends at once, one during which the change is made is woken. Without the
// segment (a network drive, none to be had) the pauses run in full.
class TWakeWait {
 public:
  TWakeWait(TNetRelation& n, WakeKind kind) {
    if (n.remote) return;
    if (uint8_t* ring = ChangeRing(n)) {
      sequence_ = WakeSequence(ring, kind);
      seen_ = WakeWord(sequence_).load(std::memory_order_seq_cst);
      spinLeft_ = kWakeSpinMicroseconds;
    }
  }
  ~TWakeWait() {
    if (registered_) WakeWord(sequence_ + 1).fetch_sub(1, std::memory_order_seq_cst);
  }
  TWakeWait(const TWakeWait&) = delete;
  TWakeWait& operator=(const TWakeWait&) = delete;
  bool Wakeable() const { return sequence_ != nullptr; }
  // Spins or sleeps until the sequence changes or for the microseconds; true
  // when it changed (or the wait registered: the caller looks again first).
  bool Pause(int64_t microseconds) {
    if (!sequence_) {
      std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
      return false;
    }
    if (!registered_) {
      const int64_t spin = std::min(spinLeft_, microseconds);
      if (spin > 0 && Spin(spin)) return true;
      if (spin == microseconds) return false;
      // The spin is used up: the wait counts itself among the waiters, and
      // the caller's look after that decides whether the next pause sleeps.
      registered_ = true;
      WakeWord(sequence_ + 1).fetch_add(1, std::memory_order_seq_cst);
      seen_ = WakeWord(sequence_).load(std::memory_order_seq_cst);
      return true;
    }
    const bool woken = platform::WaitOnSharedWord(sequence_, seen_, microseconds);
    seen_ = WakeWord(sequence_).load(std::memory_order_seq_cst);
    return woken;
  }
  // ShortPause's pause of the round, of which the short ones end when woken
  // (true); the whole milliseconds let the host's idle hook run.
  bool ShortPauseOf(int round) {
    if (round < 6) return Pause(int64_t(20) << round);
    ShortPause(round);
    if (sequence_) seen_ = WakeWord(sequence_).load(std::memory_order_seq_cst);
    return false;
  }

 private:
  // Spins until the sequence moves or for the microseconds; true when it
  // moved. What it spent is taken from what is left of the spin.
  bool Spin(int64_t microseconds) {
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::microseconds(microseconds);
    bool moved = false;
    for (;;) {
      for (int k = 0; k < 32 && !moved; ++k) {
        moved = WakeWord(sequence_).load(std::memory_order_relaxed) != seen_;
        if (!moved) CpuRelax();
      }
      const auto at = std::chrono::steady_clock::now();
      if (moved || at >= end) {
        spinLeft_ -= std::chrono::duration_cast<std::chrono::microseconds>(at - start).count();
        break;
      }
    }
    if (moved) seen_ = WakeWord(sequence_).load(std::memory_order_seq_cst);
    return moved;
  }

  uint32_t* sequence_ = nullptr;
  uint32_t seen_ = 0;
  int64_t spinLeft_ = 0;
  bool registered_ = false;
};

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

int32_t EntryCount(TZemTable& t) {
  int32_t size = PoolFileSize(t.net.stationFile);
  return size <= kStationHeaderSize ? 0 : (size - kStationHeaderSize) / kStationEntrySize;
}

int EntryIndexOf(int32_t offset) {
  return (offset - kStationHeaderSize) / kStationEntrySize + 1;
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

// True when the station of entry k (another one) waits to upgrade.
bool EntryUpgrading(TZemTable& t, int k) {
  int fd = PoolFileDescriptor(t.net.stationFile);
  return fd >= 0 && platform::RangeLockedByOther(fd, kUpgradingBase + (k - 1), 1);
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

// ---- told index changes (netlock.h) ----

constexpr uint32_t kChangePayloadMax = kChangeRecordBytes - 12;  // 8 before, check and value behind
constexpr uint16_t kWholeFile = 0xFFFF;

std::string ChangeRingName(const struct stat& st) {
  char name[64];
  std::snprintf(name, sizeof name, "/zem-%llx-%llx", static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  return name;
}

void StoreU64(uint8_t* p, uint64_t v) {
  StoreU32(p, uint32_t(v));
  StoreU32(p + 4, uint32_t(v >> 32));
}
uint64_t LoadU64(const uint8_t* p) {
  return uint64_t(LoadU32(p)) | uint64_t(LoadU32(p + 4)) << 32;
}

uint32_t ChangeCheck(const uint8_t* record, uint32_t length) {
  uint32_t h = 2166136261u;
  for (uint32_t i = 0; i < 8 + length; ++i) h = (h ^ record[i]) * 16777619u;
  return h;
}

// The segment of the station file, mapped at its first use; null when it
// cannot be had (then never tried again for this file): the station then
// drops its caches whole at every catch-up, as stations of other engines make
// it do.
uint8_t* ChangeRing(TNetRelation& n) {
  if (n.changeRing) return n.changeRing;
  if (n.changeRingFailed || n.remote) return nullptr;
  n.changeRingFailed = 1;
  platform::OsFiles& os = platform::Os();
  const int station = PoolFileDescriptor(n.stationFile);
  struct stat st;
  if (station < 0 || os.Fstat(station, &st) != 0) return nullptr;
  // Only a segment of this user that nobody else may write is trusted:
  // another's could tell pages wrongly. Stations of other users then drop
  // their caches whole.
  const int fd = os.ShmOpen(ChangeRingName(st), O_RDWR | O_CREAT, 0600);
  if (fd < 0) return nullptr;
  struct stat seg;
  bool sized = os.Fstat(fd, &seg) == 0 && seg.st_uid == geteuid() &&
               (seg.st_mode & 07777) == 0600 &&
               (seg.st_size >= off_t(kSegmentBytes) || os.Ftruncate(fd, kSegmentBytes) == 0);
  void* p = sized ? os.Mmap(kSegmentBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
  os.Close(fd);
  if (p == MAP_FAILED) return nullptr;
  n.changeRing = static_cast<uint8_t*>(p);
  n.changeRingFailed = 0;
  return n.changeRing;
}

// Erases the segment of the station file open at fd (a new or a last one).
void EraseChangeRing(int fd) {
  struct stat st;
  if (fd >= 0 && platform::Os().Fstat(fd, &st) == 0) platform::Os().ShmUnlink(ChangeRingName(st));
}

// True when any station holds its liveness byte in the station file open at
// fd (a station's own bytes do not count for itself).
bool AnyOtherStationAlive(int fd) {
  return platform::RangeLockedByOther(fd, kLivenessBase, kUpgradingBase - kLivenessBase);
}

std::atomic_ref<uint32_t> RecordValue(uint8_t* record) {
  return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(record));
}

uint8_t* RecordOf(uint8_t* ring, uint32_t value) {
  return ring + size_t(value % kChangeRingRecords) * kChangeRecordBytes;
}

// Under the header lock, once the raise to `counter` reached the station
// file: takes the pages the relation's index trees wrote since the last raise
// and tells them in the record for `counter`. A raise whose changes cannot be
// told (a transaction, a rollback, a list too long) leaves that record
// unusable.
void TellIndexChanges(int h, TZemTable& t, int32_t counter) {
  NetState& s = Net();
  TNetRelation& n = t.net;
  std::vector<TIndexFileChange> files;
  // Taken also when not told, so that the lists do not pile up.
  bool told = s.collectIndexChanges && s.collectIndexChanges(h, files);
  if (!s.lockFreeReads || n.remote) return;
  uint8_t* ring = ChangeRing(n);
  if (!ring) return;
  const uint32_t value = uint32_t(counter);
  uint8_t* record = RecordOf(ring, value);
  told = told && value != 0 && !t.transactionActive && !n.inheritedWrite && !n.staleCaches;
  std::array<uint8_t, kChangeRecordBytes> bytes{};
  told = told && EncodeChangeRecord(value, files, bytes.data());
  RecordValue(record).store(0, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  if (!told) return;
  std::memcpy(record + 4, bytes.data() + 4, kChangeRecordBytes - 4);
  RecordValue(record).store(value, std::memory_order_release);
}

}  // namespace

bool EncodeChangeRecord(uint32_t value, const std::vector<TIndexFileChange>& files,
                        uint8_t* bytes) {
  std::memset(bytes, 0, kChangeRecordBytes);
  uint32_t length = 0;
  for (const TIndexFileChange& f : files) {
    const size_t need = 18 + (f.all ? 0 : 2 * f.pages.size());
    if (f.pages.size() >= kWholeFile || length + need > kChangePayloadMax - 8) return false;
    uint8_t* p = bytes + 8 + length;
    StoreU64(p, f.device);
    StoreU64(p + 8, f.inode);
    StoreU16(p + 16, f.all ? kWholeFile : uint16_t(f.pages.size()));
    if (!f.all)
      for (size_t i = 0; i < f.pages.size(); ++i) StoreU16(p + 18 + 2 * i, f.pages[i]);
    length += uint32_t(need);
  }
  StoreU32(bytes, value);
  StoreU32(bytes + 4, length);
  StoreU32(bytes + kChangeRecordBytes - 8, ChangeCheck(bytes, length));
  StoreU32(bytes + kChangeRecordBytes - 4, value);
  return true;
}

bool ParseChangeRecord(const uint8_t* bytes, uint32_t value, std::vector<TIndexFileChange>& files) {
  const uint32_t length = LoadU32(bytes + 4);
  if (value == 0 || LoadU32(bytes) != value || length > kChangePayloadMax - 8 ||
      LoadU32(bytes + kChangeRecordBytes - 4) != value ||
      LoadU32(bytes + kChangeRecordBytes - 8) != ChangeCheck(bytes, length))
    return false;
  for (uint32_t at = 0; at < length;) {
    if (length - at < 18) return false;
    const uint8_t* p = bytes + 8 + at;
    const uint64_t device = LoadU64(p), inode = LoadU64(p + 8);
    const uint16_t pages = LoadU16(p + 16);
    const bool all = pages == kWholeFile;
    const uint32_t need = 18 + (all ? 0 : 2 * uint32_t(pages));
    if (length - at < need) return false;
    auto it = std::find_if(files.begin(), files.end(), [&](const TIndexFileChange& f) {
      return f.device == device && f.inode == inode;
    });
    if (it == files.end()) {
      files.push_back({device, inode, false, {}});
      it = files.end() - 1;
    }
    it->all = it->all || all;
    if (!all)
      for (uint16_t i = 0; i < pages; ++i) it->pages.push_back(LoadU16(p + 18 + 2 * i));
    at += need;
  }
  return true;
}

namespace {

// The pages the raises after `from` up to `to` changed, merged per file;
// false unless every one of them left a whole record.
bool ReadToldChanges(TNetRelation& n, int32_t from, int32_t to,
                     std::vector<TIndexFileChange>& files) {
  files.clear();
  const uint32_t count = uint32_t(to) - uint32_t(from);
  if (count == 0) return true;  // no raise since: nothing changed
  if (count > uint32_t(kChangeRingRecords)) return false;
  uint8_t* ring = ChangeRing(n);
  if (!ring) return false;
  std::array<uint8_t, kChangeRecordBytes> bytes;
  for (uint32_t k = 1; k <= count; ++k) {
    const uint32_t value = uint32_t(from) + k;
    uint8_t* record = RecordOf(ring, value);
    if (value == 0 || RecordValue(record).load(std::memory_order_acquire) != value) return false;
    std::memcpy(bytes.data(), record, kChangeRecordBytes);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (RecordValue(record).load(std::memory_order_relaxed) != value) return false;
    if (!ParseChangeRecord(bytes.data(), value, files)) return false;
  }
  for (TIndexFileChange& f : files) {
    std::sort(f.pages.begin(), f.pages.end());
    f.pages.erase(std::unique(f.pages.begin(), f.pages.end()), f.pages.end());
  }
  return true;
}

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
  n.published = 0;
  n.countsPending = 0;
  if (n.stationFile.registered) ClosePoolFile(n.stationFile, false);
  if (n.moveFile.registered) ClosePoolFile(n.moveFile, false);
  if (n.undoFile.registered) ClosePoolFile(n.undoFile, false);
  n.headerNesting = 0;
  n.seenValid = 0;
}

int8_t ClampLockState(int v) {
  return int8_t(std::clamp(v, -128, 127));
}

uint8_t Dec(uint8_t v) {
  return v > 0 ? uint8_t(v - 1) : 0;
}

int32_t AliveValue(const TStationFileHeader& h, int factor) {
  return factor * int32_t(h.stations);
}

TZemTable* Master(int& h) {
  h = MasterRelation(h);
  return Relation(h);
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
  std::vector<TIndexFileChange> changes;
  const bool told = s.lockFreeReads && !t.net.remote &&
                    ReadToldChanges(t.net, t.net.lastCounter, hd.modificationCounter, changes);
  (told ? s.catchUpsKeeping : s.catchUpsDropping)++;
  t.net.lastCounter = hd.modificationCounter;
  t.net.staleCaches = 0;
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

// Takes the lock of a dead writer over so that this station can roll back its
// transaction before anyone else touches the table. When it cannot (it holds
// a shared lock itself), the next outer write grant of any station rolls the
// transaction back before that station writes.
void HandleDeadWriter(TZemTable& t, bool& inherit) {
  if (t.net.readNesting == 0 && t.net.writeNesting == 0) inherit = true;
}

// Whether the table's undo file holds a record (an empty one holds none).
bool UndoRecordPending(TZemTable& t) {
  if (t.net.undoPath.empty()) t.net.undoPath = platform::NativeFileName(UndoFileName(t).view());
  struct stat st;
  return platform::Os().Stat(t.net.undoPath, &st) == 0 && st.st_size > 0;
}

bool AcquireLock(int h, int kind);
void ReleaseLock(int h, bool write);
void SettlePendingReleases(int h, TZemTable& t);
int HandleOf(const TZemTable& t);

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

void NetEraseStaleChangeRing(const ShortStr& stationFile) {
  platform::OsFiles& os = platform::Os();
  const int fd =
      os.Open(platform::NativeFileName(stationFile.view()), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
  if (fd < 0) return;
  if (!AnyOtherStationAlive(fd)) EraseChangeRing(fd);
  os.Close(fd);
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
  TStationFileHeader hd;
  auto giveUp = [&] {
    if (registered) WithdrawRegistration(t, upgrade);
    return false;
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
    if (grant) break;
    bool waits = kind == kSharedWait || kind == kWriteWait;
    if (waits && !registered) {
      hd.waiting++;
      if (upgrade) {
        hd.upgraders++;
        MarkUpgrading(t);
      }
      WriteStationHeader(t, hd);
      registered = true;
    }
    UnlockStationHeader(t);
    if (!waits) return false;
    struct WaitingFlag {
      uint8_t& flag;
      explicit WaitingFlag(uint8_t& f) : flag(f) { flag = 1; }
      ~WaitingFlag() { flag = 0; }
    } waitingFlag(n.requestWaiting);
    NetKeepAlive();
    if (!upgrade) {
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
        DelayMilliseconds(Scaled(s.timing.messagePause));
      }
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
        UnlockStationHeader(t);
        // Free, every holder waits to upgrade, or this station is the only
        // holder left (the sweep recounted the lock from the living entries).
        if (now.lockState == 0 || now.upgraders == now.lockState ||
            (now.lockState == 1 && n.readNesting > 0))
          break;
      }
    }
  }
  // Granted; the header is locked.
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
  (shared ? s.readLocks : s.writeLocks) |= TRelationMask(1) << h;
  if ((s.reactToChanges && hd.modificationCounter != n.lastCounter) || n.staleCaches)
    ReactToChange(h, t, hd);
  UnlockStationHeader(t);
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
  if (NetOpenStationFiles(h) == kNetOk && outerRead > 0 && AcquireLock(h, kSharedWait))
    n.readNesting = outerRead;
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
  // Nesting that changed otherwise (a re-registration) ends what was pending.
  if ((n.releasePending & 2) && n.writeNesting != 1) n.releasePending &= uint8_t(~2);
  if ((n.releasePending & 1) && n.readNesting != 1) n.releasePending &= uint8_t(~1);
  if ((n.releasePending & kPendingRegion1) && n.regionNesting[1] != 1)
    n.releasePending &= uint8_t(~kPendingRegion1);
  if ((n.releasePending & kPendingRegion2) && n.regionNesting[2] != 1)
    n.releasePending &= uint8_t(~kPendingRegion2);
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

// ---- lock-free reads ----

namespace {

// Maps the header of the station file (made once it holds the header).
bool MapStationHeader(TNetRelation& n) {
  if (n.headerMap) return true;
  int fd = PoolFileDescriptor(n.stationFile);
  struct stat st;
  if (fd < 0 || platform::Os().Fstat(fd, &st) != 0 || st.st_size < kStationHeaderSize) return false;
  void* p = platform::Os().Mmap(kStationHeaderSize, PROT_READ, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) return false;
  n.headerMap = static_cast<const uint8_t*>(p);
  return true;
}

// The lock state, then the counter, as the header shows them now.
void LookAtHeader(const TNetRelation& n, int8_t& lockState, int32_t& counter) {
  std::atomic_thread_fence(std::memory_order_acquire);
  const volatile uint8_t* p = n.headerMap;
  lockState = int8_t(p[5]);
  std::atomic_thread_fence(std::memory_order_acquire);
  counter =
      int32_t(uint32_t(p[6]) | uint32_t(p[7]) << 8 | uint32_t(p[8]) << 16 | uint32_t(p[9]) << 24);
  std::atomic_thread_fence(std::memory_order_acquire);
}

// Whether another station holds the published byte. A test that cannot be
// made answers no: the read then takes the lock.
bool PublishedByOther(TNetRelation& n) {
  int fd = PoolFileDescriptor(n.stationFile);
  if (fd < 0) return false;
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kPublishedAt;
  fl.l_len = 1;
  if (platform::Os().Lock(fd, F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

// The first look of an attempt: the header, then (beside a writer) the byte.
bool ReadableBefore(TNetRelation& n, int32_t& counter) {
  int8_t lockState = 0;
  LookAtHeader(n, lockState, counter);
  return lockState >= 0 || PublishedByOther(n);
}

// The second look: without a writer the header alone; beside one the byte
// first, then the header again.
bool ReadableAfter(TNetRelation& n, int32_t& counter) {
  int8_t lockState = 0;
  LookAtHeader(n, lockState, counter);
  if (lockState >= 0) return true;
  const bool published = PublishedByOther(n);
  LookAtHeader(n, lockState, counter);
  return lockState >= 0 || published;
}

// A writer of this engine writes for moments between its publications:
// waits up to about 20 ms for the header to allow the read. A reader that
// gives up queues for the shared lock behind the writer, which costs far
// more than this wait. The writer's publication and its release wake the
// wait; pauses of 20 us doubling to 320 us catch writers that do not.
bool WaitUntilReadable(TNetRelation& n, int32_t& counter) {
  TWakeWait wake(n, kReadableWake);
  if (wake.Wakeable() && ReadableBefore(n, counter)) return true;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
  for (int round = 0; std::chrono::steady_clock::now() < end;) {
    if (!wake.Pause(int64_t(20) << std::min(round, 4))) ++round;
    if (ReadableBefore(n, counter)) return true;
  }
  return false;
}

}  // namespace

TSharedReadKind SharedReadKind(int h) {
  TZemTable* tp = Master(h);
  if (!tp || !tp->net.shared) return TSharedReadKind::kUnshared;
  return tp->net.lockFreeDepth > 0 ? TSharedReadKind::kInLockFree : TSharedReadKind::kShared;
}

NetLockFreeRead::NetLockFreeRead(int h, bool withCatchUp) {
  TZemTable* tp = Master(h);
  Begin(h, tp, withCatchUp);
}

NetLockFreeRead::NetLockFreeRead(int h, TZemTable& master, bool withCatchUp) {
  Begin(h, &master, withCatchUp);
}

void NetLockFreeRead::Begin(int h, TZemTable* tp, bool withCatchUp) {
  NetState& s = Net();
  wasLogging_ = StorageCtx().btrees.logPageReads;
  if (!s.lockFreeReads || !s.reactToChanges) return;
  if (!tp) return;
  TNetRelation& n = tp->net;
  if (!n.shared || n.remote || n.readNesting != 0 || n.writeNesting != 0 || n.lockFreeDepth != 0 ||
      n.headerNesting != 0 || n.requestWaiting || n.inheritedWrite || !MapStationHeader(n))
    return;
  // A catch-up that the writer overtook looks again, a few times.
  for (int round = 0; round < kLockFreeTries; ++round) {
    // Beside a writer, a read whose caches still hold goes ahead on the
    // header alone: the second look decides. A read that must catch up
    // first waits for the writer's publication.
    int8_t lockState = 0;
    int32_t counter = 0;
    LookAtHeader(n, lockState, counter);
    const bool upToDate = counter == n.lastCounter && !n.staleCaches;
    if (!upToDate && !withCatchUp) return;
    if (lockState < 0 && !upToDate && !PublishedByOther(n) && !WaitUntilReadable(n, counter))
      return;
    h_ = h;
    counter_ = counter;
    errorCode_ = StorageCtx().common.lastErrorCode;
    // Only the characters: the bytes past the length mean nothing.
    errorText_.assign(StorageCtx().common.lastErrorText.view());
    n.lockFreeDepth = 1;
    n.lockFreeSpoiled = 0;
    caughtUp_ = counter != n.lastCounter || n.staleCaches;
    if (!caughtUp_ || CatchUp(h)) break;
    Fail();
  }
  reads_ = PoolReadCount();
  if (h_) {
    BtreeState& bt = StorageCtx().btrees;
    pageReadsMark_ = bt.pageReads.size();
    wasLogging_ = bt.logPageReads;
    bt.logPageReads = true;
  }
}

bool NetCachedReadStands(TZemTable& master) {
  NetState& s = Net();
  const TNetRelation& n = master.net;
  // As Begin would find it, and Stands for a read from the caches.
  if (!s.lockFreeReads || !s.reactToChanges || !n.shared || n.remote || n.readNesting != 0 ||
      n.writeNesting != 0 || n.lockFreeDepth != 0 || n.headerNesting != 0 || n.requestWaiting ||
      n.inheritedWrite || !n.headerMap || n.staleCaches)
    return false;
  int8_t lockState = 0;
  int32_t counter = 0;
  LookAtHeader(n, lockState, counter);
  if (counter != n.lastCounter) return false;
  s.lockFreeStood++;
  return true;
}

// Inside the attempt: takes the other stations' changes in as a grant would,
// from the header as the mapping shows it (no lock at all), when it still
// shows the counter of the first look. Whatever the header or the files
// showed meanwhile, the second look decides whether it stands.
bool NetLockFreeRead::CatchUp(int h) {
  TZemTable& t = *Relation(h);
  uint8_t bytes[kStationHeaderSize];
  std::atomic_thread_fence(std::memory_order_acquire);
  const volatile uint8_t* p = t.net.headerMap;
  for (int i = 0; i < kStationHeaderSize; ++i) bytes[i] = p[i];
  std::atomic_thread_fence(std::memory_order_acquire);
  const TStationFileHeader hd = DecodeStationHeader(bytes);
  if (hd.modificationCounter != counter_) return false;
  ReactToChange(h, t, hd);
  return t.net.headerMap != nullptr;
}

NetLockFreeRead::~NetLockFreeRead() {
  if (h_) Fail();
}

void NetLockFreeRead::Fail() {
  // The pages read stay in the log: the catch-up that must follow forgets them.
  StorageCtx().btrees.logPageReads = wasLogging_;
  if (TZemTable* tp = Relation(h_)) {
    tp->net.lockFreeDepth = 0;
    tp->net.lockFreeSpoiled = 0;
    tp->net.staleCaches = 1;
  }
  h_ = 0;
  StorageCtx().common.lastErrorCode = errorCode_;
  StorageCtx().common.lastErrorText.assign(errorText_.view());
  Net().lockFreeRepeated++;
}

bool NetLockFreeRead::Stands() {
  if (!h_) return false;
  TZemTable* tp = Relation(h_);
  if (!tp) {
    h_ = 0;
    StorageCtx().btrees.logPageReads = wasLogging_;
    return false;
  }
  TNetRelation& n = tp->net;
  // A read that touched no file answered from caches that hold the files
  // as they were when the first look saw the counter: it stands as of then.
  const bool fromCaches = !caughtUp_ && PoolReadCount() == reads_;
  int32_t counter = counter_;
  const bool readable = n.headerMap && (fromCaches || ReadableAfter(n, counter));
  if (!readable || n.lockFreeSpoiled || n.lockFreeDepth != 1 || counter != counter_) {
    Fail();
    return false;
  }
  n.lockFreeDepth = 0;
  h_ = 0;
  BtreeState& bt = StorageCtx().btrees;
  if (bt.pageReads.size() > pageReadsMark_) bt.pageReads.resize(pageReadsMark_);
  bt.logPageReads = wasLogging_;
  Net().lockFreeStood++;
  return true;
}

// Both walk only the bits that are set, lowest first.
void NetLockReadInSet(TRelationMask mask) {
  for (TRelationMask m = mask; m; m &= m - 1) {
    int h = std::countr_zero(m);
    if (h >= 1 && h <= kMaxRelations && Relation(h)) NetLockRead(h);
  }
}

void NetUnlockReadInSet(TRelationMask mask) {
  for (TRelationMask m = mask; m; m &= m - 1) {
    int h = std::countr_zero(m);
    if (h >= 1 && h <= kMaxRelations && Relation(h)) NetUnlockRead(h);
  }
}

// ---- edit marks ----

int NetLockRecord(int h) {
  TZemTable* tp = Master(h);
  if (!tp || !tp->net.shared) return 0;
  TZemTable& t = *tp;
  TNetRelation& n = t.net;
  int32_t record = Relation(h) ? Relation(h)->currentRecord : 0;
  if (record <= 0) return 0;
  int32_t counter = 0, count = 0;
  int16_t indexes = 0;
  if (NetCheckRemoteChange(h, counter, count, indexes)) NetApplyRemoteChanges(h);
  record = Relation(h)->currentRecord;
  if (!LockStationHeader(t, nullptr)) return 1;
  TStationEntry me;
  ReadEntryAt(t, n.entryOffset, me);
  int answer = 0;
  if (me.editedRecord == record) {
    n.editNesting++;
  } else if (me.editedRecord != 0) {
    answer = 1;
  } else {
    for (int round = 0; round < 2; ++round) {
      int holder = 0;
      int32_t count2 = EntryCount(t);
      for (int k = 1; k <= count2 && !holder; ++k) {
        if (StationEntryOffset(k) == n.entryOffset) continue;
        TStationEntry e;
        if (ReadEntryAt(t, StationEntryOffset(k), e) && e.active && e.editedRecord == record)
          holder = k;
      }
      if (!holder) break;
      // A mark of a station that died is no reason to refuse.
      if (round == 0 && !EntryAlive(t, holder)) {
        RemoveDeadStations(h, false);
        continue;
      }
      answer = 1;
      break;
    }
    if (answer == 0) {
      ReadEntryAt(t, n.entryOffset, me);
      me.editedRecord = record;
      WriteEntryAt(t, n.entryOffset, me);
      n.editNesting++;
    }
  }
  UnlockStationHeader(t);
  return answer;
}

void NetUnlockRecord(int h) {
  TZemTable* tp = Master(h);
  if (!tp || !tp->net.shared || tp->net.editNesting <= 0) return;
  TZemTable& t = *tp;
  if (--t.net.editNesting > 0) return;
  if (!LockStationHeader(t, nullptr)) return;
  TStationEntry me;
  if (ReadEntryAt(t, t.net.entryOffset, me) && me.active) {
    me.editedRecord = 0;
    WriteEntryAt(t, t.net.entryOffset, me);
  }
  UnlockStationHeader(t);
}

void RenumberEditedRecord(int h, int32_t oldNo, int32_t newNo) {
  TZemTable* tp = Master(h);
  if (!tp || !tp->net.shared) return;
  TZemTable& t = *tp;
  if (!LockStationHeader(t, nullptr)) return;
  int32_t count = EntryCount(t);
  for (int k = 1; k <= count; ++k) {
    if (StationEntryOffset(k) == t.net.entryOffset) continue;
    TStationEntry e;
    if (ReadEntryAt(t, StationEntryOffset(k), e) && e.editedRecord == oldNo) {
      e.editedRecord = newNo;
      WriteEntryAt(t, StationEntryOffset(k), e);
    }
  }
  UnlockStationHeader(t);
}

// ---- regions ----

void NetLockFileRegion(int h, int region, bool take, bool bumpCounter) {
  TZemTable* tp = Master(h);
  if (!tp || !tp->net.shared || region < 1 || region > 2) return;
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
      return;
    }
    if (n.regionNesting[region] == 0) {
      // The sweep follows the pauses that ran out, not a wait that the
      // header ended early.
      for (bool early = false;;) {
        if (!LockStationHeader(t, &hd)) return;
        ReadEntryAt(t, n.entryOffset, me);
        if (hd.region[region] == 0 || me.region == region) break;
        if (!early) NetRemoveDeadStations(h);
        UnlockStationHeader(t);
        NetKeepAlive();
        early = WatchHeader(n, Net().timing.waitPauseMin, Net().timing.waitPauseSpan,
                            [&](const THeaderLook& now) { return now.region[region] == 0; });
      }
      hd.region[region] = 1;
      me.region = uint8_t(region);
      WriteStationHeader(t, hd);
      WriteEntryAt(t, n.entryOffset, me);
      UnlockStationHeader(t);
    }
    n.regionNesting[region]++;
    return;
  }
  if (n.regionNesting[region] <= 0) return;
  n.regionNesting[region]--;
  bool free = n.regionNesting[region] == 0;
  if (!free && !bumpCounter) return;
  if (!LockStationHeader(t, &hd)) {
    // The header still shows the region taken (and the counter not raised):
    // both stay to do, at this station's next request.
    if (free) {
      n.regionNesting[region] = 1;
      n.releasePending |= pendingBit;
    }
    if (bumpCounter) n.releasePending |= kPendingBump;
    return;
  }
  if (free) {
    hd.region[region] = 0;
    ReadEntryAt(t, n.entryOffset, me);
    int other = 3 - region;
    me.region = n.regionNesting[other] > 0 ? uint8_t(other) : 0;
    WriteEntryAt(t, n.entryOffset, me);
  }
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

// ---- alive counters and dead stations ----

namespace {

void RenewAlive(int factor) {
  NetState& s = Net();
  TRelationMask held = s.readLocks | s.writeLocks;
  for (int h = 1; h <= kMaxRelations; ++h) {
    if (!(held & (TRelationMask(1) << h))) continue;
    TZemTable* t = Relation(h);
    if (!t || !t->net.shared) continue;
    TStationFileHeader hd;
    if (!LockStationHeader(*t, &hd)) continue;
    TStationEntry me;
    if (ReadEntryAt(*t, t->net.entryOffset, me) && me.active) {
      me.alive = AliveValue(hd, factor);
      WriteEntryAt(*t, t->net.entryOffset, me);
    }
    UnlockStationHeader(*t);
  }
}

}  // namespace

void NetKeepAlive() {
  NetState& s = Net();
  if (!s.keepAlive) return;
  uint32_t now = TickCount();
  if (now - s.lastKeepAlive <= uint32_t(Scaled(s.timing.keepAliveInterval))) return;
  s.lastKeepAlive = now;
  RenewAlive(10);
}

void NetKeepAliveSometimes() {
  NetState& s = Net();
  if (!s.keepAlive || ++s.keepAliveCalls % 64 != 0) return;
  NetKeepAlive();
}

void NetExtendTimeouts() {
  RenewAlive(100);
}

void NetRemoveDeadStations(int h) {
  RemoveDeadStations(h, true);
}

namespace {

int HandleOf(const TZemTable& t) {
  for (int h = 1; h <= OpenRelationCount(); ++h)
    if (Relation(h) == &t) return h;
  return 0;
}

}  // namespace

// countDown: also count the alive counters of lock holders down (the
// liveness bytes find dead stations either way).
void RemoveDeadStations(int h, bool countDown) {
  NetState& s = Net();
  TZemTable* tp = Master(h);
  if (!tp || !tp->net.shared) return;
  TZemTable& t = *tp;
  TNetRelation& n = t.net;
  TStationFileHeader hd;
  if (!LockStationHeader(t, &hd)) return;
  bool undoExists = UndoRecordPending(t);
  bool inherit = false;
  int active = 0, sum = 0, absSum = 0, upgraders = 0;
  bool writer = false;
  int regionHolders[3] = {};
  int32_t count = EntryCount(t);
  for (int k = 1; k <= count; ++k) {
    int32_t offset = StationEntryOffset(k);
    TStationEntry e;
    if (!ReadEntryAt(t, offset, e)) continue;
    if (offset != n.entryOffset && e.active) {
      bool dead = !EntryAlive(t, k);
      if (!dead && countDown && e.lock != 0 && hd.lockState != 0) {
        s.lastLockUser = e.user;
        s.lastLockAlive = e.alive;
        if (e.alive <= 0)
          dead = true;
        else
          e.alive--;
      }
      if (dead) {
        if (e.lock == -1 && undoExists) HandleDeadWriter(t, inherit);
        // A writer that died before its release never raised the counter,
        // though its writes may be complete: every station drops what it
        // cached of the table at its next grant.
        if (e.lock == -1 || e.region != 0)
          hd.modificationCounter = NextCounter(hd.modificationCounter);
        if (e.lock != 0) {
          if (hd.lockState != 0) hd.lockState = ClampLockState(hd.lockState - e.lock);
          hd.waiting = Dec(hd.waiting);
        }
        if (e.region >= 1 && e.region <= 2) hd.region[e.region] = 0;
        e.active = 0;
        e.lock = 0;
        e.region = 0;
        e.editedRecord = 0;
        hd.stations = Dec(hd.stations);
      }
      WriteEntryAt(t, offset, e);
    }
    if (e.active) {
      active++;
      sum += e.lock;
      absSum += e.lock < 0 ? -e.lock : e.lock;
      if (e.lock < 0) writer = true;
      // Only living shared holders wait to upgrade: a station that died
      // while waiting counts no longer.
      if (e.lock > 0 && (offset == n.entryOffset ? n.upgrading != 0 : EntryUpgrading(t, k)))
        upgraders++;
      if (e.region >= 1 && e.region <= 2) regionHolders[e.region]++;
    }
  }
  hd.upgraders = uint8_t(std::min(upgraders, 255));
  // Upgraders keep their +1 while a writer holds -1.
  if (writer) sum -= hd.upgraders;
  hd.stations = uint8_t(active);
  if (active <= 1) hd.waiting = hd.upgraders = 0;
  hd.lockState = absSum == 0 ? 0 : ClampLockState(sum);
  // An entry names one region only, though its station may hold both: a
  // flag is cleared only when no entry names either region.
  for (int r = 1; r <= 2; ++r)
    if (regionHolders[r] == 0 && regionHolders[3 - r] == 0) hd.region[r] = 0;
  if (inherit && hd.lockState == 0) {
    // Take the dead writer's lock over for its rollback.
    TStationEntry me;
    ReadEntryAt(t, n.entryOffset, me);
    me.lock = -1;
    me.alive = AliveValue(hd, 10);
    WriteEntryAt(t, n.entryOffset, me);
    hd.lockState = -1;
    n.savedLockState = 0;
    n.writeNesting = 1;
    n.inheritedWrite = 1;
    s.writeLocks |= TRelationMask(1) << h;
    // The rollback works on the table as the dead writer left it. The
    // changes stay unseen for the checks of the layers above.
    const int32_t seen = n.lastCounter;
    ReactToChange(h, t, hd);
    n.lastCounter = seen;
  }
  const bool readable = hd.lockState >= 0;
  WriteStationHeader(t, hd);
  UnlockStationHeader(t);  // runs the rollback when the header is free
  // A dead writer's readers need not wait for it.
  if (readable) WakeWaiters(n, kReadableWake);
}

int NetStationCount(int h) {
  TZemTable* tp = Master(h);
  if (!tp || !tp->net.shared) return 0;
  NetRemoveDeadStations(h);
  TStationFileHeader hd;
  if (!LockStationHeader(*tp, &hd)) return 0;
  UnlockStationHeader(*tp);
  return hd.stations;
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

// ---- monitor ----

// Per entry with a non-zero id: id TAB user ["*" for this station] TAB state,
// where state is "Editieren", "Schreiben"/"Lesen" with the alive counter in 5
// columns, "Aktiv", or nothing for an inactive entry. Lines are separated by
// CR LF; the text ends with a zero byte.
void FormatNetMonitorInfo(int h, int& stations, int& waiting, int maxLength, char* text,
                          int& lockState) {
  stations = waiting = lockState = 0;
  std::string out;
  TZemTable* tp = Master(h);
  if (!tp || !tp->net.shared) {
    out = tp && tp->net.readOnly ? "Read only" : "Exklusiv";
  } else {
    TZemTable& t = *tp;
    TStationFileHeader hd;
    if (LockStationHeader(t, &hd)) {
      lockState = hd.lockState;
      stations = hd.stations;
      waiting = hd.waiting;
      NetRemoveDeadStations(h);
      int32_t count = EntryCount(t);
      for (int k = 1; k <= count; ++k) {
        TStationEntry e;
        if (!ReadEntryAt(t, StationEntryOffset(k), e) || e.stationId == 0) continue;
        std::string line = std::to_string(e.stationId) + "\t" + e.user.str();
        if (StationEntryOffset(k) == t.net.entryOffset) line += "*";
        line += "\t";
        if (e.active) {
          if (e.editedRecord != 0) {
            line += "Editieren";
          } else if (e.lock != 0) {
            char alive[16];
            std::snprintf(alive, sizeof alive, "%5d", int(e.alive));
            line += (e.lock < 0 ? "Schreiben" : "Lesen") + std::string(alive);
          } else {
            line += "Aktiv";
          }
        }
        std::string next = out.empty() ? line : out + "\r\n" + line;
        if (int(next.size()) + 1 > maxLength) break;
        out = std::move(next);
      }
      UnlockStationHeader(t);
    }
  }
  if (!text || maxLength <= 0) return;
  size_t n = std::min(out.size(), size_t(maxLength - 1));
  std::memcpy(text, out.data(), n);
  text[n] = 0;
}

}  // namespace zem
