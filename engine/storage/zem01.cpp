#include "engine/storage/zem01.h"

#include <algorithm>
#include <cstring>

#include "engine/base/stacklib.h"
#include "engine/storage/indexkeys.h"
#include "engine/storage/netlock.h"
#include "engine/storage/records.h"
#include "engine/storage/storage_context.h"
#include "engine/storage/zem00.h"

namespace zem {

namespace {

LinkedReadState& St() {
  return StorageCtx().linkedReads;
}

TRelationMask Bit(int h) {
  return TRelationMask(1) << h;
}

// Bits 1..count: the open relations.
TRelationMask OpenMask() {
  int n = OpenRelationCount();
  return n <= 0 ? 0 : ((TRelationMask(1) << (n + 1)) - 1) & ~TRelationMask(1);
}

// The parent of r when it is another open relation, else 0.
int ParentOf(int r) {
  const TZemTable* t = Relation(r);
  if (!t) return 0;
  int p = t->parent;
  return (p != r && Relation(p)) ? p : 0;
}

bool IsOptional(int r) {
  return (St().optional & Bit(r)) != 0;
}

// The record buffer of a relation without a matching record: all zero, and no
// current record, so that nothing written later reaches an unrelated record.
void ClearUnmatched(int r) {
  TZemTable& t = *Relation(r);
  t.currentRecord = 0;
  t.recordBuffer.assign(size_t(std::max<int16_t>(t.recordLength, 0)), 0);
}

// The entry (before entry last) at which relation r was read, -1 when none.
int EntryOf(int r, int last) {
  const TLinkedReadBlock& b = St().block;
  for (int e = 0; e < last; ++e)
    if (b.entries[size_t(e)].relation == r) return e;
  return -1;
}

// Whether the parent of the relation of entry m was read without a match.
bool ParentEntryUnmatched(int m) {
  const TLinkedReadBlock& b = St().block;
  int p = ParentOf(b.entries[size_t(m)].relation);
  int e = p ? EntryOf(p, m) : -1;
  return e >= 0 && b.entries[size_t(e)].state == 0;
}

const uint8_t* LinkIndexDescription(int r) {
  TIndexSlot* s = IndexSlot(r, Relation(r)->linkIndex);
  return s ? s->description.data() : nullptr;
}

// Reads the current record of a linked relation and keeps its key area on
// the link index's key (the read rebuilds it for the access order's index),
// so that the link index can be stepped from it.
bool ReadLinkedRecord(int r) {
  TZemTable& t = *Relation(r);
  auto key = t.keyArea;
  bool ok = ReadRelationRecord(r, t.currentRecord) == 0;
  if (ParentOf(r)) t.keyArea = key;
  return ok;
}

// Positions r on its first record matching its parent's record.
bool ReadFirstLinked(int r) {
  TZemTable& t = *Relation(r);
  int p = ParentOf(r);
  if (!p) {
    // A second top-level relation: the first record of its access order.
    bool end = true;
    int32_t n = t.recordCount != 0 ? FirstRecordNo(r, true, end) : 0;
    if (end || n == 0) {
      ClearUnmatched(r);
      return false;
    }
    t.currentRecord = n;
    return ReadRelationRecord(r, n) == 0;
  }
  if (!EnsureIndexOpen(r, t.linkIndex, false)) return false;
  const uint8_t* desc = LinkIndexDescription(r);
  if (!desc) return false;
  TZemTable& parent = *Relation(p);
  parent.recordBuffer.resize(size_t(std::max<int16_t>(parent.recordLength, 0)));
  std::array<uint8_t, kMaxKeyBytes> key{};
  BuildIndexKey(p, -1, parent.recordBuffer.data(), key.data(), 0, t.linkKeyDescription.data());
  t.keyArea = key;
  bool equal = IndexSeekKey(r, t.linkIndex) == kIndexFound &&
               IndexKeysEqual(key.data(), t.keyArea.data(), desc, t.version < 2);
  if (!equal) {
    ClearUnmatched(r);
    return false;
  }
  std::memcpy(&t.currentRecord, t.keyArea.data(), 4);
  return ReadLinkedRecord(r);
}

// Reads entry j's relation, then every later entry afresh from its parent.
// Fails at the first later required relation without a match.
bool ReadLinkedFrom(int j) {
  TLinkedReadBlock& b = St().block;
  if (!ReadLinkedRecord(b.entries[size_t(j)].relation)) return false;
  for (int m = j + 1; m <= b.count; ++m) {
    TLinkedReadEntry& e = b.entries[size_t(m)];
    if (!Relation(e.relation)) return false;
    bool found;
    if (ParentEntryUnmatched(m)) {
      ClearUnmatched(e.relation);
      found = false;
    } else {
      found = ReadFirstLinked(e.relation);
    }
    e.state = found ? 1 : 0;
    if (!found && !IsOptional(e.relation)) return false;
  }
  return true;
}

// Moves the relation of entry j to its next match; false when it has none.
// damaged is set when its link index answers the same record again.
bool StepEntry(int r, bool& damaged) {
  TZemTable& t = *Relation(r);
  if (!ParentOf(r)) {
    bool end = false;
    int32_t n = NextRecordNo(r, true, end);
    if (end) return false;
    t.currentRecord = n;
    return true;
  }
  const uint8_t* desc = LinkIndexDescription(r);
  if (!desc) return false;
  auto kept = t.keyArea;
  if (IndexStepNext(r, t.linkIndex) != kIndexFound ||
      !IndexKeysEqual(kept.data(), t.keyArea.data(), desc, t.version < 2)) {
    t.keyArea = kept;
    return false;
  }
  int32_t n;
  std::memcpy(&n, t.keyArea.data(), 4);
  if (n == t.currentRecord) {
    t.keyArea = kept;
    damaged = true;
    ReportIndexDamaged(r, t.linkIndex);
    return false;
  }
  t.currentRecord = n;
  return true;
}

void PushLinkedReadBlock() {
  StateStackPushVar(St().block);
}
void PopLinkedReadBlock() {
  StateStackPopVar(St().block);
}

// After relation h was closed and the later ones moved down (h = 0: every
// relation was closed), the relation numbers this unit and the layers below
// it keep follow the move.
void AfterSlotClosed(int h) {
  LinkedReadState& s = St();
  NetState& net = StorageCtx().net;
  RecordState& rec = StorageCtx().records;
  ResetLinkedRead();
  if (h <= 0) {
    s.noMatch = s.optional = 0;
    net.readLocks = net.writeLocks = 0;
    rec.lastBlockRelation = 0;
    for (TLinkPathEntry& e : rec.linkPath) e.relation = 0;
  } else {
    s.noMatch = MaskAfterSlotClosed(s.noMatch, h);
    s.optional = MaskAfterSlotClosed(s.optional, h);
    net.readLocks = MaskAfterSlotClosed(net.readLocks, h);
    net.writeLocks = MaskAfterSlotClosed(net.writeLocks, h);
    auto follow = [h](int r) { return r == h ? 0 : (r > h ? r - 1 : r); };
    rec.lastBlockRelation = follow(rec.lastBlockRelation);
    if (rec.lastBlockRelation == 0) rec.lastBlock = 0;
    for (TLinkPathEntry& e : rec.linkPath) e.relation = uint8_t(follow(e.relation));
  }
  if (s.previousSlotClosed) s.previousSlotClosed(h);
}

}  // namespace

void InstallLinkedReads(StorageContext& c) {
  c.linkedReads.previousSlotClosed = c.zemutils.procs.RelationSlotClosed;
  c.zemutils.procs.RelationSlotClosed = &AfterSlotClosed;
}

TRelationMask MaskAfterSlotClosed(TRelationMask mask, int h) {
  if (h < 1 || h > 63) return mask;
  TRelationMask below = mask & (Bit(h) - 1);
  TRelationMask above = h >= 63 ? 0 : (mask >> (h + 1)) << h;
  return below | above;
}

// ---- linked reads ----

int16_t ReadLinkedRecords(int h, bool readPrimary, TRelationMask mask) {
  LinkedReadState& s = St();
  TLinkedReadBlock& b = s.block;
  s.noMatch = 0;
  b.active = 0;
  TZemTable* primary = Relation(h);
  if (!primary) return 6;
  // A bit of a relation that is no longer open must never be waited for.
  TRelationMask open = OpenMask();
  mask &= open;
  TRelationMask locked = mask | Bit(h);
  // A lock that could not be had is never released: the caller sees the
  // lock error.
  if (!NetLockReadInSet(locked)) return kNetLockingError;
  if (readPrimary) {
    int16_t status = ReadCurrentRecord(h);
    if (status != 0) {
      NetUnlockReadInSet(locked);
      return status;
    }
    if (primary->currentRecord == 0) {
      s.noMatch = mask | Bit(h);
      NetUnlockReadInSet(locked);
      return 0;
    }
  }
  mask &= ~Bit(h);
  TRelationMask done = Bit(h);
  b.active = 1;
  b.count = 0;
  std::memset(static_cast<void*>(b.entries.data()), 0, sizeof b.entries);
  b.entries[0] = {1, uint8_t(h)};
  int n = OpenRelationCount();
  int i = 0;
  int idle = 0;  // steps since an entry was added; ends a parent cycle
  while (mask != 0) {
    do i = i % n + 1;
    while (!(mask & Bit(i)));
    int p = ParentOf(i);
    if (p && !(done & Bit(p)) && idle <= 2 * n) {
      ++idle;
      if (!(locked & Bit(p))) {
        if (!NetLockRead(p)) {
          NetUnlockReadInSet(locked);
          b.active = 0;
          return kNetLockingError;
        }
        locked |= Bit(p);
      }
      mask |= Bit(p);
      if (IsOptional(i)) s.optional |= Bit(p);
      continue;
    }
    idle = 0;
    int k = ++b.count;
    TLinkedReadEntry& e = b.entries[size_t(k)];
    e = {0, uint8_t(i)};
    done |= Bit(i);
    mask &= ~Bit(i);
    bool optional = IsOptional(i);
    if (ParentEntryUnmatched(k)) {
      ClearUnmatched(i);
      if (!optional) s.noMatch |= Bit(i);
      continue;
    }
    e.state = ReadFirstLinked(i) ? 1 : 0;
    if (e.state == 0 && !optional) {
      if (ReadNextLinkedCombination(k)) continue;
      // No combination matches: the relations stay on the last one tried;
      // each required one without a match is marked so.
      for (int m = 1; m <= k; ++m) {
        const TLinkedReadEntry& x = b.entries[size_t(m)];
        if (x.state == 0 && !IsOptional(x.relation)) s.noMatch |= Bit(x.relation);
      }
    }
  }
  NetUnlockReadInSet(locked);
  return 0;
}

bool ReadNextLinkedCombination(int k) {
  TLinkedReadBlock& b = St().block;
  if (k <= 0 || !b.active) return false;
  k = std::min(k, b.count + 1);
  for (int j = k - 1; j >= 1; --j) {
    int r = b.entries[size_t(j)].relation;
    if (b.entries[size_t(j)].state == 0 || !Relation(r)) continue;
    bool damaged = false;
    while (StepEntry(r, damaged))
      if (ReadLinkedFrom(j)) return true;
    if (damaged) return false;
  }
  return false;
}

int LinkedReadPosition(int h) {
  const TLinkedReadBlock& b = St().block;
  if (!b.active) return h == StorageCtx().tables.primary ? 1 : 2;
  if (h == 0) return b.count + 1;
  int e = EntryOf(h, b.count + 1);
  return e < 0 ? 0 : e + 1;
}

TRelationMask LinkedReadRelations() {
  const TLinkedReadBlock& b = St().block;
  TRelationMask mask = 0;
  for (int e = 0; e <= b.count && b.active; ++e) {
    int r = b.entries[size_t(e)].relation;
    if (Relation(r)) mask |= Bit(r);
  }
  return mask;
}

int FirstLinkedRelationInSet(TRelationMask mask) {
  const TLinkedReadBlock& b = St().block;
  int primary = StorageCtx().tables.primary;
  if (!b.active) return primary;
  for (int e = 0; e <= b.count; ++e) {
    int r = b.entries[size_t(e)].relation;
    if (mask & Bit(r)) return r;
  }
  return primary;
}

void ResetLinkedRead() {
  St().block.active = 0;
}

void ValidateLinkedRead() {
  TLinkedReadBlock& b = St().block;
  int n = OpenRelationCount();
  for (int e = 0; e <= b.count && b.active; ++e)
    if (b.entries[size_t(e)].relation > n) b.active = 0;
}

// ---- saved relation states ----

void PushAllRelationStates() {
  TableState& t = StorageCtx().tables;
  const TLinkedReadBlock& b = St().block;
  PushRelationState(t.primary);
  StateStackPushVar(t.primary);
  if (b.active)
    for (int e = 1; e <= b.count; ++e) PushRelationState(b.entries[size_t(e)].relation);
  PushLinkedReadBlock();
}

void PopAllRelationStates() {
  TableState& t = StorageCtx().tables;
  const TLinkedReadBlock& b = St().block;
  PopLinkedReadBlock();
  if (b.active)
    for (int e = b.count; e >= 1; --e) PopRelationState(b.entries[size_t(e)].relation);
  StateStackPopVar(t.primary);
  PopRelationState(t.primary);
}

void PushRelationStatesInSet(TRelationMask mask) {
  PushLinkedReadBlock();
  for (int r = 1; r <= kMaxRelations; ++r)
    if (mask & Bit(r)) PushRelationState(r);
}

void PopRelationStatesInSet(TRelationMask mask) {
  for (int r = kMaxRelations; r >= 1; --r)
    if (mask & Bit(r)) PopRelationState(r);
  PopLinkedReadBlock();
}

void SaveLinkedReadState() {
  PushLinkedReadBlock();
}

void RestoreLinkedReadState() {
  PopLinkedReadBlock();
}

void SaveRelationsForReport(int h) {
  TableState& ts = StorageCtx().tables;
  StateStackPushVar(ts.primary);
  PushLinkedReadBlock();
  for (int r = 1; r <= ts.count; ++r) {
    if (r == h) continue;
    TZemTable& t = *Relation(r);
    t.recordBuffer.resize(size_t(std::max<int16_t>(t.recordLength, 0)));
    StateStackPushVar(t.currentRecord);
    // The buffer too: a report reads other records into it, and the relation
    // must not be left on one record with the contents of another.
    StateStackPush(t.recordBuffer.data(), uint16_t(t.recordBuffer.size()));
    StateStackPushVar(t.keyArea);
    StateStackPushVar(t.linkIndex);
    StateStackPushVar(t.linkKeyDescription);
    StateStackPushVar(t.parent);
  }
}

void RestoreRelationsForReport(int h) {
  TableState& ts = StorageCtx().tables;
  for (int r = ts.count; r >= 1; --r) {
    if (r == h) continue;
    TZemTable& t = *Relation(r);
    t.recordBuffer.resize(size_t(std::max<int16_t>(t.recordLength, 0)));
    StateStackPopVar(t.parent);
    StateStackPopVar(t.linkKeyDescription);
    StateStackPopVar(t.linkIndex);
    StateStackPopVar(t.keyArea);
    StateStackPop(t.recordBuffer.data(), uint16_t(t.recordBuffer.size()));
    StateStackPopVar(t.currentRecord);
  }
  PopLinkedReadBlock();
  StateStackPopVar(ts.primary);
}

}  // namespace zem
