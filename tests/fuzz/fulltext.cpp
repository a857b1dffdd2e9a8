// Full text: a query (with its operator characters and extra word characters)
// against a small indexed table, a field text through the splitter with and
// without the HTML handling and through StripHtml, and a stop-word file.
#include "engine/storage/fulltext.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "engine/context.h"
#include "fuzz/fuzz_support.h"
#include "storage/records_tables.h"

using namespace zem;
using namespace zem::fuzz;

namespace {

// Relation handles that MakeIndex gets from OpenTestTable: w for the word table WORT.DAT, t for
// the documents in DOKU.DAT, r for the link table WOERTER.REL. They hold for the whole process,
// since the tables stay open until the exit handler runs.
struct Index {
  int w = 0, t = 0, r = 0;
};

// WORT, DOKU and WOERTER.REL in the scratch folder, indexed once.
Index MakeIndex() {
  ResetEngineContext();
  const std::string dir = ScratchDir() + "ft/";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  Ctx().indexes.workDirectory = ShortStr(dir);
  auto wort = testing::MakeTable(2, {{"Wort", kFieldString, 30, 30},
                                     {"Anzahl", kFieldInteger, 1, 6},
                                     {"Nr", kFieldAutoNumber, 3, 8}});
  wort->hasAutoNumber = 1;
  wort->autoNumberField = 3;
  wort->autoNumberCounter = 1;
  SetKeyPart(wort->idKeyDescription.data(), 1, {1, 31, kFieldString});
  SetKeyPart(wort->idKeyDescription.data(), 2, {3, 4, kFieldAutoNumber});
  testing::CreateTestTable(*wort, dir + "WORT.DAT");
  auto doku = testing::MakeTable(2, {{"Nr", kFieldAutoNumber, 3, 8},
                                     {"Titel", kFieldString, 100, 100},
                                     {"Wert", kFieldInteger, 1, 6},
                                     {"Woerter", kFieldNmLink, 3, 0}});
  testing::GiveAutoNumber(*doku, 2);
  // The target of link field 4 (Woerter) has to be registered before CreateTableFile, which makes
  // WOERTER.REL along with DOKU.DAT; nothing else here creates that file.
  AddPendingRelation(4, ShortStr("WORT"));
  CreateTableFile(*doku, ShortStr(dir + "DOKU.DAT"), ShortStr(), kLinkTablesMake, 0, 0);
  Index x;
  int16_t error = 0;
  x.w = testing::OpenTestTable(dir + "WORT.DAT", error);
  x.t = testing::OpenTestTable(dir + "DOKU.DAT", error);
  x.r = testing::OpenTestTable(dir + "WOERTER.REL", error);
  // Runs once all three tables are open, as the links join one open relation to another.
  ResolveRelationLinks(1);
  // The last text is split in two literals because a hex escape takes every hex digit that
  // follows: "\xdfe" would be read as one oversized character.
  const char* docs[] = {"Apfel Birne Kirsche", "Apfel Banane 42", "Birne Pflaume",
                        "Kirschbaum Apfelbaum",
                        "M\xfcller Stra\xdf"
                        "e"};
  int value = 0;
  for (const char* d : docs) {
    ClearRecordBuffer(x.t);
    testing::PutText(x.t, 2, d);
    testing::PutNumber(x.t, 3, ++value);
    AssignAutoNumber(x.t);
    AppendRelationRecord(x.t, true, 0);
  }
  // Built from single characters so that the closing zero byte becomes part of the string.
  std::string fields = {char(185), char(x.t), char(2), char(0)};
  BuildFullTextIndex(x.t, ShortStr(fields), x.r, nullptr, ShortStr(), 0, 0, ShortStr(), 0, 3,
                     ShortStr("0123456789"), x.w);
  // Closed before the scratch folder goes.
  std::atexit([] {
    // Exit handlers and static destructors run in reverse order. ScratchDir() was first called at
    // the latest at the top of MakeIndex, so its folder is removed after this handler.
    CloseRelationsFrom(1);
    ResetEngineContext();
  });
  return x;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Index index = MakeIndex();
  auto parts = SplitParts(data, size, 5);
  FullTextState& st = Ctx().fullText;
  // Set for each input, because the engine context is not reset between inputs and would carry
  // over earlier settings.
  st.operators = {',', '+', '-'};
  std::array<int, kMaxFullTextLinkTables> links{};
  links[0] = index.r;
  // Going through uint8_t keeps the filter in 0 to 255: byte 0xFF gives 255, not -1. An empty part
  // must not be indexed, so it gives 0.
  int32_t filter = parts[2].empty() ? 0 : int32_t(uint8_t(parts[2][0]));
  MarkByFullText(index.t, index.w, ShortStr(parts[0]), filter, links, ShortStr(parts[1]),
                 ShortStr(parts[2]));
  // The splitter, with and without HTML, and the strip of markup.
  for (uint16_t options : {uint16_t(0), kFullTextHtml}) {
    // Both passes start from split state 1 with a fresh tree; within a pass the second call goes
    // on from the state and tree the first one left.
    st.options = options;
    st.splitState = 1;
    TFullTextWordTree tree;
    SplitWords(tree, parts[3], 1, false, 1);
    SplitWords(tree, parts[3], 1, true, 1);
  }
  StripHtml(ShortStr(parts[3]));
  DecodeHtmlEntities(ShortStr(parts[3]));
  // A stop-word file.
  const std::string stop = ScratchDir() + "stop.txt";
  WriteFile(stop, parts[4]);
  LoadStopWords(ShortStr(stop));
  // The lookup has to come between load and free, while the words of this input's file are held.
  IsStopWord(ShortStr(parts[0]));
  FreeStopWords();
  return 0;
}

// Parts follow the order the target reads: query, operator characters, filter byte, field text,
// stop words. "\x02" thus gives filter 2, and "errors" leaves its brackets open.
void zem::fuzz::MakeSeeds(Seeds& seeds) {
  seeds.Add("and_or_not", JoinParts({"(Apfel+Birne),-Kirsch*", "", "", "", ""}));
  seeds.Add("operators", JoinParts({"Apfel+B?rne", "+,-", "\x02", "", ""}));
  seeds.Add("errors", JoinParts({"((Apfel,", "", "", "<b>Gr&uuml;n</b>Weg &#8364;", ""}));
  seeds.Add("stop", JoinParts({"*", "", "", "Der &amp; und <a", "und\r\nder\r\n"}));
}
