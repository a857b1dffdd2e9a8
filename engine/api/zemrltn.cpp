// Relation exports: open, create, restructure, close, names, parent and link
// index, rename, copy structure, the refresh from other stations and the
// ODBC import.
#include <cstring>
#include <string>

#include "engine/api/api_context.h"
#include "engine/api/frame.h"
#include "engine/api/relations.h"
#include "engine/base/common.h"
#include "engine/base/dynstr.h"
#include "engine/base/uppercas.h"
#include "engine/storage/odbc.h"
#include "engine/storage/relopen.h"
#include "engine/storage/zem00.h"
#include "engine/storage/zemtable.h"
#include "engine/storage/zemutils.h"
#include "zemcore.h"

namespace {

// A null pointer becomes an empty text. At most limit bytes are read, so a longer text is cut
// without an error and needs no terminator within that range.
zem::ShortStr TextIn(const char* text, size_t limit = 255) {
  if (!text) return zem::ShortStr();
  return zem::ShortStr(std::string_view(text, strnlen(text, limit)));
}

// "NAME[part, part]": the upper-cased bare file name of relation r and the
// parts of a key description over r's fields.
zem::ShortStr PartList(int r, const uint8_t* desc) {
  // The pointer is dereferenced untested, so r must be an open relation; ZemRltnGetParentRltn
  // checks both of its relations before it calls here.
  zem::TZemTable& t = *zem::Relation(r);
  zem::ShortStr dir, bare, ext;
  zem::SplitPath(t.fileName, dir, bare, ext);
  zem::UpperStrGerman(bare);
  std::string text(bare.view());
  text += "[";
  // A description has at most 10 parts, and a part with field 0 ends it earlier.
  for (int i = 1; i <= 10; ++i) {
    zem::TKeyPart p = zem::KeyPartAt(desc, i);
    if (p.field == 0) break;
    if (i > 1) text += ", ";
    // An expression ends the list: its text is taken from the whole description, not from this
    // part, so it is written once, in parentheses.
    if (p.IsExpression()) {
      text += "(";
      text += zem::KeyExpressionText(desc).view();
      text += ")";
      break;
    }
    int n = p.FieldNo();
    if (n >= 1 && n <= t.fieldCount) {
      text += zem::CleanFieldName(t.Field(n).Name()).view();
      // The stored length of a string part is one more than the length shown: a part NAME of
      // length 21 in table KUNDEN gives "KUNDEN[NAME:20]".
      if (p.type == zem::kFieldString) text += ":" + std::to_string(p.length - 1);
    }
  }
  text += "]";
  // The result is cut to 255 characters, so a very long list loses its end, closing bracket
  // included.
  return zem::ShortStr(std::string_view(text).substr(0, 255));
}

}  // namespace

extern "C" ZEM_EXPORT ZemRelationHandle ZemRltnOpen(const char* file, const char* password,
                                                    int32_t key, int16_t rights) {
  return zem::RunExport([&]() -> int8_t {
    return int8_t(zem::OpenRelationWithLinkTables(TextIn(file), TextIn(password, 40), key, rights));
  });
}

extern "C" ZEM_EXPORT int16_t ZemRltnCreate(const char* file, const char* password, int32_t key,
                                            int16_t version, int16_t count, ZemFieldSpecProc proc,
                                            int32_t userData, ZemRelationHandle parent) {
  return zem::RunExport([&]() -> int16_t {
    // Up to 10 bytes of the password count here, as in restructuring and copying a structure;
    // opening and renaming read up to 40.
    return zem::CreateRelationFromSpecs(TextIn(file), TextIn(password, 10), key, version, count,
                                        proc, userData, parent);
  });
}

extern "C" ZEM_EXPORT int16_t ZemRltnRestructure(ZemRelationHandle h, const char* password,
                                                 int32_t key, int16_t version, int16_t count,
                                                 ZemFieldSpecProc proc, int32_t userData,
                                                 ZemProgressProc progress) {
  return zem::RunExport([&]() -> int16_t {
    // Without a field callback the table is left untouched. The error reported is 14, while the
    // caller gets -21.
    if (!proc) {
      zem::ReportEngineError(14);
      return -21;
    }
    return zem::RestructureRelation(h, TextIn(password, 10), key, version, count, proc, userData,
                                    progress);
  });
}

extern "C" ZEM_EXPORT int16_t ZemRltnClose(ZemRelationHandle h) {
  return zem::RunExport([&]() -> int16_t { return zem::CloseRelationsDownTo(h); });
}

extern "C" ZEM_EXPORT int16_t ZemRltnCloseAll(void) {
  return zem::RunExport([]() -> int16_t {
    // The linked read state is reset first, while the relations it may refer to are still open.
    zem::ResetLinkedRead();
    int16_t error = 0;
    zem::CloseRelationSlot(-1, error);
    // The error comes back through the reference argument and is returned negated, so error 5
    // becomes -5.
    return int16_t(-error);
  });
}

extern "C" ZEM_EXPORT int16_t ZemGetNumRelations(void) {
  return int16_t(zem::OpenRelationCount());
}

extern "C" ZEM_EXPORT uint8_t ZemRltnIsAdlRltn(ZemRelationHandle h) {
  // The unsigned result has no room for an error code: an invalid handle answers 0, just like a
  // table without an auto number.
  return zem::RunExportOr<uint8_t>(0, [&]() -> uint8_t {
    if (!zem::IsValidRelation(h)) return 0;
    return zem::Relation(h)->hasAutoNumber ? 1 : 0;
  });
}

extern "C" ZEM_EXPORT int16_t ZemRltnGetName(ZemRelationHandle h, char* dest, int16_t maxLen,
                                             int8_t withExtension) {
  return zem::RunExport([&]() -> int16_t {
    if (!zem::IsValidRelation(h)) return -17;
    std::string_view name = zem::Relation(h)->fileName.view();
    if (withExtension == 0) {
      size_t dot = name.find('.');
      // The cut is at the first dot: "ARTIKEL.DAT" has it at offset 7 and becomes "ARTIKEL". With
      // maxLen 5 the cut is skipped and the full name goes to the copy, which gets the same limit.
      if (dot != std::string_view::npos && int(dot) <= maxLen) name = name.substr(0, dot);
    }
    zem::CopyToCallerBuffer(name, dest, maxLen);
    return 0;
  });
}

extern "C" ZEM_EXPORT int16_t ZemRltnGetDir(ZemRelationHandle h, char* dest, int16_t maxLen) {
  return zem::RunExport([&]() -> int16_t {
    if (!zem::IsValidRelation(h)) return -17;
    zem::CopyToCallerBuffer(zem::Relation(h)->directory.view(), dest, maxLen);
    return 0;
  });
}

extern "C" ZEM_EXPORT int16_t ZemRltnGetParentRltn(ZemRelationHandle h, char* dest,
                                                   int16_t maxLen) {
  return zem::RunExport([&]() -> int16_t {
    // Emptied before any check, so that every early return leaves an empty string. This writes a
    // byte even when maxLen is 0, so the buffer needs room for at least one.
    if (dest && maxLen >= 0) dest[0] = 0;
    if (!zem::IsValidRelation(h)) return -17;
    zem::TZemTable& t = *zem::Relation(h);
    int parent = t.parent;
    // The primary relation answers 0 even if a parent is stored in it, and so does a relation
    // whose parent is no longer open.
    if (parent == 0 || h == zem::Ctx().tables.primary || !zem::Relation(parent)) return 0;
    // With no buffer only the parent's number is wanted, so a missing link index is no error on
    // this path.
    if (!dest) return int16_t(parent);
    zem::TIndexSlot* slot = zem::IndexSlot(h, t.linkIndex);
    if (t.linkIndex == 0 || !slot) return -32;
    // The left side comes from the child's link index, the right side from the link key kept in
    // the child but read over the parent's fields, as in "ORDERS[CUSTNO]=CUSTOMERS[NO]".
    zem::ShortStr text = PartList(h, slot->description.data());
    text += std::string_view("=");
    text += PartList(parent, t.linkKeyDescription.data());
    zem::CopyToCallerBuffer(text.view(), dest, maxLen);
    return int16_t(parent);
  });
}

extern "C" ZEM_EXPORT int16_t ZemRltnGetLinkIndex(ZemRelationHandle h) {
  return zem::RunExport([&]() -> int16_t {
    if (!zem::IsValidRelation(h)) return -17;
    // A result of 0 is the value for which ZemRltnGetParentRltn answers -32 when it has to write
    // the link text.
    return zem::Relation(h)->linkIndex;
  });
}

extern "C" ZEM_EXPORT int16_t ZemRltnGetRelationTableName(ZemRelationHandle h,
                                                          const char* fieldName, char* dest,
                                                          int16_t maxLen) {
  return zem::RunExport([&]() -> int16_t {
    if (!zem::IsValidRelation(h)) return -17;
    zem::ShortStr name = zem::Relation(h)->RelationTableFileName(TextIn(fieldName, 40));
    zem::CopyToCallerBuffer(name.view(), dest, maxLen);
    // 0 says only that the handle was valid; whether the field name led to a table name shows in
    // the buffer alone.
    return 0;
  });
}

extern "C" ZEM_EXPORT int16_t ZemRenameDatFile(const char* oldFile, const char* newFile,
                                               const char* password, int32_t key) {
  return zem::RunExport([&]() -> int16_t {
    return zem::RenameTableFile(TextIn(oldFile), TextIn(newFile), TextIn(password, 40), key);
  });
}

extern "C" ZEM_EXPORT int16_t ZemCopyStructure(const char* source, const char* target,
                                               const char* password, int32_t key) {
  return zem::RunExport([&]() -> int16_t {
    return zem::CopyTableStructure(TextIn(source), TextIn(target), TextIn(password, 10), key);
  });
}

extern "C" ZEM_EXPORT int16_t ZemRegisterModifications(void) {
  return zem::RunExport([]() -> int16_t { return zem::RegisterModifications(); });
}

extern "C" ZEM_EXPORT int16_t ZemRltnImportFromOdbc(ZemRelationHandle h, const char* dataSource,
                                                    const char* user, const char* password,
                                                    const char* statement, const char* table,
                                                    const int16_t* fieldMap, int16_t flag,
                                                    ZemProgressProc progress) {
  return zem::RunExport([&]() -> int16_t {
    // Each text, the statement included, is passed on with at most 255 bytes, the rest dropped
    // without an error. The handle, the field map and the callback go through unchecked.
    return zem::ImportFromOdbc(h, TextIn(dataSource), TextIn(user), TextIn(password),
                               TextIn(statement), TextIn(table), fieldMap, flag, progress);
  });
}
