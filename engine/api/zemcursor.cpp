// Cursor exports: making, cloning and deleting cursors, their relation, the
// exchange of state with the relation, access orders by name and the primary
// cursor.
#include <cstring>

#include "engine/api/cursors.h"
#include "engine/api/frame.h"
#include "engine/base/common.h"
#include "engine/context.h"
#include "zemcore.h"

namespace {

zem::ShortStr TextIn(const char* text, size_t limit = 255) {
  if (!text) return zem::ShortStr();
  return zem::ShortStr(std::string_view(text, strnlen(text, limit)));
}

}  // namespace

extern "C" ZEM_EXPORT int8_t ZemTableCreate(int8_t relation) {
  return zem::RunExport([&]() -> int8_t { return int8_t(zem::CreateCursor(relation)); });
}

extern "C" ZEM_EXPORT int8_t ZemTableClone(int8_t cursor) {
  return zem::RunExport([&]() -> int8_t { return int8_t(zem::CloneCursor(cursor)); });
}

extern "C" ZEM_EXPORT int16_t ZemTableDelete(int8_t cursor) {
  return zem::RunExport([&]() -> int16_t { return zem::DeleteCursor(cursor); });
}

extern "C" ZEM_EXPORT int16_t ZemTableGetRltnHdl(int8_t cursor) {
  return zem::RunCursorExport(cursor, [](zem::TTableCursor& k) -> int16_t { return k.relation; });
}

extern "C" ZEM_EXPORT void ZemTableAttach(int8_t cursor) {
  zem::RunCursorExport(cursor, [](zem::TTableCursor& k) { zem::AttachCursor(k); });
}

extern "C" ZEM_EXPORT void ZemTableRestore(int8_t cursor) {
  zem::RunCursorExport(cursor, [](zem::TTableCursor& k) { zem::RestoreCursorToRelation(k); });
}

extern "C" ZEM_EXPORT int16_t ZemTableSetAccess(int8_t cursor, const char* name, int8_t moveMarks) {
  return zem::RunCursorExport(cursor, [&](zem::TTableCursor& k) -> int16_t {
    return zem::SetCursorAccess(k, TextIn(name), moveMarks != 0);
  });
}

extern "C" ZEM_EXPORT int16_t ZemTableGetAccess(int8_t cursor, char* dest, int16_t maxLen) {
  return zem::RunCursorExport(cursor, [&](zem::TTableCursor& k) -> int16_t {
    zem::CopyToCallerBuffer(zem::CursorAccessName(k).view(), dest, maxLen);
    return 0;
  });
}

extern "C" ZEM_EXPORT int16_t ZemTableGetAccessIndex(int8_t cursor) {
  return zem::RunCursorExport(
      cursor, [](zem::TTableCursor& k) -> int16_t { return zem::CursorAccessIndex(k); });
}

extern "C" ZEM_EXPORT int16_t ZemSetPrimaryTable(int8_t cursor) {
  return zem::RunCursorExport(cursor, [&](zem::TTableCursor&) -> int16_t {
    zem::SetPrimaryCursor(cursor);
    return 0;
  });
}
