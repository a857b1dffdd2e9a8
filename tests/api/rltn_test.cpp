// Relation exports: creation from field records, opening and closing in
// stack order, restructure, rename, copy structure and the refresh from other
// stations.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "api/export_tables.h"
#include "base/temp_dir.h"
#include "engine/api/frame.h"
#include "engine/base/common.h"
#include "engine/context.h"
#include "engine/storage/netlock.h"
#include "engine/storage/records.h"
#include "engine/storage/relopen.h"
#include "engine/storage/verify.h"
#include "engine/storage/zem00.h"
#include "engine/storage/zemtable.h"
#include "engine/storage/zemutils.h"
#include "helpers/lock_faults.h"
#include "helpers/station_process.h"
#include "platform/files.h"
#include "platform/osfiles.h"
#include "zemcore.h"

namespace zem {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

using testing::Spec;

// Creates the table through the export with defaults for what most tests leave alone: version 2,
// no password, no parent. A refused description comes back as a negative code and is not asserted
// here, so callers compare the result themselves.
int16_t Create(const std::string& path, std::vector<Spec>& specs, int16_t version = 2,
               const char* password = "", int8_t parent = 0) {
  return testing::CreateFromSpecs(path, specs, version, password, parent);
}

using testing::LastError;

// The helpers fill and read records through the engine's own record functions and Relation(h),
// while creating, opening, renaming and restructuring go through the exports under test.
class RltnTest : public testing::ExportTest {
 protected:
  bool Has(const std::string& name) const { return fs::exists(P(name)); }
  // Appends a record with the texts of the given fields.
  void Append(int h, const std::vector<std::pair<int, std::string>>& values) {
    TZemTable& t = *Relation(h);
    // Fields missing from the list keep the cleared state. Without this call they would carry over
    // whatever record the buffer held last.
    ClearRecordBuffer(h);
    for (auto& [n, text] : values) {
      ShortStr s(text);
      ASSERT_EQ(ParseFieldValue(t, n, t.recordBuffer.data(), t.Fields(), s), 0) << text;
    }
    // Called for tables without an auto number as well, such as the KUNDEN table of the link table
    // test.
    AssignAutoNumber(h);
    ASSERT_EQ(AppendRelationRecord(h, true, 0), 0);
  }
  // Moves the table's current record to r and leaves that record in recordBuffer.
  // RecordCopiedByFieldNames calls it for this side effect alone.
  std::string Text(int h, int32_t r, int n) {
    TZemTable& t = *Relation(h);
    t.currentRecord = r;
    EXPECT_EQ(ReadCurrentRecord(h), 0);
    return std::string(FormatFieldValue(t, n, t.recordBuffer.data(), t.Fields()).view());
  }
};

// ---- creation ----

TEST_F(RltnTest, CreationTranslatesEveryFieldType) {
  std::vector<Spec> link = {{1, "Name", 20}};
  ASSERT_EQ(Create(P("ORT.DAT"), link), 0);
  // A Spec gives type code, name, size, flags, then a text whose meaning depends on the type: the
  // values of an enumeration, the target of a link or the fields of the ID index. The sixth member
  // is the value range, one bound per line.
  std::vector<Spec> specs = {
      {0, "Kennung", 0, 8},
      {1, "Name", 30},
      {2, "Menge", 0, 8},
      {3, "Preis", 2},
      {4, "Stufe"},
      {5, "Aktiv"},
      {6, "Datum"},
      {7, "Notiz"},
      {8, "Farbe", 0, 0, "rot,,blau"},
      {9, "Nr", 100 + (2 << 16), 8, "Name"},
      {10, "Wohnort", 0, 0, "ORT"},
      {11, "Bild"},
      {12, "Ziele", 0, 0, "ORT"},
      {13, "Zeit"},
      {1, "Kurz", 1, 8},
      {3, "Wert", 0, 2, "", "1\r\n100"},
  };
  ASSERT_EQ(Create(P("KUNDEN.DAT"), specs), 0) << LastError();
  // The link table is named after the n:m field, not after the table it points to: "Ziele" gives
  // ZIELE.REL although the target is ORT.
  for (const char* f : {"KUNDEN.DAT", "KUNDEN.MMO", "KUNDEN.BLB", "KUNDEN.INR", "KUNDEN.ID",
                        "KUNDEN.IN1", "ZIELE.REL"})
    EXPECT_TRUE(Has(f)) << f;

  int h = ZemRltnOpen(P("KUNDEN.DAT").c_str(), "", 0, -1);
  ASSERT_EQ(h, 1);
  EXPECT_EQ(ZemGetNumRelations(), 2);  // the link table behind it
  EXPECT_EQ(ZemRltnIsAdlRltn(1), 1);
  TZemTable& t = *Relation(h);
  // The descriptor bytes expected for field n, compared raw so that a change of the stored format
  // shows up here.
  struct Row {
    int n;
    int size;
    int display;
    int type;
  };
  // The two float fields show how decimals are stored: Preis with 2 decimals has display 242, Wert
  // with none has 240. Kurz, a string of length 1, is stored as type 0x00 with size 0, just like
  // Kennung. Wert carries the extra bit 0x20 for its value range.
  const Row rows[] = {
      {1, 0, 1, 0x00},   {2, 30, 30, 0x01}, {3, 2, 10, 0x82},  {4, 7, 242, 0x03},
      {5, 0, 10, 0x04},  {6, 0, 4, 0x05},   {7, 3, 10, 0x06},  {8, 3, 4, 0x07},
      {9, 0, 243, 0x08}, {10, 3, 10, 0x09}, {11, 3, 10, 0x0A}, {12, 3, 4, 0x0B},
      {13, 0, 0, 0x0C},  {14, 1, 5, 0x0D},  {15, 0, 1, 0x00},  {16, 7, 240, 0x23},
  };
  for (const Row& r : rows) {
    const TFieldDescriptor& f = t.Field(r.n);
    EXPECT_EQ(f.sizeByte, r.size) << r.n;
    EXPECT_EQ(f.displayByte, r.display) << r.n;
    EXPECT_EQ(f.typeByte, r.type) << r.n;
  }
  EXPECT_EQ(std::string(t.Field(1).Name().view()), "Kennung: ");
  // The stored name of a link field includes its target in parentheses, so it differs from the
  // name given in the Spec.
  EXPECT_EQ(std::string(t.Field(11).Name().view()), "Wohnort(ORT)");
  // Lines 1.. on page 0; the seventeenth field would be on line 17.
  EXPECT_EQ(t.Field(1).linePage, 1);
  EXPECT_EQ(t.Field(2).linePage, 2);
  ASSERT_EQ(t.enumerations.size(), 1u);
  // The empty element between the two commas of "rot,,blau" keeps its place as the second value
  // and becomes a single space.
  EXPECT_EQ(std::string(t.enumerations[0].values[1].view()), " ");
  ASSERT_EQ(t.valueRanges.size(), 1u);
  // The range text "1\r\n100" is split at the line break: the first line is the minimum, the
  // second the maximum.
  EXPECT_EQ(t.valueRanges[0].minimum, 1);
  EXPECT_EQ(t.valueRanges[0].maximum, 100);
  // Slot 1 holds the ID index that the auto number field asked for with "Name".
  ASSERT_NE(IndexSlot(h, 1), nullptr);
  EXPECT_TRUE(IndexSlot(h, 1)->unique);
  // The size of an auto number field is its starting value. 100 + (2 << 16) is 131172, which would
  // come back as 100 if the counter were cut to 16 bits.
  EXPECT_EQ(t.autoNumberCounter, 100 + (2 << 16));
  // The terms follow the field order and add up to 77 bytes. A field takes its size byte plus one,
  // for example 30 + 1 for Name and 7 + 1 for Preis. The n:m field Ziele has no term, since its
  // links are kept in ZIELE.REL.
  EXPECT_EQ(t.recordLength, 1 + 31 + 3 + 8 + 1 + 1 + 4 + 4 + 1 + 4 + 4 + 4 + 2 + 1 + 8);
}

TEST_F(RltnTest, CreationPlacesFieldsOverPages) {
  std::vector<Spec> specs;
  for (int i = 0; i < 20; ++i) specs.push_back({2, "F"});
  // Replaces the second of the twenty fields by one too long for a single line, so that the fields
  // after it move down.
  specs[1] = {1, "Langer Text", 200};  // 200 / 65 further lines
  ASSERT_EQ(Create(P("SEITEN.DAT"), specs), 0);
  ASSERT_EQ(ZemRltnOpen(P("SEITEN.DAT").c_str(), "", 0, -1), 1);
  TZemTable& t = *Relation(1);
  // Of 78 columns, 13 go to the label: the 11 characters of "Langer Text" and two more. That
  // leaves 65 per line, and 200 / 65 gives the 3 further lines counted below.
  EXPECT_EQ(t.Field(2).displayByte, 78 - 13);
  EXPECT_EQ(t.Field(3).linePage, 6);        // line 2 + 1 + 3
  EXPECT_EQ(t.Field(16).linePage, 64 + 1);  // page 1, line 1
  EXPECT_EQ(t.Field(20).linePage, 64 + 5);
}

TEST_F(RltnTest, RefusedDescriptionsWriteNothing) {
  // An error of 0 means that the last error is not compared for this case, just the result of the
  // creation.
  struct Case {
    const char* what;
    std::vector<Spec> specs;
    int16_t result;
    int16_t error;
  };
  std::vector<Spec> tenLinks, elevenNm;
  for (int i = 0; i < 10; ++i) tenLinks.push_back({10, "L", 0, 0, "ORT"});
  static const char* const kNames[] = {"R0", "R1", "R2", "R3", "R4", "R5",
                                       "R6", "R7", "R8", "R9", "R10"};
  // The names differ because a link table takes its file name from its field. R0.REL is the file
  // the first of them would make.
  for (const char* name : kNames) elevenNm.push_back({12, name, 0, 0, "ORT"});
  std::vector<Case> cases = {
      {"ten link fields", tenLinks, -14, -73},
      {"eleven n:m fields", elevenNm, -14, -73},
      {"empty range", {{3, "W", 0, 2, "", ""}}, -14, -70},
      {"one value", {{3, "W", 0, 2, "", "5"}}, -14, -70},
      {"text range", {{3, "W", 0, 2, "", "'a'\r\n'b'"}}, -14, -61},
      {"link table outside", {{12, "Ziele", 0, 0, "../ORT"}}, -14, -26},
      {"bad ID index", {{9, "Nr", 1, 0, "Fehlt"}}, -18, 0},
      {"string without size", {{1, "S", 0}}, -14, -14},
  };
  for (Case& c : cases) {
    EXPECT_EQ(Create(P("X.DAT"), c.specs), c.result) << c.what;
    // Read straight after the refused creation, before another export can replace the last error.
    int16_t e = LastError();
    if (c.error != 0) EXPECT_EQ(e, c.error) << c.what;
    EXPECT_FALSE(Has("X.DAT")) << c.what;
    // Creation must judge the whole description before it makes files: in the case of eleven n:m
    // fields the first one alone would be acceptable, yet its link table must not be left behind.
    EXPECT_FALSE(Has("R0.REL")) << c.what;
  }
}

// ---- opening and closing ----

TEST_F(RltnTest, HandlesFormAStack) {
  std::vector<Spec> one = {{1, "Name", 10}};
  ASSERT_EQ(Create(P("T1.DAT"), one), 0);
  // Copies of one file are enough here, as the test is about handles and not about contents.
  for (int i = 2; i <= 62; ++i) fs::copy_file(P("T1.DAT"), P("T" + std::to_string(i) + ".DAT"));
  for (int i = 1; i <= 61; ++i)
    ASSERT_EQ(ZemRltnOpen(P("T" + std::to_string(i) + ".DAT").c_str(), "", 0, -1), i);
  EXPECT_EQ(ZemRltnOpen(P("T62.DAT").c_str(), "", 0, -1), 62);
  // With 62 tables open, a further open is answered with -2 and error -94 and takes no handle.
  EXPECT_EQ(ZemRltnOpen(P("T1.DAT").c_str(), "", 0, -1), -2);
  EXPECT_EQ(LastError(), -94);
  // Closing a handle also closes the ones above it: handle 6 takes 6 to 62 along, which leaves 5.
  // Closing 3 then leaves 2.
  ASSERT_EQ(ZemRltnClose(6), 0);
  EXPECT_EQ(ZemGetNumRelations(), 5);
  EXPECT_EQ(ZemRltnClose(3), 0);
  EXPECT_EQ(ZemGetNumRelations(), 2);
  // Handles above the current count and handle 0 are both answered with -17, also by calls that
  // merely ask for something.
  EXPECT_EQ(ZemRltnClose(6), -17);
  EXPECT_EQ(ZemRltnClose(0), -17);
  EXPECT_EQ(ZemRltnGetLinkIndex(3), -17);
  char name[64];
  EXPECT_EQ(ZemRltnGetName(2, name, 63, 0), 0);
  EXPECT_STREQ(name, "T2");
  // The last argument chooses between the name without extension (0) and the full file name (1).
  // The third is the greatest number of characters, so the buffer needs one byte more for the
  // terminator.
  EXPECT_EQ(ZemRltnGetName(2, name, 63, 1), 0);
  EXPECT_STREQ(name, "T2.DAT");
  EXPECT_EQ(ZemRltnGetName(2, name, 1, 0), 0);  // the dot lies beyond: cut as given
  EXPECT_STREQ(name, "T");
  EXPECT_EQ(ZemRltnGetDir(2, name, 63), 0);
  // The directory is returned with its closing slash, ready for a file name to be added.
  EXPECT_EQ(std::string(name), dir_.path() + "/");
  EXPECT_EQ(ZemRltnGetParentRltn(1, name, 63), 0);
  EXPECT_STREQ(name, "");
  EXPECT_EQ(ZemRltnCloseAll(), 0);
  EXPECT_EQ(ZemGetNumRelations(), 0);
}

TEST_F(RltnTest, OpenFailuresAndLinkTables) {
  std::vector<Spec> ort = {{1, "Name", 10}};
  ASSERT_EQ(Create(P("ORT.DAT"), ort), 0);
  std::vector<Spec> specs = {{1, "Name", 10}, {12, "Ziele", 0, 0, "ORT"}};
  ASSERT_EQ(Create(P("KUNDEN.DAT"), specs, 2, "geheimes Wort"), 0);
  // A wrong password is told apart from a missing file: -12 with error -38 here, -1 for FEHLT.DAT
  // below.
  EXPECT_EQ(ZemRltnOpen(P("KUNDEN.DAT").c_str(), "falsch", 0, -1), -12);
  EXPECT_EQ(LastError(), -38);
  EXPECT_EQ(ZemRltnOpen(P("FEHLT.DAT").c_str(), "", 0, -1), -1);
  // The password as created: its first 10 characters.
  ASSERT_EQ(ZemRltnOpen(P("ORT.DAT").c_str(), "", 0, -1), 1);
  // KUNDEN gets handle 2 and its link table is opened behind it as 3, which is why the count is
  // one higher than the handle returned.
  EXPECT_EQ(ZemRltnOpen(P("KUNDEN.DAT").c_str(), "geheimes Wort", 0, -1), 2);
  EXPECT_EQ(ZemGetNumRelations(), 3);
  char name[64];
  EXPECT_EQ(ZemRltnGetRelationTableName(2, "Ziele", name, 63), 0);
  EXPECT_STREQ(name, "ZIELE.REL");
  // The link table lies above handle 2 in the stack, so closing KUNDEN removes it too and just ORT
  // is left.
  EXPECT_EQ(ZemRltnClose(2), 0);
  EXPECT_EQ(ZemGetNumRelations(), 1);
  // A link table that cannot be opened: nothing of this call stays open.
  fs::remove(P("ZIELE.REL"));
  // "geheimes W" is exactly the first 10 characters of the password. The answer is -1 for the
  // missing link table and not -12, so the shortened password was accepted.
  EXPECT_EQ(ZemRltnOpen(P("KUNDEN.DAT").c_str(), "geheimes W", 0, -1), -1);
  EXPECT_EQ(ZemGetNumRelations(), 1);
  // Root may write to a file whatever its permission bits say, so the read-only case can be tested
  // under other users only.
  if (geteuid() != 0) {
    chmod(P("ORT.DAT").c_str(), 0444);
    // ORT is still open with write access from before the chmod. It has to be closed so that the
    // next call really opens the file again.
    ZemRltnCloseAll();
    EXPECT_EQ(ZemRltnOpen(P("ORT.DAT").c_str(), "", 0, -1), -30);
  }
}

TEST_F(RltnTest, FailedCloseIsReported) {
  std::vector<Spec> one = {{1, "Name", 10}};
  ASSERT_EQ(Create(P("A.DAT"), one), 0);
  ASSERT_EQ(Create(P("B.DAT"), one), 0);
  ASSERT_EQ(ZemRltnOpen(P("A.DAT").c_str(), "", 0, -1), 1);
  ASSERT_EQ(ZemRltnOpen(P("B.DAT").c_str(), "", 0, -1), 2);
  // Put in place after both opens, so that the first close call counted is one made by
  // ZemRltnClose.
  platform::FaultyOsFiles faulty;
  platform::ScopedOsFiles scoped(&faulty);
  faulty.FailNth(platform::FaultyOsFiles::kClose, 1, EIO);
  // Closing handle 1 is meant to take both tables away. When the first file close fails the answer
  // is -10 and one relation is still counted, so a caller must not take the stack for empty after
  // a failed close.
  EXPECT_EQ(ZemRltnClose(1), -10);
  EXPECT_EQ(LastError(), -10);
  EXPECT_EQ(ZemGetNumRelations(), 1);
}

TEST_F(RltnTest, OdbcImportIsNotAvailable) {
  // No table is open, yet the answer is not the -17 of a bad handle: the import is refused
  // whatever it is given.
  EXPECT_EQ(ZemRltnImportFromOdbc(1, "dsn", "u", "p", "select", "t", nullptr, 0, nullptr), -39);
  EXPECT_EQ(LastError(), -120);
}

// ---- rename and copy ----

TEST_F(RltnTest, RenameRefusesExistingTargetsAndUndoesFailures) {
  // The auto number and the memo field give the table companion files, which a rename has to move
  // together with the .DAT file.
  std::vector<Spec> specs = {{9, "Nr", 1, 0, "Name"}, {1, "Name", 10}, {7, "Notiz"}};
  ASSERT_EQ(Create(P("ALT.DAT"), specs), 0);
  ASSERT_EQ(Create(P("NEU.DAT"), specs), 0);
  auto size = [&](const char* f) { return fs::file_size(P(f)); };
  auto before = size("NEU.DAT");
  EXPECT_EQ(ZemRenameDatFile(P("ALT.DAT").c_str(), P("NEU.DAT").c_str(), "", 0), -22);
  EXPECT_EQ(LastError(), -22);
  EXPECT_TRUE(Has("ALT.DAT") && Has("ALT.MMO") && Has("ALT.ID"));
  // A refused rename must leave both sides alone: the source with its companions, the target with
  // its old size.
  EXPECT_EQ(size("NEU.DAT"), before);
  // Only a companion in the way is enough.
  fs::remove(P("NEU.DAT"));
  EXPECT_EQ(ZemRenameDatFile(P("ALT.DAT").c_str(), P("NEU.DAT").c_str(), "", 0), -22);
  EXPECT_TRUE(Has("ALT.DAT"));
  // The list may name files that this table does not have; fs::remove answers false for a missing
  // file and does not throw.
  for (const char* f : {"NEU.MMO", "NEU.ID", "NEU.INR", "NEU.BLB"}) fs::remove(P(f));

  {
    platform::FaultyOsFiles faulty;
    platform::ScopedOsFiles scoped(&faulty);
    // Failing the third rename means that two files already bear the new name, and the export has
    // to rename them back.
    faulty.FailNth(platform::FaultyOsFiles::kRename, 3, EIO);
    EXPECT_LT(ZemRenameDatFile(P("ALT.DAT").c_str(), P("NEU.DAT").c_str(), "", 0), 0);
  }
  for (const char* f : {"ALT.DAT", "ALT.MMO", "ALT.ID", "ALT.INR"}) EXPECT_TRUE(Has(f)) << f;
  EXPECT_FALSE(Has("NEU.DAT"));
  // Opening shows that the files still fit together after the undo. The table is closed again so
  // that the real rename below finds it unused.
  ASSERT_EQ(ZemRltnOpen(P("ALT.DAT").c_str(), "", 0, -1), 1);
  ZemRltnCloseAll();

  EXPECT_EQ(ZemRenameDatFile(P("ALT.DAT").c_str(), P("NEU.DAT").c_str(), "", 0), 0);
  for (const char* f : {"NEU.DAT", "NEU.MMO", "NEU.ID", "NEU.INR"}) EXPECT_TRUE(Has(f)) << f;
  EXPECT_FALSE(Has("ALT.DAT"));
  ASSERT_EQ(ZemRltnOpen(P("NEU.DAT").c_str(), "", 0, -1), 1);
  // The table stores the file names of its indexes. Renaming the files alone would leave ALT.ID in
  // there, and the index could not be opened under its new name.
  EXPECT_EQ(std::string(IndexSlot(1, 1)->fileName.view()), "NEU.ID");
  EXPECT_TRUE(IndexSlot(1, 1)->open);
}

// In version 1 the index files use the first 8 characters of the table name, so LANGERNAME gives
// LANGERNA.IN5, while the .DAT and .CIN files keep the full name.
TEST_F(RltnTest, RenameOfAVersionOneTableKeepsAllIndexNames) {
  std::vector<Spec> ort = {{1, "Name", 10}};
  ASSERT_EQ(Create(P("ORT.DAT"), ort, 1), 0);
  std::vector<Spec> specs = {{9, "Nr", 1, 0, "Name"}, {1, "Name", 10}};
  const char* names[] = {"A", "B", "C", "D", "E", "F"};
  for (const char* n : names) specs.push_back({10, n, 0, 0, "ORT"});
  ASSERT_EQ(Create(P("LANGERNAME.DAT"), specs, 1), 0);
  EXPECT_TRUE(Has("LANGERNA.IN5"));
  ASSERT_EQ(ZemRenameDatFile(P("LANGERNAME.DAT").c_str(), P("ANDERERNAME.DAT").c_str(), "", 0), 0);
  for (const char* f : {"ANDERERNAME.DAT", "ANDERERN.INR", "ANDERERN.ID", "ANDERERN.IN1",
                        "ANDERERN.IN6", "ANDERERNAME.CIN"})
    EXPECT_TRUE(Has(f)) << f;
  ASSERT_EQ(ZemRltnOpen(P("ANDERERNAME.DAT").c_str(), "", 0, -1), 1);
  TZemTable& t = *Relation(1);
  // The ID index and one index for each of the six link fields, whose files are numbered IN1 to
  // IN6.
  EXPECT_EQ(t.indexCount, 7);
  for (int slot = 1; slot <= 7; ++slot) {
    ASSERT_NE(IndexSlot(1, slot), nullptr) << slot;
    // Checks the names stored in the table, not the files on disk: a slot missed by the rename
    // would still begin with LANGERNA.
    EXPECT_EQ(std::string(IndexSlot(1, slot)->fileName.view()).substr(0, 8), "ANDERERN") << slot;
    EXPECT_TRUE(IndexSlot(1, slot)->open) << slot;
  }
}

TEST_F(RltnTest, CopyStructureGivesAnEmptyTable) {
  std::vector<Spec> specs = {{9, "Nr", 50, 0, "Name"}, {1, "Name", 10}, {3, "Wert", 2}};
  ASSERT_EQ(Create(P("VOLL.DAT"), specs), 0);
  int h = ZemRltnOpen(P("VOLL.DAT").c_str(), "", 0, -1);
  // Gives the source a record and moves its counter on from 50, so that the copy can be seen to
  // take over neither.
  Append(h, {{2, "eins"}, {3, "1.5"}});
  // Copied twice, once with the source open and once with it closed. Either way the number of open
  // relations must be the same afterwards as before.
  EXPECT_EQ(ZemCopyStructure(P("VOLL.DAT").c_str(), P("LEER.DAT").c_str(), "", 0), 0);
  EXPECT_EQ(ZemGetNumRelations(), 1);
  ZemRltnCloseAll();
  EXPECT_EQ(ZemCopyStructure(P("VOLL.DAT").c_str(), P("LEER2.DAT").c_str(), "", 0), 0);
  EXPECT_EQ(ZemGetNumRelations(), 0);
  EXPECT_EQ(ZemCopyStructure(P("FEHLT.DAT").c_str(), P("X.DAT").c_str(), "", 0), -1);
  ASSERT_EQ(ZemRltnOpen(P("VOLL.DAT").c_str(), "", 0, -1), 1);
  ASSERT_EQ(ZemRltnOpen(P("LEER.DAT").c_str(), "", 0, -1), 2);
  TZemTable& a = *Relation(1);
  TZemTable& b = *Relation(2);
  EXPECT_EQ(b.recordCount, 0);
  EXPECT_EQ(b.fieldCount, a.fieldCount);
  EXPECT_EQ(b.recordLength, a.recordLength);
  // The descriptors are compared byte by byte, so members without a check of their own are covered
  // as well.
  for (int n = 1; n <= a.fieldCount; ++n)
    EXPECT_EQ(std::memcmp(&a.Field(n), &b.Field(n), sizeof(TFieldDescriptor)), 0) << n;
  // The counter of the copy begins at 1, not at the 50 given when the source was created, and the
  // first record appended to it therefore gets number 1.
  EXPECT_EQ(b.autoNumberCounter, 1);
  Append(2, {{2, "neu"}});
  EXPECT_EQ(Text(2, 1, 1), "1");
}

// ---- restructure ----

class RestructureTest : public RltnTest {
 protected:
  // Record i holds the auto number i, the name "Name" + i and the quantity 3 * i, so a test can
  // work out the expected values from the record number. Record 2, for example, is 2, "Name2", 6.
  void MakeFilled(int records = 30) {
    ASSERT_EQ(Create(P("KUNDEN.DAT"), old_), 0);
    h_ = ZemRltnOpen(P("KUNDEN.DAT").c_str(), "", 0, -1);
    ASSERT_EQ(h_, 1);
    for (int i = 1; i <= records; ++i)
      Append(h_, {{2, "Name" + std::to_string(i)}, {3, std::to_string(i * 3)}, {4, "x"}});
    // An index made by the user, beside the one made for the auto number. It sorts by Menge
    // ascending and then by the first 5 characters of Name descending, so a restructure has to
    // translate field numbers, direction and length.
    ASSERT_GT(
        CreateUserIndex(true, h_, ShortStr("Menge, -Name:5"), nullptr, false, ShortStr("MENGE")),
        0);
  }
  // Every value of record r in the new structure.
  void ExpectNewRecord(int h, int r) {
    EXPECT_EQ(Text(h, r, 1), std::to_string(r * 3)) << r;  // Menge, now a number
    EXPECT_EQ(Text(h, r, 2), "Name" + std::to_string(r)) << r;
    EXPECT_EQ(Text(h, r, 3), std::to_string(r)) << r;  // the auto number kept
    EXPECT_EQ(Text(h, r, 4), "") << r;                 // a new field
  }
  std::vector<Spec> old_ = {{9, "Nr", 1, 0, "Name"}, {1, "Name", 20}, {2, "Menge"}, {1, "Weg", 5}};
  // The last member of a Spec is the number of the old field whose values are taken over. Menge
  // comes from old field 3 and changes its type, Name and Nr come from 2 and 1, and Neu has no
  // source and starts empty. Old field 4, Weg, is named by none and is dropped.
  std::vector<Spec> new_ = {{3, "Menge", 0, 0, "", "", 3},
                            {1, "Name", 30, 0, "", "", 2},
                            {9, "Nr", 1, 0, "Name", "", 1},
                            {1, "Neu", 10}};
  int h_ = 0;
};

TEST_F(RestructureTest, KeepsHandleValuesAndIndexes) {
  MakeFilled();
  std::vector<Spec> other = {{1, "Name", 10}};
  ASSERT_EQ(Create(P("ANDERE.DAT"), other), 0);
  // A second open table lies above the one restructured, which must come back under handle 1
  // without disturbing it.
  ASSERT_EQ(ZemRltnOpen(P("ANDERE.DAT").c_str(), "", 0, -1), 2);
  std::vector<std::pair<int32_t, int32_t>> calls;
  // The progress callback is a plain function pointer, so its lambda cannot capture. It reaches
  // the local vector through this static pointer, which is set afresh before the call.
  static std::vector<std::pair<int32_t, int32_t>>* seen;
  seen = &calls;
  testing::CurrentSpecs() = &new_;
  ASSERT_EQ(ZemRltnRestructure(1, "", 0, 2, int16_t(new_.size()), testing::FillSpec, 0,
                               [](int32_t d, int32_t t) -> int16_t {
                                 seen->push_back({d, t});
                                 return 0;
                               }),
            0);
  ASSERT_FALSE(calls.empty());
  // Progress is reported as records done and records in total, from 0 of 30 up to 30 of 30.
  // Returning 0 lets the restructure go on.
  EXPECT_EQ(calls.front(), std::make_pair(0, 30));
  EXPECT_EQ(calls.back(), std::make_pair(30, 30));
  EXPECT_EQ(ZemGetNumRelations(), 2);
  char name[64];
  ZemRltnGetName(1, name, 63, 1);
  EXPECT_STREQ(name, "KUNDEN.DAT");
  TZemTable& t = *Relation(1);
  EXPECT_EQ(t.fieldCount, 4);
  EXPECT_EQ(t.recordCount, 30);
  for (int r = 1; r <= 30; ++r) ExpectNewRecord(1, r);
  // The user index, carried over to the new field numbers.
  int slot = 0;
  // The slots up to implicitIndexes belong to indexes the table makes for itself. The user index
  // is looked up by file name behind them, as its slot number may change.
  for (int s = t.implicitIndexes + 1; s <= t.indexCount; ++s)
    if (IndexSlot(1, s) && IndexSlot(1, s)->fileName == ShortStr("MENGE.IND")) slot = s;
  ASSERT_GT(slot, 0);
  const uint8_t* desc = IndexSlot(1, slot)->description.data();
  // Menge was field 3 and is now field 1, so the key part must have been renumbered; Name is field
  // 2 in both structures.
  EXPECT_EQ(KeyPartAt(desc, 1).FieldNo(), 1);
  EXPECT_FALSE(KeyPartAt(desc, 1).Descending());
  EXPECT_EQ(KeyPartAt(desc, 2).FieldNo(), 2);
  EXPECT_TRUE(KeyPartAt(desc, 2).Descending());
  // The 5 characters asked for in "-Name:5" are stored as a length of 6.
  EXPECT_EQ(KeyPartAt(desc, 2).length, 6);
  Append(1, {{2, "Neuer"}});
  // The counter goes on behind the 30 values carried over and does not start at 1 again.
  EXPECT_EQ(Text(1, 31, 3), "31");
  // No temporary file is left.
  for (auto& e : fs::directory_iterator(dir_.path()))
    EXPECT_NE(e.path().filename().string()[0], '~') << e.path();
}

TEST_F(RestructureTest, Refusals) {
  MakeFilled(3);
  testing::CurrentSpecs() = &new_;
  EXPECT_EQ(ZemRltnRestructure(5, "", 0, 2, 4, testing::FillSpec, 0, nullptr), -21);
  EXPECT_EQ(LastError(), -1);
  // 15 is the full set of rights used here and 7 lacks the bit of value 8, without which a
  // restructure is refused. The full set is put back afterwards, or the later refusals would all
  // come from here.
  Relation(1)->rights = 7;
  EXPECT_EQ(ZemRltnRestructure(1, "", 0, 2, 4, testing::FillSpec, 0, nullptr), -21);
  EXPECT_EQ(LastError(), -66);
  Relation(1)->rights = 15;
  std::vector<Spec> bad = {{9, "Nr", 1, 0, "Fehlt"}};
  testing::CurrentSpecs() = &bad;
  EXPECT_EQ(ZemRltnRestructure(1, "", 0, 2, 1, testing::FillSpec, 0, nullptr), -18);
  // Another restructure holds the temporary name (a table differing only in
  // its first character).
  int fd = -1;
  // The temporary name is the table name with its first character replaced by "~". KUNDEN and any
  // other name ending in UNDEN therefore share ~UNDEN.RST, and the lock on its first byte keeps
  // two restructures apart.
  ASSERT_EQ(platform::OpenShared(P("~UNDEN.RST"), platform::FileAccess::kReadWrite,
                                 platform::FileShare::kDenyNone, true, false, &fd),
            0);
  ASSERT_EQ(platform::LockRange(fd, 0, 1, true), 0);
  EXPECT_EQ(ZemRltnRestructure(1, "", 0, 2, 4, testing::FillSpec, 0, nullptr), -21);
  EXPECT_EQ(LastError(), -103);
  platform::CloseFile(fd);
  // Stopped by the host: the table as it was.
  testing::CurrentSpecs() = &new_;
  // A progress callback that returns something other than 0 stops the restructure.
  EXPECT_EQ(ZemRltnRestructure(1, "", 0, 2, 4, testing::FillSpec, 0,
                               [](int32_t, int32_t) -> int16_t { return 1; }),
            -21);
  EXPECT_EQ(Relation(1)->fieldCount, 4);
  EXPECT_EQ(Text(1, 2, 2), "Name2");
}

TEST_F(RestructureTest, AnotherStationHoldingTheTableRefuses) {
  ApplyNetParams(4711, ShortStr("ich"), ShortStr(dir_.path()), ShortStr(), ShortStr());
  MakeFilled(2);
  // The other station is a process of its own, with station number 4712 against 4711 here, so the
  // two meet through the files and their locks and share no engine state.
  testing::StationProcess other;
  ASSERT_TRUE(other.Running());
  ASSERT_EQ(other.Ask("params 4712 du " + dir_.path()), "ok");
  ASSERT_EQ(other.Ask("relopen " + dir_.path() + " KUNDEN.DAT"), "1 0");
  testing::CurrentSpecs() = &new_;
  EXPECT_EQ(ZemRltnRestructure(1, "", 0, 2, 4, testing::FillSpec, 0, nullptr), -21);
  EXPECT_EQ(LastError(), -103);
  ASSERT_EQ(other.Ask("relclose 1"), "ok");
  // The same call succeeds once the other station has closed the table, so the refusal left
  // nothing behind that would block a second try.
  EXPECT_EQ(ZemRltnRestructure(1, "", 0, 2, 4, testing::FillSpec, 0, nullptr), 0);
  ExpectNewRecord(1, 2);
}

TEST_F(RestructureTest, FailuresAtEveryStepLoseNothing) {
  using K = platform::FaultyOsFiles;
  for (K::Kind kind : {K::kRename, K::kUnlink, K::kPwrite}) {
    // Fails the nth call of one kind, with n growing from 1, so that the fault visits the steps
    // one after another without the test knowing how many there are.
    for (int n = 1;; ++n) {
      TempDir fresh;
      // P() works on dir_, so the swap gives this round an empty folder. The swap back at the end
      // leaves that folder in fresh, which removes it when the round ends.
      std::swap(dir_, fresh);
      // Drops the state of the round before, so that the table gets handle 1 again.
      ResetEngineContext();
      MakeFilled(5);
      int16_t result;
      int calls;
      {
        // Active during the restructure alone: filling the table before and checking it afterwards
        // must work on files without faults.
        platform::FaultyOsFiles faulty;
        platform::ScopedOsFiles scoped(&faulty);
        faulty.FailNth(kind, n, EIO);
        testing::CurrentSpecs() = &new_;
        result = ZemRltnRestructure(1, "", 0, 2, 4, testing::FillSpec, 0, nullptr);
        calls = faulty.Calls(kind);
      }
      ZemRltnCloseAll();
      int h = ZemRltnOpen(P("KUNDEN.DAT").c_str(), "", 0, -1);
      ASSERT_EQ(h, 1) << kind << " " << n << " result " << result;
      TZemTable& t = *Relation(h);
      ASSERT_EQ(t.recordCount, 5) << kind << " " << n;
      // Both structures have four fields, so the type of the first one decides: a float means the
      // new table, an auto number the old one. Either is accepted, but it has to be complete.
      if (t.fieldCount == 4 && t.Field(1).TypeCode() == kFieldFloat) {
        for (int r = 1; r <= 5; ++r) ExpectNewRecord(h, r);
      } else {
        ASSERT_EQ(t.Field(1).TypeCode(), kFieldAutoNumber) << kind << " " << n;
        for (int r = 1; r <= 5; ++r) EXPECT_EQ(Text(h, r, 2), "Name" + std::to_string(r));
      }
      ZemRltnCloseAll();
      std::swap(dir_, fresh);
      if (calls < n) break;  // the fault was never reached: every step has been tried
      // Ends the test with a failure if the number of calls should keep growing with n.
      ASSERT_LT(n, 400);
    }
  }
}

// Each lock call of a restructure fails in turn: a restructure that answers 0
// has carried its user index over; one whose index is not made again answers
// it (-110 when its lock gave way, -16 when its file was not made) and names
// the index (error 4), with the table restructured.
TEST_F(RestructureTest, CarriedIndexNotMadeAgainIsAnswered) {
  int missed = 0;
  for (int n = 1;; ++n) {
    SCOPED_TRACE("lock call " + std::to_string(n));
    TempDir fresh;
    std::swap(dir_, fresh);
    ResetEngineContext();
    ApplyNetParams(4711, ShortStr("ich"), ShortStr(dir_.path()), ShortStr(), ShortStr());
    Ctx().net.lockFreeReads = false;
    MakeFilled(5);
    testing::CurrentSpecs() = &new_;
    bool fired = false;
    const int16_t answer = testing::WithLockCallFailing(
        n, fired, [] { return ZemRltnRestructure(1, "", 0, 2, 4, testing::FillSpec, 0, nullptr); });
    bool carried = false;
    // The relation can be missing here: if the new table could not be opened again, handle 1 is
    // empty and no index counts as carried.
    if (TZemTable* t = Relation(1))
      for (int s = t->implicitIndexes + 1; s <= t->indexCount; ++s)
        if (IndexSlot(1, s) && IndexSlot(1, s)->fileName == ShortStr("MENGE.IND")) carried = true;
    if (answer == 0) {
      EXPECT_TRUE(carried);
    } else if (answer == -kNetLockingError || answer == -16) {
      ++missed;
      EXPECT_TRUE(fired);
      EXPECT_FALSE(carried);
      char text[256] = {};
      // The answer tells why the index is missing, the last error tells which one, so a host can
      // make it again.
      EXPECT_EQ(ZemGetLastError(text, 255), -4);
      EXPECT_NE(std::strstr(text, "MENGE.IND"), nullptr) << text;
      ExpectNewRecord(1, 5);
    } else {
      // Refused, the old files not replaced, or the new table not opened.
      EXPECT_TRUE(answer == -21 || answer == -20 || answer == -17) << answer;
    }
    ZemRltnCloseAll();
    std::swap(dir_, fresh);
    // Also stops after the first failed check, so that one defect is not reported again for each
    // further lock call.
    if (!fired || HasFailure()) break;
    ASSERT_LT(n, 400);
  }
  // Without this the test would pass even if no fault had ever hit the making of the index.
  EXPECT_GT(missed, 0) << "no carried index failed";
}

// The machine stops at each file call of a restructure in turn (every later
// call fails, writes not synced are lost): the next open finds the old or the
// new table whole, with its records and sound indexes, and a further
// restructure is not held up by what the stopped one left behind.
TEST_F(RestructureTest, StoppedAtEveryCallLeavesTheOldOrTheNewTable) {
  int olds = 0, news = 0;
  for (int n = 1;; ++n) {
    SCOPED_TRACE("stopped at call " + std::to_string(n));
    TempDir fresh;
    std::swap(dir_, fresh);
    ResetEngineContext();
    MakeFilled(5);
    int calls;
    {
      platform::FaultyOsFiles faulty;
      platform::ScopedOsFiles scoped(&faulty);
      faulty.StopAt(n);
      testing::CurrentSpecs() = &new_;
      // The answer is ignored, since after a stop at an arbitrary call it may be anything. What
      // counts is what the next open finds on disk.
      ZemRltnRestructure(1, "", 0, 2, 4, testing::FillSpec, 0, nullptr);
      // Read before the tables are closed, because closing makes file calls of its own and the
      // loop ends by comparing this number with n.
      calls = faulty.Calls(platform::FaultyOsFiles::kAny);
      // Keeps the machine stopped while the tables are closed, also when the restructure ran to
      // its end. Otherwise the close could still write something that a real stop would have lost.
      faulty.StopAt(1);
      ZemRltnCloseAll();
      faulty.DropUnsyncedWrites();
    }
    // The next open must depend on the files alone, as after a restart, and not on tables or
    // caches still in memory.
    ResetEngineContext();
    int h = ZemRltnOpen(P("KUNDEN.DAT").c_str(), "", 0, -1);
    ASSERT_EQ(h, 1) << LastError();
    TZemTable& t = *Relation(h);
    ASSERT_EQ(t.recordCount, 5);
    std::string problem;
    EXPECT_EQ(VerifyTable(h, &problem), kVerifySound) << problem;
    const bool isNew = t.fieldCount == 4 && t.Field(1).TypeCode() == kFieldFloat;
    if (isNew) {
      ++news;
      for (int r = 1; r <= 5; ++r) ExpectNewRecord(h, r);
    } else {
      ++olds;
      ASSERT_EQ(t.Field(1).TypeCode(), kFieldAutoNumber);
      for (int r = 1; r <= 5; ++r) EXPECT_EQ(Text(h, r, 2), "Name" + std::to_string(r));
      testing::CurrentSpecs() = &new_;
      // Whatever the stopped attempt left in the folder must not make this one fail.
      EXPECT_EQ(ZemRltnRestructure(1, "", 0, 2, 4, testing::FillSpec, 0, nullptr), 0);
      ExpectNewRecord(1, 5);
    }
    ZemRltnCloseAll();
    std::swap(dir_, fresh);
    if (calls < n) break;  // the stop was never reached: every call has been tried
    ASSERT_LT(n, 2000);
  }
  // Both outcomes have to occur, or the stops did not reach both sides of the point where the new
  // table replaces the old one.
  EXPECT_GT(olds, 10);
  EXPECT_GT(news, 0);
}

// A renamed n:m field takes its link table along, also while the link table
// is open in this engine (as every open of its table makes it): the links stay
// with the field. Another station using the link table refuses the
// restructure before anything changes.
TEST_F(RltnTest, RestructureMovesTheOpenLinkTableOfARenamedField) {
  std::vector<Spec> ort = {{1, "Name", 20}};
  ASSERT_EQ(Create(P("ORT.DAT"), ort), 0);
  std::vector<Spec> kunden = {{1, "Name", 20}, {12, "Ziele", 0, 0, "ORT"}};
  ASSERT_EQ(Create(P("KUNDEN.DAT"), kunden), 0);
  ApplyNetParams(4711, ShortStr("ich"), ShortStr(dir_.path()), ShortStr(), ShortStr());
  ASSERT_EQ(ZemRltnOpen(P("KUNDEN.DAT").c_str(), "", 0, -1), 1);
  // Opening KUNDEN opened ZIELE.REL as well, so it is found by its path without an open of its
  // own, behind handle 1.
  int link = FindOpenRelationByFile(ShortStr(P("ZIELE.REL")));
  ASSERT_GT(link, 1);
  Append(1, {{1, "Berg"}});
  // A link record begins with two 32-bit numbers, the record linked from and the record linked to.
  // The targets are deliberately out of order, so that the checks below also notice links that
  // were sorted or rebuilt.
  for (int32_t target : {3, 1, 2}) {
    TZemTable& l = *Relation(link);
    ClearRecordBuffer(link);
    int32_t pair[2] = {1, target};
    std::memcpy(l.recordBuffer.data(), pair, sizeof pair);
    ASSERT_EQ(AppendRelationRecord(link, true, 0), 0);
  }
  auto links = [&](int h) {
    std::vector<int32_t> out;
    for (int32_t r = 1; r <= Relation(h)->recordCount; ++r) {
      Relation(h)->currentRecord = r;
      EXPECT_EQ(ReadCurrentRecord(h), 0);
      int32_t pair[2];
      std::memcpy(pair, Relation(h)->recordBuffer.data(), sizeof pair);
      out.push_back(pair[1]);
    }
    return out;
  };
  const std::vector<int32_t> before = links(link);
  ASSERT_EQ(before, (std::vector<int32_t>{3, 1, 2}));
  // Old field 2, Ziele, becomes Orte: the number ties the two together, and so the link table has
  // to follow under the new name.
  std::vector<Spec> renamed = {{1, "Name", 20, 0, "", "", 1}, {12, "Orte", 0, 0, "ORT", "", 2}};
  testing::CurrentSpecs() = &renamed;

  // Another station holds the link table: refused, nothing changed.
  {
    testing::StationProcess other;
    ASSERT_TRUE(other.Running());
    ASSERT_EQ(other.Ask("params 4712 du " + dir_.path()), "ok");
    ASSERT_EQ(other.Ask("relopen " + dir_.path() + " ZIELE.REL"), "1 0");
    EXPECT_EQ(ZemRltnRestructure(1, "", 0, 2, 2, testing::FillSpec, 0, nullptr), -21);
    EXPECT_EQ(LastError(), -103);
    EXPECT_TRUE(Has("ZIELE.REL"));
    EXPECT_FALSE(Has("ORTE.REL"));
    // The handle is looked up again and the records are read, which shows that the refused call
    // left the link table open and usable.
    EXPECT_EQ(links(FindOpenRelationByFile(ShortStr(P("ZIELE.REL")))), before);
    ASSERT_EQ(other.Ask("relclose 1"), "ok");
  }

  ASSERT_EQ(ZemRltnRestructure(1, "", 0, 2, 2, testing::FillSpec, 0, nullptr), 0);
  EXPECT_FALSE(Has("ZIELE.REL"));
  ASSERT_TRUE(Has("ORTE.REL"));
  int moved = FindOpenRelationByFile(ShortStr(P("ORTE.REL")));
  EXPECT_EQ(moved, link);  // in its own slot again
  // FindOpenRelationByFile answers 0 for a file that is not open, so the old name must be gone
  // from the open tables as well as from the folder.
  EXPECT_EQ(FindOpenRelationByFile(ShortStr(P("ZIELE.REL"))), 0);
  EXPECT_EQ(links(moved), before);
  ASSERT_EQ(ZemRltnCloseAll(), 0);
  // Reopened from disk, the table must lead to ORTE.REL by itself, which shows that the new name
  // was stored and not just kept in memory.
  ASSERT_EQ(ZemRltnOpen(P("KUNDEN.DAT").c_str(), "", 0, -1), 1);
  EXPECT_EQ(links(FindOpenRelationByFile(ShortStr(P("ORTE.REL")))), before);
}

TEST_F(RltnTest, RecordCopiedByFieldNames) {
  std::vector<Spec> from = {
      {9, "Nr", 7, 0, "Name"}, {1, "Name", 10}, {2, "Menge"}, {7, "Notiz"}, {3, "Nur hier", 1}};
  // Same names at other positions and with other types: Menge goes from integer to float, Name
  // from string to memo, Nr from auto number to string. Datum has no counterpart and stays empty,
  // and "Nur hier" has no place to go.
  std::vector<Spec> to = {{3, "Menge", 2}, {7, "Name"}, {1, "Nr", 5}, {6, "Datum"}};
  ASSERT_EQ(Create(P("A.DAT"), from), 0);
  ASSERT_EQ(Create(P("B.DAT"), to), 0);
  ASSERT_EQ(ZemRltnOpen(P("A.DAT").c_str(), "", 0, -1), 1);
  ASSERT_EQ(ZemRltnOpen(P("B.DAT").c_str(), "", 0, -1), 2);
  Append(1, {{2, "Meier"}, {3, "12"}});
  // Called to load record 1 into the buffer of A, from which the copy is taken; the text returned
  // is not needed.
  Text(1, 1, 2);
  ASSERT_NE(Ctx().eval.procs.copyRecordByNames, nullptr);
  // Fills the record buffer of B and appends nothing, so the results are read from that buffer.
  EXPECT_EQ(Ctx().eval.procs.copyRecordByNames(1, 2), 0);
  TZemTable& b = *Relation(2);
  auto text = [&](int n) {
    return std::string(FormatFieldValue(b, n, b.recordBuffer.data(), b.Fields()).view());
  };
  EXPECT_EQ(text(1), "12.00");
  EXPECT_EQ(text(3), "7");  // the auto number, as text
  EXPECT_EQ(text(4), "");
  // The text became a memo of the target.
  TFieldValue memo;
  EXPECT_EQ(GetFieldTyped(2, b.recordBuffer.data(), b.Fields(), b.version, memo), kKindMemo);
  // The text has been given a block in the memo file of B, as a memo field holds a reference and
  // not the characters.
  EXPECT_NE(memo.block, 0);
  // A target handle that is not open is answered with 88 and not with one of the negative codes of
  // the exports.
  EXPECT_EQ(Ctx().eval.procs.copyRecordByNames(1, 9), 88);
}

// ---- other stations ----

TEST_F(RltnTest, RegisterModificationsReplaysOtherStationsAppends) {
  ApplyNetParams(4711, ShortStr("ich"), ShortStr(dir_.path()), ShortStr(), ShortStr());
  testing::StationProcess other;
  ASSERT_TRUE(other.Running());
  ASSERT_EQ(other.Ask("params 4712 du " + dir_.path()), "ok");
  ASSERT_EQ(other.Ask("relopen " + dir_.path() + " NUMMERN.DAT"), "1 0");
  ASSERT_EQ(ZemRltnOpen(P("NUMMERN.DAT").c_str(), "", 0, -1), 1);
  int c = CreateCursor(1);
  ASSERT_GT(c, 0);
  EXPECT_EQ(ZemRegisterModifications(), 0);
  ASSERT_EQ(other.Ask("append 1 eins").substr(0, 2), "0 ");
  // While the engine is marked busy the call answers 0 without taking in the append. The change is
  // not lost: the next call after the mark is cleared reports it.
  Ctx().frame.engineBusy = 1;
  EXPECT_EQ(ZemRegisterModifications(), 0);
  Ctx().frame.engineBusy = 0;
  EXPECT_EQ(ZemRegisterModifications(), 1);
  EXPECT_EQ(Relation(1)->recordCount, 1);
  // A change is reported once; with nothing new since, the answer is 0 again.
  EXPECT_EQ(ZemRegisterModifications(), 0);
  // A second cursor on the relation: still looked at once.
  ASSERT_GT(CreateCursor(1), 0);
  ASSERT_EQ(other.Ask("append 1 zwei").substr(0, 2), "0 ");
  // Two cursors now stand on the relation and the answer is still 1, so one append is not counted
  // once per cursor.
  EXPECT_EQ(ZemRegisterModifications(), 1);
  EXPECT_EQ(Relation(1)->recordCount, 2);
  EXPECT_EQ(other.Ask("relclose 1"), "ok");
}

}  // namespace
}  // namespace zem
