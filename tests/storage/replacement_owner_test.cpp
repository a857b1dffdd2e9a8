// A replacement record (left by a restructure cut short) is carried out at
// the next open. In a folder without the sticky bit, where every writer may
// rename the table's files anyway, whoever's record and files are followed.
// In a sticky folder the record and every file that would become the table's
// must belong to this user or to the folder's owner: a record naming another
// user's file is set aside as ".RPX"; another user's record is left to him,
// and the table opens as it is while none of its renames has been made, and
// not at all once some have. A record is carried out only over the table it
// was written for (it bears the table file's modification time) and under no
// other station. The test gives files other owners, which only root may do.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "api/export_tables.h"
#include "base/temp_dir.h"
#include "helpers/needs_root.h"
#include "helpers/station_fixture.h"
#include "records_tables.h"
#include "zemcore.h"

namespace zem {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kOther = 65534, kThird = 65533;

class ReplacementOwnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) ZEM_SKIP_WITHOUT_ROOT("giving a file another owner needs root");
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

  // The record as a restructure writes it for the table: with the table
  // file's modification time.
  static void WriteRecord(const std::string& record, const std::string& table,
                          const std::string& text) {
    std::ofstream(record, std::ios::binary) << text;
    struct stat st;
    ASSERT_EQ(stat(table.c_str(), &st), 0);
    const struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, record.c_str(), times, 0), 0);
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
    WriteRecord(record, table, "LISTE.DAT\n~ISTE.DAT\tLISTE.DAT\n~ISTE.TXT\tLISTE.TXT\n");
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

// Another user's files of the temporary name in a sticky folder while the
// table is open here: his replacement, half done or not begun, or a file he
// left behind. A restructure does not take the temporary name over (erasing
// his files and writing a record of its own); it is refused before anything
// changes, naming what stands in its way.
TEST_F(ReplacementOwnerTest, RestructureLeavesAnotherUsersTemporaryFiles) {
  struct TCase {
    const char* what;
    bool record;    // his record stands
    bool halfDone;  // his new table is in place already
    const char* named;
  } cases[] = {
      {"his half-done replacement", true, true, "~ISTE.RPL"},
      {"his replacement not begun", true, false, "~ISTE.RPL"},
      {"his left-over new table", false, false, "~ISTE.DAT"},
  };
  int n = 0;
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.what);
    const std::string folder = MakeFolder("restructure" + std::to_string(++n), geteuid(), 01777);
    const std::string table = folder + "/LISTE.DAT", text = folder + "/LISTE.TXT";
    const std::string newTable = folder + "/~ISTE.DAT", newText = folder + "/~ISTE.TXT";
    const std::string record = folder + "/~ISTE.RPL";
    const std::string recordText = "LISTE.DAT\n~ISTE.DAT\tLISTE.DAT\n~ISTE.TXT\tLISTE.TXT\n";
    fs::copy_file(table, newTable);
    ASSERT_EQ(ZemRltnOpen(table.c_str(), "", 0, -1), 1);
    std::ofstream(text, std::ios::binary) << "old";
    std::ofstream(newText, std::ios::binary) << "new";
    if (k.record) WriteRecord(record, table, recordText);
    // His new table is in place (his), or still under the temporary name.
    if (k.halfDone) fs::rename(newTable, table);
    for (const std::string& f : {k.halfDone ? table : newTable, newText})
      ASSERT_EQ(chown(f.c_str(), kOther, kOther), 0);
    if (k.record) ASSERT_EQ(chown(record.c_str(), kOther, kOther), 0);

    std::vector<testing::Spec> specs = {{1, "Name", 20, 0, "", "", 1}};
    testing::CurrentSpecs() = &specs;
    EXPECT_EQ(ZemRltnRestructure(1, "", 0, 2, 1, testing::FillSpec, 0, nullptr), -21);
    char message[100] = {};
    EXPECT_EQ(ZemGetLastError(message, 99), -103);
    EXPECT_NE(std::string(message).find(k.named), std::string::npos) << message;
    if (k.record) EXPECT_EQ(testing::TempDir::Read(record), recordText);
    EXPECT_EQ(testing::TempDir::Read(newText), "new");
    EXPECT_EQ(testing::TempDir::Read(text), "old");
    EXPECT_EQ(fs::exists(newTable), !k.halfDone);
    ASSERT_NE(Relation(1), nullptr);
    EXPECT_EQ(Relation(1)->recordCount, 2);
    EXPECT_EQ(ZemRltnCloseAll(), 0);
  }
}

// The owner of a replacement record left alone in a sticky folder (another
// user's record there is left to him) comes back to a table another station
// wrote meanwhile, or while another station still has it open: the record is
// not carried out, the records written meanwhile stay, and a record whose
// table was written since is set aside with a message.
TEST_F(ReplacementOwnerTest, OwnerReturnsAfterAnotherStationWrote) {
  for (bool stillOpen : {false, true}) {
    SCOPED_TRACE(stillOpen ? "the other station still has the table open"
                           : "the other station wrote and closed the table");
    const std::string folder = dir_.File(stillOpen ? "open" : "closed");
    fs::create_directories(folder);
    ASSERT_EQ(chmod(folder.c_str(), 01777), 0);
    auto other = testing::StationSharing(2, dir_.path());
    ASSERT_EQ(other->Ask("relopen " + folder + " LISTE.DAT"), "1 0");
    for (const char* t : {"R1", "R2"})
      ASSERT_EQ(testing::FirstWord(other->Ask(std::string("append 1 ") + t)), "0");
    ASSERT_EQ(other->Ask("relclose 1"), "ok");

    // The owner's restructure was cut short after its record: his new files
    // (copies of the table's) and the record, written for the table as it is.
    std::vector<std::string> files;
    std::string recordText = "LISTE.DAT\n";
    for (const auto& e : fs::directory_iterator(folder)) {
      const std::string name = e.path().filename();
      const std::string ext = e.path().extension();
      if (name.rfind("LISTE.", 0) != 0 || ext == ".NET" || ext == ".MOV") continue;
      fs::copy_file(e.path(), folder + "/~" + name.substr(1));
      files.push_back(folder + "/~" + name.substr(1));
      recordText += "~" + name.substr(1) + "\t" + name + "\n";
    }
    const std::string record = folder + "/~ISTE.RPL";
    WriteRecord(record, folder + "/LISTE.DAT", recordText);
    files.push_back(record);
    auto owners = [&](uid_t uid) {
      for (const std::string& f : files) ASSERT_EQ(chown(f.c_str(), uid, uid), 0);
    };
    // The other station leaves his record to him and appends 4 records.
    owners(kOther);
    ASSERT_EQ(other->Ask("relopen " + folder + " LISTE.DAT"), "1 0");
    for (const char* t : {"A1", "A2", "A3", "A4"})
      ASSERT_EQ(testing::FirstWord(other->Ask(std::string("append 1 ") + t)), "0");
    if (!stillOpen) ASSERT_EQ(other->Ask("relclose 1"), "ok");

    // The owner comes back (the record is his own from here).
    owners(geteuid());
    auto owner = testing::StationSharing(3, dir_.path());
    ASSERT_EQ(owner->Ask("relopen " + folder + " LISTE.DAT"), "1 0");
    EXPECT_EQ(owner->Ask("texts 1"), "6 R1 R2 A1 A2 A3 A4");
    EXPECT_EQ(owner->Ask("check 1"), "0 ");
    const std::string message = owner->Ask("lasterror");
    EXPECT_NE(message.find("~ISTE.RPX"), std::string::npos) << message;
    EXPECT_FALSE(fs::exists(record));
    EXPECT_TRUE(fs::exists(folder + "/~ISTE.RPX"));
    if (stillOpen) {
      // Both go on with one table.
      ASSERT_EQ(testing::FirstWord(other->Ask("append 1 A5")), "0");
      ASSERT_EQ(testing::FirstWord(owner->Ask("append 1 B1")), "0");
      EXPECT_EQ(other->Ask("texts 1"), "8 R1 R2 A1 A2 A3 A4 A5 B1");
      ASSERT_EQ(other->Ask("relclose 1"), "ok");
    }
    ASSERT_EQ(owner->Ask("relclose 1"), "ok");
    ASSERT_EQ(owner->Ask("relopen " + folder + " LISTE.DAT"), "1 0");
    EXPECT_EQ(testing::Words(owner->Ask("texts 1")).front(), stillOpen ? "8" : "6");
    EXPECT_EQ(owner->Ask("check 1"), "0 ");
    ASSERT_EQ(owner->Ask("relclose 1"), "ok");
  }
}

// While another station has the table open, a record written for the table
// as it is waits: the owner opens the table as it is, and the record is
// carried out once no other station has the table open.
TEST_F(ReplacementOwnerTest, NotCarriedOutWhileAnotherStationHasTheTable) {
  const std::string folder = dir_.File("waits");
  fs::create_directories(folder);
  auto other = testing::StationSharing(2, dir_.path());
  ASSERT_EQ(other->Ask("relopen " + folder + " LISTE.DAT"), "1 0");
  for (const char* t : {"R1", "R2"})
    ASSERT_EQ(testing::FirstWord(other->Ask(std::string("append 1 ") + t)), "0");
  ASSERT_EQ(other->Ask("relclose 1"), "ok");
  // The new table: the table's files with one record more.
  ASSERT_EQ(other->Ask("relopen " + folder + " LISTE.DAT"), "1 0");
  ASSERT_EQ(testing::FirstWord(other->Ask("append 1 NEU")), "0");
  ASSERT_EQ(other->Ask("relclose 1"), "ok");
  std::string recordText = "LISTE.DAT\n";
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename();
    const std::string ext = e.path().extension();
    if (name.rfind("LISTE.", 0) != 0 || ext == ".NET" || ext == ".MOV") continue;
    names.push_back(name);
  }
  for (const std::string& name : names) {
    fs::copy_file(folder + "/" + name, folder + "/~" + name.substr(1));
    recordText += "~" + name.substr(1) + "\t" + name + "\n";
  }
  // The table itself without it.
  ASSERT_EQ(other->Ask("relopen " + folder + " LISTE.DAT"), "1 0");
  ASSERT_EQ(other->Ask("erase 1 3").substr(0, 1), "0");
  ASSERT_EQ(other->Ask("texts 1"), "2 R1 R2");
  const std::string record = folder + "/~ISTE.RPL";
  WriteRecord(record, folder + "/LISTE.DAT", recordText);

  // The other station still has the table open.
  auto owner = testing::StationSharing(3, dir_.path());
  ASSERT_EQ(owner->Ask("relopen " + folder + " LISTE.DAT"), "1 0");
  EXPECT_EQ(owner->Ask("texts 1"), "2 R1 R2");
  EXPECT_TRUE(fs::exists(record));
  ASSERT_EQ(owner->Ask("relclose 1"), "ok");
  ASSERT_EQ(other->Ask("relclose 1"), "ok");
  // Now nobody has: the record is carried out.
  ASSERT_EQ(owner->Ask("relopen " + folder + " LISTE.DAT"), "1 0");
  EXPECT_EQ(owner->Ask("texts 1"), "3 R1 R2 NEU");
  EXPECT_EQ(owner->Ask("check 1"), "0 ");
  EXPECT_FALSE(fs::exists(record));
  ASSERT_EQ(owner->Ask("relclose 1"), "ok");
}

// A record written without a stamp of its own (by an older engine), beside a
// stamp left over from another record, is judged by its time alone: over the
// table as it was, it is carried out.
TEST_F(ReplacementOwnerTest, AStampOfAnotherRecordIsNotItsOwn) {
  const std::string folder = MakeFolder("stale", geteuid(), 0775);
  const std::string table = folder + "/LISTE.DAT", newFile = folder + "/~ISTE.DAT";
  fs::copy_file(table, newFile);
  const ino_t replacement = Inode(newFile);
  WriteRecord(folder + "/~ISTE.RPL", table, "LISTE.DAT\n~ISTE.DAT\tLISTE.DAT\n");
  // A stamp that would void it, were it its own.
  std::ofstream(folder + "/~ISTE.RPS", std::ios::binary)
      << "0123456789abcdef\nLISTE.DAT\t1\t0123456789abcdef\n";
  int16_t error = 0;
  int h = testing::OpenTestTable(table, error);
  ASSERT_EQ(error, 0);
  EXPECT_EQ(Relation(h)->recordCount, 2);
  CloseRelationsFrom(1);
  EXPECT_EQ(Inode(table), replacement);
  for (const char* gone : {"/~ISTE.RPL", "/~ISTE.RPS", "/~ISTE.RPX"})
    EXPECT_FALSE(fs::exists(folder + gone)) << gone;
}

// A real restructure killed right after its replacement record; in the
// sticky folder the record is left to its owner, and another station then
// appends or updates a record within the same tick of a clock of one second
// (the files' times are set back to what the record found), or only reads,
// or nobody opens the table. The owner's next open carries the record out
// only over the table as the record found it: what another station wrote
// stays, the record is set aside and named.
TEST_F(ReplacementOwnerTest, RestructureKilledAfterItsRecord) {
  enum Other { kNobody, kReads, kAppends, kUpdates };
  struct TCase {
    const char* what;
    Other other;
    const char* texts;  // what the owner finds
  } cases[] = {
      {"nobody opened the table", kNobody, "2 R1 R2"},
      {"another station only read", kReads, "2 R1 R2"},
      {"another station appended four records", kAppends, "6 R1 R2 A1 A2 A3 A4"},
      {"another station updated a record in place", kUpdates, "2 X1 R2"},
  };
  // The owner's stations are children of this one: their death is told.
  testing::StationProcess server;
  int n = 0;
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.what);
    const std::string folder = dir_.File("killed" + std::to_string(++n));
    fs::create_directories(folder);
    ASSERT_EQ(chmod(folder.c_str(), 01777), 0);
    const std::string table = folder + "/LISTE.DAT", newTable = folder + "/~ISTE.DAT";
    const std::string record = folder + "/~ISTE.RPL", aside = folder + "/~ISTE.RPX";

    server.Ask("fork");
    testing::Share(server, 1, "s1", dir_.path());
    ASSERT_EQ(server.Ask("relopen " + folder + " LISTE.DAT"), "1 0");
    for (const char* t : {"R1", "R2"})
      ASSERT_EQ(testing::FirstWord(server.Ask(std::string("append 1 ") + t)), "0");
    ASSERT_EQ(server.Ask("killatrename 1"), "ok");
    ASSERT_EQ(server.Ask("restructure 1"), "died 9");
    // The record stands, bearing the table's time; nothing is renamed yet.
    ASSERT_TRUE(fs::exists(record));
    ASSERT_TRUE(fs::exists(newTable));
    const ino_t oldInode = Inode(table), newInode = Inode(newTable);
    std::map<std::string, struct timespec> times;
    std::vector<std::string> owners;
    for (const auto& e : fs::directory_iterator(folder)) {
      const std::string name = e.path().filename();
      struct stat st;
      ASSERT_EQ(stat(e.path().c_str(), &st), 0);
      if (name.rfind("LISTE.", 0) == 0) times[e.path()] = st.st_mtim;
      // (The reservation of the temporary name goes with the next open.)
      if (name.rfind("~ISTE.", 0) == 0 && name != "~ISTE.RST") owners.push_back(e.path());
    }
    struct stat recordStat;
    ASSERT_EQ(stat(record.c_str(), &recordStat), 0);
    EXPECT_EQ(recordStat.st_mtim.tv_sec, times[table].tv_sec);
    EXPECT_EQ(recordStat.st_mtim.tv_nsec, times[table].tv_nsec);

    // To the other station the record and the new files are another user's.
    for (const std::string& f : owners) ASSERT_EQ(chown(f.c_str(), kOther, kOther), 0);
    if (k.other != kNobody) {
      auto other = testing::StationSharing(2, dir_.path());
      ASSERT_EQ(other->Ask("relopen " + folder + " LISTE.DAT"), "1 0");
      EXPECT_EQ(other->Ask("texts 1"), "2 R1 R2");
      if (k.other == kAppends)
        for (const char* t : {"A1", "A2", "A3", "A4"})
          ASSERT_EQ(testing::FirstWord(other->Ask(std::string("append 1 ") + t)), "0");
      if (k.other == kUpdates) {
        ASSERT_EQ(other->Ask("goto 1 1"), "0 R1");
        ASSERT_EQ(other->Ask("update 1 X1"), "0");
      }
      ASSERT_EQ(other->Ask("relclose 1"), "ok");
    }
    // On a clock of one second all of it fell within the record's tick.
    for (const auto& [path, time] : times) {
      const struct timespec set[2] = {{0, UTIME_OMIT}, time};
      ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), set, 0), 0);
    }

    // The owner comes back.
    for (const std::string& f : owners) ASSERT_EQ(chown(f.c_str(), geteuid(), geteuid()), 0);
    auto owner = testing::StationSharing(3, dir_.path());
    ASSERT_EQ(owner->Ask("relopen " + folder + " LISTE.DAT"), "1 0");
    EXPECT_EQ(owner->Ask("texts 1"), k.texts);
    EXPECT_EQ(owner->Ask("check 1"), "0 ");
    const bool carriedOut = k.other == kNobody || k.other == kReads;
    EXPECT_FALSE(fs::exists(record));
    EXPECT_EQ(fs::exists(aside), !carriedOut);
    EXPECT_EQ(Inode(table), carriedOut ? newInode : oldInode);
    if (!carriedOut) {
      const std::string message = owner->Ask("lasterror");
      EXPECT_NE(message.find("~ISTE.RPX"), std::string::npos) << message;
    }
    ASSERT_EQ(owner->Ask("relclose 1"), "ok");
  }
}

}  // namespace
}  // namespace zem
