/*
 * Checks the operations on tables in memory: finding fields and open relations, copying between
 * versions, record marks, parent chains and enumeration texts. Most tests hand a built table to
 * the list of open relations and then work through the handle they get back. Handles count from 1,
 * and 0 stands for no relation, field or record. Switches and results such as takeOnce,
 * abbreviations and markEndOfList live in the engine context, which is reset before each test.
 */
#include "engine/storage/zemtable.h"

#include <gtest/gtest.h>

#include "engine/context.h"
#include "table_builders.h"

namespace zem {
namespace {

using testing::MakeTable;

class ZemTableTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetEngineContext(); }
  int Open(std::unique_ptr<TZemTable> t, const char* file = "KUNDEN.DAT") {
    t->fileName = file;
    return AddOpenRelation(std::move(t));
  }
};

TEST_F(ZemTableTest, FieldNamesFoundByCleanedName) {
  int h = Open(MakeTable(2, {{"Kunden Nr", kFieldAutoNumber, 3, 10},
                             {"Name", kFieldString, 20, 20},
                             {"Hidden", kFieldInteger, 1, 0},
                             {"Orte", kFieldNmLink, 0, 0}}));
  // Look-ups by name go through this hash, so it has to be built first. Hidden has display width 0
  // and is left out; Orte has width 0 too but is found, as a link field of its type is listed
  // regardless.
  BuildFieldNameHash(h);
  EXPECT_EQ(FindFieldByName(h, "Kunden_Nr"), 1);
  EXPECT_EQ(Relation(h)->Field(1).Name().str(), "Kunden_Nr");
  EXPECT_EQ(FindFieldByName(h, "Name"), 2);
  EXPECT_EQ(FindFieldByName(h, "name"), 0);    // case-sensitive
  EXPECT_EQ(FindFieldByName(h, "Hidden"), 0);  // not stored, not in the hash
  EXPECT_EQ(FindFieldByName(h, "Orte"), 4);

  // In this mode a hit uses the name up, so the second look-up gives 0. Building the hash again
  // makes the name available once more.
  Ctx().tables.takeOnce = true;
  EXPECT_EQ(FindFieldByName(h, "Name"), 2);
  EXPECT_EQ(FindFieldByName(h, "Name"), 0);
  Ctx().tables.takeOnce = false;
  BuildFieldNameHash(h);
  EXPECT_EQ(FindFieldByName(h, "Name"), 2);
}

TEST_F(ZemTableTest, FieldNumberFromText) {
  int h = Open(MakeTable(2, {{"Hidden", kFieldInteger, 1, 0},
                             {"Kunde", kFieldString, 20, 20},
                             {"Ort", kFieldString, 20, 20},
                             {"Plz", kFieldString, 5, 5}}));
  BuildFieldNameHash(h);
  // A number counts visible fields only. Hidden is field 1, so the third visible field is field 4.
  EXPECT_EQ(FieldNumberFromText(h, "3"), 4);  // third visible field
  EXPECT_EQ(FieldNumberFromText(h, "9"), 0);
  // Only the name at the start of an expression is used; the rest is ignored.
  EXPECT_EQ(FieldNumberFromText(h, "Ort + 1"), 3);
  EXPECT_EQ(FieldNumberFromText(h, ""), 0);
  EXPECT_EQ(FieldNumberFromText(0, "Ort"), 0);
  EXPECT_EQ(FieldNumberFromText(h, "Kun"), 0);
  // With this switch the beginning of a name is enough; the same text gave 0 before.
  Ctx().tables.abbreviations = true;
  EXPECT_EQ(FieldNumberFromText(h, "Kun"), 2);
  EXPECT_EQ(CountVisibleFields(h, 4), 3);
  EXPECT_EQ(VisibleFieldToFieldNo(h, 0), 0);
}

TEST_F(ZemTableTest, FindOpenRelationByFile) {
  Open(MakeTable(2, {{"A", kFieldByte, 0, 1}}), "ORTE.REL");
  int kunden = Open(MakeTable(2, {{"A", kFieldByte, 0, 1}}), "KUNDEN.DAT");
  Relation(kunden)->directory = "/b/";
  // A bare name: the table of that name in any folder.
  EXPECT_EQ(FindOpenRelationByFile("kunden"), kunden);
  // The file name is compared without regard to case. An extension may be left out, but one that
  // is given must match: ORTE.REL is not found as orte.dat.
  EXPECT_EQ(FindOpenRelationByFile("Kunden.dat"), kunden);
  EXPECT_EQ(FindOpenRelationByFile("orte"), 1);
  EXPECT_EQ(FindOpenRelationByFile("orte.dat"), 0);
  // A name with a folder: that folder's table only.
  EXPECT_EQ(FindOpenRelationByFile("/b/KUNDEN"), kunden);
  EXPECT_EQ(FindOpenRelationByFile("\\b\\kunden.dat"), kunden);
  // The path is simplified before the comparison, so /x/../b becomes /b. Unlike the file name, the
  // folder is compared with its case.
  EXPECT_EQ(FindOpenRelationByFile("/x/../b/kunden.dat"), kunden);
  EXPECT_EQ(FindOpenRelationByFile("/a/kunden"), 0);
  EXPECT_EQ(FindOpenRelationByFile("/B/kunden"), 0);
}

TEST_F(ZemTableTest, CreateCopyConvertsFloatSizes) {
  auto v2 = MakeTable(2, {{"A", kFieldFloat, 7, 0xF2},
                          {"B", kFieldFloat | kFlagNullable, 8, 0xF2},
                          {"I", kFieldInteger, 1, 10}});
  // 8 + 9 + 2 bytes: the nullable float has one indicator byte behind its value. In version 1 the
  // floats shrink to six bytes and the sum is 6 + 7 + 2 = 15.
  ASSERT_EQ(v2->recordLength, 19);
  auto v1 = TZemTable::CreateCopy(*v2, 1);
  EXPECT_EQ(v1->recordLength, 15);
  EXPECT_EQ(v1->Field(1).sizeByte, 5);
  EXPECT_EQ(v1->Field(2).sizeByte, 6);
  EXPECT_EQ(RecordLengthOf(v1->Fields(), 3), 15);
  EXPECT_EQ(v2->Field(1).sizeByte, 7);  // the source keeps its own descriptors

  // A value written through the copy reads back with its indicator.
  std::vector<uint8_t> rec(size_t(v1->recordLength), 0);
  TFieldValue v;
  v.number = -1.5;
  PutFieldTyped(2, rec.data(), v1->Fields(), 1, v);
  // Field 2 starts at offset 6 and its value takes six bytes, so the indicator is byte 12; 1 marks
  // a value as present.
  EXPECT_EQ(rec[6 + 6], 1);
  GetFieldTyped(2, rec.data(), v1->Fields(), 1, v);
  EXPECT_EQ(v.number, -1.5);
  EXPECT_FALSE(Ctx().fieldAccess.lastFieldValueIsNull);

  auto back = TZemTable::CreateCopy(*v1, 3);
  EXPECT_EQ(back->recordLength, 19);
  EXPECT_EQ(back->Field(2).sizeByte, 8);
  EXPECT_EQ(TZemTable::CreateCopy(*v2, 3)->recordLength, 19);
}

TEST_F(ZemTableTest, RelationTableFileName) {
  auto t = MakeTable(1, {{"A", kFieldByte, 0, 1}});
  // Version 1 cuts the name to eight characters before the extension; version 2 keeps all ten.
  EXPECT_EQ(t->RelationTableFileName("kundenorte").str(), "KUNDENOR.REL");
  t->version = 2;
  EXPECT_EQ(t->RelationTableFileName("kundenorte").str(), "KUNDENORTE.REL");
}

TEST_F(ZemTableTest, MarkList) {
  int h = Open(MakeTable(2, {{"A", kFieldByte, 0, 1}}));
  // Record 0 cannot be marked: the call answers 19 and the list stays empty.
  EXPECT_EQ(RelationMarkAdd(h, 0), 19);
  EXPECT_EQ(RelationMarkCount(h), 0);
  EXPECT_EQ(RelationMarksFirst(h), 0);
  EXPECT_TRUE(Ctx().tables.markEndOfList);
  // The list goes from 3 5 7 to 3 5, then 3 5 9, and the replacement makes it 4 5 9 with the order
  // kept.
  for (int r : {3, 5, 7}) RelationMarkAdd(h, r);
  RelationMarkRemove(h, 7);
  RelationMarkAdd(h, 9);  // appends behind the new last node
  RelationMarkReplace(h, 3, 4);
  EXPECT_EQ(RelationMarksFirst(h), 4);
  EXPECT_EQ(RelationMarksLast(h), 9);
  // Next and Prior start from the current record, here the middle mark.
  Relation(h)->currentRecord = 5;
  EXPECT_EQ(RelationMarksNext(h), 9);
  EXPECT_EQ(RelationMarksPrior(h), 4);
  EXPECT_FALSE(Ctx().tables.markEndOfList);
  Relation(h)->currentRecord = 9;
  EXPECT_EQ(RelationMarksNext(h), 0);
  EXPECT_TRUE(Ctx().tables.markEndOfList);
  // Record 8 is not marked, so there is no place in the list to step back from.
  Relation(h)->currentRecord = 8;
  EXPECT_EQ(RelationMarksPrior(h), 0);
  EXPECT_TRUE(RelationMarkContains(h, 5));
  EXPECT_EQ(FirstRelationMark(h), 4);
  // This pair takes its starting point as an argument instead, so a walk over the marks does not
  // move the current record.
  EXPECT_EQ(NextRelationMarkAfter(h, 4), 5);
  EXPECT_EQ(Relation(h)->currentRecord, 8) << "the current record stays";
  EXPECT_EQ(NextRelationMarkAfter(h, 9), 0);
  EXPECT_TRUE(Ctx().tables.markEndOfList);

  // A copy keeps the marks as its own: clearing either leaves the other whole.
  int c = Open(TZemTable::CreateCopy(*Relation(h), 2));
  RelationMarksClear(h);
  EXPECT_EQ(RelationMarkCount(h), 0);
  EXPECT_EQ(RelationMarkCount(c), 3);
  EXPECT_EQ(RelationMarksLast(c), 9);
  RelationMarkListReset(c);
  EXPECT_EQ(RelationMarkCount(c), 0);
  RelationMarkAdd(c, 2);
  EXPECT_EQ(RelationMarksFirst(c), 2);
}

TEST_F(ZemTableTest, ParentMasks) {
  for (int i = 0; i < 4; ++i) Open(MakeTable(2, {{"A", kFieldByte, 0, 1}}));
  Relation(3)->parent = 2;
  Relation(2)->parent = 1;
  // Bit n stands for relation n. Relation 1 has no parent of its own and its bit is not set,
  // although it ends the chain 3, 2, 1.
  EXPECT_EQ(ParentChainMask(3), (1u << 3) | (1u << 2));
  EXPECT_EQ(AddParentsToRelationMask(1u << 3 | 1u << 4), (1u << 3) | (1u << 2) | (1u << 4));
  Relation(1)->parent = 3;  // a damaged chain ends instead of looping
  // The chain now runs 3, 2, 1, 3. Returning at all is what is tested; the mask is not checked.
  ParentChainMask(3);
  SetPrimaryRelation(0);
  EXPECT_EQ(Ctx().tables.primary, 0);
  SetPrimaryRelation(2);
  EXPECT_EQ(Ctx().tables.primary, 2);
  // Closes the primary relation along with those above it, so the primary moves to relation 1,
  // which is still open.
  DropOpenRelationsFrom(2);
  EXPECT_EQ(OpenRelationCount(), 1);
  EXPECT_EQ(Ctx().tables.primary, 1);
}

TEST_F(ZemTableTest, EnumerationValues) {
  auto t = MakeTable(2, {{"Status", kFieldEnum, 0, 3}});
  t->enumerations.push_back({1, 3, {"offen ", "in Arbeit", "^Ende"}});
  // Texts are cleaned on the way out: the blank at the end goes, a blank inside becomes an
  // underscore and the leading ^ is dropped. Numbers outside 1 to 3 give an empty text.
  EXPECT_EQ(EnumerationValueText(1, 1, *t).str(), "offen");
  EXPECT_EQ(EnumerationValueText(1, 2, *t).str(), "in_Arbeit");
  EXPECT_EQ(EnumerationValueText(1, 3, *t).str(), "Ende");
  EXPECT_EQ(EnumerationValueText(1, 4, *t).str(), "");
  EXPECT_EQ(EnumerationValueText(1, 0, *t).str(), "");
  // The search compares with the cleaned text, so Ende finds ^Ende. Case counts, and 0 means no
  // match.
  EXPECT_EQ(EnumerationValueIndex(1, *t, "Ende"), 3);
  EXPECT_EQ(EnumerationValueIndex(1, *t, "ende"), 0);
  EXPECT_EQ(EnumerationValueIndex(1, *t, ""), 0);
}

}  // namespace
}  // namespace zem
