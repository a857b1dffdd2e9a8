#include "engine/api/field_values.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/api/api_context.h"
#include "engine/base/bytes.h"
#include "engine/base/common.h"
#include "engine/language/tokenizer.h"
#include "engine/language/tokens.h"
#include "engine/storage/blob_files.h"
#include "engine/storage/indexkeys.h"
#include "engine/storage/memo_files.h"
#include "engine/storage/netlock.h"
#include "engine/storage/records.h"
#include "engine/storage/zem00.h"
#include "engine/storage/zemtable.h"

namespace zem {

namespace {

constexpr int16_t kErrIndexDefinition = 98;
constexpr int kLinkTextCacheSize = 50;

ShortStr LinkTextProc(int r, int32_t id, int16_t& status) {
  return LinkTextOf(r, id, status);
}

void FreeChain(int h, uint8_t file, int32_t b) {
  if (b == 0 || b == kRamTextMemo || !Relation(h)) return;
  if (file == 1) {
    FreeMemoChain(h, b);
    return;
  }
  // Without the region the chain stays allocated (lost to no record).
  NetFileRegion region(h, 2);
  if (region.Held()) FreeBlobChain(h, b);
}

// The block number field n holds in a cursor's record buffer.
int32_t ChainInBuffer(const TTableCursor& c, int n) {
  const TZemTable* t = Relation(c.relation);
  if (!t || n < 1 || n > t->fieldCount || !t->Field(n).Stored()) return 0;
  const int offset = FieldOffset(t->Fields(), n), size = FieldValueSize(t->Fields(), n);
  if (c.recordBuffer.size() < size_t(offset + size)) return 0;
  const uint8_t* p = c.recordBuffer.data() + offset;
  return size >= 4 ? LoadI32(p) : size >= 2 ? int32_t(LoadU16(p)) : 0;
}

// Changes noted for another record than the cursor's current one belong to
// a buffer that navigation has replaced: nothing names their new chains any
// more, and their old chains are still the stored records' own.
void DropStaleChanges(TTableCursor& c) {
  std::erase_if(c.chainChanges, [&](const TChainChange& e) { return e.record != c.currentRecord; });
}

}  // namespace

void InstallFieldValueExports(EngineContext& c) {
  c.records.procs.autoNumberLinkText = &LinkTextProc;
}

TNamedField FindNamedField(const TTableCursor& c, const char* text, bool linked) {
  TNamedField result;
  if (!text) return result;
  ShortStr name(std::string_view(text, strnlen(text, 255)));
  if (name.empty()) return result;
  const TZemTable& t = *Relation(c.relation);
  int n = FieldNumberFromText(c.relation, name);
  if (n >= 1 && n <= t.fieldCount) {
    result.relation = c.relation;
    result.field = n;
    return result;
  }
  if (!linked) return result;
  // A field written as an expression naming just it: one of another relation,
  // or "$3", the relation's own field of that number.
  TableState& ts = Ctx().tables;
  TokenizerState& tz = Ctx().tokenizer;
  const uint8_t primary = ts.primary;
  const int savedRelation = tz.currentRelation;
  if (ts.primary == 0) ts.primary = c.relation;
  tz.currentRelation = c.relation;
  ShortStr code;
  int stop = 0;
  TRelationMask mask = 0;
  int16_t error = TokenizeCore(name, code, stop, mask);
  tz.currentRelation = savedRelation;
  ts.primary = primary;
  if (error != 0 || code.len() != 4 || code.at(1) != tok::kField) return result;
  const int r = code.at(2);
  const int f = int16_t(code.at(3) | (code.at(4) << 8));
  TZemTable* other = Relation(r);
  if (!other || f < 1 || f > other->fieldCount) return result;
  result.relation = r;
  result.field = f;
  return result;
}

int IdIndexSlot(const TZemTable& t) {
  return t.idIndex != 0 ? t.idIndex : 1;
}

ShortStr IdKeyTextOf(int h, const uint8_t* record) {
  TZemTable& t = *Relation(h);
  std::vector<uint8_t> saved = t.recordBuffer;
  if (record != t.recordBuffer.data())
    t.recordBuffer.assign(record, record + std::max<int16_t>(t.recordLength, 0));
  ShortStr text;
  FormatIndexKeyValues(h, IdIndexSlot(t), text);
  t.recordBuffer = std::move(saved);
  return text;
}

ShortStr LinkTextOf(int r, int32_t id, int16_t& status) {
  status = 0;
  if (id == 0 || r == 0) return ShortStr();
  TZemTable* tp = Relation(r);
  if (!tp) return ShortStr();
  TZemTable& t = *tp;
  if (!t.hasAutoNumber) {
    ReportEngineError(kErrIndexDefinition, t.fileName);
    return ShortStr();
  }
  // Entries 1..50 hold (auto number, text); entry 0's key is the place the
  // next new entry takes (0 after the cache was cleared: entry 1).
  for (int i = 1; i <= kLinkTextCacheSize; ++i)
    if (t.linkTextCache[size_t(i)].key == id) return ShortStr(t.linkTextCache[size_t(i)].text);
  if (!IndexSlot(r, 0) || !EnsureIndexOpen(r, 0, false)) {
    // An open whose lock gave way answers the lock error, not "no record".
    if (IndexOpenGaveWay(r, 0)) status = kNetLockingError;
    return ShortStr();
  }
  ShortStr text;
  bool found = false;
  const auto savedKey = t.keyArea;
  // Lock-free where the table allows it, else under one read lock. A seek
  // or read whose lock gave way answers the lock error, not "no record".
  auto look = [&]() -> int16_t {
    text = ShortStr();
    found = false;
    int16_t answer = 0;
    t.keyArea.fill(0);
    StoreU32(t.keyArea.data() + 4, uint32_t(id));
    const uint8_t seek = IndexSeekKey(r, 0);
    const bool seekGaveWay = seek == 2 && Ctx().indexes.opStatus == kNetLockingError;
    if (seek == kIndexFound && LoadI32(t.keyArea.data() + 4) == id) {
      const int32_t record = LoadI32(t.keyArea.data());
      PushRelationState(r);
      t.accessMode = kAccessRecordOrder;
      t.currentRecord = record;
      const int16_t read = ReadRelationRecord(r, record);
      if (read == 0) {
        text = IdKeyTextOf(r, t.recordBuffer.data());
        found = true;
        // The ID key's index whose open gave way gives no text.
        if (IndexOpenGaveWay(r, IdIndexSlot(t))) {
          text = ShortStr();
          found = false;
          answer = kNetLockingError;
        }
      } else if (read == kNetLockingError) {
        answer = kNetLockingError;
      }
      PopRelationState(r);
    } else if (seekGaveWay) {
      answer = kNetLockingError;
    }
    t.keyArea = savedKey;
    return answer;
  };
  status = RunSharedRead(r, int16_t(kNetLockingError), look, [&] { t.keyArea = savedKey; });
  if (status != 0) return ShortStr();
  if (found) {
    int32_t& next = t.linkTextCache[0].key;
    if (next < 1 || next > kLinkTextCacheSize) next = 1;
    TLinkTextCacheEntry& e = t.linkTextCache[size_t(next)];
    e.key = id;
    e.text = text.str();
    next = next % kLinkTextCacheSize + 1;
  }
  return text;
}

// Chains of an edit ------------------------------------------------------------------

void NoteChainReplaced(TTableCursor& c, int n, uint8_t file, int32_t before, int32_t after) {
  if (before == after) return;
  DropStaleChanges(c);
  auto e = std::find_if(c.chainChanges.begin(), c.chainChanges.end(),
                        [&](const TChainChange& x) { return x.field == n; });
  if (e != c.chainChanges.end()) {
    // The chain of an earlier transfer in this edit: no stored record has it.
    if (e->current != e->original) FreeChain(c.relation, file, e->current);
    e->current = after;
    if (e->current == e->original) c.chainChanges.erase(e);
    return;
  }
  if (c.appending > 0 && c.editing == 0) {
    // A new record's chains are its own (copies when it was duplicated).
    FreeChain(c.relation, file, before);
    return;
  }
  c.chainChanges.push_back(TChainChange{c.currentRecord, uint16_t(n), file, before, after});
}

void EditChainsStored(TTableCursor& c) {
  DropStaleChanges(c);
  for (const TChainChange& e : c.chainChanges)
    if (ChainInBuffer(c, e.field) != e.original) FreeChain(c.relation, e.file, e.original);
  c.chainChanges.clear();
}

void EditChainsDropped(TTableCursor& c) {
  DropStaleChanges(c);
  for (const TChainChange& e : c.chainChanges)
    if (ChainInBuffer(c, e.field) != e.current) FreeChain(c.relation, e.file, e.current);
  c.chainChanges.clear();
}

}  // namespace zem
