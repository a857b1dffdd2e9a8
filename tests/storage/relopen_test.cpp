/*
 * Creates, opens, closes and deletes table files in a temporary directory and checks both the
 * engine's in-memory state and the bytes left on disk. A test makes a table, opens it by path to
 * get a handle and an error code, and looks at the open table through Relation(handle). A handle
 * of 0 means the open failed and the code says why. Tests that read, cut or patch the file
 * directly mostly close the table first and reopen it afterwards, so the second open has to work
 * from the disk alone. Open tables, pool files and locks are counted in shared engine state, so
 * failed opens are checked for leftovers there too.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>

#include "../base/temp_dir.h"
#include "engine/base/fileutil.h"
#include "engine/storage/netlock.h"
#include "platform/osfiles.h"
#include "records_tables.h"
#include "table_fixture.h"

namespace zem {
namespace {

using testing::TempDir;

class RelOpenTest : public testing::TableTest {
 protected:
  // Leaves the table closed, so the caller's first open gets handle 1. A failed creation is only a
  // non-fatal expectation: the path is still returned and the test goes on to its open.
  std::string Kunden(const std::string& password = "", int32_t key = 0, int16_t version = 2) {
    auto t = testing::KundenLayout(version);
    std::string path = dir_.File("KUNDEN.DAT");
    EXPECT_EQ(testing::CreateTestTable(*t, path, password, key), 0);
    return path;
  }
  // Only regular files are listed, so subdirectories do not show up. The set makes comparisons
  // independent of the order in which the directory is read.
  std::set<std::string> Files(const std::string& sub = "") const {
    std::set<std::string> s;
    for (auto& e : std::filesystem::directory_iterator(dir_.File(sub)))
      if (e.is_regular_file()) s.insert(e.path().filename().string());
    return s;
  }
};

TEST_F(RelOpenTest, OpensAndClosesACreatedTable) {
  std::string path = Kunden("geheim");
  int16_t error = 0;
  int h = testing::OpenTestTable(path, error, "geheim");
  ASSERT_EQ(error, 0);
  ASSERT_EQ(h, 1);
  TZemTable& t = *Relation(h);
  EXPECT_EQ(t.fieldCount, 4);
  EXPECT_EQ(t.recordCount, 0);
  EXPECT_EQ(t.hasAutoNumber, 1);
  EXPECT_EQ(t.autoNumberField, 1);
  EXPECT_EQ(t.hasMemos, 1);
  EXPECT_EQ(t.memoLinkSize, 4);
  EXPECT_EQ(t.idIndex, 1);
  EXPECT_GE(t.indexCount, 1);
  // As many records as fit in 32767 bytes, but at most 2000: a record of 100 bytes gives 327
  // slots, while one of 16 bytes would give 2047 and is capped.
  EXPECT_EQ(t.cacheSlots, std::min(32767 / t.recordLength, 2000));
  EXPECT_TRUE(t.memoFile && t.memoFile->registered);
  EXPECT_EQ(FindFieldByName(h, "Ort"), 3);
  CloseRelationsFrom(1);
  EXPECT_EQ(OpenRelationCount(), 0);
  // Nothing stays open: the table can be erased and created again.
  EXPECT_EQ(Ctx().pool.registeredPoolFiles, 0);
}

TEST_F(RelOpenTest, WrongPasswordGives38WithTheTablesPath) {
  std::string path = Kunden("geheim");
  // No password, a difference in case only, and the right password with one character more: the
  // comparison must respect case and length.
  for (const char* wrong : {"", "Geheim", "geheim1"}) {
    int16_t error = 0;
    EXPECT_EQ(testing::OpenTestTable(path, error, wrong), 0) << wrong;
    EXPECT_EQ(error, 38);
    std::string text = testing::LastErrorText();
    EXPECT_NE(text.find("Falscher Code"), std::string::npos) << text;
    EXPECT_NE(text.find(dir_.path()), std::string::npos) << text;
    EXPECT_NE(text.find("KUNDEN.DAT"), std::string::npos) << text;
    EXPECT_EQ(OpenRelationCount(), 0);
  }
  // Each refused open had to get at the file before it could judge the password, so none of them
  // may leave it registered in the pool.
  EXPECT_EQ(Ctx().pool.registeredPoolFiles, 0);
}

TEST_F(RelOpenTest, TheSameFileCannotBeOpenedTwice) {
  std::string path = Kunden();
  // The directory stays empty; it must exist because the system resolves "sub/../KUNDEN.DAT" only
  // through a real "sub".
  mkdir(dir_.File("sub").c_str(), 0700);
  ASSERT_EQ(symlink(path.c_str(), dir_.File("LINK.DAT").c_str()), 0);
  int16_t error = 0;
  ASSERT_EQ(testing::OpenTestTable(path, error), 1);
  // Four spellings of one file: the same path, a detour through a subdirectory, another letter
  // case and a symbolic link. Comparing path strings would catch only the first.
  for (std::string other :
       {path, dir_.File("sub/../KUNDEN.DAT"), dir_.File("kunden.dat"), dir_.File("LINK.DAT")}) {
    EXPECT_EQ(testing::OpenTestTable(other, error), 0) << other;
    EXPECT_EQ(error, 35) << other;
    // The literal is split because a hex escape takes every hex digit that follows: unsplit, the
    // two letters f of "ffnet" would become part of \xF6.
    EXPECT_NE(testing::LastErrorText().find("Tabelle bereits ge\xF6"
                                            "ffnet"),
              std::string::npos);
    EXPECT_EQ(OpenRelationCount(), 1);
  }
}

TEST_F(RelOpenTest, MissingFileGives37AndAHandleAbove62Gives94) {
  int16_t error = 0;
  EXPECT_EQ(testing::OpenTestTable(dir_.File("FEHLT.DAT"), error), 0);
  EXPECT_EQ(error, 37);
  // The file is missing as well, yet the result is 94 and not 37: the handle's range is checked
  // before the file is looked for.
  EXPECT_EQ(OpenRelation(63, kAllRights, ShortStr(dir_.File("FEHLT.DAT")), ShortStr(), 0), 94);
}

TEST_F(RelOpenTest, VersionOneTableKeepsOemTextsAndOldPictureFieldsBecomeStrings) {
  auto layout = testing::MakeTable(1, {{"Name", kFieldString, 20, 20},
                                       {"Bild", kFieldPicture, 20, 20},
                                       {"Wert", kFieldFloat, 5, 0x82}});
  std::string path = dir_.File("ALT.DAT");
  ASSERT_EQ(testing::CreateTestTable(*layout, path), 0);
  int16_t error = 0;
  int h = testing::OpenTestTable(path, error);
  ASSERT_EQ(error, 0);
  TZemTable& t = *Relation(h);
  EXPECT_EQ(t.version, 1);
  EXPECT_EQ(t.Field(2).TypeCode(), kFieldString);
  EXPECT_EQ(t.hasBlobs, 0);
  ClearRecordBuffer(h);
  testing::PutText(h, 1, "M\xFCller");
  testing::PutNumber(h, 3, 2.5);
  ASSERT_EQ(AppendRelationRecord(h, true, 0), 0);
  // Both lengths are copied while the table is open, because t refers to the relation that the
  // close below gives up.
  int32_t header = t.headerLength;
  int16_t length = t.recordLength;
  CloseRelationsFrom(1);

  // The file holds the OEM text and a 6-byte real.
  std::string bytes = TempDir::Read(path);
  ASSERT_EQ(bytes.size(), size_t(header + length));
  // The record starts with its first field: a length byte of 6, then the six characters. The
  // umlaut is 0xFC in memory and 0x81 in the file, so the text was converted on writing; reading
  // it back below must reverse that.
  EXPECT_EQ(bytes.substr(size_t(header), 7), std::string("\x06M\x81ller"));

  h = testing::OpenTestTable(path, error);
  ASSERT_EQ(error, 0);
  // Setting the record number directly reads record 1 without going through an index.
  Relation(h)->currentRecord = 1;
  ASSERT_EQ(ReadCurrentRecord(h), 0);
  EXPECT_EQ(testing::GetText(h, 1), "M\xFCller");
  TFieldValue v;
  int kind = 0;
  EXPECT_EQ(GetFieldNumeric(3, h, 3, v, kind), 0);
  EXPECT_EQ(kind, kKindNumber);
  EXPECT_DOUBLE_EQ(v.number, 2.5);
}

TEST_F(RelOpenTest, RecordCountBeyondTheFileIsRepairedAtOpen) {
  std::string path = Kunden();
  int16_t error = 0;
  int h = testing::OpenTestTable(path, error);
  for (const char* name : {"Anna", "Bernd", "Clara"}) ASSERT_EQ(testing::AppendKunde(h, name), 0);
  int32_t header = Relation(h)->headerLength;
  int16_t length = Relation(h)->recordLength;
  CloseRelationsFrom(1);
  // Half of record 3 is lost.
  ASSERT_EQ(truncate(path.c_str(), header + 2 * length + length / 2), 0);
  // The header still says 3, but only two whole records and a half follow it. With a header of 100
  // bytes and records of 40, the file has 200 bytes, and 100 / 40 leaves 2 complete records.
  h = testing::OpenTestTable(path, error);
  ASSERT_EQ(error, 0);
  EXPECT_EQ(Relation(h)->recordCount, 2);
  // The file is read while the table is still open, so the corrected count, a 32-bit number at
  // offset 6, must have been written during the open and not at the close.
  std::string bytes = TempDir::Read(path);
  EXPECT_EQ(LoadI32(reinterpret_cast<const uint8_t*>(bytes.data()) + 6), 2);
  EXPECT_EQ(testing::NamesInRecordOrder(h), (std::vector<std::string>{"Anna", "Bernd"}));
}

TEST_F(RelOpenTest, WrongFileKeyGives38OnceTheTableHasRecords) {
  std::string path = Kunden("", 0x5EC2E7);
  int16_t error = 0;
  // An empty table cannot tell the key.
  int h = testing::OpenTestTable(path, error, "", 1234);
  ASSERT_EQ(error, 0);
  CloseRelationsFrom(1);
  // The open with key 1234 must not have altered the empty table: its real key still has to work
  // for the records added now.
  h = testing::OpenTestTable(path, error, "", 0x5EC2E7);
  ASSERT_EQ(error, 0);
  for (const char* name : {"Anna Albrecht", "Bernd Brandt"})
    ASSERT_EQ(testing::AppendKunde(h, name), 0);
  CloseRelationsFrom(1);
  EXPECT_EQ(testing::OpenTestTable(path, error, "", 1234), 0);
  EXPECT_EQ(error, 38);
  // The refused open must leave the records as they were, still readable with the right key.
  h = testing::OpenTestTable(path, error, "", 0x5EC2E7);
  ASSERT_EQ(error, 0);
  EXPECT_EQ(testing::NamesInRecordOrder(h),
            (std::vector<std::string>{"Anna Albrecht", "Bernd Brandt"}));
}

TEST_F(RelOpenTest, FailedSharedOpenLeavesNoStationBehind) {
  ApplyNetParams(7, ShortStr("anna"), ShortStr(dir_.path()), ShortStr(), ShortStr());
  std::string path = Kunden("geheim");
  int16_t error = 0;
  EXPECT_EQ(testing::OpenTestTable(path, error, "falsch"), 0);
  EXPECT_EQ(error, 38);
  // Neither the station file nor a read lock may outlive the failed open.
  EXPECT_EQ(Files().count("KUNDEN.NET"), 0u);
  EXPECT_EQ(Ctx().net.readLocks, 0u);
  int h = testing::OpenTestTable(path, error, "geheim");
  ASSERT_EQ(error, 0);
  EXPECT_TRUE(Relation(h)->net.shared);
  // Only this open counts; a station left by the refused attempt would make it 2.
  EXPECT_EQ(NetStationCount(h), 1);
  CloseRelationsFrom(1);
  EXPECT_EQ(Files().count("KUNDEN.NET"), 0u);
  EXPECT_EQ(Files().count("KUNDEN.MOV"), 0u);
}

// Index names in a header are outside input: a name that leaves the table's
// directory neither opens nor erases anything there.
TEST_F(RelOpenTest, IndexNamesLeavingTheDirectoryAreNeverFollowed) {
  // The table lies one level below the victim, so "../VICTIM.IND" leads to a file that exists and
  // would be noticed if it were changed or erased.
  mkdir(dir_.File("tab").c_str(), 0700);
  std::string victim = dir_.Write("VICTIM.IND", "keep me");
  auto layout = testing::MakeTable(2, {{"Name", kFieldString, 20, 20}});
  std::string path = dir_.File("tab/LISTE.DAT");
  ASSERT_EQ(testing::CreateTestTable(*layout, path), 0);
  for (const char* evil : {"../VICTIM.IND", "..\\VICTIM.IND", "/tmp/VICTIM.IND"}) {
    TIndexDirectory d;
    // Names are numbered from 1, so the single entry goes into names[1].
    d.count = 1;
    d.names[1] = ShortStr(evil);
    std::vector<uint8_t> bytes = EncodeIndexDirectory(d, 2);
    {
      // Opening for both input and output keeps the existing contents; output alone would empty
      // the table file. The block ends before the table is opened, so the stream has been flushed
      // and closed by then.
      std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(14);
      f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    int16_t error = 0;
    int h = testing::OpenTestTable(path, error);
    ASSERT_EQ(error, 0) << evil;
    // The bad entry is dropped and the table still opens, just without that index.
    EXPECT_EQ(Relation(h)->indexCount, 0) << evil;
    CloseRelationsFrom(1);
    EXPECT_EQ(TempDir::Read(victim), "keep me") << evil;
  }
  int16_t error = 0;
  EXPECT_TRUE(DeleteRelationFiles(ShortStr(path), ShortStr(), 0, error, 0, nullptr, 1));
  EXPECT_EQ(TempDir::Read(victim), "keep me");
  EXPECT_TRUE(Files("tab").empty());
}

TEST_F(RelOpenTest, DeleteRelationFilesErasesTheTableWithItsCompanions) {
  std::string path = Kunden("pw");
  dir_.Write("ANDERE.DAT", "x");
  int16_t error = 0;
  int h = testing::OpenTestTable(path, error, "pw");
  ASSERT_EQ(error, 0);
  ASSERT_EQ(testing::AppendKunde(h, "Anna"), 0);
  // User indexes are numbered after the implicit ones: with one implicit index, the first user
  // index is number 2.
  ASSERT_EQ(CreateUserIndex(true, h, ShortStr("Ort"), NoProgress, false, ShortStr("ORTE")),
            1 + Relation(h)->implicitIndexes);
  CloseRelationsFrom(1);
  EXPECT_GT(Files().count("ORTE.IND"), 0u);
  EXPECT_FALSE(DeleteRelationFiles(ShortStr(path), ShortStr("falsch"), 0, error, 0, nullptr, 0));
  EXPECT_EQ(error, 38);
  EXPECT_TRUE(DeleteRelationFiles(ShortStr(path), ShortStr("pw"), 0, error, 0, nullptr, 0));
  // ORTE.IND shares no part of its name with KUNDEN.DAT, so erasing files by the table's base name
  // would miss it. The unrelated ANDERE.DAT has to stay.
  EXPECT_EQ(Files(), (std::set<std::string>{"ANDERE.DAT"}));
  EXPECT_EQ(OpenRelationCount(), 0);
  EXPECT_FALSE(DeleteRelationFiles(ShortStr(path), ShortStr("pw"), 0, error, 0, nullptr, 0));
  EXPECT_EQ(error, 37);
}

// A deletion that an exception cuts short while it opens the table (a file
// layer that throws) leaves no relation in its slot and the delete mode off:
// the next open of the table is a whole one, with its indexes.
TEST_F(RelOpenTest, DeletionCutShortLeavesNoHalfOpenedSlot) {
  std::string path = Kunden();
  struct Throwing : platform::OsFiles {
    // Only reads at the start of a file throw; others go to the real implementation. The exception
    // therefore comes while the table is being opened, before anything is erased.
    ssize_t Pread(int fd, void* buf, size_t n, off_t offset) override {
      if (offset == 0) throw std::runtime_error("Lesefehler");
      return OsFiles::Pread(fd, buf, n, offset);
    }
  } throwing;
  int16_t error = 0;
  {
    // The throwing layer is in force only inside this block, so the later open reads the file
    // normally.
    platform::ScopedOsFiles scoped(&throwing);
    EXPECT_THROW(DeleteRelationFiles(ShortStr(path), ShortStr(), 0, error, 0, nullptr, 0),
                 std::runtime_error);
  }
  EXPECT_EQ(Ctx().relOpen.deleteMode, 0);
  EXPECT_EQ(OpenRelationCount(), 0);
  EXPECT_EQ(Ctx().tables.relations[1], nullptr);
  int h = testing::OpenTestTable(path, error);
  ASSERT_EQ(error, 0);
  EXPECT_TRUE(IndexSlot(h, 1) && IndexSlot(h, 1)->open);
}

TEST_F(RelOpenTest, ClosingDropsTemporaryIndexes) {
  std::string path = Kunden();
  int16_t error = 0;
  int h = testing::OpenTestTable(path, error);
  ASSERT_EQ(testing::AppendKunde(h, "Anna", "Bonn"), 0);
  uint8_t desc[kKeyDescriptionSize] = {};
  SetKeyPart(desc, 1, {3, 21, kFieldString});
  int before = Relation(h)->indexCount;
  int slot = FindOrCreateIndexForKey(h, desc, true, true);
  // A slot above the old count shows that a new index was built and no existing one was reused.
  ASSERT_GT(slot, before);
  // The path is fetched now because it is looked up through the open handle, and it is needed
  // again after the close.
  std::string temp = IndexFilePath(h, slot).str();
  ASSERT_NE(temp.find(".$$"), std::string::npos);
  EXPECT_EQ(access(temp.c_str(), F_OK), 0);
  CloseRelationsFrom(1);
  EXPECT_NE(access(temp.c_str(), F_OK), 0);
  h = testing::OpenTestTable(path, error);
  ASSERT_EQ(error, 0);
  // The count is back to its earlier value, so the temporary index is not listed in the reopened
  // table either.
  EXPECT_EQ(Relation(h)->indexCount, before);
}

}  // namespace
}  // namespace zem
