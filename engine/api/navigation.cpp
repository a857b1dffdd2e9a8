#include "engine/api/navigation.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "engine/api/api_context.h"
#include "engine/base/bytes.h"
#include "engine/base/common.h"
#include "engine/storage/indexkeys.h"
#include "engine/storage/journal.h"
#include "engine/storage/linktree.h"
#include "engine/storage/netlock.h"
#include "engine/storage/records.h"
#include "engine/storage/zem00.h"
#include "engine/storage/zem01.h"

namespace zem {

namespace {

// Every cursor here came through the handle check: its relation is open.
TZemTable* RelationOf(const TTableCursor& c) {
  return Relation(c.relation);
}

// Lends the cursor's order (mode, index, key area, key range, current record)
// to the relation for one positioning step of the record layer and puts the
// relation's own values back afterwards. The key area goes only where the
// step walks an index: a step in record order leaves it alone.
class LentOrder {
 public:
  LentOrder(TTableCursor& c, TZemTable& t)
      : t_(t),
        withKey_(c.accessMode == kAccessIndex || t.recordCount < 0),
        mode_(t.accessMode),
        index_(t.currentIndex),
        current_(t.currentRecord),
        low_(std::move(t.keyRangeLow)),
        high_(std::move(t.keyRangeHigh)) {
    t.accessMode = c.accessMode;
    t.currentIndex = c.indexNumber;
    t.currentRecord = c.currentRecord;
    if (withKey_) {
      key_ = t.keyArea;
      t.keyArea = c.keyArea;
    }
    t.keyRangeLow.reset();
    t.keyRangeHigh.reset();
    if (c.lowBound) t.keyRangeLow = *c.lowBound;
    if (c.highBound) t.keyRangeHigh = *c.highBound;
  }
  ~LentOrder() {
    t_.accessMode = mode_;
    t_.currentIndex = index_;
    t_.currentRecord = current_;
    if (withKey_) t_.keyArea = key_;
    t_.keyRangeLow = std::move(low_);
    t_.keyRangeHigh = std::move(high_);
  }
  LentOrder(const LentOrder&) = delete;
  LentOrder& operator=(const LentOrder&) = delete;

 private:
  TZemTable& t_;
  bool withKey_;
  uint8_t mode_;
  uint8_t index_;
  int32_t current_;
  std::array<uint8_t, 260> key_;  // set only withKey_
  std::optional<std::array<uint8_t, 260>> low_;
  std::optional<std::array<uint8_t, 260>> high_;
};

// In index order: the record of the first key at or after key (the last key
// when none follows), 0 when the index holds none. The relation's key area is
// kept.
int32_t SeekKeyOrAfter(int h, int slot, const TKeyArea& key) {
  TZemTable& t = *Relation(h);
  auto saved = t.keyArea;
  t.keyArea = key;
  uint8_t r = IndexSeekKey(h, slot);
  if (r != kIndexFound) r = IndexSeekLast(h, slot);
  int32_t found = r == kIndexFound ? LoadI32(t.keyArea.data()) : 0;
  t.keyArea = saved;
  return found;
}

// Reads record n into the cursor's own buffer (its key rebuilt in index
// order) without touching the relation's state; the buffer is kept when the
// read fails.
int16_t ReadIntoCursor(TTableCursor& c, int32_t n) {
  TZemTable* t = RelationOf(c);
  if (!t || t->recordLength <= 0) return 6;
  std::vector<uint8_t> buffer(size_t(t->recordLength));
  TKeyArea key = c.keyArea;
  int16_t status =
      ReadRecordInto(c.relation, n, buffer.data(), key.data(), c.indexNumber, c.accessMode);
  if (status != 0) return status;
  c.recordBuffer.resize(buffer.size());
  std::memcpy(c.recordBuffer.data(), buffer.data(), buffer.size());
  if (c.accessMode == kAccessIndex) c.keyArea = key;
  return 0;
}

void AdjustMoveProc(int h, int32_t d, int32_t n, bool elsewhere) {
  AdjustCursorsAfterDelete(h, d, n, elsewhere);
}

void RefreshProc(int h, int except) {
  RefreshOtherCursors(h, except);
}

int16_t FlushProc(int cursor) {
  return FlushPendingAppends(cursor);
}

}  // namespace

void InstallNavigation(EngineContext& c) {
  c.records.procs.adjustCursorsAfterMove = &AdjustMoveProc;
  c.records.procs.refreshCursorsOfRelation = &RefreshProc;
  c.frame.procs.flushPendingAppends = &FlushProc;
}

// Positioning --------------------------------------------------------------------------

bool CursorFirstLast(TTableCursor& c, bool first, int32_t& record) {
  TZemTable* t = RelationOf(c);
  if (!t || t->recordCount == 0) return false;
  if (c.accessMode == kAccessMarks && t->recordCount > 0)
    return first ? c.markWalk.First(c.accessMarks, record) : c.markWalk.Last(c.accessMarks, record);
  LentOrder lent(c, *t);
  bool end = false;
  int32_t n = FirstRecordNo(c.relation, first, end);
  if (end) return false;
  if (t->accessMode == kAccessIndex) {
    // An index-only relation is always walked through its first index.
    c.accessMode = kAccessIndex;
    c.indexNumber = t->currentIndex;
    c.keyArea = t->keyArea;
  }
  record = n;
  return true;
}

bool CursorStep(TTableCursor& c, bool forward) {
  TZemTable* t = RelationOf(c);
  if (!t) return false;
  if (c.accessMode == kAccessMarks && t->recordCount >= 0) {
    NetKeepAliveSometimes();
    if (c.markWalk.Find(c.accessMarks, c.currentRecord) < 0) return false;
    int32_t n = 0;
    if (!(forward ? c.markWalk.Next(c.accessMarks, n) : c.markWalk.Prior(c.accessMarks, n)))
      return false;
    c.currentRecord = n;
    return true;
  }
  LentOrder lent(c, *t);
  bool end = false;
  int32_t n = NextRecordNo(c.relation, forward, end);
  if (end) return false;
  if (t->accessMode == kAccessIndex) c.keyArea = t->keyArea;
  c.currentRecord = n;
  return true;
}

// Keeping cursors consistent -------------------------------------------------------------

void AdjustCursorsAfterDelete(int h, int32_t d, int32_t n, bool elsewhere) {
  FrameState& s = Ctx().frame;
  for (int k = 1; k <= kMaxCursors; ++k) {
    TTableCursor* c = CursorOf(k);
    if (!c || c->relation != h) continue;
    if (c->currentRecord == d) {
      c->rereadPending = 1;
      if (elsewhere) c->currentGone = 1;
      bool busyIndex = s.engineBusy && c->accessMode == kAccessIndex;
      if (!busyIndex) {
        int32_t to = 0;
        if (c->accessMode == kAccessMarks) {
          // The access mark after d, at the end the one before.
          int32_t m = 0;
          if (c->markWalk.Find(c->accessMarks, d) >= 0 &&
              (c->markWalk.Next(c->accessMarks, m) || c->markWalk.Prior(c->accessMarks, m)))
            to = m;
        } else if (c->accessMode == kAccessIndex) {
          to = SeekKeyOrAfter(h, c->indexNumber, c->keyArea);
        } else {
          to = d < n - 1 ? d + 1 : (d == 1 ? n - 1 : d - 1);
        }
        if (to == n) to = d;
        c->currentRecord = std::max<int32_t>(to, 0);
        if (!s.engineBusy && ReadIntoCursor(*c, c->currentRecord) == 0) c->rereadPending = 0;
      }
    } else if (c->currentRecord == n && n != d) {
      c->currentRecord = d;
      if (c->accessMode == kAccessIndex) StoreU32(c->keyArea.data(), uint32_t(d));
    }
    // Every entry goes: a number marked twice must not leave a mark that now
    // names the record moved into d's place.
    for (TMarkList* list : {&c->marks, &c->accessMarks}) {
      while (MarkListContains(*list, d)) MarkListRemove(*list, d);
      if (n != d)
        while (MarkListContains(*list, n)) MarkListReplace(*list, n, d);
    }
  }
}

void RefreshOtherCursors(int h, int except) {
  TRelationMask bit = TRelationMask(1) << h;
  const auto& slots = Ctx().frame.cursorSlots;
  for (int k = 1; k <= kMaxCursors; ++k) {
    if (k == except || !slots[size_t(k)]) continue;
    TTableCursor* c = CursorOf(k);
    if (!c) continue;
    TRelationMask reads = c->relationSet | c->formulaRelations | c->embeddedRelations |
                          CursorLinkSet(*c) | c->savedSets[0] | c->savedSets[1];
    if (!(reads & bit)) continue;
    bool quiet = false;
    if (c->linked && c->masterCursor) {
      TTableCursor* m = CursorOf(c->masterCursor);
      quiet = m && m->relation == h && (m->currentRecord == 0 || m->editing > 0);
    }
    if (!quiet) c->dirty = 1;
    if (c->currentRecord != 0 && c->editing == 0 && c->appending == 0)
      ReadIntoCursor(*c, c->currentRecord);
  }
}

bool IsEditedElsewhere(int except, int h) {
  TZemTable* t = Relation(h);
  if (!t) return false;
  for (int k = 1; k <= kMaxCursors; ++k) {
    if (k == except) continue;
    TTableCursor* c = CursorOf(k);
    if (c && c->relation == h && c->editing > 0 && c->currentRecord == t->currentRecord)
      return true;
  }
  return false;
}

// Queued appends ---------------------------------------------------------------------------

int16_t FlushPendingAppends(int cursor) {
  TTableCursor* c = CursorOf(cursor);
  if (!c || c->pendingAppends.empty()) return 0;
  int h = c->relation;
  // Only appends run under this lock: their undo file form stays as it is.
  TAppendingMark appendingOnly(h);
  if (!NetLockWrite(h)) {
    // Nothing was tried: every image stays queued.
    ReportEngineError(110, Relation(h)->fileName);
    return 110;
  }
  int16_t first = 0;
  bool appended = false;
  PushRelationState(h);
  try {
    while (c->pendingAppends.size() > 0) {
      TZemTable& t = *Relation(h);
      t.recordBuffer = c->pendingAppends.front();
      t.recordBuffer.resize(size_t(std::max<int16_t>(t.recordLength, 0)));
      t.currentRecord = 0;
      int16_t status = AppendRelationRecord(h, true, cursor);
      if (status == 110) {
        // Only the lock failed: the image is tried again later.
        first = status;
        break;
      }
      c->pendingAppends.erase(c->pendingAppends.begin());
      if (status != 0) {
        // The error stays the last error; the host learns of it through the
        // cursor's dirty flag.
        first = status;
        c->dirty = 1;
        break;
      }
      appended = true;
    }
  } catch (...) {
    PopRelationState(h);
    NetUnlockWrite(h);
    throw;
  }
  PopRelationState(h);
  if (appended) RefreshOtherCursors(h, cursor);
  NetUnlockWrite(h);
  return first;
}

}  // namespace zem
