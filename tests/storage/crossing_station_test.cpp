// Work across shared tables by several stations at once: each station is a
// separate zem_station process with an engine of its own. Stations that
// import the two tables into each other, or copy memos and pictures between
// them in both directions, keep answering; stations that wait for each other
// in a loop (across tables, or on one table's lock and regions) end their
// waits, exactly one of them with the lock error; a waiting station gets its
// turn from a holder that takes the lock again and again.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "helpers/station_fixture.h"

namespace zem {
namespace {

using testing::AskWithin;
using testing::FirstWord;
using testing::StationProcess;
using testing::StationSharing;

// A reply that takes longer than this hangs: far beyond every wait of one
// operation, even behind the other stations' work.
constexpr int kHangMs = 30000;

int64_t FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
}

class CrossingStationTest : public testing::StationTest {
 protected:
  // A station on the folder with the tables of names open as relations 1, 2...
  std::unique_ptr<StationProcess> StationOn(int id, const std::vector<std::string>& names) {
    auto s = StationSharing(id, dir_.path());
    int h = 0;
    for (const std::string& name : names)
      EXPECT_EQ(s->Ask("relopen " + dir_.path() + " " + name + " blob"),
                std::to_string(++h) + " 0");
    return s;
  }
  // Three records prefix1..prefix3 in relation 1 of s; each has a memo and
  // a picture.
  static void Fill(StationProcess& s, const std::string& prefix) {
    for (int n = 1; n <= 3; ++n) {
      const std::string text = prefix + std::to_string(n);
      ASSERT_EQ(FirstWord(s.Ask("append 1 " + text)), "0");
      ASSERT_EQ(s.Ask("memoput 1 " + std::to_string(n) + " M" + text), "0");
      ASSERT_EQ(s.Ask("blobput 1 " + std::to_string(n) + " B" + text), "0");
    }
  }
};

// Anna imports table T2 into T1 while Bernd imports T1 into T2, each taking
// one record of the other's; Clara and Dora copy a record's memo and picture
// from T1 into T2's files and back. For a while all four work at once, round
// after round: every call is answered and does its work, and both tables
// pass their checks afterwards.
TEST_F(CrossingStationTest, ImportsAndCopiesAcrossTwoTablesKeepAnswering) {
  auto anna = StationOn(21, {"T1.DAT"});
  auto bernd = StationOn(22, {"T2.DAT"});
  Fill(*anna, "A");
  Fill(*bernd, "B");
  auto clara = StationOn(23, {"T1.DAT", "T2.DAT"});
  auto dora = StationOn(24, {"T2.DAT", "T1.DAT"});
  struct Work {
    StationProcess* station;
    std::string command;
    std::string expected;  // the reply's first word
  };
  const std::vector<Work> work = {
      {anna.get(), "import 1 " + dir_.File("T2.DAT") + " Text = \"B1\"", "0"},
      {bernd.get(), "import 1 " + dir_.File("T1.DAT") + " Text = \"A1\"", "0"},
      {clara.get(), "copychains 1 1 2", "1"},
      {dora.get(), "copychains 1 1 2", "1"},
  };
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int rounds = 0;
  while (rounds < 3 || std::chrono::steady_clock::now() < end) {
    SCOPED_TRACE("round " + std::to_string(++rounds));
    for (const Work& w : work) ASSERT_TRUE(w.station->Send(w.command));
    for (const Work& w : work) {
      if (!w.station->ReplyReady(kHangMs)) {
        // Stations that wait for ever would not take their end either.
        for (const Work& other : work) other.station->Kill();
        FAIL() << "hangs: " << w.command;
      }
      const std::string reply = w.station->Receive();
      ASSERT_EQ(FirstWord(reply), w.expected) << w.command << ": " << reply;
      if (w.expected == "1") {
        EXPECT_EQ(reply, "1 0 1 0") << w.command;
      } else {
        EXPECT_EQ(testing::Words(reply)[1], "1") << w.command << ": " << reply;
      }
    }
    if (rounds >= 200) break;
  }
  // Each import took one record a round, with its memo and picture.
  const std::vector<std::string> t1 = testing::Words(AskWithin(*clara, "chains 1", kHangMs));
  const std::vector<std::string> t2 = testing::Words(AskWithin(*clara, "chains 2", kHangMs));
  ASSERT_FALSE(t1.empty());
  ASSERT_FALSE(t2.empty());
  EXPECT_EQ(t1[0], std::to_string(3 + rounds));
  EXPECT_EQ(t2[0], std::to_string(3 + rounds));
  EXPECT_EQ(t1.back(), "MB1/BB1");
  EXPECT_EQ(t2.back(), "MA1/BA1");
  EXPECT_EQ(AskWithin(*clara, "check 1", kHangMs), "0 ");
  EXPECT_EQ(AskWithin(*clara, "check 2", kHangMs), "0 ");
}

// What the stations of a loop of waits do: each takes what it holds, then
// all ask at once for what they want, which another of them holds. Every
// request answers within the test's limit: exactly one station gives way
// with the lock error and lets go of what it holds, and the others get what
// they waited for, one after the other as each lets go.
struct LoopOfWaits {
  std::vector<std::string> holds;  // per station, in order
  std::string wants;               // relation 2 is the next station's
  std::string taken;               // the first word of a request that got its lock
  std::string refused;             // the reply of one that gave way
  std::vector<std::string> afterTaken, afterRefused;
};

// Runs the loop; answers the station that gave way (-1: none, or more than
// one, reported).
int RunLoop(const std::vector<StationProcess*>& stations, const LoopOfWaits& loop) {
  for (StationProcess* s : stations)
    for (const std::string& c : loop.holds) {
      const std::string reply = AskWithin(*s, c, kHangMs);
      EXPECT_TRUE(reply == "ok" || FirstWord(reply) == "0" || FirstWord(reply) == loop.taken)
          << c << ": " << reply;
    }
  for (StationProcess* s : stations)
    if (!s->Send(loop.wants)) return -1;
  int gaveWay = -1, gaveWays = 0;
  std::vector<bool> answered(stations.size(), false);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangMs);
  for (size_t left = stations.size(); left > 0;) {
    if (std::chrono::steady_clock::now() > end) {
      for (StationProcess* s : stations) s->Kill();
      ADD_FAILURE() << left << " of " << stations.size() << " stations wait for ever";
      return -1;
    }
    for (size_t i = 0; i < stations.size(); ++i) {
      if (answered[i] || !stations[i]->ReplyReady(5)) continue;
      answered[i] = true;
      --left;
      const std::string reply = stations[i]->Receive();
      if (reply == loop.refused) {
        ++gaveWays;
        gaveWay = int(i);
        EXPECT_EQ(FirstWord(stations[i]->Ask("lasterror")), "-110") << "station " << i;
        for (const std::string& c : loop.afterRefused)
          EXPECT_EQ(FirstWord(AskWithin(*stations[i], c, kHangMs)), "0") << c;
      } else {
        EXPECT_EQ(FirstWord(reply), loop.taken) << "station " << i << ": " << reply;
        for (const std::string& c : loop.afterTaken) {
          const std::string r = AskWithin(*stations[i], c, kHangMs);
          EXPECT_TRUE(r == "ok" || FirstWord(r) == "0") << c << ": " << r;
        }
      }
    }
  }
  EXPECT_EQ(gaveWays, 1) << "stations that gave way";
  return gaveWays == 1 ? gaveWay : -1;
}

// Stations that hold a table each and wait for the next one's: a loop of
// three (one station, or three, per id), and two processes of one station
// id (a program and a tool on one machine) that each hold what the other
// waits for. Exactly one of each loop gives way and writes nothing; the
// others finish their transactions.
TEST_F(CrossingStationTest, StationsInALoopOfTransactionsEndTheirWaits) {
  const std::vector<std::vector<int>> cases = {{51, 52, 53}, {60, 60}, {7, 7, 7}};
  for (const std::vector<int>& ids : cases) {
    SCOPED_TRACE(std::to_string(ids.size()) + " stations, ids " + std::to_string(ids[0]) +
                 (ids[0] == ids[1] ? " alike" : " different"));
    testing::TempDir dir;
    std::vector<std::unique_ptr<StationProcess>> owned;
    std::vector<StationProcess*> stations;
    const size_t n = ids.size();
    for (size_t i = 0; i < n; ++i) {
      owned.push_back(StationSharing(ids[i], dir.path()));
      for (size_t k : {i, (i + 1) % n})
        ASSERT_EQ(FirstWord(owned.back()->Ask("relopen " + dir.path() + " T" +
                                              std::to_string(k + 1) + ".DAT")),
                  k == i ? "1" : "2");
      stations.push_back(owned.back().get());
    }
    const LoopOfWaits loop = {{"begin 1", "append 1 Eigen"},
                              "begin 2",
                              "0",
                              "33",
                              {"append 2 Fremd", "commit 2", "commit 1"},
                              {"commit 1"}};
    const int gaveWay = RunLoop(stations, loop);
    if (gaveWay < 0) continue;
    // The table after the one that gave way holds its owner's record only.
    for (size_t i = 0; i < n; ++i) {
      const bool missed = i == (size_t(gaveWay) + 1) % n;
      EXPECT_EQ(AskWithin(*stations[i], "texts 1", kHangMs), missed ? "1 Eigen" : "2 Eigen Fremd")
          << "table " << i + 1;
      EXPECT_EQ(AskWithin(*stations[i], "check 1", kHangMs), "0 ");
    }
  }
}

// Two processes of one station id (a program and a tool on one machine):
// one of them holds T1, which Stefan waits for while he holds T2; the other
// waits for T2 while it holds T3. No loop runs through Stefan: he waits
// without giving way and gets T1 when it comes free, and the other gets T2
// after him.
TEST_F(CrossingStationTest, AWaitThroughWhichNoLoopRunsDoesNotGiveWay) {
  auto program = StationOn(5, {"T1.DAT"});
  auto stefan = StationOn(9, {"T1.DAT", "T2.DAT"});
  auto tool = StationOn(5, {"T2.DAT", "T3.DAT"});
  auto waiting = [](StationProcess& s, const std::string& table) {
    for (int k = 0; k < 2000; ++k) {
      if (testing::Words(s.Ask("header " + table))[2] != "0") return true;
      usleep(1000);
    }
    return false;
  };
  ASSERT_EQ(FirstWord(program->Ask("lockwrite 1")), "1");
  ASSERT_EQ(FirstWord(stefan->Ask("lockwrite 2")), "1");
  ASSERT_EQ(FirstWord(tool->Ask("lockwrite 2")), "1");
  ASSERT_TRUE(tool->Send("lockread 1"));
  ASSERT_TRUE(waiting(*stefan, "2")) << "the tool never waited for T2";
  ASSERT_TRUE(stefan->Send("lockread 1"));
  ASSERT_TRUE(waiting(*program, "1")) << "Stefan never waited for T1";
  // Many of Stefan's looks fall into this.
  if (stefan->ReplyReady(500)) {
    ADD_FAILURE() << "Stefan's wait ended while T1 is held: " << stefan->Receive();
    EXPECT_EQ(stefan->Ask("lasterror"), "0 ");
  }
  EXPECT_EQ(program->Ask("unlockwrite 1"), "ok");
  if (!stefan->ReplyReady(kHangMs)) {
    for (StationProcess* s : {program.get(), stefan.get(), tool.get()}) s->Kill();
    FAIL() << "Stefan waits for ever";
  }
  EXPECT_EQ(FirstWord(stefan->Receive()), "1");
  EXPECT_EQ(stefan->Ask("unlockread 1"), "ok");
  EXPECT_EQ(stefan->Ask("unlockwrite 2"), "ok");
  ASSERT_TRUE(tool->ReplyReady(kHangMs)) << "the tool waits for ever";
  EXPECT_EQ(FirstWord(tool->Receive()), "1");
  EXPECT_EQ(tool->Ask("unlockread 1"), "ok");
  EXPECT_EQ(tool->Ask("unlockwrite 2"), "ok");
}

// Two stations on T1 and T2, or on one table (its lock and its memo and
// picture region), each holding what the other waits for: one of them gives
// way, and the other gets what it waited for once that one lets go. Nothing
// is left held afterwards.
TEST_F(CrossingStationTest, TwoStationsWaitingForEachOtherEndTheirWait) {
  auto anna = StationOn(31, {"T1.DAT", "T2.DAT"});
  auto bernd = StationOn(32, {"T1.DAT", "T2.DAT"});
  struct Case {
    const char* what;
    std::string annaHolds, annaWants, berndHolds, berndWants;
    std::string annaLetsGo, berndLetsGo;
  } cases[] = {
      {"table locks", "lockwrite 1", "lockread 2", "lockwrite 2", "lockread 1", "unlockwrite 1",
       "unlockwrite 2"},
      {"regions", "region 1 2 take", "region 2 2 take", "region 2 2 take", "region 1 2 take",
       "region 1 2 release", "region 2 2 release"},
      {"one table's lock and region", "region 1 2 take", "lockread 1", "lockwrite 1",
       "region 1 2 take", "region 1 2 release", "unlockwrite 1"},
      {"one table's two regions", "region 1 1 take", "region 1 2 take", "region 1 2 take",
       "region 1 1 take", "region 1 1 release", "region 1 2 release"},
      // Anna's entry names the region she took last; her other one keeps
      // Bernd out just as well.
      {"both regions of one table", "region 1 1 take;region 1 2 take", "lockwrite 2", "lockwrite 2",
       "region 1 1 take", "region 1 2 release;region 1 1 release", "unlockwrite 2"},
  };
  // The commands of a text, separated by ';'.
  auto commands = [](const std::string& text) {
    std::vector<std::string> list;
    for (size_t at = 0, cut; at <= text.size(); at = cut + 1) {
      cut = std::min(text.find(';', at), text.size());
      list.push_back(text.substr(at, cut - at));
    }
    return list;
  };
  auto ask = [&](StationProcess& s, const std::string& text) {
    for (const std::string& c : commands(text)) {
      const std::string reply = AskWithin(s, c, kHangMs);
      EXPECT_EQ(FirstWord(reply),
                c.rfind("region", 0) == 0 || c.rfind("unlock", 0) == 0 ? "ok" : "1")
          << c << ": " << reply;
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ask(*anna, c.annaHolds);
    ask(*bernd, c.berndHolds);
    if (HasFailure()) return;
    ASSERT_TRUE(anna->Send(c.annaWants));
    ASSERT_TRUE(bernd->Send(c.berndWants));
    StationProcess* first = nullptr;
    for (int polls = 0; !first && polls < kHangMs / 10; ++polls) {
      if (anna->ReplyReady(5))
        first = anna.get();
      else if (bernd->ReplyReady(5))
        first = bernd.get();
    }
    if (!first) {
      anna->Kill();
      bernd->Kill();
      FAIL() << "both wait for ever";
    }
    StationProcess* other = first == anna.get() ? bernd.get() : anna.get();
    const bool annaFirst = first == anna.get();
    const std::string wanted = annaFirst ? c.annaWants : c.berndWants;
    const std::string refused = wanted.rfind("region", 0) == 0 ? "failed" : "0";
    EXPECT_EQ(FirstWord(first->Receive()), refused) << "the first answer did not give way";
    EXPECT_EQ(FirstWord(first->Ask("lasterror")), "-110");
    EXPECT_FALSE(other->ReplyReady(0)) << "the other's wait ended while its lock is held";
    ask(*first, annaFirst ? c.annaLetsGo : c.berndLetsGo);
    if (!other->ReplyReady(kHangMs)) {
      anna->Kill();
      bernd->Kill();
      FAIL() << "the other waits for ever";
    }
    const std::string otherWanted = annaFirst ? c.berndWants : c.annaWants;
    EXPECT_EQ(FirstWord(other->Receive()), otherWanted.rfind("region", 0) == 0 ? "ok" : "1");
    // The other lets go of both.
    std::string wantedBack = otherWanted;
    for (const char* from : {"lockread", "lockwrite"})
      if (wantedBack.rfind(from, 0) == 0) wantedBack.replace(0, 4, "unlock");
    if (wantedBack.rfind("region", 0) == 0) wantedBack.replace(wantedBack.size() - 4, 4, "release");
    ask(*other, wantedBack);
    ask(*other, annaFirst ? c.berndLetsGo : c.annaLetsGo);
  }
  // Nothing is left held: Bernd writes both tables.
  EXPECT_EQ(FirstWord(AskWithin(*bernd, "append 1 B", kHangMs)), "0");
  EXPECT_EQ(FirstWord(AskWithin(*bernd, "append 2 B", kHangMs)), "0");
  EXPECT_EQ(AskWithin(*bernd, "check 1", kHangMs), "0 ");
}

// A host keeps a picture read of T1 open (its region) while another imports
// into T1 with the pictures: the reader's next read under the lock waits for the
// import's write lock, the import for the reader's region. One of the two
// gives way with the lock error, the other finishes, and T1 stays sound.
TEST_F(CrossingStationTest, APictureReadKeptOpenBesideAnImportEndsTheWaits) {
  auto anna = StationOn(41, {"T1.DAT"});
  auto bernd = StationOn(42, {"T2.DAT"});
  Fill(*anna, "A");
  Fill(*bernd, "B");
  ASSERT_EQ(bernd->Ask("relclose 1"), "ok");
  ASSERT_EQ(FirstWord(bernd->Ask("relopen " + dir_.path() + " T1.DAT blob")), "1");
  ASSERT_GT(std::stoi(anna->Ask("blobopen 1 1")), 0);
  ASSERT_TRUE(bernd->Send("import 1 " + dir_.File("T2.DAT")));
  // The import holds T1's write lock before Anna reads on.
  for (int k = 0; k < 2000 && FirstWord(anna->Ask("header 1")) != "-1"; ++k) usleep(1000);
  ASSERT_EQ(FirstWord(anna->Ask("header 1")), "-1") << "the import never took the write lock";
  ASSERT_TRUE(anna->Send("lockread 1"));
  std::string annas, bernds;
  bool annaDone = false, berndDone = false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangMs);
  while (!annaDone || !berndDone) {
    if (std::chrono::steady_clock::now() > end) {
      anna->Kill();
      bernd->Kill();
      FAIL() << "waits for ever: " << (annaDone ? "" : "the read ")
             << (berndDone ? "" : "the import");
    }
    if (!annaDone && anna->ReplyReady(5)) {
      annaDone = true;
      annas = anna->Receive();
      if (FirstWord(annas) == "1") {
        EXPECT_EQ(anna->Ask("unlockread 1"), "ok");
      }
      // Either way the picture read ends now.
      EXPECT_EQ(anna->Ask("blobdone"), "ok");
    }
    if (!berndDone && bernd->ReplyReady(5)) {
      berndDone = true;
      bernds = bernd->Receive();
    }
  }
  const bool readGaveWay = FirstWord(annas) != "1";
  const bool importGaveWay = FirstWord(bernds) != "0";
  EXPECT_NE(readGaveWay, importGaveWay) << "read: " << annas << ", import: " << bernds;
  if (readGaveWay) {
    EXPECT_EQ(FirstWord(anna->Ask("lasterror")), "-110") << annas;
  }
  if (importGaveWay) {
    EXPECT_EQ(FirstWord(bernds), "-110") << bernds;
  }
  EXPECT_EQ(AskWithin(*anna, "check 1", kHangMs), "0 ");
  EXPECT_EQ(FirstWord(AskWithin(*anna, "goto 1 1", kHangMs)), "0");
}

// A reader on a network drive (its waits pause in full) waits while the
// writer releases T1's write lock and takes it again at once, again and
// again (imports back to back): the reader gets its turn before the writer
// is through, and at most a few of the writer's grants come while the reader
// still shows its wait.
TEST_F(CrossingStationTest, AWaitingReaderGetsItsTurnFromAWriterThatTakesTheLockAgainAndAgain) {
  auto writer = StationOn(61, {"T1.DAT"});
  auto reader = StationSharing(62, dir_.path());
  ASSERT_EQ(reader->Ask("remote 1"), "ok");
  ASSERT_EQ(reader->Ask("relopen " + dir_.path() + " T1.DAT blob"), "1 0");
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(FirstWord(writer->Ask("lockwrite 1")), "1");
    ASSERT_TRUE(reader->Send("lockread 1"));
    // The reader registered its wait.
    for (int k = 0; k < 2000 && testing::Words(writer->Ask("header 1"))[2] == "0"; ++k)
      usleep(1000);
    ASSERT_NE(testing::Words(writer->Ask("header 1"))[2], "0") << "the reader never waited";
    ASSERT_TRUE(writer->Send("relock 1 200"));
    // The writer's requests wait while the reader holds the shared lock:
    // the relocks end once the reader lets go.
    bool readerIn = false;
    for (int polls = 0; !readerIn && polls < kHangMs / 5 && !writer->ReplyReady(0); ++polls)
      readerIn = reader->ReplyReady(5);
    if (!readerIn) {
      // The writer ran all its releases without letting the reader in.
      ASSERT_TRUE(writer->ReplyReady(0)) << "neither answers";
      ADD_FAILURE() << "the reader waited through 200 releases: " << writer->Receive();
      EXPECT_EQ(writer->Ask("unlockwrite 1"), "ok");
      ASSERT_TRUE(reader->ReplyReady(kHangMs)) << "the reader waits for ever";
    }
    EXPECT_EQ(FirstWord(reader->Receive()), "1");
    EXPECT_EQ(reader->Ask("unlockread 1"), "ok");
    if (readerIn) {
      ASSERT_TRUE(writer->ReplyReady(kHangMs)) << "the writer waits for ever";
      // The writer stands back for the reader a pause or two at each release:
      // a machine busy elsewhere may keep the reader from its turn for a few.
      const std::string grants = writer->Receive();
      EXPECT_LE(std::atoi(grants.c_str()), 3) << "grants that came while the reader waited";
      EXPECT_EQ(writer->Ask("unlockwrite 1"), "ok");
    }
    if (HasFailure()) return;
  }
}

// Three readers take T1's shared lock back to back, 150 ms each, staggered
// so that one of them always holds it, while two writers ask for the write
// lock again and again: while a writer waits, new shared grants stand back,
// so each writer gets in once the readers that hold the lock are through.
// The pauses run at full length here, as the stand-back's bound does.
TEST_F(CrossingStationTest, WritersGetInBetweenReadersThatOverlap) {
  constexpr int kSeconds = 12;
  std::vector<std::unique_ptr<StationProcess>> readers, writers;
  for (int id : {91, 92, 93}) readers.push_back(StationOn(id, {"T1.DAT"}));
  for (int id : {94, 95}) writers.push_back(StationOn(id, {"T1.DAT"}));
  for (auto& s : readers) ASSERT_EQ(s->Ask("scale 100"), "ok");
  for (auto& s : writers) ASSERT_EQ(s->Ask("scale 100"), "ok");
  for (size_t k = 0; k < readers.size(); ++k)
    ASSERT_TRUE(readers[k]->Send("readhold 1 150 " + std::to_string(kSeconds) + " " +
                                 std::to_string(50 * k)));
  for (auto& s : writers) ASSERT_TRUE(s->Send("writeturns 1 " + std::to_string(kSeconds)));
  auto reply = [&](StationProcess& s) {
    return s.ReplyReady(kSeconds * 1000 + kHangMs) ? s.Receive() : "hangs";
  };
  for (auto& s : writers) {
    // "<grants> <failures> <longest wait ms>": with readers never standing
    // back, a writer waits until the readers stop.
    const std::vector<std::string> w = testing::Words(reply(*s));
    ASSERT_EQ(w.size(), 3u);
    EXPECT_GE(std::atoi(w[0].c_str()), 2) << "grants";
    EXPECT_EQ(w[1], "0") << "failed requests";
    EXPECT_LE(std::atoi(w[2].c_str()), 5000) << "the longest wait of a writer (ms)";
  }
  for (auto& s : readers) {
    const std::vector<std::string> r = testing::Words(reply(*s));
    ASSERT_EQ(r.size(), 2u);
    EXPECT_GE(std::atoi(r[0].c_str()), 5) << "a reader's grants";
    EXPECT_EQ(r[1], "0") << "failed requests";
  }
}

// Anna holds T1's shared lock (a long report), Bernd waits for its write
// lock, and Clara takes the shared lock for a millisecond again and again:
// Clara's requests stand back for Bernd's wait once (2 s at most), not at
// each request, so she gets her reads while Bernd waits for Anna. Bernd
// gets in once Anna lets go.
TEST_F(CrossingStationTest, AShortReaderBesideALongHolderAndAWaitingWriterStandsBackOnce) {
  constexpr int kSeconds = 10;
  auto anna = StationOn(86, {"T1.DAT"});
  auto bernd = StationOn(87, {"T1.DAT"});
  auto clara = StationOn(88, {"T1.DAT"});
  for (StationProcess* s : {anna.get(), bernd.get(), clara.get()})
    ASSERT_EQ(s->Ask("scale 100"), "ok");
  ASSERT_EQ(FirstWord(anna->Ask("lockread 1")), "1");
  ASSERT_TRUE(bernd->Send("lockwrite 1"));
  for (int k = 0; k < 2000 && testing::Words(anna->Ask("header 1"))[2] == "0"; ++k) usleep(1000);
  ASSERT_NE(testing::Words(anna->Ask("header 1"))[2], "0") << "Bernd never waited";
  // "<grants> <failures>": standing back 2 s at each request, about one
  // grant in 2.6 s; a thousand in 40 s once she stands back only once.
  const std::vector<std::string> c = testing::Words(AskWithin(
      *clara, "readhold 1 1 " + std::to_string(kSeconds) + " 0", kSeconds * 1000 + kHangMs));
  ASSERT_EQ(c.size(), 2u);
  EXPECT_GE(std::atoi(c[0].c_str()), 1000 * kSeconds / 40) << "Clara's grants";
  EXPECT_EQ(c[1], "0") << "failed requests";
  EXPECT_FALSE(bernd->ReplyReady(0)) << "Bernd got in beside Anna's read";
  EXPECT_EQ(anna->Ask("unlockread 1"), "ok");
  ASSERT_TRUE(bernd->ReplyReady(kHangMs)) << "Bernd waits for ever";
  EXPECT_EQ(FirstWord(bernd->Receive()), "1");
  EXPECT_EQ(bernd->Ask("unlockwrite 1"), "ok");
}

// Two stations each hold a table (one a read, one a write) and ask for the
// other's: one of them gives way and keeps what it holds, pausing a while
// after it gave way; the other, which still waits for it, waits on. The one
// that gave way asks again while it still holds its table: each time it
// gives way again, and the other waits on until the first lets go. Rounds,
// as the tokens decide which of the two gives way; in the last ones both
// waits begin with the same token (a hook), which the stations tell apart.
TEST_F(CrossingStationTest, AStationThatGaveWayMakesNoOtherGiveWay) {
  auto sonja = StationOn(97, {"T1.DAT", "T2.DAT"});
  auto wolf = StationOn(98, {"T1.DAT", "T2.DAT"});
  for (StationProcess* s : {sonja.get(), wolf.get()}) {
    ASSERT_EQ(s->Ask("scale 100"), "ok");
    ASSERT_EQ(s->Ask("waits pause 300"), "ok");
  }
  for (int round = 0; round < 6; ++round) {
    const bool tie = round >= 3;
    SCOPED_TRACE("round " + std::to_string(round) + (tie ? ", equal tokens" : ""));
    ASSERT_EQ(FirstWord(AskWithin(*sonja, "lockread 1", kHangMs)), "1");
    ASSERT_EQ(FirstWord(AskWithin(*wolf, "lockwrite 2", kHangMs)), "1");
    for (StationProcess* s : {sonja.get(), wolf.get()})
      ASSERT_EQ(s->Ask(tie ? "waits token 9abcdef0" : "waits token 0"), "ok");
    ASSERT_TRUE(sonja->Send("lockread 2"));
    ASSERT_TRUE(wolf->Send("lockwrite 1"));
    StationProcess* first = nullptr;
    for (int polls = 0; !first && polls < kHangMs / 10; ++polls) {
      if (sonja->ReplyReady(5))
        first = sonja.get();
      else if (wolf->ReplyReady(5))
        first = wolf.get();
    }
    if (!first) {
      sonja->Kill();
      wolf->Kill();
      FAIL() << "both wait for ever";
    }
    const bool sonjaFirst = first == sonja.get();
    StationProcess* other = sonjaFirst ? wolf.get() : sonja.get();
    EXPECT_EQ(FirstWord(first->Receive()), "0") << "the first answer did not give way";
    ASSERT_EQ(first->Ask("waits token 0"), "ok");
    for (int again = 0; again < 3; ++again) {
      EXPECT_EQ(FirstWord(AskWithin(*first, sonjaFirst ? "lockread 2" : "lockwrite 1", kHangMs)),
                "0")
          << "asked again while holding, it did not give way";
      if (other->ReplyReady(0)) break;
    }
    // Several of the other's full pauses: it waits on while the first holds.
    EXPECT_FALSE(other->ReplyReady(2500)) << "the other gave way too: " << other->Receive();
    EXPECT_EQ(first->Ask(sonjaFirst ? "unlockread 1" : "unlockwrite 2"), "ok");
    ASSERT_TRUE(other->ReplyReady(kHangMs)) << "the other waits for ever";
    EXPECT_EQ(FirstWord(other->Receive()), "1");
    EXPECT_EQ(other->Ask(sonjaFirst ? "unlockwrite 1" : "unlockread 2"), "ok");
    EXPECT_EQ(other->Ask(sonjaFirst ? "unlockwrite 2" : "unlockread 1"), "ok");
    if (HasFailure()) return;
  }
}

// An import whose condition refuses every record leaves the target's memo
// and blob files as they were, however often it runs.
TEST_F(CrossingStationTest, RefusedRecordsLeaveNothingInTheTargetsFiles) {
  auto anna = StationOn(41, {"T1.DAT"});
  auto bernd = StationOn(42, {"T2.DAT"});
  Fill(*anna, "A");
  Fill(*bernd, "B");
  ASSERT_EQ(bernd->Ask("relclose 1"), "ok");
  const std::string memo = dir_.File("T1.MMO"), blob = dir_.File("T1.BLB");
  const int64_t memoSize = FileSize(memo), blobSize = FileSize(blob);
  ASSERT_GT(memoSize, 0);
  ASSERT_GT(blobSize, 0);
  for (int k = 0; k < 20; ++k)
    ASSERT_EQ(AskWithin(*anna, "import 1 " + dir_.File("T2.DAT") + " Text = \"keiner\"", kHangMs),
              "0 0 3");
  EXPECT_EQ(FileSize(memo), memoSize);
  EXPECT_EQ(FileSize(blob), blobSize);
  EXPECT_EQ(AskWithin(*anna, "check 1", kHangMs), "0 ");
  EXPECT_EQ(AskWithin(*anna, "chains 1", kHangMs), "3 MA1/BA1 MA2/BA2 MA3/BA3");
  // The condition still reads the new record: the one it takes comes with
  // its memo and picture.
  EXPECT_EQ(AskWithin(*anna, "import 1 " + dir_.File("T2.DAT") + " Text = \"B2\"", kHangMs),
            "0 1 2");
  EXPECT_EQ(AskWithin(*anna, "chains 1", kHangMs), "4 MA1/BA1 MA2/BA2 MA3/BA3 MB2/BB2");
  EXPECT_EQ(AskWithin(*anna, "check 1", kHangMs), "0 ");
}

// A linked read over both tables whose share lock on one of them fails
// (its lock call fails): the reader gets the lock error, not the error of
// releasing a lock it never had, and no lock is left behind.
TEST_F(CrossingStationTest, LinkedReadThatMissesALockAnswersTheLockError) {
  auto a = StationOn(1, {"T1.DAT", "T2.DAT"});
  auto b = StationOn(2, {"T1.DAT", "T2.DAT"});
  int failed = 0;
  for (int n = 1; n < 50; ++n) {
    SCOPED_TRACE("lock call " + std::to_string(n));
    ASSERT_EQ(a->Ask("fail lock " + std::to_string(n) + " ENOLCK"), "ok");
    const std::string answer = AskWithin(*a, "linkedread 1 4", kHangMs);
    if (a->Ask("fired") != "1") {
      EXPECT_EQ(answer, "0 0");
      break;
    }
    // A failed call of a release leaves it for the station's next lock
    // call, and one the lock survives (tried again) leaves the read whole.
    if (answer != "110 -110") {
      EXPECT_EQ(FirstWord(answer), "0");
      EXPECT_EQ(answer.find("-109"), std::string::npos) << answer;
      continue;
    }
    ++failed;
    for (const char* h : {"1", "2"}) {
      EXPECT_EQ(FirstWord(AskWithin(*b, std::string("trylockwrite ") + h, kHangMs)), "1");
      EXPECT_EQ(AskWithin(*b, std::string("unlockwrite ") + h, kHangMs), "ok");
    }
    if (HasFailure()) return;
  }
  EXPECT_GE(failed, 2) << "fewer failed reads than the two tables' locks";
}

// An index step whose read lock fails (its lock call fails; lock-free reads
// off, so that the step takes the lock): the step does not run and answers
// the lock error with the key where it was, and no lock is left behind.
TEST_F(CrossingStationTest, IndexStepThatMissesItsLockAnswersTheLockError) {
  auto a = StationOn(1, {"T1.DAT"});
  auto b = StationOn(2, {"T1.DAT"});
  for (const char* text : {"k3", "k1", "k2"})
    ASSERT_EQ(FirstWord(a->Ask(std::string("append 1 ") + text)), "0");
  ASSERT_EQ(a->Ask("react 0"), "ok");
  int failed = 0;
  for (int n = 1; n < 10; ++n) {
    SCOPED_TRACE("lock call " + std::to_string(n));
    ASSERT_EQ(a->Ask("fail lock " + std::to_string(n) + " ENOLCK"), "ok");
    const std::string answer = AskWithin(*a, "indexfirst 1 1", kHangMs);
    if (a->Ask("fired") != "1") {
      EXPECT_EQ(answer, "0 0 2");
      break;
    }
    // A failed call of a release leaves it for the station's next lock call.
    if (answer == "0 0 2") continue;
    EXPECT_EQ(answer, "2 110 kept");
    ++failed;
    EXPECT_EQ(FirstWord(AskWithin(*b, "trylockwrite 1", kHangMs)), "1");
    EXPECT_EQ(AskWithin(*b, "unlockwrite 1", kHangMs), "ok");
    if (HasFailure()) return;
  }
  EXPECT_GE(failed, 1) << "no step missed its lock";
}

// Three stations import into T1, T2 and T3, each table's formula Zahl
// counting the records of the next one (T3's: of T1) that its link Naechst
// names. Each import holds its table's write lock while its first formula
// waits to read the next table, so that they wait in a loop: Olga holds T2
// while station 1's import begins and station 3's waits for T1; station 1
// is kept inside a pause of its wait while T2 goes from Olga to station 2's
// import, which then waits for T3. Every import answers: exactly one,
// whichever, gives way with the lock error and stores nothing; the others
// store every record with the count of the record it links to (a formula
// that did not run leaves 0).
TEST_F(CrossingStationTest, ImportsWhoseFormulasReadTheNextTableInALoopEndTheirWaits) {
  std::vector<std::unique_ptr<StationProcess>> s;
  for (int id : {81, 82, 83, 84}) {
    s.push_back(StationSharing(id, dir_.path()));
    ASSERT_EQ(s.back()->Ask("parentchild " + dir_.path() + " ring"), "1 2 3 0");
  }
  StationProcess& olga = *s[3];
  // Five records in each table that link to none (Zahl 0), and twenty to
  // import, each linking to one of the next table's five (Zahl 1).
  const std::string five = dir_.Write("FIVE.TXT", "a\r\nb\r\nc\r\nd\r\ne\r\n");
  std::string linked;
  for (int n = 1; n <= 20; ++n)
    linked += std::to_string(n % 5 + 1) + ";q" + std::to_string(n) + "\r\n";
  const std::string twenty = dir_.Write("TWENTY.TXT", linked);
  for (const char* table : {"1", "2", "3"})
    ASSERT_EQ(AskWithin(olga, std::string("importtext ") + table + " " + five + " 0 0 1", kHangMs),
              "0 5 0");
  // Stations that wait for ever would not take their end: on a failure all
  // are killed (the message is made only then).
  auto kill = [&](const std::string& why) {
    for (auto& station : s) station->Kill();
    return why;
  };
  // Whether the header of table (as Olga sees it) comes to show what.
  auto shows = [&](const std::string& table, int field, bool (*what)(const std::string&)) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangMs);
    while (std::chrono::steady_clock::now() < end) {
      const std::vector<std::string> header = testing::Words(olga.Ask("header " + table));
      if (header.size() > size_t(field) && what(header[size_t(field)])) return true;
      usleep(1000);
    }
    return false;
  };
  auto someone = [](const std::string& waiting) { return waiting != "0"; };
  auto written = [](const std::string& lockState) { return lockState == "-1"; };
  const auto import = [&](int k) {
    return "importtext " + std::to_string(k) + " " + twenty + " 0 1 2";
  };
  ASSERT_EQ(FirstWord(olga.Ask("lockwrite 2")), "1");
  ASSERT_EQ(s[0]->Ask("listen"), "ok");
  ASSERT_TRUE(s[0]->Send(import(1)));
  ASSERT_TRUE(shows("2", 2, someone)) << kill("station 1 never waited for T2");
  ASSERT_TRUE(s[2]->Send(import(3)));
  ASSERT_TRUE(shows("1", 2, someone)) << kill("station 3 never waited for T1");
  ASSERT_EQ(AskWithin(*s[0], "hold", kHangMs), "held") << kill("station 1 never paused");
  ASSERT_EQ(olga.Ask("unlockwrite 2"), "ok");
  ASSERT_TRUE(s[1]->Send(import(2)));
  ASSERT_TRUE(shows("2", 0, written)) << kill("station 2 never took T2");
  ASSERT_TRUE(shows("3", 2, someone)) << kill("station 2 never waited for T3");
  ASSERT_EQ(AskWithin(*s[0], "go", kHangMs), "ok") << kill("station 1 did not go on");
  std::vector<std::string> replies(3);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangMs);
  for (int left = 3; left > 0;) {
    ASSERT_TRUE(std::chrono::steady_clock::now() < end)
        << kill(std::to_string(left) + " wait for ever");
    for (size_t k = 0; k < 3; ++k) {
      if (!replies[k].empty() || !s[k]->ReplyReady(5)) continue;
      --left;
      replies[k] = s[k]->Receive();
      if (FirstWord(replies[k]) == "-110") {
        EXPECT_EQ(FirstWord(s[k]->Ask("lasterror")), "-110") << "station " << k + 1;
      }
    }
  }
  int gaveWay = 0;
  for (size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE("station " + std::to_string(k + 1) + ": " + replies[k]);
    const bool stored = replies[k] == "0 20 0";
    if (!stored) {
      EXPECT_EQ(replies[k], "-110 0 0");
      ++gaveWay;
    }
    const std::vector<std::string> rows =
        testing::Words(AskWithin(*s[k], "rows " + std::to_string(k + 1), kHangMs));
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0], stored ? "25" : "5");
    for (size_t r = 1; r < rows.size(); ++r) {
      const int nr = std::atoi(rows[r].c_str());
      EXPECT_EQ(rows[r].substr(rows[r].rfind(',') + 1), nr > 5 ? "1" : "0") << rows[r];
    }
    EXPECT_EQ(AskWithin(*s[k], "check " + std::to_string(k + 1), kHangMs), "0 ");
  }
  EXPECT_EQ(gaveWay, 1) << "imports that gave way: " << replies[0] << " / " << replies[1] << " / "
                        << replies[2];
}

// Two stations open the ring T1 -> T2 -> T3 -> T1 as a host does (each table
// opened before the next one that its link names) and import at once: one
// into T1, whose formula Zahl counts its linked T2 record, the other into T2.
// Every record imported into T1 counts its one linked record, never every T2
// record.
TEST_F(CrossingStationTest, ImportsIntoARingFromTwoStationsCountOnlyTheLinkedRecord) {
  auto anna = StationSharing(91, dir_.path()), bert = StationSharing(92, dir_.path());
  for (StationProcess* s : {anna.get(), bert.get()})
    ASSERT_EQ(s->Ask("parentchild " + dir_.path() + " ring host"), "1 2 3 0");
  const std::string five = dir_.Write("FIVE.TXT", "a\r\nb\r\nc\r\nd\r\ne\r\n");
  for (const char* table : {"2", "3"})
    ASSERT_EQ(AskWithin(*anna, std::string("importtext ") + table + " " + five + " 0 0 1", kHangMs),
              "0 5 0");
  std::string linked;
  for (int n = 1; n <= 100; ++n)
    linked += std::to_string(n % 5 + 1) + ";q" + std::to_string(n) + "\r\n";
  const std::string hundred = dir_.Write("HUNDRED.TXT", linked);
  ASSERT_TRUE(anna->Send("importtext 1 " + hundred + " 0 1 2"));
  ASSERT_TRUE(bert->Send("importtext 2 " + hundred + " 0 1 2"));
  for (StationProcess* s : {anna.get(), bert.get()}) {
    ASSERT_TRUE(s->ReplyReady(kHangMs)) << "an import never answered";
    EXPECT_EQ(s->Receive(), "0 100 0");
  }
  const std::vector<std::string> rows = testing::Words(AskWithin(*bert, "rows 1", kHangMs));
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0], "100");
  int wrong = 0;
  std::string first;
  for (size_t r = 1; r < rows.size(); ++r)
    if (rows[r].substr(rows[r].rfind(',') + 1) != "1" && wrong++ == 0) first = rows[r];
  EXPECT_EQ(wrong, 0) << "of 100, the first " << first;
}

// Parents in P count their children in C with the formula Kinder =
// LinkCount(C.Nr > 0); children count their parent with Vater =
// LinkCount(P.Nr > 0). C holds parent k's children for k = 1..540, k % 3 + 1
// of them, so every parent stored must count Nr % 3 + 1 (a formula that did
// not run leaves 0); an import that gives way uses up its 20 auto numbers, so
// the rounds of a test reach far beyond the first 20.
class FormulaImportTest : public CrossingStationTest {
 protected:
  std::unique_ptr<StationProcess> Opened(int id) {
    auto s = StationSharing(id, dir_.path());
    EXPECT_EQ(s->Ask("parentchild " + dir_.path()), "1 2 0");
    return s;
  }
  void SetUp() override {
    auto s = Opened(70);
    std::string children;
    for (int k = 1; k <= 540; ++k)
      for (int n = 0; n <= k % 3; ++n)
        children += std::to_string(k) + ";c" + std::to_string(k) + "\r\n";
    ASSERT_EQ(AskWithin(*s, "importtext 2 " + dir_.Write("C.TXT", children) + " 0 1 2", kHangMs),
              "0 1080 0");
    std::string parents;
    for (int k = 1; k <= 20; ++k) parents += "p" + std::to_string(k) + "\r\n";
    parentFile_ = dir_.Write("P.TXT", parents);
  }
  // The rows of P that do not count their own children, and how many rows.
  static std::pair<std::vector<std::string>, int> WrongParents(StationProcess& s) {
    std::vector<std::string> rows = testing::Words(AskWithin(s, "rows 1", kHangMs));
    std::vector<std::string> wrong;
    if (rows.empty()) return {{"no rows"}, 0};
    for (size_t r = 1; r < rows.size(); ++r) {
      const std::string nr = rows[r].substr(0, rows[r].find(','));
      const std::string kinder = rows[r].substr(rows[r].rfind(',') + 1);
      if (kinder != std::to_string(std::stoi(nr) % 3 + 1)) wrong.push_back(rows[r]);
    }
    return {wrong, std::stoi(rows[0])};
  }
  std::string Import() const { return "importtext 1 " + parentFile_ + " 0 1"; }
  std::string parentFile_;
};

// One station alone: each imported parent counts the children of its own
// auto number, not those of the record imported before it.
TEST_F(FormulaImportTest, ImportedParentsCountTheirOwnChildren) {
  auto anna = Opened(71);
  ASSERT_EQ(AskWithin(*anna, Import(), kHangMs), "0 20 0");
  const auto [wrong, count] = WrongParents(*anna);
  EXPECT_EQ(count, 20);
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " wrong, the first " << wrong.front();
}

// Appends through the exports whose read lock on C fails (each lock call in
// turn): an append whose formulas could not run begins nothing (-110), and
// every parent stored counts its children.
TEST_F(FormulaImportTest, AppendWhoseFormulasCannotReadBeginsNothing) {
  auto anna = Opened(76);
  int gaveWay = 0;
  for (int n = 1; n < 40; ++n) {
    SCOPED_TRACE("lock call " + std::to_string(n));
    ASSERT_EQ(anna->Ask("fail lock " + std::to_string(n) + " ENOLCK"), "ok");
    const std::string answer = AskWithin(*anna, "apiappend 1 q" + std::to_string(n), kHangMs);
    if (anna->Ask("fired") != "1") {
      EXPECT_EQ(answer, "0 0");
      break;
    }
    if (FirstWord(answer) == "-110") ++gaveWay;
  }
  EXPECT_GE(gaveWay, 1) << "no append gave way";
  const auto [wrong, count] = WrongParents(*anna);
  EXPECT_GT(count, 0);
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " wrong, the first " << wrong.front();
}

// Anna imports parents while Bernd holds C's write lock, and once Anna holds
// P's, Bernd wants to read P: they wait for each other and one gives way. An
// import that gives way answers the lock error and stores nothing; one that
// goes on stores the right counts once Bernd lets go. Which of the two gives
// way is the luck of their wait tokens, so rounds (the station ids swapped
// each time) go on until both have been seen.
TEST_F(FormulaImportTest, ImportThatGivesWayStoresNoWrongCount) {
  int importsGaveWay = 0, importsWentOn = 0, stored = 0;
  for (int round = 0; round < 24 && (importsGaveWay == 0 || importsWentOn == 0); ++round) {
    const int annaId = 80 + 2 * round + round % 2, berndId = 80 + 2 * round + 1 - round % 2;
    SCOPED_TRACE("Anna " + std::to_string(annaId) + ", Bernd " + std::to_string(berndId));
    auto anna = Opened(annaId);
    auto bernd = Opened(berndId);
    ASSERT_EQ(FirstWord(AskWithin(*bernd, "lockwrite 2", kHangMs)), "1");
    ASSERT_TRUE(anna->Send(Import()));
    // Anna holds P's write lock once Bernd cannot read P.
    for (int tries = 0;; ++tries) {
      ASSERT_LT(tries, 10000) << "Anna never took P";
      if (FirstWord(AskWithin(*bernd, "trylockread 1", kHangMs)) == "0") break;
      ASSERT_EQ(AskWithin(*bernd, "unlockread 1", kHangMs), "ok");
    }
    ASSERT_TRUE(bernd->Send("lockread 1"));
    // Anna can answer only by giving way (C stays Bernd's); Bernd answers
    // "1" once Anna gave way and let go of P, which may come before Anna's
    // own answer reaches the test, or "0" when he gave way himself.
    bool annaFirst = false;
    std::string berndAnswer;
    for (int k = 0; k < kHangMs / 50 && !annaFirst && berndAnswer.empty(); ++k) {
      if (anna->ReplyReady(50))
        annaFirst = true;
      else if (bernd->ReplyReady(0))
        berndAnswer = FirstWord(bernd->Receive());
    }
    if (!annaFirst && berndAnswer.empty()) {
      anna->Kill();
      bernd->Kill();
      FAIL() << "Anna and Bernd wait for ever";
    }
    if (annaFirst || berndAnswer == "1") {
      ++importsGaveWay;
      ASSERT_TRUE(anna->ReplyReady(kHangMs)) << "Anna's import waits for ever";
      EXPECT_EQ(anna->Receive(), "-110 0 0");
      EXPECT_EQ(FirstWord(anna->Ask("lasterror")), "-110");
      if (berndAnswer.empty()) {
        ASSERT_TRUE(bernd->ReplyReady(kHangMs));
        berndAnswer = FirstWord(bernd->Receive());
      }
      EXPECT_EQ(berndAnswer, "1");
      EXPECT_EQ(bernd->Ask("unlockread 1"), "ok");
      EXPECT_EQ(bernd->Ask("unlockwrite 2"), "ok");
    } else {
      EXPECT_EQ(berndAnswer, "0");
      EXPECT_EQ(bernd->Ask("unlockwrite 2"), "ok");
      ASSERT_TRUE(anna->ReplyReady(kHangMs)) << "Anna's import waits for ever";
      EXPECT_EQ(anna->Receive(), "0 20 0");
      stored += 20;
      ++importsWentOn;
    }
    const auto [wrong, count] = WrongParents(*anna);
    EXPECT_EQ(count, stored);
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " wrong, the first " << wrong.front();
    if (HasFailure()) return;
  }
  EXPECT_GE(importsGaveWay, 1) << "no import gave way";
  EXPECT_GE(importsWentOn, 1) << "no import went on";
}

// Anna imports five parents into P (whose formula reads C) while Bernd
// imports five children into C (whose formula reads P), each again at once
// whatever the answer: they cross at about every record. A station that gave
// way has its turn from its next import on, so each gets its imports done in
// turn: after an import that gave way, one of the next few gets done (each
// retry of one that waits its turn still costs it an import, about one per
// record of the other's). Without the turn, the one that goes on must win
// every crossing of its import, and runs of dozens of imports give way.
TEST_F(FormulaImportTest, ImportsCrosswiseWithFormulasEachGetDone) {
  auto anna = Opened(121);
  auto bernd = Opened(122);
  std::string parentRows, childRows;
  for (int k = 1; k <= 5; ++k) {
    parentRows += "x" + std::to_string(k) + "\r\n";
    childRows += std::to_string(100000 + k) + ";y" + std::to_string(k) + "\r\n";
  }
  const std::string parents = dir_.Write("P5.TXT", parentRows);
  const std::string children = dir_.Write("C5.TXT", childRows);
  constexpr int kSeconds = 15;
  // With the turn about one import per record of the other's gives way in
  // a row (5 or 6); without it runs of 13 to 28 were seen.
  constexpr int kLongestRun = 9;
  ASSERT_TRUE(anna->Send("importloop 1 " + parents + " " + std::to_string(kSeconds) + " 0 1"));
  ASSERT_TRUE(bernd->Send("importloop 2 " + children + " " + std::to_string(kSeconds) + " 0 1 2"));
  for (StationProcess* s : {anna.get(), bernd.get()}) {
    SCOPED_TRACE(s == anna.get() ? "Anna" : "Bernd");
    ASSERT_TRUE(s->ReplyReady(kSeconds * 1000 + kHangMs)) << "the imports hang";
    // "<imports> <succeeded> <failed other than with the lock error>
    // <longest run of imports that gave way>"
    const std::vector<std::string> w = testing::Words(s->Receive());
    ASSERT_EQ(w.size(), 4u);
    const int imports = std::atoi(w[0].c_str()), done = std::atoi(w[1].c_str());
    EXPECT_GE(imports, 4);
    EXPECT_GE(done, 1) << "of " << imports << " imports";
    EXPECT_EQ(w[2], "0");
    EXPECT_LE(std::atoi(w[3].c_str()), kLongestRun) << done << " of " << imports << " imports done";
  }
  EXPECT_EQ(AskWithin(*anna, "check 1", kHangMs), "0 ");
  EXPECT_EQ(AskWithin(*bernd, "check 2", kHangMs), "0 ");
}

}  // namespace
}  // namespace zem
