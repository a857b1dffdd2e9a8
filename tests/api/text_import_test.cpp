// Text import of malformed and very large files, and the one-field-per-line
// format read back as the export wrote it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/temp_dir.h"
#include "engine/api/frame.h"
#include "engine/context.h"
#include "engine/storage/records.h"
#include "engine/storage/zem00.h"
#include "storage/records_tables.h"
#include "zemcore.h"

namespace zem {
namespace {

using testing::TempDir;

enum : int { kNr = 1, kName, kMenge };

class TextImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetEngineContext();
    for (int16_t& m : map_) m = 0;
    map_[kName - 1] = 1;
    map_[kMenge - 1] = 2;
  }
  void TearDown() override {
    ZemRltnCloseAll();
    ResetEngineContext();
  }

  // ARTIKEL: auto number, name, quantity; a primary cursor on it.
  int MakeTable(const std::string& name, const std::vector<std::pair<std::string, int>>& rows) {
    auto t = testing::MakeTable(2, {{"Nr", kFieldAutoNumber, 3, 8},
                                    {"Name", kFieldString, 20, 20},
                                    {"Menge", kFieldInteger, 1, 5}});
    t->hasAutoNumber = 1;
    t->autoNumberField = 1;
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
  static std::vector<std::string> Column(int c, int field) {
    int h = ZemTableGetRltnHdl(int8_t(c));
    std::vector<std::string> out;
    TZemTable& t = *Relation(h);
    for (int32_t n = 1; n <= t.recordCount; ++n) {
      t.currentRecord = n;
      EXPECT_EQ(ReadRelationRecord(h, n), 0);
      out.push_back(FormatFieldValue(t, field, t.recordBuffer.data(), t.Fields()).str());
    }
    return out;
  }
  int16_t Import(int c, const std::string& file, char format, bool header = false) {
    return ZemTableImport(int8_t(c), "", dir_.File(file).c_str(), "", 0, format, map_, header, 1,
                          nullptr, 0);
  }
  static int32_t Imported() {
    int32_t imported = -1;
    ZemGetImportCounts(&imported, nullptr, nullptr);
    return imported;
  }

  TempDir dir_;
  int16_t map_[1000];
};

// One field per line: the export ends every record with a blank line and
// writes an empty text as "", so the import reads back what it wrote.
TEST_F(TextImportTest, OneFieldPerLineReadsBackWhatTheExportWrote) {
  const std::vector<std::string> names = {"", "zwei\r\nZeilen", "\"", "leer\r\n\r\ndanach", "x"};
  std::vector<std::pair<std::string, int>> rows;
  for (size_t i = 0; i < names.size(); ++i) rows.emplace_back(names[i], int(i));
  int source = MakeTable("QUELLE.DAT", rows);
  const std::string file = dir_.File("ZEILEN.TXT");
  for (bool header : {false, true}) {
    SCOPED_TRACE(header);
    ASSERT_EQ(ZemSetPrimaryTable(int8_t(source)), 0);
    ASSERT_EQ(ZemTableExport(int8_t(source), "", file.c_str(), 2, 1, header, nullptr), 0);
    int target = MakeTable(header ? "MIT.DAT" : "OHNE.DAT", {});
    ASSERT_EQ(Import(target, "ZEILEN.TXT", 2, header), 0);
    EXPECT_EQ(ZemGetImportBadLines(nullptr, nullptr, 0), 0);
    EXPECT_EQ(Column(target, kName), names);
    EXPECT_EQ(Column(target, kMenge), (std::vector<std::string>{"0", "1", "2", "3", "4"}));
  }
  EXPECT_EQ(TempDir::Read(file).substr(0, 24), "Name\r\nMenge\r\n\r\n\"\"\r\n0\r\n\r\n");

  // Written by hand: any line end, blank lines before and between records, a
  // record without its blank line at the end of the file.
  int hand = MakeTable("HAND.DAT", {});
  dir_.Write("HAND.TXT", "\n\nZange\n5\n\n\r\n\r\nFeile\r9\r\rHammer\r\n7");
  ASSERT_EQ(Import(hand, "HAND.TXT", 2), 0);
  EXPECT_EQ(Column(hand, kName), (std::vector<std::string>{"Zange", "Feile", "Hammer"}));
  EXPECT_EQ(Column(hand, kMenge), (std::vector<std::string>{"5", "9", "7"}));
}

}  // namespace
}  // namespace zem
