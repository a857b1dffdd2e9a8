// dBASE files through the exports, checked against the Python dBASE libraries
// of the distribution: what the engine writes they read, what they write the
// engine reads.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/temp_dir.h"
#include "engine/base/bytes.h"
#include "engine/base/linelist.h"
#include "engine/context.h"
#include "engine/storage/fields.h"
#include "engine/storage/memo_files.h"
#include "engine/storage/records.h"
#include "storage/records_tables.h"
#include "zemcore.h"

namespace zem {
namespace {

using testing::TempDir;

// Converts tables to dBASE and back and uses a Python script as the independent other side. In one
// direction the engine builds and exports a table and the script dumps it as text; in the other
// the script writes the files, the engine imports them and Records reads the resulting tables. The
// tests are skipped where the Python modules cannot be imported.
const std::string kTool = std::string(ZEM_FIXTURES_DIR) + "/dbase/dbf_tool.py";

bool HavePythonDBase() {
  // The exit status is 0 only if both modules import; the output is discarded so a missing one
  // leaves no noise.
  return std::system("/usr/bin/python3 -c 'import dbfread, dbf' >/dev/null 2>&1") == 0;
}

class DBaseExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping here leaves out the test body, but TearDown still runs.
    if (!HavePythonDBase()) GTEST_SKIP() << "python3-dbfread or python3-dbf is not installed";
    ResetEngineContext();
  }
  void TearDown() override {
    ZemRltnCloseAll();
    ResetEngineContext();
  }
  std::string Run(const std::string& args) {
    std::string command = "/usr/bin/python3 " + kTool + " " + args;
    // A failing script is recorded without ending the test, so later checks may fail as a
    // consequence.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return command;
  }
  // The field texts of every record of a table opened through the export.
  std::vector<std::vector<std::string>> Records(const std::string& file) {
    int h = ZemRltnOpen(dir_.File(file).c_str(), "", 0, -1);
    EXPECT_GT(h, 0);
    std::vector<std::vector<std::string>> out;
    // ASSERT needs a function returning void, so a failed open is reported above and left here,
    // before Relation(h) is used.
    if (h <= 0) return out;
    TZemTable& t = *Relation(h);
    for (int32_t n = 1; n <= t.recordCount; ++n) {
      t.currentRecord = n;
      EXPECT_EQ(ReadRelationRecord(h, n), 0);
      std::vector<std::string> row;
      for (int f = 1; f <= t.fieldCount; ++f) {
        // A memo field's record bytes hold only a block number; the text has to be fetched from
        // the memo file.
        if (t.Field(f).TypeCode() != kFieldMemo) {
          row.push_back(FormatFieldValue(t, f, t.recordBuffer.data(), t.Fields()).str());
          continue;
        }
        TLineNode* lines = nullptr;
        EXPECT_TRUE(ReadMemo(h, MemoFieldBlock(t, f), lines));
        std::string text;
        // Only hard line ends become "|"; wrapped lines are joined without a mark. "Zeile
        // 1\r\nZeile 2" thus reads "Zeile 1|Zeile 2".
        for (TLineNode* l = lines; l; l = l->next)
          text += std::string(LineNodeText(l)) + (l->endKind == kLineEndHard ? "|" : "");
        FreeLineList(lines);
        row.push_back(text);
      }
      out.push_back(row);
    }
    return out;
  }
  TempDir dir_;
};

TEST_F(DBaseExportTest, WrittenFilesReadBackWithTheirValuesAndMemos) {
  // The two Bestellnummer names agree in their first ten characters, the limit for dBASE names, so
  // the second must come out as BESTELLNU1.
  auto layout = testing::MakeTable(2, {{"Name", kFieldString, 20, 20},
                                       {"Bestellnummer1", kFieldString, 4, 4},
                                       {"Bestellnummer2", kFieldString, 4, 4},
                                       {"Menge", kFieldInteger, 1, 3},
                                       {"Preis", kFieldFloat, 7, 0x72},
                                       {"Aktiv", kFieldYesNo, 0, 4},
                                       {"Datum", kFieldDate, 3, 10},
                                       {"Notiz", kFieldMemo, 3, 10}});
  layout->hasMemos = 1;
  layout->longMemoLinks = 1;
  ASSERT_EQ(testing::CreateTestTable(*layout, dir_.File("ARTIKEL.DAT")), 0);
  int16_t error = 0;
  int h = testing::OpenTestTable(dir_.File("ARTIKEL.DAT"), error);
  ASSERT_GT(h, 0) << error;
  // The date packs year * 512 + month * 32 + day, and 0 is an empty date. The 512 x's are as long
  // as one dBASE III memo block. "e" is a separate literal because \xDF would otherwise take it as
  // another hex digit.
  struct TRow {
    const char *name, *a, *b;
    double menge, preis, aktiv;
    int32_t datum;
    std::string memo;
  } rows[] = {{"Gr\xF6\xDF"
               "e",
               "a", "b", 1234, 3.5, 1, 2024 * 512 + 2 * 32 + 29, std::string(512, 'x')},
              {"Mutter", "", "", 7, 0, 0, 0, "Zeile 1\r\nZeile 2"}};
  for (const TRow& r : rows) {
    // Both rows use the same buffer, so it is cleared to keep the first row's values out of the
    // second.
    ClearRecordBuffer(h);
    testing::PutText(h, 1, r.name);
    testing::PutText(h, 2, r.a);
    testing::PutText(h, 3, r.b);
    testing::PutNumber(h, 4, r.menge);
    testing::PutNumber(h, 5, r.preis);
    testing::PutNumber(h, 6, r.aktiv);
    uint8_t date[8] = {};
    StoreU32(date, uint32_t(r.datum));
    PutFieldRaw(7, Relation(h)->recordBuffer.data(), date, 2, Relation(h)->Fields(), false);
    // The memo is written first, because its block number must be in field 8 before the record is
    // appended.
    MemoWriteBegin(h);
    MemoWriteChunk(int32_t(r.memo.size()), r.memo.data());
    PutMemoFieldBlock(*Relation(h), 8, MemoWriteEnd(h, 0));
    ASSERT_EQ(AppendRelationRecord(h, true, 0), 0);
  }
  // The converter takes the table by path, so the test gives up its own open relation first.
  CloseRelationsFrom(1);

  ASSERT_EQ(ZemConvertToDBase(dir_.File("ARTIKEL.DAT").c_str(), dir_.File("ARTIKEL.DBF").c_str(),
                              nullptr),
            0);
  Run("read " + dir_.File("ARTIKEL.DBF") + " " + dir_.File("OUT.TXT"));
  // Each line is record, field name and value. 1234 does not fit Menge's width of 3 and comes back
  // as None, while 7 survives.
  EXPECT_EQ(TempDir::Read(dir_.File("OUT.TXT")),
            "1|NAME|Gr\xF6\xDF"
            "e\n1|BESTELLNUM|a\n1|BESTELLNU1|b\n1|MENGE|None\n1|PREIS|3.5\n"
            "1|AKTIV|True\n1|DATUM|2024-02-29\n1|NOTIZ|" +
                std::string(512, 'x') +
                "\n"
                "2|NAME|Mutter\n2|BESTELLNUM|\n2|BESTELLNU1|\n2|MENGE|7\n2|PREIS|0.0\n"
                "2|AKTIV|False\n2|DATUM|None\n2|NOTIZ|Zeile 1|Zeile 2\n");
}

TEST_F(DBaseExportTest, FilesOfOtherProgramsAreRead) {
  Run("write " + dir_.path());
  for (const char* name : {"DB3", "FOX"}) {
    SCOPED_TRACE(name);
    std::string dbf = dir_.File(std::string(name) + ".DBF");
    std::string table = dir_.File(std::string(name) + ".DAT");
    ASSERT_EQ(ZemConvertFromDBase(dbf.c_str(), table.c_str(), 0), 0);
    EXPECT_EQ(Records(std::string(name) + ".DAT"),
              (std::vector<std::vector<std::string>>{
                  {"Gr\xF6\xDF"
                   "e",
                   "12", "3.50", "Ja", "29.02.2024", "Zeile 1|Zeile 2"},
                  {"Mutter", "7", "0.00", "Nein", "", ""}}));
    // The table exists by now, and Records has left it open; a second conversion is refused with
    // -22.
    EXPECT_EQ(ZemConvertFromDBase(dbf.c_str(), table.c_str(), 0), -22);
  }
  // A field type without an engine field: 129, and no table.
  std::string bytes = TempDir::Read(dir_.File("DB3.DBF"));
  // The dBASE header takes 32 bytes and a field descriptor has its type at offset 11, so this
  // changes the type of the first field.
  bytes[32 + 11] = 'G';
  dir_.Write("TYP.DBF", bytes);
  // The memo file is copied under the new name too, so that the field type is the only thing
  // wrong.
  dir_.Write("TYP.DBT", TempDir::Read(dir_.File("DB3.DBT")));
  // The export answers just -1; the specific code and text come from ZemGetLastError.
  EXPECT_EQ(ZemConvertFromDBase(dir_.File("TYP.DBF").c_str(), dir_.File("TYP.DAT").c_str(), 0), -1);
  char message[100] = {};
  EXPECT_EQ(ZemGetLastError(message, 99), -129);
  EXPECT_STREQ(message, "Die Version der dBase-Datei ist unbekannt.");
  EXPECT_FALSE(std::filesystem::exists(dir_.File("TYP.DAT")));
}

}  // namespace
}  // namespace zem
