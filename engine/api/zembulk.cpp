// Bulk exports: text and table import and export, the replacement by an
// assignment list, and the marking of doubled keys.
#include <cstring>
#include <string_view>

#include "engine/api/api_context.h"
#include "engine/api/bulkdata.h"
#include "engine/api/frame.h"
#include "engine/base/common.h"
#include "engine/base/shortstr.h"
#include "zemcore.h"

namespace {

// Turns a host's C string into a ShortStr. A null pointer gives an empty string, so the callers
// need no check of their own for an omitted condition or file name.
zem::ShortStr TextIn(const char* text, size_t limit = 255) {
  if (!text) return zem::ShortStr();
  // strnlen stops at limit, so text without a terminator is not scanned past it and longer text is
  // cut without an error: with a limit of 10, a 12-character password keeps its first 10
  // characters.
  return zem::ShortStr(std::string_view(text, strnlen(text, limit)));
}

}  // namespace

extern "C" ZEM_EXPORT int16_t ZemTableImport(ZemTableHandle cursor, const char* condition,
                                             const char* source, const char* password,
                                             int32_t rights, char format, int16_t* fieldMap,
                                             char headerLine, char ansi, ZemProgressProc progress,
                                             char transaction) {
  return zem::RunCursorExport(cursor, [&](zem::TTableCursor& c) -> int16_t {
    // The cursor goes in twice, as the resolved object and as the host's handle. The flag ansi has
    // three cases: 0 reads OEM, ZEM_IMPORT_UTF8 reads UTF-8, and every other value reads ANSI.
    return zem::ImportIntoCursor(c, cursor, TextIn(condition), TextIn(source), TextIn(password, 10),
                                 rights, format, fieldMap, headerLine != 0,
                                 ansi == 0                 ? zem::kImportOem
                                 : ansi == ZEM_IMPORT_UTF8 ? zem::kImportUtf8
                                                           : zem::kImportAnsi,
                                 progress, transaction != 0);
  });
}

// Reads the counts left in the context's frame, not in a cursor, so it takes no handle and a later
// import's counts replace them. A null pointer skips that count.
extern "C" ZEM_EXPORT void ZemGetImportCounts(int32_t* imported, int32_t* refused,
                                              int32_t* replaced) {
  const zem::TImportCounts& counts = zem::Ctx().frame.lastImport;
  if (imported) *imported = counts.imported;
  if (refused) *refused = counts.refused;
  if (replaced) *replaced = counts.replaced;
}

// Answers the number of bad lines, while the line number and the reason describe only the first of
// them. size bounds the copy into reason.
extern "C" ZEM_EXPORT int32_t ZemGetImportBadLines(int32_t* firstLine, char* reason, int32_t size) {
  const zem::TImportCounts& counts = zem::Ctx().frame.lastImport;
  if (firstLine) *firstLine = counts.firstBadLine;
  zem::CopyToCallerBuffer(counts.firstBadReason, reason, size);
  return counts.badLines;
}

extern "C" ZEM_EXPORT int16_t ZemTableExport(ZemTableHandle cursor, const char* condition,
                                             const char* fileName, char format, char ansi,
                                             char headerLine, ZemProgressProc progress) {
  return zem::RunCursorExport(cursor, [&](zem::TTableCursor& c) -> int16_t {
    // Unlike the import, ansi is a plain yes or no here: any nonzero value, ZEM_IMPORT_UTF8
    // included, selects the same output.
    return zem::ExportFromCursor(c, TextIn(condition), TextIn(fileName), format, ansi != 0,
                                 headerLine != 0, progress);
  });
}

// The count is kept apart from ZemTableExport's 16-bit answer, in a 32-bit field of the frame.
extern "C" ZEM_EXPORT int32_t ZemGetExportCount(void) {
  return zem::Ctx().frame.lastExportCount;
}

extern "C" ZEM_EXPORT int16_t ZemTableCheckReplacement(ZemTableHandle cursor,
                                                       const char* assignments) {
  return zem::RunCursorExport(cursor, [&](zem::TTableCursor& c) -> int16_t {
    return zem::CheckReplacement(c, TextIn(assignments));
  });
}

extern "C" ZEM_EXPORT int32_t ZemTableReplace(ZemTableHandle cursor, const char* condition,
                                              const char* assignments, ZemProgressProc progress,
                                              char transaction) {
  // The lambda's return type is int32_t, not the int16_t of the check above; narrowing it would
  // cut large results.
  return zem::RunCursorExport(cursor, [&](zem::TTableCursor& c) -> int32_t {
    return zem::ReplaceInCursor(c, cursor, TextIn(condition), TextIn(assignments), progress,
                                transaction != 0);
  });
}

extern "C" ZEM_EXPORT int32_t ZemTableMarkDoubles(ZemTableHandle cursor, ZemProgressProc progress) {
  return zem::RunCursorExport(
      cursor, [&](zem::TTableCursor& c) -> int32_t { return zem::MarkDoubleKeys(c, progress); });
}
