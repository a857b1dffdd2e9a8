/*
 * Encodes the headers of small tables built in memory, decodes the bytes again and compares both
 * ways. Expected lengths and offsets are added up by hand from the parts of the header: prefix,
 * index directory, 46 bytes per field, 11 bytes of password, then the extra blocks that some field
 * types and flags need. The refusal tests start from a header that decodes and change a few bytes
 * of it, so that a refusal has one cause. The two fixture tests read stored tables instead and
 * encode their headers back to the same bytes. The engine context is shared state and is reset
 * before each test.
 */
#include "engine/storage/tablefile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "engine/context.h"
#include "platform/codepage.h"
#include "table_builders.h"

namespace zem {
namespace {

using testing::MakeTable;

class TableFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetEngineContext(); }
};

// The float's size byte depends on the version: 7 in version 2, 5 in version 1. A plain field
// takes its size byte plus one, so a record has 21 + 2 + 8 = 31 bytes in version 2 and 21 + 2 + 6
// = 29 in version 1.
std::unique_ptr<TZemTable> ThreeFields(int16_t version) {
  return MakeTable(version, {{"Name", kFieldString, 20, 20},
                             {"Nr", kFieldInteger, 1, 10},
                             {"Preis", kFieldFloat, uint8_t(version < 2 ? 5 : 7), 0xF2}});
}

// The source is told the size of the buffer, so the decoder can compare what a header asks for
// with what is there. Answers the decoder's code, 0 for an accepted header.
int16_t Decode(const std::vector<uint8_t>& bytes, TZemTable& t, TIndexDirectory& dir) {
  TBufferHeaderSource src(bytes.data(), bytes.size());
  return DecodeTableHeader(src, t, dir);
}

// A file that cannot be opened gives an empty vector; the size assertions of the fixture tests
// stop there before anything indexes into it.
std::vector<uint8_t> ReadFixture(const char* name) {
  std::ifstream in(std::string(ZEM_FIXTURES_DIR) + "/tables/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST_F(TableFileTest, RecordsStartBehindTheHeader) {
  // The 138 bytes are three field descriptors of 46. The sums are 840 for version 2 and 224 for
  // version 1, with no extra block for these three field types.
  struct Case {
    int16_t version;
    int32_t headerLength;
  } cases[] = {{2, 14 + 677 + 138 + 11}, {1, 8 + 67 + 138 + 11}};
  for (const Case& c : cases) {
    auto t = ThreeFields(c.version);
    t->recordCount = 5;
    TIndexDirectory dir;
    dir.count = 1;
    dir.names[1] = "KUNDEN.IND";
    std::vector<uint8_t> bytes = EncodeTableHeader(*t, dir);
    EXPECT_EQ(int32_t(bytes.size()), c.headerLength);
    EXPECT_EQ(TableHeaderLength(*t), c.headerLength);
    EXPECT_EQ(c.headerLength, c.version == 2 ? 840 : 224);
    EXPECT_EQ(bytes[size_t(c.version == 2 ? 6 : 0)], 5);  // the record count's place

    TZemTable back;
    TIndexDirectory backDir;
    // Five zeroed records follow the header, as many as the stored count says, so the decoder
    // meets a buffer shaped like a whole table file.
    bytes.resize(bytes.size() + 5 * size_t(t->recordLength));
    ASSERT_EQ(Decode(bytes, back, backDir), 0);
    EXPECT_EQ(back.version, c.version);
    EXPECT_EQ(back.headerLength, c.headerLength);
    back.headerLength = c.headerLength;
    // Records are numbered from 1, so record 2 starts one record length behind the header: 840 +
    // 31 = 871 in version 2.
    EXPECT_EQ(RecordOffset(back, 2), c.headerLength + t->recordLength);
    EXPECT_EQ(back.recordCount, 5);
    EXPECT_EQ(back.recordLength, t->recordLength);
    EXPECT_EQ(back.fieldCount, 3);
    EXPECT_EQ(back.Field(3).Name().str(), "Preis");
    EXPECT_EQ(backDir.count, 1);
    EXPECT_EQ(backDir.names[1].str(), "KUNDEN.IND");
  }
}

TEST_F(TableFileTest, ExtraBlocksGrowTheHeader) {
  for (int16_t version : {2, 1}) {
    auto t = MakeTable(version,
                       {{"Status", kFieldEnum, 0, 4},
                        {"Summe", kFieldFloat | kFlagFormula, uint8_t(version < 2 ? 5 : 7), 0xF2},
                        {"Menge", kFieldInteger | kFlagRange, 1, 10},
                        {"Nr", kFieldAutoNumber, 3, 10}});
    // The header without extra blocks, for four descriptors: 14 + 677 + 184 + 11 = 886 bytes in
    // version 2 and 8 + 67 + 184 + 11 = 270 in version 1.
    int32_t plain = HeaderPrefixSize(version) + IndexDirectorySize(version) + 4 * 46 + 11;
    t->enumerations.push_back({1, 4, {"neu", "offen", "in Arbeit", "fertig"}});
    t->formulas.push_back({ShortStr(), 2, "Menge * 2.5"});
    t->valueRanges.push_back({3, -1.5, 12.5});
    t->idKeyDescription[0] = 4;
    t->autoNumberCounter = 4711;
    std::vector<uint8_t> bytes = EncodeTableHeader(*t, TIndexDirectory());
    // 84 is four enumeration values in slots of 21 bytes (a length byte and 20 characters), 256 a
    // formula text with its length byte, 16 or 12 the two limits of a range, and 54 the auto
    // number block, whose last four bytes are the counter. Version 2 thus grows by 410 bytes to
    // 1296, version 1 by 406 to 676.
    int32_t growth = 84 + 256 + (version < 2 ? 12 : 16) + 54;
    ASSERT_EQ(int32_t(bytes.size()), plain + growth);
    EXPECT_EQ(TableHeaderLength(*t), plain + growth);
    EXPECT_EQ(LoadI32(bytes.data() + bytes.size() - 4), 4711);  // counter before record 1
    if (version < 2) {
      const uint8_t minus15[6] = {0x81, 0, 0, 0, 0, 0xC0};
      // Version 1 keeps range limits as six-byte reals, not as doubles. The lower limit comes
      // first and lies directly behind the enumeration and formula blocks.
      EXPECT_EQ(std::memcmp(bytes.data() + plain + 84 + 256, minus15, 6), 0);
    }

    TZemTable back;
    TIndexDirectory dir;
    ASSERT_EQ(Decode(bytes, back, dir), 0);
    EXPECT_EQ(back.headerLength, plain + growth);
    ASSERT_EQ(back.enumerations.size(), 1u);
    EXPECT_EQ(back.enumerations[0].values[2].str(), "in Arbeit");
    ASSERT_EQ(back.formulas.size(), 1u);
    EXPECT_EQ(back.formulas[0].fieldNo, 2);
    EXPECT_EQ(back.formulas[0].text.str(), "Menge * 2.5");
    double lo, hi;
    // GetFieldValueRange takes a relation handle, not a table, so the decoded ranges are lent to
    // an otherwise empty open relation.
    int h = AddOpenRelation(std::make_unique<TZemTable>());
    Relation(h)->valueRanges = back.valueRanges;
    GetFieldValueRange(h, 3, lo, hi);
    EXPECT_EQ(lo, -1.5);
    EXPECT_EQ(hi, 12.5);
    // Field 1 has no range entry: the call must overwrite the 12.5 left in hi with 0.
    GetFieldValueRange(h, 1, lo, hi);
    EXPECT_EQ(hi, 0);
    // The test never set this number on the source table; decoding finds it from the field's type.
    EXPECT_EQ(back.autoNumberField, 4);
    EXPECT_EQ(back.autoNumberCounter, 4711);
    EXPECT_EQ(back.idKeyDescription[0], 4);
    // Encoding the decoded table must give the same bytes, which also covers parts that no
    // expectation above names.
    EXPECT_EQ(EncodeTableHeader(back, dir), bytes);
  }
}

TEST_F(TableFileTest, PasswordStoredForm) {
  ShortStr p = "ABC";
  // The transformation is its own inverse: the same call hides the text and brings it back, and
  // the length stays 3.
  TransformTablePassword(p);
  ASSERT_EQ(p.len(), 3);
  EXPECT_EQ(p.at(1), 0xBC);
  EXPECT_EQ(p.at(2), 0xBD);
  EXPECT_EQ(p.at(3), 0xBE);
  TransformTablePassword(p);
  EXPECT_EQ(p.str(), "ABC");
  ShortStr longer = "geheim12345678";
  // Text beyond ten characters is cut, and the second call cannot restore it. Ten characters and a
  // length byte fill the 11 bytes of the password's place.
  TransformTablePassword(longer);
  TransformTablePassword(longer);
  EXPECT_EQ(longer.str(), "geheim1234");

  auto t = ThreeFields(2);
  t->password = "ABC";
  std::vector<uint8_t> bytes = EncodeTableHeader(*t, TIndexDirectory());
  // The password follows the last field descriptor. The table in memory holds clear text on both
  // sides; only the encoded bytes hold the transformed form.
  const uint8_t* stored = bytes.data() + 14 + 677 + 3 * 46;
  EXPECT_EQ(stored[0], 3);
  EXPECT_EQ(stored[1], 0xBC);
  EXPECT_EQ(stored[3], 0xBE);
  TZemTable back;
  TIndexDirectory dir;
  ASSERT_EQ(Decode(bytes, back, dir), 0);
  EXPECT_EQ(back.password.str(), "ABC");
}

TEST_F(TableFileTest, RecordCountFollowsTheFileSize) {
  auto t = ThreeFields(2);
  t->headerLength = 840;
  t->recordCount = 10;
  // Nine whole records and 15 bytes of a tenth: 840 + 279 + 15 = 1134. Only whole records count,
  // so the stored 10 drops to 9.
  int64_t size = 840 + 9 * t->recordLength + t->recordLength / 2;
  EXPECT_EQ(RepairedRecordCount(*t, size), 9);
  // Space for twelve records does not raise the stored count of 10; the file size can only lower
  // it.
  EXPECT_EQ(RepairedRecordCount(*t, 840 + 12 * t->recordLength), 10);
  // A file shorter than its header holds no record, and the count becomes 0 rather than negative.
  EXPECT_EQ(RepairedRecordCount(*t, 100), 0);
  t->recordCount = -3;  // index-only: no records in the file
  EXPECT_EQ(RepairedRecordCount(*t, 840), -3);
}

TEST_F(TableFileTest, FieldCountBit15IsIgnored) {
  auto t = ThreeFields(2);
  std::vector<uint8_t> bytes = EncodeTableHeader(*t, TIndexDirectory());
  // Byte 13 is the high byte of the field count, so the stored word becomes 0x8003 and must still
  // be read as 3.
  bytes[13] |= 0x80;
  TZemTable back;
  TIndexDirectory dir;
  ASSERT_EQ(Decode(bytes, back, dir), 0);
  EXPECT_EQ(back.fieldCount, 3);
}

TEST_F(TableFileTest, CraftedHeadersAreRefused) {
  auto t = ThreeFields(2);  // record length 21 + 2 + 8 = 31
  const std::vector<uint8_t> good = EncodeTableHeader(*t, TIndexDirectory());
  const size_t fields = 14 + 677;
  struct Case {
    const char* what;
    size_t offset;
    std::vector<uint8_t> bytes;
    int16_t expected;
  } cases[] = {
      {"sizes above the record length", 10, {30, 0}, 117},
      {"smaller sum of sizes", 10, {40, 0}, 0},
      {"record length 0", 10, {0, 0}, 117},
      {"record length 10001", 10, {0x11, 0x27}, 117},
      {"field count 0", 12, {0, 0}, 117},
      {"field count 1001", 12, {0xE9, 0x03}, 117},
      {"field count beyond the file", 12, {4, 0}, 117},
      {"magic with version 1", 4, {1, 0}, 117},
      {"index name too long", 16, {45}, 117},
      {"field name too long", fields + 2, {41}, 117},
      {"password too long", fields + 3 * 46, {11}, 117},
      {"an enumeration field reaches past the end", fields + 45, {8}, 117},
      {"a formula reaches past the end", fields + 45, {0x12}, 117},
      {"huge stored size", fields + 46 + 43, {0xFF}, 117},
  };
  // Each case patches a fresh copy. Words are stored low byte first, so {0x11, 0x27} is 10001. A
  // record length of 40 passes although the fields add up to 31, while 30 is refused: a record may
  // be longer than its fields, not shorter. A fourth field would need 46 bytes more than the 840
  // there are, and an extra block has no room because the header ends with the password.
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = good;
    std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + long(c.offset));
    TZemTable back;
    TIndexDirectory dir;
    EXPECT_EQ(Decode(bytes, back, dir), c.expected) << c.what;
  }
  // A header cut anywhere is refused.
  for (size_t n : {size_t(0), size_t(3), size_t(10), fields, good.size() - 1}) {
    std::vector<uint8_t> cut(good.begin(), good.begin() + long(n));
    TZemTable back;
    TIndexDirectory dir;
    EXPECT_EQ(Decode(cut, back, dir), 117) << n;
  }
  // Fields that the record layer reads as 4-byte numbers (auto number, link,
  // picture) or as 2- or 4-byte block numbers (memo) cannot be narrower.
  struct Width {
    uint8_t type, sizeByte;
    int16_t expected;
  } widths[] = {
      {kFieldAutoNumber, 0, 117}, {kFieldAutoNumber, 2, 117}, {kFieldAutoNumber, 3, 0},
      {kFieldLink, 1, 117},       {kFieldLink, 3, 0},         {kFieldMemo, 0, 117},
      {kFieldMemo, 1, 0},         {kFieldMemo, 3, 0},         {kFieldPicture, 2, 117},
      {kFieldPicture, 3, 0},      {kFieldPicture, 20, 0},
  };
  for (const Width& w : widths) {
    // MakeTable works out the record length from the same size byte, so the lengths agree and the
    // width of X alone decides. Size byte 3 means four bytes, 2 means three.
    auto x = MakeTable(2, {{"Name", kFieldString, 20, 20}, {"X", w.type, w.sizeByte, 10}});
    std::vector<uint8_t> bytes = EncodeTableHeader(*x, TIndexDirectory());
    TZemTable back;
    TIndexDirectory dir;
    EXPECT_EQ(Decode(bytes, back, dir), w.expected) << int(w.type) << " " << int(w.sizeByte);
  }
  // An enumeration value longer than its slot.
  auto e = MakeTable(2, {{"A", kFieldEnum, 0, 1}});
  e->enumerations.push_back({1, 1, {"ja"}});
  std::vector<uint8_t> bytes = EncodeTableHeader(*e, TIndexDirectory());
  // Offset 748 is the length byte of the first value, right behind the password; its slot has room
  // for 20 characters.
  bytes[14 + 677 + 46 + 11] = 21;
  TZemTable back;
  TIndexDirectory dir;
  EXPECT_EQ(Decode(bytes, back, dir), 117);
}

TEST_F(TableFileTest, Version2Fixture) {
  std::vector<uint8_t> file = ReadFixture("KUNDEN2.DAT");
  // 1019 bytes of header and two records of 24 bytes.
  ASSERT_EQ(file.size(), 1067u);
  TZemTable t;
  TIndexDirectory dir;
  ASSERT_EQ(Decode(file, t, dir), 0);
  EXPECT_EQ(t.version, 2);
  EXPECT_EQ(t.recordCount, 2);
  EXPECT_EQ(t.recordLength, 24);
  EXPECT_EQ(t.headerLength, 1019);
  EXPECT_EQ(t.password.str(), "abc");
  EXPECT_EQ(dir.names[1].str(), "KUNDEN.ID");
  EXPECT_EQ(t.autoNumberCounter, 2);
  EXPECT_EQ(RepairedRecordCount(t, int64_t(file.size())), 2);
  const uint8_t* rec2 = file.data() + RecordOffset(t, 2);
  EXPECT_EQ(FormatFieldValue(t, 1, rec2, t.Fields()).str(), "Schulz");
  EXPECT_EQ(FormatFieldValue(t, 2, rec2, t.Fields()).str(), "-1.50");
  EXPECT_EQ(FormatFieldValue(t, 3, rec2, t.Fields()).str(), "erledigt");
  EXPECT_EQ(FormatFieldValue(t, 4, rec2, t.Fields()).str(), "2");
  std::vector<uint8_t> header = EncodeTableHeader(t, dir);
  EXPECT_TRUE(std::equal(header.begin(), header.end(), file.begin()));
}

TEST_F(TableFileTest, Version1Fixture) {
  std::vector<uint8_t> file = ReadFixture("KUNDEN1.DAT");
  // 224 bytes of header and two records of 20 bytes.
  ASSERT_EQ(file.size(), 264u);
  TZemTable t;
  TIndexDirectory dir;
  ASSERT_EQ(Decode(file, t, dir), 0);
  EXPECT_EQ(t.version, 1);
  EXPECT_EQ(t.headerLength, 224);
  EXPECT_EQ(t.recordLength, 20);
  EXPECT_EQ(t.password.str(), "");
  const uint8_t* rec1 = file.data() + RecordOffset(t, 1);
  const uint8_t* rec2 = file.data() + RecordOffset(t, 2);
  ShortStr name = FormatFieldValue(t, 1, rec1, t.Fields());
  // Version 1 text is stored in the OEM code page; formatting a value converts it to ANSI, so
  // stored byte 0x81 comes out as its ANSI counterpart.
  EXPECT_EQ(name.at(2), platform::OemToAnsiChar(0x81));
  EXPECT_EQ(FormatFieldValue(t, 2, rec1, t.Fields()).str(), "12.50");
  EXPECT_EQ(FormatFieldValue(t, 2, rec2, t.Fields()).str(), "-1.50");
  EXPECT_EQ(FormatFieldValue(t, 3, rec1, t.Fields()).str(), "7");
  // An empty number is shown as one blank, which keeps it apart from a stored 0.
  EXPECT_EQ(FormatFieldValue(t, 3, rec2, t.Fields()).str(), " ");  // empty
  std::vector<uint8_t> header = EncodeTableHeader(t, dir);
  EXPECT_TRUE(std::equal(header.begin(), header.end(), file.begin()));
}

}  // namespace
}  // namespace zem
