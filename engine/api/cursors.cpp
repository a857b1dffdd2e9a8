#include "engine/api/cursors.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <optional>
#include <unordered_set>
#include <vector>

#include "engine/api/api_context.h"
#include "engine/base/common.h"
#include "engine/base/dynstr.h"
#include "engine/base/stacklib.h"
#include "engine/base/uppercas.h"
#include "engine/storage/indexkeys.h"
#include "engine/storage/linktree.h"
#include "engine/storage/netlock.h"
#include "engine/storage/records.h"
#include "engine/storage/relopen.h"
#include "engine/storage/zem00.h"
#include "engine/storage/zem01.h"
#include "engine/storage/zemtable.h"

namespace zem {

namespace {

inline constexpr int kIndexNameLength = 44;
inline constexpr int kAccessNameLength = 12;

// The numbers of from take the place of to's, whose nodes the caller frees;
// from is left empty.
void MoveMarks(TMarkList& from, TMarkList& to) {
  to = from;
  MarkListInit(from);
}

// Runs read, a read through cursor c outside RunCursorRead, under one read
// lock of each relation the cursor reads (whose grant may move the cursor
// before read begins). False when a lock gave way (error 110): one of those,
// that of a linked read within read or of a link tree built within it; the
// cursor's position is then put back to where read began and undo() puts
// back what else read changed.
template <class Read, class Undo>
bool ReadUnderLocks(TTableCursor& c, Read&& read, Undo&& undo) {
  const uint32_t treeGaveWay = LinkTreeGiveWays();
  CursorReadLocks locks(CursorReadSet(c));
  if (!locks.Held()) return false;
  const TCursorPosition position(c);
  TLinkedReadWatch linked;
  read();
  if (!linked.GaveWay() && LinkTreeGiveWays() == treeGaveWay) return true;
  position.Restore(c);
  undo();
  return false;
}

}  // namespace

// Making and freeing ---------------------------------------------------------------

int CloneCursor(int h) {
  TTableCursor* source = CursorOf(h);
  if (!source) return -101;
  int n = CreateCursor(source->relation);
  if (n < 0) return n;
  TTableCursor& c = *CursorOf(n);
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
  // The cursor's read after the change builds its tree: one that gives way
  // changes nothing (error 110).
  if (!LinkTreeBuiltFor(r) && !SetPrimaryAndBuildLinks(r)) return -kNetLockingError;
  if (mode == kAccessMarks && !moveMarks) return -15;
  // The change stands with the read after it: one whose lock gives way
  // (error 110) leaves the order, both mark lists and the place as they were.
  uint8_t accessMode = 0, indexNumber = 0;
  TMarkList marks, accessMarks;
  const TMarkList* replaced = nullptr;  // the list the moved marks took the place of
  auto change = [&] {
    accessMode = c.accessMode;
    indexNumber = c.indexNumber;
    marks = c.marks;
    accessMarks = c.accessMarks;
    if (mode == kAccessMarks) {
      if (c.marks.count > 0) {
        MoveMarks(c.marks, c.accessMarks);
        replaced = &accessMarks;
      }
    } else if (moveMarks && c.accessMode == kAccessMarks) {
      MoveMarks(c.accessMarks, c.marks);
      replaced = &marks;
    }
    c.accessMode = uint8_t(mode);
    if (mode != kAccessMarks) c.indexNumber = uint8_t(index);
  };
  auto read = [&] {
    change();
    if (mode == kAccessMarks) {
      if (c.currentRecord == 0 || !MarkListContains(c.accessMarks, c.currentRecord))
        MoveCursorToFirst(c);
    } else if (c.currentRecord == 0) {
      MoveCursorToFirst(c);
    } else {
      ReadCursorWithLinks(c);
      if (mode == kAccessIndex && c.currentRecord != 0) {
        const TIndexSlot* s = IndexSlot(r, index);
        if (s)
          BuildIndexKey(r, index, c.recordBuffer.data(), c.keyArea.data(), c.currentRecord,
                        s->description.data());
      }
    }
  };
  auto undo = [&] {
    c.marks = marks;
    c.accessMarks = accessMarks;
    c.accessMode = accessMode;
    c.indexNumber = indexNumber;
  };
  // A record among the marks that mark order walks stays without a read.
  const TMarkList& walked = c.marks.count > 0 ? c.marks : c.accessMarks;
  if (mode == kAccessMarks && c.currentRecord != 0 && MarkListContains(walked, c.currentRecord))
    change();
  else if (!ReadUnderLocks(c, read, undo))
    return -kNetLockingError;
  if (replaced) {
    TMarkList dropped = *replaced;
    MarkListClear(dropped);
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
  // A tree that gives way reads nothing (error 110, reported by the lock).
  if (!LinkTreeBuiltFor(r) && !SetPrimaryAndBuildLinks(r)) return kNetLockingError;
  PutCursorState(c);
  int16_t status = ReadLinkedRecords(r, true, c.relationSet | CursorLinkSet(c));
  TakeCursorState(c);
  if (status == kNetLockingError) Ctx().frame.linkedReadGaveWay = 1;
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

bool AttachCursor(TTableCursor& c) {
  int r = c.relation;
  if (!SetPrimaryAndBuildLinks(r)) return false;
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
  return true;
}

void RestoreCursorToRelation(TTableCursor& c) {
  PutCursorStateWithoutRange(c);
  TZemTable& t = *Relation(c.relation);
  MarkListClear(t.marks);
  MarkListCopy(c.accessMarks, t.marks);
  if (c.lowBound) t.keyRangeLow = *c.lowBound;
  if (c.highBound) t.keyRangeHigh = *c.highBound;
}

bool SetPrimaryCursor(int h) {
  TTableCursor* c = CursorOf(h);
  if (!c) return true;
  if (!SetPrimaryAndBuildLinks(c->relation)) return false;
  Ctx().frame.currentCursor = uint8_t(h);
  return true;
}

// Static links --------------------------------------------------------------------

int16_t BuildStaticRelations(const char* texts) {
  if (OpenRelationCount() == 0) return 0;
  const uint8_t primary = Ctx().tables.primary;
  ResolveRelationLinks(1);
  SetPrimaryRelation(1);
  int16_t status = 0;
  for (const char* p = texts; p && *p && status == 0; p += std::strlen(p) + 1)
    status = AddStaticLink(ShortStr(std::string_view(p, strnlen(p, 255))), false);
  if (status != 0) return -17;
  // The links stay when the tree gives way (a later build tries them again),
  // the primary and the tree as they were.
  if (!BuildLinkTree()) {
    Ctx().tables.primary = primary;
    return -kNetLockingError;
  }
  FixAliasBase();
  return 0;
}

void UnBuildStaticRelations() {
  ClearAliasBase();
  CloseAliasRelations(false);
  if (OpenRelationCount() > 0) DropAllStaticLinks();
  ClearRelationLinks(1);
}

// Cursors over related records ---------------------------------------------------------

namespace {

TRelationMask Bit(int r) {
  return TRelationMask(1) << r;
}

// The open link table of n:m field n of relation r, else 0.
int LinkTableOf(int r, int n) {
  TZemTable& t = *Relation(r);
  if (n < 1 || n > t.fieldCount || t.Field(n).TypeCode() != kFieldNmLink || t.Field(n).Stored())
    return 0;
  if (int l = ResolvedLinkTable(r, n)) return l;
  return FindOpenRelationByFile(t.directory +
                                t.RelationTableFileName(LeadingNameStr(t.Field(n).Name())));
}

// The record numbers of relation r at every combination of the linked read
// begun on c's record, each once; sorted by the key description desc unless
// it is null. Out of memory while sorting: error 99 and the unsorted order.
std::vector<int32_t> CollectLinkedRecords(int r, const uint8_t* desc) {
  TZemTable& t = *Relation(r);
  std::vector<int32_t> order;
  std::vector<std::vector<uint8_t>> keys;
  bool sorting = desc != nullptr;
  do {
    order.push_back(t.currentRecord);
    if (!sorting) continue;
    try {
      std::vector<uint8_t> key(kKeyAreaSize);
      BuildIndexKey(r, -1, t.recordBuffer.data(), key.data(), t.currentRecord, desc);
      keys.push_back(std::move(key));
    } catch (const std::bad_alloc&) {
      sorting = false;
    }
  } while (ReadNextLinkedCombination(LinkedReadPosition(0)));
  if (desc && sorting) {
    try {
      std::vector<size_t> index(keys.size());
      for (size_t i = 0; i < index.size(); ++i) index[i] = i;
      const bool oem = t.version < 2;
      std::stable_sort(index.begin(), index.end(), [&](size_t a, size_t b) {
        return CompareIndexKeys(keys[a].data(), keys[b].data(), desc, oem);
      });
      std::vector<int32_t> sorted;
      sorted.reserve(order.size());
      for (size_t i : index) sorted.push_back(order[i]);
      order.swap(sorted);
    } catch (const std::bad_alloc&) {
      sorting = false;
    }
  }
  // A grid that silently showed fewer records would mislead: the whole set
  // is taken unsorted and the shortage reported.
  if (desc && !sorting) ReportEngineError(99);
  std::unordered_set<int32_t> seen;
  std::vector<int32_t> once;
  once.reserve(order.size());
  for (int32_t n : order)
    if (n > 0 && seen.insert(n).second) once.push_back(n);
  return once;
}

// Moves new cursor k to its first record: false, the cursor deleted, when a
// lock of that read gave way (error 110).
bool FirstReadOfNewCursor(int k) {
  TTableCursor& m = *CursorOf(k);
  auto first = [&] { MoveCursorToFirst(m); };
  if (ReadUnderLocks(m, first, [] {})) return true;
  DeleteCursor(k);
  return false;
}

// Parses sort as a key description of r into desc; false for an empty text
// or one that does not parse.
bool ParseSort(int r, const ShortStr& sort, uint8_t* desc) {
  return !sort.empty() && ParseIndexDescription(r, sort, desc);
}

}  // namespace

int CreateRelationTableCursor(int h, const ShortStr& fieldName) {
  TTableCursor* c = CursorOf(h);
  if (!c) return -101;
  int r = c->relation;
  TZemTable& t = *Relation(r);
  if (!t.hasAutoNumber || t.autoNumberField < 1) return -22;
  int n = FindFieldByName(r, fieldName);
  int l = n > 0 ? LinkTableOf(r, n) : 0;
  if (l == 0) return -10;
  int32_t id = 0;
  size_t at = size_t(FieldOffset(t.Fields(), t.autoNumberField));
  if (at + 4 <= c->recordBuffer.size()) id = LoadI32(c->recordBuffer.data() + at);
  // The new cursor's first read builds the link table's tree: one that gives
  // way makes no cursor (error 110).
  if (!LinkTreeBuiltFor(l) && !SetPrimaryAndBuildLinks(l)) return -kNetLockingError;
  int k = CreateCursor(l);
  if (k < 0) return k;
  TTableCursor& m = *CursorOf(k);
  m.linked = 1;
  m.masterCursor = uint8_t(h);
  m.lowBound = std::make_unique<TKeyArea>();
  m.highBound = std::make_unique<TKeyArea>();
  StoreU32(m.lowBound->data(), 0);
  StoreU32(m.lowBound->data() + 4, uint32_t(id));
  StoreU32(m.lowBound->data() + 8, 0);
  StoreU32(m.highBound->data(), 0x7FFFFFFF);
  StoreU32(m.highBound->data() + 4, uint32_t(id));
  StoreU32(m.highBound->data() + 8, 0x7FFFFFFF);
  m.accessMode = kAccessIndex;
  m.indexNumber = uint8_t(LinkIndexOfField(l, 1));
  if (!FirstReadOfNewCursor(k)) return -kNetLockingError;
  return k;
}

int CreateLinkedCursor(int h, int r, const ShortStr& sort) {
  TTableCursor* c = CursorOf(h);
  if (!c) return -101;
  if (!IsValidRelation(r)) return -17;
  int cr = c->relation;
  // The new cursor's first read builds r's tree: one that gives way makes no
  // cursor.
  const uint32_t gaveWay = LinkTreeGiveWays();
  SaveRelationsForReport(0);
  if (!SetPrimaryAndBuildLinks(cr)) {
    RestoreRelationsForReport(0);
    return -kNetLockingError;
  }
  TZemTable& rt = *Relation(r);
  uint8_t desc[kKeyDescriptionSize] = {};
  int k = 0;
  if (r != cr && rt.parent != 0) {
    // The linked records are read under the read locks of both tables and of
    // the parents between them, taken before the cursor is made: a lock that
    // gives way makes none.
    std::optional<CursorReadLocks> locks(std::in_place, CloseOverParents(Bit(cr) | Bit(r)));
    if (!locks->Held()) {
      RestoreRelationsForReport(0);
      return -kNetLockingError;
    }
    k = CreateCursor(r);
    if (k > 0) {
      TTableCursor& m = *CursorOf(k);
      m.creatorCursor = uint8_t(h);
      if (rt.parent == cr && rt.linkIndex != 0) {
        m.masterCursor = uint8_t(h);
        m.linked = 1;
      }
      bool sorted = ParseSort(r, sort, desc);
      PutCursorState(*c);
      const int16_t read = ReadLinkedRecords(cr, true, AddParentsToRelationMask(Bit(r)));
      if (read == 0 && c->currentRecord != 0 && Ctx().linkedReads.noMatch == 0) {
        for (int32_t n : CollectLinkedRecords(r, sorted ? desc : nullptr))
          MarkListAppend(m.accessMarks, n);
      }
      TakeCursorState(*c);
      if (read == kNetLockingError) {
        // A linked read that gave way makes no cursor with fewer records.
        locks.reset();
        DeleteCursor(k);
        RestoreRelationsForReport(0);
        return -kNetLockingError;
      }
      m.accessMode = kAccessMarks;
      if (!FirstReadOfNewCursor(k)) k = -kNetLockingError;
      locks.reset();
    }
  } else {
    k = CreateCursor(r);
    if (k > 0) {
      TTableCursor& m = *CursorOf(k);
      if (ParseSort(r, sort, desc)) {
        int slot = FindOrCreateIndexForKey(r, desc, true, true);
        if (slot == -kNetLockingError) {
          // The sort's index could not be made: no cursor in another order.
          DeleteCursor(k);
          RestoreRelationsForReport(0);
          return -kNetLockingError;
        }
        if (slot > 0) {
          m.accessMode = kAccessIndex;
          m.indexNumber = uint8_t(slot);
        }
      }
      if (!FirstReadOfNewCursor(k)) k = -kNetLockingError;
    }
  }
  if (k > 0 && LinkTreeGiveWays() != gaveWay) {
    DeleteCursor(k);
    k = -kNetLockingError;
  }
  RestoreRelationsForReport(0);
  return k;
}

// Brackets --------------------------------------------------------------------------

namespace {

// Saved with a report: the relation count, so that an end after relations
// were opened or closed drops what it cannot put back.
struct TReportSave {
  uint8_t count = 0;
  TStateEntry* before = nullptr;
};

}  // namespace

int16_t StartCursorReport(TTableCursor& c, int h, TRelationMask set) {
  if (!LinkTreeBuiltFor(c.relation) && !SetPrimaryAndBuildLinks(c.relation))
    return kNetLockingError;
  TReportSave save{uint8_t(OpenRelationCount()), StateStackTop()};
  SaveRelationsForReport(0);
  StateStackPushVar(save);
  StateStackPushMarker(TStateKind::kReport, h);
  c.savedSets = {c.relationSet, c.formulaRelations};
  c.relationSet = set;
  c.formulaRelations = 0;
  ReadCursorWithLinks(c);
  return 0;
}

bool EndCursorReport(TTableCursor& c, int h) {
  if (!EndBracket(TStateKind::kReport, h)) return false;
  c.relationSet = c.savedSets[0];
  c.formulaRelations = c.savedSets[1];
  c.savedSets = {};
  TReportSave save;
  StateStackPopVar(save);
  if (save.count == OpenRelationCount())
    RestoreRelationsForReport(0);
  else
    StateStackUnwindTo(save.before);
  return true;
}

namespace {

struct TContinuousSave {
  int32_t currentRecord = 0;
  uint8_t accessMode = 0;
  uint8_t indexNumber = 0;
  uint8_t primary = 0;
  uint32_t primarySerial = 0;
  TRelationMask locked = 0;  // the read locks this start took
};

}  // namespace

int16_t StartContinuousRead(TTableCursor& c, int h) {
  TableState& ts = Ctx().tables;
  TContinuousSave save{c.currentRecord, c.accessMode, c.indexNumber, ts.primary, 0, 0};
  TZemTable* previous = Relation(ts.primary);
  if (previous) save.primarySerial = previous->serial;
  // The cursor's tree first: the read holds every relation it reaches, as
  // the tables are open and linked now. A tree that gives way begins no read
  // (the primary as it was).
  if (!SetPrimaryAndBuildLinks(c.relation)) {
    ++c.refusedReads;
    return kNetLockingError;
  }
  // The cursor's own relation, those its links and the tree reach, and its
  // formula relations and relation set; an inner continuous read locks only
  // what the outer one has not locked.
  save.locked = (CursorLinkSet(c) | LinkedRelationMask() | c.formulaRelations | c.relationSet) &
                OpenRelationMask() & ~c.readLockSet;
  // A read lock that cannot be had begins no read: the locks taken before it
  // went back, the previous primary's tree is built again, and there is no
  // bracket whose end would release locks this read never got (among them
  // those an earlier read of this station holds).
  if (!NetLockReadInSet(save.locked)) {
    if (previous && previous->serial == save.primarySerial && save.primary != c.relation)
      (void)SetPrimaryAndBuildLinks(save.primary);
    ++c.refusedReads;
    return kNetLockingError;
  }
  StateStackPushVar(c.keyArea);
  StateStackPush(c.recordBuffer.data(), uint16_t(c.recordBuffer.size()));
  StateStackPushVar(save);
  StateStackPushMarker(TStateKind::kContinuousRead, h);
  c.readLockSet |= save.locked;
  Ctx().frame.engineBusy = 1;
  c.dirty = 0;
  return 0;
}

bool EndContinuousRead(TTableCursor& c, int h) {
  if (!EndBracket(TStateKind::kContinuousRead, h)) return false;
  TContinuousSave save;
  StateStackPopVar(save);
  StateStackPop(c.recordBuffer.data(), uint16_t(c.recordBuffer.size()));
  StateStackPopVar(c.keyArea);
  c.currentRecord = save.currentRecord;
  c.accessMode = save.accessMode;
  c.indexNumber = save.indexNumber;
  TZemTable* p = Relation(save.primary);
  // The end ends all the same: a previous tree that gives way leaves the
  // cursor's, complete, and the next read with links builds it again.
  if (p && p->serial == save.primarySerial) (void)SetPrimaryAndBuildLinks(save.primary);
  NetUnlockReadInSet(save.locked & OpenRelationMask());
  c.readLockSet &= ~save.locked;
  Ctx().frame.engineBusy = 0;
  return true;
}

namespace {

// The end of a bracket whose start answered the lock error: the lock error
// again (reported), once for each such start; else the end without its start.
int16_t EndRefusedBracket(TTableCursor& c, int16_t& refused) {
  if (refused <= 0) return 123;
  --refused;
  TZemTable* t = Relation(c.relation);
  ReportEngineError(kNetLockingError, t ? t->fileName : ShortStr());
  return kNetLockingError;
}

}  // namespace

int16_t EndRefusedRead(TTableCursor& c) {
  return EndRefusedBracket(c, c.refusedReads);
}

void CountRefusedReport(TTableCursor& c) {
  ++c.refusedReports;
}

int16_t EndRefusedReport(TTableCursor& c) {
  return EndRefusedBracket(c, c.refusedReports);
}

// Read-only exports ------------------------------------------------------------------

TRelationMask CursorReadSet(const TTableCursor& c) {
  // The mask of open relations is the link tree's, made at its first build:
  // the cursor's own relation counts before that too, or a station's first
  // read would take the lock path.
  const TRelationMask own = Relation(c.relation) ? TRelationMask(1) << c.relation : 0;
  return ((c.relationSet | c.formulaRelations) & OpenRelationMask()) | own;
}

TCursorPosition::TCursorPosition(const TTableCursor& c)
    : currentRecord_(c.currentRecord),
      keyArea_(c.keyArea),
      rereadPending_(c.rereadPending),
      searchMode_(c.searchMode),
      searchIndex_(c.searchIndex),
      size_(c.recordBuffer.size()) {
  if (size_ <= small_.size())
    std::copy(c.recordBuffer.begin(), c.recordBuffer.end(), small_.begin());
  else
    large_ = c.recordBuffer;
}

void TCursorPosition::Restore(TTableCursor& c) const {
  c.currentRecord = currentRecord_;
  c.keyArea = keyArea_;
  c.rereadPending = rereadPending_;
  c.searchMode = searchMode_;
  c.searchIndex = searchIndex_;
  if (size_ <= small_.size())
    c.recordBuffer.assign(small_.begin(), small_.begin() + std::ptrdiff_t(size_));
  else
    c.recordBuffer = large_;
}

TLinkedReadWatch::TLinkedReadWatch() : outer_(Ctx().frame.linkedReadGaveWay) {
  Ctx().frame.linkedReadGaveWay = 0;
}

TLinkedReadWatch::~TLinkedReadWatch() {
  Ctx().frame.linkedReadGaveWay = outer_;
}

bool TLinkedReadWatch::GaveWay() const {
  return Ctx().frame.linkedReadGaveWay != 0;
}

CursorReadLocks::CursorReadLocks(TRelationMask reads) {
  for (TRelationMask m = reads; m; m &= m - 1) {
    int h = std::countr_zero(m);
    if (!IsSharedTable(h)) continue;
    if (!NetLockRead(h)) {
      Release();
      held_ = false;
      ReportEngineError(kNetLockingError, Relation(h)->fileName);
      return;
    }
    locked_ |= TRelationMask(1) << h;
  }
}

CursorReadLocks::~CursorReadLocks() {
  Release();
}

void CursorReadLocks::Release() {
  for (TRelationMask m = locked_; m; m &= m - 1) {
    int h = std::countr_zero(m);
    if (Relation(h)) NetUnlockRead(h);
  }
  locked_ = 0;
}

int SoleSharedRelation(TRelationMask reads) {
  int found = 0;
  for (TRelationMask m = reads; m; m &= m - 1) {
    int h = std::countr_zero(m);
    if (!IsSharedTable(h)) continue;
    if (found) return 0;
    found = h;
  }
  return found;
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
