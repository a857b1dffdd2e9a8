/*
 * Creates tables through CreateTableFile in a temporary folder and checks the files byte by byte.
 * A TZemTable is built in memory, Create or CreateTableFile turns it into files, and Files and
 * Bytes read the folder back for comparison. The last error and the list of pending relations
 * outlive a call, so the engine context is reset around each test. A relation for an n:m field has
 * to be registered under its field number before the table is created.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "base/temp_dir.h"
#include "engine/base/lowfiles.h"
#include "engine/context.h"
#include "engine/storage/create_table.h"
#include "engine/storage/tablefile.h"
#include "engine/storage/zem00.h"
#include "helpers/memo_test_tables.h"
#include "table_builders.h"

namespace zem {
namespace {

using testing::MakeTable;
using testing::TempDir;

class CreateTableTest : public ::testing::Test {
 protected:
  // Resetting here as well keeps an error or pending relation left by earlier code in the process
  // out of the first assertion.
  void SetUp() override { ResetEngineContext(); }
  void TearDown() override {
    // Open tables are closed before the context is reset; the folder in dir_ goes last, with the
    // fixture object.
    testing::CloseTestTables();
    ResetEngineContext();
  }

  // KUNDEN: an auto number, two link fields, a memo, a blob and an n:m field.
  static std::unique_ptr<TZemTable> Kunden(int16_t version = 2, const char* nm = "Bestellung") {
    // The last value of a row is the display byte: Vertreter's 0x11 is there to show that only its
    // low bits reach the file as 1.
    auto t = MakeTable(version, {{"Nr", kFieldAutoNumber, 3, 8},
                                 {"Name", kFieldString, 29, 30},
                                 {"Vertreter", kFieldLink, 3, 0x11},
                                 {"Gebiet", kFieldLink, 3, 1},
                                 {"Notiz", kFieldMemo, 3, 1},
                                 {"Foto", kFieldPicture, 3, 1},
                                 {nm, kFieldNmLink, 3, 0}});
    t->hasAutoNumber = t->hasMemos = t->hasBlobs = t->uniqueId = 1;
    t->longMemoLinks = 1;
    // A key part takes five bytes: field number at 0, length at 2, type at 4. These three low
    // bytes therefore describe field 1, four bytes long, as an auto number, and the other parts
    // stay empty.
    t->idKeyDescription[0] = 1;  // field 1
    t->idKeyDescription[2] = 4;
    t->idKeyDescription[4] = kFieldAutoNumber;
    t->autoNumberCounter = 1;
    return t;
  }
  // Comparing the whole set catches a surplus or leftover file as well as a missing one.
  std::set<std::string> Files() const {
    std::set<std::string> s;
    for (auto& e : std::filesystem::directory_iterator(dir_.path()))
      s.insert(e.path().filename().string());
    return s;
  }
  // Goes through unsigned bytes so that values such as 0xAA compare as 170 and not as negative
  // characters.
  std::vector<uint8_t> Bytes(const std::string& name) const {
    std::string s = TempDir::Read(dir_.File(name));
    return std::vector<uint8_t>(s.begin(), s.end());
  }
  // Passes an empty password; the result is 0 or a positive error code, whose negative is found in
  // lastErrorCode.
  int16_t Create(TZemTable& t, int mode = kLinkTablesMake, const char* name = "KUNDEN.DAT") {
    return CreateTableFile(t, ShortStr(dir_.File(name)), ShortStr(), mode, 0, 0);
  }

  TempDir dir_;
};

TEST_F(CreateTableTest, KundenWithEverythingMakesExactlyItsFiles) {
  // The link target must exist as a file, or its field name would lose the "R-ARTIKEL" label. An
  // empty file is enough.
  dir_.Write("ARTIKEL.DAT", "");
  // Leftovers of an older KUNDEN: both must be gone from the file list after the creation.
  dir_.Write("KUNDEN.TRA", "alt");
  dir_.Write("KUNDEN.CIN", "alt");
  ASSERT_TRUE(AddPendingRelation(7, ShortStr("ARTIKEL")));
  auto t = Kunden();
  ShortStr password("geheim");
  // Works in place. The header stores this transformed form, while the table in memory ends up
  // with the plain text again.
  TransformTablePassword(password);
  ASSERT_EQ(CreateTableFile(*t, ShortStr(dir_.File("KUNDEN.DAT")), password, 2, 0, 0), 0);

  EXPECT_EQ(Files(), (std::set<std::string>{"ARTIKEL.DAT", "KUNDEN.DAT", "KUNDEN.INR", "KUNDEN.ID",
                                            "KUNDEN.IN1", "KUNDEN.IN2", "KUNDEN.MMO", "KUNDEN.BLB",
                                            "BESTELLUNG.REL", "BESTELLUNG.IN1", "BESTELLUNG.IN2"}));
  // The implicit index files: empty B-trees (pages of 512 bytes for the
  // 8-byte keys, no page yet) behind which the 57-byte description holds the
  // key, the state byte, the record count 0 and the key length; the ID index
  // is unique.
  struct IndexFileCase {
    const char* name;
    uint16_t field;
    uint8_t type;
    bool unique;
  } indexFiles[] = {
      {"KUNDEN.INR", 1, kFieldAutoNumber, false}, {"KUNDEN.ID", 1, kFieldAutoNumber, true},
      {"KUNDEN.IN1", 3, kFieldLink, false},       {"KUNDEN.IN2", 4, kFieldLink, false},
      {"BESTELLUNG.IN1", 1, kFieldLink, false},   {"BESTELLUNG.IN2", 2, kFieldLink, false}};
  for (const IndexFileCase& c : indexFiles) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> x = Bytes(c.name);
    ASSERT_EQ(x.size(), size_t(kBtreeHeaderSize + kIndexDescriptionSize));
    const uint16_t header[7] = {512, 8, 10, 0, 0, 25, 50};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(LoadU16(&x[size_t(2 * i)]), header[i]) << i;
    const uint8_t* d = &x[kBtreeHeaderSize];
    TKeyPart p1 = KeyPartAt(d, 1);
    EXPECT_EQ(p1.field, c.field);
    EXPECT_EQ(p1.length, 4);
    EXPECT_EQ(p1.type, c.type);
    EXPECT_EQ(KeyPartAt(d, 2).field, 0);
    TKeyPart p10 = KeyPartAt(d, 10);
    // The type byte of the tenth and last key part doubles as the unique flag, 255 for unique. Ten
    // parts of five bytes fill 0 to 49, which is why the state byte follows at 50.
    EXPECT_EQ(p10.type, c.unique ? 255 : 0);
    EXPECT_EQ(d[50], 1);
    EXPECT_EQ(LoadI32(d + 51), 0);
    EXPECT_EQ(LoadI16(d + 55), 8);
  }

  // The header: magic, version, counts, directory at 14, descriptors at 691,
  // the password behind them, then the ID key description and the counter.
  std::vector<uint8_t> b = Bytes("KUNDEN.DAT");
  // 691 + 7 * 46 = 1013 is where the password's 11 bytes begin; with the key description and the
  // counter the file has 1078 bytes.
  ASSERT_EQ(b.size(), 691u + 7 * 46 + 11 + 50 + 4);
  EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 6),
            (std::vector<uint8_t>{0x64, 0xAA, 0x57, 0xFF, 2, 0}));
  EXPECT_EQ(LoadI32(&b[6]), 0);
  EXPECT_EQ(LoadI16(&b[10]), t->recordLength);
  EXPECT_EQ(LoadI16(&b[12]), 7);
  // Four index files were made but three are counted: the directory starts with the ID index and
  // does not list KUNDEN.INR. Names lie 45 bytes apart, so 2 + 15 * 45 = 677 bytes lead from 14 to
  // the descriptors at 691.
  EXPECT_EQ(LoadI16(&b[14]), 3);
  EXPECT_EQ(ShortStr::FromPascal(&b[16]), "KUNDEN.ID");
  EXPECT_EQ(ShortStr::FromPascal(&b[16 + 45]), "KUNDEN.IN1");
  EXPECT_EQ(ShortStr::FromPascal(&b[691 + 2]), "Nr");
  // Descriptors are 46 bytes each and counted from 0 here, so field 3 is at 2 * 46. Within one,
  // the size is at 43, the display byte at 44 and the type at 45.
  EXPECT_EQ(b[691 + 2 * 46 + 44], 1);  // Vertreter: display byte cut to its low bits
  EXPECT_EQ(b[691 + 6 * 46 + 43], 0);  // the n:m field is not stored
  EXPECT_EQ(b[691 + 6 * 46 + 45], kFieldNmLink);
  EXPECT_EQ(ShortStr::FromPascal(&b[1013]), password);
  EXPECT_EQ(LoadI32(&b[b.size() - 4]), 1);  // the auto-number counter
  EXPECT_EQ(t->autoNumberField, 1);
  EXPECT_EQ(t->password, "geheim");

  // The link table: two 4-byte link fields named after the two tables.
  TZemTable link;
  TIndexDirectory dir;
  std::vector<uint8_t> r = Bytes("BESTELLUNG.REL");
  TBufferHeaderSource src(r.data(), r.size());
  ASSERT_EQ(DecodeTableHeader(src, link, dir), 0);
  EXPECT_EQ(link.version, 2);
  EXPECT_EQ(link.recordLength, 8);
  ASSERT_EQ(link.fields.size(), 2u);
  // The first link names the table being created, the second the target registered for field 7.
  const char* names[] = {"R-KUNDEN(KUNDEN): ", "R-ARTIKEL(ARTIKEL): "};
  for (int n = 1; n <= 2; ++n) {
    const TFieldDescriptor& f = link.Field(n);
    EXPECT_EQ(f.Name(), names[n - 1]);
    EXPECT_EQ(f.typeByte, kFieldLink);
    EXPECT_EQ(f.sizeByte, 3);
    EXPECT_EQ(f.displayByte, 1);
    EXPECT_EQ(f.column, 1);
    EXPECT_EQ(f.linePage, n);
  }
  EXPECT_EQ(link.password, "");
  EXPECT_EQ(dir.count, 2);
  EXPECT_EQ(dir.names[1], "BESTELLUNG.IN1");

  // The memo and blob files are fresh.
  EXPECT_EQ(Bytes("KUNDEN.MMO").size(), 256u);
  EXPECT_EQ(Bytes("KUNDEN.BLB").size(), 512u);

  // Again: the existing link table is error 72; the table itself is written.
  std::filesystem::remove(dir_.File("KUNDEN.MMO"));
  auto again = Kunden();
  EXPECT_EQ(CreateTableFile(*again, ShortStr(dir_.File("KUNDEN.DAT")), password, 2, 0, 0), 72);
  EXPECT_EQ(Ctx().common.lastErrorCode, -72);
  EXPECT_NE(std::string(Ctx().common.lastErrorText.view()).find("BESTELLUNG.REL"),
            std::string::npos);
  // The memo file was removed before this call, so its return proves that error 72 did not stop
  // the table's own files.
  EXPECT_TRUE(Files().count("KUNDEN.MMO"));
}

TEST_F(CreateTableTest, OpenTablesAreNotReplaced) {
  auto t = Kunden();
  ASSERT_EQ(Create(*t, kLinkTablesNone), 0);
  int h = testing::OpenTestTable(dir_.File("KUNDEN.DAT"));
  ASSERT_NE(h, 0);
  std::vector<uint8_t> before = Bytes("KUNDEN.DAT");
  auto again = Kunden();
  again->fields[1].SetName("Anders");
  EXPECT_EQ(Create(*again, kLinkTablesNone), 17);
  EXPECT_EQ(Ctx().common.lastErrorCode, -17);
  EXPECT_EQ(Bytes("KUNDEN.DAT"), before);
  testing::CloseTestTables();

  // Another station is registered in the station file.
  std::string station(15, '\0');
  // A byte other than 0 at offset 10 of the 15-byte station file counts as a registered station
  // and blocks the replacement like a table open here.
  station[10] = 1;
  dir_.Write("KUNDEN.NET", station);
  EXPECT_EQ(Create(*again, kLinkTablesNone), 17);
  EXPECT_EQ(Bytes("KUNDEN.DAT"), before);
  // Nobody: a closed table is replaced.
  station[10] = 0;
  dir_.Write("KUNDEN.NET", station);
  EXPECT_EQ(Create(*again, kLinkTablesNone), 0);
  // The renamed field makes the new header differ, so a call that answered 0 without writing would
  // be noticed.
  EXPECT_NE(Bytes("KUNDEN.DAT"), before);
}

TEST_F(CreateTableTest, ModeZeroMakesNoLinkTables) {
  auto t = Kunden();
  ASSERT_EQ(Create(*t, kLinkTablesNone), 0);
  for (const std::string& f : Files()) EXPECT_EQ(f.find(".REL"), std::string::npos) << f;
  // Without a link table the n:m field is also cleared in the caller's table, unlike in the mode
  // that makes one, where the type is kept.
  EXPECT_EQ(t->Field(7).typeByte, 0);
  EXPECT_EQ(t->Field(7).sizeByte, 0);
}

TEST_F(CreateTableTest, VersionOneCutsTheLinkTableName) {
  auto t = Kunden(1, "Bestellungen");
  t->fields[0].sizeByte = 3;
  ASSERT_EQ(Create(*t), 0);
  // Version 1 keeps eight characters of the name: "Bestellungen" becomes BESTELLU.
  EXPECT_TRUE(Files().count("BESTELLU.REL"));
  std::vector<uint8_t> b = Bytes("KUNDEN.DAT");
  EXPECT_EQ(LoadI32(&b[0]), 0);  // no magic: the record count comes first
  EXPECT_EQ(LoadI16(&b[8]), 3);  // the 67-byte directory
  // Without the six bytes of magic and version the directory starts at 8 instead of 14; 8 + 67 =
  // 75 is where the descriptors begin, and the total is 462.
  EXPECT_EQ(b.size(), 75u + 7 * 46 + 11 + 50 + 4);
}

TEST_F(CreateTableTest, NamesThatLeaveTheDirectoryAreRefused) {
  auto t = Kunden(2, "..Bestellung");
  EXPECT_EQ(Create(*t), 26);
  EXPECT_EQ(Ctx().common.lastErrorCode, -26);
  EXPECT_EQ(Files().count("..BESTELLUNG.REL"), 0u);
  auto u = Kunden();
  EXPECT_EQ(Create(*u, kLinkTablesNone, "..DAT"), 26);
  bool missing = false;
  // The equals sign is refused in a file name too: the label is empty and the error is set, with
  // no file looked up by the test.
  EXPECT_EQ(AutoLabel(false, ShortStr("KUNDEN=1"), missing), "");
  EXPECT_EQ(Ctx().common.lastErrorCode, -26);
}

TEST_F(CreateTableTest, AutoLabelAndLinkFieldNames) {
  dir_.Write("kunden.dat", "");
  std::string kunden = dir_.File("kunden.dat");
  bool missing = false;
  // The label keeps the case of the name, while the part in brackets is upper case.
  EXPECT_EQ(AutoLabel(false, ShortStr(kunden), missing), "R-kunden");
  EXPECT_FALSE(missing);
  EXPECT_EQ(LinkFieldName(ShortStr(kunden)), "R-kunden(KUNDEN): ");
  // With the index check the ".INR" file must exist too.
  EXPECT_EQ(AutoLabel(true, ShortStr(kunden), missing), "");
  // An empty label has two causes: missing is set only when the table file itself is absent, not
  // when just its index is.
  EXPECT_FALSE(missing);
  dir_.Write("KUNDEN.INR", "");
  EXPECT_EQ(AutoLabel(true, ShortStr(kunden), missing), "R-kunden");

  EXPECT_EQ(AutoLabel(false, ShortStr(dir_.File("FEHLT.DAT")), missing), "");
  EXPECT_TRUE(missing);
  EXPECT_EQ(LinkFieldName(ShortStr(dir_.File("FEHLT.DAT"))), "(FEHLT): ");

  // Cut at the first character that is not a file-name character, and at 40.
  dir_.Write("A B.DAT", "");
  // Only the label stops at the blank; the brackets still hold the full name.
  EXPECT_EQ(LinkFieldName(ShortStr(dir_.File("A B.DAT"))), "R-A(A B): ");
  std::string longName(45, 'L');
  dir_.Write(longName + ".DAT", "");
  // Uncut, the name would have 2 + 45 + 1 + 45 + 3 = 96 characters.
  EXPECT_EQ(LinkFieldName(ShortStr(dir_.File(longName + ".DAT"))).len(), 40);
}

TEST_F(CreateTableTest, PendingList) {
  for (int16_t n = 1; n <= 10; ++n)
    EXPECT_TRUE(AddPendingRelation(n, ShortStr("T" + std::to_string(n))));
  // The list holds ten entries; one more is refused and leaves the others intact, and looking up
  // an unknown field gives an empty name.
  EXPECT_FALSE(AddPendingRelation(11, ShortStr("T11")));
  EXPECT_EQ(PendingRelationTarget(11), "");
  EXPECT_EQ(PendingRelationTarget(3), "T3");
  ClearPendingRelations();
  EXPECT_EQ(PendingRelationTarget(3), "");
  EXPECT_TRUE(AddPendingRelation(3, ShortStr("@")));
}

TEST_F(CreateTableTest, SelfLinkAndFailedIndexes) {
  // "@" stands for the table being created, so both link fields get the same name.
  ASSERT_TRUE(AddPendingRelation(7, ShortStr("@")));
  auto t = Kunden(2, "Partner");
  ASSERT_EQ(Create(*t), 0);
  std::vector<uint8_t> r = Bytes("PARTNER.REL");
  TZemTable link;
  TIndexDirectory dir;
  TBufferHeaderSource src(r.data(), r.size());
  ASSERT_EQ(DecodeTableHeader(src, link, dir), 0);
  EXPECT_EQ(link.Field(1).Name(), "R-KUNDEN(KUNDEN): ");
  EXPECT_EQ(link.Field(2).Name(), "R-KUNDEN(KUNDEN): ");

  // An index file that cannot be made is reported; the others are still made.
  ClearPendingRelations();
  // A folder of that name makes it impossible to create the index file.
  std::filesystem::create_directory(dir_.File("FAIL.IN1"));
  auto f = Kunden(2, "Zwei");
  // The call still answers 0, so a failed index shows only in lastErrorCode.
  EXPECT_EQ(Create(*f, kLinkTablesNone, "FAIL.DAT"), 0);
  EXPECT_EQ(Ctx().common.lastErrorCode, -4);
  EXPECT_TRUE(Files().count("FAIL.MMO"));
  for (const char* made : {"FAIL.INR", "FAIL.ID", "FAIL.IN2"})
    EXPECT_EQ(Bytes(made).size(), size_t(kBtreeHeaderSize + kIndexDescriptionSize)) << made;
}

}  // namespace
}  // namespace zem
