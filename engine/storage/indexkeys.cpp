#include "engine/storage/indexkeys.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "engine/base/common.h"
#include "engine/base/stacklib.h"
#include "engine/base/uppercas.h"
#include "engine/storage/fields.h"
#include "engine/storage/netlock.h"
#include "engine/storage/real48.h"
#include "engine/storage/storage_context.h"
#include "engine/storage/tablefile.h"
#include "platform/codepage.h"

namespace zem {

namespace {

IndexState& St() {
  return StorageCtx().indexes;
}
TZemTable& Rel(int h) {
  return *Relation(h);
}

bool IsStringPart(const TKeyPart& p) {
  return p.type == kFieldString;
}

// A short string held in a part of `length` bytes (length byte included).
ShortStr PartString(const uint8_t* part, uint16_t length) {
  int n = std::min<int>(part[0], std::max<int>(length - 1, 0));
  return ShortStr(std::string_view(reinterpret_cast<const char*>(part + 1), size_t(n)));
}

void PutPartString(uint8_t* part, uint16_t length, const ShortStr& s) {
  std::memset(part, 0, length);
  if (length == 0) return;
  int n = std::min<int>(s.len(), length - 1);
  part[0] = uint8_t(n);
  std::memcpy(part + 1, s.data(), size_t(n));
}

// Bytes of the value in a part of this type; the byte behind it (if the part
// has one) is the null indicator.
int ValueSize(uint8_t type, uint16_t length) {
  switch (type) {
    case kFieldChar:
    case kFieldByte:
    case kFieldYesNo:
    case kFieldEnum:
      return 1;
    case kFieldInteger:
    case kFieldTime:
      return 2;
    case kFieldFloat:
      return length == 6 ? 6 : 8;
    case kFieldDate:
    case kFieldAutoNumber:
    case kFieldLink:
    case kParentRecordType:
      return 4;
    default:
      return 0;
  }
}

double FloatOf(const uint8_t* p, uint16_t length) {
  return length == 6 ? Real48ToDouble(p) : LoadDouble(p);
}

// OEM texts are compared converted, in buffers just as long as the texts.
[[gnu::noinline]] int CompareOemChars(const uint8_t* a, int na, const uint8_t* b, int nb) {
  uint8_t ca[255], cb[255];
  std::memcpy(ca, a, size_t(na));
  std::memcpy(cb, b, size_t(nb));
  platform::OemToAnsiBuffer(reinterpret_cast<char*>(ca), size_t(na));
  platform::OemToAnsiBuffer(reinterpret_cast<char*>(cb), size_t(nb));
  return CompareCharsGerman(ca, na, cb, nb);
}

// Compares the string parts inside the keys.
inline int CompareStrings(const uint8_t* a, const uint8_t* b, uint16_t length, bool oem) {
  int limit = std::max<int>(length - 1, 0);
  int na = std::min<int>(a[0], limit), nb = std::min<int>(b[0], limit);
  if (!oem) return CompareCharsGerman(a + 1, na, b + 1, nb);
  return CompareOemChars(a + 1, na, b + 1, nb);
}

// -1, 0 or 1 for one part (ascending).
int ComparePartOrder(const uint8_t* a, const uint8_t* b, bool oem, uint8_t type, uint16_t length) {
  if (type == kFieldString) return CompareStrings(a, b, length, oem);
  int vs = ValueSize(type, length);
  if (vs == 0 || vs > length) {
    if (type != kFieldPicture) return -2;
    int c = std::memcmp(a, b, length);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  auto sign = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
  int c = 0;
  switch (type) {
    case kFieldChar:
    case kFieldByte:
    case kFieldYesNo:
    case kFieldEnum:
      c = sign(a[0], b[0]);
      break;
    case kFieldInteger:
    case kFieldTime:
      c = sign(LoadI16(a), LoadI16(b));
      break;
    case kFieldFloat:
      c = sign(FloatOf(a, length), FloatOf(b, length));
      break;
    default:
      c = sign(LoadI32(a), LoadI32(b));
      break;
  }
  if (c == 0 && vs < length) c = sign(a[vs], b[vs]);
  return c;
}

// The parts of a description up to the end (an expression index has one).
int PartCount(const uint8_t* desc) {
  int n = 0;
  for (int i = 1; i <= 10; ++i) {
    TKeyPart p = KeyPartAt(desc, i);
    if (p.field == 0) break;
    n = i;
    if (p.IsExpression() && i == 1 && KeyPartAt(desc, 2).field == 0) break;
  }
  return n;
}

}  // namespace

ShortStr CaretTurn(const ShortStr& s) {
  std::string_view v = s.view();
  size_t caret = v.find('^');
  if (caret == std::string_view::npos) return s;
  ShortStr r(v.substr(caret + 1));
  r += '^';
  r += v.substr(0, caret);
  return r;
}

void BuildIndexKey(int h, int slot, const uint8_t* record, uint8_t* key, int32_t recordNo,
                   const uint8_t* desc) {
  if (slot >= 0 && !EnsureIndexOpen(h, slot, false)) return;
  TZemTable& t = Rel(h);
  std::memset(key, 0, kMaxKeyBytes);
  StoreU32(key, uint32_t(recordNo));
  int offset = 4;
  int parts = PartCount(desc);
  for (int i = 1; i <= parts; ++i) {
    TKeyPart p = KeyPartAt(desc, i);
    if (offset + p.length > kMaxKeyBytes) break;
    uint8_t* dst = key + offset;
    if (p.type == kParentRecordType) {
      int target = St().procs.linkTarget ? St().procs.linkTarget(h, p.FieldNo()) : 0;
      int32_t value = LoadI32(record + FieldOffset(t.Fields(), p.FieldNo()));
      int32_t found = 0;
      if (TZemTable* tt = target ? Relation(target) : nullptr) {
        auto saved = tt->keyArea;
        int16_t status = St().opStatus;
        uint8_t result = St().opResult;
        tt->keyArea.fill(0);
        StoreU32(tt->keyArea.data() + 4, uint32_t(value));
        found = tt->recordCount + 1;
        if (IndexSeekKey(target, 0) == 0 && LoadI32(tt->keyArea.data() + 4) == value)
          found = LoadI32(tt->keyArea.data());
        tt->keyArea = saved;
        St().opStatus = status;
        St().opResult = result;
      }
      StoreU32(dst, uint32_t(found));
    } else if (p.IsExpression()) {
      if (St().procs.evaluateIndexExpression && i == 1)
        St().procs.evaluateIndexExpression(h, KeyExpressionText(desc), record, recordNo, dst, p);
    } else if (p.Linked()) {
      if (St().procs.linkedFieldValue)
        St().procs.linkedFieldValue(h, uint16_t(p.FieldNo()), record, dst, p);
    } else {
      int n = p.FieldNo();
      if (n >= 1 && n <= t.fieldCount && t.Field(n).Stored()) {
        int size = t.Field(n).StoredSize();
        const uint8_t* src = record + FieldOffset(t.Fields(), n);
        if (IsStringPart(p)) {
          // The key was zeroed: only the length byte and characters go in.
          int chars = std::min({int(src[0]), std::min(size, 256) - 1, p.length - 1});
          if (p.length > 0 && chars > 0) {
            dst[0] = uint8_t(chars);
            std::memcpy(dst + 1, src + 1, size_t(chars));
          }
        } else {
          std::memcpy(dst, src, size_t(std::min<int>(size, p.length)));
        }
      }
    }
    if (IsStringPart(p) && p.length > 1 &&
        std::memchr(dst + 1, '^', size_t(std::min<int>(dst[0], p.length - 1))) != nullptr)
      PutPartString(dst, p.length, CaretTurn(PartString(dst, p.length)));
    offset += p.length;
  }
}

bool ComparePart(const uint8_t* a, const uint8_t* b, bool oem, uint8_t type, uint16_t length) {
  if (type == kFieldString) return CompareStrings(a, b, length, oem) == 0;
  return std::memcmp(a, b, length) == 0;
}

namespace {

// CompareIndexKeys part by part.
[[gnu::noinline]] bool CompareKeyParts(const uint8_t* a, const uint8_t* b, const uint8_t* desc,
                                       bool oem) {
  int offset = 4;
  int parts = PartCount(desc);
  for (int i = 1; i <= parts; ++i) {
    TKeyPart p = KeyPartAt(desc, i);
    if (offset + p.length > kMaxKeyBytes) break;
    const uint8_t* pa = a + offset;
    const uint8_t* pb = b + offset;
    offset += p.length;
    // One collation pass for a string part; other parts equal byte for byte
    // need no ordering.
    if (p.type != kFieldString && std::memcmp(pa, pb, p.length) == 0) continue;
    int c = ComparePartOrder(pa, pb, oem, p.type, p.length);
    if (c == -2)
      AssertionFailure(p.Descending() ? "Unknown fieldtype" : "Unknown field type", "ZEM00");
    if (c == 0) continue;
    bool less = c < 0;
    return p.Descending() ? !less : less;
  }
  St().uniqueFlag = 0;
  return LoadI32(a) < LoadI32(b);
}

}  // namespace

namespace {

// Whether the index's key is one text (a field or an expression), its part p.
inline bool OneTextKey(const uint8_t* desc, TKeyPart& p) {
  p = KeyPartAt(desc, 1);
  return p.type == kFieldString && p.field != 0 && KeyPartAt(desc, 2).field == 0 &&
         4 + p.length <= kMaxKeyBytes;
}

// CompareIndexKeys of keys of one text: that part alone.
inline bool CompareOneTextKeys(const uint8_t* a, const uint8_t* b, const TKeyPart& p, bool oem) {
  NetKeepAliveSometimes();
  if (int c = CompareStrings(a + 4, b + 4, p.length, oem); c != 0)
    return p.Descending() ? c > 0 : c < 0;
  St().uniqueFlag = 0;
  return LoadI32(a) < LoadI32(b);
}

}  // namespace

bool CompareIndexKeys(const uint8_t* a, const uint8_t* b, const uint8_t* desc, bool oem) {
  if (TKeyPart p; OneTextKey(desc, p)) return CompareOneTextKeys(a, b, p, oem);
  NetKeepAliveSometimes();
  return CompareKeyParts(a, b, desc, oem);
}

bool IndexKeysEqual(const uint8_t* a, const uint8_t* b, const uint8_t* desc, bool oem) {
  int offset = 4;
  int parts = PartCount(desc);
  for (int i = 1; i <= parts; ++i) {
    TKeyPart p = KeyPartAt(desc, i);
    if (offset + p.length > kMaxKeyBytes) break;
    if (!ComparePart(a + offset, b + offset, oem, p.type, p.length)) return false;
    offset += p.length;
  }
  return LoadI32(b) != 0;
}

bool CompareKeysAnsi(const uint8_t* a, const uint8_t* b, void* context) {
  return CompareIndexKeys(a, b, static_cast<const uint8_t*>(context), false);
}

bool CompareKeysOem(const uint8_t* a, const uint8_t* b, void* context) {
  return CompareIndexKeys(a, b, static_cast<const uint8_t*>(context), true);
}

bool SearchIndexPage(const TBtreeControl* c, const uint8_t* page, const uint8_t* key, int& pos,
                     bool& found) {
  const auto* desc = static_cast<const uint8_t*>(c->context);
  TKeyPart p;
  if ((c->compare != CompareKeysAnsi && c->compare != CompareKeysOem) || !OneTextKey(desc, p)) {
    return BtreeSearchEntries(*c, page, key, pos, found, [c](const uint8_t* a, const uint8_t* b) {
      return c->compare(a, b, c->context);
    });
  }
  const bool oem = c->compare == CompareKeysOem;
  return BtreeSearchEntries(*c, page, key, pos, found, [&](const uint8_t* a, const uint8_t* b) {
    return CompareOneTextKeys(a, b, p, oem);
  });
}

// ---- index operations ----

namespace {

enum class OpKind { kRead, kInsert, kDelete };

// A lock that could not be had (error 110, reported by the lock): the
// operation does not run, and it fails with the lock error.
uint8_t GaveWay(IndexState& st) {
  st.opStatus = kNetLockingError;
  return st.opResult = 2;
}

uint8_t IndexOp(int h, int slot, OpKind kind, uint8_t (*op)(TBtreeControl*, uint8_t*)) {
  IndexState& st = St();
  st.opStatus = 0;
  st.opResult = 1;
  TIndexSlot* s = IndexSlot(h, slot);
  if (!s || !EnsureIndexOpen(h, slot, false) || !s->tree ||
      (s->tree->h.depth == 0 && kind != OpKind::kInsert)) {
    // An index not yet open whose open could not have its lock.
    if (IndexOpenGaveWay(h, slot)) return GaveWay(st);
    st.opStatus = 1;
    return 1;
  }
  // The slot is looked up again after a lock grant, which may have reopened
  // the indexes for another station's changes.
  auto run = [&]() -> uint8_t {
    TIndexSlot* now = IndexSlot(h, slot);
    if (!now || !EnsureIndexOpen(h, slot, false) || !now->tree) {
      st.opStatus = 1;
      return st.opResult = 1;
    }
    uint8_t r = op(now->tree, Rel(h).keyArea.data());
    st.opResult = r;
    if (r == 2) {
      st.opStatus = BtreeStatus();
      if (kind == OpKind::kInsert && StorageCtx().btrees.full)
        ReportEngineError(81, IndexFilePath(h, slot));
      else
        ReportEngineError(kind == OpKind::kRead ? 91 : 90, IndexFilePath(h, slot));
    }
    return r;
  };
  uint8_t r = 0;
  if (kind == OpKind::kRead) {
    bool stands = false;
    for (int tries = 0; tries < kLockFreeTries && !stands; ++tries) {
      NetLockFreeRead attempt(h);
      if (!attempt.Active()) break;
      std::array<uint8_t, kMaxKeyBytes> key = Rel(h).keyArea;
      r = run();
      stands = attempt.Stands();
      if (!stands) {
        Rel(h).keyArea = key;
        st.opStatus = 0;
        st.opResult = 1;
      }
    }
    if (!stands) {
      if (!NetLockRead(h)) return GaveWay(st);
      r = run();
      NetUnlockRead(h);
    }
    return r;
  }
  bool write = st.writeLockFlag;
  if (!(write ? NetLockWrite(h) : NetLockRead(h))) return GaveWay(st);
  r = run();
  write ? NetUnlockWrite(h) : NetUnlockRead(h);
  // The key count follows the keys really added and removed.
  if (r == 0 && kind != OpKind::kRead) {
    int32_t count = IndexRecordCount(s->description);
    if (count >= 0) SetIndexRecordCount(s->description, count + (kind == OpKind::kInsert ? 1 : -1));
  }
  return r;
}

uint8_t InsertOp(TBtreeControl* c, uint8_t* key) {
  return BtreeInsert(c, key);
}
uint8_t DeleteOp(TBtreeControl* c, uint8_t* key) {
  return BtreeDelete(c, key);
}

bool OemRelation(int h) {
  return Rel(h).version < 2;
}

}  // namespace

uint8_t IndexSeekFirst(int h, int slot) {
  return IndexOp(h, slot, OpKind::kRead, BtreeFirst);
}
uint8_t IndexSeekLast(int h, int slot) {
  return IndexOp(h, slot, OpKind::kRead, BtreeLast);
}
uint8_t IndexStepPrior(int h, int slot) {
  return IndexOp(h, slot, OpKind::kRead, BtreePrior);
}
uint8_t IndexStepNext(int h, int slot) {
  return IndexOp(h, slot, OpKind::kRead, BtreeNext);
}
uint8_t IndexSeekKey(int h, int slot) {
  return IndexOp(h, slot, OpKind::kRead, BtreeSeek);
}
uint8_t IndexDeleteKey(int h, int slot) {
  return IndexOp(h, slot, OpKind::kDelete, DeleteOp);
}
uint8_t IndexInsertKey(int h, int slot) {
  return IndexOp(h, slot, OpKind::kInsert, InsertOp);
}

bool KeyExists(int h, int slot, const uint8_t* key) {
  TZemTable& t = Rel(h);
  TIndexSlot* s = IndexSlot(h, slot);
  if (!s) return false;
  auto saved = t.keyArea;
  std::memcpy(t.keyArea.data(), key, kMaxKeyBytes);
  StoreU32(t.keyArea.data(), 0);
  std::array<uint8_t, kMaxKeyBytes> probe = t.keyArea;
  bool found = IndexSeekKey(h, slot) == 0 && IndexKeysEqual(probe.data(), t.keyArea.data(),
                                                            s->description.data(), OemRelation(h));
  t.keyArea = saved;
  return found;
}

bool KeyTakenForInsert(int h, int slot, const uint8_t* key) {
  TIndexSlot* s = IndexSlot(h, slot);
  if (!s) return false;
  // The caller's write lock covers the search (a read lock inside it would
  // only be counted).
  IndexState& st = St();
  st.opStatus = 0;
  st.opResult = 1;
  if (!EnsureIndexOpen(h, slot, false) || !(s = IndexSlot(h, slot)) || !s->tree ||
      s->tree->h.depth == 0) {
    st.opStatus = 1;
    return false;
  }
  // Every compare of two keys equal in their parts clears the flag, and the
  // search compares the key with both entries it goes between: when neither
  // equals it in its parts, no key does (equal parts lie side by side).
  st.uniqueFlag = 1;
  uint8_t r = st.opResult = BtreeFindPlace(s->tree, key);
  if (r == 2) {
    st.opStatus = BtreeStatus();
    ReportEngineError(91, IndexFilePath(h, slot));
    return false;
  }
  if (r == 1 && st.uniqueFlag != 0) return false;
  // A key equal in its parts: KeyExists decides, as it always has (its
  // equality is the stored bytes' for parts other than texts), and the
  // insert searches on its own.
  if (s->tree) BtreeForgetPlace(s->tree);
  return KeyExists(h, slot, key);
}

// ---- keeping indexes current ----

bool InsertRecordKeys(int h) {
  TZemTable& t = Rel(h);
  auto saved = t.keyArea;
  bool ok = true;
  int first = FirstIndexSlot(h);
  for (int slot = first; slot <= t.indexCount; ++slot) {
    TIndexSlot* s = IndexSlot(h, slot);
    if (!s) continue;
    BuildIndexKey(h, slot, t.recordBuffer.data(), t.keyArea.data(), t.recordCount,
                  s->description.data());
    St().uniqueFlag = 1;
    uint8_t r = IndexInsertKey(h, slot);
    if (St().uniqueFlag == 0) s->description[50] = 0;
    if (r == 0) continue;
    if (St().opStatus == -2) ReportEngineError(99);
    ReportEngineError(4, s->fileName);
    int16_t status = St().opStatus;
    if (r == 2) MarkIndexStale(h, slot);
    for (int back = first; back < slot; ++back) {
      TIndexSlot* b = IndexSlot(h, back);
      if (!b) continue;
      BuildIndexKey(h, back, t.recordBuffer.data(), t.keyArea.data(), t.recordCount,
                    b->description.data());
      if (IndexDeleteKey(h, back) == 2) MarkIndexStale(h, back);
    }
    St().opStatus = status;
    ok = false;
    break;
  }
  t.keyArea = saved;
  return ok;
}

bool UpdateRecordKeys(int h, const uint8_t* oldRecord, int32_t recordNo) {
  TZemTable& t = Rel(h);
  bool changed = false;
  uint8_t newKey[kMaxKeyBytes], oldKey[kMaxKeyBytes];
  for (int slot = FirstIndexSlot(h); slot <= t.indexCount; ++slot) {
    TIndexSlot* s = IndexSlot(h, slot);
    if (!s) continue;
    const uint8_t* d = s->description.data();
    BuildIndexKey(h, slot, t.recordBuffer.data(), newKey, recordNo, d);
    BuildIndexKey(h, slot, oldRecord, oldKey, recordNo, d);
    if (IndexKeysEqual(newKey, oldKey, d, OemRelation(h))) continue;
    std::memcpy(t.keyArea.data(), oldKey, kMaxKeyBytes);
    if (IndexDeleteKey(h, slot) != 0) {
      ReportEngineError(5, s->fileName);
      MarkIndexStale(h, slot);
    } else {
      std::memcpy(t.keyArea.data(), newKey, kMaxKeyBytes);
      St().uniqueFlag = 1;
      if (IndexInsertKey(h, slot) != 0) {
        ReportEngineError(4, s->fileName);
        MarkIndexStale(h, slot);
      } else if (St().uniqueFlag == 0) {
        s->description[50] = 0;
      }
    }
    if (t.accessMode == kAccessIndex && t.currentIndex == slot) changed = true;
    if (IsSharedTable(h)) UpdateIndexCountInFile(h, slot);
  }
  return changed;
}

// ---- building ----

int32_t OnePercentStep(int32_t n) {
  return std::max<int32_t>(n / 100, 1);
}
int16_t NoProgress(int32_t, int32_t) {
  return 0;
}

namespace {

// The occurrence values a relation index with a value part carries (parts:
// a 4-byte field, the parent record, the 2-byte value), by parent record:
// a full-text build gives every occurrence of a record the record's value.
struct TOccurrenceValues {
  int recordAt = 0;  // key offset of the parent record; the value follows it
  std::unordered_map<int32_t, int16_t> values;
};

TOccurrenceValues OccurrenceValuesOf(TBtreeControl* tree, const uint8_t* d, int32_t records) {
  TOccurrenceValues out;
  TKeyPart p1 = KeyPartAt(d, 1), p2 = KeyPartAt(d, 2), p3 = KeyPartAt(d, 3);
  if (!tree || p1.IsExpression() || p2.type != kParentRecordType || p2.length != 4 ||
      !p3.IsExpression() || p3.length != 2 || KeyPartAt(d, 4).field != 0)
    return out;
  out.recordAt = 4 + p1.length;
  if (out.recordAt + 6 > kMaxKeyBytes) return out;
  // A damaged tree is read as far as it goes, and no further than it could
  // reach with one key per record.
  uint8_t key[kMaxKeyBytes] = {};
  int64_t limit = 2 * int64_t(std::max<int32_t>(records, 0)) + 16;
  for (uint8_t r = BtreeFirst(tree, key); r == 0 && limit-- > 0; r = BtreeNext(tree, key)) {
    int16_t value = LoadI16(key + out.recordAt + 4);
    if (value != 0) out.values[LoadI32(key + out.recordAt)] = value;
  }
  return out;
}

}  // namespace

bool BuildIndex(int h, int slot, bool rebuild, bool extraPart, int parentField,
                TIndexProgressProc progress) {
  TZemTable& t = Rel(h);
  TIndexSlot* s = IndexSlot(h, slot);
  IndexState& st = St();
  if (!progress) progress = NoProgress;
  if (!s) return false;
  // The build holds its lock from before the file is cleared or made until
  // the file is open again. A lock that gives way (error 110, reported by the
  // lock) leaves file and slot as they were.
  if (!(rebuild ? NetLockWrite(h) : NetLockRead(h))) {
    st.opStatus = kNetLockingError;
    return false;
  }
  auto unlock = [&] { rebuild ? NetUnlockWrite(h) : NetUnlockRead(h); };
  // The open inside the lock only counts it: it cannot give way.
  if (rebuild && !EnsureIndexOpen(h, slot, false)) {
    unlock();
    st.opStatus = 1;
    return false;
  }
  // The grant may have read the directory again for another station's change.
  if (!(s = IndexSlot(h, slot))) {
    unlock();
    st.opStatus = 1;
    return false;
  }
  uint8_t* d = s->description.data();
  bool made;
  // The occurrence values of a full-text link table's relation index, by
  // the record they belong to: no field of the link table holds them.
  TOccurrenceValues occurrenceValues;
  if (parentField > 0) {
    CloseIndexSlot(h, slot, false);
    SetKeyPart(d, 2, {uint16_t(parentField), 4, kParentRecordType});
    if (extraPart) SetKeyPart(d, 3, {kExpressionPart, 2, kFieldInteger});
    made = CreateIndexFile(h, slot);
  } else if (!ValidateKeyDescription(h, d)) {
    unlock();
    ReportEngineError(28, IndexFilePath(h, slot));
    st.opStatus = 1;
    return false;
  } else if (rebuild && s->tree && s->tree->h.keyLength == IndexKeyLength(d)) {
    occurrenceValues = OccurrenceValuesOf(s->tree, d, TableRecordCount(h));
    made = ClearIndexFile(h, slot);
  } else {
    made = CreateIndexFile(h, slot);
  }
  if (!made) {
    unlock();
    ReportEngineError(4, s->fileName);
    st.opStatus = 1;
    return false;
  }
  const bool oem = OemRelation(h);
  s->open = true;
  d[50] = 1;
  bool keepWriteLockFlag = st.writeLockFlag, keepReact = st.reactToRemoteChanges;
  if (!rebuild) st.writeLockFlag = false;
  st.reactToRemoteChanges = false;

  int32_t count = std::max<int32_t>(TableRecordCount(h), 0);
  // Two steps per record, as far as the progress numbers reach.
  int32_t total = int32_t(std::min<int64_t>(2 * int64_t(count), INT32_MAX));
  int32_t step = OnePercentStep(total), done = 0;
  progress(0, total);
  auto tick = [&]() {
    ++done;
    if (done % step == 0) progress(done, total);
  };
  TBtreeControl* tree = s->tree;
  const int keyLength = tree->h.keyLength;
  const size_t batchSize = size_t(100) * tree->h.capacity;
  std::vector<uint8_t> record(size_t(std::max<int16_t>(t.recordLength, 1)));
  std::vector<std::array<uint8_t, kMaxKeyBytes>> batch;
  batch.reserve(std::min<size_t>(batchSize, size_t(count)));
  bool aborted = false;
  uint8_t key[kMaxKeyBytes];

  auto insert = [&](const uint8_t* k) {
    st.uniqueFlag = 1;
    uint8_t r = BtreeInsert(tree, k);
    if (st.uniqueFlag == 0) d[50] = 0;
    tick();
    if (r == 2) {
      if (BtreeStatus() == -2) ReportEngineError(99);
      ReportEngineError(StorageCtx().btrees.full ? 81 : 4, s->fileName);
      aborted = true;
    }
    return !aborted;
  };
  auto flushBatch = [&]() {
    std::sort(batch.begin(), batch.end(), [&](const auto& a, const auto& b) {
      return CompareIndexKeys(a.data(), b.data(), d, oem);
    });
    for (size_t i = 1; i < batch.size(); ++i)
      if (IndexKeysEqual(batch[i - 1].data(), batch[i].data(), d, oem)) d[50] = 0;
    // n keys, then repeatedly: n set aside, n + 1 inserted, the set-aside
    // ones inserted last first. This fills pages better than plain order.
    const size_t n = tree->h.n;
    size_t i = 0;
    for (; i < batch.size() && i < n; ++i)
      if (!insert(batch[i].data())) return;
    while (i < batch.size()) {
      size_t asideFrom = i, asideTo = std::min(batch.size(), i + n);
      i = asideTo;
      size_t runTo = std::min(batch.size(), i + n + 1);
      for (; i < runTo; ++i)
        if (!insert(batch[i].data())) return;
      for (size_t j = asideTo; j > asideFrom; --j)
        if (!insert(batch[j - 1].data())) return;
    }
    batch.clear();
  };

  for (int32_t r = 1; r <= count && !aborted; ++r) {
    if (ReadPoolBlock(*t.tableFile, int32_t(RecordOffset(t, r)), uint16_t(t.recordLength),
                      uint32_t(t.fileKey), record.data()) != 0) {
      ReportEngineError(2, t.fileName);
      aborted = true;
      break;
    }
    BuildIndexKey(h, -1, record.data(), key, r, d);
    if (!occurrenceValues.values.empty()) {
      auto found = occurrenceValues.values.find(LoadI32(key + occurrenceValues.recordAt));
      if (found != occurrenceValues.values.end())
        StoreU16(key + occurrenceValues.recordAt + 4, uint16_t(found->second));
    }
    tick();
    std::array<uint8_t, kMaxKeyBytes> k{};
    std::memcpy(k.data(), key, size_t(keyLength));
    batch.push_back(k);
    NetKeepAliveSometimes();
    if (r == count || batch.size() >= batchSize) flushBatch();
  }

  // The count the file keeps: the table's after a good build, stale otherwise.
  SetIndexRecordCount(s->description, aborted ? -1 : count);
  CloseIndexSlot(h, slot, true);
  if (aborted) SetIndexRecordCount(s->description, -1);
  st.writeLockFlag = keepWriteLockFlag;
  st.reactToRemoteChanges = keepReact;
  const bool opened = !aborted && OpenIndexSlot(h, slot, false);
  unlock();
  progress(total, total);
  if (aborted) {
    st.opStatus = 1;
    s->failed = true;
    return false;
  }
  // A file built that does not open again fails the build, as one not made;
  // an open whose file lock gave way fails it with the lock error.
  if (!opened) st.opStatus = IndexOpenGaveWay(h, slot) ? kNetLockingError : 1;
  return opened;
}

bool RebuildAllIndexes(int h, TIndexProgressProc progress) {
  TZemTable& t = Rel(h);
  if ((t.rights & kRightStructure) == 0) return false;
  for (int slot = FirstIndexSlot(h); slot <= t.indexCount; ++slot)
    if (IndexSlot(h, slot) && !BuildIndex(h, slot, true, false, 0, progress)) return false;
  return true;
}

namespace {

// After a rollback: every index again from the restored records. The rollback
// is the engine's own repair, so the index right of the station is not asked.
int16_t RebuildIndexesAfterRollback(int h) {
  TZemTable* t = Relation(h);
  if (!t) return 1;
  for (int slot = FirstIndexSlot(h); slot <= t->indexCount; ++slot)
    if (IndexSlot(h, slot) && !BuildIndex(h, slot, true, false, 0, NoProgress))
      return St().opStatus != 0 ? St().opStatus : 1;
  return 0;
}

}  // namespace

void InstallIndexesIntoNet(NetState& s) {
  s.flushIndexFiles = FlushIndexFiles;
  s.collectIndexChanges = CollectIndexChanges;
  s.dropIndexPagesKeptOnWord = DropIndexPagesKeptOnWord;
  s.rebuildAllIndexes = RebuildIndexesAfterRollback;
}

// ---- search keys ----

namespace {

// Splits a search text into values: commas separate, a value in parentheses
// may hold commas; leading blanks and trailing blanks are dropped. Keeps the
// first kMaxSearchValues values (a key has no more parts); answers the count.
constexpr int kMaxSearchValues = 10;

int SplitSearchValues(const ShortStr& text, std::string_view (&out)[kMaxSearchValues]) {
  int count = 0;
  std::string_view s = text.view();
  size_t i = 0;
  while (i <= s.size()) {
    while (i < s.size() && s[i] == ' ') ++i;
    std::string_view value;
    if (i < s.size() && s[i] == '(') {
      size_t close = s.find(')', i + 1);
      if (close == std::string_view::npos) close = s.size();
      value = s.substr(i + 1, close - i - 1);
      i = close + 1;
      while (i < s.size() && s[i] != ',') ++i;
    } else {
      size_t comma = s.find(',', i);
      if (comma == std::string_view::npos) comma = s.size();
      value = s.substr(i, comma - i);
      i = comma;
    }
    while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
    if (count < kMaxSearchValues) out[count++] = value;
    if (i >= s.size()) break;
    ++i;  // the comma
  }
  return count;
}

bool IsWholeNumberText(const ShortStr& v) {
  std::string_view s = v.view();
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

const char* HighestValueText(uint8_t type) {
  switch (type) {
    case kFieldInteger:
      return "32767";
    case kFieldFloat:
      return "9999999999999999";
    case kFieldByte:
      return "255";
    case kFieldYesNo:
      return "J";
    case kFieldDate:
      return "1.1.3000";
    case kFieldAutoNumber:
    case kFieldLink:
      return "2147483647";
    case kFieldTime:
      return "23:59";
    default:
      return nullptr;
  }
}

}  // namespace

void ParseSearchKey(int h, int slot, const ShortStr& text, uint8_t* key, int32_t recordNo) {
  TZemTable& t = Rel(h);
  std::memset(key, 0, kMaxKeyBytes);
  if (slot == 0 && !t.hasAutoNumber) return;
  TIndexSlot* s = IndexSlot(h, slot);
  if (!s || !EnsureIndexOpen(h, slot, false)) return;
  const uint8_t* d = s->description.data();
  TKeyPart first = KeyPartAt(d, 1);
  if (first.IsExpression()) {
    StoreU32(key, uint32_t(recordNo));
    uint8_t* part = key + 4;
    if (first.type == kFieldString) {
      PutPartString(part, first.length, CaretTurn(text));
    } else if (first.type == kFieldFloat) {
      double v = 0;
      std::string v8(text.view());
      std::replace(v8.begin(), v8.end(), ',', '.');
      std::from_chars(v8.data(), v8.data() + v8.size(), v);
      if (first.length == 6)
        DoubleToReal48(v, part);
      else
        StoreDouble(part, v);
    }
    return;
  }
  // A record image to parse the values into: on the stack unless the
  // record is long.
  uint8_t small[4096];
  std::vector<uint8_t> large;
  size_t length = size_t(std::max<int16_t>(t.recordLength, 1));
  uint8_t* scratch = small;
  if (length > sizeof small) {
    large.resize(length);
    scratch = large.data();
  }
  std::memset(scratch, 0, length);
  std::string_view values[kMaxSearchValues];
  int valueCount = SplitSearchValues(text, values);
  int parts = 0;
  for (int i = 1; i <= 10 && KeyPartAt(d, i).field != 0; ++i) parts = i;
  for (int i = 1; i <= parts; ++i) {
    TKeyPart p = KeyPartAt(d, i);
    if (p.IsExpression() || p.Linked() || p.type == kParentRecordType) break;
    int n = p.FieldNo();
    if (n < 1 || n > t.fieldCount) break;
    bool present = i <= valueCount && (i == 1 || !values[i - 1].empty());
    if (present) {
      ShortStr v(values[i - 1]);
      if (t.Field(n).TypeCode() == kFieldLink && !IsWholeNumberText(v) &&
          St().procs.linkIdTextToNumber) {
        ShortStr number;
        if (St().procs.linkIdTextToNumber(h, n, v, number)) v = number;
      }
      ParseFieldValue(t, n, scratch, t.Fields(), v);
      continue;
    }
    bool high = p.Descending() ? recordNo == 1 : recordNo == 2147483647;
    if (!high) continue;
    uint8_t type = t.Field(n).TypeCode();
    uint8_t* at = scratch + FieldOffset(t.Fields(), n);
    if (type == kFieldString) {
      at[0] = 1;
      at[1] = 0xFF;
    } else if (type == kFieldChar || type == kFieldEnum) {
      at[0] = 0xFF;
      if (FieldHasNullByte(t.Fields(), n)) at[1] = 1;
    } else if (const char* hv = HighestValueText(type)) {
      ShortStr v(hv);
      ParseFieldValue(t, n, scratch, t.Fields(), v);
    }
  }
  BuildIndexKey(h, -1, scratch, key, recordNo, d);
}

namespace {

// False when a linked part's look-up gave way (error 110): the table has no
// key range then, rather than a bound made without the linked record.
bool SetBound(int h, const ShortStr& text, bool high) {
  TZemTable& t = Rel(h);
  auto& bound = high ? t.keyRangeHigh : t.keyRangeLow;
  if (!bound) bound.emplace();
  bound->fill(0);
  int32_t recordNo = high ? 2147483647 : 1;
  if (t.accessMode == kAccessIndex) {
    if (!ParseSearchKeyOrGiveWay(h, t.currentIndex, text, bound->data(), recordNo)) {
      FreeKeyRangeBuffers(h);
      return false;
    }
  } else {
    int32_t v = 0;
    std::string_view s = text.view();
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    std::from_chars(s.data(), s.data() + s.size(), v);
    StoreU32(bound->data(), uint32_t(v));
  }
  return true;
}

}  // namespace

bool SetKeyRangeLowFromText(int h, const ShortStr& text) {
  St().keyRangeText = text;
  return SetBound(h, text, false);
}

bool SetKeyRangeHighFromText(int h, const ShortStr& text) {
  St().keyRangeText = text;
  return SetBound(h, text, true);
}

bool ExtendKeyRangeLow(int h, const ShortStr& text) {
  ShortStr combined = St().keyRangeText;
  combined += std::string_view(",");
  combined += text;
  return SetBound(h, combined, false);
}

bool ExtendKeyRangeHigh(int h, const ShortStr& text) {
  ShortStr combined = St().keyRangeText;
  combined += std::string_view(",");
  combined += text;
  const bool set = SetBound(h, combined, true);
  St().keyRangeText = combined;
  return set;
}

// ---- keys back to values ----

void KeyToRecord(int h, const uint8_t* key, uint8_t* record, int slot) {
  TZemTable& t = Rel(h);
  std::memset(record, 0, size_t(std::max<int16_t>(t.recordLength, 0)));
  TIndexSlot* s = IndexSlot(h, slot);
  if (!s) return;
  const uint8_t* d = s->description.data();
  int offset = 4;
  for (int i = 1; i <= 10; ++i) {
    TKeyPart p = KeyPartAt(d, i);
    if (p.field == 0 || p.IsExpression() || p.Linked() || p.type == kParentRecordType) break;
    int n = p.FieldNo();
    if (n < 1 || n > t.fieldCount || !t.Field(n).Stored() || offset + p.length > kMaxKeyBytes)
      break;
    uint8_t* dst = record + FieldOffset(t.Fields(), n);
    int size = t.Field(n).StoredSize();
    if (p.type == kFieldString)
      PutPartString(dst, uint16_t(size), CaretTurn(PartString(key + offset, p.length)));
    else
      std::memcpy(dst, key + offset, size_t(std::min<int>(size, p.length)));
    offset += p.length;
  }
}

void FormatIndexKeyValues(int h, int slot, ShortStr& text) {
  TZemTable& t = Rel(h);
  text.clear();
  if (slot == 0 && !t.hasAutoNumber) slot = 1;
  TIndexSlot* s = IndexSlot(h, slot);
  if (!s || !EnsureIndexOpen(h, slot, false)) return;
  const uint8_t* d = s->description.data();
  for (int i = 1; i <= 10; ++i) {
    TKeyPart p = KeyPartAt(d, i);
    if (p.field == 0 || p.IsExpression() || p.Linked() || p.type == kParentRecordType) break;
    int n = p.FieldNo();
    if (n < 1 || n > t.fieldCount) break;
    ShortStr v = FormatFieldValue(t, n, t.recordBuffer.data(), t.Fields());
    int lead = 1;
    while (lead <= v.len() && v.at(lead) == ' ') ++lead;
    v = ShortStr(v.view().substr(size_t(lead - 1)));
    if (p.type == kFieldString) v.setLen(std::min(v.len(), p.length - 1));
    if (i > 1) {
      if (text.len() > 235) break;
      text += std::string_view(", ");
    }
    text += v;
  }
}

bool KeyFieldValue(int h, int n, TFieldValue& value, int& kind) {
  TZemTable* tp = Relation(h);
  if (!tp) return false;
  TZemTable& t = *tp;
  if (t.accessMode != kAccessIndex || n < 1 || n > t.fieldCount || !t.Field(n).Stored())
    return false;
  uint8_t type = t.Field(n).TypeCode();
  if (type == kFieldMemo || type == kFieldPicture || type == kFieldNmLink) return false;
  TIndexSlot* s = IndexSlot(h, t.currentIndex);
  // The key area must hold the key of the current record.
  if (!s || !s->open || t.currentRecord < 1 || LoadI32(t.keyArea.data()) != t.currentRecord)
    return false;
  const uint8_t* d = s->description.data();
  int size = t.Field(n).StoredSize();
  int offset = 4;
  for (int i = 1; i <= 10; ++i) {
    TKeyPart p = KeyPartAt(d, i);
    if (p.field == 0 || p.IsExpression() || offset + p.length > kMaxKeyBytes) break;
    if (!p.Linked() && p.type != kParentRecordType && p.FieldNo() == n) {
      if (p.length != size) return false;
      std::vector<uint8_t> record(size_t(std::max<int16_t>(t.recordLength, 0)), 0);
      uint8_t* dst = record.data() + FieldOffset(t.Fields(), n);
      const uint8_t* part = t.keyArea.data() + offset;
      if (IsStringPart(p))
        PutPartString(dst, uint16_t(size), CaretTurn(PartString(part, p.length)));
      else
        std::memcpy(dst, part, size_t(size));
      // Sets the empty-field flags from the part's indicator byte.
      kind = GetFieldTyped(n, record.data(), t.Fields(), t.version, value);
      return true;
    }
    offset += p.length;
  }
  return false;
}

void PushRelationState(int h) {
  if (h < 1 || h > OpenRelationCount()) return;
  TZemTable& t = Rel(h);
  t.recordBuffer.resize(size_t(std::max<int16_t>(t.recordLength, 0)));
  StateStackPushVar(t.currentRecord);
  StateStackPush(t.recordBuffer.data(), uint16_t(t.recordBuffer.size()));
  StateStackPushVar(t.accessMode);
  StateStackPushVar(t.currentIndex);
  StateStackPushVar(t.linkIndex);
  StateStackPushVar(t.parent);
  StateStackPushVar(t.keyArea);
}

void PopRelationState(int h) {
  if (h < 1 || h > OpenRelationCount()) return;
  TZemTable& t = Rel(h);
  t.recordBuffer.resize(size_t(std::max<int16_t>(t.recordLength, 0)));
  StateStackPopVar(t.keyArea);
  StateStackPopVar(t.parent);
  StateStackPopVar(t.linkIndex);
  StateStackPopVar(t.currentIndex);
  StateStackPopVar(t.accessMode);
  StateStackPop(t.recordBuffer.data(), uint16_t(t.recordBuffer.size()));
  StateStackPopVar(t.currentRecord);
}

void DiscardRelationState() {
  std::array<uint8_t, 260> keyArea;
  uint8_t byte = 0;
  int32_t record = 0;
  StateStackPopVar(keyArea);
  StateStackPopVar(byte);  // parent
  StateStackPopVar(byte);  // link index
  StateStackPopVar(byte);  // current index
  StateStackPopVar(byte);  // access mode
  std::vector<uint8_t> buffer(StateStackTopSize());
  StateStackPop(buffer.data(), uint16_t(buffer.size()));
  StateStackPopVar(record);
}

void ClearLinkTextCache(int h) {
  auto& cache = Rel(h).linkTextCache;
  // Entry 0's key, the place of the next entry, is 0 from a clear until the
  // first entry is taken: a cache that took none since holds nothing.
  if (cache[0].key == 0) return;
  for (auto& e : cache) {
    e.key = 0;
    e.text.clear();
    e.text.shrink_to_fit();
  }
}

}  // namespace zem
