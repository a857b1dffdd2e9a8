// Test stand-ins for opening a table with its memo and blob files and
// appending raw records, shared by the storage tests and the zem_memo_station
// helper.
#pragma once

#include <memory>
#include <string>

#include "engine/base/lowfiles.h"
#include "engine/context.h"
#include "engine/storage/blob_files.h"
#include "engine/storage/memo_files.h"
#include "engine/storage/records.h"
#include "engine/storage/tablefile.h"
#include "engine/storage/zemtable.h"

namespace zem::testing {

// Opens a table file read/write (deny none) with its memo and blob files;
// answers the relation handle, 0 on failure.
inline int OpenTestTable(const std::string& path, int32_t fileKey = 0) {
  auto t = std::make_unique<TZemTable>();
  t->tableFile = std::make_shared<TPoolFile>();
  t->openMode = kOpenReadWriteDenyNone;
  if (OpenPoolFile(*t->tableFile, ShortStr(path), t->openMode) != 0) return 0;
  TIndexDirectory dir;
  if (ReadTableHeader(*t, dir) != 0) return 0;
  size_t slash = path.find_last_of('/');
  t->directory = ShortStr(path.substr(0, slash + 1));
  t->fileName = ShortStr(path.substr(slash + 1));
  t->fileKey = fileKey;
  for (const TFieldDescriptor& f : t->fields) {
    if (f.TypeCode() == kFieldMemo) {
      t->hasMemos = 1;
      if (f.sizeByte == 3) t->longMemoLinks = 1, t->memoLinkSize = 4;
    }
    if (f.TypeCode() == kFieldPicture) t->hasBlobs = 1;
  }
  if (!t->memoLinkSize) t->memoLinkSize = 2;
  t->recordBuffer.assign(size_t(t->recordLength), 0);
  TZemTable* raw = t.get();
  int h = AddOpenRelation(std::move(t));
  if (raw->hasMemos && OpenMemoFile(h) < 0) return 0;
  if (raw->hasBlobs && OpenBlobFile(h) < 0) return 0;
  return h;
}

inline void CloseTestTables() {
  for (int h = OpenRelationCount(); h >= 1; --h) {
    TZemTable* t = Relation(h);
    CloseMemoFile(h);
    CloseBlobFile(h);
    if (t->tableFile && t->tableFile->registered) ClosePoolFile(*t->tableFile, false);
  }
  DropOpenRelationsFrom(1);
}

// Writes the record buffer as record r through the record layer (enciphered
// with the file key; the chains a memo or blob rewrite gave up are freed once
// the record no longer names them).
inline int16_t WriteTestRecord(int h, int32_t r) {
  return WriteRelationRecord(h, r);
}

inline int16_t ReadTestRecord(int h, int32_t r) {
  TZemTable& t = *Relation(h);
  t.currentRecord = r;
  return ReadPoolBlock(*t.tableFile, int32_t(RecordOffset(t, r)), uint16_t(t.recordLength),
                       uint32_t(t.fileKey), t.recordBuffer.data());
}

// Appends the record buffer behind the last record; answers its number.
inline int32_t AppendTestRecord(int h) {
  TZemTable& t = *Relation(h);
  ReadRecordCount(t);
  int32_t r = t.recordCount + 1;
  if (WriteTestRecord(h, r) != 0) return 0;
  t.recordCount = r;
  WriteRecordCount(t);
  return r;
}

}  // namespace zem::testing
