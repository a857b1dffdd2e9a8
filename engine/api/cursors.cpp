#include "engine/api/cursors.h"

#include <algorithm>
#include <cstring>

#include "engine/base/common.h"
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
  if (Ctx().tables.primary != r) SetPrimaryAndBuildLinks(r);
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

}  // namespace zem
