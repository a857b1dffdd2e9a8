// Cursor exports: making, cloning and deleting cursors, their relation, the
// exchange of state with the relation, access orders by name and the primary
// cursor.
#include <cstring>

#include "engine/api/api_context.h"
#include "engine/api/cursors.h"
#include "engine/api/frame.h"
#include "engine/base/common.h"
#include "engine/storage/netlock.h"
#include "zemcore.h"

namespace {

zem::ShortStr TextIn(const char* text, size_t limit = 255) {
  if (!text) return zem::ShortStr();
  return zem::ShortStr(std::string_view(text, strnlen(text, limit)));
}

}  // namespace

extern "C" ZEM_EXPORT ZemTableHandle ZemTableCreate(ZemRelationHandle relation) {
  return zem::RunExport([&]() -> int8_t { return int8_t(zem::CreateCursor(relation)); });
}

extern "C" ZEM_EXPORT ZemTableHandle ZemTableClone(ZemTableHandle cursor) {
  return zem::RunExport([&]() -> int8_t { return int8_t(zem::CloneCursor(cursor)); });
}

extern "C" ZEM_EXPORT int16_t ZemTableDelete(ZemTableHandle cursor) {
  return zem::RunExport([&]() -> int16_t { return zem::DeleteCursor(cursor); });
}

extern "C" ZEM_EXPORT int16_t ZemTableGetRltnHdl(ZemTableHandle cursor) {
  return zem::RunCursorExport(cursor, [](zem::TTableCursor& k) -> int16_t { return k.relation; });
}

extern "C" ZEM_EXPORT void ZemTableAttach(ZemTableHandle cursor) {
  // A link tree that gives way takes nothing over (error 110 is the last error).
  zem::RunCursorExport(cursor, [](zem::TTableCursor& k) { (void)zem::AttachCursor(k); });
}

extern "C" ZEM_EXPORT void ZemTableRestore(ZemTableHandle cursor) {
  zem::RunExport([&] { zem::RestoreCursorState(cursor); });
}

extern "C" ZEM_EXPORT int16_t ZemTableSetAccess(ZemTableHandle cursor, const char* name,
                                                int8_t moveMarks) {
  return zem::RunCursorExport(cursor, [&](zem::TTableCursor& k) -> int16_t {
    return zem::SetCursorAccess(k, TextIn(name), moveMarks != 0);
  });
}

extern "C" ZEM_EXPORT int16_t ZemTableGetAccess(ZemTableHandle cursor, char* dest, int16_t maxLen) {
  return zem::RunCursorExport(cursor, [&](zem::TTableCursor& k) -> int16_t {
    zem::CopyToCallerBuffer(zem::CursorAccessName(k).view(), dest, maxLen);
    return 0;
  });
}

extern "C" ZEM_EXPORT int16_t ZemTableGetAccessIndex(ZemTableHandle cursor) {
  return zem::RunCursorExport(
      cursor, [](zem::TTableCursor& k) -> int16_t { return zem::CursorAccessIndex(k); });
}

extern "C" ZEM_EXPORT int16_t ZemSetPrimaryTable(ZemTableHandle cursor) {
  return zem::RunCursorExport(cursor, [&](zem::TTableCursor&) -> int16_t {
    return zem::SetPrimaryCursor(cursor) ? 0 : -zem::kNetLockingError;
  });
}

extern "C" ZEM_EXPORT int16_t ZemTableSetRelationSet(ZemTableHandle cursor, uint32_t low,
                                                     uint32_t high) {
  return zem::RunCursorExport(cursor, [&](zem::TTableCursor& k) -> int16_t {
    k.relationSet = zem::TRelationMask(low) | (zem::TRelationMask(high) << 32);
    return 0;
  });
}

extern "C" ZEM_EXPORT int16_t ZemBuildRelations(const char* staticLinks) {
  return zem::RunExport([&]() -> int16_t { return zem::BuildStaticRelations(staticLinks); });
}

extern "C" ZEM_EXPORT int16_t ZemUnBuildRelations(void) {
  return zem::RunExport([]() -> int16_t {
    zem::UnBuildStaticRelations();
    return 0;
  });
}

extern "C" ZEM_EXPORT ZemTableHandle ZemTableCreateRelTable(ZemTableHandle cursor,
                                                            const char* fieldName) {
  return zem::RunExport([&]() -> int8_t {
    return int8_t(zem::CreateRelationTableCursor(cursor, TextIn(fieldName, 40)));
  });
}

extern "C" ZEM_EXPORT ZemTableHandle ZemTableCreateLinkedTable(ZemTableHandle cursor,
                                                               ZemRelationHandle relation,
                                                               const char* sort) {
  return zem::RunExport(
      [&]() -> int8_t { return int8_t(zem::CreateLinkedCursor(cursor, relation, TextIn(sort))); });
}

// The brackets span exports: their entries stay on the state stack between
// start and end, so they work without the nesting bracket of one export.
extern "C" ZEM_EXPORT int16_t ZemTableStartReport(ZemTableHandle cursor, uint32_t low,
                                                  uint32_t high) {
  return zem::RunExport([&]() -> int16_t {
    zem::TTableCursor* k = zem::CursorOf(cursor);
    if (!k) return -101;
    // A read of the bracket's record whose lock gave way begins no report:
    // what the start saved goes back at once, as its end would put it. The
    // end of a start that answered the lock error answers it again.
    zem::TLinkedReadWatch linked;
    const int16_t started = zem::StartCursorReport(
        *k, cursor, zem::TRelationMask(low) | (zem::TRelationMask(high) << 32));
    if (started == 0 && !linked.GaveWay()) return 0;
    if (started == 0) zem::EndCursorReport(*k, cursor);
    zem::CountRefusedReport(*k);
    return int16_t(-zem::kNetLockingError);
  });
}

extern "C" ZEM_EXPORT int16_t ZemTableEndReport(ZemTableHandle cursor) {
  return zem::RunExport([&]() -> int16_t {
    zem::TTableCursor* k = zem::CursorOf(cursor);
    if (!k) return -101;
    return zem::EndCursorReport(*k, cursor) ? 0 : int16_t(-zem::EndRefusedReport(*k));
  });
}

extern "C" ZEM_EXPORT int16_t ZemTableStartContinousRead(ZemTableHandle cursor) {
  return zem::RunExport([&]() -> int16_t {
    zem::TTableCursor* k = zem::CursorOf(cursor);
    if (!k) return -101;
    return int16_t(-zem::StartContinuousRead(*k, cursor));
  });
}

extern "C" ZEM_EXPORT int16_t ZemTableEndContinousRead(ZemTableHandle cursor) {
  return zem::RunExport([&]() -> int16_t {
    zem::TTableCursor* k = zem::CursorOf(cursor);
    if (!k) return -101;
    return zem::EndContinuousRead(*k, cursor) ? 0 : int16_t(-zem::EndRefusedRead(*k));
  });
}
