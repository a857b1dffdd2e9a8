// Linked-record functions (LinkCount, LinkSum, Link, Exists), a stored
// formula and selections over linked relations, on tables made, opened,
// filled and read through the exports as a host does: each relation opened
// before the tables its link fields name, without a ZemBuildRelations after.
// The linked relation holds many records, of which one (or a few) are linked
// to the current record: a function stepping any other record answers wrong.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "api/export_tables.h"
#include "base/temp_dir.h"
#include "zemcore.h"

namespace zem {
namespace {

using testing::LastError;
using testing::Spec;

constexpr int kMany = 200;

class LinkedFunctionsTest : public testing::ExportTest {
 protected:
  int Open(const char* file) {
    int h = ZemRltnOpen(P(file).c_str(), "", 0, -1);
    EXPECT_GT(h, 0) << file << " " << LastError();
    return h;
  }
  void Create(const char* file, std::vector<Spec> specs) {
    ASSERT_EQ(testing::CreateFromSpecs(P(file), specs), 0) << file << " " << LastError();
  }
  // Appends a record through a cursor: the fields' texts by name.
  static void Append(int c, const std::vector<std::pair<const char*, std::string>>& texts) {
    ASSERT_EQ(ZemTableAppend(int8_t(c)), 0) << LastError();
    for (const auto& [f, t] : texts)
      ASSERT_EQ(ZemTableSetStr(int8_t(c), f, t.c_str()), 0) << f << " " << t;
    ASSERT_EQ(ZemTableAppendConfirm(int8_t(c)), 0) << LastError();
  }
  // The value of the expression on the cursor's record, as ZemSolve gives it.
  static std::string Solve(int c, const std::string& text) {
    uint8_t code[256] = {};
    EXPECT_EQ(ZemTokenize(int8_t(c), code, text.c_str()), 0) << text << " " << LastError();
    char dest[256] = {};
    int16_t r = ZemSolve(int8_t(c), dest, code, 255, 0);
    return r == 0 ? std::string(dest) : "error " + std::to_string(r);
  }
  static std::string Field(int c, const char* field) {
    char dest[256] = {};
    int16_t r = ZemTableGetStr(int8_t(c), field, dest, 255);
    return r == 0 ? std::string(dest) : "error " + std::to_string(r);
  }
  struct Expect {
    const char* expression;
    const char* value;
  };
  static void ExpectValues(int c, const std::vector<Expect>& expected) {
    for (const Expect& e : expected) EXPECT_EQ(Solve(c, e.expression), e.value) << e.expression;
  }
};

// R1's link L names R2, R2's link Weiter names R3 (a chain); in the ring R3's
// link Zurueck names R1 too. Every R1 record links to R2's record 1 ("eins",
// Betrag 7); R2 holds many records, every one linked to R3's record 1; R1's
// formula Cnt counts its linked R2 records.
TEST_F(LinkedFunctionsTest, ChainAndRingReadOnlyTheLinkedRecords) {
  for (bool ring : {false, true}) {
    SCOPED_TRACE(ring ? "ring" : "chain");
    ZemRltnCloseAll();
    const std::string sub = ring ? "ring" : "chain";
    ASSERT_EQ(mkdir(P(sub).c_str(), 0755), 0);
    const std::string r1 = sub + "/R1.DAT", r2 = sub + "/R2.DAT", r3 = sub + "/R3.DAT";
    Create(r1.c_str(), {{9, "Nr", 1, 8, "Name"},
                        {1, "Name", 20},
                        {10, "L", 0, 0, "R2"},
                        {3, "Cnt", 0, 1, "", "LinkCount(R2.Nr > 0)"}});
    Create(
        r2.c_str(),
        {{9, "Nr", 1, 8, "Name"}, {1, "Name", 20}, {3, "Betrag", 2}, {10, "Weiter", 0, 0, "R3"}});
    std::vector<Spec> specs3 = {{9, "Nr", 1, 8, "Name"}, {1, "Name", 20}};
    if (ring) specs3.push_back({10, "Zurueck", 0, 0, "R1"});
    Create(r3.c_str(), specs3);
    const int h1 = Open(r1.c_str()), h2 = Open(r2.c_str()), h3 = Open(r3.c_str());
    const int c1 = ZemTableCreate(int8_t(h1)), c2 = ZemTableCreate(int8_t(h2)),
              c3 = ZemTableCreate(int8_t(h3));
    for (const char* name : {"drei", "vier", "fuenf"}) Append(c3, {{"Name", name}});
    Append(c2, {{"Name", "eins"}, {"Betrag", "7"}, {"Weiter", "1"}});
    for (int k = 2; k <= kMany; ++k)
      Append(c2, {{"Name", "x" + std::to_string(k)}, {"Betrag", "10"}, {"Weiter", "1"}});
    for (int k = 1; k <= 4; ++k) Append(c1, {{"Name", "a" + std::to_string(k)}, {"L", "1"}});
    // Each stored record counts its one linked record.
    for (int n = 1; n <= 4; ++n) {
      ASSERT_EQ(ZemTableSetRecNo(int8_t(c1), n), n);
      EXPECT_EQ(Field(c1, "Cnt"), "1") << "record " << n;
    }
    ExpectValues(c1, {{"R2.Betrag", "7"},
                      {"LinkCount(R2.Nr > 0)", "1"},
                      {"LinkCount(R3.Nr > 0)", "1"},
                      {"LinkSum(R2.Betrag)", "7"},
                      {"Exists(R2.Name = \"x5\")", "0"},
                      {"Exists(R2.Name = \"eins\")", "1"},
                      {"Link(R2.Betrag > 8)", "0"},
                      {"Link(R2.Betrag > 0); Count(R2.Betrag) * 1000 + Sum(R2.Betrag)", "1007"}});
    // A selection over the linked relation.
    EXPECT_EQ(ZemTableMark(int8_t(c1), "LinkCount(R2.Nr > 0) = 1", 0, nullptr), 4);
    EXPECT_EQ(ZemTableMark(int8_t(c1), "Exists(R2.Name = \"x5\")", 0, nullptr), 0);
    EXPECT_EQ(ZemTableMark(int8_t(c1), "R2.Betrag > 8", 0, nullptr), 0);
    EXPECT_EQ(ZemTableSearch(int8_t(c1), "LinkSum(R2.Betrag) > 8", nullptr), 0);
    // From the middle: R3 one link on; in the chain R1's records that link
    // to the record (1:n).
    ASSERT_EQ(ZemTableSetRecNo(int8_t(c2), 1), 1);
    EXPECT_EQ(Solve(c2, "LinkCount(R3.Nr > 0)"), "1");
    if (!ring) {
      EXPECT_EQ(Solve(c2, "LinkCount(R1.Nr > 0)"), "4");
      ASSERT_EQ(ZemTableSetRecNo(int8_t(c2), 2), 2);
      EXPECT_EQ(Solve(c2, "LinkCount(R1.Nr > 0)"), "0");
    }
  }
}

// A text import into R1 of the chain and the ring, whose formula Cnt counts
// the linked R2 records, with the relations opened in each order (R1 first,
// the targets first with R1 made primary, the middle first) and the link
// fields bound again through ZemBuildRelations: every imported record stores
// the count of its one linked record, and the functions read it after.
TEST_F(LinkedFunctionsTest, ImportStoresTheFormulaOverTheLinkedRecords) {
  constexpr int kImported = 440;
  struct Order {
    const char* name;
    int first, second, third;  // 1 R1, 2 R2, 3 R3
    bool build;
  };
  const Order orders[] = {{"r1-first", 1, 2, 3, false},
                          {"targets-first", 3, 2, 1, false},
                          {"middle-first", 2, 1, 3, false},
                          {"targets-first-built", 3, 2, 1, true}};
  int round = 0;
  for (bool ring : {false, true}) {
    for (const Order& order : orders) {
      SCOPED_TRACE(std::string(ring ? "ring " : "chain ") + order.name);
      ZemRltnCloseAll();
      const std::string sub = "import" + std::to_string(++round);
      ASSERT_EQ(mkdir(P(sub).c_str(), 0755), 0);
      const std::string file[4] = {"", sub + "/R1.DAT", sub + "/R2.DAT", sub + "/R3.DAT"};
      Create(file[1].c_str(), {{9, "Nr", 1, 8, "Name"},
                               {1, "Name", 20},
                               {10, "L", 0, 0, "R2"},
                               {3, "Cnt", 0, 1, "", "LinkCount(R2.Nr > 0)"}});
      Create(
          file[2].c_str(),
          {{9, "Nr", 1, 8, "Name"}, {1, "Name", 20}, {3, "Betrag", 2}, {10, "Weiter", 0, 0, "R3"}});
      std::vector<Spec> specs3 = {{9, "Nr", 1, 8, "Name"}, {1, "Name", 20}};
      if (ring) specs3.push_back({10, "Zurueck", 0, 0, "R1"});
      Create(file[3].c_str(), specs3);
      int h[4] = {};
      for (int r : {order.first, order.second, order.third}) h[r] = Open(file[r].c_str());
      if (order.build) {
        ASSERT_EQ(ZemBuildRelations(""), 0) << LastError();
      }
      const int c1 = ZemTableCreate(int8_t(h[1])), c2 = ZemTableCreate(int8_t(h[2])),
                c3 = ZemTableCreate(int8_t(h[3]));
      ASSERT_EQ(ZemSetPrimaryTable(int8_t(c1)), 0) << LastError();
      Append(c3, {{"Name", "drei"}});
      Append(c2, {{"Name", "eins"}, {"Betrag", "7"}, {"Weiter", "1"}});
      for (int k = 2; k <= kMany; ++k)
        Append(c2, {{"Name", "x" + std::to_string(k)}, {"Betrag", "10"}, {"Weiter", "1"}});
      if (ring) Append(c3, {{"Name", "vier"}, {"Zurueck", "1"}});
      // Every line links to R2's record 1, every tenth to record 2.
      std::string text;
      for (int k = 1; k <= kImported; ++k)
        text += "i" + std::to_string(k) + ";" + (k % 10 == 0 ? "2" : "1") + "\r\n";
      const std::string source = P(sub + "/IN.TXT");
      FILE* out = fopen(source.c_str(), "wb");
      ASSERT_NE(out, nullptr);
      ASSERT_EQ(fwrite(text.data(), 1, text.size(), out), text.size());
      fclose(out);
      int16_t map[1000] = {};
      map[1] = 1;  // Name
      map[2] = 2;  // L
      ASSERT_EQ(ZemTableImport(int8_t(c1), "", source.c_str(), "", 0, 0, map, 0, 1, nullptr, 0), 0)
          << LastError();
      ASSERT_EQ(ZemTableRecordCount(int8_t(c1)), kImported);
      int wrong = 0;
      std::string first;
      for (int n = 1; n <= kImported; ++n) {
        ASSERT_EQ(ZemTableSetRecNo(int8_t(c1), n), n);
        const std::string cnt = Field(c1, "Cnt");
        if (cnt != "1" && wrong++ == 0) first = cnt;
      }
      EXPECT_EQ(wrong, 0) << "stored counts wrong of " << kImported << ", the first " << first;
      ASSERT_EQ(ZemTableSetRecNo(int8_t(c1), 10), 10);
      ExpectValues(c1, {{"R2.Name", "x2"},
                        {"R2.Betrag", "10"},
                        {"LinkCount(R2.Nr > 0)", "1"},
                        {"LinkSum(R2.Betrag)", "10"},
                        {"Exists(R2.Name = \"x5\")", "0"},
                        {"Exists(R2.Name = \"x2\")", "1"},
                        {"Link(R2.Betrag > 8); Count(R2.Betrag)", "1"}});
      EXPECT_EQ(ZemTableMark(int8_t(c1), "LinkSum(R2.Betrag) = 7", 0, nullptr),
                kImported - kImported / 10);
      // The macro language, a report's condition and a report bracket over
      // the three relations read the same.
      ASSERT_EQ(ZemTableSetRecNo(int8_t(c1), 10), 10);
      uint8_t code[256] = {};
      char dest[256] = {};
      ASSERT_EQ(ZemTokenize(int8_t(c1), code,
                            "Link(R2.Nr > 0); LinkCount(R2.Nr > 0) * 100 + LinkSum(R2.Betrag)"),
                0);
      ASSERT_EQ(ZemExecMacro(int8_t(c1), dest, code, 255, 0), 0) << LastError();
      EXPECT_STREQ(dest, "110");
      ASSERT_EQ(ZemTokenizeSelection(int8_t(c1), code, "Exists(R2.Name = \"x5\")"), 0);
      EXPECT_NE(ZemEvalSelection(int8_t(c1), code), 0);
      ASSERT_EQ(ZemTokenizeSelection(int8_t(c1), code, "LinkCount(R2.Nr > 0) = 1"), 0);
      EXPECT_EQ(ZemEvalSelection(int8_t(c1), code), 0);
      const uint32_t all = (1u << h[1]) | (1u << h[2]) | (1u << h[3]);
      ASSERT_EQ(ZemTableStartReport(int8_t(c1), all, 0), 0) << LastError();
      ExpectValues(
          c1, {{"R2.Name", "x2"}, {"LinkCount(R2.Nr > 0)", "1"}, {"LinkSum(R2.Betrag)", "10"}});
      ASSERT_EQ(ZemTableEndReport(int8_t(c1)), 0);
    }
  }
}

// 1:n and a chain of it: the grandchildren G opened before the children C,
// and they before their parents P, whose formula Kinder counts them. Anna has
// four children, two of them with two children each; Bert has the many
// others, one of them with many children.
TEST_F(LinkedFunctionsTest, OneToManyReadsOnlyTheChildren) {
  Create("C.DAT",
         {{9, "Nr", 1, 8, "Name"}, {1, "Name", 20}, {10, "Eltern", 0, 0, "P"}, {3, "Betrag", 2}});
  Create(
      "P.DAT",
      {{9, "Nr", 1, 8, "Name"}, {1, "Name", 20}, {3, "Kinder", 0, 1, "", "LinkCount(C.Nr > 0)"}});
  Create("G.DAT", {{9, "Nr", 1, 8, "Name"}, {1, "Name", 20}, {10, "Kind", 0, 0, "C"}});
  const int hg = Open("G.DAT"), hc = Open("C.DAT"), hp = Open("P.DAT");
  const int cg = ZemTableCreate(int8_t(hg)), cc = ZemTableCreate(int8_t(hc)),
            cp = ZemTableCreate(int8_t(hp));
  int e = 0;
  for (const char* kind : {"50", "50", "100", "100"})
    Append(cg, {{"Name", "e" + std::to_string(++e)}, {"Kind", kind}});
  for (int k = 1; k <= 30; ++k) Append(cg, {{"Name", "f" + std::to_string(k)}, {"Kind", "1"}});
  Append(cp, {{"Name", "Anna"}});
  for (int k = 1; k <= kMany; ++k)
    Append(cc, {{"Name", "k" + std::to_string(k)},
                {"Eltern", k % 50 == 0 ? "1" : "2"},
                {"Betrag", std::to_string(k)}});
  Append(cp, {{"Name", "Bert"}});
  ASSERT_EQ(ZemTableSetRecNo(int8_t(cp), 1), 1);
  // The formula ran while Anna's children were stored already.
  EXPECT_EQ(Field(cp, "Kinder"), "0");
  ExpectValues(cp, {{"LinkCount(C.Nr > 0)", "4"},
                    {"LinkSum(C.Betrag)", "500"},
                    {"Exists(C.Name = \"k7\")", "0"},
                    {"Exists(C.Name = \"k150\")", "1"},
                    {"LinkCount(G.Nr > 0)", "4"},
                    {"Exists(G.Name = \"f1\")", "0"},
                    {"Link(C.Betrag > 120); Count(C.Betrag) * 1000 + Sum(C.Betrag)", "2350"}});
  ASSERT_EQ(ZemTableSetRecNo(int8_t(cp), 2), 2);
  EXPECT_EQ(Field(cp, "Kinder"), std::to_string(kMany - 4));
  EXPECT_EQ(ZemTableMark(int8_t(cp), "LinkCount(C.Nr > 0) = 4", 0, nullptr), 1);
  EXPECT_EQ(ZemTableSearch(int8_t(cp), "Exists(C.Name = \"k7\")", nullptr), 2);
}

// n:m: KUNDEN (with its link table ZIELE.REL) opened before ORT, which holds
// many places; Anna goes to three of them.
TEST_F(LinkedFunctionsTest, ManyToManyReadsOnlyTheLinkedTargets) {
  Create("ORT.DAT", {{9, "Nr", 1, 8, "Name"}, {1, "Name", 20}, {3, "Gebuehr", 2}});
  Create("KUNDEN.DAT", {{9, "Nr", 1, 8, "Name"}, {1, "Name", 30}, {12, "Ziele", 0, 0, "ORT"}});
  const int hk = Open("KUNDEN.DAT"), ho = Open("ORT.DAT");
  const int ck = ZemTableCreate(int8_t(hk)), co = ZemTableCreate(int8_t(ho));
  for (const char* n : {"Anna", "Bert"}) Append(ck, {{"Name", n}});
  for (int k = 1; k <= kMany; ++k)
    Append(co, {{"Name", "o" + std::to_string(k)}, {"Gebuehr", std::to_string(k)}});
  ASSERT_EQ(ZemTableSetRecNo(int8_t(ck), 1), 1);
  const int ziele = ZemTableCreateRelTable(int8_t(ck), "Ziele");
  ASSERT_GT(ziele, 0) << LastError();
  // The link table's second field names the place.
  ZemFieldSpec target{};
  ASSERT_EQ(ZemTableGetFieldSpec(int8_t(ziele), 2, &target), 0);
  for (const char* ort : {"30", "10", "20"}) Append(ziele, {{target.name, ort}});
  ASSERT_EQ(ZemTableSetRecNo(int8_t(ck), 1), 1);
  ExpectValues(ck,
               {{"LinkCount(ORT.Nr > 0)", "3"},
                {"LinkSum(ORT.Gebuehr)", "60"},
                {"Exists(ORT.Name = \"o5\")", "0"},
                {"Exists(ORT.Name = \"o20\")", "1"},
                {"Link(ORT.Gebuehr > 15); Count(ORT.Gebuehr) * 1000 + Sum(ORT.Gebuehr)", "2050"}});
  EXPECT_EQ(ZemTableMark(int8_t(ck), "LinkCount(ORT.Nr > 0) = 3", 0, nullptr), 1);
  EXPECT_EQ(ZemTableMark(int8_t(ck), "Exists(ORT.Name = \"o5\")", 0, nullptr), 0);
}

// The host closes the linked table and opens another in its slot, then the
// linked one again: R1's link follows R2 to its new slot, never the table that
// took its old one.
TEST_F(LinkedFunctionsTest, ALinkFollowsItsTableToANewSlot) {
  Create("R1.DAT", {{9, "Nr", 1, 8, "Name"}, {1, "Name", 20}, {10, "L", 0, 0, "R2"}});
  Create("R2.DAT", {{9, "Nr", 1, 8, "Name"}, {1, "Name", 20}});
  Create("LAGER.DAT", {{9, "Nr", 1, 8, "Name"}, {1, "Name", 20}});
  const int h1 = Open("R1.DAT");
  ASSERT_EQ(Open("R2.DAT"), 2);
  ASSERT_EQ(ZemRltnClose(2), 0) << LastError();
  ASSERT_EQ(Open("LAGER.DAT"), 2);
  ASSERT_EQ(Open("R2.DAT"), 3);
  const int c1 = ZemTableCreate(int8_t(h1)), c2 = ZemTableCreate(3), cl = ZemTableCreate(2);
  for (int k = 1; k <= 20; ++k) {
    Append(c2, {{"Name", "r" + std::to_string(k)}});
    Append(cl, {{"Name", "l" + std::to_string(k)}});
  }
  Append(c1, {{"Name", "a"}, {"L", "5"}});
  ExpectValues(c1, {{"LinkCount(R2.Nr > 0)", "1"},
                    {"Exists(R2.Name = \"r6\")", "0"},
                    {"Exists(R2.Name = \"r5\")", "1"},
                    {"LinkCount(LAGER.Nr > 0)", "20"}});
}

}  // namespace
}  // namespace zem
