// Record edit marks (netlock.h): the record each station edits, named in
// its entry, refused to the edits of other stations.
#include <cstdint>

#include "engine/base/common.h"
#include "engine/base/lowfiles.h"
#include "engine/storage/netlock.h"
#include "engine/storage/netlock_internal.h"
#include "engine/storage/storage_context.h"

namespace zem {

using namespace netlock_detail;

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
  if (!LockStationHeader(t, nullptr)) return 2;
  TStationEntry me;
  ReadEntryAt(t, n.entryOffset, me);
  int answer = 0;
  // Without a mark counted here, the entry's record is one whose release
  // could not reach the file: this station's own, and no edit of anyone.
  const bool leftOver = n.editNesting == 0 && me.editedRecord != 0;
  if (me.editedRecord == record) {
    n.editNesting++;
    n.releasePending &= uint8_t(~kPendingEditMark);
  } else if (me.editedRecord != 0 && !leftOver) {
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
      if (WriteEntryAt(t, n.entryOffset, me)) n.releasePending &= uint8_t(~kPendingEditMark);
      n.editNesting++;
    } else if (leftOver) {
      // Refused for another station's mark: the own left-over goes still.
      ReadEntryAt(t, n.entryOffset, me);
      me.editedRecord = 0;
      if (WriteEntryAt(t, n.entryOffset, me)) n.releasePending &= uint8_t(~kPendingEditMark);
    }
  }
  UnlockStationHeader(t);
  return answer;
}

bool NetRecordEditor(int h, int32_t record, ShortStr& user) {
  TZemTable* tp = Master(h);
  if (!tp || !tp->net.shared || record <= 0) return false;
  TZemTable& t = *tp;
  if (!LockStationHeader(t, nullptr)) return false;
  bool found = false;
  const int32_t count = EntryCount(t);
  for (int k = 1; k <= count && !found; ++k) {
    if (StationEntryOffset(k) == t.net.entryOffset) continue;
    TStationEntry e;
    if (ReadEntryAt(t, StationEntryOffset(k), e) && e.active && e.editedRecord == record) {
      user = e.user;
      found = true;
    }
  }
  UnlockStationHeader(t);
  return found;
}

void NetUnlockRecord(int h) {
  TZemTable* tp = Master(h);
  if (!tp || !tp->net.shared || tp->net.editNesting <= 0) return;
  TZemTable& t = *tp;
  if (--t.net.editNesting > 0) return;
  // A release that cannot reach the station file leaves the entry naming
  // the record: the station's next request clears it (SettlePendingReleases),
  // and its next mark takes it for its own until then.
  if (!LockStationHeader(t, nullptr)) {
    t.net.releasePending |= kPendingEditMark;
    return;
  }
  TStationEntry me;
  if (!ReadEntryAt(t, t.net.entryOffset, me)) {
    t.net.releasePending |= kPendingEditMark;
  } else if (me.active) {
    me.editedRecord = 0;
    if (!WriteEntryAt(t, t.net.entryOffset, me)) t.net.releasePending |= kPendingEditMark;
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

}  // namespace zem
