// The multi-user layer within one station: mode choice by the path lists,
// the station file's byte layout, refused station files, and the errors of
// lock releases.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "base/temp_dir.h"
#include "engine/context.h"
#include "engine/storage/netlock.h"
#include "helpers/net_tables.h"
#include "platform/paths.h"

namespace zem {
namespace {

using testing::TempDir;

// Each test works on its own temporary directory and starts from a reset engine context, because
// the station number, user name, path lists and last error code live in that global context and
// would otherwise carry over into the next test.
class NetLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetEngineContext();
    SetNetTimeScale(10);
    testing::MakeTestTable(dir_.path(), "KUNDEN.DAT", 10);
  }
  void TearDown() override {
    for (int h = 1; h <= OpenRelationCount(); ++h) testing::CloseTestRelation(h);
    ResetEngineContext();
  }
  // The table opens shared because the first path list holds the temporary directory itself, which
  // the table's directory matches, and the station number 1 is not 0. Either condition missing
  // gives an exclusive table or error -107, as the tests below show.
  int OpenShared() {
    ApplyNetParams(1, ShortStr("Anna"), ShortStr(dir_.path()), ShortStr(), ShortStr());
    int h = testing::OpenTestRelation(dir_.path(), "KUNDEN.DAT");
    EXPECT_EQ(NetOpenStationFiles(h), kNetOk);
    return h;
  }
  int16_t LastErrorCode() { return Ctx().common.lastErrorCode; }

  TempDir dir_;
};

// Takes the place of the real directory check, so that the AUTO cases don't depend on the mounts
// of the machine: "/mnt/net/tables/" counts as remote, "/home/tables/" does not.
bool FakeRemote(const std::string& dir) {
  return dir.find("/net/") != std::string::npos;
}

TEST_F(NetLockTest, PathListsChooseTheMode) {
  Ctx().net.isRemoteDirectory = FakeRemote;
  platform::SetDriveMapping('F', "/srv/f");
  // Blank, comma and semicolon all separate items, and an item must match from the start of the
  // directory: "/data" fails on "/srv/data/". Drive letters are mapped before comparing, so
  // "F:\DATA" becomes a prefix of "/srv/f/data/sub/" regardless of case. AUTO needs both allowAuto
  // and a remote directory.
  struct Case {
    const char* list;
    const char* directory;
    bool allowAuto;
    bool matches;
  } cases[] = {
      {"/data", "/DATA/kunden/", false, true},
      {"/srv/other /data", "/data/", false, true},
      {"/srv/other,/data;/x", "/data/", false, true},
      {"/dat", "/data/", false, true},  // an item matches as a prefix
      {"/data", "/srv/data/", false, false},
      {"/\xE4mter", "/\xC4MTER/", false, true},  // German upper case
      {"F:\\DATA", "/srv/f/data/sub/", false, true},
      {"f:\\data", "F:\\Data\\", false, true},
      {"x", "x/", false, false},  // a single character matches nothing
      {"", "/data/", false, false},
      {"auto", "/mnt/net/tables/", true, true},
      {"AUTO", "/home/tables/", true, false},
      {"AUTO", "/mnt/net/tables/", false, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(NetPathListMatches(ShortStr(c.list), ShortStr(c.directory), c.allowAuto), c.matches)
        << c.list << " / " << c.directory;
  // The mapping is held by the platform layer rather than the engine context, so the test takes it
  // back itself.
  platform::ClearDriveMappings();
}

TEST_F(NetLockTest, StationFileLayout) {
  TStationFileHeader h;
  // The bytes of this value all differ, so a wrong byte order shows: it is stored lowest byte
  // first as 4, 3, 2, 1. Likewise 258 becomes 2, 1, 0, 0.
  h.recordCount = 0x01020304;
  h.indexCount = 3;
  h.lockState = -1;
  h.modificationCounter = 258;
  h.stations = 2;
  h.waiting = 1;
  h.upgraders = 1;
  // Regions are stored from index 1: region[1] is byte 13 and region[2] byte 14, the last of the
  // header.
  h.region[2] = 1;
  uint8_t b[kStationHeaderSize];
  EncodeStationHeader(h, b);
  const uint8_t expected[kStationHeaderSize] = {4, 3, 2, 1, 3, 0xFF, 2, 1, 0, 0, 2, 1, 1, 0, 1};
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b), 15),
            std::string(reinterpret_cast<const char*>(expected), 15));
  TStationFileHeader back = DecodeStationHeader(b);
  // The lock state takes one signed byte, so 0xFF must come back as -1, not 255.
  EXPECT_EQ(back.lockState, -1);
  EXPECT_EQ(back.modificationCounter, 258);

  TStationEntry e;
  e.stationId = 7;
  e.user = ShortStr("Maximilian Mustermann");  // 12 characters stored
  e.active = 1;
  e.region = 2;
  e.lock = -1;
  e.alive = 20;
  e.editedRecord = 5;
  uint8_t eb[kStationEntrySize];
  EncodeStationEntry(e, eb);
  EXPECT_EQ(eb[0], 7);
  // The name is a length byte at 4 and a fixed field of 12 characters at 5 to 16, which puts the
  // active byte at 17 however short the name is.
  EXPECT_EQ(eb[4], 12);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(eb + 5), 12), "Maximilian M");
  EXPECT_EQ(eb[17], 1);
  EXPECT_EQ(eb[18], 2);
  EXPECT_EQ(eb[19], 0xFF);
  EXPECT_EQ(eb[20], 20);
  EXPECT_EQ(eb[24], 5);
  EXPECT_EQ(DecodeStationEntry(eb).user, "Maximilian M");
  // Entries count from 1 and follow the header directly: 15 + (2 - 1) * 28 = 43.
  EXPECT_EQ(StationEntryOffset(2), 43);
}

TEST_F(NetLockTest, CompanionNames) {
  TZemTable t;
  t.directory = ShortStr("/d/");
  t.fileName = ShortStr("kunden.dat");
  EXPECT_EQ(StationFileName(t), "/d/KUNDEN.NET");
  EXPECT_EQ(MoveFileName(t), "/d/KUNDEN.MOV");
  // A .rel file gets extensions of its own, so it doesn't share companion files with a table of
  // the same base name.
  t.fileName = ShortStr("Link.rel");
  EXPECT_EQ(StationFileName(t), "/d/LINK.RNT");
  EXPECT_EQ(MoveFileName(t), "/d/LINK.RMV");
}

TEST_F(NetLockTest, SharedTableNeedsAStationId) {
  // The path list matches, so the table would be shared, but station number 0 can't be registered.
  // The refusal comes before a station file is created.
  ApplyNetParams(0, ShortStr("Anna"), ShortStr(dir_.path()), ShortStr(), ShortStr());
  int h = testing::OpenTestRelation(dir_.path(), "KUNDEN.DAT");
  EXPECT_EQ(NetOpenStationFiles(h), kNetFailure);
  EXPECT_EQ(LastErrorCode(), -107);
  EXPECT_FALSE(IsSharedTable(h));
  EXPECT_FALSE(std::ifstream(dir_.File("KUNDEN.NET")).good());
}

TEST_F(NetLockTest, InvalidStationFileIsRefused) {
  // A header and one entry, all zero but for the entry's active byte at 15 + 17 = 32. The header
  // counts no stations, yet the entry is still checked.
  std::string bytes(15 + 28, '\0');
  bytes[15 + 17] = 2;  // active byte out of range
  dir_.Write("KUNDEN.NET", bytes);
  ApplyNetParams(1, ShortStr("Anna"), ShortStr(dir_.path()), ShortStr(), ShortStr());
  int h = testing::OpenTestRelation(dir_.path(), "KUNDEN.DAT");
  EXPECT_EQ(NetOpenStationFiles(h), kNetInvalidStationFile);
  EXPECT_FALSE(IsSharedTable(h));
  EXPECT_EQ(TempDir::Read(dir_.File("KUNDEN.NET")), bytes) << "left as it was";
}

TEST_F(NetLockTest, ExclusiveTableNeedsNoStationFile) {
  // The table's directory is in neither path list, so locks are granted without a station file and
  // the monitor reports no stations.
  ApplyNetParams(1, ShortStr("Anna"), ShortStr("/somewhere/else"), ShortStr(), ShortStr());
  int h = testing::OpenTestRelation(dir_.path(), "KUNDEN.DAT");
  EXPECT_EQ(NetOpenStationFiles(h), kNetOk);
  EXPECT_FALSE(IsSharedTable(h));
  EXPECT_TRUE(NetLockWrite(h));
  EXPECT_EQ(NetLockRecord(h), 0);
  int stations = -1, waiting = -1, state = -1;
  char text[32];
  FormatNetMonitorInfo(h, stations, waiting, sizeof text, text, state);
  EXPECT_STREQ(text, "Exklusiv");
  EXPECT_EQ(stations, 0);
}

TEST_F(NetLockTest, NestedLocksTouchTheStationFileOnlyAtTheOuterLevel) {
  int h = OpenShared();
  ASSERT_TRUE(NetLockRead(h));
  ASSERT_TRUE(NetLockWrite(h));  // upgrade, granted at once (only reader)
  ASSERT_TRUE(NetLockRead(h));   // inside the write lock: counted only
  ASSERT_TRUE(NetLockWrite(h));
  TZemTable& t = *Relation(h);
  EXPECT_EQ(t.net.readNesting, 2);
  EXPECT_EQ(t.net.writeNesting, 2);
  // From nesting 2 and 2, the three releases leave one read level and no write level. Only the
  // last of them ends the outer write lock, so the modification counter rises by 1, not 2.
  NetUnlockWrite(h);
  NetUnlockRead(h);
  NetUnlockWrite(h);
  TStationFileHeader hd;
  ASSERT_TRUE(LockStationHeader(t, &hd));
  UnlockStationHeader(t);
  EXPECT_EQ(hd.lockState, 1) << "the shared lock outlives the upgrade";
  EXPECT_EQ(hd.modificationCounter, 1);
  NetUnlockRead(h);
  EXPECT_EQ(Ctx().net.readLocks | Ctx().net.writeLocks, 0u);

  // Cleared first, so that the -109 can only come from the surplus release.
  Ctx().common.lastErrorCode = 0;
  NetUnlockRead(h);
  EXPECT_EQ(LastErrorCode(), -109) << "release without a lock";

  // A nesting count this high is taken as corrupt and raises an exception instead of an error
  // code.
  t.net.readNesting = 1001;
  EXPECT_THROW(NetUnlockRead(h), ENetError);
  // Put back to 0 so that TearDown closes a table that holds no locks.
  t.net.readNesting = 0;
}

TEST_F(NetLockTest, StationRemovedByOthersRegistersAgain) {
  int h = OpenShared();
  TZemTable& t = *Relation(h);
  ASSERT_TRUE(NetLockRead(h));
  // Another station took this one for dead: its entry is inactive and its
  // lock is off the header.
  TStationFileHeader hd;
  // Header changes are made between lock and unlock, the way another station would make them,
  // while this station's own nesting count still says it holds the read lock.
  ASSERT_TRUE(LockStationHeader(t, &hd));
  hd.lockState = 0;
  hd.stations = 0;
  WriteStationHeader(t, hd);
  UnlockStationHeader(t);
  TStationEntry gone;
  gone.stationId = 1;
  uint8_t b[kStationEntrySize];
  EncodeStationEntry(gone, b);
  ASSERT_EQ(WritePoolBlock(t.net.stationFile, t.net.entryOffset, kStationEntrySize, 0, b), 0);
  NetUnlockRead(h);
  EXPECT_EQ(LastErrorCode(), -108);
  EXPECT_TRUE(IsSharedTable(h)) << "registered again";
  ASSERT_TRUE(LockStationHeader(t, &hd));
  UnlockStationHeader(t);
  // The release doesn't lower the lock state below 0 for a lock already taken off, and registering
  // again counts the station but doesn't bring the lost lock back.
  EXPECT_EQ(hd.lockState, 0);
  EXPECT_EQ(hd.stations, 1);
}

TEST_F(NetLockTest, MonitorTextIsCutAtWholeLines) {
  int h = OpenShared();
  int stations = 0, waiting = 0, state = 0;
  char text[64];
  NetLockRead(h);
  NetExtendTimeouts();
  FormatNetMonitorInfo(h, stations, waiting, sizeof text, text, state);
  EXPECT_STREQ(text, "1\tAnna*\tLesen  100");
  EXPECT_EQ(state, 1);
  EXPECT_EQ(stations, 1);
  // The line has 18 characters, but a buffer of 10 holds 9 and the terminating zero, so the whole
  // line is dropped rather than cut.
  FormatNetMonitorInfo(h, stations, waiting, 10, text, state);
  EXPECT_STREQ(text, "");
  NetUnlockRead(h);
}

}  // namespace
}  // namespace zem
