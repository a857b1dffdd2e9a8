// Writes that survive a killed station: a station process is killed at every
// write of an operation in turn, and four stations are killed at random while
// they work; afterwards the next station that opens the table finds each
// operation either done or not begun, and the table verifies.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/temp_dir.h"
#include "engine/base/linelist.h"
#include "engine/context.h"
#include "engine/storage/indexkeys.h"
#include "engine/storage/memo_files.h"
#include "engine/storage/netlock.h"
#include "engine/storage/records.h"
#include "engine/storage/relopen.h"
#include "engine/storage/verify.h"
#include "engine/storage/write_batches.h"
#include "helpers/net_tables.h"
#include "helpers/station_process.h"
#include "platform/osfiles.h"

namespace zem {
namespace {

using testing::StationProcess;
using testing::TempDir;

constexpr const char* kTable = "KUNDEN.DAT";

// One zem_station process serves as the source of fresh stations: each
// "fork" gives a child with an engine of its own, and a killed child costs
// no new process start. Join makes the child a station on dir's table
// (shared) and opens the table with the memo layout; answers the child's pid.
// (table: another table, opened as it is).
pid_t Join(StationProcess& server, const std::string& dir, int id, bool durable, int scale = 1,
           const char* table = nullptr) {
  pid_t pid = pid_t(std::atoi(server.Ask("fork").c_str()));
  server.Ask("params " + std::to_string(id) + " s" + std::to_string(id) + " " + dir);
  server.Ask("scale " + std::to_string(scale));
  if (!durable) server.Ask("durable 0");
  std::string opened = server.Ask(std::string("relopen ") + dir + " " +
                                  (table ? std::string(table) : std::string(kTable) + " memo"));
  EXPECT_EQ(opened, "1 0");
  return pid;
}

// Ends a child that is still alive.
void Leave(StationProcess& server) {
  server.Ask("relclose 1");
  EXPECT_EQ(server.Ask("quit"), "bye");
  EXPECT_EQ(server.Receive(), "ended 0");
}

bool Died(const std::string& reply) {
  return reply.rfind("died", 0) == 0;
}

// What this process finds as the next station on dir's table: the record
// texts (sorted), or a line that says what is wrong.
struct TFound {
  std::vector<std::string> texts;
  std::string problem;
};

std::string MemoOf(int h) {
  TLineNode* lines = nullptr;
  ReadMemo(h, MemoFieldBlock(*Relation(h), 3), lines);
  std::string text = lines ? std::string(LineNodeText(lines)) : "";
  FreeLineList(lines);
  return text;
}

TFound OpenAndCheck(const std::string& dir, int id) {
  TFound found;
  ResetEngineContext();
  ApplyNetParams(id, ShortStr("Pruefer"), ShortStr(dir), ShortStr(), ShortStr());
  SetNetTimeScale(1);
  int16_t error = 0;
  int h = OpenRelationSlot(ShortStr(dir + "/" + kTable), ShortStr(), 0, kAllRights, error);
  if (h == 0) {
    found.problem = "open failed with " + std::to_string(error);
    ResetEngineContext();
    return found;
  }
  auto check = [&](const char* when) {
    std::string problem;
    if (VerifyTable(h, &problem) != kVerifySound) {
      found.problem = std::string(when) + ": " + problem;
      return false;
    }
    return true;
  };
  if (check("at open")) {
    TZemTable& t = *Relation(h);
    NetLockRead(h);
    for (int32_t n = 1; n <= t.recordCount; ++n) {
      t.currentRecord = n;
      if (int16_t status = ReadRelationRecord(h, n); status != 0) {
        found.problem = "record " + std::to_string(n) + " of " + std::to_string(t.recordCount) +
                        " does not read: " + std::to_string(status);
        break;
      }
      TFieldValue v;
      GetFieldTyped(2, t.recordBuffer.data(), t.Fields(), t.version, v);
      found.texts.push_back(v.text.str());
      if (MemoOf(h) != "Notiz " + v.text.str())
        found.problem = "record " + v.text.str() + " has the memo '" + MemoOf(h) + "'";
    }
    NetUnlockRead(h);
    std::sort(found.texts.begin(), found.texts.end());
    // The table stays correct under the next write.
    ClearRecordBuffer(h);
    TFieldValue v;
    v.text = ShortStr("Danach");
    PutFieldTyped(2, t.recordBuffer.data(), t.Fields(), t.version, v);
    AssignAutoNumber(h);
    if (found.problem.empty() && AppendRelationRecord(h, true, 0) != 0)
      found.problem = "the next append fails";
    if (found.problem.empty()) check("after the next append");
  }
  CloseRelationsFrom(1);
  ResetEngineContext();
  return found;
}

// The same for an index-only relation: the texts in the keys of its index.
TFound OpenIndexOnlyAndCheck(const std::string& dir, const char* table, int id) {
  TFound found;
  ResetEngineContext();
  ApplyNetParams(id, ShortStr("Pruefer"), ShortStr(dir), ShortStr(), ShortStr());
  SetNetTimeScale(1);
  int16_t error = 0;
  int h = OpenRelationSlot(ShortStr(dir + "/" + table), ShortStr(), 0, kAllRights, error);
  if (h == 0) {
    found.problem = "open failed with " + std::to_string(error);
    ResetEngineContext();
    return found;
  }
  auto check = [&](const char* when) {
    std::string problem;
    if (VerifyTable(h, &problem) != kVerifySound) {
      found.problem = std::string(when) + ": " + problem;
      return false;
    }
    return true;
  };
  TZemTable& t = *Relation(h);
  if (check("at open")) {
    NetLockRead(h);
    for (uint8_t r = IndexSeekFirst(h, 1); r == 0; r = IndexStepNext(h, 1))
      found.texts.emplace_back(reinterpret_cast<const char*>(t.keyArea.data()) + 5, t.keyArea[4]);
    NetUnlockRead(h);
    std::sort(found.texts.begin(), found.texts.end());
    ClearRecordBuffer(h);
    TFieldValue v;
    v.text = ShortStr("Danach");
    PutFieldTyped(2, t.recordBuffer.data(), t.Fields(), t.version, v);
    AssignAutoNumber(h);
    if (AppendRelationRecord(h, true, 0) != 0)
      found.problem = "the next append fails";
    else
      check("after the next append");
  }
  CloseRelationsFrom(1);
  ResetEngineContext();
  return found;
}

void CopyFiles(const std::string& from, const std::string& to) {
  std::filesystem::create_directories(to);
  for (const auto& e : std::filesystem::directory_iterator(from))
    if (e.is_regular_file())
      std::filesystem::copy_file(e.path(), to + "/" + e.path().filename().string(),
                                 std::filesystem::copy_options::overwrite_existing);
}

class CrashTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetEngineContext(); }
  void TearDown() override { ResetEngineContext(); }
  TempDir dir_;
};

// A station is killed at its first, second, ... write of one operation, until
// the operation gets through; after each kill the table holds the records
// before or after it, with their memos, and verifies. A third station that
// stays open through the kill, its index pages and records cached, then
// updates and deletes records of its own: whoever takes the dead station's
// lock over must not go on with what it had cached before the kill.
TEST_F(CrashTest, KilledAtEveryWriteOfAnOperation) {
  const std::string model = dir_.File("model");
  std::filesystem::create_directories(model);
  StationProcess server, third;
  Join(server, model, 1, true);
  for (const char* text : {"T1", "T2", "T3", "T4", "T5", "T6"})
    ASSERT_EQ(server.Ask(std::string("add 1 ") + text), "0");
  Leave(server);
  const std::vector<std::string> before = {"T1", "T2", "T3", "T4", "T5", "T6"};
  struct Case {
    const char* name;
    const char* command;
    std::vector<std::string> after;
  } cases[] = {
      {"append", "add 1 Neu", {"Neu", "T1", "T2", "T3", "T4", "T5", "T6"}},
      {"update", "change 1 T3 Neu", {"Neu", "T1", "T2", "T4", "T5", "T6"}},
      {"delete in the middle", "remove 1 T2", {"T1", "T3", "T4", "T5", "T6"}},
      {"delete of the last", "remove 1 T6", {"T1", "T2", "T3", "T4", "T5"}},
  };
  // What the third station's own update (T1 to C1) and delete (T4) make of
  // a set of texts.
  auto withThirds = [](std::vector<std::string> texts) {
    std::replace(texts.begin(), texts.end(), std::string("T1"), std::string("C1"));
    texts.erase(std::remove(texts.begin(), texts.end(), "T4"), texts.end());
    std::sort(texts.begin(), texts.end());
    return texts;
  };
  for (const Case& c : cases) {
    bool through = false;
    int kills = 0;
    for (int n = 1; !through && n < 200; ++n) {
      SCOPED_TRACE(std::string(c.name) + ", killed at write " + std::to_string(n));
      std::string dir = dir_.File(std::string("run") + std::to_string(n) + c.name[1]);
      CopyFiles(model, dir);
      // No syncs: a killed process loses nothing that was written.
      Join(server, dir, 2, false);
      Join(third, dir, 4, false);
      EXPECT_EQ(third.Ask("walk 1 0"), "1 2 3 4 5 6");
      EXPECT_EQ(third.Ask("walk 1 1"), "1 2 3 4 5 6");
      EXPECT_EQ(third.Ask("texts 1"), "6 T1 T2 T3 T4 T5 T6");
      ASSERT_EQ(server.Ask("killat " + std::to_string(n)), "ok");
      std::string reply = server.Ask(c.command);
      if (Died(reply)) {
        EXPECT_EQ(reply, "died 9");
        ++kills;
      } else {
        EXPECT_EQ(reply, "0");
        through = true;
        server.Ask("killat 0");
        Leave(server);
      }
      EXPECT_EQ(third.Ask("change 1 T1 C1"), "0");
      EXPECT_EQ(third.Ask("check 1"), "0 ");
      EXPECT_EQ(third.Ask("remove 1 T4"), "0");
      EXPECT_EQ(third.Ask("check 1"), "0 ");
      Leave(third);
      TFound found = OpenAndCheck(dir, 3);
      EXPECT_EQ(found.problem, "");
      EXPECT_TRUE(found.texts == withThirds(before) || found.texts == withThirds(c.after))
          << ::testing::PrintToString(found.texts);
      if (through) {
        EXPECT_EQ(found.texts, withThirds(c.after));
      }
      testing::RemoveTableTree(dir);
    }
    EXPECT_TRUE(through) << c.name;
    EXPECT_GT(kills, 3) << c.name;
  }
}

// The same for a relation whose records live only in the keys of its index
// (small index pages: the operations split and merge pages).
TEST_F(CrashTest, KilledAtEveryWriteOfAnIndexOnlyOperation) {
  const char* table = "WORTE.DAT";
  const std::string model = dir_.File("model");
  std::filesystem::create_directories(model);
  std::vector<std::string> before;
  for (int i = 101; i <= 112; ++i) before.push_back("W" + std::to_string(i));
  Ctx().indexes.pageSizeSetting = 128;
  ASSERT_TRUE(testing::MakeIndexOnlyTestTable(model, table, before));
  ResetEngineContext();
  auto with = [&](const std::vector<std::string>& out, const std::vector<std::string>& in) {
    std::vector<std::string> v;
    for (const std::string& text : before)
      if (std::find(out.begin(), out.end(), text) == out.end()) v.push_back(text);
    v.insert(v.end(), in.begin(), in.end());
    std::sort(v.begin(), v.end());
    return v;
  };
  struct Case {
    const char* name;
    const char* command;
    std::vector<std::string> after;
  } cases[] = {
      {"append", "add 1 W999", with({}, {"W999"})},
      {"rename", "change 1 W105 W000", with({"W105"}, {"W000"})},
      {"delete", "remove 1 W102", with({"W102"}, {})},
  };
  StationProcess server;
  for (const Case& c : cases) {
    bool through = false;
    int kills = 0;
    for (int n = 1; !through && n < 200; ++n) {
      SCOPED_TRACE(std::string(c.name) + ", killed at write " + std::to_string(n));
      std::string dir = dir_.File(std::string("keys") + std::to_string(n) + c.name);
      CopyFiles(model, dir);
      Join(server, dir, 2, false, 1, table);
      ASSERT_EQ(server.Ask("killat " + std::to_string(n)), "ok");
      std::string reply = server.Ask(c.command);
      if (Died(reply)) {
        EXPECT_EQ(reply, "died 9");
        ++kills;
      } else {
        EXPECT_EQ(reply, "0");
        through = true;
        server.Ask("killat 0");
        Leave(server);
      }
      TFound found = OpenIndexOnlyAndCheck(dir, table, 3);
      EXPECT_EQ(found.problem, "");
      EXPECT_TRUE(found.texts == before || found.texts == c.after)
          << ::testing::PrintToString(found.texts);
      if (through) {
        EXPECT_EQ(found.texts, c.after);
      }
      testing::RemoveTableTree(dir);
    }
    EXPECT_TRUE(through) << c.name;
    EXPECT_GT(kills, 3) << c.name;
  }
}

// A station with the table to itself defers its header writes: it appends
// two records, then is killed at each write of a further operation in turn.
// The next open raises the record count to the records in the file and
// rebuilds the indexes, so that both appends are there, with the operation
// done or not begun, and the table verifies.
TEST_F(CrashTest, ExclusiveStationKilledAfterDeferredAppends) {
  const std::string model = dir_.File("model");
  std::filesystem::create_directories(model);
  StationProcess server;
  auto joinAlone = [&](const std::string& dir) {
    server.Ask("fork");
    EXPECT_EQ(server.Ask("params 2 s2 -"), "ok");
    server.Ask("durable 0");
    EXPECT_EQ(server.Ask(std::string("relopen ") + dir + " " + kTable + " memo"), "1 0");
  };
  joinAlone(model);
  for (const char* text : {"T1", "T2", "T3"})
    ASSERT_EQ(server.Ask(std::string("add 1 ") + text), "0");
  Leave(server);
  const std::vector<std::string> before = {"A1", "A2", "T1", "T2", "T3"};
  struct Case {
    const char* name;
    const char* command;
    std::vector<std::string> after;
  } cases[] = {
      {"append", "add 1 Neu", {"A1", "A2", "Neu", "T1", "T2", "T3"}},
      {"update", "change 1 T2 Neu", {"A1", "A2", "Neu", "T1", "T3"}},
      {"delete", "remove 1 T1", {"A1", "A2", "T2", "T3"}},
  };
  for (const Case& c : cases) {
    bool through = false;
    for (int n = 1; !through && n < 200; ++n) {
      SCOPED_TRACE(std::string(c.name) + ", killed at write " + std::to_string(n));
      std::string dir = dir_.File(std::string("alone") + std::to_string(n) + c.name[0]);
      CopyFiles(model, dir);
      joinAlone(dir);
      ASSERT_EQ(server.Ask("add 1 A1"), "0");
      ASSERT_EQ(server.Ask("add 1 A2"), "0");
      ASSERT_EQ(server.Ask("killat " + std::to_string(n)), "ok");
      std::string reply = server.Ask(c.command);
      if (Died(reply)) {
        EXPECT_EQ(reply, "died 9");
      } else {
        EXPECT_EQ(reply, "0");
        through = true;
        // Killed before its close: the flush never happens.
        pid_t pid = pid_t(std::atoi(server.Ask("pid").c_str()));
        kill(pid, SIGKILL);
        EXPECT_EQ(server.Receive(), "died 9");
      }
      TFound found = OpenAndCheck(dir, 3);
      EXPECT_EQ(found.problem, "");
      EXPECT_TRUE(found.texts == before || found.texts == c.after)
          << ::testing::PrintToString(found.texts);
      if (through) {
        EXPECT_EQ(found.texts, c.after);
      }
      testing::RemoveTableTree(dir);
    }
    EXPECT_TRUE(through) << c.name;
  }
}

// Another program holds the table for itself and defers its header writes,
// so that its indexes read as marked for rebuilding: an open for reading
// reads the records without writing a byte, and an open with write rights is
// told that the table is in use.
TEST_F(CrashTest, TableHeldByAnotherProgramOpensForReadingAndReportsItInUse) {
  const std::string dir = dir_.File("held");
  std::filesystem::create_directories(dir);
  StationProcess server;
  server.Ask("fork");
  ASSERT_EQ(server.Ask("params 2 s2 -"), "ok");
  server.Ask("durable 0");
  ASSERT_EQ(server.Ask("relopen " + dir + " " + kTable + " memo"), "1 0");
  ASSERT_EQ(server.Ask("add 1 A1"), "0");
  ASSERT_EQ(server.Ask("add 1 A2"), "0");
  auto files = [&] {
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir))
      out[e.path().filename().string()] = TempDir::Read(e.path().string());
    return out;
  };
  const auto before = files();
  ResetEngineContext();
  int16_t error = 0;
  const ShortStr path(dir + "/" + kTable);
  int h = OpenRelationSlot(path, ShortStr(), 0, 0, error);
  EXPECT_EQ(error, 0);
  ASSERT_GT(h, 0);
  TZemTable& t = *Relation(h);
  ASSERT_EQ(t.recordCount, 2);
  for (int32_t n = 1; n <= 2; ++n) {
    ASSERT_EQ(ReadRelationRecord(h, n), 0);
    TFieldValue v;
    GetFieldTyped(2, t.recordBuffer.data(), t.Fields(), t.version, v);
    EXPECT_EQ(v.text.str(), "A" + std::to_string(n));
  }
  CloseRelationsFrom(1);
  const auto after = files();
  for (const auto& [name, bytes] : before)
    EXPECT_TRUE(after.count(name) && after.at(name) == bytes) << name << " changed";
  EXPECT_EQ(after.size(), before.size());
  EXPECT_EQ(OpenRelationSlot(path, ShortStr(), 0, kAllRights, error), 0);
  EXPECT_EQ(error, 103);
  Leave(server);
}

// A station file whose header counts shared holders and stations that have
// no entries, beside a left-over undo record: the counts are taken from the
// entries, the open neither waits for holders that do not exist nor skips
// the rollback.
TEST_F(CrashTest, LockCountsWithoutEntriesDoNotHoldUpTheOpen) {
  const std::string dir = dir_.File("table");
  std::filesystem::create_directories(dir);
  StationProcess server;
  Join(server, dir, 1, true);
  for (const char* text : {"T1", "T2", "T3"})
    ASSERT_EQ(server.Ask(std::string("add 1 ") + text), "0");
  Leave(server);
  // The header: 3 records, 2 indexes, 3 shared holders, 2 stations, one
  // waiting; no entries. The undo record puts the count back to 2.
  const uint8_t header[kStationHeaderSize] = {3, 0, 0, 0, 2, 3, 0, 0, 0, 0, 2, 1, 0, 0, 0};
  dir_.Write("table/KUNDEN.NET", std::string(reinterpret_cast<const char*>(header), 15));
  dir_.Write("table/KUNDEN.TRA", std::string("\x02\0\0\0", 4));

  server.Ask("fork");
  server.Ask("params 2 s2 " + dir);
  server.Ask("scale 1");
  ASSERT_TRUE(server.Send(std::string("relopen ") + dir + " " + kTable + " memo"));
  ASSERT_TRUE(server.ReplyReady(30000)) << "the open waits";
  EXPECT_EQ(server.Receive(), "1 0");
  Leave(server);
  TFound found = OpenAndCheck(dir, 3);
  EXPECT_EQ(found.problem, "");
  EXPECT_EQ(found.texts, (std::vector<std::string>{"T1", "T2"}));
}

// A station whose current record another station deleted appends its next
// record: reacting to the other station's change at the write grant must not
// replace the image being appended (it became a blank record, or a second
// record naming the neighbour's memo chain).
TEST_F(CrashTest, AppendAfterAnotherStationDeletedTheCurrentRecordKeepsItsImage) {
  const std::string dir = dir_.File("table");
  std::filesystem::create_directories(dir);
  StationProcess anna, bernd;
  Join(anna, dir, 1, false);
  Join(bernd, dir, 2, false);
  ASSERT_EQ(anna.Ask("add 1 A1"), "0");
  ASSERT_EQ(anna.Ask("add 1 A2"), "0");  // Anna's current record
  ASSERT_EQ(bernd.Ask("remove 1 A2"), "0");
  ASSERT_EQ(anna.Ask("add 1 A3"), "0");
  ASSERT_EQ(bernd.Ask("remove 1 A1"), "0");
  ASSERT_EQ(anna.Ask("add 1 A4"), "0");
  Leave(anna);
  Leave(bernd);
  TFound found = OpenAndCheck(dir, 3);
  EXPECT_EQ(found.problem, "");
  EXPECT_EQ(found.texts, (std::vector<std::string>{"A3", "A4"}));
}

// Four stations append, rename (a key change) and delete their own records
// on one shared table while one of them, chosen at random, is killed every
// few milliseconds and started again. Every record a station was told is
// written (and not deleted since) is there exactly once; no deleted record
// comes back; the table verifies.
TEST_F(CrashTest, FourStationsKilledAtRandom) {
  constexpr int kStations = 4;
  constexpr int kOperations = 40;  // per station
  // Waits short enough for a quick test, long enough that a lock holder slowed
  // down by a loaded machine is not counted down as hung (its table would then
  // be rolled back under it, which is what a hung station risks).
  constexpr int kScale = 40;
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::string dir = dir_.File("seed" + std::to_string(seed));
    std::filesystem::create_directories(dir);
    {
      StationProcess maker;
      Join(maker, dir, 9, false);  // makes the table
      Leave(maker);
    }

    // Per station: the texts it owns for certain, and those whose last
    // operation was cut short (there or not, at most once).
    struct TOwner {
      std::set<std::string> sure, doubtful, gone;
    };
    std::vector<TOwner> owners(kStations);
    // The killer reads a pid and kills under the lock; a station leaving
    // takes its pid back under it, so that no kill lands in its goodbye.
    std::mutex killing;
    pid_t pids[kStations] = {};
    auto setPid = [&](int k, pid_t pid) {
      std::lock_guard<std::mutex> lock(killing);
      pids[k] = pid;
    };
    std::atomic<int> running{kStations};
    std::atomic<int> kills{0};

    auto work = [&](int k) {
      std::mt19937 random(seed * 100 + unsigned(k));
      TOwner& own = owners[size_t(k)];
      StationProcess server;
      bool joined = false;
      int next = 0, deaths = 0;
      // On a quiet machine the stations may be through before the first
      // kill: they go on until one came.
      for (int i = 0; i < kOperations || (kills == 0 && i < 20 * kOperations); ++i) {
        if (!joined) {
          setPid(k, Join(server, dir, k + 1, false, kScale));
          joined = true;
        }
        std::vector<std::string> mine(own.sure.begin(), own.sure.end());
        std::string name = "s" + std::to_string(k) + "n" + std::to_string(++next);
        std::string command, from;
        int kind = mine.empty() ? 0 : int(random() % 3);
        if (kind == 0) {
          command = "add 1 " + name;
        } else {
          from = mine[random() % mine.size()];
          command = kind == 1 ? "change 1 " + from + " " + name : "remove 1 " + from;
        }
        std::string reply = server.Ask(command);
        bool killed = Died(reply);
        if (killed) {
          // The parent may have read a command meant for the child (and
          // refused it: it has no table open); the token finds the step.
          setPid(k, 0);
          joined = false;
          std::string token = "step" + std::to_string(++deaths);
          server.Send("echo " + token);
          for (std::string r; (r = server.Receive()) != token && r != "no answer";) {
          }
        }
        bool done = reply == "0";
        switch (kind) {
          case 0:
            if (done) own.sure.insert(name);
            if (killed) own.doubtful.insert(name);
            break;
          case 1:
            if (done || killed) {
              own.sure.erase(from);
              (done ? own.gone : own.doubtful).insert(from);
              (done ? own.sure : own.doubtful).insert(name);
            }
            break;
          default:
            if (done || killed) {
              own.sure.erase(from);
              (done ? own.gone : own.doubtful).insert(from);
            }
        }
      }
      setPid(k, 0);
      if (joined) {
        // A kill may have landed after the last reply: the parent then
        // answers "died" before the token, and the dying child may have
        // read the token itself, so the parent is asked once more.
        server.Send("echo last");
        bool alive = true;
        for (std::string r; (r = server.Receive()) != "last" && r != "no answer";) {
          if (Died(r)) {
            alive = false;
            server.Send("echo last");
          }
        }
        if (alive) Leave(server);
      }
      --running;
    };
    std::vector<std::thread> threads;
    for (int k = 0; k < kStations; ++k) threads.emplace_back(work, k);
    std::mt19937 random(seed);
    while (running > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5 + random() % 46));
      std::lock_guard<std::mutex> lock(killing);
      pid_t victim = pids[random() % kStations];
      if (victim > 0 && kill(victim, SIGKILL) == 0) ++kills;
    }
    for (auto& t : threads) t.join();

    TFound found = OpenAndCheck(dir, 20);
    EXPECT_EQ(found.problem, "");
    std::map<std::string, int> seen;
    for (const std::string& text : found.texts) ++seen[text];
    for (const TOwner& own : owners) {
      for (const std::string& text : own.sure) EXPECT_EQ(seen[text], 1) << text;
      for (const std::string& text : own.doubtful) EXPECT_LE(seen[text], 1) << text;
      for (const std::string& text : own.gone)
        if (!own.doubtful.count(text)) {
          EXPECT_EQ(seen[text], 0) << text << " came back";
        }
    }
    for (const auto& [text, count] : seen) {
      bool known = false;
      for (const TOwner& own : owners)
        known = known || own.sure.count(text) || own.doubtful.count(text) || own.gone.count(text);
      EXPECT_TRUE(known) << text << " was never written";
    }
    EXPECT_GT(kills.load(), 0);
  }
}

// ---- appends to a shared table that only sync their entry ----

constexpr const char* kPlainTable = "ZAHLEN.DAT";

// This process as station id on dir's numbered table (made when missing),
// shared: the relation's handle, 0 when the open fails.
int OpenPlain(const std::string& dir, int id) {
  ResetEngineContext();
  ApplyNetParams(id, ShortStr("s" + std::to_string(id)), ShortStr(dir), ShortStr(), ShortStr());
  SetNetTimeScale(1);
  testing::MakeNumberedTestTable(dir, kPlainTable);
  int16_t error = 0;
  return OpenRelationSlot(ShortStr(dir + "/" + kPlainTable), ShortStr(), 0, kAllRights, error);
}

int16_t AppendText(int h, const std::string& text) {
  TZemTable& t = *Relation(h);
  ClearRecordBuffer(h);
  TFieldValue v;
  v.text = ShortStr(text);
  PutFieldTyped(2, t.recordBuffer.data(), t.Fields(), t.version, v);
  AssignAutoNumber(h);
  return AppendRelationRecord(h, true, 0);
}

int16_t UpdateText(int h, int32_t n, const std::string& text) {
  TZemTable& t = *Relation(h);
  t.currentRecord = n;
  if (int16_t status = ReadRelationRecord(h, n)) return status;
  std::vector<uint8_t> old = t.recordBuffer;
  TFieldValue v;
  v.text = ShortStr(text);
  PutFieldTyped(2, t.recordBuffer.data(), t.Fields(), t.version, v);
  bool changed = false;
  return UpdateRelationRecord(h, old.data(), changed, 0, false, true, false);
}

int64_t SizeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
}

// The texts of the numbered table as the next station finds them (sorted);
// the table verifies, every auto number is given once, and it takes a
// further append.
TFound OpenPlainAndCheck(const std::string& dir, int id) {
  TFound found;
  int h = OpenPlain(dir, id);
  if (h == 0) {
    found.problem = "open failed";
    ResetEngineContext();
    return found;
  }
  auto check = [&](const char* when) {
    std::string problem;
    if (VerifyTable(h, &problem) == kVerifySound) return true;
    found.problem = std::string(when) + ": " + problem;
    return false;
  };
  if (check("at open")) {
    TZemTable& t = *Relation(h);
    std::set<int32_t> numbers;
    NetLockRead(h);
    for (int32_t n = 1; n <= t.recordCount && found.problem.empty(); ++n) {
      t.currentRecord = n;
      if (ReadRelationRecord(h, n) != 0) found.problem = "record " + std::to_string(n);
      TFieldValue v;
      GetFieldTyped(2, t.recordBuffer.data(), t.Fields(), t.version, v);
      found.texts.push_back(v.text.str());
      if (!numbers.insert(AutoNumberOfCurrent(h)).second) found.problem = "a number twice";
    }
    NetUnlockRead(h);
    std::sort(found.texts.begin(), found.texts.end());
    if (found.problem.empty() && AppendText(h, "Danach") != 0) found.problem = "next append";
    if (found.problem.empty()) check("after the next append");
  }
  CloseRelationsFrom(1);
  ResetEngineContext();
  return found;
}

// Runs work in a child process, which ends without closing anything (its
// locks go with it); answers what the child wrote to its pipe.
template <class Work>
std::string InChild(Work work) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return "no pipe";
  pid_t pid = fork();
  if (pid == 0) {
    close(pipeEnds[0]);
    std::string told = work();
    ssize_t put = write(pipeEnds[1], told.data(), told.size());
    _exit(put == ssize_t(told.size()) ? 0 : 1);
  }
  close(pipeEnds[1]);
  std::string told;
  char buffer[256];
  for (ssize_t got; (got = read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
    told.append(buffer, size_t(got));
  close(pipeEnds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return told;
}

// A station appends to a shared table, updates a record and appends again;
// the machine stops at each file call in turn and loses every write that
// was not synced. The next station finds every append and the update that
// were answered as done, perhaps the one the stop cut short, nothing else,
// and a sound table.
TEST_F(CrashTest, PowerLossDuringSharedAppendsKeepsEveryAnsweredAppend) {
  bool through = false;
  int cut = 0;
  for (int nth = 1; !through && nth < 400; ++nth) {
    SCOPED_TRACE("the machine stopped at call " + std::to_string(nth));
    const std::string dir = dir_.File("loss" + std::to_string(nth));
    std::filesystem::create_directories(dir);
    // Per operation "+" answered done or "?" failed, then whether the stop
    // came at all.
    std::string told = InChild([&] {
      std::string out;
      // The files are opened under the machine's seam, which tracks them.
      testing::MakeNumberedTestTable(dir, kPlainTable);
      platform::FaultyOsFiles faulty;
      platform::ScopedOsFiles use(&faulty);
      int h = OpenPlain(dir, 1);
      if (h == 0 || AppendText(h, "A1") != 0 || AppendText(h, "A2") != 0) return out;
      const int before = faulty.Calls(platform::FaultyOsFiles::kAny);
      faulty.StopAt(nth);
      for (std::string op : {"X1", "X2", "U1", "X3"}) {
        int16_t status = op == "U1" ? UpdateText(h, 1, op) : AppendText(h, op);
        out += (status == 0 ? "+" : "?") + op + " ";
      }
      const int calls = faulty.Calls(platform::FaultyOsFiles::kAny) - before;
      out += calls < nth ? "through" : "stopped";
      faulty.DropUnsyncedWrites();
      return out;
    });
    ASSERT_EQ(told.size(), 4 * 4 + 7u) << told;
    through = told.find("through") != std::string::npos;
    TFound found = OpenPlainAndCheck(dir, 2);
    EXPECT_EQ(found.problem, "");
    std::map<std::string, int> seen;
    for (const std::string& text : found.texts) ++seen[text];
    EXPECT_EQ(seen["A2"], 1);
    EXPECT_EQ(seen["A1"] + seen["U1"], 1);
    int doubtful = 0;
    for (size_t at = 0; at + 3 < told.size() && told[at] != 't' && told[at] != 's'; at += 4) {
      const std::string op = told.substr(at + 1, 2);
      if (told[at] == '+') {
        EXPECT_EQ(seen[op], 1) << op << " answered done: " << told;
      } else {
        EXPECT_LE(seen[op], 1) << op;
        doubtful += seen[op];
      }
    }
    EXPECT_LE(doubtful, 1) << "only the operation the stop cut short may be kept: " << told;
    cut += doubtful;
    testing::RemoveTableTree(dir);
  }
  EXPECT_TRUE(through);
  EXPECT_GT(cut, 0) << "an append cut short after its entry was synced is kept";
}

// The entries that a power loss left behind are the only copy of the
// appends: they are written again at the next open (the boot that wrote
// them is over); a torn last entry was never answered and goes; a form that
// claims more records before it than the file holds is set aside (117).
TEST_F(CrashTest, AppendsLeftByAnEarlierBootAreWrittenAgainAtTheOpen) {
  struct Case {
    const char* name;
    std::string (*mend)(std::string form);
    std::vector<std::string> texts;
    bool setAside;
  } cases[] = {
      {"as left", [](std::string form) { return form; }, {"A1", "A2", "A3"}, false},
      {"torn last entry",
       [](std::string form) {
         // A fourth entry whose check sum does not match.
         std::string entry = form.substr(24, (form.size() - 24) / 3);
         entry[0] = 4;
         return form + entry;
       },
       {"A1", "A2", "A3"},
       false},
      {"count beyond the file",
       [](std::string form) {
         form[4] = 9;
         return form;
       },
       {},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = dir_.File(std::string("boot") + c.name[0] + c.name[1]);
    std::filesystem::create_directories(dir);
    std::string told = InChild([&] {
      testing::MakeNumberedTestTable(dir, kPlainTable);
      platform::FaultyOsFiles faulty;
      platform::ScopedOsFiles use(&faulty);
      int h = OpenPlain(dir, 1);
      std::string out;
      for (const char* text : {"A1", "A2", "A3"})
        out += h > 0 && AppendText(h, text) == 0 ? "+" : "?";
      faulty.DropUnsyncedWrites();
      return out;
    });
    ASSERT_EQ(told, "+++");
    const std::string form = TempDir::Read(dir + "/ZAHLEN.TRA");
    ASSERT_GT(form.size(), 24u);
    {
      std::ofstream out(dir + "/ZAHLEN.TRA", std::ios::binary | std::ios::trunc);
      out << c.mend(form);
    }
    TFound found = OpenPlainAndCheck(dir, 2);
    EXPECT_EQ(found.problem, "");
    EXPECT_EQ(found.texts, c.texts);
    EXPECT_EQ(SizeOf(dir + "/ZAHLEN.TRX") > 0, c.setAside);
    EXPECT_LE(SizeOf(dir + "/ZAHLEN.TRA"), 0);
  }
}

// Append forms that another user of the folder wrote: a form whose count
// before and whole entries end below the table's record count (it would cut
// the table back), or whose count is negative, is set aside, and the table
// keeps every record.
TEST_F(CrashTest, AppendFormsThatWouldCutTheTableAreSetAside) {
  const std::string made = dir_.File("made");
  std::filesystem::create_directories(made);
  std::string told = InChild([&] {
    testing::MakeNumberedTestTable(made, kPlainTable);
    platform::FaultyOsFiles faulty;
    platform::ScopedOsFiles use(&faulty);
    int h = OpenPlain(made, 1);
    std::string out;
    for (const char* text : {"A1", "A2", "A3"})
      out += h > 0 && AppendText(h, text) == 0 ? "+" : "?";
    faulty.DropUnsyncedWrites();
    return out;
  });
  ASSERT_EQ(told, "+++");
  const std::string form = TempDir::Read(made + "/ZAHLEN.TRA");
  ASSERT_GT(form.size(), 24u);
  const size_t entry = (form.size() - 24) / 3;
  struct Case {
    const char* name;
    std::string form;
  } cases[] = {
      {"below", form.substr(0, 24 + entry)},  // count 0 and one entry, six records
      {"negative", form.substr(0, 4) + std::string(4, '\xFF') + form.substr(8)},
  };
  const std::vector<std::string> six = {"A1", "A2", "A3", "A4", "A5", "A6"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = dir_.File(c.name);
    std::filesystem::create_directories(dir);
    ResetEngineContext();
    int h = OpenPlain(dir, 1);
    ASSERT_GT(h, 0);
    for (const std::string& text : six) ASSERT_EQ(AppendText(h, text), 0);
    CloseRelationsFrom(1);
    ResetEngineContext();
    {
      std::ofstream out(dir + "/ZAHLEN.TRA", std::ios::binary | std::ios::trunc);
      out << c.form;
    }
    TFound found = OpenPlainAndCheck(dir, 2);
    EXPECT_EQ(found.problem, "");
    EXPECT_EQ(found.texts, six);
    EXPECT_GT(SizeOf(dir + "/ZAHLEN.TRX"), 0);
  }
}

// An append syncs its entry alone, once the form has begun; an update first
// settles the appends (syncs the files they wrote and empties the form),
// and goes on as before.
TEST_F(CrashTest, SharedAppendSyncsOnlyItsEntryAndAnUpdateSettlesTheAppendsFirst) {
  const std::string dir = dir_.File("syncs");
  std::filesystem::create_directories(dir);
  int h = OpenPlain(dir, 1);
  ASSERT_GT(h, 0);
  const std::string form = dir + "/ZAHLEN.TRA";
  {
    platform::FaultyOsFiles faulty;
    platform::ScopedOsFiles use(&faulty);
    ASSERT_EQ(AppendText(h, "A0"), 0);
    EXPECT_GT(SizeOf(form), 24);
    for (const char* text : {"A1", "A2", "A3", "A4"}) {
      const int syncs = faulty.Calls(platform::FaultyOsFiles::kFsync);
      ASSERT_EQ(AppendText(h, text), 0);
      EXPECT_EQ(faulty.Calls(platform::FaultyOsFiles::kFsync) - syncs, 1) << text;
    }
    ASSERT_EQ(UpdateText(h, 2, "Neu"), 0);
    EXPECT_EQ(SizeOf(form), 0);
    ASSERT_EQ(AppendText(h, "A5"), 0);
    EXPECT_GT(SizeOf(form), 24);
  }
  CloseRelationsFrom(1);
  EXPECT_LE(SizeOf(form), 0) << "settled at the close";
  TFound found = OpenPlainAndCheck(dir, 2);
  EXPECT_EQ(found.problem, "");
  EXPECT_EQ(found.texts, (std::vector<std::string>{"A0", "A2", "A3", "A4", "A5", "Neu"}));
}

// Two stations append in turn (each adds its entries to the form the other
// left), then one is killed at each write of an append in turn: the other
// one's next append settles what the dead one left, its update settles its
// own appends, and the next station finds every answered append, the killed
// one done or not begun, and a sound table.
TEST_F(CrashTest, StationsAppendingInTurnAndOneKilledInAnAppend) {
  StationProcess server, third;
  bool through = false;
  int kills = 0;
  for (int n = 1; !through && n < 100; ++n) {
    SCOPED_TRACE("killed at write " + std::to_string(n));
    const std::string dir = dir_.File("turns" + std::to_string(n));
    std::filesystem::create_directories(dir);
    Join(server, dir, 2, true, 1, kPlainTable);
    Join(third, dir, 4, true, 1, kPlainTable);
    for (const char* op : {"append 1 A1", "append 1 B1", "append 1 A2", "append 1 B2"}) {
      StationProcess& s = op[9] == 'A' ? server : third;
      ASSERT_EQ(s.Ask(op).substr(0, 2), "0 ") << op;
    }
    ASSERT_EQ(server.Ask("killat " + std::to_string(n)), "ok");
    std::string reply = server.Ask("append 1 Neu");
    if (Died(reply)) {
      EXPECT_EQ(reply, "died 9");
      ++kills;
    } else {
      EXPECT_EQ(reply.substr(0, 2), "0 ");
      through = true;
      server.Ask("killat 0");
      Leave(server);
    }
    EXPECT_EQ(third.Ask("append 1 B3").substr(0, 2), "0 ");
    EXPECT_EQ(third.Ask("check 1"), "0 ");
    EXPECT_EQ(third.Ask("goto 1 1"), "0 A1");
    EXPECT_EQ(third.Ask("update 1 C1"), "0");
    EXPECT_EQ(third.Ask("check 1"), "0 ");
    Leave(third);
    TFound found = OpenPlainAndCheck(dir, 3);
    EXPECT_EQ(found.problem, "");
    std::vector<std::string> without = {"A2", "B1", "B2", "B3", "C1"};
    std::vector<std::string> with = {"A2", "B1", "B2", "B3", "C1", "Neu"};
    EXPECT_TRUE(found.texts == with || (!through && found.texts == without))
        << ::testing::PrintToString(found.texts);
    testing::RemoveTableTree(dir);
  }
  EXPECT_TRUE(through);
  EXPECT_GT(kills, 2);
}

// A station deleting marked records of a shared table without a transaction
// (every second record marked) is killed between two deletes of its first
// batch, of its second, and at a write somewhere in it: the next station
// finds the records of whole batches deleted, the first marks first, the rest
// of them there with their memos, and a sound table.
TEST_F(CrashTest, KilledInAMarkedDeleteLeavesEachBatchWholeOrNotAtAll) {
  const std::string model = dir_.File("model");
  std::filesystem::create_directories(model);
  StationProcess server;
  Join(server, model, 1, false);
  auto text = [](int n) {
    char t[8];
    std::snprintf(t, sizeof t, "K%04d", n);
    return std::string(t);
  };
  const int records = 1300;
  for (int n = 1; n <= records; ++n) ASSERT_EQ(server.Ask("add 1 " + text(n)), "0");
  Leave(server);
  // The batch size the table's deletes go in.
  int32_t batch = 0;
  {
    ApplyNetParams(9, ShortStr("Messer"), ShortStr(model), ShortStr(), ShortStr());
    int16_t error = 0;
    int h = OpenRelationSlot(ShortStr(model + "/" + kTable), ShortStr(), 0, kAllRights, error);
    ASSERT_GT(h, 0);
    batch = TWriteBatches(h).size();
    CloseRelationsFrom(1);
    ResetEngineContext();
  }
  ASSERT_GT(batch, 1);
  ASSERT_LT(batch, records / 2 - 1) << "the marks fill at least two batches";
  struct Case {
    const char* name;
    int killAt;        // the progress call that kills (0: none)
    int write;         // the write that kills (0: none)
    int wholeBatches;  // -1: any
  } cases[] = {
      {"in the first batch", batch / 2, 0, 0},
      {"in the second batch", batch + batch / 5, 0, 1},
      {"at a write", 0, 9000, -1},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = dir_.File("run" + std::to_string(++n));
    CopyFiles(model, dir);
    Join(server, dir, 2, false);
    if (c.write) ASSERT_EQ(server.Ask("killat " + std::to_string(c.write)), "ok");
    const std::string reply = server.Ask("deletemarked 1 2 " + std::to_string(c.killAt));
    ASSERT_TRUE(Died(reply)) << reply;
    TFound found = OpenAndCheck(dir, 3);
    EXPECT_EQ(found.problem, "");
    // The marks went in record order: the first d of them are gone.
    const int deleted = records - int(found.texts.size());
    std::vector<std::string> expected;
    for (int k = 1; k <= records; ++k)
      if (k % 2 != 0 || k / 2 > deleted) expected.push_back(text(k));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found.texts, expected);
    EXPECT_EQ(deleted % batch, 0) << deleted << " deleted";
    if (c.wholeBatches >= 0) EXPECT_EQ(deleted, c.wholeBatches * batch);
    if (c.write) EXPECT_LT(deleted, records / 2) << "killed before its end";
    testing::RemoveTableTree(dir);
  }
}

}  // namespace
}  // namespace zem
