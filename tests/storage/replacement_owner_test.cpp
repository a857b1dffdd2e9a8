// A replacement record (left by a restructure cut short) is carried out at
// the next open only when it and every file that would become the table's
// belong to this user or to the folder's owner; another user's record, or
// one naming another user's files, is set aside as ".RPX" and the table
// stays as it is. The test gives files other owners, which only root may do.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/temp_dir.h"
#include "records_tables.h"

namespace zem {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kOther = 65534, kThird = 65533;

class ReplacementOwnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "giving a file another owner needs root";
    ResetEngineContext();
  }
  void TearDown() override {
    CloseRelationsFrom(1);
    ResetEngineContext();
  }

  // A folder (owned by folderOwner) with LISTE.DAT of the records R1 R2,
  // closed.
  std::string MakeFolder(const std::string& name, uid_t folderOwner) {
    const std::string folder = dir_.File(name);
    fs::create_directories(folder);
    auto layout = testing::MakeTable(2, {{"Name", kFieldString, 20, 20}});
    EXPECT_EQ(testing::CreateTestTable(*layout, folder + "/LISTE.DAT"), 0);
    int16_t error = 0;
    int h = testing::OpenTestTable(folder + "/LISTE.DAT", error);
    EXPECT_EQ(error, 0);
    for (const char* text : {"R1", "R2"}) {
      ClearRecordBuffer(h);
      testing::PutText(h, 1, text);
      EXPECT_EQ(AppendRelationRecord(h, true, 0), 0);
    }
    CloseRelationsFrom(1);
    EXPECT_EQ(chown(folder.c_str(), folderOwner, folderOwner), 0);
    return folder;
  }

  static ino_t Inode(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
  }

  testing::TempDir dir_;
};

TEST_F(ReplacementOwnerTest, OnlyTrustedRecordsAndFilesReplaceTheTable) {
  const uid_t me = geteuid();
  struct Case {
    const char* name;
    uid_t folder, record, file;
    bool applied;
  } cases[] = {
      {"another user's record and file", me, kOther, kOther, false},
      {"my record naming another user's file", me, me, kOther, false},
      {"another user's record naming my file", me, kOther, me, false},
      {"my record and file", me, me, me, true},
      {"the folder owner's record and file", kOther, kOther, kOther, true},
      {"the folder owner's record naming a third user's file", kOther, kOther, kThird, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = MakeFolder("folder" + std::to_string(++n), c.folder);
    // The new table: a copy of the table itself, so that either outcome
    // opens; which file the table is afterwards tells the outcome.
    const std::string table = folder + "/LISTE.DAT", newFile = folder + "/~ISTE.DAT";
    const std::string record = folder + "/~ISTE.RPL", aside = folder + "/~ISTE.RPX";
    fs::copy_file(table, newFile);
    std::ofstream(record, std::ios::binary) << "LISTE.DAT\n~ISTE.DAT\tLISTE.DAT\n";
    ASSERT_EQ(chown(newFile.c_str(), c.file, c.file), 0);
    ASSERT_EQ(chown(record.c_str(), c.record, c.record), 0);
    const ino_t oldTable = Inode(table), replacement = Inode(newFile);

    int16_t error = 0;
    int h = testing::OpenTestTable(table, error);
    ASSERT_EQ(error, 0);
    EXPECT_EQ(Relation(h)->recordCount, 2);
    CloseRelationsFrom(1);

    EXPECT_FALSE(fs::exists(record));
    EXPECT_EQ(Inode(table), c.applied ? replacement : oldTable);
    EXPECT_EQ(fs::exists(newFile), !c.applied);
    EXPECT_EQ(fs::exists(aside), !c.applied);
  }
}

}  // namespace
}  // namespace zem
