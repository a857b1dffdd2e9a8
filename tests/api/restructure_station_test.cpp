// A restructure beside stations that open, append and close the table in
// tight loops: each station is a separate zem_station process driving the
// exports as a host does. Whatever a station was answered stays in the
// table, and the indexes match it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "helpers/station_fixture.h"

namespace zem {
namespace {

using testing::AskWithin;
using testing::StationProcess;
using testing::StationSharing;
using testing::Words;

// How long the stations loop: 20 s, or ZEM_SWAP_SECONDS.
int LoopSeconds() {
  const char* text = std::getenv("ZEM_SWAP_SECONDS");
  const int seconds = text ? std::atoi(text) : 0;
  return seconds > 0 ? seconds : 20;
}

class RestructureStationTest : public testing::StationTest {};

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// A station that opens the table after the restructure closed it, before
// the new files have its name (the restructure stopped at its first rename):
// the open waits for the renames and the record goes into the new table.
TEST_F(RestructureStationTest, AStationOpeningBeforeTheRenamesWritesIntoTheNewTable) {
  const std::string dir = dir_.path();
  auto a = StationSharing(1, dir);
  ASSERT_EQ(a->Ask("relopen " + dir + " LISTE.DAT"), "1 0");
  for (const char* text : {"R1", "R2", "R3"})
    ASSERT_EQ(a->Ask(std::string("append 1 ") + text).substr(0, 2), "0 ");
  ASSERT_EQ(a->Ask("pauseatrename 1 3000"), "ok");
  ASSERT_TRUE(a->Send("restructure 1"));
  // The replacement record stands: the old table is closed, the renames
  // are to come.
  const std::string record = dir_.File("~ISTE.RPL");
  for (int waited = 0; !Exists(record) && waited < testing::kStationHangMs; waited += 5)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(Exists(record)) << "the restructure never got to its renames";

  auto b = StationSharing(2, dir);
  EXPECT_EQ(AskWithin(*b, "relopen " + dir + " LISTE.DAT"), "1 0");
  EXPECT_FALSE(Exists(record)) << "the open did not wait for the renames";
  EXPECT_EQ(AskWithin(*b, "apiappend 1 NEU"), "0 0");
  EXPECT_EQ(AskWithin(*b, "relclose 1"), "ok");
  ASSERT_TRUE(a->ReplyReady(testing::kStationHangMs)) << "the restructure hangs";
  EXPECT_EQ(testing::FirstWord(a->Receive()), "0");
  EXPECT_EQ(AskWithin(*a, "relclose 1"), "ok");

  auto c = StationSharing(3, dir);
  ASSERT_EQ(c->Ask("relopen " + dir + " LISTE.DAT"), "1 0");
  EXPECT_EQ(AskWithin(*c, "texts 1"), "4 R1 R2 R3 NEU");
  EXPECT_EQ(AskWithin(*c, "check 1"), "0 ");
}

TEST_F(RestructureStationTest, AppendsOfStationsOpeningMeanwhileAreAllKept) {
  const int seconds = LoopSeconds();
  const std::string loop = " " + std::to_string(seconds);
  auto a = StationSharing(1, dir_.path());
  ASSERT_EQ(a->Ask("relopen " + dir_.path() + " LISTE.DAT"), "1 0");
  ASSERT_EQ(a->Ask("relclose 1"), "ok");
  constexpr int kWriters = 3;
  std::vector<std::unique_ptr<StationProcess>> writers;
  for (int i = 0; i < kWriters; ++i) writers.push_back(StationSharing(2 + i, dir_.path()));

  ASSERT_TRUE(a->Send("hostrestructures " + dir_.path() + " LISTE.DAT" + loop));
  for (int i = 0; i < kWriters; ++i)
    ASSERT_TRUE(writers[size_t(i)]->Send("hostappends " + dir_.path() + " LISTE.DAT W" +
                                         std::to_string(i) + "_" + loop + " 30 " +
                                         std::to_string(i)));
  const int within = seconds * 1000 + testing::kStationHangMs;
  ASSERT_TRUE(a->ReplyReady(within)) << "the restructures hang";
  const std::vector<std::string> swaps = Words(a->Receive());
  ASSERT_EQ(swaps.size(), 4u);
  EXPECT_EQ(swaps[3], "0") << "a restructure answered neither 0 nor -21";

  // Every station's appends that were answered 0 are in the table.
  auto reader = StationSharing(9, dir_.path());
  ASSERT_EQ(reader->Ask("relopen " + dir_.path() + " LISTE.DAT"), "1 0");
  int appended = 0;
  for (int i = 0; i < kWriters; ++i) {
    SCOPED_TRACE("station W" + std::to_string(i));
    StationProcess& w = *writers[size_t(i)];
    ASSERT_TRUE(w.ReplyReady(within)) << "the appends hang";
    const std::vector<std::string> answer = Words(w.Receive());
    ASSERT_GE(answer.size(), 3u);
    const int attempts = std::stoi(answer[0]);
    std::set<std::string> unanswered(answer.begin() + 3, answer.end());
    appended += attempts - int(unanswered.size());
    const std::vector<std::string> missing = Words(
        AskWithin(*reader, "missing 1 W" + std::to_string(i) + "_ " + std::to_string(attempts)));
    ASSERT_FALSE(missing.empty());
    int lost = std::stoi(missing[0]);
    for (size_t k = 1; k < missing.size(); ++k)
      if (unanswered.count(missing[k])) --lost;
    EXPECT_EQ(lost, 0) << "answered records lost; missing: " << missing[0] << " of " << attempts;
  }
  EXPECT_EQ(AskWithin(*reader, "check 1"), "0 ");
  // The loops crossed: restructures replaced the table while the others
  // appended.
  EXPECT_GE(std::stoi(swaps[1]), 3) << "rounds, swaps, refusals, others: " << swaps[0] << ' '
                                    << swaps[1] << ' ' << swaps[2] << ' ' << swaps[3];
  EXPECT_GE(appended, 100);
  std::cout << "restructures " << swaps[1] << " of " << swaps[0] << " (" << swaps[2]
            << " refused), appends answered " << appended << "\n";
}

}  // namespace
}  // namespace zem
