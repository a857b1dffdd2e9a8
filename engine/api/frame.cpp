#include "engine/api/frame.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "engine/api/api_context.h"
#include "engine/api/cursors.h"
#include "engine/api/navigation.h"
#include "engine/base/common.h"
#include "engine/base/stacklib.h"
#include "engine/language/hostprocs.h"
#include "engine/storage/indexkeys.h"
#include "engine/storage/linktree.h"
#include "engine/storage/netlock.h"
#include "engine/storage/zemutils.h"

namespace zem {

namespace {

FrameState& St() {
  return Ctx().frame;
}

TZemTable* LiveRelation(const TTableCursor& c) {
  TZemTable* t = Relation(c.relation);
  return t && t->serial == c.serial ? t : nullptr;
}

// Cursors follow the renumbering of the open-relation table: a cursor on the
// closed relation keeps its handle and is refused from now on (its serial no
// longer matches); cursors above it move one down.
void AfterSlotClosed(int h) {
  FrameState& s = St();
  for (auto& slot : s.cursorSlots) {
    if (!slot) continue;
    if (h == 0 || slot->relation == h)
      slot->serial = 0;
    else if (slot->relation > h)
      --slot->relation;
  }
  if (h == 0) {
    s.relationDepth.fill(0);
  } else {
    for (int k = h; k < kMaxRelations; ++k)
      s.relationDepth[size_t(k)] = s.relationDepth[size_t(k + 1)];
    s.relationDepth[kMaxRelations] = 0;
  }
  if (s.previousSlotClosed) s.previousSlotClosed(h);
}

void CopyBuffer(const std::vector<uint8_t>& from, std::vector<uint8_t>& to) {
  size_t n = std::min(from.size(), to.size());
  if (n) std::memcpy(to.data(), from.data(), n);
}

}  // namespace

TTableCursor::TTableCursor() {
  MarkListInit(accessMarks);
  MarkListInit(marks);
}

TTableCursor::~TTableCursor() {
  MarkListClear(accessMarks);
  MarkListClear(marks);
}

void InitFrameUnit(EngineContext& c) {
  FrameState& s = c.frame;
  for (auto& slot : s.cursorSlots) slot.reset();
  s.currentCursor = 0;
  s.engineBusy = 0;
  s.exportDepth = 0;
  s.relationDepth.fill(0);
  s.loginOwner = 0;
  s.loginProcess = 0;
  s.netParamsSet = false;
  s.procs = FrameProcs();
  s.blobReadLock = 0;
  s.blobWriteLock = 0;
  // The procedure variables of the layers below that this layer fills. The
  // export families add their routines here as they are built.
  s.previousSlotClosed = c.zemutils.procs.RelationSlotClosed;
  c.zemutils.procs.RelationSlotClosed = &AfterSlotClosed;
  c.zemutils.procs.WriteQueuedAppends = &WriteQueuedAppends;
  InstallNavigation(c);
}

// Handles -------------------------------------------------------------------------

bool IsValidCursor(int h) {
  if (h < 1 || h > kMaxCursors) return false;
  const auto& slot = St().cursorSlots[size_t(h)];
  return slot && LiveRelation(*slot);
}

bool IsBadCursorHandle(int8_t h) {
  return !IsValidCursor(h);
}

bool IsValidRelation(int h) {
  return h > 0 && h <= OpenRelationCount();
}

TTableCursor* CursorOf(int h, TZemTable*& relation) {
  // IsValidCursor, with the context looked up once: every export asks.
  if (h < 1 || h > kMaxCursors) return nullptr;
  Ctx();
  return LiveCursor(h, relation);
}

TTableCursor* CursorOf(int h) {
  TZemTable* t = nullptr;
  return CursorOf(h, t);
}

int CreateCursor(int r) {
  if (!IsValidRelation(r)) return -17;
  FrameState& s = St();
  int h = 1;
  while (h <= kMaxCursors && s.cursorSlots[size_t(h)]) ++h;
  if (h > kMaxCursors) return -2;
  TZemTable& t = *Relation(r);
  auto c = std::make_unique<TTableCursor>();
  c->relation = uint8_t(r);
  c->serial = t.serial;
  c->recordLength = uint16_t(std::max<int16_t>(t.recordLength, 0));
  c->fieldCount = uint16_t(std::max<int16_t>(t.fieldCount, 0));
  c->recordBuffer.assign(c->recordLength, 0);
  c->previousBuffer.assign(c->recordLength, 0);
  c->fieldFlags.reserve(t.fields.size());
  for (const TFieldDescriptor& f : t.fields) c->fieldFlags.push_back(f.typeByte);
  c->formulas = t.formulas;
  if (t.recordCount < 0) {
    c->accessMode = kAccessIndex;
    c->indexNumber = 1;
  }
  s.cursorSlots[size_t(h)] = std::move(c);
  return h;
}

TRelationMask CursorLinkSet(const TTableCursor& c) {
  const TRelationMask own = TRelationMask(1) << c.relation;
  const TZemTable* t = LiveRelation(c);
  return t ? t->linkMask | own : own;
}

int16_t DeleteCursor(int h) {
  FrameState& s = St();
  if (h < 1 || h > kMaxCursors || !s.cursorSlots[size_t(h)]) return -101;
  TTableCursor& c = *s.cursorSlots[size_t(h)];
  // The cursor's continuous reads end with it: those on top of the state
  // stack as their end would end them; any that other brackets cover leave
  // the stack (marker and its three saved entries), and the read locks they
  // took go back. The engine stays busy only while another read runs.
  bool reading = false;
  for (TStateEntry* top = StateStackTop();
       top && top->kind == TStateKind::kContinuousRead && top->owner == h; top = StateStackTop()) {
    EndContinuousRead(c, h);
    reading = true;
  }
  while (StateStackRemoveBracket(TStateKind::kContinuousRead, h, 3)) reading = true;
  if (c.readLockSet != 0) {
    NetUnlockReadInSet(c.readLockSet & OpenRelationMask());
    c.readLockSet = 0;
  }
  if (reading) {
    bool other = false;
    for (TStateEntry* e = StateStackTop(); e && !other; e = e->below)
      other = e->kind == TStateKind::kContinuousRead;
    s.engineBusy = other ? 1 : 0;
  }
  int16_t unwritten = 0;
  if (TZemTable* t = LiveRelation(c)) {
    unwritten = WriteQueuedAppendsOf(h);
    // The write lock gave way: the cursor stays, its appends queued, so that
    // deleting it again writes them.
    if (!c.pendingAppends.empty()) return -kNetLockingError;
    if (c.recordMarked) {
      // The edit mark this cursor holds in the station file.
      PutCursorStateWithoutRange(c);
      NetUnlockRecord(c.relation);
      c.recordMarked = 0;
    }
    // The cursor's field flag bytes and formula list go back to the relation.
    size_t n = std::min(c.fieldFlags.size(), t->fields.size());
    for (size_t i = 0; i < n; ++i) t->fields[i].typeByte = c.fieldFlags[i];
    t->formulas = std::move(c.formulas);
    if (c.rangeLent) {
      t->keyRangeLow.reset();
      t->keyRangeHigh.reset();
    }
  }
  if (s.currentCursor == h) s.currentCursor = 0;
  s.cursorSlots[size_t(h)].reset();
  return int16_t(-unwritten);
}

int16_t WriteQueuedAppendsOf(int h) {
  FrameState& s = St();
  TTableCursor* c = CursorOf(h);
  if (!c || !s.procs.flushPendingAppends) return 0;
  int16_t first = 0;
  while (!c->pendingAppends.empty()) {
    const size_t before = c->pendingAppends.size();
    const int16_t error = s.procs.flushPendingAppends(h);
    if (first == 0) first = error;
    // Only the lock failed (nothing taken off the queue): the rest waits.
    if (error == 0 || c->pendingAppends.size() == before) break;
  }
  return first;
}

int16_t WriteQueuedAppends(int first, int last) {
  int16_t error = 0;
  for (int h = 1; h <= kMaxCursors; ++h) {
    const TTableCursor* c = CursorOf(h);
    if (!c || c->relation < first || c->relation > last || c->pendingAppends.empty()) continue;
    if (int16_t e = WriteQueuedAppendsOf(h); error == 0) error = e;
  }
  for (int h = 1; h <= kMaxCursors; ++h) {
    const TTableCursor* c = CursorOf(h);
    if (c && c->relation >= first && c->relation <= last && !c->pendingAppends.empty())
      return kNetLockingError;
  }
  return error;
}

int8_t CursorOfHostObject(int16_t objectId) {
  int h = HostObjectCursor(objectId);
  if (h == 0) h = St().currentCursor;
  return IsValidCursor(h) ? int8_t(h) : 0;
}

// Cursor state and relation state -----------------------------------------------------

void PutCursorStateWithoutRange(TTableCursor& c) {
  TZemTable* t = LiveRelation(c);
  if (!t) return;
  t->currentRecord = c.currentRecord;
  t->accessMode = c.accessMode;
  t->currentIndex = c.indexNumber;
  t->keyArea = c.keyArea;
  t->recordBuffer.resize(size_t(std::max<int16_t>(t->recordLength, 0)));
  CopyBuffer(c.recordBuffer, t->recordBuffer);
  t->keyRangeLow.reset();
  t->keyRangeHigh.reset();
  c.rangeLent = false;
}

void PutCursorState(TTableCursor& c) {
  PutCursorStateWithoutRange(c);
  TZemTable* t = LiveRelation(c);
  if (!t || !c.lowBound) return;
  t->keyRangeLow = *c.lowBound;
  if (c.highBound) t->keyRangeHigh = *c.highBound;
  c.rangeLent = true;
}

void TakeCursorState(TTableCursor& c) {
  TZemTable* t = LiveRelation(c);
  if (!t) return;
  c.keyArea = t->keyArea;
  CopyBuffer(t->recordBuffer, c.recordBuffer);
  c.currentRecord = t->currentRecord;
  if (c.rangeLent) {
    // The storage routine may have moved the bounds it was lent.
    if (c.lowBound && t->keyRangeLow) *c.lowBound = *t->keyRangeLow;
    if (c.highBound && t->keyRangeHigh) *c.highBound = *t->keyRangeHigh;
    t->keyRangeLow.reset();
    t->keyRangeHigh.reset();
    c.rangeLent = false;
  }
}

// The catch at the boundary ---------------------------------------------------------------

ExportFrame::ExportFrame() : mark_(StateStackTop()) {
  ++St().exportDepth;
}

ExportFrame::~ExportFrame() {
  --St().exportDepth;
}

int16_t ExportFrame::Recover() noexcept {
  int16_t code = 123;
  std::string message;
  try {
    throw;
  } catch (const std::bad_alloc&) {
    code = 99;
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
    message = "Unbekannte Ausnahme";
  }
  StateStackUnwindTo(mark_);
  try {
    if (code == 123) {
      SetExpressionErrorText(message);
      ZemExpressionError& e = ExpressionErrorRecord();
      e.code = code;
      e.nameLength = 0;
      e.position = 1;
    }
    ReportEngineError(code);
  } catch (...) {
  }
  return code;
}

bool RelationInWork(int r) {
  return r >= 1 && r <= kMaxRelations && St().relationDepth[size_t(r)] > 0;
}

RelationWork::RelationWork(int r) : relation_(r) {
  FrameState& s = St();
  if (r < 1 || r > kMaxRelations) return;
  if (s.relationDepth[size_t(r)] > 0) {
    // Only a work that saved the relation's state needs to know at its end
    // whether an exception ends it.
    exceptions_ = std::uncaught_exceptions();
    PushRelationState(r);
    afterPush_ = StateStackTop();
    pushed_ = true;
    if (TZemTable* t = Relation(r)) serial_ = t->serial;
  }
  ++s.relationDepth[size_t(r)];
}

RelationWork::~RelationWork() {
  FrameState& s = St();
  if (relation_ < 1 || relation_ > kMaxRelations) return;
  if (s.relationDepth[size_t(relation_)] > 0) --s.relationDepth[size_t(relation_)];
  if (!pushed_) return;
  try {
    // After an exception the entries above ours are dropped first. A relation
    // closed meanwhile cannot take its state back.
    if (std::uncaught_exceptions() > exceptions_ && !StateStackUnwindTo(afterPush_)) return;
    TZemTable* t = Relation(relation_);
    if (t && t->serial == serial_)
      PopRelationState(relation_);
    else
      DiscardRelationState();
  } catch (...) {
  }
}

bool EndBracket(TStateKind kind, int32_t owner) {
  if (StateStackPopMarker(kind, owner)) return true;
  std::string text = StateStackMismatchText(kind);
  SetExpressionErrorText(text);
  ZemExpressionError& e = ExpressionErrorRecord();
  e.code = 123;
  e.nameLength = 0;
  e.position = 1;
  ReportEngineError(123);
  return false;
}

}  // namespace zem
