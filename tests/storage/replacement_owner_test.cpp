// A replacement record (left by a restructure cut short) is carried out at
// the next open. In a folder without the sticky bit, where every writer may
// rename the table's files anyway, whoever's record and files are followed.
// In a sticky folder the record and every file that would become the table's
// must belong to this user or to the folder's owner: a record naming another
// user's file is set aside as ".RPX"; another user's record is left to him,
// and the table opens as it is while none of its renames has been made, and
// not at all once some have. The test gives files other owners, which only
// root may do.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "api/export_tables.h"
#include "base/temp_dir.h"
#include "records_tables.h"
#include "zemcore.h"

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

  // A folder (owned by folderOwner, with the mode) with LISTE.DAT of the
  // records R1 R2, closed.
  std::string MakeFolder(const std::string& name, uid_t folderOwner, mode_t mode) {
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
    EXPECT_EQ(chmod(folder.c_str(), mode), 0);
    return folder;
  }

  static ino_t Inode(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
  }

  testing::TempDir dir_;
};

TEST_F(ReplacementOwnerTest, OwnersCountOnlyInStickyFolders) {
  const uid_t me = geteuid();
  constexpr mode_t kShared = 0775, kSticky = 01777;
  enum Outcome { kApplied, kSetAside, kLeftAlone, kRefused };
  struct Case {
    const char* name;
    mode_t mode;
    uid_t folder, record, file;
    bool halfDone;  // the table file is renamed already, the text file not
    Outcome outcome;
    bool newTableGone = false;  // the new table file is gone, not renamed
  } cases[] = {
      {"another user's record and file", kShared, me, kOther, kOther, false, kApplied},
      {"my record naming another user's file", kShared, me, me, kOther, false, kApplied},
      {"another user's half-done replacement", kShared, me, kOther, kOther, true, kApplied},
      {"sticky: another user's record and file", kSticky, me, kOther, kOther, false, kLeftAlone},
      {"sticky: my record naming another user's file", kSticky, me, me, kOther, false, kSetAside},
      {"sticky: another user's record naming my file", kSticky, me, kOther, me, false, kLeftAlone},
      {"sticky: my record and file", kSticky, me, me, me, false, kApplied},
      {"sticky: the folder owner's record and file", kSticky, kOther, kOther, kOther, false,
       kApplied},
      {"sticky: the folder owner's record naming a third user's file", kSticky, kOther, kOther,
       kThird, false, kSetAside},
      {"sticky: another user's half-done replacement", kSticky, me, kOther, kOther, true, kRefused},
      {"sticky: my half-done replacement", kSticky, me, me, me, true, kApplied},
      {"sticky: another user's record whose new table is gone", kSticky, me, kOther, kOther, false,
       kLeftAlone, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = MakeFolder("folder" + std::to_string(++n), c.folder, c.mode);
    // The new table: a copy of the table itself, so that either outcome
    // opens; which file the table is afterwards tells the outcome. A text
    // file beside it is replaced too.
    const std::string table = folder + "/LISTE.DAT", newFile = folder + "/~ISTE.DAT";
    const std::string text = folder + "/LISTE.TXT", newText = folder + "/~ISTE.TXT";
    const std::string record = folder + "/~ISTE.RPL", aside = folder + "/~ISTE.RPX";
    fs::copy_file(table, newFile);
    std::ofstream(text, std::ios::binary) << "old";
    std::ofstream(newText, std::ios::binary) << "new";
    std::ofstream(record, std::ios::binary)
        << "LISTE.DAT\n~ISTE.DAT\tLISTE.DAT\n~ISTE.TXT\tLISTE.TXT\n";
    for (const std::string& f : {newFile, newText}) ASSERT_EQ(chown(f.c_str(), c.file, c.file), 0);
    ASSERT_EQ(chown(record.c_str(), c.record, c.record), 0);
    const ino_t oldTable = Inode(table), replacement = Inode(newFile);
    if (c.halfDone) fs::rename(newFile, table);
    if (c.newTableGone) fs::remove(newFile);

    int16_t error = 0;
    int h = testing::OpenTestTable(table, error);
    if (c.outcome == kRefused) {
      // Half of the table's files are new: nothing is opened, and the
      // error names the replacement that its owner has to finish.
      EXPECT_EQ(h, 0);
      EXPECT_EQ(error, 103);
      const std::string message = testing::LastErrorText();
      EXPECT_NE(message.find("Weitere Anwender im Netz"), std::string::npos) << message;
      EXPECT_NE(message.find("~ISTE.RPL"), std::string::npos) << message;
    } else {
      ASSERT_EQ(error, 0);
      EXPECT_EQ(Relation(h)->recordCount, 2);
    }
    CloseRelationsFrom(1);

    const bool applied = c.outcome == kApplied;
    EXPECT_EQ(fs::exists(record), c.outcome == kLeftAlone || c.outcome == kRefused);
    EXPECT_EQ(fs::exists(aside), c.outcome == kSetAside);
    EXPECT_EQ(Inode(table), applied || c.halfDone ? replacement : oldTable);
    EXPECT_EQ(fs::exists(newFile), !applied && !c.halfDone && !c.newTableGone);
    EXPECT_EQ(testing::TempDir::Read(text), applied ? "new" : "old");
    EXPECT_EQ(fs::exists(newText), !applied);
  }
}

// Another user's replacement, half done, in a sticky folder while the
// table is open here: a restructure does not take its temporary name over
// (erasing his new files and writing a record of its own); it is refused
// before anything changes.
TEST_F(ReplacementOwnerTest, RestructureLeavesAnotherUsersHalfDoneReplacement) {
  const std::string folder = MakeFolder("restructure", geteuid(), 01777);
  const std::string table = folder + "/LISTE.DAT", text = folder + "/LISTE.TXT";
  const std::string newText = folder + "/~ISTE.TXT", record = folder + "/~ISTE.RPL";
  ASSERT_EQ(ZemRltnOpen(table.c_str(), "", 0, -1), 1);
  // His new table is in place (his), his text file is not yet.
  ASSERT_EQ(chown(table.c_str(), kOther, kOther), 0);
  std::ofstream(text, std::ios::binary) << "old";
  std::ofstream(newText, std::ios::binary) << "new";
  std::ofstream(record, std::ios::binary)
      << "LISTE.DAT\n~ISTE.DAT\tLISTE.DAT\n~ISTE.TXT\tLISTE.TXT\n";
  for (const std::string& f : {newText, record}) ASSERT_EQ(chown(f.c_str(), kOther, kOther), 0);

  std::vector<testing::Spec> specs = {{1, "Name", 20, 0, "", "", 1}};
  testing::CurrentSpecs() = &specs;
  EXPECT_EQ(ZemRltnRestructure(1, "", 0, 2, 1, testing::FillSpec, 0, nullptr), -21);
  char message[100] = {};
  EXPECT_EQ(ZemGetLastError(message, 99), -103);
  EXPECT_NE(std::string(message).find("~ISTE.RPL"), std::string::npos) << message;
  EXPECT_EQ(testing::TempDir::Read(record),
            "LISTE.DAT\n~ISTE.DAT\tLISTE.DAT\n~ISTE.TXT\tLISTE.TXT\n");
  EXPECT_EQ(testing::TempDir::Read(newText), "new");
  EXPECT_EQ(testing::TempDir::Read(text), "old");
  EXPECT_FALSE(fs::exists(folder + "/~ISTE.DAT"));
  ASSERT_NE(Relation(1), nullptr);
  EXPECT_EQ(Relation(1)->recordCount, 2);
  EXPECT_EQ(ZemRltnCloseAll(), 0);
}

}  // namespace
}  // namespace zem
