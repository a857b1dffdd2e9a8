// Report variables and statistics through the exports; relation and index
// information against the files on disk.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "api/api_tables.h"
#include "base/temp_dir.h"
#include "engine/context.h"
#include "engine/language/tokenizer.h"
#include "engine/language/zem02.h"
#include "engine/language/zemvars.h"
#include "zemcore.h"

namespace zem {
namespace {

using testing::TempDir;

class ReportInfoTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetEngineContext(); }
  void TearDown() override {
    ZemRltnCloseAll();
    ResetEngineContext();
  }
  TempDir dir_;
};

// The value of an expression in the engine's current state ("?" on error).
std::string Eval(const char* text) {
  ShortStr code(text);
  TRelationMask mask = 0;
  if (TokenizeExpression(code, mask) != 0) return "?";
  int32_t kind = 0;
  if (EvaluateTokenCode(code, kind) != 0) return "?";
  if (kind == kValueText) return ValueText(SharedResultValue()).str();
  return std::to_string(ValueNumber(SharedResultValue()));
}

TEST_F(ReportInfoTest, VariablesLiveInNestedSections) {
  ZemStartReport();
  EXPECT_EQ(ZemDefineNewVar("Summe", 'R'), 0);
  EXPECT_EQ(ZemDefineNewVar("Titel", 'S'), 0);
  EXPECT_EQ(ZemDefineNewVar("Frei", 'X'), 0);
  EXPECT_EQ(VariableKind(FindVariable(ShortStr("Summe"))), kVarKindReal);
  EXPECT_EQ(VariableKind(FindVariable(ShortStr("Titel"))), kVarKindString);
  EXPECT_EQ(VariableKind(FindVariable(ShortStr("Frei"))), kVarKindNone);
  EXPECT_LT(ZemDefineNewVar("Summe", 'R'), 0);  // twice in one section

  EXPECT_EQ(ZemSetVar("Summe", "3 * 4"), 0);
  EXPECT_EQ(ZemSetVar("Titel", "'Liste ' + 'A'"), 0);
  EXPECT_EQ(ZemSetVar("Frei", "'Text'"), 0);  // takes the kind of its value
  EXPECT_EQ(Eval("Summe + 1"), std::to_string(13.0));
  EXPECT_EQ(Eval("Titel"), "Liste A");
  EXPECT_EQ(Eval("Frei"), "Text");
  EXPECT_LT(ZemSetVar("Summe", "3 +"), 0);
  EXPECT_LT(ZemSetVar("Summe", "Fehlt + 1"), 0);
  EXPECT_EQ(Eval("Summe"), std::to_string(12.0));  // a failed assignment keeps the value
  // A text value arrives as it is, whatever the language would make of it.
  for (const char* value : {"a \"b\" 'c';x", "Summe := 99", "", "}{ ) \\"}) {
    EXPECT_EQ(ZemSetVarText("Titel", value), 0);
    EXPECT_EQ(Eval("Titel"), value);
  }
  EXPECT_EQ(Eval("Summe"), std::to_string(12.0));
  EXPECT_EQ(ZemSetVarText("Fehlt", "x"), -1);

  // An inner section sees only its own variables; unknown names answer -1.
  ZemStartVarSection();
  EXPECT_EQ(ZemDefineNewVar("Innen", 'R'), 0);
  EXPECT_EQ(ZemSetVar("Innen", "2 + 3"), 0);
  EXPECT_EQ(Eval("Innen"), std::to_string(5.0));
  EXPECT_EQ(ZemSetVar("Summe", "1"), -1);
  EXPECT_EQ(ZemSetVar("Fehlt", "Summe := 1"), -1);
  ZemEndVarSection();
  EXPECT_EQ(FindVariable(ShortStr("Innen")), 0);
  EXPECT_NE(FindVariable(ShortStr("Summe")), 0);
  EXPECT_EQ(ZemSetVar("Innen", "1"), -1);
  ZemEndReport();
  EXPECT_EQ(FindVariable(ShortStr("Summe")), 0);
  ZemEndReport();  // without a start: nothing happens
}

TEST_F(ReportInfoTest, PageNumbers) {
  ZemVarsSetPageNo(0);
  ZemVarsIncPageNo();
  EXPECT_EQ(Eval("Seite"), std::to_string(1.0));
  ZemVarsSetPageNo(41);
  ZemVarsIncPageNo();
  EXPECT_EQ(SystemVariableNumber(5), 42);
}

TEST_F(ReportInfoTest, StatisticsResetAndUpdateOverTheRecords) {
  testing::MakeOrtAndKunden(dir_, testing::DefaultKunden());
  SetPrimaryRelation(2);
  ZemStartReport();
  ASSERT_EQ(ZemDefineNewVar("Gesamt", 'R'), 0);
  ASSERT_EQ(ZemDefineNewVar("Zahl", 'R'), 0);
  ASSERT_EQ(ZemDefineNewVar("Gruppe", 'R'), 0);
  // The statistics variables come into being when their texts are tokenized.
  const char* sums[] = {"Gesamt := Sum(Betrag)", "Zahl := Count(Betrag)",
                        "Gruppe := Sum[1](Betrag)"};
  for (const char* text : sums) ASSERT_EQ(Eval(text).empty(), false);
  auto run = [&](int from, int to) {
    for (int r = from; r <= to; ++r) {
      Relation(2)->currentRecord = r;
      ASSERT_EQ(ReadCurrentRecord(2), 0);
      ZemVarsUpdateStatFuncs();
    }
  };
  ZemVarsResetStatFuncs(0);
  run(1, 3);
  EXPECT_EQ(Eval("Sum(Betrag)"), std::to_string(240.5));
  EXPECT_EQ(Eval("Count(Betrag)"), std::to_string(3.0));
  EXPECT_EQ(Eval("Sum[1](Betrag)"), std::to_string(240.5));
  // A group reset clears only its level.
  ZemVarsResetStatFuncs(1);
  run(4, 6);
  EXPECT_EQ(Eval("Sum(Betrag)"), std::to_string(410.75));
  EXPECT_EQ(Eval("Count(Betrag)"), std::to_string(6.0));
  EXPECT_EQ(Eval("Sum[1](Betrag)"), std::to_string(170.25));
  ZemVarsResetStatFuncs(0);
  EXPECT_EQ(Eval("Sum(Betrag)"), std::to_string(0.0));
  EXPECT_EQ(Eval("Sum[1](Betrag)"), std::to_string(0.0));
  ZemEndReport();
}

int64_t FileSize(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// The B-tree header of an index file: page size, key length, depth, order.
struct TreeHeader {
  int pageSize, keyLength, depth, order;
};
TreeHeader ReadTreeHeader(const std::string& path) {
  std::string bytes = TempDir::Read(path);
  auto u16 = [&](size_t at) { return int(uint8_t(bytes[at]) | uint8_t(bytes[at + 1]) << 8); };
  return {u16(0), u16(2), u16(6), u16(10)};
}

TEST_F(ReportInfoTest, RelationInformationAgainstTheFiles) {
  testing::MakeOrtAndKunden(dir_, testing::DefaultKunden());
  // Reopened, so that every file holds what the engine wrote.
  ASSERT_EQ(ZemRltnCloseAll(), 0);
  ASSERT_EQ(ZemRltnOpen(dir_.File("ORT.DAT").c_str(), "", 0, -1), 1);
  ASSERT_EQ(ZemRltnOpen(dir_.File("KUNDEN.DAT").c_str(), "", 0, -1), 2);

  ZemRltnInfo info;
  std::memset(&info, 0xAA, sizeof info);
  ZemRltnGetInfo(2, &info);
  EXPECT_EQ(std::string(info.directory), dir_.path() + "/");
  EXPECT_EQ(std::string(info.fileName), "KUNDEN.DAT");
  EXPECT_EQ(int64_t(info.recordCount), 6);
  EXPECT_EQ(int64_t(info.fieldCount), 5);
  EXPECT_EQ(int64_t(info.recordLength), Relation(2)->recordLength);
  int64_t data = FileSize(dir_.File("KUNDEN.DAT"));
  EXPECT_EQ(int64_t(info.dataSizeKb), data / 1024);
  // Data, memo and blob file and the open link index, summed in bytes.
  int64_t total = data;
  for (const char* f : {"KUNDEN.MMO", "KUNDEN.BLB", "KUNDEN.IN1"}) {
    ASSERT_GT(FileSize(dir_.File(f)), 0) << f;
    total += FileSize(dir_.File(f));
  }
  EXPECT_EQ(int64_t(info.totalSizeKb), total / 1024);
  EXPECT_EQ(int64_t(info.firstOptionClear), 1);
  EXPECT_EQ(int64_t(info.secondOptionClear), 1);

  // A small table: bytes / 1024 rounded down, so under 1024 bytes give 0.
  ZemRltnGetInfo(1, &info);
  int64_t ort = FileSize(dir_.File("ORT.DAT"));
  ASSERT_LT(ort, 1024);
  EXPECT_EQ(int64_t(info.dataSizeKb), 0);
  EXPECT_EQ(int64_t(info.totalSizeKb),
            (ort + FileSize(dir_.File("ORT.INR")) + FileSize(dir_.File("ORT.ID"))) / 1024);

  for (int8_t bad : {0, 3, -1}) {
    std::memset(&info, 0xAA, sizeof info);
    ZemRltnGetInfo(bad, &info);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&info), sizeof info),
              std::string(sizeof info, '\0'));
  }
  ZemRltnGetInfo(1, nullptr);
}

TEST_F(ReportInfoTest, IndexInformationFromTheTreeHeader) {
  testing::MakeOrtAndKunden(dir_, testing::DefaultKunden());
  ASSERT_EQ(ZemRltnCloseAll(), 0);
  ASSERT_EQ(ZemRltnOpen(dir_.File("ORT.DAT").c_str(), "", 0, -1), 1);

  ZemIndexInfo info;
  std::memset(&info, 0xAA, sizeof info);
  ZemIndexGetInfo(1, "ORT.ID", &info);
  TreeHeader h = ReadTreeHeader(dir_.File("ORT.ID"));
  // (The record is packed: its fields are copied before they are compared.)
  int keySize = info.keySize, order = info.order, depth = info.depth;
  int capacity = info.capacity, pageSize = info.pageSize;
  EXPECT_EQ(std::string(info.name), "ORT.ID");
  EXPECT_EQ(keySize, h.keyLength - 4);
  EXPECT_EQ(keySize, 21);  // the Name field's key part
  EXPECT_EQ(order, h.order);
  EXPECT_EQ(depth, h.depth);
  EXPECT_EQ(depth, 1);
  EXPECT_EQ(capacity, h.order * 65534);
  EXPECT_EQ(pageSize, h.pageSize);

  // The built-in orders, unknown names, other letter case and bad handles.
  for (auto [h, name] : std::initializer_list<std::pair<int8_t, const char*>>{{1, "Nummer"},
                                                                              {1, "Markierung"},
                                                                              {1, "ort.id"},
                                                                              {1, "KUNDEN.ID"},
                                                                              {1, ""},
                                                                              {2, "ORT.ID"},
                                                                              {0, "ORT.ID"},
                                                                              {1, nullptr}}) {
    SCOPED_TRACE(name ? name : "null");
    std::memset(&info, 0xAA, sizeof info);
    ZemIndexGetInfo(h, name, &info);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&info), sizeof info),
              std::string(sizeof info, '\0'));
  }
}

}  // namespace
}  // namespace zem
