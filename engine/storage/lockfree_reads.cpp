// Lock-free reads (netlock.h): a station reads a shared table on a local drive
// without taking the shared lock, looking at the station file's header
// through a mapping before and after the read (and beside a writer at its
// published byte); a read that a writer came between is repeated under the
// lock. Reads answered from the caches alone stand without an attempt.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>

#include "engine/base/common.h"
#include "engine/base/lowfiles.h"
#include "engine/storage/netlock.h"
#include "engine/storage/netlock_internal.h"
#include "engine/storage/storage_context.h"
#include "platform/osfiles.h"

namespace zem {

using namespace netlock_detail;

// ---- lock-free reads ----

namespace netlock_detail {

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

}  // namespace netlock_detail

namespace {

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

}  // namespace zem
