// The station locks' shared internals (netlock.h): what the units of the
// station locks use of each other. netlock.cpp holds the locks themselves,
// change_ring.cpp the told index changes, lockfree_reads.cpp the lock-free
// reads, dead_stations.cpp the alive counters, the sweep and the monitor,
// edit_marks.cpp the record edit marks, lock_waits.cpp what waiting
// stations show each other. Included by those units only.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

#include "engine/base/common.h"
#include "engine/storage/netlock.h"
#include "engine/storage/storage_context.h"
#include "platform/files.h"

namespace zem::netlock_detail {

inline NetState& Net() {
  return StorageCtx().net;
}

// The station file's counters run as unsigned 32-bit values: a raise past
// 0x7FFFFFFF (and past 0xFFFFFFFF) wraps.
inline int32_t NextCounter(int32_t counter) {
  return int32_t(uint32_t(counter) + 1u);
}

inline int8_t ClampLockState(int v) {
  return int8_t(std::clamp(v, -128, 127));
}

inline uint8_t Dec(uint8_t v) {
  return v > 0 ? uint8_t(v - 1) : 0;
}

inline int32_t AliveValue(const TStationFileHeader& h, int factor) {
  return factor * int32_t(h.stations);
}

// The relation that owns h's files; h becomes its handle.
inline TZemTable* Master(int& h) {
  h = MasterRelation(h);
  return Relation(h);
}

// TNetRelation::releasePending: besides the table locks (1 shared, 2 write),
// region releases and a counter raise of a region release.
constexpr uint8_t kPendingRegion1 = 4;
constexpr uint8_t kPendingRegion2 = 8;
constexpr uint8_t kPendingBump = 16;
// The own entry shows a lock the header no longer counts.
constexpr uint8_t kPendingEntry = 32;
// The own entry still names a record whose edit mark was released.
constexpr uint8_t kPendingEditMark = 64;

// ---- pauses ----

inline int32_t Scaled(int32_t ms) {
  int64_t v = int64_t(ms) * Net().timeScalePercent / 100;
  return ms > 0 && v < 1 ? 1 : int32_t(v);
}

// The short pauses of stations on a local drive, where the holders of the
// header lock and of the table locks are processes of this machine that
// hold them for moments: 20 us, doubling up to 640 us, then whole
// milliseconds, during which the host's idle hook runs.
inline void ShortPause(int round) {
  if (round < 6)
    std::this_thread::sleep_for(std::chrono::microseconds(20 << round));
  else
    DelayMilliseconds(1);
}

// ---- the station file (netlock.cpp) ----

// The entry (1-based) at a station file offset.
inline int EntryIndexOf(int32_t offset) {
  return (offset - kStationHeaderSize) / kStationEntrySize + 1;
}

// The entries the file holds, and entry k's liveness (1-based); the entry
// at an offset read and written through the seen copies while the header
// lock is held.
int32_t EntryCount(TZemTable& t);
bool ReadEntryAt(TZemTable& t, int32_t offset, TStationEntry& e);
bool WriteEntryAt(TZemTable& t, int32_t offset, const TStationEntry& e);
bool EntryAlive(TZemTable& t, int k);
// Another station changed the table: this station's caches go (all or the
// pages told), and the record layer catches up.
void ReactToChange(int h, TZemTable& t, const TStationFileHeader& hd);

// ---- the header mapping (lockfree_reads.cpp) ----

// Maps the header of the station file read-only (made once it holds the
// header); false when it cannot be mapped.
bool MapStationHeader(TNetRelation& n);

// ---- the segment and its told index changes (change_ring.cpp) ----

inline constexpr size_t kChangeRingBytes = size_t(kChangeRingRecords) * kChangeRecordBytes;
inline constexpr size_t kSegmentBytes = kChangeRingBytes + size_t(kWakeBlockBytes);

// The segment (null when it cannot be had), its erasing, whether another
// station lives in the station file open at fd, and the records of the
// ring: told under the header lock after a raise, read at a catch-up.
uint8_t* ChangeRing(TNetRelation& n);
void EraseChangeRing(int fd);
bool AnyOtherStationAlive(int fd);
void TellIndexChanges(int h, TZemTable& t, int32_t counter);
bool ReadToldChanges(TNetRelation& n, int32_t from, int32_t to,
                     std::vector<TIndexFileChange>& files);

// ---- waking the stations of this machine (netlock.h) ----

enum WakeKind { kHeaderWake = 0, kReadableWake = 1 };

inline uint32_t* WakeSequence(uint8_t* ring, WakeKind kind) {
  return reinterpret_cast<uint32_t*>(ring + kChangeRingBytes +
                                     size_t(kWakeWordSpacing) * size_t(kind));
}

inline std::atomic_ref<uint32_t> WakeWord(uint32_t* word) {
  return std::atomic_ref<uint32_t>(*word);
}

void WakeWaiters(const TNetRelation& n, WakeKind kind);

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
inline constexpr int64_t kWakeSpinMicroseconds = 100;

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

}  // namespace zem::netlock_detail
