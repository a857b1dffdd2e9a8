// Record access by several stations at once: each station is a separate
// zem_station process with an engine of its own on one shared table.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/temp_dir.h"
#include "engine/base/lowfiles.h"
#include "engine/context.h"
#include "engine/storage/netlock.h"
#include "engine/storage/relopen.h"
#include "engine/storage/verify.h"
#include "helpers/station_fixture.h"
#include "platform/files.h"
#include "platform/osfiles.h"
#include "storage/records_tables.h"

namespace zem {
namespace {

using testing::StationProcess;
using testing::TempDir;

using testing::Words;

class RecordsStationTest : public testing::StationTest {};

// The real calls; while armed, the next write of a table's auto-number
// counter (4 bytes at the end of its header) runs hook before it is made.
class CounterWriteHook : public platform::OsFiles {
 public:
  CounterWriteHook(const std::string& table, off_t counterAt, std::function<void()> hook)
      : counterAt_(counterAt), hook_(std::move(hook)) {
    struct stat st {};
    if (stat(table.c_str(), &st) == 0) inode_ = st.st_ino;
  }
  ssize_t Pwrite(int fd, const void* buf, size_t n, off_t offset) override {
    struct stat st {};
    if (armed_ && n == 4 && offset == counterAt_ && OsFiles::Fstat(fd, &st) == 0 &&
        st.st_ino == inode_) {
      armed_ = false;
      ++fired_;
      hook_();
    }
    return OsFiles::Pwrite(fd, buf, n, offset);
  }
  void Arm() { armed_ = true; }
  int Fired() const { return fired_; }

 private:
  ino_t inode_ = 0;
  off_t counterAt_;
  std::function<void()> hook_;
  bool armed_ = false;
  int fired_ = 0;
};

// Two stations set a link field of C (a link to P) from one new text at
// once: this process looks the text up and, writing P's auto-number counter
// for the target it appends, lets Bernd set the same text, until Bernd
// answers or shows that he waits. Round after round a new text: both link to
// one target record, and P holds every text once.
TEST_F(RecordsStationTest, TwoStationsSettingOneNewLinkTextMakeOneTargetRecord) {
  auto bernd = testing::StationSharing(2, dir_.path());
  ASSERT_EQ(bernd->Ask("parentchild " + dir_.path()), "1 2 0");
  ResetEngineContext();
  ApplyNetParams(1, ShortStr("s1"), ShortStr(dir_.path()), ShortStr(), ShortStr());
  SetNetTimeScale(5);
  struct Closer {
    ~Closer() {
      CloseRelationsFrom(1);
      ResetEngineContext();
    }
  } closer;
  int16_t error = 0;
  const int p = testing::OpenTestTable(dir_.path() + "/P.DAT", error);
  const int c = testing::OpenTestTable(dir_.path() + "/C.DAT", error);
  ASSERT_EQ(error, 0);
  ASSERT_EQ(p, 1);
  ASSERT_EQ(c, 2);
  ResolveRelationLinks(p);
  const int stationFile = PoolFileDescriptor(Relation(p)->net.stationFile);
  ASSERT_GE(stationFile, 0);

  std::string text, berndAnswer;
  bool berndAnswered = false;
  CounterWriteHook hook(dir_.path() + "/P.DAT", Relation(p)->headerLength - 4, [&] {
    ASSERT_TRUE(bernd->Send("linktext 2 2 " + text));
    // Bernd answers, or waits for the lock or the region this station holds
    // (his wait byte in P's station file).
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!(berndAnswered = bernd->ReplyReady(5)) &&
           !platform::RangeLockedByOther(stationFile, kWaitBase, int64_t(4) * 4096))
      ASSERT_LT(std::chrono::steady_clock::now(), until) << "Bernd neither answers nor waits";
  });
  platform::ScopedOsFiles use(&hook);

  // Up to 300 rounds, for a minute at most on a busy machine.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int rounds = 0;
  for (; rounds < 300 && std::chrono::steady_clock::now() < end; ++rounds) {
    text = "N" + std::to_string(rounds + 1);
    SCOPED_TRACE(text);
    hook.Arm();
    const std::string mine = testing::SetLinkText(c, 2, text);
    ASSERT_EQ(hook.Fired(), rounds + 1) << "no target appended";
    ASSERT_TRUE(berndAnswered || bernd->ReplyReady(testing::kStationHangMs)) << "Bernd hangs";
    berndAnswer = bernd->Receive();
    ASSERT_EQ(mine, "0 " + std::to_string(rounds + 1));
    ASSERT_EQ(berndAnswer, mine) << "two targets for one text";
  }
  EXPECT_GE(rounds, 1);
  // P holds each text once.
  const std::vector<std::string> rows = Words(testing::AskWithin(*bernd, "rows 1"));
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0], std::to_string(rounds));
  EXPECT_EQ(bernd->Ask("check 1"), "0 ");
}

// A link text that names a record of its target is looked up under the
// target's read lock: beside another station's continuous read of the
// target the field is set at once, showing no wait, and the read keeps its
// lock to its end.
TEST_F(RecordsStationTest, ALinkTextNamingARecordIsSetBesideAReadOfItsTarget) {
  auto anna = testing::StationSharing(1, dir_.path());
  auto bernd = testing::StationSharing(2, dir_.path());
  ASSERT_EQ(anna->Ask("parentchild " + dir_.path()), "1 2 0");
  ASSERT_EQ(bernd->Ask("parentchild " + dir_.path()), "1 2 0");
  ASSERT_EQ(anna->Ask("linktext 2 2 Alt"), "0 1");  // P's first record
  ASSERT_EQ(bernd->Ask("contread 1"), "0");
  const int stationFile = ::open(dir_.File("P.NET").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(stationFile, 0);
  ASSERT_TRUE(anna->Send("linktext 2 2 Alt"));
  bool waited = false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!anna->ReplyReady(2)) {
    waited = waited || platform::RangeLockedByOther(stationFile, kWaitBase, int64_t(4) * 4096);
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "Anna hangs";
  }
  ::close(stationFile);
  EXPECT_EQ(anna->Receive(), "0 1");
  EXPECT_FALSE(waited) << "Anna waited for the read";
  EXPECT_EQ(bernd->Ask("contend"), "0") << "Bernd's read lost its lock";
  EXPECT_EQ(testing::FirstWord(bernd->Ask("rows 1")), "1");
}

// A station writes back the record it read, without an edit mark, after
// another station deleted it (the last record moved into its place): the
// update is refused, and neither the moved record nor any other is written.
// A record that only moved takes the update at its new number.
// Bernd hangs holding the write lock with the index pages of 300 records
// cached; Anna, waiting for the lock, removes him and appends. When Bernd
// wakes, his release answers 108: he reads what Anna wrote (his walk and his
// key look-up find her record) and his own writes keep every index whole.
TEST_F(RecordsStationTest, AStationRemovedAsHungReadsWhatWasWrittenMeanwhile) {
  auto anna = Station(1);
  for (int i = 0; i < 300; ++i)
    ASSERT_EQ(anna->Ask("append 1 A" + std::to_string(i)).substr(0, 2), "0 ");
  auto bernd = Station(2);
  ASSERT_EQ(Words(testing::AskWithin(*bernd, "walk 1 1")).size(), 300u);
  ASSERT_EQ(bernd->Ask("lockwrite 1").substr(0, 2), "1 ");
  bernd->Signal(SIGSTOP);  // alive, but no longer renewing its counter
  const std::string appended = testing::AskWithin(*anna, "append 1 NEU", 60000);
  bernd->Signal(SIGCONT);
  ASSERT_EQ(appended.substr(0, 2), "0 ");

  EXPECT_EQ(bernd->Ask("unlockwrite 1"), "ok");
  ASSERT_EQ(bernd->Ask("lasterror").substr(0, 5), "-108 ") << "Bernd was not removed";
  EXPECT_EQ(Words(testing::AskWithin(*bernd, "walk 1 1")).size(), 301u);
  EXPECT_EQ(testing::AskWithin(*bernd, "remove 1 NEU"), "0") << "Anna's record not found by key";
  EXPECT_EQ(testing::AskWithin(*bernd, "append 1 B1").substr(0, 2), "0 ");
  EXPECT_EQ(testing::AskWithin(*bernd, "check 1"), "0 ");
  auto carl = Station(3);
  EXPECT_EQ(testing::AskWithin(*carl, "count 1"), "301");
  EXPECT_EQ(testing::AskWithin(*carl, "check 1"), "0 ");
}

TEST_F(RecordsStationTest, UpdateOfARecordAnotherStationDeletedIsRefused) {
  auto anna = Station(1);
  auto bernd = Station(2);
  for (const char* text : {"R1", "R2", "R3"})
    ASSERT_EQ(anna->Ask(std::string("append 1 ") + text).substr(0, 2), "0 ");
  ASSERT_EQ(anna->Ask("goto 1 2"), "0 R2");
  ASSERT_EQ(bernd->Ask("erase 1 2").substr(0, 2), "0 ");
  EXPECT_EQ(anna->Ask("update 1 Neu"), "19");
  EXPECT_EQ(anna->Ask("lasterror").substr(0, 28), "-19 Datensatz nicht gefunden");
  EXPECT_EQ(anna->Ask("texts 1"), "2 R1 R3");
  EXPECT_EQ(anna->Ask("check 1"), "0 ");

  ASSERT_EQ(anna->Ask("goto 1 2"), "0 R3");
  ASSERT_EQ(bernd->Ask("erase 1 1").substr(0, 2), "0 ");
  EXPECT_EQ(anna->Ask("update 1 Neu"), "0");
  EXPECT_EQ(bernd->Ask("texts 1"), "1 Neu");
  EXPECT_EQ(bernd->Ask("check 1"), "0 ");
}

TEST_F(RecordsStationTest, FourStationsAppendAndDeleteConcurrently) {
  std::vector<std::unique_ptr<StationProcess>> stations;
  for (int id = 1; id <= 4; ++id) stations.push_back(Station(id));
  // All at once: each sends its work, then the replies are collected.
  for (int i = 0; i < 4; ++i) {
    std::string prefix(1, char('a' + i));
    ASSERT_TRUE(stations[size_t(i)]->Send("work 1 " + prefix + " 60 " + std::to_string(17 + i)));
  }
  std::vector<std::string> expected;
  for (auto& s : stations) {
    std::vector<std::string> w = Words(s->Receive());
    ASSERT_FALSE(w.empty());
    EXPECT_EQ(w[0], "0") << "failed operations";
    expected.insert(expected.end(), w.begin() + 1, w.end());
  }
  std::sort(expected.begin(), expected.end());
  ASSERT_FALSE(expected.empty());

  // Every record a station still owns is there exactly once, nothing else.
  std::vector<std::string> texts = Words(stations[0]->Ask("texts 1"));
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts[0], std::to_string(expected.size()));
  std::vector<std::string> present(texts.begin() + 1, texts.end());
  std::sort(present.begin(), present.end());
  EXPECT_EQ(present, expected);

  // Both indexes walk the same records; the ID index in text order.
  std::vector<std::string> byNumber = Words(stations[1]->Ask("walk 1 0"));
  std::vector<std::string> byText = Words(stations[2]->Ask("walk 1 1"));
  EXPECT_EQ(byNumber.size(), expected.size());
  EXPECT_EQ(byText.size(), expected.size());
  std::vector<std::string> a = byNumber, b = byText;
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  EXPECT_EQ(a, b);
  std::vector<std::string> walked;
  for (const std::string& n : byText) {
    std::vector<std::string> r = Words(stations[3]->Ask("goto 1 " + n));
    ASSERT_EQ(r.size(), 2u);
    walked.push_back(r[1]);
  }
  EXPECT_TRUE(std::is_sorted(walked.begin(), walked.end()));
  EXPECT_EQ(walked.size(), expected.size());

  for (auto& s : stations) EXPECT_EQ(s->Ask("relclose 1"), "ok");
  // The header's count matches the file: a fresh station sees the same.
  auto check = Station(9);
  EXPECT_EQ(Words(check->Ask("texts 1"))[0], std::to_string(expected.size()));
  EXPECT_EQ(check->Ask("relclose 1"), "ok");
  std::string bytes = TempDir::Read(dir_.File("LISTE.DAT"));
  int32_t count = 0;
  std::memcpy(&count, bytes.data() + 6, 4);
  EXPECT_EQ(count, int32_t(expected.size()));

  // The table, its indexes and its companion files agree with each other.
  ResetEngineContext();
  int16_t error = 0;
  int h = OpenRelationSlot(ShortStr(dir_.File("LISTE.DAT")), ShortStr(), 0, 0, error);
  ASSERT_EQ(error, 0);
  std::string problem;
  EXPECT_EQ(VerifyTable(h, &problem), kVerifySound) << problem;
  CloseRelationsFrom(1);
  ResetEngineContext();
}

TEST_F(RecordsStationTest, AStationOnTheLastRecordFollowsItWhenItMoves) {
  auto anna = Station(1);
  auto bernd = Station(2);
  for (int i = 1; i <= 5; ++i)
    EXPECT_EQ(anna->Ask("append 1 T" + std::to_string(i)).substr(0, 2), "0 ");
  EXPECT_EQ(anna->Ask("goto 1 5"), "0 T5");
  EXPECT_EQ(bernd->Ask("goto 1 2"), "0 T2");
  // Bernd deletes record 2: record 5 moves into its place.
  EXPECT_EQ(bernd->Ask("erase 1 2"), "0 2");
  EXPECT_EQ(bernd->Ask("goto 1 2"), "0 T5");
  // Anna stood on record 5, and now stands on record 2, the same record.
  EXPECT_EQ(anna->Ask("where 1"), "2 T5");
  // Bernd deletes the record Anna is on: she moves on to the next one.
  EXPECT_EQ(bernd->Ask("erase 1 2"), "0 2");
  EXPECT_EQ(anna->Ask("where 1"), "3 T3");
  EXPECT_EQ(Words(anna->Ask("texts 1")), (std::vector<std::string>{"3", "T1", "T4", "T3"}));
}

// A writer of this engine that publishes its writes lets the other stations
// read without a lock while it still holds the write lock; one that holds it
// without publishing (as a station of another engine does) or writes again
// does not. A reader whose caches are behind catches up without a lock.
TEST_F(RecordsStationTest, ReadsStandBesideAWriterThatPublishedItsWrites) {
  auto anna = Station(1);
  auto bernd = Station(2);
  for (const char* text : {"R1", "R2"})
    ASSERT_EQ(anna->Ask(std::string("append 1 ") + text).substr(0, 2), "0 ");
  EXPECT_EQ(bernd->Ask("freeread 1 2"), "stood 0 R2");

  // Beside a writer that has not published, a read whose caches still hold
  // goes ahead and falls at the second look; then its caches are behind and
  // the next read waits for a publication in vain.
  ASSERT_EQ(anna->Ask("lockwrite 1").substr(0, 2), "1 ");
  EXPECT_EQ(bernd->Ask("freeread 1 1"), "fell 0 R1");
  EXPECT_EQ(bernd->Ask("freeread 1 1"), "declined");
  ASSERT_EQ(anna->Ask("publish 1"), "ok");
  EXPECT_EQ(bernd->Ask("freeread 1 1"), "stood 0 R1");

  // A write ends the publication; the next one raises the counter.
  ASSERT_EQ(anna->Ask("append 1 R3"), "0 3");
  EXPECT_EQ(bernd->Ask("freeread 1 3"), "declined");
  ASSERT_EQ(anna->Ask("publish 1"), "ok");
  EXPECT_EQ(bernd->Ask("freeread 1 3"), "stood 0 R3");
  EXPECT_EQ(bernd->Ask("count 1"), "3");

  ASSERT_EQ(anna->Ask("unlockwrite 1"), "ok");
  EXPECT_EQ(bernd->Ask("freeread 1 3"), "stood 0 R3");
  EXPECT_EQ(bernd->Ask("texts 1"), "3 R1 R2 R3");
  EXPECT_EQ(anna->Ask("check 1"), "0 ");
}

// One station appends and updates records in a loop while another reads by
// key and walks the text index. On a local drive the reader takes no lock for
// most reads; on a network drive it always locks. Either way every record it
// gets is whole (its check sum holds) and is the one its key or index entry
// names.
TEST_F(RecordsStationTest, ReadersWithoutLocksSeeOnlyWholeRecordsAndCurrentEntries) {
  // Locally also with syncs: the writer then publishes while it waits for
  // the disk, and the reader reads beside it.
  for (auto [remote, durable] : {std::pair{false, false}, {false, true}, {true, false}}) {
    SCOPED_TRACE(std::string(remote ? "network drive" : "local drive") +
                 (durable ? ", syncs" : ""));
    const std::string name = remote ? "FERN.DAT" : durable ? "SYNC.DAT" : "NAH.DAT";
    auto open = [&](int id) {
      auto s = std::make_unique<StationProcess>();
      EXPECT_EQ(
          s->Ask("params " + std::to_string(id) + " s" + std::to_string(id) + " " + dir_.path()),
          "ok");
      EXPECT_EQ(s->Ask("scale 1"), "ok");
      // Without syncs many writes come in little time.
      EXPECT_EQ(s->Ask(std::string("durable ") + (durable ? "1" : "0")), "ok");
      EXPECT_EQ(s->Ask(std::string("remote ") + (remote ? "1" : "0")), "ok");
      EXPECT_EQ(s->Ask("relopen " + dir_.path() + " " + name), "1 0");
      return s;
    };
    auto writer = open(1);
    auto reader = open(2);
    ASSERT_EQ(writer->Ask("churn 1 20 5"), "0");
    // A network drive syncs each write: fewer of them there.
    ASSERT_TRUE(writer->Send(remote || durable ? "churn 1 100 7" : "churn 1 300 7"));
    ASSERT_TRUE(reader->Send("verify 1 12 3"));
    std::vector<std::string> seen = Words(reader->Receive());
    EXPECT_EQ(writer->Receive(), "0") << "failed writes";
    EXPECT_EQ(reader->Ask("relclose 1"), "ok");
    EXPECT_EQ(writer->Ask("relclose 1"), "ok");
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0], "0") << "records read torn, or not the ones asked for";
    EXPECT_NE(seen[1], "0") << "no lookups";
    EXPECT_NE(seen[2], "0") << "nothing walked";
    if (remote) {
      EXPECT_EQ(seen[3], "0") << "lock-free reads on a network drive";
      EXPECT_EQ(seen[4], "0");
    } else {
      EXPECT_NE(seen[3], "0") << "no lock-free read stood";
    }
  }
}

// A reader that catches up with a writer's append keeps the index pages the
// append did not write and drops the ones it did; a raise that tells no
// pages (a station of another engine) has it drop them all.
TEST_F(RecordsStationTest, ReadersKeepTheIndexPagesAWriterLeftAlone) {
  auto anna = Station(1);
  auto bernd = Station(2);
  for (int i = 0; i < 400; ++i) {
    char text[16];
    std::snprintf(text, sizeof text, "K%04d", i);
    ASSERT_EQ(anna->Ask(std::string("append 1 ") + text).substr(0, 2), "0 ");
  }
  auto pages = [&] {
    std::vector<std::string> w = Words(bernd->Ask("pages 1 1"));
    EXPECT_FALSE(w.empty());
    return std::vector<std::string>(w.begin() + 1, w.end());
  };
  auto catchups = [&] { return Words(bernd->Ask("catchups")); };
  // Bernd walks the text index: every page of it comes into memory.
  ASSERT_EQ(Words(bernd->Ask("walk 1 1")).size(), 400u);
  ASSERT_GE(std::stoi(Words(bernd->Ask("pages 1 1"))[0]), 2) << "the index needs several levels";
  const std::vector<std::string> before = pages();
  const std::vector<std::string> counts = catchups();

  // A key behind all others goes into the last leaf alone.
  ASSERT_EQ(anna->Ask("append 1 Z9999").substr(0, 2), "0 ");
  bernd->Ask("where 1");  // a grant: catches up
  const std::vector<std::string> after = pages();
  EXPECT_LT(after.size(), before.size()) << "a page the append wrote is kept";
  EXPECT_GE(after.size() + 2, before.size()) << "pages the append left alone are dropped";
  EXPECT_TRUE(std::includes(before.begin(), before.end(), after.begin(), after.end()));
  EXPECT_GT(std::stoll(catchups()[0]), std::stoll(counts[0]));
  EXPECT_EQ(catchups()[1], counts[1]);
  // What it kept is what the file holds: the walk finds the new key last.
  std::vector<std::string> walked = Words(bernd->Ask("walk 1 1"));
  ASSERT_EQ(walked.size(), 401u);
  EXPECT_EQ(bernd->Ask("goto 1 " + walked.back()), "0 Z9999");

  ASSERT_EQ(anna->Ask("rawraise 1"), "ok");
  bernd->Ask("where 1");
  EXPECT_TRUE(pages().empty()) << "pages kept across a raise that told none";
  EXPECT_EQ(std::stoll(catchups()[1]), std::stoll(counts[1]) + 1);
  EXPECT_EQ(Words(bernd->Ask("walk 1 1")).size(), 401u);
  EXPECT_EQ(anna->Ask("check 1"), "0 ");
  EXPECT_EQ(bernd->Ask("relclose 1"), "ok");
  EXPECT_EQ(anna->Ask("relclose 1"), "ok");
}

// A station that cannot have the segment (its mapping fails, or the segment
// is open to other users) tells no pages and keeps none: a reader drops its
// index page caches whole at the catch-up, and its reads stay right.
TEST_F(RecordsStationTest, WithoutTheSegmentThePageCachesGoWhole) {
  struct Case {
    const char* what;
    const char* table;
    int failingMap;  // the station whose mapping fails, 0 none
    bool openSegment;
  } cases[] = {
      {"the reader's mapping fails", "LESER.DAT", 2, false},
      {"the writer's mapping fails", "SCHREIB.DAT", 1, false},
      {"a segment others may write", "OFFEN.DAT", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto open = [&](int id) {
      auto s = testing::StationSharing(id, dir_.path());
      if (c.failingMap == id) EXPECT_EQ(s->Ask("failmap 1"), "ok");
      EXPECT_EQ(s->Ask("relopen " + dir_.path() + " " + c.table), "1 0");
      return s;
    };
    auto anna = open(1);
    std::string table(c.table);
    const std::string segment =
        testing::StationSegmentName(dir_.File(table.substr(0, table.size() - 4) + ".NET"));
    ASSERT_FALSE(segment.empty());
    if (c.openSegment) {
      // Made before any station maps it, readable by all.
      int fd = shm_open(segment.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(fchmod(fd, 0644), 0);
      ASSERT_EQ(ftruncate(fd, 1 << 18), 0);
      close(fd);
    }
    auto bernd = open(2);
    for (int i = 0; i < 400; ++i) {
      char text[16];
      std::snprintf(text, sizeof text, "K%04d", i);
      ASSERT_EQ(anna->Ask(std::string("append 1 ") + text).substr(0, 2), "0 ");
    }
    ASSERT_EQ(Words(bernd->Ask("walk 1 1")).size(), 400u);
    ASSERT_GE(Words(bernd->Ask("pages 1 1")).size(), 3u);
    const std::vector<std::string> counts = Words(bernd->Ask("catchups"));
    ASSERT_EQ(anna->Ask("append 1 Z9999").substr(0, 2), "0 ");
    bernd->Ask("where 1");  // a grant: catches up
    EXPECT_EQ(Words(bernd->Ask("pages 1 1")).size(), 1u) << "pages kept";
    EXPECT_EQ(std::stoll(Words(bernd->Ask("catchups"))[1]), std::stoll(counts[1]) + 1);
    std::vector<std::string> walked = Words(bernd->Ask("walk 1 1"));
    ASSERT_EQ(walked.size(), 401u);
    EXPECT_EQ(bernd->Ask("goto 1 " + walked.back()), "0 Z9999");
    EXPECT_EQ(bernd->Ask("relclose 1"), "ok");
    EXPECT_EQ(anna->Ask("relclose 1"), "ok");
    if (c.openSegment) shm_unlink(segment.c_str());
  }
}

// A station killed as the last one leaves its segment behind; the next
// station to open the table while no other lives erases it (not while one
// lives), and so does deleting the table.
TEST_F(RecordsStationTest, SegmentsOfKilledStationsGoAtTheNextOpenAndAtTheDelete) {
  auto exists = [](const std::string& segment) {
    struct stat st;
    return stat(("/dev/shm" + segment).c_str(), &st) == 0;
  };
  // Without syncs no append is written ahead: the next station has none to
  // write again (which would make a segment of its own).
  auto anna = Station(1);
  ASSERT_EQ(anna->Ask("durable 0"), "ok");
  ASSERT_EQ(anna->Ask("append 1 A1").substr(0, 2), "0 ");
  const std::string segment = testing::StationSegmentName(dir_.File("LISTE.NET"));
  ASSERT_TRUE(exists(segment)) << "the writer made none";
  anna->Kill();
  ASSERT_TRUE(exists(segment));
  auto bernd = Station(2);
  EXPECT_FALSE(exists(segment)) << "a stale segment taken over";
  ASSERT_EQ(bernd->Ask("durable 0"), "ok");
  ASSERT_EQ(bernd->Ask("append 1 B1").substr(0, 2), "0 ");
  ASSERT_TRUE(exists(segment));
  auto clara = Station(3);
  EXPECT_TRUE(exists(segment)) << "erased under a living station";
  EXPECT_EQ(clara->Ask("relclose 1"), "ok");
  bernd->Kill();
  ASSERT_TRUE(exists(segment));
  // Deleted by an engine for which the folder is not shared.
  ResetEngineContext();
  int16_t error = 0;
  EXPECT_TRUE(
      DeleteRelationFiles(ShortStr(dir_.File("LISTE.DAT")), ShortStr(), 0, error, 0, nullptr, 0))
      << error;
  EXPECT_FALSE(exists(segment));
}

}  // namespace
}  // namespace zem
