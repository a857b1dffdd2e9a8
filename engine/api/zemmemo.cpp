// Memo and blob exports: a host moves a memo text or a blob in blocks of its
// own size, begun on a cursor and a field, ended on them again. The new block
// number goes into the cursor's record buffer (or, for a field of a linked
// relation, into that relation's buffer); the record is written when the
// host confirms its edit or append (field_values.h says when the replaced
// chain is freed).
#include <cstring>

#include "engine/api/api_context.h"
#include "engine/api/field_values.h"
#include "engine/api/frame.h"
#include "engine/base/bytes.h"
#include "engine/base/uppercas.h"
#include "engine/language/formulas.h"
#include "engine/language/zem02.h"
#include "engine/storage/blob_files.h"
#include "engine/storage/indexkeys.h"
#include "engine/storage/memo_files.h"
#include "engine/storage/netlock.h"
#include "engine/storage/records.h"
#include "engine/storage/zemtable.h"
#include "zemcore.h"

namespace zem {

namespace {

constexpr uint8_t kMemoFile = 1;
constexpr uint8_t kBlobFile = 2;

// A memo or blob field as a host named it.
struct TResolvedField {
  int16_t status = 0;  // 0, -7 or -23
  int relation = 0;
  int field = 0;
  int32_t block = 0;
};

// "Kunde_Notiz-" names the linked field "Kunde.Notiz".
ShortStr FieldExpressionText(const char* text) {
  ShortStr s = text ? ShortStr(std::string_view(text, strnlen(text, 255))) : ShortStr();
  std::string_view v = s.view();
  if (!v.empty() && v.back() == '-' && v.find('_') != std::string_view::npos) {
    std::string plain(v.substr(0, v.size() - 1));
    for (char& ch : plain)
      if (ch == '_') ch = '.';
    s = ShortStr(plain);
  }
  return s;
}

// Evaluates the field text on c's record with c's relation primary; the
// evaluation tells the relation, field and block number of the memo or blob
// field it read.
TResolvedField ResolveMemoBlobField(TTableCursor& c, const char* text, int32_t kind) {
  TResolvedField r;
  ShortStr expression = FieldExpressionText(text);
  const int h = c.relation;
  PushRelationState(h);
  PutCursorStateWithoutRange(c);
  RecordState& rs = Ctx().records;
  rs.lastBlockRelation = 0;
  rs.lastBlockField = 0;
  rs.lastBlock = 0;
  uint8_t value[kValueBufferSize] = {};
  int32_t got = 0;
  int16_t error = EvaluateOnRelation(h, expression, value, got, true);
  PopRelationState(h);
  if (error != 0 || expression.empty()) {
    r.status = -7;
    return r;
  }
  TZemTable* t = Relation(rs.lastBlockRelation);
  if (got != kind || !t || rs.lastBlockField < 1 || rs.lastBlockField > t->fieldCount ||
      FieldValueKind(t->Field(rs.lastBlockField).TypeCode()) != kind) {
    r.status = -23;
    return r;
  }
  r.relation = rs.lastBlockRelation;
  r.field = rs.lastBlockField;
  r.block = rs.lastBlock;
  if (CompareStrGerman(CleanFieldName(t->Field(r.field).Name()), ShortStr("RAMTEXT")) == 0)
    r.block = kRamTextMemo;
  return r;
}

// Field n's block number into a record buffer (a memo link of 2 or 4 bytes,
// a blob's 4).
void PutBlock(const TZemTable& t, int n, std::vector<uint8_t>& record, int32_t b) {
  const int offset = FieldOffset(t.Fields(), n), size = FieldValueSize(t.Fields(), n);
  if (record.size() < size_t(offset + size)) record.resize(size_t(offset + size), 0);
  uint8_t* p = record.data() + offset;
  if (size >= 4)
    StoreU32(p, uint32_t(b));
  else if (size >= 2)
    StoreU16(p, uint16_t(b));
}

// Stores the new block number of a transfer and lets the other cursors of
// its relation see the change.
void StoreNewBlock(TTableCursor& c, const TResolvedField& f, uint8_t file, int32_t b, int cursor) {
  TZemTable& t = *Relation(f.relation);
  if (f.relation == c.relation) {
    PutBlock(t, f.field, c.recordBuffer, b);
    NoteChainReplaced(c, f.field, file, f.block, b);
  } else {
    // No cursor of the linked relation confirms this buffer: its stored
    // record keeps the old chain.
    PutBlock(t, f.field, t.recordBuffer, b);
  }
  if (auto refresh = Ctx().records.procs.refreshCursorsOfRelation) refresh(f.relation, cursor);
}

// The open relation whose descriptor has the serial, 0 when none.
int RelationOfSerial(uint32_t serial) {
  if (serial == 0) return 0;
  for (int h = 1; h <= OpenRelationCount(); ++h)
    if (Relation(h)->serial == serial) return h;
  return 0;
}

void ReleaseBlobLock(uint32_t& serial, bool modified) {
  if (int h = RelationOfSerial(serial)) NetLockFileRegion(h, 2, false, modified);
  serial = 0;
}

// Ends a blob write whose result is not stored: its chain is freed at once.
void DiscardBlobWrite() {
  FrameState& fs = Ctx().frame;
  int h = RelationOfSerial(fs.blobWriteLock);
  int32_t b = BlobWriteEnd();
  if (h && BlobStatus() == 0 && b != 0) FreeBlobChain(h, b);
  ReleaseBlobLock(fs.blobWriteLock, false);
}

}  // namespace

}  // namespace zem

using zem::RunCursorExport;
using zem::TTableCursor;

// ---- Memos ----

extern "C" ZEM_EXPORT int32_t ZemTableInitGetMemo(ZemTableHandle cursor, const char* field) {
  return RunCursorExport(cursor, [&](TTableCursor& c) -> int32_t {
    zem::TResolvedField f = zem::ResolveMemoBlobField(c, field, zem::kValueMemo);
    if (f.status != 0) return f.status;
    if ((f.block < 0 || f.block > zem::kMaxMemoBlock) && f.block != zem::kRamTextMemo) return -1;
    return zem::MemoReadBegin(f.relation, f.block);
  });
}

extern "C" ZEM_EXPORT int16_t ZemTableGetMemoBlock(char* buffer, int16_t size) {
  return zem::RunExport([&]() -> int16_t {
    if (!buffer || size <= 0) return 0;
    return int16_t(zem::MemoReadChunk(size, buffer));
  });
}

extern "C" ZEM_EXPORT void ZemTableDoneGetMemo(void) {
  zem::RunExport([] { zem::MemoReadEnd(); });
}

extern "C" ZEM_EXPORT int16_t ZemTableInitPutMemo(ZemTableHandle cursor, const char* field) {
  return RunCursorExport(cursor, [&](TTableCursor& c) -> int16_t {
    zem::TResolvedField f = zem::ResolveMemoBlobField(c, field, zem::kValueMemo);
    if (f.status != 0) return f.status;
    zem::FrameState& fs = zem::Ctx().frame;
    fs.engineBusy = 1;
    if (zem::MemoWriteBegin(f.relation) != 0) {
      // No end call follows a failed begin.
      fs.engineBusy = 0;
      return -25;
    }
    return 0;
  });
}

extern "C" ZEM_EXPORT int16_t ZemTablePutMemoBlock(const char* text, int16_t size) {
  return zem::RunExport([&]() -> int16_t {
    if (text && size > 0) zem::MemoWriteChunk(size, text);
    return 0;
  });
}

extern "C" ZEM_EXPORT int16_t ZemTableDonePutMemo(ZemTableHandle cursor, const char* field) {
  int16_t result = RunCursorExport(cursor, [&](TTableCursor& c) -> int16_t {
    if (!zem::Ctx().memo.writing) return -25;
    zem::TResolvedField f = zem::ResolveMemoBlobField(c, field, zem::kValueMemo);
    if (f.status != 0) {
      // The text goes nowhere.
      zem::MemoWriteAbort();
      return f.status;
    }
    if (f.block == zem::kRamTextMemo) {
      zem::MemoWriteEnd(f.relation, zem::kRamTextMemo);
      return zem::MemoStatus() == 0 ? int16_t(0) : int16_t(-25);
    }
    // The old chain stays the stored record's until the edit is confirmed.
    int32_t b = zem::MemoWriteEnd(f.relation, 0);
    if (zem::MemoStatus() == zem::kNetLockingError) return -zem::kNetLockingError;
    if (zem::MemoStatus() != 0) return -25;
    zem::StoreNewBlock(c, f, zem::kMemoFile, b, cursor);
    return 0;
  });
  // A cursor that is gone cannot end the write later: it is dropped.
  if (result == -101) zem::RunExport([] { zem::MemoWriteAbort(); });
  zem::Ctx().frame.engineBusy = 0;
  return result;
}

// ---- Blobs ----

extern "C" ZEM_EXPORT int32_t ZemTableInitGetBlob(ZemTableHandle cursor, const char* field) {
  return RunCursorExport(cursor, [&](TTableCursor& c) -> int32_t {
    zem::TResolvedField f = zem::ResolveMemoBlobField(c, field, zem::kValueBlob);
    if (f.status != 0) return f.status;
    zem::FrameState& fs = zem::Ctx().frame;
    zem::ReleaseBlobLock(fs.blobReadLock, false);
    // Without the region another station may be changing the chain.
    if (!zem::NetLockFileRegion(f.relation, 2, true, false)) return -zem::kNetLockingError;
    fs.blobReadLock = zem::Relation(f.relation)->serial;
    return zem::BlobReadBegin(f.relation, f.block);
  });
}

extern "C" ZEM_EXPORT int16_t ZemTableGetBlobBlock(char* buffer, int16_t size) {
  return zem::RunExport([&]() -> int16_t {
    if (!buffer || size <= 0) return 0;
    return int16_t(zem::BlobReadChunk(size, buffer));
  });
}

extern "C" ZEM_EXPORT void ZemTableDoneGetBlob(void) {
  zem::RunExport([] {
    zem::BlobReadEnd();
    zem::ReleaseBlobLock(zem::Ctx().frame.blobReadLock, false);
  });
}

extern "C" ZEM_EXPORT int16_t ZemTableInitPutBlob(ZemTableHandle cursor, const char* field,
                                                  int32_t total) {
  return RunCursorExport(cursor, [&](TTableCursor& c) -> int16_t {
    zem::TResolvedField f = zem::ResolveMemoBlobField(c, field, zem::kValueBlob);
    if (f.status != 0) return f.status;
    zem::FrameState& fs = zem::Ctx().frame;
    // A write that was never ended gives way to this one.
    if (fs.blobWriteLock != 0) zem::DiscardBlobWrite();
    // Without the region another station may take the same blocks: no
    // write begins, and no end call follows.
    if (!zem::NetLockFileRegion(f.relation, 2, true, false)) return -zem::kNetLockingError;
    fs.blobWriteLock = zem::Relation(f.relation)->serial;
    if (zem::BlobWriteBegin(f.relation, 0, total) != 0) {
      // No end call follows a failed begin.
      zem::ReleaseBlobLock(fs.blobWriteLock, false);
      return -25;
    }
    return 0;
  });
}

extern "C" ZEM_EXPORT int16_t ZemTablePutBlobBlock(const char* data, int16_t size) {
  return zem::RunExport([&]() -> int16_t {
    if (data && size > 0) zem::BlobWriteChunk(size, data);
    return 0;
  });
}

extern "C" ZEM_EXPORT int16_t ZemTableDonePutBlob(ZemTableHandle cursor, const char* field) {
  int16_t result = RunCursorExport(cursor, [&](TTableCursor& c) -> int16_t {
    zem::FrameState& fs = zem::Ctx().frame;
    if (fs.blobWriteLock == 0) return -25;
    zem::TResolvedField f = zem::ResolveMemoBlobField(c, field, zem::kValueBlob);
    if (f.status != 0) {
      zem::DiscardBlobWrite();
      return f.status;
    }
    int32_t b = zem::BlobWriteEnd();
    if (zem::BlobStatus() != 0) {
      zem::ReleaseBlobLock(fs.blobWriteLock, false);
      return -25;
    }
    zem::StoreNewBlock(c, f, zem::kBlobFile, b, cursor);
    zem::ReleaseBlobLock(fs.blobWriteLock, true);
    return 0;
  });
  // A cursor that is gone cannot end the write later: it is dropped and its
  // lock released.
  if (result == -101)
    zem::RunExport([] {
      if (zem::Ctx().frame.blobWriteLock != 0) zem::DiscardBlobWrite();
    });
  return result;
}
