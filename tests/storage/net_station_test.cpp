// Several stations on one table directory: each station is a separate
// zem_station process with an engine of its own; the test reads the station
// file directly to see what they agreed on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "base/temp_dir.h"
#include "engine/storage/netlock.h"
#include "helpers/station_process.h"

namespace zem {
namespace {

using testing::StationProcess;
using testing::TempDir;

class NetStationTest : public ::testing::Test {
 protected:
  // A station with its parameters, the table open and registered; answers
  // the netopen reply in *opened.
  std::unique_ptr<StationProcess> Station(int id, const std::string& user,
                                          std::string* opened = nullptr,
                                          const std::string& readOnly = "-") {
    auto s = std::make_unique<StationProcess>();
    EXPECT_EQ(
        s->Ask("params " + std::to_string(id) + " " + user + " " + dir_.path() + " " + readOnly),
        "ok");
    EXPECT_EQ(s->Ask("scale 10"), "ok");
    EXPECT_EQ(s->Ask("table " + dir_.path() + " KUNDEN.DAT 10"), "1");
    std::string reply = s->Ask("netopen 1");
    if (opened) *opened = reply;
    return s;
  }

  TStationFileHeader Header() const {
    std::string bytes = TempDir::Read(dir_.File("KUNDEN.NET"));
    bytes.resize(kStationHeaderSize, '\0');
    return DecodeStationHeader(reinterpret_cast<const uint8_t*>(bytes.data()));
  }

  TStationEntry Entry(int k) const {
    std::string bytes = TempDir::Read(dir_.File("KUNDEN.NET"));
    bytes.resize(size_t(StationEntryOffset(k) + kStationEntrySize), '\0');
    return DecodeStationEntry(reinterpret_cast<const uint8_t*>(bytes.data()) +
                              StationEntryOffset(k));
  }

  // Polls until the condition holds (at most 20 s).
  template <class F>
  bool Eventually(F condition) {
    for (int i = 0; i < 2000; ++i) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  static int Field(const std::string& reply, int k) {
    std::istringstream in(reply);
    int v = 0;
    for (int i = 0; i <= k; ++i) in >> v;
    return v;
  }

  bool Exists(const std::string& name) const { return std::ifstream(dir_.File(name)).good(); }
  // The undo file holds a record to roll back (a shared table keeps it empty
  // while stations are registered).
  bool UndoPending() const { return !TempDir::Read(dir_.File("KUNDEN.TRA")).empty(); }

  TempDir dir_;
};

TEST_F(NetStationTest, SecondStationAppendsItsEntryAndTheLastCloseErasesTheFiles) {
  std::string a, b;
  auto anna = Station(1, "Anna", &a);
  auto bernd = Station(2, "Bernd", &b);
  EXPECT_EQ(a, "0 1 0 15");
  EXPECT_EQ(b, "0 1 0 43");
  EXPECT_EQ(Header().stations, 2);
  EXPECT_EQ(Entry(2).user, "Bernd");
  EXPECT_EQ(Entry(2).alive, 20);
  EXPECT_EQ(anna->Ask("monitor 1"), "2 1\tAnna*\tAktiv|2\tBernd\tAktiv");
  EXPECT_TRUE(Exists("KUNDEN.MOV"));

  EXPECT_EQ(bernd->Ask("leave 1"), "ok");
  EXPECT_EQ(Header().stations, 1);
  EXPECT_EQ(Entry(2).stationId, 0);  // cleared
  EXPECT_TRUE(Exists("KUNDEN.NET"));
  EXPECT_EQ(anna->Ask("leave 1"), "ok");
  EXPECT_FALSE(Exists("KUNDEN.NET"));
  EXPECT_FALSE(Exists("KUNDEN.MOV"));

  // A station that comes later starts a fresh file.
  std::string c;
  auto carla = Station(3, "Carla", &c);
  EXPECT_EQ(c, "0 1 0 15");
}

TEST_F(NetStationTest, ReaderWaitsBehindWriterShowsTheLockMessageAndGetsTheLock) {
  auto anna = Station(1, "Anna");
  auto bernd = Station(2, "Bernd");
  std::string log = dir_.File("messages.txt");
  ASSERT_EQ(bernd->Ask("msglog " + log), "ok");
  ASSERT_EQ(anna->Ask("lockwrite 1"), "1 1 0");
  EXPECT_EQ(Header().lockState, -1);

  ASSERT_TRUE(bernd->Send("lockread 1"));
  EXPECT_TRUE(Eventually([&] { return Header().waiting == 1; }));
  // The 11th attempt shows the message; until then Bernd just waits.
  EXPECT_TRUE(Eventually([&] { return !TempDir::Read(log).empty(); }));
  EXPECT_FALSE(bernd->ReplyReady(0));
  EXPECT_EQ(anna->Ask("unlockwrite 1"), "ok");

  std::string reply = bernd->Receive();
  int taken = Field(reply, 0), attempts = Field(reply, 1), messages = Field(reply, 2);
  EXPECT_EQ(taken, 1) << reply;
  EXPECT_GE(attempts, 12);
  EXPECT_EQ(messages, attempts - 11) << "one message per failed attempt from the 11th on";
  TStationFileHeader h = Header();
  EXPECT_EQ(h.waiting, 0);
  EXPECT_EQ(h.lockState, 1);
  EXPECT_EQ(h.modificationCounter, 1);

  std::string text = TempDir::Read(log);
  EXPECT_EQ(text.rfind("KUNDEN.DAT ist momentan gesperrt.\r\nSperre durch Anna (", 0), 0u) << text;
  EXPECT_NE(text.find(").\r\nBitte warten...\n"), std::string::npos) << text;
}

TEST_F(NetStationTest, TwoReadersThatBothUpgradeFinish) {
  auto anna = Station(1, "Anna");
  auto bernd = Station(2, "Bernd");
  ASSERT_EQ(Field(anna->Ask("lockread 1"), 0), 1);
  ASSERT_EQ(Field(bernd->Ask("lockread 1"), 0), 1);
  ASSERT_EQ(Header().lockState, 2);

  ASSERT_TRUE(anna->Send("lockwrite 1"));
  ASSERT_TRUE(Eventually([&] { return Header().upgraders == 1; }));
  ASSERT_TRUE(bernd->Send("lockwrite 1"));
  StationProcess* first = nullptr;
  StationProcess* second = nullptr;
  ASSERT_TRUE(Eventually([&] {
    if (anna->ReplyReady(0)) first = anna.get(), second = bernd.get();
    if (bernd->ReplyReady(0)) first = bernd.get(), second = anna.get();
    return first != nullptr;
  }));
  EXPECT_EQ(Field(first->Receive(), 0), 1);
  EXPECT_EQ(Header().lockState, -1);
  EXPECT_EQ(Header().upgraders, 1) << "the other upgrader keeps waiting";

  // The first writer releases both of its locks; then the other one upgrades.
  EXPECT_EQ(first->Ask("unlockwrite 1"), "ok");
  EXPECT_EQ(Header().lockState, 2);
  EXPECT_FALSE(second->ReplyReady(200));
  EXPECT_EQ(first->Ask("unlockread 1"), "ok");
  EXPECT_EQ(Field(second->Receive(), 0), 1);
  EXPECT_EQ(Header().lockState, -1);
  EXPECT_EQ(second->Ask("unlockwrite 1"), "ok");
  EXPECT_EQ(second->Ask("unlockread 1"), "ok");
  TStationFileHeader h = Header();
  EXPECT_EQ(h.lockState, 0);
  EXPECT_EQ(h.upgraders, 0);
  EXPECT_EQ(h.waiting, 0);
  EXPECT_EQ(h.modificationCounter, 2);
}

TEST_F(NetStationTest, WriteLockExcludesTheOtherStations) {
  std::unique_ptr<StationProcess> stations[3];
  for (int i = 0; i < 3; ++i) stations[i] = Station(i + 1, "S" + std::to_string(i + 1));
  for (auto& s : stations) ASSERT_TRUE(s->Send("increment 1 150"));
  for (auto& s : stations) EXPECT_EQ(s->Receive(), "0");
  EXPECT_EQ(stations[0]->Ask("get 1 1"), "450");
  TStationFileHeader h = Header();
  EXPECT_EQ(h.lockState, 0);
  EXPECT_EQ(h.waiting, 0);
  EXPECT_EQ(h.modificationCounter, 450);
}

TEST_F(NetStationTest, KilledLockHolderIsRemovedAndItsLockFreed) {
  auto anna = Station(1, "Anna");
  auto bernd = Station(2, "Bernd");
  ASSERT_EQ(anna->Ask("lockwrite 1"), "1 1 0");
  ASSERT_EQ(anna->Ask("region 1 2 take"), "ok");
  anna->Kill();
  EXPECT_EQ(Header().lockState, -1);

  std::string reply = bernd->Ask("lockread 1");
  EXPECT_EQ(Field(reply, 0), 1);
  EXPECT_LT(Field(reply, 1), 11) << "found dead by its free liveness byte, without counting down";
  TStationFileHeader h = Header();
  EXPECT_EQ(h.stations, 1);
  EXPECT_EQ(h.lockState, 1);
  EXPECT_EQ(h.waiting, 0);
  EXPECT_EQ(h.region[2], 0);
  EXPECT_EQ(Entry(1).active, 0);
  EXPECT_EQ(bernd->Ask("region 1 2 take"), "ok");
}

// A station that finds the header lock taken waits for it, however the
// holder lets go: released by a station (which wakes the waiters) or dropped
// by the system when the holder dies (which wakes nobody).
TEST_F(NetStationTest, HeaderWaitEndsWhenTheHolderReleasesOrDies) {
  for (bool dies : {false, true}) {
    SCOPED_TRACE(dies ? "holder killed" : "holder releases");
    auto anna = Station(1, "Anna");
    auto bernd = Station(2, "Bernd");
    ASSERT_EQ(anna->Ask("holdheader 1"), "ok");
    ASSERT_TRUE(bernd->Send("lockread 1"));
    EXPECT_FALSE(bernd->ReplyReady(300)) << "granted while the header was held";
    if (dies)
      anna->Kill();
    else
      ASSERT_EQ(anna->Ask("releaseheader 1"), "ok");
    ASSERT_TRUE(bernd->ReplyReady(20000)) << "still waiting";
    EXPECT_EQ(Field(bernd->Receive(), 0), 1);
    EXPECT_EQ(Header().lockState, 1);
    EXPECT_EQ(bernd->Ask("unlockread 1"), "ok");
    EXPECT_EQ(bernd->Ask("stations 1"), dies ? "1" : "2");
    EXPECT_EQ(bernd->Ask("leave 1"), "ok");
    if (!dies) EXPECT_EQ(anna->Ask("leave 1"), "ok");
  }
}

// The header's wake word in the segment: a release of the header lock raises
// its sequence whether or not a station counts as waiting (a waiter that
// spins before it counts itself sees the release only there), and a wait
// leaves no count behind when it ends, whoever ended it (a count left makes
// every later change of every station a system call).
TEST_F(NetStationTest, HeaderWordIsRaisedAtEveryReleaseAndWaitsLeaveNoCount) {
  auto anna = Station(1, "Anna");
  auto bernd = Station(2, "Bernd");
  struct Word {
    const uint32_t* sequence = nullptr;
    uint32_t Sequence() const { return __atomic_load_n(sequence, __ATOMIC_SEQ_CST); }
    uint32_t Waiters() const { return __atomic_load_n(sequence + 1, __ATOMIC_SEQ_CST); }
  } word;
  void* segment = MAP_FAILED;
  const size_t bytes = size_t(kChangeRingRecords) * kChangeRecordBytes + kWakeBlockBytes;
  auto mapSegment = [&] {
    if (segment != MAP_FAILED) return true;
    const int fd =
        shm_open(testing::StationSegmentName(dir_.File("KUNDEN.NET")).c_str(), O_RDONLY, 0);
    if (fd < 0) return false;
    segment = mmap(nullptr, bytes, PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    if (segment == MAP_FAILED) return false;
    word.sequence = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(segment) + bytes -
                                                      kWakeBlockBytes);
    return true;
  };
  // Each station waits once while the other holds the header: the first wait
  // maps the segment (and makes it), and each ends counted down; Anna's wait
  // ends by its pauses (Bernd had no segment to raise), Bernd's by her wake.
  for (int waiter = 0; waiter < 2; ++waiter) {
    SCOPED_TRACE(waiter == 0 ? "Anna waits" : "Bernd waits");
    StationProcess& holder = waiter == 0 ? *bernd : *anna;
    StationProcess& waiting = waiter == 0 ? *anna : *bernd;
    ASSERT_EQ(holder.Ask("holdheader 1"), "ok");
    ASSERT_TRUE(waiting.Send("lockread 1"));
    ASSERT_TRUE(Eventually(mapSegment)) << "no segment made";
    EXPECT_TRUE(Eventually([&] { return word.Waiters() == 1; })) << "a long wait is not counted";
    ASSERT_EQ(holder.Ask("releaseheader 1"), "ok");
    ASSERT_TRUE(waiting.ReplyReady(20000)) << "still waiting";
    EXPECT_EQ(Field(waiting.Receive(), 0), 1);
    EXPECT_EQ(word.Waiters(), 0u) << "the ended wait is still counted";
    EXPECT_EQ(waiting.Ask("unlockread 1"), "ok");
  }
  // Nobody waits: each release of Anna's (she has the segment) raises it.
  const uint32_t before = word.Sequence();
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(anna->Ask("holdheader 1"), "ok");
    ASSERT_EQ(anna->Ask("releaseheader 1"), "ok");
  }
  EXPECT_GE(word.Sequence() - before, 3u);
  EXPECT_EQ(word.Waiters(), 0u);
  if (segment != MAP_FAILED) munmap(segment, bytes);
}

TEST_F(NetStationTest, OwnRegionChangeDoesNotHideAnotherStationsChange) {
  auto anna = Station(1, "Anna");
  auto bernd = Station(2, "Bernd");
  ASSERT_EQ(anna->Ask("remotechange 1"), "0");
  ASSERT_EQ(bernd->Ask("increment 1 1"), "0");  // a change under Bernd's write lock
  ASSERT_EQ(anna->Ask("region 1 2 take"), "ok");
  ASSERT_EQ(anna->Ask("region 1 2 release bump"), "ok");  // Anna writes a memo meanwhile
  EXPECT_EQ(anna->Ask("remotechange 1"), "1") << "Bernd's change must still be seen";
}

TEST_F(NetStationTest, HungLockHolderIsCountedDownAndRegistersAgainWhenItWakes) {
  auto anna = Station(1, "Anna");
  auto bernd = Station(2, "Bernd");
  ASSERT_EQ(anna->Ask("lockwrite 1"), "1 1 0");
  anna->Signal(SIGSTOP);  // alive, but no longer renewing its counter
  std::string reply = bernd->Ask("lockread 1");
  anna->Signal(SIGCONT);
  EXPECT_EQ(Field(reply, 0), 1);
  // 20 (10 x 2 stations) sweeps from the 11th attempt on, then removal.
  EXPECT_GE(Field(reply, 1), 31) << reply;
  EXPECT_EQ(Entry(1).active, 0);
  EXPECT_EQ(Header().stations, 1);

  // Anna finds out at her release and registers again in her old entry.
  EXPECT_EQ(anna->Ask("unlockwrite 1"), "ok");
  EXPECT_EQ(anna->Ask("lasterror").substr(0, 5), "-108 ");
  EXPECT_EQ(Entry(1).active, 1);
  TStationFileHeader h = Header();
  EXPECT_EQ(h.stations, 2);
  EXPECT_EQ(h.lockState, 1) << "only Bernd's shared lock";
}

TEST_F(NetStationTest, StationRemovedAsDeadLeavesWithoutCountingItselfOutTwice) {
  auto anna = Station(1, "Anna");
  auto bernd = Station(2, "Bernd");
  ASSERT_EQ(anna->Ask("lockwrite 1"), "1 1 0");
  anna->Signal(SIGSTOP);
  ASSERT_EQ(Field(bernd->Ask("lockread 1"), 0), 1);  // Anna is counted down and removed
  anna->Signal(SIGCONT);
  ASSERT_EQ(Entry(1).active, 0);
  ASSERT_EQ(Header().stations, 1);
  EXPECT_EQ(anna->Ask("leave 1"), "ok");
  EXPECT_TRUE(Exists("KUNDEN.NET")) << "Bernd is still registered";
  EXPECT_TRUE(Exists("KUNDEN.MOV"));
  EXPECT_EQ(Header().stations, 1);
  EXPECT_EQ(Entry(2).active, 1);
}

TEST_F(NetStationTest, RecordEditedElsewhereIsRefusedUntilItsEditorDies) {
  auto anna = Station(1, "Anna");
  auto bernd = Station(2, "Bernd");
  anna->Ask("current 1 5");
  bernd->Ask("current 1 5");
  ASSERT_EQ(anna->Ask("lockrecord 1"), "0");
  EXPECT_EQ(anna->Ask("lockrecord 1"), "0");  // nested
  EXPECT_EQ(bernd->Ask("lockrecord 1"), "1");
  EXPECT_EQ(anna->Ask("monitor 1"), "2 1\tAnna*\tEditieren|2\tBernd\tAktiv");
  bernd->Ask("current 1 6");
  EXPECT_EQ(bernd->Ask("lockrecord 1"), "0");
  bernd->Ask("current 1 7");
  EXPECT_EQ(bernd->Ask("lockrecord 1"), "1") << "one record at a time";
  bernd->Ask("unlockrecord 1");

  // Anna dies holding only the edit mark (no table lock).
  anna->Kill();
  bernd->Ask("current 1 5");
  EXPECT_EQ(bernd->Ask("lockrecord 1"), "0");
  EXPECT_EQ(Entry(1).active, 0);
  EXPECT_EQ(Entry(1).editedRecord, 0);
  EXPECT_EQ(Entry(2).editedRecord, 5);
}

TEST_F(NetStationTest, SameStationIdDoesNotTakeOverALivingStation) {
  std::string a, b, c;
  auto first = Station(7, "Anna", &a);
  auto twin = Station(7, "Anna", &b);
  EXPECT_EQ(a, "0 1 0 15");
  EXPECT_EQ(b, "0 1 0 43") << "the living station keeps its entry";
  ASSERT_EQ(Field(first->Ask("lockread 1"), 0), 1);
  first->Kill();

  // Restarting with the same id reuses the dead entry and takes its lock off.
  auto restarted = Station(7, "Anna", &c);
  EXPECT_EQ(c, "0 1 0 15");
  TStationFileHeader h = Header();
  EXPECT_EQ(h.lockState, 0);
  EXPECT_EQ(h.stations, 2);
  EXPECT_EQ(restarted->Ask("stations 1"), "2");
}

TEST_F(NetStationTest, TriesAndRegions) {
  auto anna = Station(1, "Anna");
  EXPECT_EQ(Field(anna->Ask("trylockexcl 1"), 0), 1);
  anna->Ask("unlockwrite 1");
  auto bernd = Station(2, "Bernd");
  EXPECT_EQ(Field(anna->Ask("trylockexcl 1"), 0), 0) << "another station is registered";
  ASSERT_EQ(Field(bernd->Ask("lockread 1"), 0), 1);
  EXPECT_EQ(Field(anna->Ask("trylockwrite 1"), 0), 0);
  EXPECT_EQ(Field(anna->Ask("trylockread 1"), 0), 1);
  EXPECT_EQ(Header().lockState, 2);
  anna->Ask("unlockread 1");
  bernd->Ask("unlockread 1");

  // Bernd's announcement is consumed by his write try.
  bernd->Ask("announce 1");
  EXPECT_EQ(Header().waiting, 1);
  EXPECT_EQ(Field(bernd->Ask("trylockwrite 1"), 0), 1);
  EXPECT_EQ(Header().waiting, 0);
  bernd->Ask("unlockwrite 1");

  // Region 2 waits for its holder; a release with the bump flag raises the
  // modification counter.
  int32_t counter = Header().modificationCounter;
  ASSERT_EQ(anna->Ask("region 1 2 take"), "ok");
  ASSERT_EQ(anna->Ask("region 1 1 take"), "ok");
  EXPECT_EQ(Entry(1).region, 1);
  ASSERT_TRUE(bernd->Send("region 1 2 take"));
  EXPECT_FALSE(bernd->ReplyReady(300));
  anna->Ask("region 1 2 release bump");
  EXPECT_EQ(bernd->Receive(), "ok");
  EXPECT_EQ(Header().modificationCounter, counter + 1);
  EXPECT_EQ(Entry(1).region, 1) << "Anna still holds region 1";
  EXPECT_EQ(Entry(2).region, 2);
}

TEST_F(NetStationTest, TableInTheReadOnlyListIsNeverShared) {
  std::string reply;
  auto anna = Station(1, "Anna", &reply, dir_.path());
  EXPECT_EQ(reply, "0 0 1 0");
  EXPECT_FALSE(Exists("KUNDEN.NET"));
  EXPECT_EQ(anna->Ask("monitor 1"), "0 Read only");
}

TEST_F(NetStationTest, MoveEntriesReachTheOtherStationOnly) {
  auto anna = Station(1, "Anna");
  auto bernd = Station(2, "Bernd");
  ASSERT_EQ(Field(anna->Ask("lockwrite 1"), 0), 1);
  bernd->Ask("current 1 10");
  EXPECT_EQ(anna->Ask("delete 1 3"), "0");
  EXPECT_EQ(anna->Ask("delete 1 9"), "0");
  anna->Ask("unlockwrite 1");
  EXPECT_EQ(anna->Ask("moves 1"), "") << "a station never reads its own entries";
  EXPECT_EQ(bernd->Ask("moves 1"), "3:10 9:9");
  EXPECT_EQ(bernd->Ask("moves 1"), "");
  EXPECT_EQ(bernd->Ask("get 1 3"), "R10");
  EXPECT_EQ(Header().recordCount, 8);

  // A station registering later starts at the end: older entries are history.
  auto carla = Station(3, "Carla");
  EXPECT_EQ(carla->Ask("moves 1"), "");
}

TEST_F(NetStationTest, TransactionOfAKilledStationIsRolledBack) {
  // Killed while a second station waits: the waiting station takes the dead
  // writer's lock over, rolls back and only then reads.
  {
    auto anna = Station(1, "Anna");
    auto bernd = Station(2, "Bernd");
    ASSERT_EQ(anna->Ask("begin 1"), "0");
    ASSERT_EQ(anna->Ask("put 1 5 Neu"), "0");
    ASSERT_EQ(anna->Ask("put 1 5 Neuer"), "0");
    ASSERT_EQ(anna->Ask("delete 1 2"), "0");
    ASSERT_TRUE(bernd->Send("lockread 1"));
    EXPECT_FALSE(bernd->ReplyReady(300));
    anna->Kill();
    EXPECT_EQ(Field(bernd->Receive(), 0), 1);
    EXPECT_FALSE(UndoPending());
    EXPECT_EQ(bernd->Ask("get 1 5"), "R5");
    EXPECT_EQ(bernd->Ask("get 1 2"), "R2");
    EXPECT_EQ(bernd->Ask("get 1 10"), "R10");
    EXPECT_EQ(Header().recordCount, 10);
    bernd->Ask("unlockread 1");
  }
  // Killed alone: the next station to open the table restores it.
  {
    auto anna = Station(1, "Anna");
    ASSERT_EQ(anna->Ask("begin 1"), "0");
    ASSERT_EQ(anna->Ask("put 1 7 Weg"), "0");
    anna->Kill();
    ASSERT_TRUE(UndoPending());
    std::string opened;
    auto bernd = Station(2, "Bernd", &opened);
    EXPECT_EQ(opened, "0 1 0 43");
    EXPECT_FALSE(UndoPending());
    EXPECT_EQ(bernd->Ask("get 1 7"), "R7");
    EXPECT_EQ(Header().lockState, 0);
    EXPECT_EQ(Header().stations, 1);
  }
}

TEST_F(NetStationTest, RollbackOfADeadWriterDoesNotHideEarlierChanges) {
  auto anna = Station(1, "Anna");
  auto bernd = Station(2, "Bernd");
  auto carla = Station(3, "Carla");
  ASSERT_EQ(carla->Ask("remotechange 1"), "0");
  ASSERT_EQ(bernd->Ask("increment 1 1"), "0");  // Carla has not looked since
  ASSERT_EQ(anna->Ask("begin 1"), "0");
  ASSERT_EQ(anna->Ask("put 1 5 Neu"), "0");
  anna->Kill();
  // Carla's sweep takes Anna's write lock over and rolls her transaction back.
  EXPECT_EQ(carla->Ask("stations 1"), "2");
  EXPECT_FALSE(UndoPending());
  EXPECT_EQ(carla->Ask("remotechange 1"), "1") << "Bernd's change must still be seen";
}

TEST_F(NetStationTest, DeadUpgraderIsNoLongerCountedAsUpgrading) {
  auto anna = Station(1, "Anna");
  auto bernd = Station(2, "Bernd");
  auto carla = Station(3, "Carla");
  ASSERT_EQ(Field(anna->Ask("lockread 1"), 0), 1);
  ASSERT_EQ(Field(bernd->Ask("lockread 1"), 0), 1);
  ASSERT_TRUE(anna->Send("lockwrite 1"));  // waits for Bernd's shared lock
  ASSERT_TRUE(Eventually([&] { return Header().upgraders == 1; }));
  anna->Kill();

  EXPECT_EQ(bernd->Ask("stations 1"), "2");  // Bernd's sweep removes Anna
  TStationFileHeader h = Header();
  EXPECT_EQ(h.lockState, 1);
  EXPECT_EQ(h.waiting, 0);
  EXPECT_EQ(h.upgraders, 0) << "Anna no longer waits to upgrade";

  // Carla reads; Bernd's upgrade must wait for her release.
  ASSERT_EQ(Field(carla->Ask("lockread 1"), 0), 1);
  ASSERT_TRUE(bernd->Send("lockwrite 1"));
  ASSERT_TRUE(Eventually([&] { return Header().upgraders == 1; }));
  EXPECT_FALSE(bernd->ReplyReady(300)) << "write lock granted while Carla reads";
  EXPECT_EQ(Header().lockState, 2);
  EXPECT_EQ(carla->Ask("unlockread 1"), "ok");
  EXPECT_EQ(Field(bernd->Receive(), 0), 1);
  h = Header();
  EXPECT_EQ(h.lockState, -1);
  EXPECT_EQ(h.upgraders, 0);
  EXPECT_EQ(h.waiting, 0);
}

TEST_F(NetStationTest, DeadWritersTransactionIsRolledBackBeforeAnyoneElseWrites) {
  auto anna = Station(1, "Anna");
  auto bernd = Station(2, "Bernd");
  auto carla = Station(3, "Carla");
  for (auto* s : {anna.get(), bernd.get(), carla.get()})
    ASSERT_EQ(Field(s->Ask("lockread 1"), 0), 1);
  ASSERT_EQ(bernd->Ask("listen"), "ok");
  ASSERT_EQ(carla->Ask("listen"), "ok");
  // Bernd and Carla wait to upgrade; each is kept inside a pause of its wait.
  ASSERT_TRUE(bernd->Send("lockwrite 1"));
  ASSERT_TRUE(Eventually([&] { return Header().upgraders == 1; }));
  ASSERT_EQ(bernd->Ask("hold"), "held");
  ASSERT_TRUE(carla->Send("lockwrite 1"));
  ASSERT_TRUE(Eventually([&] { return Header().upgraders == 2; }));
  ASSERT_EQ(carla->Ask("hold"), "held");
  // Anna upgrades too (all three wait: she is granted) and dies mid-transaction.
  ASSERT_EQ(anna->Ask("begin 1"), "0");
  ASSERT_EQ(anna->Ask("put 1 5 Anna"), "0");
  anna->Kill();

  // Bernd, still waiting, finds Anna dead; her undo file is left over.
  EXPECT_EQ(bernd->Ask("stations 1"), "2");
  ASSERT_TRUE(UndoPending());
  // Carla's upgrade comes first: Anna's transaction is rolled back before
  // Carla writes, not after.
  ASSERT_EQ(carla->Ask("go"), "ok");
  ASSERT_EQ(Field(carla->Receive(), 0), 1);
  EXPECT_FALSE(UndoPending());
  EXPECT_EQ(carla->Ask("get 1 5"), "R5");
  EXPECT_EQ(carla->Ask("put 1 5 Carla"), "0");
  EXPECT_EQ(carla->Ask("unlockwrite 1"), "ok");
  EXPECT_EQ(carla->Ask("unlockread 1"), "ok");

  ASSERT_EQ(bernd->Ask("go"), "ok");
  ASSERT_EQ(Field(bernd->Receive(), 0), 1);
  EXPECT_EQ(bernd->Ask("get 1 5"), "Carla") << "Carla's change must survive";
  EXPECT_EQ(bernd->Ask("unlockwrite 1"), "ok");
  EXPECT_EQ(bernd->Ask("unlockread 1"), "ok");
  EXPECT_EQ(Header().lockState, 0);
}

TEST_F(NetStationTest, WaitEndedByAHeaderLockFailureWithdrawsItsRegistration) {
  auto anna = Station(1, "Anna");
  auto bernd = Station(2, "Bernd");
  ASSERT_EQ(bernd->Ask("listen"), "ok");
  // A reader waiting behind a writer.
  ASSERT_EQ(Field(anna->Ask("lockwrite 1"), 0), 1);
  ASSERT_TRUE(bernd->Send("lockread 1"));
  ASSERT_TRUE(Eventually([&] { return Header().waiting == 1; }));
  ASSERT_EQ(bernd->Ask("failheader 2"), "ok");
  EXPECT_EQ(Field(bernd->Receive(), 0), 0);
  EXPECT_EQ(Header().waiting, 0);
  EXPECT_EQ(anna->Ask("unlockwrite 1"), "ok");

  // An upgrader: it keeps its shared lock, but waits no longer.
  ASSERT_EQ(Field(anna->Ask("lockread 1"), 0), 1);
  ASSERT_EQ(Field(bernd->Ask("lockread 1"), 0), 1);
  ASSERT_TRUE(bernd->Send("lockwrite 1"));
  ASSERT_TRUE(Eventually([&] { return Header().upgraders == 1; }));
  ASSERT_EQ(bernd->Ask("failheader 3"), "ok");
  EXPECT_EQ(Field(bernd->Receive(), 0), 0);
  TStationFileHeader h = Header();
  EXPECT_EQ(h.upgraders, 0);
  EXPECT_EQ(h.waiting, 0);
  EXPECT_EQ(h.lockState, 2);
  // So Anna's upgrade waits for Bernd's shared lock.
  ASSERT_TRUE(anna->Send("lockwrite 1"));
  ASSERT_TRUE(Eventually([&] { return Header().upgraders == 1; }));
  EXPECT_FALSE(anna->ReplyReady(300)) << "write lock granted while Bernd reads";
  EXPECT_EQ(bernd->Ask("unlockread 1"), "ok");
  EXPECT_EQ(Field(anna->Receive(), 0), 1);
}

TEST_F(NetStationTest, OwnMoveEntryDoesNotSkipEntriesNotYetRead) {
  auto anna = Station(1, "Anna");
  auto bernd = Station(2, "Bernd");
  ASSERT_EQ(bernd->Ask("react 0"), "ok");
  ASSERT_EQ(Field(anna->Ask("lockwrite 1"), 0), 1);
  ASSERT_EQ(anna->Ask("delete 1 3"), "0");
  anna->Ask("unlockwrite 1");
  // Bernd deletes without having looked at Anna's change.
  ASSERT_EQ(Field(bernd->Ask("lockwrite 1"), 0), 1);
  ASSERT_EQ(bernd->Ask("delete 1 5"), "0");
  bernd->Ask("unlockwrite 1");
  ASSERT_EQ(bernd->Ask("react 1"), "ok");
  EXPECT_EQ(bernd->Ask("moves 1"), "3:10") << "Anna's entry, never Bernd's own";
  EXPECT_EQ(bernd->Ask("moves 1"), "");
  EXPECT_EQ(anna->Ask("moves 1"), "5:9");
}

}  // namespace
}  // namespace zem
