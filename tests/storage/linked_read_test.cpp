#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "../base/temp_dir.h"
#include "engine/base/stacklib.h"
#include "engine/storage/zem01.h"
#include "records_tables.h"

namespace zem {
namespace {

using testing::GetText;
using testing::MakeTable;

TRelationMask Bit(int h) {
  return TRelationMask(1) << h;
}

// Customers, their orders and the orders' items, linked through L fields:
//   Anna: A1 (no items), A2 (A2-1, A2-2)
//   Bert: B1 (B1-1), B2 (no items), B3 (B3-1, B3-2)
//   Carl: no orders
//   Dora: D1 (no items)
class LinkedReadTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetEngineContext(); }
  void TearDown() override {
    CloseRelationsFrom(1);
    ResetEngineContext();
  }

  // Writes a table with an auto number, an optional L field to target and a
  // text; answers its path.
  std::string Create(const char* file, const char* linkField) {
    auto t = linkField
                 ? MakeTable(2, {{"Nr", kFieldAutoNumber, 3, 8},
                                 {linkField, kFieldLink, 3, 10},
                                 {"Text", kFieldString, 20, 20}})
                 : MakeTable(2, {{"Nr", kFieldAutoNumber, 3, 8}, {"Text", kFieldString, 20, 20}});
    t->hasAutoNumber = 1;
    t->autoNumberField = 1;
    t->autoNumberCounter = 1;
    SetKeyPart(t->idKeyDescription.data(), 1, {uint16_t(linkField ? 3 : 2), 21, kFieldString});
    std::string path = dir_.File(file);
    EXPECT_EQ(testing::CreateTestTable(*t, path), 0);
    return path;
  }

  // Appends a record; answers its auto number.
  int32_t Add(int h, const std::string& text, int32_t link = -1) {
    ClearRecordBuffer(h);
    int textField = link < 0 ? 2 : 3;
    testing::PutText(h, textField, text);
    if (link >= 0) testing::PutNumber(h, 2, link);
    AssignAutoNumber(h);
    int32_t nr = testing::GetInt(h, 1);
    EXPECT_EQ(AppendRelationRecord(h, true, 0), 0);
    return nr;
  }

  // Links child to parent the way the link tree does for an L field of the
  // child that names the parent.
  void Link(int child, int parent) {
    TZemTable& c = *Relation(child);
    c.parent = uint8_t(parent);
    c.linkIndex = uint8_t(ResolvedLinkIndex(child, 2));
    c.linkKeyDescription.fill(0);
    SetKeyPart(c.linkKeyDescription.data(), 1,
               {uint16_t(Relation(parent)->autoNumberField), 4, kFieldLink});
    c.accessMode = kAccessIndex;
    c.currentIndex = c.linkIndex;
  }

  // Opens the three tables (items before orders when asked), fills them and
  // builds the tree customer -> order -> item.
  void Build(bool itemsFirst = false) {
    std::string k = Create("KUNDEN.DAT", nullptr);
    std::string b = Create("BESTELL.DAT", "Kunde(KUNDEN)");
    std::string p = Create("POSTEN.DAT", "Bestellung(BESTELL)");
    int16_t error = 0;
    kunden = testing::OpenTestTable(k, error);
    if (itemsFirst) posten = testing::OpenTestTable(p, error);
    bestell = testing::OpenTestTable(b, error);
    if (!itemsFirst) posten = testing::OpenTestTable(p, error);
    ASSERT_EQ(error, 0);
    ResolveRelationLinks(1);
    ASSERT_EQ(ResolvedLinkTarget(bestell, 2), kunden);
    ASSERT_EQ(ResolvedLinkTarget(posten, 2), bestell);
    struct Order {
      const char* name;
      std::vector<const char*> items;
    };
    std::vector<std::pair<const char*, std::vector<Order>>> data = {
        {"Anna", {{"A1", {}}, {"A2", {"A2-1", "A2-2"}}}},
        {"Bert", {{"B1", {"B1-1"}}, {"B2", {}}, {"B3", {"B3-1", "B3-2"}}}},
        {"Carl", {}},
        {"Dora", {{"D1", {}}}}};
    for (auto& [name, orders] : data) {
      int32_t kn = Add(kunden, name);
      for (const Order& o : orders) {
        int32_t bn = Add(bestell, o.name, kn);
        for (const char* item : o.items) Add(posten, item, bn);
      }
    }
    Ctx().tables.primary = uint8_t(kunden);
    Link(bestell, kunden);
    Link(posten, bestell);
  }

  TRelationMask Children() const { return Bit(bestell) | Bit(posten); }

  int16_t ReadCustomer(int32_t record, TRelationMask mask) {
    Relation(kunden)->currentRecord = record;
    return ReadLinkedRecords(kunden, true, mask);
  }

  std::string Text(int h) {
    TZemTable& t = *Relation(h);
    return GetText(h, h == kunden ? 2 : 3) + (t.currentRecord ? "" : "(0)");
  }
  std::string Pair() { return Text(bestell) + "/" + Text(posten); }

  TRelationMask NoMatch() const { return Ctx().linkedReads.noMatch; }

  testing::TempDir dir_;
  int kunden = 0, bestell = 0, posten = 0;
};

TEST_F(LinkedReadTest, FirstOrderWithoutItemsIsPassedForTheNextOne) {
  Build();
  ASSERT_EQ(ReadCustomer(1, Children()), 0);
  EXPECT_EQ(Pair(), "A2/A2-1");
  EXPECT_EQ(NoMatch(), 0u);
  EXPECT_EQ(LinkedReadPosition(kunden), 1);
  EXPECT_EQ(LinkedReadPosition(bestell), 2);
  EXPECT_EQ(LinkedReadPosition(posten), 3);
  EXPECT_EQ(LinkedReadPosition(0), 3);
  EXPECT_EQ(FirstLinkedRelationInSet(Bit(posten) | Bit(bestell)), bestell);
  EXPECT_EQ(FirstLinkedRelationInSet(Bit(40)), kunden);
}

TEST_F(LinkedReadTest, SteppingVisitsEveryCombinationOnce) {
  Build();
  struct Case {
    int32_t customer;
    std::vector<std::string> pairs;
    std::vector<std::string> orders;
  } cases[] = {
      {1, {"A2/A2-1", "A2/A2-2"}, {"A2/A2-1"}},
      {2, {"B1/B1-1", "B3/B3-1", "B3/B3-2"}, {"B1/B1-1", "B3/B3-1"}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(ReadCustomer(c.customer, Children()), 0);
    std::vector<std::string> seen{Pair()};
    while (ReadNextLinkedCombination(LinkedReadPosition(0))) seen.push_back(Pair());
    EXPECT_EQ(seen, c.pairs) << c.customer;
    EXPECT_FALSE(ReadNextLinkedCombination(LinkedReadPosition(0)));
    // Stepping the orders alone starts the items of each order afresh.
    ASSERT_EQ(ReadCustomer(c.customer, Children()), 0);
    std::vector<std::string> orders{Pair()};
    while (ReadNextLinkedCombination(LinkedReadPosition(bestell))) orders.push_back(Pair());
    EXPECT_EQ(orders, c.orders) << c.customer;
  }
  ResetLinkedRead();
  EXPECT_FALSE(ReadNextLinkedCombination(3));
  EXPECT_EQ(LinkedReadPosition(bestell), 2);
  EXPECT_EQ(FirstLinkedRelationInSet(Bit(bestell)), kunden);
}

TEST_F(LinkedReadTest, RelationsWithoutMatchGoIntoTheNoMatchMask) {
  Build();
  // Carl has no orders: the items get an empty record without a look-up.
  ASSERT_EQ(ReadCustomer(3, Children()), 0);
  EXPECT_EQ(NoMatch(), Children());
  EXPECT_EQ(Pair(), "(0)/(0)");
  // Dora's only order has no items: the order stays, the item has no match.
  ASSERT_EQ(ReadCustomer(4, Children()), 0);
  EXPECT_EQ(NoMatch(), Bit(posten));
  EXPECT_EQ(Pair(), "D1/(0)");
  // A primary without a record: everything unmatched, no linked read.
  ASSERT_EQ(ReadCustomer(0, Children()), 0);
  EXPECT_EQ(NoMatch(), Children() | Bit(kunden));
  EXPECT_EQ(LinkedReadPosition(0), 2);
  // A record beyond the table: the read's status.
  EXPECT_EQ(ReadCustomer(9, Children()), 2);
}

TEST_F(LinkedReadTest, OptionalChildWithoutMatchLeavesTheMaskAlone) {
  Build();
  Ctx().linkedReads.optional = Bit(posten);
  ASSERT_EQ(ReadCustomer(1, Children()), 0);
  EXPECT_EQ(NoMatch(), 0u);
  EXPECT_EQ(Pair(), "A1/(0)");  // no backtracking for an optional child
  // The optional bit is handed on to a parent pulled into the read.
  ASSERT_EQ(ReadCustomer(4, Bit(posten)), 0);
  EXPECT_EQ(Ctx().linkedReads.optional, Children());
  EXPECT_EQ(LinkedReadPosition(bestell), 2);
  EXPECT_EQ(NoMatch(), 0u);
}

TEST_F(LinkedReadTest, ParentsAreReadFirstAndStaleBitsAreIgnored) {
  Build(true);
  ASSERT_LT(posten, bestell);
  // Only the items asked for, with bits of relations that are not open.
  ASSERT_EQ(ReadCustomer(2, Bit(posten) | Bit(40) | Bit(62)), 0);
  EXPECT_EQ(LinkedReadPosition(bestell), 2);
  EXPECT_EQ(LinkedReadPosition(posten), 3);
  EXPECT_EQ(Pair(), "B1/B1-1");
  EXPECT_EQ(NoMatch(), 0u);
  // A broken tree in which two relations are each other's parent ends.
  Relation(bestell)->parent = uint8_t(posten);
  ASSERT_EQ(ReadCustomer(2, Children()), 0);
  EXPECT_EQ(LinkedReadPosition(0), 3);
}

TEST_F(LinkedReadTest, SavedStatesReturnEveryRelationToItsRecord) {
  Build();
  ASSERT_EQ(ReadCustomer(2, Children()), 0);
  ASSERT_TRUE(ReadNextLinkedCombination(LinkedReadPosition(0)));
  ASSERT_EQ(Pair(), "B3/B3-1");
  auto snapshot = [&] {
    std::vector<std::string> s;
    for (int h : {kunden, bestell, posten}) {
      TZemTable& t = *Relation(h);
      s.push_back(Text(h) + " " + std::to_string(t.currentRecord) + " " +
                  std::to_string(t.accessMode) + std::to_string(t.currentIndex) +
                  std::to_string(t.linkIndex) + std::to_string(t.parent));
    }
    s.push_back(std::to_string(LinkedReadPosition(posten)) + std::to_string(Ctx().tables.primary));
    return s;
  };
  auto before = snapshot();
  TStateEntry* mark = StateStackTop();

  // Another linked read with another primary in between.
  auto other = [&] {
    Ctx().tables.primary = uint8_t(bestell);
    Relation(bestell)->currentRecord = 1;
    ASSERT_EQ(ReadLinkedRecords(bestell, true, Bit(posten)), 0);
    EXPECT_NE(snapshot(), before);
  };
  PushAllRelationStates();
  other();
  PopAllRelationStates();
  EXPECT_EQ(snapshot(), before);

  PushRelationStatesInSet(Children() | Bit(kunden));
  other();
  PopRelationStatesInSet(Children() | Bit(kunden));
  Ctx().tables.primary = uint8_t(kunden);  // not part of the relation states
  EXPECT_EQ(snapshot(), before);

  // Around a report on the customers that walks the orders in record order.
  SaveRelationsForReport(kunden);
  Ctx().tables.primary = uint8_t(bestell);
  ResetLinkedRead();
  for (int h : {bestell, posten}) {
    TZemTable& t = *Relation(h);
    t.parent = 0;
    t.linkIndex = 0;
    t.linkKeyDescription.fill(0);
    t.keyArea.fill(0);
    t.currentRecord = 1;
    ASSERT_EQ(ReadRelationRecord(h, 1), 0);
  }
  RestoreRelationsForReport(kunden);
  EXPECT_EQ(snapshot(), before);
  ASSERT_TRUE(ReadNextLinkedCombination(LinkedReadPosition(0)));
  EXPECT_EQ(Pair(), "B3/B3-2");  // the read goes on from where it stood

  SaveLinkedReadState();
  ResetLinkedRead();
  RestoreLinkedReadState();
  EXPECT_EQ(LinkedReadPosition(posten), 3);
  EXPECT_EQ(StateStackTop(), mark);
}

TEST_F(LinkedReadTest, ValidateEndsAReadOfClosedRelations) {
  Build();
  ASSERT_EQ(ReadCustomer(1, Children()), 0);
  ValidateLinkedRead();
  EXPECT_EQ(LinkedReadPosition(0), 3);
  CloseRelationsFrom(posten);
  ValidateLinkedRead();
  EXPECT_EQ(LinkedReadPosition(0), 2);
}

TEST(RelationMaskTest, MaskAfterSlotClosed) {
  struct Case {
    TRelationMask in;
    int h;
    TRelationMask out;
  } cases[] = {
      {Bit(1) | Bit(2) | Bit(3) | Bit(4), 2, Bit(1) | Bit(2) | Bit(3)},
      {Bit(3), 3, 0},
      {Bit(1) | Bit(62), 1, Bit(61)},
      {Bit(62), 62, 0},
      {Bit(5), 0, Bit(5)},
  };
  for (const Case& c : cases) EXPECT_EQ(MaskAfterSlotClosed(c.in, c.h), c.out) << c.h;
}

TEST_F(LinkedReadTest, SearchValueOfALinkFieldMayBeTheLinkedRecordsIdText) {
  Build();
  int slot = ResolvedLinkIndex(bestell, 2);
  ASSERT_GT(slot, 0);
  Relation(kunden)->currentRecord = 4;
  ASSERT_EQ(ReadRelationRecord(kunden, 4), 0);
  struct Case {
    const char* text;
    const char* same;
  } cases[] = {
      {"Bert", "2"},  // the customer's ID text gives its auto number
      {"Bx", "3"},    // the first ID key after the text: Carl
      {"zzz", "4"},   // past the last key: the key the search ends on (Dora)
      {"Anna", "1"},
  };
  for (const Case& c : cases) {
    uint8_t byText[kMaxKeyBytes], byNumber[kMaxKeyBytes];
    ParseSearchKey(bestell, slot, ShortStr(c.text), byText, 0);
    ParseSearchKey(bestell, slot, ShortStr(c.same), byNumber, 0);
    EXPECT_EQ(std::memcmp(byText, byNumber, kMaxKeyBytes), 0) << c.text;
  }
  EXPECT_EQ(Relation(kunden)->currentRecord, 4) << "the target keeps its state";
  EXPECT_EQ(testing::GetInt(kunden, 1), 4);
}

}  // namespace
}  // namespace zem
