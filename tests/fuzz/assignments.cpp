// Assignment lists as token code: every input is taken as the code of a list
// over two open tables (BESTELL linked to KUNDEN, BESTELL the primary) and
// checked the way the statement compiler and the replace export check a list
// before running it: its relation, the item loop, append and replace. Check
// runs evaluate nothing, so arbitrary code calls out to nothing.
#include "engine/language/assignments.h"

#include <algorithm>
#include <string>

#include "engine/context.h"
#include "engine/language/tokenizer.h"
#include "engine/storage/create_table.h"
#include "engine/storage/linktree.h"
#include "engine/storage/records.h"
#include "engine/storage/relopen.h"
#include "engine/storage/tablefile.h"
#include "fuzz/fuzz_support.h"

using namespace zem;
using namespace zem::fuzz;

namespace {

TFieldDescriptor Field(const char* name, uint8_t type, uint8_t size, uint8_t display) {
  TFieldDescriptor f{};
  f.column = 1;
  f.linePage = 1;
  f.SetName(name);
  f.typeByte = type;
  f.sizeByte = size;
  f.displayByte = display;
  return f;
}

void WriteTable(const std::string& path, std::vector<TFieldDescriptor> fields, int idField) {
  TZemTable t;
  t.version = 2;
  t.fields = std::move(fields);
  t.fieldCount = int16_t(t.fields.size());
  t.recordLength = int16_t(RecordLengthOf(t.Fields(), t.fieldCount));
  t.hasAutoNumber = 1;
  t.autoNumberField = 1;
  t.autoNumberCounter = 1;
  SetKeyPart(t.idKeyDescription.data(), 1, {uint16_t(idField), 21, kFieldString});
  if (t.fieldCount == 5) {
    t.Field(5).typeByte |= kFlagFormula;
    TFormulaEntry e;
    e.fieldNo = 5;
    e.text = ShortStr("Menge * 2");
    t.formulas.push_back(e);
  }
  CreateTableFile(t, ShortStr(path), ShortStr(), kLinkTablesNone, 0, 0);
}

// Fresh tables, opened: KUNDEN 1, BESTELL 2 (the primary), one record each.
void OpenTables() {
  ResetEngineContext();
  ClearScratch();
  const std::string& dir = ScratchDir();
  WriteTable(dir + "KUNDEN.DAT",
             {Field("Nr", kFieldAutoNumber, 3, 8), Field("Name", kFieldString, 20, 20),
              Field("Ort", kFieldString, 20, 20)},
             2);
  WriteTable(dir + "BESTELL.DAT",
             {Field("Nr", kFieldAutoNumber, 3, 8), Field("Kunde(KUNDEN)", kFieldLink, 3, 10),
              Field("Text", kFieldString, 20, 20), Field("Menge", kFieldInteger, 3, 6),
              Field("Betrag", kFieldFloat, 7, 0xA2)},
             3);
  int16_t error = 0;
  for (const char* file : {"KUNDEN.DAT", "BESTELL.DAT"}) {
    int h = OpenRelationSlot(ShortStr(dir + file), ShortStr(), 0, kAllRights, error);
    if (h == 0) continue;
    ClearRecordBuffer(h);
    TZemTable& t = *Relation(h);
    TFieldValue v;
    v.text = ShortStr("Meier");
    PutFieldTyped(2, t.recordBuffer.data(), t.Fields(), t.version, v);
    AssignAutoNumber(h);
    AppendRelationRecord(h, true, 0);
  }
  SetPrimaryAndBuildLinks(2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  OpenTables();
  ShortStr code(std::string_view(reinterpret_cast<const char*>(data), std::min<size_t>(size, 255)));
  int start = 0;
  RelationOfAssignmentList(code, start);
  int16_t status = 0;
  ApplyAssignments(code, kFlagFormula, true, status);
  TRelationMask mask = ~TRelationMask(0);
  AppendWithAssignments(code, true, mask, status);
  ReplaceWithAssignments(code, true, false, mask, 0, status);
  CloseRelationsFrom(1);
  return 0;
}

void zem::fuzz::MakeSeeds(Seeds& seeds) {
  OpenTables();
  const char* lists[] = {
      "Text := 'neu', Menge := 3, Kunde := 'Meier'",
      "BESTELL(Text = 'x', Menge := 1 + 2 * 3)",
      "Text := 'a', BESTELL.Kunde.Ort := 'Bonn'",
      "KUNDEN.Ort := 'Hamm'",
      "Betrag := 5, Menge := 'x'",
  };
  int n = 0;
  for (const char* text : lists) {
    ShortStr code(text);
    TRelationMask mask = 0;
    if (TokenizeExpression(code, mask) == 0)
      seeds.Add("list" + std::to_string(++n), std::string(code.view()));
  }
  CloseRelationsFrom(1);
}
