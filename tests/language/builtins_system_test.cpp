// The built-ins that reach devices, the host and other stations, run as
// expressions: serial ports on a pseudo-terminal, keys, pauses and the
// clipboard through a fake idle record, CGI through fake procedures, the
// edit mark of ReadMemo seen by a second station process, and DelRec and
// WriteRec of a record number that another station's delete took away.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "base/temp_dir.h"
#include "engine/base/common.h"
#include "engine/context.h"
#include "engine/language/cgi.h"
#include "engine/language/tokenizer.h"
#include "engine/language/zem02.h"
#include "engine/storage/dbase.h"
#include "engine/storage/netlock.h"
#include "engine/storage/records.h"
#include "engine/storage/relopen.h"
#include "helpers/net_tables.h"
#include "helpers/pty_pair.h"
#include "helpers/station_process.h"
#include "platform/serial.h"

namespace zem {
namespace {

struct Result {
  int16_t error = 0;
  int32_t kind = 0;
  uint8_t value[kValueBufferSize] = {};
  double number() const { return ValueNumber(value); }
  std::string text() const { return ValueText(value).str(); }
};

Result Eval(const std::string& text) {
  Result r;
  ShortStr code(text);
  TRelationMask mask = 0;
  r.error = TokenizeExpression(code, mask);
  if (r.error != 0) return r;
  Ctx().hostProcs.sideEffectsAllowed = 1;
  r.error = EvaluateSeparatedExpressions(code, kRunMode, r.kind, r.value);
  Ctx().hostProcs.sideEffectsAllowed = 0;
  return r;
}

std::string Shell(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  pclose(p);
  return out;
}

// Serial ports -----------------------------------------------------------------------------

class SerialBuiltinsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetEngineContext();
    ASSERT_TRUE(pty.Open());
    master = pty.master;
    device = pty.device;
  }
  void TearDown() override { Eval("CommClose(" + std::to_string(port) + ")"); }
  void Open() {
    Result r = Eval("CommOpen('" + device + "', 512, 512)");
    ASSERT_EQ(r.error, 0);
    port = int32_t(r.number());
    ASSERT_GE(port, 0);
  }
  std::string P() const { return std::to_string(port); }
  std::string Stty() { return Shell("stty -F " + device + " -a 2>&1"); }
  void ToDevice(const std::string& bytes) { ASSERT_TRUE(pty.Send(bytes)); }

  testing::PtyPair pty;
  int master = -1;
  std::string device;
  int32_t port = -1;
};

// A pseudo-terminal keeps speed, stop bits and the odd-parity flag; it always
// reports 8 bits without parity (the port unit's tests check those at the
// driver's door).
TEST_F(SerialBuiltinsTest, CommModeSetsSpeedParityAndStopBits) {
  Open();
  struct Case {
    std::string args;
    std::vector<std::string> settings;
  } cases[] = {
      {"115200, 8, 2, 3", {"115200", "-parodd", "cstopb"}},
      {"9600, 8, 1, 0", {"9600", "parodd", "-cstopb"}},
      {"921600, 8, 0, 3", {"921600", "cstopb"}},
      {"57600, 8, 2, 1", {"57600", "-parodd", "-cstopb"}},
  };
  for (const Case& c : cases) {
    Result r = Eval("CommMode(" + P() + ", " + c.args + ")");
    ASSERT_EQ(r.error, 0) << c.args;
    EXPECT_EQ(r.number(), 0) << c.args;
    std::string stty = Stty();
    for (char& ch : stty)
      if (ch == ';' || ch == '\n') ch = ' ';
    stty = " " + stty + " ";
    EXPECT_NE(stty.find(" speed " + c.settings[0] + " baud "), std::string::npos) << stty;
    for (size_t i = 1; i < c.settings.size(); ++i)
      EXPECT_NE(stty.find(" " + c.settings[i] + " "), std::string::npos)
          << c.args << ": " << c.settings[i];
  }
  // A rate the line does not know is refused.
  EXPECT_EQ(Eval("CommMode(" + P() + ", 14400)").number(), -1);
}

TEST_F(SerialBuiltinsTest, ReadWriteAndState) {
  Open();
  Result w = Eval("CommWrite(" + P() + ", 'ATZ')");
  EXPECT_EQ(w.number(), 3);
  char buf[16] = {};
  usleep(20000);
  EXPECT_EQ(read(master, buf, sizeof buf), 3);
  EXPECT_EQ(std::string(buf, 3), "ATZ");

  ToDevice("12345");
  EXPECT_EQ(Eval("CommIn(" + P() + ")").number(), 5);
  Result state = Eval("CommState(" + P() + ")");
  EXPECT_EQ(state.error, 0);
  EXPECT_EQ(state.number(), 0);
  EXPECT_EQ(Eval("CommRead(" + P() + ")").text(), "1");  // one byte by default
  EXPECT_EQ(Eval("CommRead(" + P() + ", 10)").text(), "2345");

  // At most 255 bytes a read.
  ToDevice(std::string(300, 'z'));
  EXPECT_EQ(Eval("Length(CommRead(" + P() + ", 1000))").number(), 255);
  EXPECT_EQ(Eval("Length(CommRead(" + P() + ", 1000))").number(), 45);
  // Nothing pending: an empty text, no error.
  Result none = Eval("CommRead(" + P() + ", 10)");
  EXPECT_EQ(none.error, 0);
  EXPECT_EQ(none.kind, kValueText);
  EXPECT_EQ(none.text(), "");
}

TEST_F(SerialBuiltinsTest, AMissingDeviceIsMinusOne) {
  EXPECT_EQ(Eval("CommOpen('/nonexistent/ttyZEM')").number(), -1);
}

// Keys, pauses and the clipboard ---------------------------------------------------------

std::string gKeysAsked;
int32_t gIdled = 0;
std::string gClipboard;

TEST(IdleBuiltinsTest, TestKeysPauseAndClipboardGoThroughTheIdleRecord) {
  ResetEngineContext();
  gKeysAsked.clear();
  gIdled = 0;
  ZemIdleProcs procs{};
  procs.NextKey = [](const char* keys) -> int16_t {
    gKeysAsked += std::string("[") + keys + "]";
    return std::strchr(keys, 'x') || !*keys ? 'x' : 0;
  };
  procs.Idle = [](int32_t ms) { gIdled += ms; };
  procs.GetClipboardText = [](char* buffer, int32_t size) -> int32_t {
    std::strncpy(buffer, gClipboard.c_str(), size_t(size));
    buffer[size] = 0;
    return int32_t(gClipboard.size());
  };
  procs.SetClipboardText = [](const char* text) { gClipboard = text; };
  SetIdleProcs(&procs);

  EXPECT_EQ(Eval("TestKeys('abx') + '|' + TestKeys('ab') + '|' + TestKeys('')").text(), "x||x");
  EXPECT_EQ(gKeysAsked, "[abx][ab][]");

  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Eval("Pause(3)").number(), 1);
  // The engine's clock counts whole milliseconds.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(29));
  EXPECT_GT(gIdled, 0);

  gClipboard = "aus der Ablage";
  EXPECT_EQ(Eval("Clip2Text").number(), 0);
  EXPECT_EQ(Eval("GetSize('RAMTEXT')").number(), 14);
  // Through a file of the test's own and back.
  testing::TempDir dir;
  const std::string file = "'" + dir.File("ABLAGE.TXT") + "'";
  EXPECT_EQ(Eval("CopyFile('RAMTEXT', " + file + "); CopyFile(" + file +
                 ", 'RAMTEXT'); Subst('Ablage', 'Zwischenablage'); Text2Clip")
                .error,
            0);
  EXPECT_EQ(testing::TempDir::Read(dir.File("ABLAGE.TXT")), "aus der Ablage");
  EXPECT_EQ(gClipboard, "aus der Zwischenablage");
  SetIdleProcs(nullptr);
}

// CGI --------------------------------------------------------------------------------------

std::string gCgiOut;

TEST(CgiBuiltinsTest, ParametersEnvironmentAndOutput) {
  ResetEngineContext();
  gCgiOut.clear();
  TCgiProcs& p = Ctx().cgi.procs;
  p.GetEnvVar = [](const char* name, char* buffer, int32_t size) -> int16_t {
    std::string value = std::string(name) == "QUERY_STRING" ? "name=M%FCller&x=1"
                        : std::string(name) == "HOME"       ? "/home/zem"
                                                            : "";
    if (value.empty()) return 0;
    std::strncpy(buffer, value.c_str(), size_t(size));
    return int16_t(value.size());
  };
  p.WriteOutput = [](const char* text) -> int16_t {
    gCgiOut += text;
    return 0;
  };
  CgiInitParameters();
  EXPECT_EQ(Eval("CgiGetParam('name') + '|' + GetEnv('HOME') + '|' + GetEnv('FEHLT')").text(),
            "M\xFCller|/home/zem|");
  EXPECT_EQ(Eval("CgiWrite('a') + CgiWriteLn('b') + CgiWriteHtm('<\xFC>')").number(), 0);
  EXPECT_EQ(gCgiOut, "ab\r\n&lt;&uuml;&gt;");
}

// The edit mark of ReadMemo ------------------------------------------------------------------

TEST(ReadMemoStationTest, AFailedReadLeavesNoEditMark) {
  testing::TempDir dir;
  ResetEngineContext();
  ApplyNetParams(1, ShortStr("s1"), ShortStr(dir.path()), ShortStr(), ShortStr());
  testing::StationProcess other;
  ASSERT_EQ(other.Ask("params 2 s2 " + dir.path()), "ok");
  ASSERT_EQ(other.Ask("relopen " + dir.path() + " LISTE.DAT memo"), "1 0");
  ASSERT_EQ(other.Ask("append 1 T1").substr(0, 2), "0 ");

  int16_t error = 0;
  int h = OpenRelationSlot(ShortStr(dir.File("LISTE.DAT")), ShortStr(), 0, kAllRights, error);
  ASSERT_EQ(error, 0);
  SetPrimaryRelation(h);
  Relation(h)->currentRecord = 1;
  ASSERT_EQ(ReadCurrentRecord(h), 0);

  // A file that cannot be read: its status is the result, the mark is gone.
  Result r = Eval("ReadMemo(Notiz, '" + dir.File("FEHLT.TXT") + "')");
  EXPECT_EQ(r.error, 0);
  EXPECT_GT(r.number(), 0);
  EXPECT_EQ(other.Ask("goto 1 1"), "0 T1");
  EXPECT_EQ(other.Ask("lockrecord 1"), "0");

  // While the other station edits the record: 105, nothing written.
  dir.Write("EINS.TXT", "Zeile\r\n");
  EXPECT_EQ(Eval("ReadMemo(Notiz, '" + dir.File("EINS.TXT") + "')").number(), 105);
  EXPECT_EQ(other.Ask("unlockrecord 1"), "ok");
  EXPECT_EQ(Eval("ReadMemo(Notiz, '" + dir.File("EINS.TXT") + "')").number(), 0);
  EXPECT_EQ(Eval("MemoStr(Notiz)").text(), "Zeile ");
  EXPECT_EQ(other.Ask("lockrecord 1"), "0");
  EXPECT_EQ(other.Ask("relclose 1"), "ok");
  CloseRelationsFrom(1);
  ResetEngineContext();
}

// dBASE files ----------------------------------------------------------------------------------

TEST(DbfToDatTest, MakesATableAndPassesARefusalOn) {
  testing::TempDir dir;
  ResetEngineContext();
  testing::MakeNumberedTestTable(dir.path(), "LISTE.DAT");
  ASSERT_EQ(ExportTableToDBase(ShortStr(dir.File("LISTE.DAT")), ShortStr(dir.File("LISTE.DBF")),
                               nullptr, 0),
            0);
  std::string call = "DbfToDat('" + dir.File("LISTE.DBF") + "', '" + dir.File("NEU.DAT") + "')";
  Result made = Eval(call);
  EXPECT_EQ(made.error, 0);
  EXPECT_EQ(made.number(), 0);
  EXPECT_EQ(access(dir.File("NEU.DAT").c_str(), F_OK), 0);
  // The table exists now: the conversion's status is the error.
  EXPECT_EQ(Eval(call).error, 22);
  ResetEngineContext();
}

// DelRec and WriteRec of a record another station deleted ------------------------------------

// The program read record 2 (T2); the other station deletes it and T4 takes
// its number. DelRec and WriteRec of record 2 learn of the delete at their write
// grant: error 19, and T4 is neither deleted nor overwritten.
TEST(RecordNumberStationTest, NoDeleteOrWriteOfARecordAnotherStationDeleted) {
  for (const char* call : {"DelRec(LISTE, 2)", "WriteRec(LISTE, 2)"}) {
    SCOPED_TRACE(call);
    testing::TempDir dir;
    ResetEngineContext();
    ApplyNetParams(1, ShortStr("s1"), ShortStr(dir.path()), ShortStr(), ShortStr());
    testing::StationProcess other;
    ASSERT_EQ(other.Ask("params 2 s2 " + dir.path()), "ok");
    ASSERT_EQ(other.Ask("relopen " + dir.path() + " LISTE.DAT"), "1 0");
    for (const char* t : {"T1", "T2", "T3", "T4"})
      ASSERT_EQ(other.Ask(std::string("append 1 ") + t).substr(0, 2), "0 ");

    int16_t error = 0;
    int h = OpenRelationSlot(ShortStr(dir.File("LISTE.DAT")), ShortStr(), 0, kAllRights, error);
    ASSERT_EQ(error, 0);
    SetPrimaryRelation(h);
    Relation(h)->currentRecord = 2;
    ASSERT_EQ(ReadCurrentRecord(h), 0);
    ASSERT_EQ(other.Ask("texts 1"), "4 T1 T2 T3 T4");

    ASSERT_EQ(other.Ask("erase 1 2").substr(0, 2), "0 ");
    EXPECT_EQ(Eval(call).error, 19);
    EXPECT_EQ(other.Ask("texts 1"), "3 T1 T4 T3");
    EXPECT_EQ(other.Ask("check 1"), "0 ");
    // A number read again names its record: written or deleted.
    Relation(h)->currentRecord = 2;
    ASSERT_EQ(ReadCurrentRecord(h), 0);
    EXPECT_EQ(Eval(call).error, 0);
    EXPECT_EQ(other.Ask("check 1"), "0 ");
    EXPECT_EQ(other.Ask("relclose 1"), "ok");
    CloseRelation(h);
  }
}

}  // namespace
}  // namespace zem
