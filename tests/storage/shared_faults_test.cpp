// A shared table meets failing system calls and other users of its folder:
// each station is a separate zem_station process with an engine of its own.
// - The N-th lock call (ENOLCK) or file call (EIO, ENOSPC) of one station
//   fails during an operation: whatever it answers is what the table holds
//   afterwards, for it and for the other station, and neither waits longer
//   than a lock wait takes.
// - Another user plants links and files in the folder: the engine writes
//   nothing through them and the table keeps its records.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/temp_dir.h"
#include "helpers/needs_root.h"
#include "helpers/station_fixture.h"

namespace zem {
namespace {

using testing::AskWithin;
using testing::FirstWord;
using testing::StationProcess;
using testing::StationSharing;
using testing::TempDir;

// One operation on a table of the records R1 R2 R3 R4: the commands run
// before the fault is armed, the command that meets it (its first word is
// the status), the texts the table holds when it succeeded, and what the
// caller does after a failure (a commit that failed leaves the transaction
// open: the caller rolls it back).
struct Operation {
  const char* name;
  std::vector<std::string> before;
  std::string command;
  std::string done;
  std::vector<std::string> onFailure;
};

void PrintTo(const Operation& op, std::ostream* os) {
  *os << op.name;
}

struct Fault {
  const char* kind;
  const char* err;
};

const std::string kUntouched = "4 R1 R2 R3 R4";

// Runs the operation with the n-th call of the fault's kind failing in
// station a, station b beside it, on a table of its own in a folder of the
// shared root. Answers false when the operation made fewer calls than n (the
// loop is done).
bool RunWithFault(StationProcess& a, StationProcess& b, const Operation& op, const Fault& fault,
                  int n, const std::string& root) {
  const std::string dir = root + "/" + fault.kind + "-" + fault.err + "-" + std::to_string(n);
  std::filesystem::create_directories(dir);
  SCOPED_TRACE(std::string(op.name) + " " + fault.kind + " " + fault.err + " call " +
               std::to_string(n));
  EXPECT_EQ(a.Ask("relopen " + dir + " LISTE.DAT"), "1 0");
  for (const char* text : {"R1", "R2", "R3", "R4"})
    EXPECT_EQ(FirstWord(a.Ask(std::string("append 1 ") + text)), "0");
  EXPECT_EQ(b.Ask("relopen " + dir + " LISTE.DAT"), "1 0");
  for (const std::string& c : op.before) EXPECT_NE(a.Ask(c), "?");

  std::string command = op.command;
  if (auto at = command.find("DIR"); at != std::string::npos) command.replace(at, 3, dir);
  EXPECT_EQ(a.Ask("fail " + std::string(fault.kind) + " " + std::to_string(n) + " " + fault.err),
            "ok");
  const std::string answer = AskWithin(a, command);
  const bool fired = a.Ask("fired") == "1";
  const std::string status = FirstWord(answer);
  const bool opening = std::string(op.name) == "open";
  const bool succeeded = opening ? status == "1" : status == "0";
  const std::string expected = succeeded ? op.done : kUntouched;

  // The failing station's next request, then the other station's write
  // lock: neither waits for a lock nobody holds.
  if (!succeeded)
    for (std::string c : op.onFailure) {
      if (auto at = c.find("DIR"); at != std::string::npos) c.replace(at, 3, dir);
      EXPECT_EQ(FirstWord(AskWithin(a, c)), opening ? "1" : "0") << c;
    }
  EXPECT_EQ(AskWithin(a, "texts 1"), expected) << "answered " << answer;
  EXPECT_EQ(FirstWord(AskWithin(b, "lockwrite 1")), "1");
  EXPECT_EQ(AskWithin(b, "unlockwrite 1"), "ok");
  EXPECT_EQ(AskWithin(b, "texts 1"), expected) << "answered " << answer;
  EXPECT_EQ(AskWithin(b, "check 1"), "0 ");
  // The auto-number region is free for it too.
  EXPECT_EQ(FirstWord(AskWithin(b, "append 1 B")), "0");
  // And the failing station can still write.
  EXPECT_EQ(FirstWord(AskWithin(a, "lockwrite 1")), "1");
  EXPECT_EQ(AskWithin(a, "unlockwrite 1"), "ok");
  AskWithin(a, "relclose 1");
  AskWithin(b, "relclose 1");
  return fired;
}

class SharedFaultsTest : public testing::StationParamTest<Operation> {};

TEST_P(SharedFaultsTest, EveryAnswerIsWhatTheTableHoldsAfterAFailedCall) {
  const Operation& op = GetParam();
  for (const Fault& fault :
       {Fault{"lock", "ENOLCK"}, Fault{"write", "EIO"}, Fault{"write", "ENOSPC"}}) {
    auto a = StationSharing(1, dir_.path());
    auto b = StationSharing(2, dir_.path());
    for (int n = 1; n < 400; ++n) {
      const bool fired = RunWithFault(*a, *b, op, fault, n, dir_.path());
      if (HasFailure()) return;
      // Every operation makes calls of each kind: the first one must fail.
      if (n == 1) {
        ASSERT_TRUE(fired) << fault.kind << " " << fault.err << ": the fault never fired";
      }
      if (!fired) break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Operations, SharedFaultsTest,
    ::testing::Values(
        Operation{
            "open", {"relclose 1"}, "relopen DIR LISTE.DAT", kUntouched, {"relopen DIR LISTE.DAT"}},
        Operation{"append", {}, "append 1 NEU", "5 R1 R2 R3 R4 NEU"},
        Operation{"update", {"goto 1 2"}, "update 1 NEU", "4 R1 NEU R3 R4"},
        Operation{"delete", {}, "erase 1 2", "3 R1 R4 R3"},
        Operation{"commit",
                  {"begin 1", "goto 1 3", "update 1 NEU"},
                  "commit 1",
                  "4 R1 R2 NEU R4",
                  {"rollback 1", "commit 1"}}),
    [](const ::testing::TestParamInfo<Operation>& info) { return std::string(info.param.name); });

// Another user who may write the shared folder (as offices share tables)
// plants links to files of this station's user. The test gives each link
// another owner, which only root may do.
class PlantedFilesTest : public testing::StationTest {
 protected:
  void SetUp() override {
    if (geteuid() != 0) ZEM_SKIP_WITHOUT_ROOT("giving a link another owner needs root");
    std::filesystem::create_directories(dir_.File("victim"));
  }

  // A table folder with the records R1 R2 R3, closed.
  std::string MakeFolder(const std::string& name, StationProcess& s) {
    const std::string folder = dir_.File("folder-" + name);
    std::filesystem::create_directories(folder);
    EXPECT_EQ(s.Ask("relopen " + folder + " LISTE.DAT"), "1 0");
    for (const char* text : {"R1", "R2", "R3"})
      EXPECT_EQ(FirstWord(s.Ask(std::string("append 1 ") + text)), "0");
    EXPECT_EQ(s.Ask("relclose 1"), "ok");
    return folder;
  }

  // A file of the victim outside the folder, mode 0400.
  std::string Victim(const std::string& name) {
    const std::string path = dir_.Write("victim/" + name, "bytes of the victim's " + name);
    chmod(path.c_str(), 0400);
    return path;
  }

  // A link at path to target, owned by another user.
  static void Plant(const std::string& target, const std::string& path) {
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    ASSERT_EQ(lchown(path.c_str(), 65534, 65534), 0);
  }

  static void ExpectUntouched(const std::string& victim, const std::string& name) {
    EXPECT_EQ(TempDir::Read(victim), "bytes of the victim's " + name);
    struct stat st;
    ASSERT_EQ(stat(victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0400u);
  }
};

TEST_F(PlantedFilesTest, NoFileOfTheTableIsWrittenThroughALink) {
  auto s = StationSharing(1, dir_.File("folder"));
  for (const char* ext : {".DAT", ".INR", ".ID", ".NET", ".MOV", ".TRA"}) {
    SCOPED_TRACE(ext);
    const std::string folder = MakeFolder(ext + 1, *s);
    const std::string file = folder + "/LISTE" + ext;
    const std::string kept = folder + "/kept";
    const bool existed = std::filesystem::exists(file);
    if (existed) std::filesystem::rename(file, kept);
    const std::string victim = Victim(ext + 1);
    Plant(victim, file);

    // Whatever the open and the append answer, nothing goes through the link.
    const std::string opened = s->Ask("relopen " + folder + " LISTE.DAT");
    if (opened == "1 0") {
      s->Ask("append 1 NEU");
      s->Ask("relclose 1");
    } else {
      const std::string error = s->Ask("lasterror");
      EXPECT_NE(error.find("LISTE"), std::string::npos) << error;
    }
    ExpectUntouched(victim, ext + 1);
    struct stat st;
    ASSERT_EQ(lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));

    // The table keeps its records.
    std::filesystem::remove(file);
    if (existed) std::filesystem::rename(kept, file);
    ASSERT_EQ(s->Ask("relopen " + folder + " LISTE.DAT"), "1 0");
    const std::string texts = s->Ask("texts 1");
    EXPECT_TRUE(texts == "3 R1 R2 R3" || texts == "4 R1 R2 R3 NEU") << texts << " after " << opened;
    EXPECT_EQ(s->Ask("check 1"), "0 ");
    EXPECT_EQ(s->Ask("relclose 1"), "ok");
  }
}

// A replacement record (left by a restructure cut short) that another user
// wrote: a record that is a link, or one that names a link, is set aside
// before anything is renamed or changed, and the open goes on with the
// table as it is.
TEST_F(PlantedFilesTest, ReplacementThroughLinksIsSetAside) {
  auto s = StationSharing(1, dir_.File("folder"));
  const std::string record = "LISTE.DAT\n~ISTE.DAT\tLISTE.DAT\n";
  for (const char* name : {"named", "record"}) {
    SCOPED_TRACE(name);
    const std::string folder = MakeFolder(name, *s);
    const std::string victim = Victim(name);
    if (std::string(name) == "named") {
      // The record names a link to the victim's file as the new table.
      std::ofstream(folder + "/~ISTE.RPL", std::ios::binary) << record;
      Plant(victim, folder + "/~ISTE.DAT");
    } else {
      // The record itself is a link; the file it names is another user's.
      std::ofstream(folder + "/~ISTE.DAT", std::ios::binary) << "not a table";
      const std::string elsewhere = dir_.Write("victim/record.rpl", record);
      Plant(elsewhere, folder + "/~ISTE.RPL");
    }
    EXPECT_EQ(s->Ask("relopen " + folder + " LISTE.DAT"), "1 0");
    EXPECT_EQ(s->Ask("texts 1"), "3 R1 R2 R3");
    EXPECT_EQ(s->Ask("check 1"), "0 ");
    EXPECT_EQ(s->Ask("relclose 1"), "ok");
    ExpectUntouched(victim, name);
    struct stat st;
    EXPECT_NE(lstat((folder + "/~ISTE.RPL").c_str(), &st), 0);
    EXPECT_EQ(lstat((folder + "/~ISTE.RPX").c_str(), &st), 0);
  }
}

}  // namespace
}  // namespace zem
