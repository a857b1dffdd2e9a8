// Told index changes (netlock.h): the shared memory segment beside a station
// file, mapped by the stations of this machine, whose ring of records tells
// the index pages that each raise of the modification counter changed, so
// that a station catching up drops only those pages of its caches; its wake
// words follow the ring. Mapping the segment, erasing it with its station
// file, writing and reading the records.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/bytes.h"
#include "engine/base/lowfiles.h"
#include "engine/storage/netlock.h"
#include "engine/storage/netlock_internal.h"
#include "engine/storage/storage_context.h"
#include "platform/files.h"
#include "platform/osfiles.h"
#include "platform/paths.h"

namespace zem {

using namespace netlock_detail;

// ---- the segment ----

namespace {

std::string ChangeRingName(const struct stat& st) {
  char name[64];
  std::snprintf(name, sizeof name, "/zem-%llx-%llx", static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  return name;
}

// Whether the memory file system holds storage for every page of the
// segment (its blocks cover the segment rounded up to whole pages).
bool SegmentPagesTaken(const struct stat& seg) {
  const long page = sysconf(_SC_PAGESIZE);
  const uint64_t size =
      page > 0 ? (uint64_t(kSegmentBytes) + uint64_t(page) - 1) / uint64_t(page) * uint64_t(page)
               : uint64_t(kSegmentBytes);
  return uint64_t(seg.st_blocks) * 512 >= size;
}

}  // namespace

namespace netlock_detail {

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
  bool owned = os.Fstat(fd, &seg) == 0 && seg.st_uid == geteuid() && (seg.st_mode & 07777) == 0600;
  // Every page of the segment is taken before it is mapped, by whichever
  // station comes first (a station that finds them taken takes nothing more):
  // a page first touched later, when other users may have filled the memory
  // file system, would kill the station. A segment whose pages cannot all be
  // had, or that is still shorter than the ring (a maker that only sized it),
  // is not used.
  const bool reserved = owned && os.Fallocate(fd, 0, off_t(kSegmentBytes)) == 0 &&
                        os.Fstat(fd, &seg) == 0 && seg.st_size >= off_t(kSegmentBytes) &&
                        SegmentPagesTaken(seg);
  void* p =
      reserved ? os.Mmap(kSegmentBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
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

}  // namespace netlock_detail

void NetEraseStaleChangeRing(const ShortStr& stationFile) {
  platform::OsFiles& os = platform::Os();
  const int fd =
      os.Open(platform::NativeFileName(stationFile.view()), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
  if (fd < 0) return;
  if (!AnyOtherStationAlive(fd)) EraseChangeRing(fd);
  os.Close(fd);
}

// ---- told index changes (netlock.h) ----

namespace {

constexpr uint32_t kChangePayloadMax = kChangeRecordBytes - 12;  // 8 before, check and value behind
constexpr uint16_t kWholeFile = 0xFFFF;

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

std::atomic_ref<uint32_t> RecordValue(uint8_t* record) {
  return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(record));
}

uint8_t* RecordOf(uint8_t* ring, uint32_t value) {
  return ring + size_t(value % kChangeRingRecords) * kChangeRecordBytes;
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

namespace netlock_detail {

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

}  // namespace netlock_detail

}  // namespace zem
