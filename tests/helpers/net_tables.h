// Small tables for the multi-station tests: a version-2 table with one text
// field whose records hold "R<n>", written by the engine's table creation and
// record layer. OpenTestRelation opens it as a relation without joining the
// station files (the lock tests join them themselves); the record-level
// tests open tables with OpenRelationSlot. Used by the test programs and by
// the zem_station helper alike.
#pragma once

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/lowfiles.h"
#include "engine/storage/create_table.h"
#include "engine/storage/journal.h"
#include "engine/storage/netlock.h"
#include "engine/storage/records.h"
#include "engine/storage/relopen.h"
#include "engine/storage/tablefile.h"
#include "engine/storage/zemtable.h"

namespace zem::testing {

inline std::unique_ptr<TZemTable> TestTableLayout() {
  auto t = std::make_unique<TZemTable>();
  t->version = 2;
  TFieldDescriptor f{};
  f.column = 1;
  f.linePage = 1;
  f.SetName("Text");
  f.sizeByte = 20;
  f.displayByte = 20;
  f.typeByte = kFieldString;
  t->fields.push_back(f);
  t->fieldCount = 1;
  t->recordLength = int16_t(RecordLengthOf(t->Fields(), t->fieldCount));
  return t;
}

// A record of the test table: the text as a short string.
inline std::string TestRecordImage(int16_t length, const std::string& text) {
  std::string r(size_t(length), '\0');
  size_t n = std::min(text.size(), r.size() - 1);
  r[0] = char(n);
  std::memcpy(r.data() + 1, text.data(), n);
  return r;
}

// Appends records with the texts "<prefix><first>".."<prefix><last>" to the
// open relation h (field 1, or field 2 behind an auto number).
inline int16_t AppendTestRecords(int h, const std::string& prefix, int first, int last) {
  TZemTable& t = *Relation(h);
  int field = t.hasAutoNumber ? 2 : 1;
  for (int n = first; n <= last; ++n) {
    ClearRecordBuffer(h);
    TFieldValue v;
    v.text = ShortStr(prefix + std::to_string(n));
    PutFieldTyped(field, t.recordBuffer.data(), t.Fields(), t.version, v);
    AssignAutoNumber(h);
    if (int16_t status = AppendRelationRecord(h, true, 0); status != 0) return status;
  }
  return 0;
}

// Writes dir/name with records "R1".."Rn" unless the file exists.
inline void MakeTestTable(const std::string& dir, const std::string& name, int records) {
  std::string path = dir + "/" + name;
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return;
  auto t = TestTableLayout();
  if (CreateTableFile(*t, ShortStr(path), ShortStr(), kLinkTablesNone, 0, 0) != 0 || records == 0)
    return;
  int16_t error = 0;
  int h = OpenRelationSlot(ShortStr(path), ShortStr(), 0, kAllRights, error);
  if (h == 0) return;
  AppendTestRecords(h, "R", 1, records);
  CloseRelationsFrom(h);
}

// The record tests' table: 1 Nr (auto number), 2 Text (S20); the ID index is
// the text. With withMemo (the crash tests' table) a memo field 3 Notiz
// (4-byte links) besides; with uniqueId no two records may share an ID key.
// Written empty unless the file exists.
inline void MakeNumberedTestTable(const std::string& dir, const std::string& name,
                                  bool withMemo = false, bool withBlob = false,
                                  bool uniqueId = false) {
  std::string path = dir + "/" + name;
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return;
  auto t = std::make_unique<TZemTable>();
  t->version = 2;
  TFieldDescriptor nr{};
  nr.column = nr.linePage = 1;
  nr.SetName("Nr");
  nr.sizeByte = 3;
  nr.displayByte = 8;
  nr.typeByte = kFieldAutoNumber;
  TFieldDescriptor text = TestTableLayout()->fields[0];
  text.linePage = 2;
  t->fields = {nr, text};
  if (withMemo) {
    TFieldDescriptor memo{};
    memo.column = 1;
    memo.linePage = 3;
    memo.SetName("Notiz");
    memo.sizeByte = 3;
    memo.displayByte = 10;
    memo.typeByte = kFieldMemo;
    t->fields.push_back(memo);
    t->hasMemos = 1;
    t->longMemoLinks = 1;
  }
  if (withBlob) {
    TFieldDescriptor picture{};
    picture.column = 1;
    picture.linePage = 4;
    picture.SetName("Bild");
    picture.sizeByte = 3;
    picture.displayByte = 1;
    picture.typeByte = kFieldPicture;
    t->fields.push_back(picture);
    t->hasBlobs = 1;
  }
  t->fieldCount = int16_t(t->fields.size());
  t->recordLength = int16_t(RecordLengthOf(t->Fields(), t->fieldCount));
  t->hasAutoNumber = 1;
  t->autoNumberField = 1;
  t->autoNumberCounter = 1;
  // Key part 1: field 2, 21 bytes, a string.
  t->idKeyDescription[0] = 2;
  t->idKeyDescription[2] = 21;
  t->idKeyDescription[4] = kFieldString;
  // A unique key is marked in its last part (no field, length 0, type 255).
  t->uniqueId = uniqueId ? 1 : 0;
  if (uniqueId) t->idKeyDescription[5 * 9 + 4] = 255;
  CreateTableFile(*t, ShortStr(path), ShortStr(), kLinkTablesNone, 0, 0);
}

// The crash tests' table: the numbered test table with its memo field.
inline void MakeNumberedMemoTestTable(const std::string& dir, const std::string& name) {
  MakeNumberedTestTable(dir, name, true);
}

// An index-only relation: the numbered test table (made with the index page
// size set in the context) whose records, one per text, live only in the
// keys of its ID index; its file ends at the header, its count is -1.
inline bool MakeIndexOnlyTestTable(const std::string& dir, const std::string& name,
                                   const std::vector<std::string>& texts) {
  MakeNumberedTestTable(dir, name);
  int16_t error = 0;
  int h = OpenRelationSlot(ShortStr(dir + "/" + name), ShortStr(), 0, kAllRights, error);
  if (h == 0) return false;
  TZemTable& t = *Relation(h);
  bool ok = true;
  for (const std::string& text : texts) {
    ClearRecordBuffer(h);
    TFieldValue v;
    v.text = ShortStr(text);
    PutFieldTyped(2, t.recordBuffer.data(), t.Fields(), t.version, v);
    AssignAutoNumber(h);
    ok = ok && AppendRelationRecord(h, true, 0) == 0;
  }
  t.recordCount = -1;
  ok = ok && WriteRecordCount(t) == 0 && TruncatePoolFile(*t.tableFile, t.headerLength) == 0;
  CloseRelationsFrom(h);
  return ok;
}

// Opens the table as a relation (without the station files); answers the
// handle or 0.
inline int OpenTestRelation(const std::string& dir, const std::string& name) {
  std::ifstream in(dir + "/" + name, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  auto t = std::make_unique<TZemTable>();
  TIndexDirectory indexes;
  TBufferHeaderSource src(bytes.data(), bytes.size());
  if (DecodeTableHeader(src, *t, indexes) != 0) return 0;
  t->directory = ShortStr(dir + "/");
  t->fileName = ShortStr(name);
  t->tableFile = std::make_shared<TPoolFile>();
  if (OpenPoolFile(*t->tableFile, ShortStr(dir + "/" + name), kOpenReadWriteDenyNone) != 0)
    return 0;
  return AddOpenRelation(std::move(t));
}

// Leaves the station file and closes the table file; the relation stays in
// the table (handles of later relations keep their numbers).
inline void CloseTestRelation(int h) {
  TZemTable* t = Relation(h);
  if (!t) return;
  NetLeaveStationFile(h);
  if (t->tableFile && t->tableFile->registered) ClosePoolFile(*t->tableFile, false);
}

// The record's text (the short string in front).
inline std::string TestRecordText(int h, int32_t n) {
  TZemTable& t = *Relation(h);
  std::string r(size_t(t.recordLength), '\0');
  if (ReadPoolBlock(*t.tableFile, t.headerLength + (n - 1) * t.recordLength, uint16_t(r.size()), 0,
                    r.data()) != 0)
    return "?";
  return r.substr(1, std::min(size_t(uint8_t(r[0])), r.size() - 1));
}

// Overwrites record n the way the record layer does inside a transaction:
// the old image goes to the undo file first.
inline int16_t PutTestRecord(int h, int32_t n, const std::string& text) {
  TZemTable& t = *Relation(h);
  int16_t status = RecordUndoImage(h, n);
  if (status != 0) return status;
  std::string image = TestRecordImage(t.recordLength, text);
  status = WritePoolBlock(*t.tableFile, t.headerLength + (n - 1) * t.recordLength,
                          uint16_t(image.size()), 0, image.data());
  if (status == 0 && n > t.recordCount) t.recordCount = n;
  return status;
}

// Deletes record d as the record layer does: the last record moves into its
// place, the file is cut, the move is journaled (shared tables).
inline int16_t DeleteTestRecord(int h, int32_t d) {
  TZemTable& t = *Relation(h);
  int32_t last = t.recordCount;
  if (d < 1 || d > last) return 1;
  int16_t status = RecordUndoBeforeDelete(h, d);
  if (status != 0) return status;
  if (d != last) {
    std::string image(size_t(t.recordLength), '\0');
    status = ReadPoolBlock(*t.tableFile, t.headerLength + (last - 1) * t.recordLength,
                           uint16_t(image.size()), 0, image.data());
    if (status == 0)
      status = WritePoolBlock(*t.tableFile, t.headerLength + (d - 1) * t.recordLength,
                              uint16_t(image.size()), 0, image.data());
    if (status != 0) return status;
  }
  t.recordCount = last - 1;
  TruncatePoolFile(*t.tableFile, t.headerLength + t.recordCount * t.recordLength);
  uint8_t count[4];
  for (int i = 0; i < 4; ++i) count[i] = uint8_t(uint32_t(t.recordCount) >> (8 * i));
  WritePoolBlock(*t.tableFile, RecordCountOffset(h), 4, 0, count);
  PublishCounts(h);
  return AppendMoveEntry(h, d, last);
}

}  // namespace zem::testing
