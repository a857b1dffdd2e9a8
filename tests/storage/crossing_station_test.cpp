// Work across two shared tables by several stations at once: each station
// is a separate zem_station process with an engine of its own. Stations that
// import the two tables into each other, or copy memos and pictures between
// them in both directions, keep answering; two that hold one table each and
// wait for the other's end their wait, the one with the higher id with the
// lock error.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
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

// Anna holds T1 and waits for T2 while Bernd holds T2 and waits for T1:
// Bernd (the higher id) gives way with the lock error and writes nothing,
// and Anna gets what she waited for once Bernd lets go. The same for the
// memo and picture region of the two tables.
TEST_F(CrossingStationTest, StationsWaitingForEachOtherEndTheirWait) {
  auto anna = StationOn(31, {"T1.DAT", "T2.DAT"});
  auto bernd = StationOn(32, {"T1.DAT", "T2.DAT"});
  struct Case {
    const char* what;
    std::string annaHolds, bernHolds, annaWants, berndWants;
    std::string taken;        // the first word of a request that got its lock
    std::string refused;      // the reply of one that gave way
    std::string berndLetsGo;  // Bernd's release of T2
    std::string annaLetsGo;   // Anna's releases of both
    std::string annaLetsGo2;
  } cases[] = {
      {"table locks", "lockwrite 1", "lockwrite 2", "lockread 2", "lockread 1", "1", "0",
       "unlockwrite 2", "unlockread 2", "unlockwrite 1"},
      {"regions", "region 1 2 take", "region 2 2 take", "region 2 2 take", "region 1 2 take", "ok",
       "failed", "region 2 2 release", "region 2 2 release", "region 1 2 release"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(FirstWord(AskWithin(*anna, c.annaHolds, kHangMs)), c.taken);
    ASSERT_EQ(FirstWord(AskWithin(*bernd, c.bernHolds, kHangMs)), c.taken);
    ASSERT_TRUE(anna->Send(c.annaWants));
    ASSERT_TRUE(bernd->Send(c.berndWants));
    if (!bernd->ReplyReady(kHangMs)) {
      anna->Kill();
      bernd->Kill();
      FAIL() << "Bernd waits for ever";
    }
    EXPECT_EQ(FirstWord(bernd->Receive()), c.refused);
    EXPECT_EQ(FirstWord(bernd->Ask("lasterror")), "-110");
    EXPECT_FALSE(anna->ReplyReady(0)) << "Anna's wait ended while Bernd still holds T2";
    EXPECT_EQ(bernd->Ask(c.berndLetsGo), "ok");
    if (!anna->ReplyReady(kHangMs)) {
      anna->Kill();
      bernd->Kill();
      FAIL() << "Anna waits for ever";
    }
    EXPECT_EQ(FirstWord(anna->Receive()), c.taken);
    EXPECT_EQ(anna->Ask(c.annaLetsGo), "ok");
    EXPECT_EQ(anna->Ask(c.annaLetsGo2), "ok");
  }
  // Nothing is left held: Bernd writes both tables.
  EXPECT_EQ(FirstWord(AskWithin(*bernd, "append 1 B", kHangMs)), "0");
  EXPECT_EQ(FirstWord(AskWithin(*bernd, "append 2 B", kHangMs)), "0");
  EXPECT_EQ(AskWithin(*bernd, "check 1", kHangMs), "0 ");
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

// Parents in P count their children in C with the formula Kinder =
// LinkCount(C.Nr > 0); children count their parent with Vater =
// LinkCount(P.Nr > 0). C holds parent k's children for k = 1..60, k % 3 + 1
// of them, so every parent stored must count Nr % 3 + 1 (a formula that did
// not run leaves 0).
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
    for (int k = 1; k <= 60; ++k)
      for (int n = 0; n <= k % 3; ++n)
        children += std::to_string(k) + ";c" + std::to_string(k) + "\r\n";
    ASSERT_EQ(AskWithin(*s, "importtext 2 " + dir_.Write("C.TXT", children) + " 0 1 2", kHangMs),
              "0 120 0");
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
// goes on stores the right counts once Bernd lets go. Both orders of the
// station ids: in one of them it is the import that gives way.
TEST_F(FormulaImportTest, ImportThatGivesWayStoresNoWrongCount) {
  int importsGaveWay = 0, stored = 0;
  for (const auto& [annaId, berndId] : {std::pair{72, 73}, std::pair{75, 74}}) {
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
    StationProcess* first = nullptr;
    for (int k = 0; k < kHangMs / 50 && !first; ++k) {
      if (anna->ReplyReady(50))
        first = anna.get();
      else if (bernd->ReplyReady(0))
        first = bernd.get();
    }
    if (!first) {
      anna->Kill();
      bernd->Kill();
      FAIL() << "Anna and Bernd wait for ever";
    }
    if (first == anna.get()) {
      ++importsGaveWay;
      EXPECT_EQ(anna->Receive(), "-110 0 0");
      EXPECT_EQ(FirstWord(anna->Ask("lasterror")), "-110");
      ASSERT_TRUE(bernd->ReplyReady(kHangMs));
      EXPECT_EQ(FirstWord(bernd->Receive()), "1");
      EXPECT_EQ(bernd->Ask("unlockread 1"), "ok");
      EXPECT_EQ(bernd->Ask("unlockwrite 2"), "ok");
    } else {
      EXPECT_EQ(FirstWord(bernd->Receive()), "0");
      EXPECT_EQ(bernd->Ask("unlockwrite 2"), "ok");
      ASSERT_TRUE(anna->ReplyReady(kHangMs)) << "Anna's import waits for ever";
      EXPECT_EQ(anna->Receive(), "0 20 0");
      stored += 20;
    }
    const auto [wrong, count] = WrongParents(*anna);
    EXPECT_EQ(count, stored);
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " wrong, the first " << wrong.front();
  }
  EXPECT_GE(importsGaveWay, 1) << "no import gave way";
}

}  // namespace
}  // namespace zem
