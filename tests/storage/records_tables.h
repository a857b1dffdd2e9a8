// Tables for the relation and record tests, written by the engine's own table
// creation and opened as relations.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "engine/context.h"
#include "engine/storage/create_table.h"
#include "engine/storage/indexkeys.h"
#include "engine/storage/records.h"
#include "engine/storage/relopen.h"
#include "engine/storage/tablefile.h"
#include "engine/storage/zem00.h"
#include "table_builders.h"

namespace zem::testing {

// KUNDEN: 1 Nr (auto number), 2 Name (S30), 3 Ort (S20), 4 Notiz (memo);
// the ID index is the name.
inline std::unique_ptr<TZemTable> KundenLayout(int16_t version = 2) {
  auto t = MakeTable(version, {{"Nr", kFieldAutoNumber, 3, 8},
                               {"Name", kFieldString, 30, 30},
                               {"Ort", kFieldString, 20, 20},
                               {"Notiz", kFieldMemo, 3, 10}});
  t->hasAutoNumber = 1;
  t->autoNumberField = 1;
  t->hasMemos = 1;
  t->longMemoLinks = 1;
  t->autoNumberCounter = 1;
  SetKeyPart(t->idKeyDescription.data(), 1, {2, 31, kFieldString});
  return t;
}

// Gives the layout an auto number in field 1 with the ID key on idField.
inline void GiveAutoNumber(TZemTable& t, int idField) {
  t.hasAutoNumber = 1;
  t.autoNumberField = 1;
  t.autoNumberCounter = 1;
  SetKeyPart(t.idKeyDescription.data(), 1, {uint16_t(idField), 21, kFieldString});
}

// Writes a table file from a layout; password plain. Answers the status.
inline int16_t CreateTestTable(TZemTable& layout, const std::string& path,
                               const std::string& password = "", int32_t key = 0) {
  ShortStr stored(password);
  TransformTablePassword(stored);
  return CreateTableFile(layout, ShortStr(path), stored, kLinkTablesNone, 0, key);
}

// The assignment tables, written empty. KUNDEN: 1 Nr, 2 Name (the ID key),
// 3 Ort. BESTELL: 1 Nr, 2 Kunde (L to KUNDEN), 3 Text, 4 Menge, 5 Betrag
// (calculated: Menge * 2). Answers the status of the first that could not be
// written, or 0.
inline int16_t CreateKundenBestell(const std::string& kundenPath, const std::string& bestellPath) {
  auto kunden = MakeTable(2, {{"Nr", kFieldAutoNumber, 3, 8},
                              {"Name", kFieldString, 20, 20},
                              {"Ort", kFieldString, 20, 20}});
  GiveAutoNumber(*kunden, 2);
  if (int16_t status = CreateTestTable(*kunden, kundenPath); status != 0) return status;
  auto bestell = MakeTable(2, {{"Nr", kFieldAutoNumber, 3, 8},
                               {"Kunde(KUNDEN)", kFieldLink, 3, 10},
                               {"Text", kFieldString, 20, 20},
                               {"Menge", kFieldInteger, 3, 6},
                               {"Betrag", kFieldFloat, 7, 0xA2}});
  GiveAutoNumber(*bestell, 3);
  AddFormula(*bestell, 5, "Menge * 2");
  return CreateTestTable(*bestell, bestellPath);
}

inline int OpenTestTable(const std::string& path, int16_t& error, const std::string& password = "",
                         int32_t key = 0, int16_t rights = kAllRights) {
  return OpenRelationSlot(ShortStr(path), ShortStr(password), key, rights, error);
}

// Puts a text into field n of the record buffer.
inline void PutText(int h, int n, const std::string& text) {
  TZemTable& t = *Relation(h);
  TFieldValue v;
  v.text = ShortStr(text);
  PutFieldTyped(n, t.recordBuffer.data(), t.Fields(), t.version, v);
}

inline void PutNumber(int h, int n, double number) {
  TZemTable& t = *Relation(h);
  TFieldValue v;
  v.number = number;
  PutFieldTyped(n, t.recordBuffer.data(), t.Fields(), t.version, v);
}

inline std::string GetText(int h, int n) {
  TZemTable& t = *Relation(h);
  TFieldValue v;
  GetFieldTyped(n, t.recordBuffer.data(), t.Fields(), t.version, v);
  return v.text.str();
}

inline int32_t GetInt(int h, int n) {
  TZemTable& t = *Relation(h);
  return LoadI32(t.recordBuffer.data() + FieldOffset(t.Fields(), n));
}

// Link field n of a cleared record buffer of h set from text (the target
// looked up by its ID key, appended when missing): "<status> <target>".
inline std::string SetLinkText(int h, int n, const std::string& text) {
  ClearRecordBuffer(h);
  TFieldValue v;
  v.text = ShortStr(text);
  const int16_t status = SetFieldFromText(h, n, v, 1);
  TZemTable& t = *Relation(h);
  TFieldValue out;
  GetFieldTyped(n, t.recordBuffer.data(), t.Fields(), t.version, out);
  return std::to_string(status) + " " + std::to_string(int64_t(out.number));
}

// Appends a customer with the next auto number.
inline int16_t AppendKunde(int h, const std::string& name, const std::string& ort = "") {
  ClearRecordBuffer(h);
  PutText(h, 2, name);
  PutText(h, 3, ort);
  AssignAutoNumber(h);
  return AppendRelationRecord(h, true, 0);
}

// Record numbers in the order of index slot (walked through the access order).
inline std::vector<int32_t> WalkIndex(int h, int slot) {
  TZemTable& t = *Relation(h);
  t.accessMode = kAccessIndex;
  t.currentIndex = uint8_t(slot);
  std::vector<int32_t> out;
  bool end = false;
  int32_t n = FirstRecordNo(h, true, end);
  while (!end) {
    out.push_back(n);
    t.currentRecord = n;
    ReadRelationRecord(h, n);
    n = NextRecordNo(h, true, end);
  }
  return out;
}

// The names of the records in record order.
inline std::vector<std::string> NamesInRecordOrder(int h) {
  TZemTable& t = *Relation(h);
  std::vector<std::string> out;
  for (int32_t n = 1; n <= t.recordCount; ++n) {
    t.currentRecord = n;
    if (ReadRelationRecord(h, n) != 0)
      out.push_back("?");
    else
      out.push_back(GetText(h, 2));
  }
  return out;
}

inline std::string LastErrorText() {
  char text[256];
  TakeLastError(text, 255);
  return text;
}

}  // namespace zem::testing
