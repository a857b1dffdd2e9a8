// Delimited text import: every input is a text file imported into a fresh
// table of every kind of column through a cursor, in the format its first
// byte chooses (0 ';', 1 ',', 2 one field per line), every field fed. The
// same byte chooses the header line (4), ANSI (8), else UTF-8 (32) or OEM,
// and the transaction (16). A record that is not imported is counted with a
// line of the file.
#include <cstdlib>
#include <string>

#include "engine/api/bulkdata.h"
#include "engine/api/frame.h"
#include "engine/context.h"
#include "engine/storage/linktree.h"
#include "engine/storage/relopen.h"
#include "fuzz/fuzz_support.h"
#include "storage/records_tables.h"

using namespace zem;
using namespace zem::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  ClearScratch();
  ResetEngineContext();
  const std::string dir = ScratchDir();
  auto layout = testing::MakeTable(2, {{"Nr", kFieldAutoNumber, 3, 8},
                                       {"Name", kFieldString, 20, 20},
                                       {"Menge", kFieldInteger, 1, 5},
                                       {"Preis", kFieldFloat, 7, 0x82},
                                       {"Aktiv", kFieldYesNo, 0, 4},
                                       {"Datum", kFieldDate, 3, 10},
                                       {"Zeit", kFieldTime, 1, 5},
                                       {"Notiz", kFieldMemo, 3, 10}});
  layout->hasAutoNumber = 1;
  layout->autoNumberField = 1;
  layout->autoNumberCounter = 1;
  layout->hasMemos = 1;
  layout->longMemoLinks = 1;
  SetKeyPart(layout->idKeyDescription.data(), 1, {2, 21, kFieldString});
  if (testing::CreateTestTable(*layout, dir + "ZIEL.DAT") != 0) std::abort();
  int16_t error = 0;
  int h = testing::OpenTestTable(dir + "ZIEL.DAT", error);
  if (h <= 0) std::abort();
  (void)SetPrimaryAndBuildLinks(h);
  int c = CreateCursor(h);
  if (c <= 0) std::abort();
  WriteFile(dir + "IN.TXT", std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  int16_t map[kImportFieldMapSize] = {};
  for (int n = 1; n <= 8; ++n) map[n - 1] = int16_t(n);
  ImportIntoCursor(*CursorOf(c), c, ShortStr(), ShortStr(dir + "IN.TXT"), ShortStr(), 0,
                   data[0] % 3, map, (data[0] & 4) != 0,
                   (data[0] & 8) != 0    ? kImportAnsi
                   : (data[0] & 32) != 0 ? kImportUtf8
                                         : kImportOem,
                   nullptr, (data[0] & 16) != 0);
  const TImportCounts& counts = Ctx().frame.lastImport;
  int32_t lines = 1;
  for (size_t i = 1; i < size; ++i)
    if (data[i] == '\n' || (data[i] == '\r' && (i + 1 == size || data[i + 1] != '\n'))) ++lines;
  if (counts.badLines < 0 || (counts.badLines == 0) != (counts.firstBadLine == 0) ||
      counts.firstBadLine > lines || counts.badLines > lines)
    std::abort();
  DeleteCursor(c);
  CloseRelationsFrom(1);
  return 0;
}

void zem::fuzz::MakeSeeds(Seeds& seeds) {
  seeds.Add("semicolons",
            std::string(1, '\4') +
                "Nr;Name;Menge;Preis;Aktiv;Datum;Zeit;Notiz\r\n"
                "1;\"Schraube; klein\";12;3,50;Ja;01.02.2024;08:30;\"zwei\r\nZeilen\"\r\n"
                "2;Mutter;x;;Nein;31.02.2024;25:00;\r\n");
  seeds.Add("commas", std::string(1, '\1') +
                          "1,Gr\x94\xE1"
                          "e,7,1.25,N,,,\n2,\"offen\n");
  seeds.Add("lines", std::string(1, '\2') + "1\r\nZange\r\n5\r\n\r\nJa\r\n");
  // Doubled quotes, a quote closed lines later, stray quotes, a number due.
  seeds.Add("quotes", std::string(1, '\0') +
                          "1;\"Zoll \"\"3\"\"\";2\r\n\"offen;3\r\n4;x;\r\n5;\"zu\" viel;6\n"
                          "7;\"zwei\nZeilen\";8\r\n");
  // A byte-order mark, umlauts, a character without a 1252 form, a cut
  // sequence at the end.
  seeds.Add(
      "utf8",
      std::string(1, '\44') +
          "\xEF\xBB\xBFNr;Name\r\n1;K\xC3\xA4serei B\xC3\xBChler \xE2\x82\xAC \xE2\x86\x92\r\n"
          "2;\"\xC3\x9F\";\xC3");
}
