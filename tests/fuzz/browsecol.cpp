// Browser columns: the input is the compiled column a host hands over (a
// length byte is put in front), shown for every record of the seed table.
// Nothing may read past the code or the record. Code the evaluator cannot run
// raises its assertion, which the export turns into error 123 at the boundary.
#include "engine/base/common.h"
#include "engine/language/browser_column.h"
#include "fuzz/table_common.h"

using namespace zem;
using namespace zem::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ClearScratch();
  ResetEngineContext();
  std::string dir = ScratchDir();
  for (const auto& [ext, bytes] : SeedTable()) WriteFile(dir + "KUNDEN" + ext, bytes);
  int16_t error = 0;
  int h = testing::OpenTestTable(dir + "KUNDEN.DAT", error);
  if (h) {
    ShortStr code(
        std::string_view(reinterpret_cast<const char*>(data), std::min<size_t>(size, 255)));
    TZemTable& t = *Relation(h);
    SetPrimaryRelation(h);
    try {
      for (int32_t n = 1; n <= std::min<int32_t>(t.recordCount, 3); ++n) {
        t.currentRecord = n;
        int16_t status = 0;
        if (ReadRelationRecord(h, n) == 0) ColumnText(h, code, status);
      }
    } catch (const EAssertionFailed&) {
    }
  }
  CloseRelationsFrom(1);
  return 0;
}

void zem::fuzz::MakeSeeds(Seeds& seeds) {
  // Field 2 with width and decimals; an expression over fields 1 and 2; a
  // path of one link from field 1.
  seeds.Add("field", std::string("\xB9\x01\x02\x00:C\x00:C\x03", 10));
  seeds.Add("expression", std::string("(\xB9\x01\x01\x00*C\x03):C\x00:C\x02", 14));
  seeds.Add("text", std::string("(\xB9\x01\x02\x00+A\x01!)", 11));
  seeds.Add("path", std::string("\xFE\x01\x01\x01\x00\x01\x02\x00", 8));
}
