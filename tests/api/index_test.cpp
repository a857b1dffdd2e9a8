// Index exports: listing, descriptions, creation (unique or not, refused
// names), deletion against the cursors that walk an index, and rebuilds.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "api/export_tables.h"
#include "base/temp_dir.h"
#include "engine/api/cursors.h"
#include "engine/api/frame.h"
#include "engine/context.h"
#include "engine/storage/zem00.h"
#include "engine/storage/zemtable.h"
#include "storage/records_tables.h"
#include "zemcore.h"

namespace zem {
namespace {

using testing::Spec;
using testing::TempDir;
namespace fs = std::filesystem;

std::string Text(int16_t (*get)(int8_t, char*, int16_t), int h) {
  char text[300] = "untouched";
  int16_t r = get(int8_t(h), text, 299);
  return r == 0 ? std::string(text) : std::to_string(r);
}

using testing::LastError;

class IndexTest : public testing::ExportTest {
 protected:
  // KUNDEN: Nr (auto number, ID index on Name), Name, Ort; and the names given.
  int OpenKunden(const std::vector<std::pair<std::string, std::string>>& rows) {
    std::vector<Spec> specs = {{9, "Nr", 1, 8, "Name"}, {1, "Name", 30}, {1, "Ort", 20}};
    EXPECT_EQ(testing::CreateFromSpecs(P("KUNDEN.DAT"), specs), 0) << LastError();
    int h = ZemRltnOpen(P("KUNDEN.DAT").c_str(), "", 0, -1);
    EXPECT_GT(h, 0);
    for (const auto& [name, ort] : rows) {
      ClearRecordBuffer(h);
      testing::PutText(h, 2, name);
      testing::PutText(h, 3, ort);
      AssignAutoNumber(h);
      EXPECT_EQ(AppendRelationRecord(h, true, 0), 0);
    }
    return h;
  }
  static std::string Desc(int h, const char* name, int8_t withLengths, int16_t* result) {
    char text[300] = "untouched";
    *result = ZemRltnGetIndexDesc(int8_t(h), name, text, 299, withLengths);
    return text;
  }
  // The names of the records in the order of the cursor's access order.
  static std::vector<std::string> Walk(int c) {
    TTableCursor& k = *CursorOf(c);
    int h = k.relation;
    std::vector<std::string> out;
    PutCursorState(k);
    std::vector<int32_t> order = testing::WalkIndex(h, k.indexNumber);
    TakeCursorState(k);
    for (int32_t n : order) {
      ReadRelationRecord(h, n);
      out.push_back(testing::GetText(h, 2));
    }
    return out;
  }
};

TEST_F(IndexTest, ListingAndDescriptions) {
  std::vector<Spec> plain = {{1, "Name", 20}, {1, "Ort", 20}};
  ASSERT_EQ(testing::CreateFromSpecs(P("PLAIN.DAT"), plain), 0);
  int p = ZemRltnOpen(P("PLAIN.DAT").c_str(), "", 0, -1);
  EXPECT_EQ(Text(ZemRltnGetIndexNames, p), "");
  int h = OpenKunden({{"Berg", "Ulm"}});
  EXPECT_EQ(Text(ZemRltnGetIndexNames, h), "KUNDEN.INR,KUNDEN.ID");
  ASSERT_EQ(ZemRltnCreateIndex(int8_t(h), "ORTNAME", "-Ort, Name", 0, nullptr), 0);
  ASSERT_EQ(ZemRltnCreateIndex(int8_t(h), "EINDEUTIG", "Name", 1, nullptr), 0);
  ASSERT_EQ(ZemRltnCreateIndex(int8_t(p), "NAME", "Name", 0, nullptr), 0);
  EXPECT_EQ(Text(ZemRltnGetIndexNames, h), "KUNDEN.INR,KUNDEN.ID,ORTNAME.IND,EINDEUTIG.IND");
  EXPECT_EQ(Text(ZemRltnGetIndexNames, p), "NAME.IND");
  EXPECT_EQ(Text(ZemRltnGetIndexNames, p + 5), "-17");

  struct Case {
    const char* name;
    int8_t withLengths;
    int16_t result;
    const char* text;  // "untouched" when not written
  };
  const Case cases[] = {
      {"ORTNAME.IND", 0, 0, "-Ort, Name"},  {"ORTNAME.IND", 1, 0, "-Ort:20, Name:30"},
      {"EINDEUTIG.IND", 0, 1, "Name"},      {"KUNDEN.ID", 0, 1, "Name"},
      {"ortname.ind", 0, -16, "untouched"},  // case matters here
      {"FEHLT.IND", 0, -16, "untouched"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    int16_t result = 0;
    EXPECT_EQ(Desc(h, k.name, k.withLengths, &result), k.text);
    EXPECT_EQ(result, k.result);
  }
  int16_t result = 0;
  EXPECT_EQ(Desc(9, "ORTNAME.IND", 0, &result), "");
  EXPECT_EQ(result, -17);
}

TEST_F(IndexTest, UniqueIndexOverEqualKeysStaysAsNonUnique) {
  int h = OpenKunden({{"Berg", "Ulm"}, {"Adam", "Ulm"}, {"Cäsar", "Bonn"}});
  ASSERT_EQ(ZemRltnCreateIndex(int8_t(h), "ORTE", "Ort", 1, nullptr), 1);
  EXPECT_EQ(LastError(), -30);
  int16_t unique = -1;
  EXPECT_EQ(Desc(h, "ORTE.IND", 0, &unique), "Ort");
  EXPECT_EQ(unique, 0);
  int c = ZemTableCreate(int8_t(h));
  ASSERT_EQ(ZemTableSetAccess(int8_t(c), "orte.ind", 0), 0);
  EXPECT_EQ(Walk(c), (std::vector<std::string>{"Cäsar", "Berg", "Adam"}));
  // Another equal key goes in, and the index is still not unique when
  // opened again.
  ClearRecordBuffer(h);
  testing::PutText(h, 2, "Dora");
  testing::PutText(h, 3, "Ulm");
  AssignAutoNumber(h);
  EXPECT_EQ(AppendRelationRecord(h, true, 0), 0);
  ASSERT_EQ(ZemRltnCloseAll(), 0);
  h = ZemRltnOpen(P("KUNDEN.DAT").c_str(), "", 0, -1);
  EXPECT_EQ(Desc(h, "ORTE.IND", 0, &unique), "Ort");
  EXPECT_EQ(unique, 0);
  // A unique index over unique keys is unique.
  EXPECT_EQ(ZemRltnCreateIndex(int8_t(h), "NAMEN", "Name", 1, nullptr), 0);
  EXPECT_EQ(Desc(h, "NAMEN.IND", 0, &unique), "Name");
  EXPECT_EQ(unique, 1);
}

TEST_F(IndexTest, RefusedCreations) {
  int h = OpenKunden({{"Berg", "Ulm"}});
  struct Case {
    const char* name;
    const char* description;
    int16_t result;
    int16_t error;
  };
  const Case cases[] = {
      {"../AUSSEN", "Name", -16, -26},
      {"A/B", "Name", -16, -26},
      {"A\\B", "Name", -16, -26},
      {"C:D", "Name", -16, -26},
      {"", "Name", -16, -26},
      {"KUNDEN", "Fehlt", -16, 0},  // the description does not parse
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(ZemRltnCreateIndex(int8_t(h), k.name, k.description, 0, nullptr), k.result);
    if (k.error != 0) {
      EXPECT_EQ(LastError(), k.error);
    }
  }
  EXPECT_FALSE(fs::exists(fs::path(P("")).parent_path() / "AUSSEN.IND"));
  EXPECT_FALSE(fs::exists(P("KUNDEN.IND")));
  EXPECT_EQ(Text(ZemRltnGetIndexNames, h), "KUNDEN.INR,KUNDEN.ID");
  ASSERT_EQ(ZemRltnCreateIndex(int8_t(h), "ORTE", "Ort", 0, nullptr), 0);
  EXPECT_EQ(ZemRltnCreateIndex(int8_t(h), "orte", "Name", 0, nullptr), -16);
  EXPECT_EQ(LastError(), -22);
  EXPECT_EQ(ZemRltnCreateIndex(int8_t(h + 1), "X", "Name", 0, nullptr), -17);
}

// An expression index is created only over an expression whose keys can be
// computed: a trial run that fails with anything but an overflow refuses the
// description with that error, and no file is left.
TEST_F(IndexTest, ExpressionsNoKeyRunAcceptsAreRefused) {
  int h = OpenKunden({{"Berg", "Ulm"}, {"Adam", "Bonn"}});
  struct Case {
    const char* description;
    int16_t error;  // 0: created
  };
  const Case cases[] = {
      {"(Name 2)", -56},         {"(Name + 1)", -44},
      {"(DelFile(\"x\"))", -93}, {"(Rewrite(\"x\"))", -93},
      {"(Name + Ort):20", 0},    {"(Nr / 0)", 0},  // an overflow gives the key 0
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.description);
    EXPECT_EQ(ZemRltnCreateIndex(int8_t(h), "AUSDRUCK", k.description, 0, nullptr),
              k.error == 0 ? 0 : -16);
    if (k.error != 0) {
      EXPECT_EQ(LastError(), k.error);
      EXPECT_FALSE(fs::exists(P("AUSDRUCK.IND")));
      EXPECT_EQ(Text(ZemRltnGetIndexNames, h), "KUNDEN.INR,KUNDEN.ID");
      EXPECT_EQ(ZemCheckIndexDescription(int8_t(h), k.description), k.error);
    } else {
      int c = ZemTableCreate(int8_t(h));
      ASSERT_EQ(ZemTableSetAccess(int8_t(c), "AUSDRUCK.IND", 0), 0);
      EXPECT_EQ(Walk(c).size(), 2u);
      ZemTableDelete(int8_t(c));
      ASSERT_EQ(ZemRltnDeleteIndex(int8_t(h), "AUSDRUCK.IND"), 0);
    }
  }
}

TEST_F(IndexTest, DeletionAgainstTheCursors) {
  int h = OpenKunden({{"Berg", "Ulm"}, {"Adam", "Bonn"}, {"Cäsar", "Aue"}});
  for (const char* n : {"EINS", "ZWEI", "DREI"})
    ASSERT_EQ(ZemRltnCreateIndex(int8_t(h), n, "Ort", 0, nullptr), 0);
  ASSERT_EQ(ZemRltnCreateIndex(int8_t(h), "VIER", "Name", 0, nullptr), 0);
  int a = ZemTableCreate(int8_t(h));
  int b = ZemTableCreate(int8_t(h));
  ASSERT_EQ(ZemTableSetAccess(int8_t(a), "ZWEI.IND", 0), 0);
  ASSERT_EQ(ZemTableSetAccess(int8_t(b), "VIER.IND", 0), 0);
  EXPECT_EQ(ZemTableGetAccessIndex(int8_t(b)), 5);
  EXPECT_EQ(ZemRltnDeleteIndex(int8_t(h), "ZWEI.IND"), -27);
  EXPECT_EQ(LastError(), -116);
  EXPECT_EQ(ZemRltnDeleteIndex(int8_t(h), "zwei.ind"), -16);
  EXPECT_EQ(ZemRltnDeleteIndex(int8_t(h + 3), "ZWEI.IND"), -17);
  EXPECT_TRUE(fs::exists(P("ZWEI.IND")));
  ASSERT_EQ(ZemTableSetAccess(int8_t(a), "Nummer", 0), 0);
  EXPECT_EQ(ZemRltnDeleteIndex(int8_t(h), "ZWEI.IND"), 0);
  EXPECT_FALSE(fs::exists(P("ZWEI.IND")));
  EXPECT_EQ(Text(ZemRltnGetIndexNames, h), "KUNDEN.INR,KUNDEN.ID,EINS.IND,DREI.IND,VIER.IND");
  // The cursor on the later slot follows it.
  EXPECT_EQ(ZemTableGetAccessIndex(int8_t(b)), 4);
  char name[20];
  ASSERT_EQ(ZemTableGetAccess(int8_t(b), name, 19), 0);
  EXPECT_STREQ(name, "VIER.IND");
  EXPECT_EQ(Walk(b), (std::vector<std::string>{"Adam", "Berg", "Cäsar"}));
  // Implicit indexes are not the host's to delete.
  EXPECT_EQ(ZemRltnDeleteIndex(int8_t(h), "KUNDEN.ID"), -16);
}

// The totals of the builds the progress procedure saw start.
std::vector<int32_t> gBuilds;
int16_t RecordingProgress(int32_t done, int32_t total) {
  if (done == 0) gBuilds.push_back(total);
  // An export called back from inside the build.
  char names[200];
  ZemRltnGetIndexNames(1, names, 199);
  return 0;
}

// A progress procedure that moves a cursor on the relation being indexed:
// the build goes on where it was, and the relation stands where it stood.
int gMovingCursor = 0;
int gMoves = 0;
int16_t MovingProgress(int32_t, int32_t) {
  TTableCursor* k = CursorOf(gMovingCursor);
  if (!k) return 0;
  k->currentRecord = 1 + gMoves++ % 3;
  ZemTableSetAccess(int8_t(gMovingCursor), "Nummer", 0);
  return 0;
}

TEST_F(IndexTest, ProgressProcedureMayCallExports) {
  std::vector<std::pair<std::string, std::string>> rows;
  for (int i = 0; i < 300; ++i) rows.push_back({"K" + std::to_string(1000 - i), "Ort"});
  int h = OpenKunden(rows);
  gMovingCursor = ZemTableCreate(int8_t(h));
  TZemTable& t = *Relation(h);
  t.currentRecord = 7;
  ASSERT_EQ(ReadRelationRecord(h, 7), 0);
  ASSERT_EQ(ZemRltnCreateIndex(int8_t(h), "NAMEN", "Name", 1, MovingProgress), 0);
  EXPECT_GT(gMoves, 100);
  EXPECT_EQ(t.currentRecord, 7);
  EXPECT_EQ(testing::GetText(h, 2), "K994");
  int c = ZemTableCreate(int8_t(h));
  ASSERT_EQ(ZemTableSetAccess(int8_t(c), "NAMEN.IND", 0), 0);
  std::vector<std::string> names = Walk(c);
  ASSERT_EQ(names.size(), 300u);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  gMovingCursor = 0;
}

TEST_F(IndexTest, Rebuilds) {
  std::vector<Spec> ort = {{9, "Nr", 1, 8, "Name"}, {1, "Name", 20}};
  ASSERT_EQ(testing::CreateFromSpecs(P("ORT.DAT"), ort), 0);
  std::vector<Spec> specs = {
      {9, "Nr", 1, 8, "Name"}, {1, "Name", 30}, {1, "Ort", 20}, {12, "Ziele", 0, 0, "ORT"}};
  ASSERT_EQ(testing::CreateFromSpecs(P("KUNDEN.DAT"), specs), 0) << LastError();
  int h = ZemRltnOpen(P("KUNDEN.DAT").c_str(), "", 0, -1);
  ASSERT_EQ(h, 1);
  ClearRecordBuffer(h);
  testing::PutText(h, 2, "Berg");
  AssignAutoNumber(h);
  ASSERT_EQ(AppendRelationRecord(h, true, 0), 0);
  gBuilds.clear();
  ASSERT_EQ(ZemRltnCreateIndex(int8_t(h), "NAMEN", "Name", 0, RecordingProgress), 0);
  EXPECT_EQ(gBuilds, std::vector<int32_t>{2});  // two steps per record
  gBuilds.clear();
  EXPECT_EQ(ZemRltnRefreshIndex(int8_t(h), "NAMEN.IND", RecordingProgress), 0);
  EXPECT_EQ(gBuilds, std::vector<int32_t>{2});
  // All: the three of KUNDEN, then those of the empty link table.
  gBuilds.clear();
  EXPECT_EQ(ZemRltnRefreshIndex(int8_t(h), nullptr, RecordingProgress), 0);
  ASSERT_GT(gBuilds.size(), 3u);
  EXPECT_EQ(std::vector<int32_t>(gBuilds.begin(), gBuilds.begin() + 3),
            (std::vector<int32_t>{2, 2, 2}));
  EXPECT_EQ(gBuilds.back(), 0);
  EXPECT_EQ(ZemRltnRefreshIndex(int8_t(h), "namen.ind", nullptr), -37);
  EXPECT_EQ(ZemRltnRefreshIndex(9, nullptr, nullptr), -17);
  // Without the index right the rebuild is refused, never silently skipped.
  Relation(h)->rights = kRightAppend;
  EXPECT_LT(ZemRltnRefreshIndex(int8_t(h), nullptr, nullptr), 0);
}

}  // namespace
}  // namespace zem
