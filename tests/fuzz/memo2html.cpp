// The memo-to-HTML conversion (Memo2Html): a memo whose text comes from the
// input, written into a record of a table by the engine's memo writer, then
// converted with the base URL, picture folder and background the input
// gives. A memo that holds text gives a page that begins with its base
// reference.
#include <cstdlib>
#include <iostream>

#include "engine/language/cgi.h"
#include "fuzz/table_common.h"

using namespace zem;
using namespace zem::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parts = SplitParts(data, size, 4);
  // One engine for the run; each input's table is closed again.
  static bool started = (ResetEngineContext(), true);
  (void)started;
  ClearScratch();
  std::string dir = ScratchDir();
  for (const auto& [ext, bytes] : SeedTable()) WriteFile(dir + "KUNDEN" + ext, bytes);
  int16_t error = 0;
  int h = testing::OpenTestTable(dir + "KUNDEN.DAT", error);
  if (!h) std::abort();
  TZemTable& t = *Relation(h);
  ClearRecordBuffer(h);
  std::string_view memo = parts[0];
  if (!memo.empty()) {
    MemoWriteBegin(h);
    MemoWriteChunk(int32_t(memo.size()), memo.data());
    PutMemoFieldBlock(t, 3, MemoWriteEnd(h, 0));
  }
  auto text = [](std::string_view s) { return ShortStr(s.substr(0, ShortStr::kMax)); };
  std::string page = dir + "SEITE.HTM";
  if (MemoToHtmlFile(h, 3, ShortStr(page), text(parts[1]), ShortStr(), text(parts[2]),
                     text(parts[3])) == 0 &&
      MemoFieldBlock(t, 3) != 0) {
    std::string html = ReadFile(page);
    if (!html.empty() && html.rfind("<BASE HREF=\"", 0) != 0) {
      std::cerr << "the page does not begin with its base reference\n";
      std::abort();
    }
  }
  CloseRelationsFrom(1);
  return 0;
}

void zem::fuzz::MakeSeeds(Seeds& seeds) {
  seeds.Add("page",
            JoinParts({"<HTML><BODY TEXT=\"#000000\" BACKGROUND='alt.gif' bgcolor=white>\r\n"
                       "Hallo <IMG SRC=\"bild.gif\" ALT='M\xFCller'> und <img src=x.jpg>"
                       "<B>fett</B>\r\n</BODY></HTML>",
                       "http://server/pfad/seite.htm", "bilder/", "grund.gif"}));
  seeds.Add("open", JoinParts({"Text <BODY TEXT = rot", "ftp://a", "", ""}));
}
