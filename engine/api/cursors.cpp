#include "engine/api/cursors.h"

#include <algorithm>
#include <cstring>

#include "engine/base/common.h"
#include "engine/base/stacklib.h"
#include "engine/base/uppercas.h"
#include "engine/context.h"
#include "engine/storage/indexkeys.h"
#include "engine/storage/linktree.h"
#include "engine/storage/records.h"
#include "engine/storage/zem00.h"
#include "engine/storage/zem01.h"
#include "engine/storage/zemtable.h"

namespace zem {

namespace {

inline constexpr int kIndexNameLength = 44;
inline constexpr int kAccessNameLength = 12;

// The numbers of from replace those of to; from is left empty.
void MoveMarks(TMarkList& from, TMarkList& to) {
  MarkListClear(to);
  to = from;
  MarkListInit(from);
}

}  // namespace

// Making and freeing ---------------------------------------------------------------

int CloneCursor(int h) {
  TTableCursor* source = CursorOf(h);
  if (!source) return -101;
  int n = CreateCursor(source->relation);
  if (n < 0) return n;
  TTableCursor& c = *CursorOf(n);
  c.linkSet = source->linkSet;
  c.fieldFlags = source->fieldFlags;
  c.formulas = source->formulas;
  c.accessMode = kAccessRecordOrder;
  c.indexNumber = 0;
  return n;
}

// Access orders --------------------------------------------------------------------

int FindIndexByName(int r, const ShortStr& name) {
  TZemTable* t = Relation(r);
  if (!t) return -1;
  ShortStr wanted(name);
  wanted.setLen(std::min(wanted.len(), kIndexNameLength));
  for (int slot = FirstIndexSlot(r); slot <= t->indexCount; ++slot) {
    TIndexSlot* s = IndexSlot(r, slot);
    if (s && s->fileName == wanted) return slot;
  }
  return -1;
}

int16_t SetCursorAccess(TTableCursor& c, const ShortStr& name, bool moveMarks) {
  int r = c.relation;
  TZemTable& t = *Relation(r);
  if (t.recordCount < 0) {
    c.accessMode = kAccessIndex;
    c.indexNumber = 1;
    return 0;
  }
  int mode = -1;
  int index = 0;
  if (CompareStrGerman(name, ShortStr("Nummer")) == 0) {
    mode = kAccessRecordOrder;
  } else if (CompareStrGerman(name, ShortStr("Markierung")) == 0) {
    mode = kAccessMarks;
  } else {
    // Of several slots whose names match without regard to case the last one
    // is taken; the find exports take the first. Both stay as hosts know them.
    for (int slot = FirstIndexSlot(r); slot <= t.indexCount; ++slot) {
      TIndexSlot* s = IndexSlot(r, slot);
      if (s && CompareStrGerman(s->fileName, name) == 0) {
        mode = kAccessIndex;
        index = slot;
      }
    }
  }
  if (mode < 0) return -15;
  if (mode == kAccessMarks) {
    if (!moveMarks) return -15;
    if (c.marks.count > 0) MoveMarks(c.marks, c.accessMarks);
    c.accessMode = kAccessMarks;
    if (c.currentRecord == 0 || !MarkListContains(c.accessMarks, c.currentRecord))
      MoveCursorToFirst(c);
    return 0;
  }
  if (moveMarks && c.accessMode == kAccessMarks) MoveMarks(c.accessMarks, c.marks);
  c.accessMode = uint8_t(mode);
  c.indexNumber = uint8_t(index);
  if (c.currentRecord == 0) {
    MoveCursorToFirst(c);
    return 0;
  }
  ReadCursorWithLinks(c);
  if (mode == kAccessIndex && c.currentRecord != 0) {
    const TIndexSlot* s = IndexSlot(r, index);
    if (s)
      BuildIndexKey(r, index, c.recordBuffer.data(), c.keyArea.data(), c.currentRecord,
                    s->description.data());
  }
  return 0;
}

ShortStr CursorAccessName(const TTableCursor& c) {
  ShortStr name;
  switch (c.accessMode) {
    case kAccessRecordOrder:
      name = "Nummer";
      break;
    case kAccessMarks:
      name = "Markierung";
      break;
    case kAccessIndex:
      if (const TIndexSlot* s = IndexSlot(c.relation, c.indexNumber)) name = s->fileName;
      break;
    default:
      break;
  }
  name.setLen(std::min(name.len(), kAccessNameLength));
  return name;
}

int16_t CursorAccessIndex(const TTableCursor& c) {
  switch (c.accessMode) {
    case kAccessRecordOrder:
      return -1;
    case kAccessMarks:
      return -2;
    case kAccessIndex:
      return c.indexNumber;
    default:
      return -99;
  }
}

// Reading --------------------------------------------------------------------------

int16_t ReadCursorWithLinks(TTableCursor& c) {
  int r = c.relation;
  if (!LinkTreeBuiltFor(r)) SetPrimaryAndBuildLinks(r);
  PutCursorState(c);
  int16_t status = ReadLinkedRecords(r, true, c.relationSet | c.linkSet);
  TakeCursorState(c);
  return status;
}

int32_t LinkStateOfLastRead(const TTableCursor& c) {
  if (c.currentRecord == 0) return 0;
  return Ctx().linkedReads.noMatch == 0 ? 1 : 0;
}

int32_t MoveCursorToFirst(TTableCursor& c) {
  int r = c.relation;
  TZemTable& t = *Relation(r);
  bool end = false;
  int32_t first = 0;
  if (c.accessMode == kAccessMarks && t.recordCount >= 0) {
    int16_t status = 0;
    first = c.accessMarks.count > 0 ? MarkListFirst(c.accessMarks, status) : 0;
    end = c.accessMarks.count == 0 || status != 0;
  } else {
    // The storage routine seeks in the relation's key area; the cursor's own
    // key area and range are lent for it.
    PutCursorState(c);
    first = FirstRecordNo(r, true, end);
    TakeCursorState(c);
  }
  if (end || first <= 0) return -201;
  c.currentRecord = first;
  if (ReadCursorWithLinks(c) != 0) return -11;
  return LinkStateOfLastRead(c);
}

// State of cursor and relation -----------------------------------------------------

void AttachCursor(TTableCursor& c) {
  int r = c.relation;
  SetPrimaryAndBuildLinks(r);
  TZemTable& t = *Relation(r);
  MarkListClear(c.accessMarks);
  MarkListCopy(t.marks, c.accessMarks);
  c.keyArea = t.keyArea;
  size_t n = std::min(t.recordBuffer.size(), c.recordBuffer.size());
  if (n) std::memcpy(c.recordBuffer.data(), t.recordBuffer.data(), n);
  c.currentRecord = t.currentRecord;
  c.accessMode = t.accessMode;
  c.indexNumber = t.currentIndex;
  c.lowBound.reset();
  c.highBound.reset();
  if (t.keyRangeLow) c.lowBound = std::make_unique<TKeyArea>(*t.keyRangeLow);
  if (t.keyRangeHigh) c.highBound = std::make_unique<TKeyArea>(*t.keyRangeHigh);
  c.rangeLent = false;
}

void RestoreCursorToRelation(TTableCursor& c) {
  PutCursorStateWithoutRange(c);
  TZemTable& t = *Relation(c.relation);
  MarkListClear(t.marks);
  MarkListCopy(c.accessMarks, t.marks);
  if (c.lowBound) t.keyRangeLow = *c.lowBound;
  if (c.highBound) t.keyRangeHigh = *c.highBound;
}

void SetPrimaryCursor(int h) {
  TTableCursor* c = CursorOf(h);
  if (!c) return;
  SetPrimaryAndBuildLinks(c->relation);
  Ctx().frame.currentCursor = uint8_t(h);
}

// Services of the job exports --------------------------------------------------------

void RestoreCursorState(int h) {
  if (TTableCursor* c = CursorOf(h)) RestoreCursorToRelation(*c);
}

void RestoreCursorAndFollowers(int h) {
  if (!CursorOf(h)) return;
  RestoreCursorState(h);
  for (int k = 1; k <= kMaxCursors; ++k) {
    TTableCursor* c = CursorOf(k);
    if (k != h && c && c->masterCursor == h) RestoreCursorToRelation(*c);
  }
}

void HandBackMarksAfterJob(int h) {
  TTableCursor* c = CursorOf(h);
  if (!c || Ctx().frame.currentCursor != h) return;
  MarkListCopy(Relation(c->relation)->marks, c->accessMarks);
}

// Expression evaluation on a cursor ---------------------------------------------------

namespace {

// What SaveSolveCursor leaves on top of the state stack.
struct TSolveLoan {
  uint8_t cursor = 0;  // 0: nothing was lent
  uint8_t relation = 0;
  uint32_t serial = 0;
  uint32_t cursorSerial = 0;  // the cursor's relation serial, to know it again
};

}  // namespace

void SaveSolveCursor(int h) {
  TSolveLoan loan;
  TTableCursor* c = CursorOf(h);
  if (c) {
    TZemTable& t = *Relation(c->relation);
    PushRelationState(c->relation);
    StateStackPushVar(t.marks);
    loan = {uint8_t(h), c->relation, t.serial, c->serial};
    t.recordBuffer.resize(size_t(std::max<int16_t>(t.recordLength, 0)));
    size_t n = std::min(t.recordBuffer.size(), c->recordBuffer.size());
    if (n) std::memcpy(t.recordBuffer.data(), c->recordBuffer.data(), n);
    t.currentRecord = c->currentRecord;
    t.accessMode = c->accessMode;
    t.currentIndex = c->indexNumber;
    // A copy, so that neither list's nodes can be freed under the other.
    MarkListInit(t.marks);
    MarkListCopy(c->accessMarks, t.marks);
  }
  StateStackPushVar(loan);
}

void RestoreSolveCursor() {
  TSolveLoan loan;
  StateStackPopVar(loan);
  if (loan.cursor == 0) return;
  // The relation may have been closed and its handle moved down meanwhile.
  int r = 0;
  for (int k = 1; k <= OpenRelationCount(); ++k)
    if (Relation(k)->serial == loan.serial) r = k;
  TMarkList own{};
  StateStackPopVar(own);
  if (r == 0) {
    MarkListClear(own);
    DiscardRelationState();
    return;
  }
  TZemTable& t = *Relation(r);
  // The evaluation worked on the cursor's access marks: what it changed
  // stays with the cursor.
  TTableCursor* c = CursorOf(loan.cursor);
  if (c && c->serial == loan.cursorSerial) MarkListCopy(t.marks, c->accessMarks);
  MarkListClear(t.marks);
  t.marks = own;
  PopRelationState(r);
}

}  // namespace zem
