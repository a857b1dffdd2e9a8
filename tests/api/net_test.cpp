// Login, network parameters and the station monitor, the station's alive
// signal, and the host's idle/input record.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/temp_dir.h"
#include "engine/api/frame.h"
#include "engine/base/common.h"
#include "engine/base/ramtext.h"
#include "engine/context.h"
#include "engine/storage/netlock.h"
#include "engine/storage/zem00.h"
#include "engine/storage/zemutils.h"
#include "helpers/station_fixture.h"
#include "storage/records_tables.h"
#include "zemcore.h"

namespace zem {
namespace {

using testing::StationProcess;
using testing::TempDir;

// The engine context is global state, so it is reset before and after each test. The helpers
// create a KUNDEN table on disk, open it under whatever network parameters are in force at that
// moment, and read the monitor through a cursor on it. Parameters must therefore be set before the
// table is opened.
class NetExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetEngineContext();
    TZemutilsProcs& p = Ctx().zemutils.procs;
    // Both hooks are filled only where the reset left them empty. The substitute reports success
    // without building any links, so a table can be opened on its own.
    if (!p.SetPrimaryAndBuildLinks) p.SetPrimaryAndBuildLinks = [](int) { return true; };
    if (!p.ResolveRelationLinks) p.ResolveRelationLinks = [](int) {};
  }
  void TearDown() override {
    int16_t error = 0;
    // Closing comes before the reset, while the context in which the tests opened their tables
    // still stands.
    CloseRelationSlot(-1, error);
    ResetEngineContext();
  }
  // The work directory is fixed below the temporary directory and is not created here; creating it
  // is left to ZemSetNetParams.
  ZemNetParams Params(int32_t id, const char* user, const std::string& shared,
                      const std::string& readOnly = "") {
    return testing::NetParams(id, user, shared, dir_.File("work"), readOnly);
  }
  // The file is created on the first call only; a later call reopens the same table, possibly
  // under other parameters. A failed open is recorded but does not stop the test, so the handle is
  // returned either way.
  int OpenKunden() {
    if (!std::ifstream(dir_.File("KUNDEN.DAT")).good()) {
      auto layout = testing::KundenLayout();
      EXPECT_EQ(testing::CreateTestTable(*layout, dir_.File("KUNDEN.DAT")), 0);
    }
    int16_t error = 0;
    int h = testing::OpenTestTable(dir_.File("KUNDEN.DAT"), error);
    EXPECT_GT(h, 0) << error;
    return h;
  }
  // Takes a cursor, not a relation handle. The limit of 511 leaves one byte of the buffer for the
  // terminating zero, and the initial "?" shows up if the export writes no text.
  std::string Monitor(int c, int16_t counters[3]) {
    char text[512] = "?";
    EXPECT_EQ(ZemGetNetMonitorInfo(int8_t(c), &counters[0], &counters[1], &counters[2], text, 511),
              0);
    return text;
  }
  // Fixture members are destroyed after TearDown, so the tables are closed before this object goes
  // away.
  TempDir dir_;
};

TEST_F(NetExportTest, LoginHasOneOwner) {
  EXPECT_EQ(ZemLogin(0), 0);  // claims nothing
  EXPECT_EQ(ZemLogin(100), 0);
  EXPECT_EQ(Ctx().frame.loginProcess, int32_t(getpid()));
  EXPECT_EQ(ZemLogin(100), 0);  // the owner again
  EXPECT_EQ(ZemLogin(200), -1);
  EXPECT_EQ(ZemLogin(-7), -1);  // any nonzero number is an owner
  ZemLogout(200);               // not the owner: nothing changes
  EXPECT_EQ(ZemLogin(200), -1);
  ZemLogout(100);
  EXPECT_EQ(ZemLogin(200), 0);
  // Ownership has passed to 200, so the former owner is now refused like any other number.
  EXPECT_EQ(ZemLogin(100), -1);
}

TEST_F(NetExportTest, DefaultParametersAndStationIds) {
  // The default directories are derived from this variable, so they land inside the temporary
  // directory and their paths can be predicted.
  setenv("XDG_CACHE_HOME", dir_.path().c_str(), 1);
  ZemNetParams p;
  // The filler makes a field the call did not write fail the comparisons below.
  std::memset(&p, 0x55, sizeof p);
  int32_t id = ZemGetDefaultNetParams(&p);
  int32_t stationId = p.stationId;  // a packed field: no reference to it
  EXPECT_EQ(id, stationId);
  EXPECT_STREQ(p.sharedPaths, "AUTO");
  EXPECT_EQ(std::string(p.workDirectory), dir_.path() + "/cvn");
  EXPECT_STREQ(p.userName, "Undefined");
  EXPECT_STREQ(p.readOnlyPaths, "");
  // Stations started at the same moment must not share an id.
  std::set<int32_t> ids;
  for (int i = 0; i < 1000; ++i) {
    // Odd rounds pass the record and even rounds pass null; an id is returned in both cases.
    int32_t next = ZemGetDefaultNetParams(i % 2 ? &p : nullptr);
    EXPECT_GT(next, 0);
    ids.insert(next);
  }
  // The set drops duplicates, so it reaches 1000 only if every call gave a different id.
  EXPECT_EQ(ids.size(), 1000u);

  // The default work directory and the one of temporary indexes are private
  // directories of the user: a link planted in their place is not followed.
  struct stat st;
  ASSERT_EQ(stat((dir_.path() + "/cvn").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  mkdir(dir_.File("fremd").c_str(), 0700);
  // The first call created this directory; it has to go, because symlink fails when the name
  // already exists.
  rmdir(dir_.File("cvn").c_str());
  ASSERT_EQ(symlink(dir_.File("fremd").c_str(), dir_.File("cvn").c_str()), 0);
  ASSERT_EQ(symlink(dir_.File("fremd").c_str(), dir_.File("zemcore").c_str()), 0);
  ZemGetDefaultNetParams(&p);
  EXPECT_STREQ(p.workDirectory, "");
  // With no work directory set, the index code falls back to "zemcore" below the cache directory.
  // While that name is a link the answer is empty; once the link is removed, the path is returned
  // with a closing slash.
  Ctx().indexes.workDirectory = ShortStr();
  EXPECT_EQ(IndexWorkDirectory().str(), "");
  unlink(dir_.File("zemcore").c_str());
  EXPECT_EQ(IndexWorkDirectory().str(), dir_.File("zemcore") + "/");
  unsetenv("XDG_CACHE_HOME");
}

TEST_F(NetExportTest, SetNetParamsCreatesTheWorkDirectory) {
  // The name has 28 characters, so the cut to 20 falls inside its last word.
  ZemNetParams p = Params(42, "Ein sehr langer Benutzername", "AUTO");
  ZemSetNetParams(&p);
  EXPECT_EQ(Ctx().net.stationId, 42);
  EXPECT_EQ(Ctx().net.userName, "Ein sehr langer Benu");  // 20 characters are kept
  EXPECT_EQ(Ctx().net.workDirectory, dir_.File("work") + "/");
  EXPECT_EQ(Ctx().indexes.workDirectory, dir_.File("work") + "/");
  struct stat st;
  EXPECT_EQ(stat(dir_.File("work").c_str(), &st), 0);
  EXPECT_TRUE(Ctx().frame.netParamsSet);
  ZemSetNetParams(nullptr);  // nothing
  // Texts without their zero stay inside their fields.
  std::memset(p.userName, 'u', sizeof p.userName);
  // With no zero in the field, reading must stop at the field's end; 255 characters of the list
  // are kept.
  std::memset(p.readOnlyPaths, 'r', sizeof p.readOnlyPaths);
  ZemSetNetParams(&p);
  EXPECT_EQ(Ctx().net.userName, std::string(20, 'u'));
  EXPECT_EQ(Ctx().net.readOnlyList.len(), 255);
}

TEST_F(NetExportTest, MonitorOfASharedTable) {
  ZemNetParams p = Params(11, "Ich", dir_.path());
  ZemSetNetParams(&p);
  int h = OpenKunden();
  // The table is shared because its directory is the one given as the shared path. The monitor
  // lists stations only for such a table.
  ASSERT_TRUE(Relation(h)->net.shared);
  // The second station is a separate process driven by text commands. Its parameters, table and
  // network opening must follow in this order, and the "1" answered by "table" is the number that
  // later commands use.
  StationProcess other;
  ASSERT_EQ(other.Ask("params 22 Bernd " + dir_.path() + " -"), "ok");
  ASSERT_EQ(other.Ask("table " + dir_.path() + " KUNDEN.DAT 0"), "1");
  ASSERT_EQ(other.Ask("netopen 1").substr(0, 3), "0 1");
  int c = CreateCursor(h);
  int16_t counters[3] = {-1, -1, -1};
  std::string text = Monitor(c, counters);
  EXPECT_EQ(counters[0], 2);
  // The asterisk marks the station that asks.
  EXPECT_EQ(text, "11\tIch*\tAktiv\r\n22\tBernd\tAktiv");
  // Lines are added while they fit.
  char small[20];
  // The first line takes 13 characters and the second, with its line break, 16 more. The sum of 29
  // exceeds 19, so the second line is left out whole, not cut. Null counters are accepted.
  ZemGetNetMonitorInfo(int8_t(c), nullptr, nullptr, nullptr, small, 19);
  EXPECT_STREQ(small, "11\tIch*\tAktiv");
  EXPECT_EQ(ZemGetNetMonitorInfo(9, nullptr, nullptr, nullptr, small, 19), -101);
}

TEST_F(NetExportTest, MonitorOfUnsharedTables) {
  int16_t counters[3] = {-1, -1, -1};
  int h = OpenKunden();  // no network parameters: exclusive
  EXPECT_EQ(Monitor(CreateCursor(h), counters), "Exklusiv");
  EXPECT_EQ(counters[0] + counters[1] + counters[2], 0);
  int16_t error = 0;
  // The table must be closed first, because sharing is settled when it is opened.
  CloseRelationSlot(int8_t(h), error);
  // The same directory is given as shared and as read-only; the read-only entry decides what the
  // monitor says.
  ZemNetParams p = Params(11, "Ich", dir_.path(), dir_.path());
  ZemSetNetParams(&p);
  h = OpenKunden();
  EXPECT_EQ(Monitor(CreateCursor(h), counters), "Read only");
}

TEST_F(NetExportTest, StopAndContinueSending) {
  EXPECT_TRUE(Ctx().net.keepAlive);
  ZemStopSend();
  EXPECT_FALSE(Ctx().net.keepAlive);
  ZemContSend();
  EXPECT_TRUE(Ctx().net.keepAlive);
}

// The idle/input record -------------------------------------------------------------

StationProcess* holder = nullptr;
// The hooks are plain function pointers without a context argument, so what they record has to
// live at namespace level and be cleared by the test.
int idleCalls = 0;
int32_t longestIdle = 0;

void IdleReleasingTheLock(int32_t ms) {
  ++idleCalls;
  longestIdle = std::max(longestIdle, ms);
  // Testing for equality sends the release once, although the hook may be called again afterwards.
  if (idleCalls == 5) holder->Ask("unlockwrite 1");
}

TEST_F(NetExportTest, LockWaitsCallIdle) {
  ZemNetParams p = Params(11, "Ich", dir_.path());
  ZemSetNetParams(&p);
  SetNetTimeScale(10);
  int h = OpenKunden();
  StationProcess other;
  holder = &other;
  ASSERT_EQ(other.Ask("params 22 Bernd " + dir_.path() + " -"), "ok");
  ASSERT_EQ(other.Ask("table " + dir_.path() + " KUNDEN.DAT 0"), "1");
  ASSERT_EQ(other.Ask("netopen 1").substr(0, 3), "0 1");
  ASSERT_EQ(other.Ask("lockwrite 1").substr(0, 1), "1");
  idleCalls = 0;
  longestIdle = 0;
  ZemIdleProcs procs{};
  procs.Idle = IdleReleasingTheLock;
  ZemSetIdleProcs(&procs);
  // The other station holds the lock on entry and gives it up only in the fifth idle call, so
  // success proves that the wait kept calling the hook.
  EXPECT_TRUE(NetLockWrite(h));
  EXPECT_GE(idleCalls, 5);
  EXPECT_LE(longestIdle, 10);
  NetUnlockWrite(h);
  // The station is a local object, so the global pointer must not outlive it.
  holder = nullptr;
}

std::vector<std::string> lockMessages;
bool breakAsked = false;

// A wait for another station's write lock: once it has lasted, the host's
// lock message names the table and the holder's user, at each pause; the
// host's break then ends the wait without the lock (error 110), and the
// message is told that the wait ended ("").
TEST_F(NetExportTest, ALockWaitShowsTheLockMessageAndEndsAtTheHostsBreak) {
  ZemNetParams p = Params(11, "Ich", dir_.path());
  ZemSetNetParams(&p);
  SetNetTimeScale(10);
  int h = OpenKunden();
  StationProcess other;
  ASSERT_EQ(other.Ask("params 22 Bernd " + dir_.path() + " -"), "ok");
  ASSERT_EQ(other.Ask("table " + dir_.path() + " KUNDEN.DAT 0"), "1");
  ASSERT_EQ(other.Ask("netopen 1").substr(0, 3), "0 1");
  ASSERT_EQ(other.Ask("lockwrite 1").substr(0, 1), "1");
  lockMessages.clear();
  breakAsked = false;
  ZemSetLockMessageProc([](const char* text) {
    lockMessages.push_back(text);
    // The user breaks off at the third message.
    if (lockMessages.size() == 3) breakAsked = true;
  });
  ZemIdleProcs procs{};
  procs.PollBreak = []() -> uint8_t { return breakAsked ? 1 : 0; };
  ZemSetIdleProcs(&procs);
  // The third message sets the flag, the break poll then answers 1, and the wait gives up.
  EXPECT_FALSE(NetLockRead(h));
  char error[100];
  EXPECT_EQ(ZemGetLastError(error, 99), -110);
  // Three messages while waiting and the empty one at the end.
  ASSERT_EQ(lockMessages.size(), 4u);
  EXPECT_NE(lockMessages[0].find("ist momentan gesperrt.\r\nSperre durch Bernd ("),
            std::string::npos)
      << lockMessages[0];
  EXPECT_EQ(lockMessages[0].find("KUNDEN.DAT") != std::string::npos, true) << lockMessages[0];
  EXPECT_EQ(lockMessages.back(), "");
  // Without the break the wait goes on until the lock is free.
  breakAsked = false;
  lockMessages.clear();
  ZemSetLockMessageProc([](const char* text) {
    lockMessages.push_back(text);
    if (lockMessages.size() == 1) holder->Ask("unlockwrite 1");
  });
  // The new message hook uses this pointer, so it must be set before the wait starts.
  holder = &other;
  procs.PollBreak = nullptr;
  ZemSetIdleProcs(&procs);
  EXPECT_TRUE(NetLockRead(h));
  NetUnlockRead(h);
  // One message triggers the release and the empty one closes the wait; more may arrive in
  // between, so only the minimum is fixed.
  ASSERT_GE(lockMessages.size(), 2u);
  EXPECT_EQ(lockMessages.back(), "");
  holder = nullptr;
  ZemSetLockMessageProc(nullptr);
  ZemSetIdleProcs(nullptr);
}

TEST_F(NetExportTest, BreakPollAndKeys) {
  ZemIdleProcs procs{};
  // Each hook answers the opposite of the default, so the two halves of the test can tell them
  // apart.
  procs.PollBreak = []() -> uint8_t { return 1; };
  procs.NextKey = [](const char* keys) -> int16_t { return std::strchr(keys, 'J') ? 'J' : 0; };
  procs.ApplicationActive = []() -> uint8_t { return 0; };
  ZemSetIdleProcs(&procs);
  EXPECT_TRUE(UserBreakRequested());
  EXPECT_EQ(NextPendingKey("JN"), 'J');
  // The hook passes its argument to strchr, which cannot take null, so the engine has to deal with
  // null before calling it.
  EXPECT_EQ(NextPendingKey(nullptr), 0);
  EXPECT_FALSE(ApplicationActive());
  ZemSetIdleProcs(nullptr);  // the defaults again
  EXPECT_FALSE(UserBreakRequested());
  EXPECT_EQ(NextPendingKey(""), 0);
  EXPECT_TRUE(ApplicationActive());
}

std::string hostClipboard;
// Returns the full length even when the buffer is too small, so the caller can notice that text
// was cut and ask again with more room. The test text has 9011 bytes.
int32_t GetHostClipboard(char* buffer, int32_t size) {
  CopyToCallerBuffer(hostClipboard, buffer, size);
  return int32_t(hostClipboard.size());
}
void SetHostClipboard(const char* text) {
  hostClipboard = text;
}

TEST_F(NetExportTest, ClipboardOfTheRamText) {
  // The first pass has no clipboard hooks and uses the engine's own clipboard; the second goes
  // through the host's.
  for (bool host : {false, true}) {
    ZemIdleProcs procs{};
    if (host) {
      procs.GetClipboardText = GetHostClipboard;
      procs.SetClipboardText = SetHostClipboard;
    }
    ZemSetIdleProcs(&procs);
    // Longer than the first buffer the engine offers.
    std::string text = "Zeile \xE4\xF6\xFC\r\n" + std::string(9000, 'x');
    RamTextRewrite();
    RamTextAppendLong(text);
    RamTextClose();
    RamTextToClipboard();
    // The RAM text is emptied before reading back, so the result can come only from the clipboard.
    RamTextRewrite();
    RamTextClose();
    ClipboardToRamText();
    EXPECT_EQ(RamTextView(), text) << host;
    if (host) EXPECT_EQ(hostClipboard, text);
  }
}

}  // namespace
}  // namespace zem
