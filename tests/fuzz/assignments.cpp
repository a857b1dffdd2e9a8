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
#include "engine/storage/linktree.h"
#include "engine/storage/records.h"
#include "engine/storage/relopen.h"
#include "fuzz/fuzz_support.h"
#include "storage/records_tables.h"

using namespace zem;
using namespace zem::fuzz;

namespace {

// Fresh tables, opened: KUNDEN 1, BESTELL 2 (the primary), one record each.
void OpenTables() {
  ResetEngineContext();
  ClearScratch();
  const std::string& dir = ScratchDir();
  testing::CreateKundenBestell(dir + "KUNDEN.DAT", dir + "BESTELL.DAT");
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
  (void)SetPrimaryAndBuildLinks(2);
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
