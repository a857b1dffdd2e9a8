// The change ring beside a station file is written by every process of the
// user: a faulty one may forge or damage its records. Whatever the ring tells,
// a station writes index pages only from copies it read under the write lock
// or that the table's change counter proves current, and a station holding
// the write lock catches up from the files alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/temp_dir.h"
#include "helpers/station_fixture.h"

namespace zem {
namespace {

using testing::StationProcess;
using testing::Words;

class RingForgeryTest : public testing::StationTest {
 protected:
  // A station's catch-ups so far: those that kept its caches on the ring's
  // word, and those that dropped them.
  static std::pair<long long, long long> CatchUps(StationProcess& s) {
    std::vector<std::string> w = Words(s.Ask("catchups"));
    return w.size() == 2 ? std::make_pair(std::stoll(w[0]), std::stoll(w[1]))
                         : std::make_pair(-1LL, -1LL);
  }
  // Runs the forger on the table's station file: the records of the last
  // count raises get the damage of its kind (zem_ring_forger.cpp), by default
  // they tell that they changed no index page. Answers the forged counter.
  std::string Forge(int count = 8, const std::string& kind = "none",
                    const std::string& table = "LISTE") {
    const std::string command = std::string(ZEM_HELPERS_DIR) + "/zem_ring_forger " +
                                dir_.File(table + ".NET") + " " + std::to_string(count) + " " +
                                kind;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return "no forger";
    char line[64] = {};
    std::string reply = std::fgets(line, sizeof line, p) ? line : "";
    const int status = pclose(p);
    while (!reply.empty() && reply.back() == '\n') reply.pop_back();
    return status == 0 ? reply : "forger failed: " + reply;
  }
};

// A writer whose page caches hold the index pages another station's write
// just changed: the ring's record of that write is forged to tell no pages,
// then the writer appends, updates or deletes next to the other's change. The
// table stays sound, and the other station's change stays in the indexes.
// A reader with the same caches shows that the forged record was believed.
TEST_F(RingForgeryTest, ForgedRecordsCostNoWriteFromAStalePage) {
  auto anna = Station(1);
  auto bernd = Station(2);
  auto carla = Station(3);
  for (int i = 0; i < 300; ++i) {
    char text[16];
    std::snprintf(text, sizeof text, "K%04d", i);
    ASSERT_EQ(anna->Ask(std::string("append 1 ") + text).substr(0, 2), "0 ");
  }
  struct Case {
    const char* what;
    std::string annas, bernds;
  } cases[] = {
      {"appends", "append 1 Z0001", "append 1 Z0002"},
      {"updates", "change 1 K0100 K0100a", "change 1 K0101 K0101b"},
      {"deletes", "remove 1 K0200", "remove 1 K0201"},
      {"appends after a read", "append 1 Z0003", "append 1 Z0004"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Bernd's and Carla's caches hold every page of both indexes.
    for (StationProcess* s : {bernd.get(), carla.get()}) {
      ASSERT_GE(Words(s->Ask("walk 1 1")).size(), 290u);
      ASSERT_GE(Words(s->Ask("walk 1 0")).size(), 290u);
      ASSERT_GE(Words(s->Ask("pages 1 1")).size(), 3u) << "the index needs several levels";
    }
    const std::string cached = carla->Ask("pages 1 1");
    const auto carlas = CatchUps(*carla), bernds = CatchUps(*bernd);
    ASSERT_EQ(anna->Ask(c.annas).substr(0, 1), "0");
    const std::string forged = Forge();
    if (forged.find("unmapped") != std::string::npos)
      GTEST_SKIP() << "the change segment cannot be mapped here: no record can be forged";
    ASSERT_EQ(forged.find_first_not_of("0123456789"), std::string::npos) << forged;
    // A reader's catch-up believes the forged record: Carla keeps every page,
    // those that Anna's write changed too (the real record has her drop them).
    carla->Ask("where 1");
    EXPECT_EQ(CatchUps(*carla), std::make_pair(carlas.first + 1, carlas.second));
    EXPECT_EQ(carla->Ask("pages 1 1"), cached) << "the reader did not believe the forged record";
    // So does Bernd's at a read; his catch-up at the write's start keeps
    // nothing on the ring's word, and what a read kept goes at the grant.
    const bool read = std::string(c.what) == "appends after a read";
    if (read) bernd->Ask("where 1");
    ASSERT_EQ(bernd->Ask(c.bernds).substr(0, 1), "0");
    EXPECT_EQ(CatchUps(*bernd), read ? std::make_pair(bernds.first + 1, bernds.second)
                                     : std::make_pair(bernds.first, bernds.second + 1));
    EXPECT_EQ(bernd->Ask("check 1"), "0 ");
    EXPECT_EQ(anna->Ask("check 1"), "0 ");
  }
  std::vector<std::string> texts = Words(anna->Ask("texts 1"));
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts[0], "302");
  for (const char* gone : {"K0100", "K0101", "K0200", "K0201"})
    EXPECT_EQ(std::find(texts.begin() + 1, texts.end(), gone), texts.end()) << gone;
  for (const char* there : {"K0100a", "K0101b", "Z0001", "Z0002", "Z0003", "Z0004"})
    EXPECT_NE(std::find(texts.begin() + 1, texts.end(), there), texts.end()) << there;
  EXPECT_EQ(carla->Ask("relclose 1"), "ok");
  EXPECT_EQ(bernd->Ask("relclose 1"), "ok");
  EXPECT_EQ(anna->Ask("relclose 1"), "ok");
}

// Records of another station's writes damaged in every way the ring can be:
// well-formed ones telling no page or the wrong pages, which a reader
// believes, and ones a reader must not believe (a check that does not fit,
// zeros, a record of the lap before, one record missing from the run). Anna
// deletes the record Bernd's cursor stands on (his own last record moves
// into its place) and appends; then the records of her writes are damaged.
// Bernd's next write grant moves his cursor to the successor the index file
// holds, he finds his own moved record by key and deletes it, and the table
// stays sound.
TEST_F(RingForgeryTest, DamagedRecordsCostNoWrite) {
  auto anna = Station(1);
  auto bernd = Station(2);
  auto carla = Station(3);
  auto counter = [&] {
    std::vector<std::string> w = Words(anna->Ask("header 1"));
    return w.size() > 4 ? std::stoll(w[4]) : -1LL;
  };
  auto key = [](int i) {
    char text[16];
    std::snprintf(text, sizeof text, "K%04d", i);
    return std::string(text);
  };
  for (int i = 0; i < 300; ++i) ASSERT_EQ(anna->Ask("append 1 " + key(i)).substr(0, 2), "0 ");
  struct Case {
    const char* kind;
    bool believed;  // by a reader's catch-up
  } cases[] = {
      {"none", true},    {"shifted", true}, {"badcheck", false},
      {"zeroed", false}, {"lap", false},    {"gap", false},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::string own = "B" + std::to_string(round), added = "A" + std::to_string(round),
                      later = "C" + std::to_string(round), gone = key(100 + 10 * round),
                      next = key(101 + 10 * round);
    ++round;
    ASSERT_EQ(bernd->Ask("append 1 " + own).substr(0, 2), "0 ");
    std::vector<std::string> texts = Words(bernd->Ask("texts 1"));
    auto at = std::find(texts.begin() + 1, texts.end(), gone);
    ASSERT_NE(at, texts.end());
    const std::string d = std::to_string(at - texts.begin());
    ASSERT_EQ(bernd->Ask("cursor 1 1 " + d), "0 " + d);
    for (StationProcess* s : {bernd.get(), carla.get()}) {
      ASSERT_GE(Words(s->Ask("walk 1 1")).size(), 290u);
      ASSERT_GE(Words(s->Ask("walk 1 0")).size(), 290u);
      ASSERT_GE(Words(s->Ask("pages 1 1")).size(), 3u) << "the index needs several levels";
    }
    const auto carlas = CatchUps(*carla), bernds = CatchUps(*bernd);
    const long long before = counter();
    ASSERT_EQ(anna->Ask("remove 1 " + gone), "0");
    ASSERT_EQ(anna->Ask("append 1 " + added).substr(0, 2), "0 ");
    const long long raises = counter() - before;
    ASSERT_GE(raises, 2);
    const std::string forged = Forge(int(raises), c.kind);
    if (forged.find("unmapped") != std::string::npos)
      GTEST_SKIP() << "the change segment cannot be mapped here: no record can be damaged";
    ASSERT_EQ(forged.find_first_not_of("0123456789"), std::string::npos) << forged;
    // The reader believes the well-formed records and no others.
    carla->Ask("where 1");
    EXPECT_EQ(CatchUps(*carla), c.believed ? std::make_pair(carlas.first + 1, carlas.second)
                                           : std::make_pair(carlas.first, carlas.second + 1));
    // The writer's grant catches up from the files: the cursor moves off the
    // deleted record to its successor in the index.
    ASSERT_EQ(bernd->Ask("append 1 " + later).substr(0, 2), "0 ");
    EXPECT_EQ(CatchUps(*bernd), std::make_pair(bernds.first, bernds.second + 1));
    std::vector<std::string> cursor = Words(bernd->Ask("cursorat 1"));
    ASSERT_EQ(cursor.size(), 2u);
    EXPECT_EQ(cursor[1], next) << "the cursor moved by the ring's word";
    EXPECT_EQ(bernd->Ask("remove 1 " + own), "0") << "the writer's own moved record";
    EXPECT_EQ(bernd->Ask("check 1"), "0 ");
  }
  std::vector<std::string> texts = Words(anna->Ask("texts 1"));
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts[0], std::to_string(300 + round));
  for (int k = 0; k < round; ++k) {
    const std::vector<std::string> gone = {key(100 + 10 * k), "B" + std::to_string(k)};
    for (const std::string& g : gone)
      EXPECT_EQ(std::find(texts.begin() + 1, texts.end(), g), texts.end()) << g;
    for (const std::string& there : {"A" + std::to_string(k), "C" + std::to_string(k)})
      EXPECT_NE(std::find(texts.begin() + 1, texts.end(), there), texts.end()) << there;
  }
  EXPECT_EQ(anna->Ask("check 1"), "0 ");
  EXPECT_EQ(carla->Ask("relclose 1"), "ok");
  EXPECT_EQ(bernd->Ask("relclose 1"), "ok");
  EXPECT_EQ(anna->Ask("relclose 1"), "ok");
}

// An append confirmed while another station reads is queued after a test
// for duplicate keys under the read lock. That test answers for a write: a
// unique key another station deleted (the records of its delete forged to
// tell no pages, so that a reader's caches still hold it) is no duplicate,
// and the record is written once the reader lets go.
TEST_F(RingForgeryTest, AQueuedAppendMeetsNoDuplicateOnTheRingsWord) {
  std::vector<std::unique_ptr<StationProcess>> stations;
  for (int id = 1; id <= 3; ++id) {
    stations.push_back(testing::StationSharing(id, dir_.path()));
    ASSERT_EQ(stations.back()->Ask("relopen " + dir_.path() + " EINZIG.DAT unique"), "1 0");
  }
  StationProcess& anna = *stations[0];
  StationProcess& bernd = *stations[1];
  StationProcess& carla = *stations[2];
  for (int i = 0; i < 300; ++i) {
    char text[16];
    std::snprintf(text, sizeof text, "K%04d", i);
    ASSERT_EQ(anna.Ask(std::string("append 1 ") + text).substr(0, 2), "0 ");
  }
  ASSERT_EQ(anna.Ask("append 1 K0001").substr(0, 3), "30 ") << "the ID key is not unique";
  ASSERT_EQ(Words(bernd.Ask("walk 1 1")).size(), 300u);
  ASSERT_GE(Words(bernd.Ask("pages 1 1")).size(), 3u) << "the index needs several levels";
  const std::vector<std::string> caughtUp = Words(bernd.Ask("catchups"));
  ASSERT_EQ(caughtUp.size(), 2u);
  ASSERT_EQ(anna.Ask("remove 1 K0150"), "0");
  const std::string forged = Forge(8, "none", "EINZIG");
  if (forged.find("unmapped") != std::string::npos)
    GTEST_SKIP() << "the change segment cannot be mapped here: no record can be forged";
  ASSERT_EQ(forged.find_first_not_of("0123456789"), std::string::npos) << forged;
  ASSERT_EQ(Words(carla.Ask("lockread 1")).at(0), "1");
  // Bernd's confirm finds the write lock busy: the record is tested and
  // queued, and the end of his cursor waits for the lock to write it.
  ASSERT_TRUE(bernd.Send("apiappend 1 K0150"));
  for (bool waits = false; !waits && !bernd.ReplyReady(20);) {
    std::vector<std::string> header = Words(anna.Ask("header 1"));
    waits = header.size() > 2 && header[2] != "0";
  }
  EXPECT_EQ(carla.Ask("unlockread 1"), "ok");
  EXPECT_EQ(bernd.Receive(), "0 0");
  // The test's read lock believed the forged records.
  EXPECT_EQ(Words(bernd.Ask("catchups")).at(0), std::to_string(std::stoll(caughtUp[0]) + 1));
  std::vector<std::string> texts = Words(anna.Ask("texts 1"));
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts[0], "300");
  EXPECT_EQ(std::count(texts.begin() + 1, texts.end(), "K0150"), 1);
  EXPECT_EQ(anna.Ask("check 1"), "0 ");
  for (auto& s : stations) EXPECT_EQ(s->Ask("relclose 1"), "ok");
}

}  // namespace
}  // namespace zem
