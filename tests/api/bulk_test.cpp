// Import, export and replacement through the exports: delimited text in every
// format, tables to tables, assignment lists over a selection, doubled keys.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/temp_dir.h"
#include "engine/api/frame.h"
#include "engine/base/marklist.h"
#include "engine/context.h"
#include "engine/storage/memo_files.h"
#include "engine/storage/records.h"
#include "engine/storage/zem00.h"
#include "platform/osfiles.h"
#include "storage/records_tables.h"
#include "zemcore.h"

namespace zem {
namespace {

using testing::TempDir;

enum : int { kNr = 1, kName, kMenge, kDatum, kNotiz };

struct TProgress {
  static inline int calls = 0;
  static inline int stopAt = 0;  // answer 1 at this call, 0 never
  static int16_t Proc(int32_t, int32_t) { return ++calls == stopAt ? 1 : 0; }
  static void Reset(int stop = 0) {
    calls = 0;
    stopAt = stop;
  }
};

class BulkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetEngineContext();
    TProgress::Reset();
    for (int16_t& m : map_) m = 0;
  }
  void TearDown() override {
    ZemRltnCloseAll();
    ResetEngineContext();
  }

  // ARTIKEL: auto number, name, quantity, date, memo; opened through the
  // export with a primary cursor. Answers the cursor.
  int MakeTable(const std::string& name, const std::vector<std::pair<std::string, int>>& rows) {
    auto t = testing::MakeTable(2, {{"Nr", kFieldAutoNumber, 3, 8},
                                    {"Name", kFieldString, 20, 20},
                                    {"Menge", kFieldInteger, 1, 5},
                                    {"Datum", kFieldDate, 3, 10},
                                    {"Notiz", kFieldMemo, 3, 10}});
    t->hasAutoNumber = 1;
    t->autoNumberField = 1;
    t->hasMemos = 1;
    t->longMemoLinks = 1;
    t->autoNumberCounter = 1;
    SetKeyPart(t->idKeyDescription.data(), 1, {kName, 21, kFieldString});
    EXPECT_EQ(testing::CreateTestTable(*t, dir_.File(name)), 0);
    int h = ZemRltnOpen(dir_.File(name).c_str(), "", 0, -1);
    if (h <= 0) {
      ADD_FAILURE() << "open " << h << " " << testing::LastErrorText();
      return 0;
    }
    for (const auto& [n, menge] : rows) {
      ClearRecordBuffer(h);
      testing::PutText(h, kName, n);
      testing::PutNumber(h, kMenge, menge);
      AssignAutoNumber(h);
      EXPECT_EQ(AppendRelationRecord(h, true, 0), 0);
    }
    int c = ZemTableCreate(int8_t(h));
    EXPECT_GT(c, 0);
    EXPECT_EQ(ZemSetPrimaryTable(int8_t(c)), 0);
    return c;
  }
  static int RelationOf(int c) { return ZemTableGetRltnHdl(int8_t(c)); }
  static std::vector<std::string> Column(int c, int field) {
    int h = RelationOf(c);
    std::vector<std::string> out;
    TZemTable& t = *Relation(h);
    for (int32_t n = 1; n <= t.recordCount; ++n) {
      t.currentRecord = n;
      EXPECT_EQ(ReadRelationRecord(h, n), 0);
      out.push_back(FormatFieldValue(t, field, t.recordBuffer.data(), t.Fields()).str());
    }
    return out;
  }
  static std::string MemoOf(int c, int32_t record) {
    int h = RelationOf(c);
    EXPECT_EQ(ReadRelationRecord(h, record), 0);
    ShortStr text;
    TLineNode* lines = nullptr;
    EXPECT_TRUE(ReadMemo(h, MemoFieldBlock(*Relation(h), kNotiz), lines));
    std::string out;
    for (TLineNode* l = lines; l; l = l->next) {
      out += LineNodeText(l);
      if (l->endKind == kLineEndHard) out += "|";
    }
    FreeLineList(lines);
    return out;
  }
  static std::string ErrorText() {
    char text[256] = {};
    ZemGetLastErrorPos(text, 255);
    return text;
  }
  int16_t Import(int c, const std::string& file, char format, bool header = false, char ansi = 1,
                 bool transaction = false, const char* condition = "") {
    return ZemTableImport(int8_t(c), condition, dir_.File(file).c_str(), "", 0, format, map_,
                          header, ansi, TProgress::Proc, transaction);
  }

  TempDir dir_;
  int16_t map_[1000];
};

TEST_F(BulkTest, TextImportReadsQuotesHeadersShortLinesAndOemTexts) {
  int c = MakeTable("ARTIKEL.DAT", {});
  map_[kName - 1] = 1;
  map_[kMenge - 1] = 2;
  map_[kDatum - 1] = 3;
  map_[kNotiz - 1] = 4;
  map_[kNr - 1] = 1;  // auto numbers are never imported
  dir_.Write("IN.TXT",
             "Name;Menge;Datum;Notiz\r\n"
             "\"Schraube; klein\";12;01.02.2024;\"erste\r\nzweite\"\r\n"
             "Gr\x94\xE1"
             "e;7\r\n"
             "\n"
             "Mutter;3;;ohne \"Anf\x81hrung\"\n");
  ASSERT_EQ(Import(c, "IN.TXT", 0, true, false), 0);
  EXPECT_EQ(Column(c, kName), (std::vector<std::string>{"Schraube; klein",
                                                        "Gr\xF6\xDF"
                                                        "e",
                                                        "", "Mutter"}));
  EXPECT_EQ(Column(c, kMenge), (std::vector<std::string>{"12", "7", "0", "3"}));
  EXPECT_EQ(Column(c, kDatum), (std::vector<std::string>{"01.02.2024", "", "", ""}));
  EXPECT_EQ(Column(c, kNr), (std::vector<std::string>{"1", "2", "3", "4"}));
  EXPECT_EQ(MemoOf(c, 1), "erste|zweite");
  EXPECT_EQ(MemoOf(c, 4), "ohne \"Anf\xFChrung\"");
  // The cursor had no record: it stands on the first one now.
  EXPECT_EQ(CursorOf(c)->currentRecord, 1);
  EXPECT_GE(TProgress::calls, 2);
}

// UTF-8 files: the byte-order mark is skipped, texts arrive in code page 1252,
// a character 1252 cannot hold becomes '?' and is counted, as are the records
// appended and those the condition refused.
TEST_F(BulkTest, Utf8TextImportConvertsAndCounts) {
  int c = MakeTable("ARTIKEL.DAT", {});
  map_[kName - 1] = 1;
  map_[kMenge - 1] = 2;
  map_[kNotiz - 1] = 3;
  dir_.Write("UTF8.CSV",
             "\xEF\xBB\xBF\"K\xC3\xA4serei B\xC3\xBChler\";12;Stra\xC3\x9F"
             "e\r\n"
             "Pfeil \xE2\x86\x92 \xE2\x82\xAC;3;\xF0\x9F\x98\x80\r\n"
             "Klein;1;\r\n");
  ASSERT_EQ(Import(c, "UTF8.CSV", 0, false, ZEM_IMPORT_UTF8, false, "Menge > 2"), 0);
  EXPECT_EQ(Column(c, kName), (std::vector<std::string>{"K\xE4serei B\xFChler", "Pfeil ? \x80"}));
  EXPECT_EQ(MemoOf(c, 1),
            "Stra\xDF"
            "e");
  EXPECT_EQ(MemoOf(c, 2), "?");
  int32_t imported = -1, refused = -1, replaced = -1;
  ZemGetImportCounts(&imported, &refused, &replaced);
  EXPECT_EQ(imported, 2);
  EXPECT_EQ(refused, 1);
  EXPECT_EQ(replaced, 2);

  // The same bytes read as ANSI keep every byte (and the mark) as it is; a
  // failed import counts nothing as imported.
  dir_.Write("ANSI.TXT",
             "\xEF\xBB\xBF"
             "A\xC3\xA4;5\r\n");
  ASSERT_EQ(Import(c, "ANSI.TXT", 0), 0);
  EXPECT_EQ(Column(c, kName)[2],
            "\xEF\xBB\xBF"
            "A\xC3\xA4");
  ZemGetImportCounts(&imported, &refused, &replaced);
  EXPECT_EQ(imported, 1);
  EXPECT_EQ(refused, 0);
  EXPECT_EQ(replaced, 0);
  EXPECT_EQ(Import(c, "FEHLT.CSV", 0, false, ZEM_IMPORT_UTF8), -1);
  ZemGetImportCounts(&imported, nullptr, nullptr);
  EXPECT_EQ(imported, 0);
}

TEST_F(BulkTest, TextImportFormatsAndEdges) {
  int c = MakeTable("ARTIKEL.DAT", {});
  map_[kName - 1] = 1;
  map_[kMenge - 1] = 2;
  // One field per line: the whole file is one record.
  dir_.Write("LINES.TXT", "Zange\r\n5\r\nrest\r\n");
  ASSERT_EQ(Import(c, "LINES.TXT", 2), 0);
  EXPECT_EQ(Column(c, kName), (std::vector<std::string>{"Zange"}));
  EXPECT_EQ(Column(c, kMenge), (std::vector<std::string>{"5"}));
  // Commas; a header line over an empty file imports nothing.
  dir_.Write("KOMMA.TXT", "Hammer,4\r\nFeile,9");
  ASSERT_EQ(Import(c, "KOMMA.TXT", 1), 0);
  dir_.Write("LEER.TXT", "");
  ASSERT_EQ(Import(c, "LEER.TXT", 0, true), 0);
  EXPECT_EQ(Column(c, kName), (std::vector<std::string>{"Zange", "Hammer", "Feile"}));
  // The condition filters the new records.
  ASSERT_EQ(Import(c, "KOMMA.TXT", 1, false, true, false, "Menge > 5"), 0);
  EXPECT_EQ(Column(c, kName), (std::vector<std::string>{"Zange", "Hammer", "Feile", "Feile"}));
  // Refusals: format 3, a file that is not there, a condition that does not
  // tokenize, a cursor whose relation is not primary.
  EXPECT_EQ(Import(c, "KOMMA.TXT", 3), -8);
  EXPECT_EQ(Import(c, "FEHLT.TXT", 0), -1);
  EXPECT_LT(Import(c, "KOMMA.TXT", 1, false, true, false, "Menge >"), 0);
  int other = MakeTable("ZWEI.DAT", {});
  EXPECT_EQ(Import(c, "KOMMA.TXT", 1), -101);
  EXPECT_EQ(Import(99, "KOMMA.TXT", 1), -101);
  EXPECT_EQ(ZemSetPrimaryTable(int8_t(c)), 0);
  (void)other;
}

// Every line of a malformed file is accounted for: a record that does not
// parse or holds a text its field cannot take stays out, the lines after it
// are read again, and the count, the first line and its reason are kept; the
// answer is the error of the first line left out.
TEST_F(BulkTest, LinesThatDoNotImportAreCountedAndTheRestImports) {
  int c = MakeTable("ARTIKEL.DAT", {});
  map_[kName - 1] = 1;
  map_[kMenge - 1] = 2;
  map_[kDatum - 1] = 3;
  map_[kNotiz - 1] = 4;
  struct TCase {
    const char* what;
    std::string text;
    std::vector<std::string> names;
    int32_t bad, firstLine;
    std::string reason;
    int16_t answer;
  } cases[] = {
      {"a quote that closes lines later, a number, stray quotes",
       "Name;Menge;Datum;Notiz\r\n"           // 1
       "gut;1\r\n"                            // 2
       "\"offen;2\r\n"                        // 3: closed only in line 5
       "zahl;x7;;\"memo\"\r\n"                // 4: no memo is written for it
       "\"zu\" viel;3\r\n"                    // 5
       "\"zwei\r\nZeilen\";4;01.02.2024\r\n"  // 6-7
       "datum;5;31.02.2024\r\n"               // 8
       "ende;6\n",                            // 9
       {"gut", "zwei\r\nZeilen", "ende"},
       4,
       3,
       "\" erwartet",
       -8},
      {"a number first",
       "Name;Menge;Datum;Notiz\r\nx;1\r\ny;zwei\r\nz;3",
       {"x", "z"},
       1,
       3,
       "Illegale Zahlenkonstante, Feld: zwei",
       -46},
      {"a quote open to the end of the file",
       "Name\r\na;1\r\n\"b;2",
       {"a"},
       1,
       3,
       "\" erwartet",
       -8},
      {"a date",
       "Name\nx;1;30.02.2023\n",
       {},
       1,
       2,
       "Typen stimmen nicht \xFC"
       "berein: Datum, Feld: 30.02.2023",
       -44},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.what);
    ZemRltnCloseAll();
    ResetEngineContext();
    c = MakeTable(std::string("T") + std::to_string(&k - cases) + ".DAT", {});
    dir_.Write("BAD.TXT", k.text);
    ASSERT_EQ(Import(c, "BAD.TXT", 0, true), k.answer);
    EXPECT_EQ(Column(c, kName), k.names);
    int32_t imported = -1, firstLine = -1;
    ZemGetImportCounts(&imported, nullptr, nullptr);
    EXPECT_EQ(imported, int32_t(k.names.size()));
    char reason[81] = {};
    EXPECT_EQ(ZemGetImportBadLines(&firstLine, reason, 80), k.bad);
    EXPECT_EQ(firstLine, k.firstLine);
    EXPECT_EQ(std::string(reason), k.reason);
  }
  // A clean import tells of nothing.
  dir_.Write("GUT.TXT", "a;1\r\n");
  ASSERT_EQ(Import(c, "GUT.TXT", 0), 0);
  int32_t firstLine = -1;
  EXPECT_EQ(ZemGetImportBadLines(&firstLine, nullptr, 0), 0);
  EXPECT_EQ(firstLine, 0);
}

TEST_F(BulkTest, StopsUndoTheImport) {
  for (bool transaction : {false, true}) {
    SCOPED_TRACE(transaction);
    ResetEngineContext();
    int c = MakeTable(transaction ? "T.DAT" : "N.DAT", {{"alt", 1}});
    map_[kName - 1] = 1;
    map_[kMenge - 1] = 2;
    // A stop through progress: error 114, nothing stays.
    TProgress::Reset(3);
    dir_.Write("GUT.TXT", "a;1\r\nb;2\r\nc;3\r\nd;4\r\n");
    EXPECT_EQ(Import(c, "GUT.TXT", 0, false, true, transaction), -114);
    EXPECT_EQ(ErrorText(), "Erfolgreich importiert: 2, Feld: ");
    EXPECT_EQ(Column(c, kName), (std::vector<std::string>{"alt"}));
    TProgress::Reset();
    ZemRltnCloseAll();
  }
}

// Writes to the table's files fail (EIO) once armed: the removal of what a
// stopped import appended cannot delete.
class TWritesFailOnceArmed : public platform::FaultyOsFiles {
 public:
  static inline bool armed = false;
  static inline int failed = 0;
  ssize_t Pwrite(int fd, const void* buf, size_t n, off_t offset) override {
    if (armed) return Fail();
    return FaultyOsFiles::Pwrite(fd, buf, n, offset);
  }
  int Ftruncate(int fd, off_t size) override {
    if (armed) return Fail();
    return FaultyOsFiles::Ftruncate(fd, size);
  }

 private:
  static int Fail() {
    ++failed;
    errno = EIO;
    return -1;
  }
};

// An import stopped without a transaction removes what it appended; a
// removal that cannot delete leaves the records in, and the import's counts
// say how many stayed.
TEST_F(BulkTest, AnImportWhoseRemovalFailsCountsTheRecordsThatStayed) {
  int c = MakeTable("N.DAT", {{"alt", 1}});
  map_[kName - 1] = 1;
  map_[kMenge - 1] = 2;
  dir_.Write("GUT.TXT", "a;1\r\nb;2\r\nc;3\r\nd;4\r\n");
  TWritesFailOnceArmed faults;
  TWritesFailOnceArmed::armed = false;
  TWritesFailOnceArmed::failed = 0;
  int16_t answer = 0;
  {
    platform::ScopedOsFiles seam(&faults);
    // The host stops after two records; from then on nothing can be written.
    answer = ZemTableImport(
        int8_t(c), "", dir_.File("GUT.TXT").c_str(), "", 0, 0, map_, 0, 1,
        [](int32_t, int32_t) -> int16_t {
          if (++TProgress::calls < 3) return 0;
          TWritesFailOnceArmed::armed = true;
          return 1;
        },
        0);
    TWritesFailOnceArmed::armed = false;
  }
  EXPECT_EQ(answer, -114);
  EXPECT_GT(TWritesFailOnceArmed::failed, 0) << "no removal failed";
  int32_t imported = -1;
  ZemGetImportCounts(&imported, nullptr, nullptr);
  ZemRltnCloseAll();
  const int h = ZemRltnOpen(dir_.File("N.DAT").c_str(), "", 0, -1);
  ASSERT_GT(h, 0);
  const int32_t stayed = Relation(h)->recordCount - 1;
  EXPECT_GT(stayed, 0);
  EXPECT_EQ(imported, stayed);
}

TEST_F(BulkTest, TextExportInEveryFormat) {
  int c = MakeTable("ARTIKEL.DAT", {{"Gr\xF6\xDF"
                                     "e",
                                     12},
                                    {"Zoll \"3\"", -4},
                                    {"x", 0}});
  struct TCase {
    char format;
    bool ansi, header;
    std::string expect;
  } cases[] = {
      {0, true, true,
       "Name;Menge;Datum\r\nGr\xF6\xDF"
       "e;12;\r\n\"Zoll \"\"3\"\"\";-4;\r\nx;0;\r\n"},
      {1, false, false,
       "Gr\x94\xE1"
       "e,12,\r\n\"Zoll \"\"3\"\"\",-4,\r\nx,0,\r\n"},
      {2, true, false,
       "Gr\xF6\xDF"
       "e\r\n12\r\n\"\"\r\n\r\n\"Zoll \"\"3\"\"\"\r\n-4\r\n\"\"\r\n\r\nx\r\n0\r\n\"\"\r\n\r\n"},
      {3, true, false,
       "\"Gr\xF6\xDF"
       "e\",\"12\",\"\"\r\n\"Zoll \"\"3\"\"\",\"-4\",\"\"\r\n\"x\",\"0\",\"\"\r\n"},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(int(k.format));
    std::string file = dir_.File("OUT" + std::to_string(k.format) + ".TXT");
    ASSERT_EQ(
        ZemTableExport(int8_t(c), "", file.c_str(), k.format, k.ansi, k.header, TProgress::Proc),
        0);
    EXPECT_EQ(TempDir::Read(file), k.expect);
  }
  // A condition, and a stop that ends the export quietly.
  std::string file = dir_.File("SEL.TXT");
  ASSERT_EQ(ZemTableExport(int8_t(c), "Menge >= 0", file.c_str(), 0, true, false, nullptr), 0);
  EXPECT_EQ(TempDir::Read(file),
            "Gr\xF6\xDF"
            "e;12;\r\nx;0;\r\n");
  TProgress::Reset(3);  // (0, total), then before the second record
  ASSERT_EQ(ZemTableExport(int8_t(c), "", file.c_str(), 0, true, false, TProgress::Proc), 0);
  EXPECT_EQ(TempDir::Read(file),
            "Gr\xF6\xDF"
            "e;12;\r\n");
  EXPECT_EQ(ZemTableExport(int8_t(c), "", dir_.File("NO/DIR.TXT").c_str(), 0, true, false, nullptr),
            -3);
}

// Texts with separators, quotes and line breaks come back as they went out,
// in every text format (format 3 read as format 1).
TEST_F(BulkTest, ExportedTextsImportAsTheyWere) {
  const std::vector<std::string> values = {
      "Kaputt; GmbH", "Meier, Sohn",  "Zoll \"3\"", "\"", "zwei\r\nZeilen", "nur\nLF",
      "CR\rallein",   "\"a\";\"b\",", ";",          "",   "\"\"",           "x"};
  std::vector<std::pair<std::string, int>> rows;
  for (size_t i = 0; i < values.size(); ++i) rows.emplace_back(values[i], int(i));
  int source = MakeTable("QUELLE.DAT", rows);
  ASSERT_EQ(Column(source, kName), values);
  std::vector<std::string> numbers;
  for (size_t i = 0; i < values.size(); ++i) numbers.push_back(std::to_string(i));
  map_[kName - 1] = 1;
  map_[kMenge - 1] = 2;
  for (char format : {0, 1, 2, 3}) {
    SCOPED_TRACE(int(format));
    const std::string name = "ZIEL" + std::to_string(format) + ".DAT";
    int target = MakeTable(name, {});
    const std::string file = dir_.File("OUT.TXT");
    const char importFormat = format == 3 ? 1 : format;
    ASSERT_EQ(ZemSetPrimaryTable(int8_t(source)), 0);
    ASSERT_EQ(ZemTableExport(int8_t(source), "", file.c_str(), format, 1, 1, nullptr), 0);
    ASSERT_EQ(ZemSetPrimaryTable(int8_t(target)), 0);
    ASSERT_EQ(Import(target, "OUT.TXT", importFormat, true), 0);
    EXPECT_EQ(ZemGetImportBadLines(nullptr, nullptr, 0), 0);
    EXPECT_EQ(Column(target, kName), values);
    EXPECT_EQ(Column(target, kMenge), numbers);
  }
}

TEST_F(BulkTest, TablesToTables) {
  int c = MakeTable("QUELLE.DAT", {{"eins", 1}, {"zwei", 2}, {"drei", 3}});
  std::string copy = dir_.File("KOPIE.DAT");
  ASSERT_EQ(ZemTableExport(int8_t(c), "Menge <> 2", copy.c_str(), 4, true, false, nullptr), 0);
  // Into another table through a field map: the source's names feed the
  // target's names, its quantities nothing.
  int d = MakeTable("ZIEL.DAT", {{"alt", 9}});
  map_[kName - 1] = kName;
  ASSERT_EQ(ZemTableImport(int8_t(d), "", copy.c_str(), "", -1, 4, map_, 0, 1, nullptr, 1), 0);
  EXPECT_EQ(Column(d, kName), (std::vector<std::string>{"alt", "eins", "drei"}));
  EXPECT_EQ(Column(d, kMenge), (std::vector<std::string>{"9", "0", "0"}));
  EXPECT_EQ(Column(d, kNr), (std::vector<std::string>{"1", "2", "3"}));
}

TEST_F(BulkTest, ReplaceWithAssignmentLists) {
  int c = MakeTable("ARTIKEL.DAT", {{"a", 1}, {"b", 5}, {"c", 9}});
  EXPECT_EQ(ZemTableCheckReplacement(int8_t(c), "Menge := Menge * 2"), 0);
  EXPECT_LT(ZemTableCheckReplacement(int8_t(c), "Menge := "), 0);
  EXPECT_EQ(ZemTableReplace(int8_t(c), "Menge > 2", "Menge := Menge * 2", nullptr, 0), 2);
  EXPECT_EQ(Column(c, kMenge), (std::vector<std::string>{"1", "10", "18"}));
  // A stop inside a transaction changes nothing.
  TProgress::Reset(2);
  EXPECT_EQ(ZemTableReplace(int8_t(c), "", "Menge := 0", TProgress::Proc, 1), 0);
  EXPECT_EQ(Column(c, kMenge), (std::vector<std::string>{"1", "10", "18"}));
  EXPECT_EQ(ZemTableReplace(int8_t(c), "Menge >", "Menge := 0", nullptr, 0), -44);
  EXPECT_EQ(ZemTableReplace(int8_t(c), "", "Menge := (", nullptr, 0), -7);
  EXPECT_EQ(ZemTableReplace(99, "", "Menge := 0", nullptr, 0), -101);
}

TEST_F(BulkTest, MarkDoublesInIndexOrder) {
  int c = MakeTable("ARTIKEL.DAT", {{"b", 1}, {"a", 2}, {"b", 3}, {"c", 4}, {"a", 5}, {"b", 6}});
  int h = RelationOf(c);
  ASSERT_GT(CreateUserIndex(true, h, ShortStr("Name"), nullptr, false, ShortStr("NAMEN")), 0);
  // Record order: nothing happens, the marks stay.
  MarkListAppend(CursorOf(c)->marks, 4);
  EXPECT_EQ(ZemTableMarkDoubles(int8_t(c), nullptr), 0);
  EXPECT_EQ(CursorOf(c)->marks.count, 1);
  ASSERT_EQ(ZemTableSetAccess(int8_t(c), "NAMEN.IND", 0), 0);
  EXPECT_EQ(ZemTableMarkDoubles(int8_t(c), TProgress::Proc), 3);
  std::vector<int32_t> marks;
  for (TMarkNode* n = CursorOf(c)->marks.first; n; n = n->next) marks.push_back(n->number);
  EXPECT_EQ(marks, (std::vector<int32_t>{5, 3, 6}));
}

}  // namespace
}  // namespace zem
