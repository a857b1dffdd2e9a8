// Alive counters and dead stations (netlock.h): a station renews the alive
// counter in its entry while it holds locks, and the sweep removes the
// entries of stations that died (their liveness byte is free) or hang (their
// counter ran out while they held a lock): their locks, regions and edit marks
// go, the counts of the header are taken from the living entries, and the
// transaction of a writer that died is rolled back. And the monitor's list of
// a table's stations.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/base/common.h"
#include "engine/base/lowfiles.h"
#include "engine/storage/netlock.h"
#include "engine/storage/netlock_internal.h"
#include "engine/storage/storage_context.h"
#include "platform/files.h"
#include "platform/osfiles.h"
#include "platform/paths.h"

namespace zem {

using namespace netlock_detail;

// ---- alive counters and dead stations ----

namespace {

// True when the station of entry k (another one) waits to upgrade.
bool EntryUpgrading(TZemTable& t, int k) {
  int fd = PoolFileDescriptor(t.net.stationFile);
  return fd >= 0 && platform::RangeLockedByOther(fd, kUpgradingBase + (k - 1), 1);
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
    if (s.dropIndexPagesKeptOnWord) s.dropIndexPagesKeptOnWord(h);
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
