#include "engine/storage/linktree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "../base/temp_dir.h"
#include "engine/storage/zemutils.h"
#include "records_tables.h"

namespace zem {
namespace {

using testing::MakeTable;

TRelationMask Bit(int h) {
  return TRelationMask(1) << h;
}

// KUNDEN (Nr, Name, n:m field Kauf -> ARTIKEL through KAUF.REL),
// BESTELL (Nr, L Kunde -> KUNDEN, L Zweit -> KUNDEN, Text), ARTIKEL (Nr, Name).
class LinkTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetEngineContext();
    mkdir(dir_.File("work").c_str(), 0700);
    Ctx().indexes.workDirectory = ShortStr(dir_.File("work") + "/");
    auto artikel = MakeTable(2, {{"Nr", kFieldAutoNumber, 3, 8}, {"Name", kFieldString, 20, 20}});
    testing::GiveAutoNumber(*artikel, 2);
    ASSERT_EQ(testing::CreateTestTable(*artikel, dir_.File("ARTIKEL.DAT")), 0);
    auto kunden = MakeTable(2, {{"Nr", kFieldAutoNumber, 3, 8},
                                {"Name", kFieldString, 20, 20},
                                {"Kauf", kFieldNmLink, 3, 0}});
    testing::GiveAutoNumber(*kunden, 2);
    ASSERT_TRUE(AddPendingRelation(3, ShortStr("ARTIKEL")));
    ASSERT_EQ(CreateTableFile(*kunden, ShortStr(dir_.File("KUNDEN.DAT")), ShortStr(),
                              kLinkTablesMake, 0, 0),
              0);
    auto bestell = MakeTable(2, {{"Nr", kFieldAutoNumber, 3, 8},
                                 {"Kunde(KUNDEN)", kFieldLink, 3, 10},
                                 {"Zweit(KUNDEN)", kFieldLink, 3, 10},
                                 {"Text", kFieldString, 20, 20}});
    testing::GiveAutoNumber(*bestell, 4);
    ASSERT_EQ(testing::CreateTestTable(*bestell, dir_.File("BESTELL.DAT")), 0);
  }
  void TearDown() override {
    CloseRelationsFrom(1);
    ResetEngineContext();
  }
  int Open(const char* file) {
    int16_t error = 0;
    int h = testing::OpenTestTable(dir_.File(file), error);
    EXPECT_EQ(error, 0) << file;
    return h;
  }
  static TZemTable& R(int h) { return *Relation(h); }
  // The first key part of h's link key: field and type.
  static std::pair<int, int> KeyPart(int h) {
    TKeyPart p = KeyPartAt(R(h).linkKeyDescription.data(), 1);
    return {p.field, p.type};
  }
  std::set<std::string> WorkFiles() const {
    std::set<std::string> s;
    for (auto& e : std::filesystem::directory_iterator(dir_.File("work")))
      s.insert(e.path().filename().string());
    return s;
  }

  testing::TempDir dir_;
};

TEST_F(LinkTreeTest, NoPrimaryOrOnlyThePrimary) {
  EXPECT_TRUE(BuildLinkTree());
  EXPECT_EQ(LinkedRelationMask(), 0u);
  int k = Open("KUNDEN.DAT");
  EXPECT_TRUE(SetPrimaryAndBuildLinks(k));
  EXPECT_EQ(LinkedRelationMask(), Bit(k));
  Ctx().tables.primary = 0;
  EXPECT_TRUE(BuildLinkTree());
  EXPECT_EQ(LinkedRelationMask(), 0u);
}

TEST_F(LinkTreeTest, LinkFieldsDownwardsAndInReverse) {
  int k = Open("KUNDEN.DAT");
  int b = Open("BESTELL.DAT");
  // Downwards: two L fields to the same relation link it once, through the first.
  EXPECT_TRUE(SetPrimaryAndBuildLinks(b));
  EXPECT_EQ(LinkStatus(), 0);
  EXPECT_EQ(R(k).parent, b);
  EXPECT_EQ(R(k).linkIndex, 0);
  EXPECT_EQ(KeyPart(k), std::make_pair(2, int(kFieldLink)));
  EXPECT_EQ(R(k).accessMode, kAccessIndex);
  EXPECT_EQ(LinkedRelationMask(), Bit(k) | Bit(b));
  EXPECT_EQ(Ctx().tokenizer.linkTreeMask, LinkedRelationMask());
  // In reverse: the orders follow the customer through their own index.
  EXPECT_TRUE(SetPrimaryAndBuildLinks(k));
  EXPECT_EQ(R(b).parent, k);
  EXPECT_EQ(R(b).linkIndex, ResolvedLinkIndex(b, 2));
  EXPECT_NE(R(b).linkIndex, 0);
  EXPECT_EQ(KeyPart(b), std::make_pair(1, int(kFieldLink)));
  EXPECT_EQ(R(k).parent, 0);
}

TEST_F(LinkTreeTest, NmFieldsThroughTheLinkTable) {
  int k = Open("KUNDEN.DAT");
  int a = Open("ARTIKEL.DAT");
  int l = Open("KAUF.REL");
  ResolveRelationLinks(1);
  EXPECT_TRUE(SetPrimaryAndBuildLinks(k));
  EXPECT_EQ(R(l).parent, k);
  EXPECT_EQ(R(l).linkIndex, 1);
  EXPECT_EQ(KeyPart(l), std::make_pair(1, int(kFieldLink)));
  EXPECT_EQ(R(a).parent, l);
  EXPECT_EQ(R(a).linkIndex, 0);
  EXPECT_EQ(KeyPart(a), std::make_pair(2, int(kFieldLink)));
  // A level over the articles holds the link table and the customers too.
  EXPECT_EQ(CloseOverParents(Bit(a)), Bit(a) | Bit(l) | Bit(k));
  EXPECT_EQ(CloseOverParents(Bit(k)), Bit(k));
  // A link table as primary reaches both targets through its L fields.
  EXPECT_TRUE(SetPrimaryAndBuildLinks(l));
  EXPECT_EQ(R(k).parent, l);
  EXPECT_EQ(KeyPart(k), std::make_pair(1, int(kFieldLink)));
  EXPECT_EQ(R(a).parent, l);
  EXPECT_EQ(KeyPart(a), std::make_pair(2, int(kFieldLink)));
  EXPECT_EQ(LinkedRelationMask(), Bit(k) | Bit(a) | Bit(l));
}

TEST_F(LinkTreeTest, StaticLinkTextsAndTheirErrors) {
  int k = Open("KUNDEN.DAT");
  int a = Open("ARTIKEL.DAT");
  struct Case {
    const char* text;
    int16_t status;
  } cases[] = {{"$KUNDEN[Name]=$ARTIKEL[Name]", 0},
               {" $KUNDEN[Name] = $ARTIKEL[Name] ", 0},
               {"$KUNDEN[Name]", 54},
               {"$KUNDEN[Name]=$BESTELL[Name]", 58},
               {"$[Name]=$ARTIKEL[Name]", 58},
               {"KUNDEN=ARTIKEL", 58},
               {"$KUNDEN[Gibtsnicht]=$ARTIKEL[Name]", 98}};
  for (const Case& c : cases) {
    EXPECT_EQ(AddStaticLink(ShortStr(c.text), true), c.status) << c.text;
    EXPECT_TRUE(StaticLinks().empty()) << c.text;
  }
  ASSERT_EQ(AddStaticLink(ShortStr("$KUNDEN[Name]=$ARTIKEL[Name]"), false), 0);
  ASSERT_EQ(StaticLinks().size(), 1u);
  EXPECT_EQ(StaticLinks()[0]->left, k);
  EXPECT_EQ(StaticLinks()[0]->right, a);
  for (int i = 2; i <= kMaxStaticLinks; ++i)
    ASSERT_EQ(AddStaticLink(ShortStr("$KUNDEN[Name]=$ARTIKEL[Name]"), false), 0);
  EXPECT_EQ(AddStaticLink(ShortStr("$KUNDEN[Name]=$ARTIKEL[Name]"), false), 99);
  EXPECT_EQ(StaticLinks().size(), size_t(kMaxStaticLinks));
}

TEST_F(LinkTreeTest, StaticLinkBeatsTheDownwardLinkWhenItFindsAnIndex) {
  int k = Open("KUNDEN.DAT");
  int b = Open("BESTELL.DAT");
  // Without a static link KUNDEN follows BESTELL downwards (tested above); a
  // static link is tried first and builds a temporary index by name.
  ASSERT_EQ(AddStaticLink(ShortStr("$BESTELL[Text]=$KUNDEN[Name]"), false), 0);
  EXPECT_TRUE(SetPrimaryAndBuildLinks(b));
  EXPECT_EQ(R(k).parent, b);
  EXPECT_NE(R(k).linkIndex, 0);
  TKeyPart p = KeyPartAt(R(k).linkKeyDescription.data(), 1);
  EXPECT_EQ(p.FieldNo(), 4);  // BESTELL's Text
  EXPECT_EQ(p.type, kFieldString);
}

// A static link whose child has no index for its key makes a temporary one
// while the child has at most 1000 records; with more the link is used up
// and links nothing, and the build is no failure: the child follows its own
// link field instead.
TEST_F(LinkTreeTest, StaticLinkOverMoreThan1000RecordsLinksNothingWithoutAnError) {
  for (int records : {1000, 1001}) {
    SCOPED_TRACE(records);
    int k = Open("KUNDEN.DAT");
    int b = Open("BESTELL.DAT");
    for (int i = 0; i < records; ++i) {
      ClearRecordBuffer(b);
      testing::PutText(b, 4, "T" + std::to_string(i));
      AssignAutoNumber(b);
      ASSERT_EQ(AppendRelationRecord(b, true, 0), 0);
    }
    // No index of BESTELL has this key.
    ASSERT_EQ(AddStaticLink(ShortStr("$KUNDEN[Name,Nr]=$BESTELL[Text,Nr]"), false), 0);
    ASSERT_TRUE(SetPrimaryAndBuildLinks(k));
    EXPECT_EQ(LinkStatus(), 0);
    EXPECT_TRUE(LinkTreeBuiltFor(k));
    EXPECT_EQ(R(b).parent, k);
    TIndexSlot* link = IndexSlot(b, R(b).linkIndex);
    ASSERT_NE(link, nullptr);
    const bool temporary = link->fileName.view().find(".$$") != std::string::npos;
    EXPECT_EQ(temporary, records <= 1000) << link->fileName.str();
    DropAllStaticLinks();
    CloseRelationsFrom(1);
  }
}

TEST_F(LinkTreeTest, RelationSetWithTableAliasAndStaticLink) {
  int k = Open("KUNDEN.DAT");
  int a = Open("ARTIKEL.DAT");
  EXPECT_TRUE(SetPrimaryAndBuildLinks(k));
  // Validated only: the alias opens all the same, no entry stays.
  ASSERT_EQ(
      ApplyRelationSet(ShortStr("KUNDEN, Zweit=ARTIKEL, $KUNDEN[Name]=$ARTIKEL[Name]"), false), 0);
  EXPECT_EQ(OpenRelationCount(), 3);
  EXPECT_EQ(R(3).fileName, "ZWEIT.DAT");
  EXPECT_EQ(R(3).aliasOf, a);
  EXPECT_EQ(TemporaryStaticLinkCount(), 0);
  EXPECT_TRUE(StaticLinks().empty());
  // Applied: the previous alias closes first, the entry stays as temporary.
  ASSERT_EQ(ApplyRelationSet(ShortStr("Zweit=ARTIKEL,$KUNDEN[Name]=$ARTIKEL[Name],ARTIKEL,"), true),
            0);
  EXPECT_EQ(OpenRelationCount(), 3);
  EXPECT_EQ(TemporaryStaticLinkCount(), 1);
  EXPECT_EQ(R(a).parent, k);
  EXPECT_EQ(RelationSetMask(), Bit(a) | Bit(k));  // closed over parents
  EXPECT_TRUE(AreRelationsOpen(Bit(k) | Bit(a) | Bit(3)));
  EXPECT_FALSE(AreRelationsOpen(Bit(4)));
  // The alias built a temporary index for its static link; closing it erases
  // that file and leaves ARTIKEL's own indexes alone.
  EXPECT_TRUE(WorkFiles().empty());
  ASSERT_EQ(ApplyRelationSet(ShortStr("Dritt=ARTIKEL,$KUNDEN[-Name]=$DRITT[-Name]"), true), 0);
  EXPECT_EQ(OpenRelationCount(), 3);
  EXPECT_EQ(R(3).fileName, "DRITT.DAT");
  EXPECT_EQ(R(3).parent, k);
  EXPECT_FALSE(WorkFiles().empty());
  int artikelIndexes = R(a).indexCount;
  CloseAliasRelations(true);
  EXPECT_EQ(OpenRelationCount(), 2);
  EXPECT_EQ(TemporaryStaticLinkCount(), 0);
  EXPECT_EQ(R(a).indexCount, artikelIndexes);
  EXPECT_EQ(testing::WalkIndex(a, 1).size(), 0u);
  EXPECT_TRUE(WorkFiles().empty());
}

TEST_F(LinkTreeTest, RelationSetErrors) {
  Open("KUNDEN.DAT");
  Open("ARTIKEL.DAT");
  EXPECT_TRUE(SetPrimaryAndBuildLinks(1));
  struct Case {
    const char* text;
    int16_t status;
  } cases[] = {{"KUNDEN,", 0},         {"KUNDEN,  ", 41},     {"KUNDEN ARTIKEL", 41},
               {",KUNDEN", 41},        {"BESTELL", 58},       {"X=BESTELL", 58},
               {"KUNDEN=ARTIKEL", 17}, {"$KUNDEN[Name]", 54}, {"$KUNDEN[Name=$A", 56}};
  for (const Case& c : cases) {
    EXPECT_EQ(ApplyRelationSet(ShortStr(c.text), true), c.status) << c.text;
    EXPECT_EQ(OpenRelationCount(), 2) << c.text;
  }
  // Aliases beyond 62 relations.
  for (int i = OpenRelationCount() + 1; i <= kMaxRelations; ++i)
    ASSERT_EQ(OpenRelationAlias(ShortStr("A" + std::to_string(i)), 2), 0);
  EXPECT_EQ(OpenRelationAlias(ShortStr("ZUVIEL"), 2), 94);
  CloseAliasRelations(true);
  EXPECT_EQ(OpenRelationCount(), 2);
}

TEST_F(LinkTreeTest, AliasBaseProtectsTheHostsRelations) {
  Open("KUNDEN.DAT");
  Open("ARTIKEL.DAT");
  ASSERT_EQ(OpenRelationAlias(ShortStr("Fest"), 2), 0);
  FixAliasBase();
  ASSERT_EQ(ApplyRelationSet(ShortStr("Lose=ARTIKEL"), true), 0);
  EXPECT_EQ(OpenRelationCount(), 4);
  ASSERT_EQ(ApplyRelationSet(ShortStr("KUNDEN"), true), 0);
  EXPECT_EQ(OpenRelationCount(), 3);
  EXPECT_EQ(R(3).fileName, "FEST.DAT");
  ClearAliasBase();
  CloseAliasRelations(true);
  EXPECT_EQ(OpenRelationCount(), 2);
}

TEST_F(LinkTreeTest, ClosingARelationUnderItsAliasLeavesTheAliasHarmless) {
  int k = Open("KUNDEN.DAT");
  int a = Open("ARTIKEL.DAT");
  EXPECT_TRUE(SetPrimaryAndBuildLinks(k));
  ASSERT_EQ(ApplyRelationSet(ShortStr("Zweit=ARTIKEL,$KUNDEN[-Name]=$ZWEIT[-Name]"), true), 0);
  ASSERT_FALSE(WorkFiles().empty());
  int16_t error = 0;
  CloseRelationSlot(int8_t(a), error);
  ASSERT_EQ(error, 0);
  ASSERT_EQ(OpenRelationCount(), 2);
  EXPECT_EQ(R(2).fileName, "ZWEIT.DAT");
  EXPECT_EQ(R(2).aliasOf, kOrphanedAlias);
  for (int slot = 0; slot <= kMaxIndexSlot; ++slot)
    if (TIndexSlot* s = IndexSlot(2, slot))
      EXPECT_NE(s->fileName.view().find(".$$"), std::string::npos);
  CloseRelationsFrom(1);
  EXPECT_TRUE(WorkFiles().empty());
}

TEST_F(LinkTreeTest, ClosingFromHKeepsThePrimaryAndDropsItsStaticLinks) {
  int k = Open("KUNDEN.DAT");
  int b = Open("BESTELL.DAT");
  int a = Open("ARTIKEL.DAT");
  // A lasting entry naming ARTIKEL, then a temporary one between the others.
  ASSERT_EQ(AddStaticLink(ShortStr("$KUNDEN[Name]=$ARTIKEL[Name]"), false), 0);
  ASSERT_EQ(ApplyRelationSet(ShortStr("$BESTELL[Text]=$KUNDEN[Name]"), true), 0);
  ASSERT_EQ(TemporaryStaticLinkCount(), 1);
  EXPECT_TRUE(SetPrimaryAndBuildLinks(k));
  CloseRelationsFrom(a);
  EXPECT_EQ(OpenRelationCount(), 2);
  EXPECT_EQ(Ctx().tables.primary, k);
  EXPECT_EQ(R(b).parent, k);
  ASSERT_EQ(StaticLinks().size(), 1u);
  // The lasting entry went; the temporary one is still counted as such and
  // goes with the next drop.
  EXPECT_EQ(TemporaryStaticLinkCount(), 1);
  DropTemporaryStaticLinksTo(0);
  EXPECT_TRUE(StaticLinks().empty());
  // A primary above h is replaced by the last relation left.
  EXPECT_TRUE(SetPrimaryAndBuildLinks(b));
  CloseRelationsFrom(b);
  EXPECT_EQ(Ctx().tables.primary, k);
  EXPECT_EQ(LinkedRelationMask(), Bit(k));
  CloseRelationsFrom(1);
  EXPECT_EQ(Ctx().tables.primary, 0);
  EXPECT_EQ(OpenRelationMask(), 0u);
}

}  // namespace
}  // namespace zem
