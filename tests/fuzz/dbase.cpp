// The dBASE reader: a .DBF file with its DBT or FPT memo file read into a new
// table. No exception may leave the reader: every refusal is a status.
#include "engine/storage/dbase.h"

#include <filesystem>

#include "engine/context.h"
#include "engine/storage/memo_files.h"
#include "fuzz/fuzz_support.h"
#include "storage/records_tables.h"

using namespace zem;
using namespace zem::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ClearScratch();
  ResetEngineContext();
  auto parts = SplitParts(data, size, 3);
  std::string dir = ScratchDir();
  WriteFile(dir + "IMPORT.DBF", parts[0]);
  if (!parts[1].empty()) WriteFile(dir + "IMPORT.DBT", parts[1]);
  if (!parts[2].empty()) WriteFile(dir + "IMPORT.FPT", parts[2]);
  ReadDBaseIntoTable(ShortStr(dir + "IMPORT.DBF"), ShortStr(dir + "IMPORT.DAT"), nullptr, true);
  CloseRelationsFrom(1);
  return 0;
}

void zem::fuzz::MakeSeeds(Seeds& seeds) {
  // A table of every kind of column that dBASE files carry, exported by the
  // engine's writer.
  ResetEngineContext();
  std::string dir = ScratchDir() + "seed/";
  std::filesystem::create_directories(dir);
  auto layout = testing::MakeTable(2, {{"Name", kFieldString, 20, 20},
                                       {"Menge", kFieldInteger, 1, 5},
                                       {"Preis", kFieldFloat, 7, 0xA2},
                                       {"Aktiv", kFieldYesNo, 0, 4},
                                       {"Datum", kFieldDate, 3, 10},
                                       {"Notiz", kFieldMemo, 3, 10}});
  layout->hasMemos = 1;
  layout->longMemoLinks = 1;
  if (testing::CreateTestTable(*layout, dir + "ARTIKEL.DAT") != 0) std::abort();
  int16_t error = 0;
  int h = testing::OpenTestTable(dir + "ARTIKEL.DAT", error);
  if (!h) std::abort();
  const char* names[] = {"Schraube", "Mutter", "Gro\xDF"};
  for (int i = 0; i < 3; ++i) {
    ClearRecordBuffer(h);
    testing::PutText(h, 1, names[i]);
    testing::PutNumber(h, 2, 10 * i + 1);
    testing::PutNumber(h, 3, 1.25 * i);
    std::string memo = "Notiz " + std::string(size_t(i) * 400, 'm');
    MemoWriteBegin(h);
    MemoWriteChunk(int32_t(memo.size()), memo.data());
    PutMemoFieldBlock(*Relation(h), 6, MemoWriteEnd(h, 0));
    if (AppendRelationRecord(h, true, 0) != 0) std::abort();
  }
  CloseRelationsFrom(1);
  if (ExportTableToDBase(ShortStr(dir + "ARTIKEL.DAT"), ShortStr(dir + "ARTIKEL.DBF"), nullptr, 0))
    std::abort();
  seeds.Add("export", JoinParts({ReadFile(dir + "ARTIKEL.DBF"), ReadFile(dir + "ARTIKEL.DBT")}));
  // dBASE IV and FoxPro files of the test fixtures.
  std::string fixtures = ZEM_FIXTURES_DIR "/dbase/";
  seeds.Add("lager",
            JoinParts({ReadFile(fixtures + "LAGER.DBF"), ReadFile(fixtures + "LAGER.DBT")}));
  seeds.Add("posten",
            JoinParts({ReadFile(fixtures + "POSTEN.DBF"), "", ReadFile(fixtures + "POSTEN.FPT")}));
  ResetEngineContext();
}
