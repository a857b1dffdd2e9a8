// Exports that move a cursor through its access order and change records
// through it: first, last, relative, by record number, to the next mark, the
// next combination of linked records; appending (blank, duplicate, with an ID
// key, through a master cursor), editing with the station's record mark,
// deleting one or all marked records; the dirty flag.
#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "engine/api/api_context.h"
#include "engine/api/cursors.h"
#include "engine/api/field_values.h"
#include "engine/api/frame.h"
#include "engine/api/navigation.h"
#include "engine/base/bytes.h"
#include "engine/base/common.h"
#include "engine/storage/blob_files.h"
#include "engine/storage/indexkeys.h"
#include "engine/storage/journal.h"
#include "engine/storage/linktree.h"
#include "engine/storage/memo_files.h"
#include "engine/storage/netlock.h"
#include "engine/storage/records.h"
#include "engine/storage/tablefile.h"
#include "engine/storage/write_batches.h"
#include "engine/storage/zem00.h"
#include "engine/storage/zem01.h"
#include "zemcore.h"

namespace zem {

namespace {

constexpr int16_t kErrDuplicate = 30;
constexpr int16_t kErrNotAllowed = 36;
constexpr int16_t kErrIllegalLink = 16;
constexpr int16_t kErrEdited = 105;
constexpr int16_t kErrRecordGone = 19;
constexpr int16_t kErrLocking = 110;

TZemTable& RelOf(const TTableCursor& c) {
  return *Relation(c.relation);
}

int HandleOf(const TTableCursor& c) {
  for (int k = 1; k <= kMaxCursors; ++k)
    if (Ctx().frame.cursorSlots[size_t(k)].get() == &c) return k;
  return 0;
}

// Reads with links and answers the link state, or failure when the read fails.
int32_t ReadAndLinkState(TTableCursor& c, int32_t failure) {
  if (ReadCursorWithLinks(c) != 0) return failure;
  return LinkStateOfLastRead(c);
}

// A plain re-read of the cursor's current record through its relation.
int16_t RereadCurrent(TTableCursor& c) {
  PutCursorState(c);
  int16_t status = ReadCurrentRecord(c.relation);
  TakeCursorState(c);
  return status;
}

// The record a step in record order goes to (as the record layer takes it
// without a range) when the record cache holds it: to, end and its cached
// image. False: the step ends nowhere or needs a file read.
bool CachedStep(const TZemTable& t, int32_t n, int32_t at, int32_t& to, bool& end,
                const uint8_t*& image) {
  int32_t next = at;
  if (n > 0 && at < t.recordCount)
    next = at + 1;
  else if (n < 0 && at > 1)
    next = std::min(at - 1, t.recordCount);
  if (next == 0 || !(image = CachedRecordImage(t, next))) return false;
  end = next == at;
  to = next;
  return true;
}

// The host loop's usual step: one record on or back in record order through
// a cursor that reads its own relation alone. It leaves cursor, relation and
// the linked-read state as the general step does (CursorStep, then
// ReadCursorWithLinks over the one relation), without lending the cursor's
// order to the relation and taking it back around each part. A table of this
// station alone takes no lock and sees no other station's change. A shared
// one takes a record its cache holds while the header shows no other
// station's change since this station last looked; any other step runs
// inside one lock-free attempt, begun only when there is no other station's
// change to take in first, and commits only when the attempt stands. Both
// buffers get the record straight from the cache where it stands there.
// False: not such a step (or the attempt did not begin or stand), and
// nothing was changed: the general step follows.
bool StepInRecordOrder(TTableCursor& c, TZemTable& t, int32_t n, int32_t& answer) {
  if ((n != 1 && n != -1) || c.accessMode != kAccessRecordOrder || c.rereadPending || c.lowBound ||
      c.highBound || c.rangeLent)
    return false;
  const int r = c.relation;
  const TRelationMask own = TRelationMask(1) << r;
  const TRelationMask open = OpenRelationMask();
  const size_t length = size_t(std::max<int16_t>(t.recordLength, 0));
  if (t.recordCount < 0 || c.recordBuffer.size() != length ||
      ((c.relationSet | c.formulaRelations | CursorLinkSet(c)) & open & ~own) ||
      !LinkTreeBuiltFor(r))
    return false;
  const bool owner = t.aliasOf == 0 || t.aliasOf == r;
  const bool shared = owner ? t.net.shared != 0 : IsSharedTable(r);
  // The step, as the record layer takes it in record order without a range,
  // and the read of the record stepped to (a failed read leaves what it left
  // over the old record).
  const int32_t at = c.currentRecord;
  int32_t to = at;
  bool end = true;
  int16_t status = 0;
  NetKeepAliveSometimes();
  auto stepAndRead = [&](uint8_t * image) __attribute__((always_inline)) {
    if (n > 0 && at < t.recordCount) {
      to = at + 1;
      end = false;
    } else if (n < 0 && at > 1) {
      to = std::min(at - 1, t.recordCount);
      end = false;
    }
    if (to == 0)
      std::fill(image, image + length, uint8_t(0));
    else
      status = ReadUnlockedImage(t, to, image);
  };
  const uint8_t* cached = nullptr;
  if (CachedStep(t, n, at, to, end, cached) && (!shared || (owner && NetCachedReadStands(t)))) {
    // The record stepped to stands in the record cache (on a shared table:
    // and no other station has changed the table since this one last looked,
    // a lock-free read that touches no file, without an attempt around it):
    // both buffers take it from there.
    if (t.recordBuffer.size() != length) t.recordBuffer.resize(length);
    if (length) {
      std::memcpy(c.recordBuffer.data(), cached, length);
      std::memcpy(t.recordBuffer.data(), cached, length);
    }
  } else {
    to = at;
    end = true;
    if (!shared) {
      stepAndRead(c.recordBuffer.data());
    } else {
      // Into a buffer of its own, which becomes the cursor's only when the
      // read succeeds and the attempt stands. A failed read is left to the
      // general step (what it leaves over the cursor's old record is its own).
      std::optional<NetLockFreeRead> attempt;
      if (owner)
        attempt.emplace(r, t, false);
      else
        attempt.emplace(r, false);
      if (!attempt->Active()) return false;
      std::array<uint8_t, 1024> small;
      std::vector<uint8_t> large;
      uint8_t* image = length <= small.size() ? small.data() : (large.resize(length), large.data());
      stepAndRead(image);
      if (status != 0 || !attempt->Stands()) return false;
      if (length) std::memcpy(c.recordBuffer.data(), image, length);
    }
    if (t.recordBuffer.size() != length) t.recordBuffer.resize(length);
    if (length) std::memcpy(t.recordBuffer.data(), c.recordBuffer.data(), length);
  }
  // The relation takes the cursor's state; record order builds no key, so
  // the key area stays.
  c.currentRecord = to;
  c.currentGone = 0;
  t.currentRecord = to;
  t.accessMode = c.accessMode;
  t.currentIndex = c.indexNumber;
  t.keyArea = c.keyArea;
  t.keyRangeLow.reset();
  t.keyRangeHigh.reset();
  LinkedReadState& linked = Ctx().linkedReads;
  linked.noMatch = 0;
  linked.block.active = 0;
  if (status == 0) {
    if (to == 0) {
      linked.noMatch = own;
    } else {
      // Entries past the count are always zero (a fill of the block clears
      // it before counting up): only those up to the old count need clearing.
      linked.block.active = 1;
      std::fill_n(linked.block.entries.begin() + 1, linked.block.count, TLinkedReadEntry{});
      linked.block.count = 0;
      linked.block.entries[0] = {1, uint8_t(r)};
    }
  }
  answer = status != 0 ? -201 : end ? -11 : LinkStateOfLastRead(c);
  return true;
}

int32_t FirstOrLast(int8_t h, bool first) {
  return RunCursorExport(
      h,
      [&](TTableCursor& c) -> int32_t {
        const auto answer = RunCursorRead(c, CursorReadSet(c), [&]() -> int32_t {
          int32_t n = 0;
          if (!CursorFirstLast(c, first, n)) return -201;
          c.currentRecord = n;
          return ReadAndLinkState(c, -11);
        });
        return answer.value_or(-kErrLocking);
      },
      int32_t(-101));
}

// ---- Memo and blob chains ----

struct TChainField {
  int field;
  bool memo;
  int32_t block;
};

std::vector<TChainField> ChainFields(const TZemTable& t, const uint8_t* record) {
  std::vector<TChainField> out;
  for (int n = 1; n <= t.fieldCount && n <= int(t.fields.size()); ++n) {
    const TFieldDescriptor& f = t.Field(n);
    bool memo = f.TypeCode() == kFieldMemo && t.hasMemos;
    bool blob = f.TypeCode() == kFieldPicture && t.hasBlobs;
    if (!f.Stored() || (!memo && !blob)) continue;
    const uint8_t* p = record + FieldOffset(t.Fields(), n);
    int32_t b = f.StoredSize() >= 4 ? LoadI32(p) : LoadU16(p);
    if (b != 0) out.push_back({n, memo, b});
  }
  return out;
}

void StoreBlock(const TZemTable& t, uint8_t* record, int n, int32_t b) {
  uint8_t* p = record + FieldOffset(t.Fields(), n);
  if (t.Field(n).StoredSize() >= 4)
    StoreU32(p, uint32_t(b));
  else
    StoreU16(p, uint16_t(b));
}

// ---- Appending ----

// The common start of every append: the new record (prepared by fill in the
// relation's record buffer) gets the next auto number and the formulas for
// new records.
template <typename Fill>
int16_t BeginAppend(TTableCursor& c, Fill&& fill) {
  int h = c.relation;
  TZemTable& t = RelOf(c);
  if (c.appending == 0) {
    c.savedRecord = c.currentRecord;
    c.savedBuffer = c.recordBuffer;
  }
  PutCursorState(c);
  t.currentRecord = 0;
  std::fill(t.recordBuffer.begin(), t.recordBuffer.end(), uint8_t(0));
  fill(t);
  if (AssignAutoNumber(h) != 0) {
    // No number: no append begins, and the relation shows the cursor again.
    PutCursorState(c);
    return -kErrLocking;
  }
  if (auto* evaluate = Ctx().records.procs.evaluateFieldFormulas) {
    // Formulas that could not read what they read give no record to begin.
    if (evaluate(h, false) == kErrLocking) {
      PutCursorState(c);
      return -kErrLocking;
    }
  }
  TakeCursorState(c);
  ++c.appending;
  return 0;
}

int16_t AppendThroughMaster(TTableCursor& c, int8_t master) {
  TTableCursor* m = CursorOf(master);
  if (!m) return -101;
  TZemTable& t = RelOf(c);
  TZemTable& parent = RelOf(*m);
  // The master's relation is primary for the copy; a tree that gives way
  // begins nothing (error 110).
  if (!SetPrimaryAndBuildLinks(m->relation)) return -kErrLocking;
  TIndexSlot* link = t.linkIndex ? IndexSlot(c.relation, t.linkIndex) : nullptr;
  if (t.parent != m->relation || !link || c.relation == m->relation) {
    ReportEngineError(kErrIllegalLink, t.fileName);
    return -kErrIllegalLink;
  }
  auto description = link->description;
  auto parentDescription = t.linkKeyDescription;
  std::vector<uint8_t> masterRecord = m->recordBuffer;
  masterRecord.resize(size_t(std::max<int16_t>(parent.recordLength, 0)));
  return BeginAppend(c, [&](TZemTable& rel) {
    for (int i = 1; i <= 10; ++i) {
      TKeyPart own = KeyPartAt(description.data(), i);
      TKeyPart from = KeyPartAt(parentDescription.data(), i);
      if (own.field == 0 || from.field == 0) break;
      if (own.IsExpression() || from.IsExpression()) continue;
      int n = own.FieldNo(), pn = from.FieldNo();
      if (n < 1 || n > rel.fieldCount || pn < 1 || pn > parent.fieldCount) continue;
      const TFieldDescriptor& to = rel.Field(n);
      const TFieldDescriptor& source = parent.Field(pn);
      if (!to.Stored() || !source.Stored()) continue;
      uint8_t* dst = rel.recordBuffer.data() + FieldOffset(rel.Fields(), n);
      const uint8_t* src = masterRecord.data() + FieldOffset(parent.Fields(), pn);
      if (to.StoredSize() == source.StoredSize() &&
          (to.TypeCode() == source.TypeCode() || to.TypeCode() == kFieldLink ||
           source.TypeCode() == kFieldAutoNumber)) {
        std::memcpy(dst, src, size_t(to.StoredSize()));
      } else {
        TFieldValue v;
        GetFieldTyped(pn, masterRecord.data(), parent.Fields(), parent.version, v);
        PutFieldTyped(n, rel.recordBuffer.data(), rel.Fields(), rel.version, v);
      }
    }
  });
}

// Every field except auto-number and n:m fields holds only zero bytes.
bool RecordIsEmpty(const TTableCursor& c) {
  const TZemTable& t = RelOf(c);
  for (int n = 1; n <= t.fieldCount && n <= int(t.fields.size()); ++n) {
    const TFieldDescriptor& f = t.Field(n);
    if (!f.Stored() || f.TypeCode() == kFieldAutoNumber || f.TypeCode() == kFieldNmLink) continue;
    size_t at = size_t(FieldOffset(t.Fields(), n));
    size_t size = size_t(f.StoredSize());
    if (at + size > c.recordBuffer.size()) continue;
    for (size_t i = 0; i < size; ++i)
      if (c.recordBuffer[at + i] != 0) return false;
  }
  return true;
}

void WithdrawAnnouncement(TTableCursor& c) {
  if (!c.writerAnnounced) return;
  NetWithdrawWriter(c.relation);
  c.writerAnnounced = 0;
}

void Announce(TTableCursor& c) {
  if (c.writerAnnounced) return;
  NetAnnounceWriter(c.relation);
  c.writerAnnounced = 1;
}

// The auto number just taken goes back when no other number was given since.
void GiveBackAutoNumber(TTableCursor& c) {
  TZemTable& t = RelOf(c);
  if (!t.hasAutoNumber || t.autoNumberField == 0 || !t.tableFile) return;
  size_t at = size_t(FieldOffset(t.Fields(), t.autoNumberField));
  if (at + 4 > c.recordBuffer.size()) return;
  int32_t taken = LoadI32(c.recordBuffer.data() + at);
  if (taken <= 0) return;
  // Without the region another station may be taking a number: it stays taken.
  if (!NetLockFileRegion(c.relation, 1, true, false)) return;
  uint8_t b[4];
  int32_t counterAt = t.headerLength - 4;
  if (ReadPoolBlock(*t.tableFile, counterAt, 4, 0, b) == 0 && LoadI32(b) == taken + 1) {
    StoreU32(b, uint32_t(taken));
    if (t.tableFile->registered && (t.tableFile->openMode & 3) == 2 &&
        WritePoolBlock(*t.tableFile, counterAt, 4, 0, b) == 0)
      t.autoNumberCounter = taken;
  }
  NetLockFileRegion(c.relation, 1, false, false);
}

int16_t CancelAppend(TTableCursor& c) {
  if (c.appending <= 0) return 0;
  --c.appending;
  WithdrawAnnouncement(c);
  GiveBackAutoNumber(c);
  TZemTable& t = RelOf(c);
  auto chains = ChainFields(t, c.recordBuffer.data());
  if (!chains.empty()) {
    // Without the region the chains stay allocated (lost to no record).
    NetFileRegion region(c.relation, 2);
    for (const TChainField& f : chains) {
      if (!region.Held()) break;
      if (f.memo)
        FreeMemoChain(c.relation, f.block);
      else
        FreeBlobChain(c.relation, f.block);
    }
  }
  PutCursorState(c);
  t.currentRecord = c.savedRecord;
  ReadCurrentRecord(c.relation);
  TakeCursorState(c);
  return 0;
}

// A queued image would meet a unique key another record holds: tested while
// the other stations only read. The test answers for a write: it reads the
// index pages from the files, not from copies kept on the change ring's word.
bool DuplicateKeyNow(TTableCursor& c) {
  int h = c.relation;
  if (!NetTryLockRead(h)) return false;
  DropIndexPagesKeptOnWord(h);
  TZemTable& t = RelOf(c);
  bool duplicate = false;
  std::vector<uint8_t> saved = t.recordBuffer;
  t.recordBuffer = c.recordBuffer;
  t.recordBuffer.resize(size_t(std::max<int16_t>(t.recordLength, 0)));
  for (int slot = FirstIndexSlot(h); slot <= t.indexCount && slot <= kMaxIndexSlot; ++slot) {
    TIndexSlot* s = IndexSlot(h, slot);
    if (!s || !EnsureIndexOpen(h, slot, false) || !s->unique) continue;
    uint8_t key[kMaxKeyBytes];
    BuildIndexKey(h, slot, t.recordBuffer.data(), key, 0, s->description.data());
    if (KeyExists(h, slot, key)) {
      ReportEngineError(kErrDuplicate, IndexFilePath(h, slot));
      Ctx().records.failedUniqueIndex = slot;
      duplicate = true;
      break;
    }
  }
  t.recordBuffer = std::move(saved);
  NetUnlockRead(h);
  return duplicate;
}

int16_t ConfirmAppend(TTableCursor& c) {
  if (c.appending <= 0) return 0;
  if (RecordIsEmpty(c)) {
    CancelAppend(c);
    return -33;
  }
  int h = c.relation;
  TZemTable& t = RelOf(c);
  std::copy(c.recordBuffer.begin(), c.recordBuffer.end(), c.previousBuffer.begin());
  // Only appends run under this lock: their undo file form stays as it is.
  TAppendingMark appendingOnly(h);
  if (NetTryLockWrite(h)) {
    WithdrawAnnouncement(c);
    int16_t status = 0;
    try {
      FlushPendingAppends(HandleOf(c));
      PutCursorState(c);
      status = AppendRelationRecord(h, true, HandleOf(c));
      TakeCursorState(c);
    } catch (...) {
      NetUnlockWrite(h);
      throw;
    }
    NetUnlockWrite(h);
    if (status == kErrDuplicate) return -26;
    if (status != 0) return -25;
    --c.appending;
    if (c.accessMode == kAccessMarks) MarkListAppend(c.accessMarks, c.currentRecord);
    return 0;
  }
  // The write lock is busy: the image waits in the cursor. What would refuse
  // it later is answered now where that can be known without waiting.
  if ((t.rights & kRightAppend) == 0) {
    ReportEngineError(kErrNotAllowed, t.fileName);
    return -25;
  }
  if (DuplicateKeyNow(c)) return -26;
  c.pendingAppends.push_back(c.recordBuffer);
  c.currentRecord = c.savedRecord;
  if (c.savedBuffer.size() == c.recordBuffer.size()) c.recordBuffer = c.savedBuffer;
  --c.appending;
  return 0;
}

// ---- Editing ----

void ReleaseEditMark(TTableCursor& c) {
  if (!c.recordMarked) return;
  NetUnlockRecord(c.relation);
  c.recordMarked = 0;
}

void ReleaseCommit(TTableCursor& c) {
  if (!c.commitHeld) return;
  NetUnlockWrite(c.relation);
  c.commitHeld = 0;
}

void EndEditLevel(TTableCursor& c) {
  if (c.editing > 0) --c.editing;
  if (c.editing == 0) {
    ReleaseCommit(c);
    ReleaseEditMark(c);
  }
}

// ---- Deleting marked records ----

// Clears the busy flag and pops the relation's state however the walk ends.
class BusyWalk {
 public:
  explicit BusyWalk(int h) : h_(h) {
    Ctx().frame.engineBusy = 1;
    PushRelationState(h);
    serial_ = Relation(h)->serial;
  }
  ~BusyWalk() {
    Ctx().frame.engineBusy = 0;
    TZemTable* t = Relation(h_);
    if (t && t->serial == serial_)
      PopRelationState(h_);
    else
      DiscardRelationState();
  }
  BusyWalk(const BusyWalk&) = delete;
  BusyWalk& operator=(const BusyWalk&) = delete;

 private:
  int h_;
  uint32_t serial_ = 0;
};

}  // namespace

}  // namespace zem

using namespace zem;

// ---- Moving ----

extern "C" ZEM_EXPORT int32_t ZemTableFirst(ZemTableHandle cursor) {
  return FirstOrLast(cursor, true);
}

extern "C" ZEM_EXPORT int32_t ZemTableLast(ZemTableHandle cursor) {
  return FirstOrLast(cursor, false);
}

extern "C" ZEM_EXPORT int32_t ZemTableMoveBy(ZemTableHandle cursor, int32_t n) {
  // The plain step calls nothing that could call back: unless it runs nested
  // inside another export's work on the relation, it needs no RelationWork.
  constexpr int32_t kNotTaken = INT32_MIN;
  int32_t plain = RunExport([&]() -> int32_t {
    TZemTable* t = nullptr;
    TTableCursor* c = LiveCursor(cursor, t);
    int32_t answer = 0;
    if (c && !RelationInWork(c->relation) && StepInRecordOrder(*c, *t, n, answer)) return answer;
    return kNotTaken;
  });
  if (plain != kNotTaken) return plain;
  return RunCursorExport(
      cursor,
      [&](TTableCursor& c) -> int32_t {
        const auto answer = RunCursorRead(c, CursorReadSet(c), [&]() -> int32_t {
          if (n == 0) return ReadAndLinkState(c, -11);
          if (c.rereadPending) {
            c.rereadPending = 0;
            if (RereadCurrent(c) != 0) return ReadAndLinkState(c, -201);
          }
          bool forward = n > 0;
          int64_t steps = std::llabs(int64_t(n));
          bool end = false;
          for (int64_t i = 0; i < steps; ++i) {
            if (!CursorStep(c, forward)) {
              end = true;
              break;
            }
          }
          if (ReadCursorWithLinks(c) != 0) return -201;
          if (end) return -11;
          return LinkStateOfLastRead(c);
        });
        return answer.value_or(-kErrLocking);
      },
      int32_t(-101));
}

extern "C" ZEM_EXPORT int32_t ZemTableGotoMark(ZemTableHandle cursor, int32_t direction) {
  return RunCursorExport(
      cursor,
      [&](TTableCursor& c) -> int32_t {
        if (c.marks.count == 0) return -11;
        const auto answer = RunCursorRead(c, CursorReadSet(c), [&]() -> int32_t {
          int32_t current = c.currentRecord;
          TKeyArea key = c.keyArea;
          bool found = false;
          while (CursorStep(c, direction > 0)) {
            if (MarkListContains(c.marks, c.currentRecord)) {
              found = true;
              break;
            }
          }
          if (!found) {
            c.currentRecord = current;
            c.keyArea = key;
            return -11;
          }
          return ReadAndLinkState(c, -11);
        });
        return answer.value_or(-kErrLocking);
      },
      int32_t(-101));
}

extern "C" ZEM_EXPORT int32_t ZemTableSetRecNo(ZemTableHandle cursor, int32_t n) {
  return RunCursorExport(
      cursor,
      [&](TTableCursor& c) -> int32_t {
        const auto answer = RunCursorRead(c, CursorReadSet(c), [&]() -> int32_t {
          TZemTable& t = RelOf(c);
          int32_t to = n;
          if (t.recordCount >= 0 && to > t.recordCount) to = t.recordCount;
          if (to < 0) to = 0;
          c.currentRecord = to;
          if (to == 0) return -11;
          if (c.accessMode == kAccessMarks && !MarkListContains(c.accessMarks, to)) return -11;
          // In index order the read rebuilds the key from the record.
          if (ReadCursorWithLinks(c) != 0) return -11;
          return to;
        });
        return answer.value_or(-kErrLocking);
      },
      int32_t(-101));
}

extern "C" ZEM_EXPORT int32_t ZemTableGetRecNo(ZemTableHandle cursor) {
  return RunCursorExport(
      cursor,
      [&](TTableCursor& c) -> int32_t { return RelOf(c).recordCount == 0 ? 0 : c.currentRecord; },
      int32_t(-101));
}

extern "C" ZEM_EXPORT int16_t ZemTableReadNextLinked(ZemTableHandle cursor, int16_t position) {
  return RunExportOr<int16_t>(0, [&]() -> int16_t {
    if (!IsValidCursor(cursor)) return 0;
    int k = position == 0 ? LinkedReadPosition(0) : position;
    // The step reads the relations of the linked read under their read
    // locks, as the linked read itself did: one that gives way (error 110)
    // reads nothing, and the relations stay on their combination.
    CursorReadLocks locks(LinkedReadRelations());
    if (!locks.Held()) return int16_t(-kErrLocking);
    return ReadNextLinkedCombination(k) ? 1 : 0;
  });
}

// ---- Appending ----

extern "C" ZEM_EXPORT int16_t ZemTableAppend(ZemTableHandle cursor) {
  return RunCursorExport(cursor, [&](TTableCursor& c) -> int16_t {
    if (c.masterCursor) return AppendThroughMaster(c, int8_t(c.masterCursor));
    return BeginAppend(c, [](TZemTable&) {});
  });
}

extern "C" ZEM_EXPORT int16_t ZemTableAppendDuplicate(ZemTableHandle cursor) {
  return RunCursorExport(cursor, [&](TTableCursor& c) -> int16_t {
    if (c.currentRecord == 0) return -11;
    std::vector<uint8_t> image = c.recordBuffer;
    int h = c.relation;
    return BeginAppend(c, [&](TZemTable& t) {
      image.resize(t.recordBuffer.size());
      // The copy gets chains of its own.
      for (const TChainField& f : ChainFields(t, image.data())) {
        int32_t copy = f.memo ? CopyMemo(h, h, f.block) : CopyBlob(h, h, f.block);
        StoreBlock(t, image.data(), f.field, copy);
      }
      t.recordBuffer = image;
    });
  });
}

extern "C" ZEM_EXPORT int16_t ZemTableAppendWithIDInfo(ZemTableHandle cursor, const char* keyText) {
  return RunCursorExport(cursor, [&](TTableCursor& c) -> int16_t {
    ShortStr text(keyText ? keyText : "");
    int h = c.relation;
    TZemTable& rel = RelOf(c);
    const bool keyed = rel.idIndex && IndexSlot(h, rel.idIndex) && !text.empty();
    uint8_t key[kMaxKeyBytes] = {};
    // A linked part of the key whose look-up gave way: no append begins.
    if (keyed && !ParseSearchKeyOrGiveWay(h, rel.idIndex, text, key, 0)) {
      ReportEngineError(kErrLocking, rel.fileName);
      return int16_t(-kErrLocking);
    }
    return BeginAppend(c, [&](TZemTable& t) {
      if (keyed) KeyToRecord(h, key, t.recordBuffer.data(), t.idIndex);
    });
  });
}

extern "C" ZEM_EXPORT int16_t ZemTableAppendLinked(ZemTableHandle cursor, ZemTableHandle master) {
  return RunCursorExport(
      cursor, [&](TTableCursor& c) -> int16_t { return AppendThroughMaster(c, master); });
}

extern "C" ZEM_EXPORT int16_t ZemTableAppendConfirm(ZemTableHandle cursor) {
  return RunCursorExport(cursor, [&](TTableCursor& c) -> int16_t { return ConfirmAppend(c); });
}

extern "C" ZEM_EXPORT int16_t ZemTableAppendCancel(ZemTableHandle cursor) {
  return RunCursorExport(cursor, [&](TTableCursor& c) -> int16_t { return CancelAppend(c); });
}

// ---- Editing ----

extern "C" ZEM_EXPORT int16_t ZemTableEdit(ZemTableHandle cursor) {
  return RunCursorExport(cursor, [&](TTableCursor& c) -> int16_t {
    TZemTable& t = RelOf(c);
    t.currentRecord = c.currentRecord;
    if (c.editing == 0) {
      // The cursor holds a mark only when the station file took one for it
      // (not for an unshared table or a cursor without record).
      TZemTable* owner = Relation(MasterRelation(c.relation));
      int16_t marks = owner ? owner->net.editNesting : 0;
      const int mark = IsEditedElsewhere(cursor, c.relation) ? 1 : NetLockRecord(c.relation);
      // The station file that could not be asked is no other station's edit.
      if (mark == 2) return int16_t(-kNetLockingError);
      if (mark != 0) {
        ReportEngineErrorArg(kErrEdited, t.fileName);
        return -1;
      }
      c.recordMarked = owner && owner->net.editNesting > marks ? 1 : 0;
      std::copy(c.recordBuffer.begin(), c.recordBuffer.end(), c.previousBuffer.begin());
    }
    ++c.editing;
    return 0;
  });
}

extern "C" ZEM_EXPORT int16_t ZemTableStartCommit(ZemTableHandle cursor) {
  return RunCursorExport(cursor, [&](TTableCursor& c) -> int16_t {
    if (c.editing == 0 || c.commitHeld) return 0;
    if (!NetTryLockWrite(c.relation)) {
      Announce(c);
      return -31;
    }
    c.commitHeld = 1;
    return 0;
  });
}

extern "C" ZEM_EXPORT int16_t ZemTableEditConfirm(ZemTableHandle cursor) {
  return RunCursorExport(cursor, [&](TTableCursor& c) -> int16_t {
    if (c.editing == 0) return -38;
    TZemTable& t = RelOf(c);
    int h = c.relation;
    bool unchanged = std::equal(c.recordBuffer.begin(), c.recordBuffer.end(),
                                c.previousBuffer.begin(), c.previousBuffer.end());
    bool mayEdit = (t.rights & kRightEdit) != 0;
    if (unchanged || c.currentRecord == 0 || !mayEdit) {
      EndEditLevel(c);
      if (!mayEdit) {
        // The edits were not allowed: the record is shown as it is stored.
        c.recordBuffer = c.previousBuffer;
        ReportEngineError(kErrNotAllowed, t.fileName);
      }
      EditChainsDropped(c);
      return -38;
    }
    bool locked = c.commitHeld != 0;
    if (!locked) {
      if (!NetTryLockWrite(h)) {
        Announce(c);
        return -31;
      }
    }
    WithdrawAnnouncement(c);
    int16_t status = 0;
    if (c.currentGone) {
      // Another station deleted the edited record: the grant moved the
      // cursor onto another one, which the edit must not overwrite.
      c.currentGone = 0;
      ReportEngineError(kErrRecordGone, t.fileName);
      if (locked)
        ReleaseCommit(c);
      else
        NetUnlockWrite(h);
      return -25;
    }
    try {
      PutCursorState(c);
      bool keysChanged = false;
      status =
          UpdateRelationRecord(h, c.previousBuffer.data(), keysChanged, cursor, false, true, true);
      TakeCursorState(c);
      if (status == kErrDuplicate)
        ReportEngineError(kErrDuplicate, IndexFilePath(h, Ctx().records.failedUniqueIndex));
      if (status == 0) {
        std::copy(c.recordBuffer.begin(), c.recordBuffer.end(), c.previousBuffer.begin());
        EndEditLevel(c);
        // The chains the stored record named before memo or blob transfers.
        EditChainsStored(c);
      }
    } catch (...) {
      if (locked)
        ReleaseCommit(c);
      else
        NetUnlockWrite(h);
      throw;
    }
    if (locked)
      ReleaseCommit(c);
    else
      NetUnlockWrite(h);
    if (status == kErrDuplicate) return -26;
    if (status != 0) return -25;
    return 0;
  });
}

extern "C" ZEM_EXPORT int16_t ZemTableEditCancel(ZemTableHandle cursor) {
  return RunCursorExport(cursor, [&](TTableCursor& c) -> int16_t {
    RelOf(c).currentRecord = c.currentRecord;
    WithdrawAnnouncement(c);
    if (c.editing == 0) return 0;
    std::copy(c.previousBuffer.begin(), c.previousBuffer.end(), c.recordBuffer.begin());
    // A commit lock taken for this edit is given back with it.
    EndEditLevel(c);
    // Memo and blob chains written during the edit go again.
    EditChainsDropped(c);
    return 0;
  });
}

// ---- Deleting ----

extern "C" ZEM_EXPORT int16_t ZemTableDeleteRecord(ZemTableHandle cursor) {
  return RunCursorExport(cursor, [&](TTableCursor& c) -> int16_t {
    int h = c.relation;
    TZemTable& t = RelOf(c);
    if (!NetTryLockWrite(h)) return -31;
    int16_t result = 0;
    try {
      if (c.currentRecord == 0) {
        result = -5;
      } else if (c.currentGone) {
        // Another station deleted the record the host chose: the cursor was
        // moved off it, and the record it stands on now is not deleted.
        c.currentGone = 0;
        ReportEngineError(kErrRecordGone, t.fileName);
        result = -5;
      } else {
        PutCursorState(c);
        if (IsEditedElsewhere(cursor, h)) {
          TakeCursorState(c);
          result = -31;
        } else {
          // In mark order the relation walks the cursor's access marks.
          bool marks = c.accessMode == kAccessMarks;
          if (marks) std::swap(c.accessMarks, t.marks);
          int16_t status = DeleteRelationRecord(h, true, true, cursor);
          if (marks) std::swap(c.accessMarks, t.marks);
          TakeCursorState(c);
          c.rereadPending = 0;
          if (status == kErrEdited)
            result = -31;
          else if (status != 0)
            result = -5;
          else
            result = Ctx().records.noSuccessor ? 1 : 0;
        }
      }
    } catch (...) {
      NetUnlockWrite(h);
      throw;
    }
    NetUnlockWrite(h);
    return result;
  });
}

extern "C" ZEM_EXPORT int16_t ZemTableDeleteMarkedRecs(ZemTableHandle cursor,
                                                       ZemProgressProc progress,
                                                       int8_t useTransaction) {
  return RunCursorExport(cursor, [&](TTableCursor& start) -> int16_t {
    int h = start.relation;
    uint32_t serial = start.serial;
    if (RelOf(start).recordCount < 0) return -19;
    if (!NetTryLockWrite(h)) return -31;
    auto relationLive = [&] {
      TZemTable* t = Relation(h);
      return t && t->serial == serial;
    };
    int16_t failed = 0;
    bool stopped = false;
    bool transaction = false;
    try {
      if (useTransaction) {
        int16_t s = BeginTransaction(h);
        if (s != 0) {
          NetUnlockWrite(h);
          return int16_t(-s);
        }
        transaction = true;
      }
      {
        BusyWalk walk(h);
        auto marksOf = [&](TTableCursor& c) -> TMarkList& {
          return c.accessMode == kAccessMarks ? c.accessMarks : c.marks;
        };
        const int32_t total = marksOf(start).count;
        const int32_t step = std::max<int32_t>(1, total / 100);
        if (progress) progress(0, total);
        int32_t done = 0;
        // Without a transaction of the host a shared table's deletes go in
        // batches (journal.h). A batch of n deletes overwrites no record
        // but those of the list's first n marks (a mark on the last record
        // moves with it onto a record deleted before) and cuts off the last
        // n records.
        TWriteBatches batches(h);
        auto beginBatch = [&](const TMarkList& list) -> int16_t {
          std::vector<int32_t> records;
          const int32_t n = batches.size();
          for (TMarkNode* m = list.first; m && int32_t(records.size()) < n; m = m->next)
            records.push_back(m->number);
          const int32_t count = Relation(h)->recordCount;
          for (int32_t r = std::max(1, count - n + 1); r <= count; ++r) records.push_back(r);
          return batches.Begin(records);
        };
        while (true) {
          TTableCursor* c = CursorOf(cursor);
          if (!c || !relationLive()) break;
          TMarkList& list = marksOf(*c);
          if (list.count == 0) break;
          if (progress && done > 0 && done % step == 0) {
            if (progress(done, total) == 1) {
              stopped = true;
              break;
            }
            c = CursorOf(cursor);
            if (!c || !relationLive()) break;
          }
          TMarkList& marks = marksOf(*c);
          if (marks.count == 0) break;
          int16_t none = 0;
          int32_t r = MarkListFirst(marks, none);
          TZemTable& t = *Relation(h);
          if (r < 1 || r > t.recordCount) {
            // A mark on no record is dropped.
            MarkListRemove(marks, r);
            continue;
          }
          if (batches.Due()) {
            if (int16_t s = beginBatch(marks); s != 0) {
              failed = s;
              break;
            }
          }
          t.accessMode = kAccessRecordOrder;
          t.currentRecord = r;
          int16_t status = DeleteRelationRecord(h, false, true, cursor);
          if (status == 0) status = batches.Done();
          if (status != 0) {
            failed = status;
            break;
          }
          ++done;
        }
        if (int16_t s = batches.End(); s != 0 && failed == 0) failed = s;
        if (relationLive()) {
          FlushRelationHeader(h, true);
          for (int k = 1; k <= kMaxCursors; ++k) {
            TTableCursor* c = CursorOf(k);
            if (!c || c->relation != h || !c->rereadPending) continue;
            c->rereadPending = 0;
            if (c->accessMode == kAccessIndex) {
              TZemTable& t = *Relation(h);
              auto saved = t.keyArea;
              t.keyArea = c->keyArea;
              uint8_t found = IndexSeekKey(h, c->indexNumber);
              if (found != kIndexFound) found = IndexSeekLast(h, c->indexNumber);
              c->currentRecord = found == kIndexFound ? LoadI32(t.keyArea.data()) : 0;
              t.keyArea = saved;
            }
            if (c->currentRecord > Relation(h)->recordCount)
              c->currentRecord = std::max<int32_t>(Relation(h)->recordCount, 0);
            std::vector<uint8_t> buffer(c->recordBuffer.size());
            if (ReadRecordInto(h, c->currentRecord, buffer.data(), c->keyArea.data(),
                               c->indexNumber, c->accessMode) == 0)
              c->recordBuffer = buffer;
          }
          RefreshOtherCursors(h, cursor);
        }
      }
      // The transaction ends either way (a rollback alone would leave it
      // open, holding the write lock); one whose rollback failed stays open
      // with its undo file.
      if (transaction && relationLive()) {
        if (stopped || failed != 0) {
          if (RollbackTransaction(h) == 0) CommitTransaction(h);
          RefreshOtherCursors(h, 0);
        } else {
          CommitTransaction(h);
        }
      }
    } catch (...) {
      if (relationLive()) {
        if (transaction && RollbackTransaction(h) == 0) CommitTransaction(h);
        NetUnlockWrite(h);
      }
      throw;
    }
    if (relationLive()) NetUnlockWrite(h);
    return int16_t(-failed);
  });
}

// ---- The dirty flag ----

extern "C" ZEM_EXPORT int16_t ZemTableIsDirty(ZemTableHandle cursor) {
  return RunExport([&]() -> int16_t {
    FrameState& s = Ctx().frame;
    for (int r = 1; r <= OpenRelationCount(); ++r) {
      TZemTable* t = Relation(r);
      if (t && t->net.requestWaiting) return 0;
    }
    if (s.engineBusy) return 0;
    if (Ctx().hostProcs.foregroundOnly && !ApplicationActive()) return 0;
    TTableCursor* c = CursorOf(cursor);
    if (!c) return -101;
    if (!c->dirty || c->editing > 0 || c->appending > 0) return 0;
    c->dirty = 0;
    return 1;
  });
}

// ---- Exports that do nothing ----

extern "C" ZEM_EXPORT int16_t ZemTableCalcFileSet(ZemTableHandle, int32_t, int32_t, int32_t) {
  return 0;
}
extern "C" ZEM_EXPORT int16_t ZemTableGetFormat(ZemTableHandle, char*, int16_t) {
  return 0;
}
extern "C" ZEM_EXPORT int16_t ZemTableSetFormat(ZemTableHandle, const char*) {
  return 0;
}
extern "C" ZEM_EXPORT int16_t ZemTableGetMaxStrLen(ZemTableHandle, int16_t) {
  return 0;
}
extern "C" ZEM_EXPORT int16_t ZemTableGetLine(ZemTableHandle, char*, int16_t) {
  return 0;
}
extern "C" ZEM_EXPORT int16_t ZemTableIsInvalidStr(ZemTableHandle, int16_t, const char*) {
  return 0;
}
