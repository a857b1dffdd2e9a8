// The change ring beside a station file is written by every process of the
// user: a faulty one may forge its records. Whatever the ring tells, a
// station writes index pages only from copies it read under the write lock
// or that the table's change counter proves current.
#include <gtest/gtest.h>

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
  // Runs the forger on the table's station file: the records of the last
  // raises (as many as one write makes, and more) tell that they changed no
  // index page. Answers the forged counter.
  std::string Forge() {
    const std::string command =
        std::string(ZEM_HELPERS_DIR) + "/zem_ring_forger " + dir_.File("LISTE.NET") + " 8";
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
  // A station's catch-ups so far: those that kept its caches on the ring's
  // word, and those that dropped them.
  auto catchUps = [](StationProcess& s) {
    std::vector<std::string> w = Words(s.Ask("catchups"));
    return w.size() == 2 ? std::make_pair(std::stoll(w[0]), std::stoll(w[1]))
                         : std::make_pair(-1LL, -1LL);
  };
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
    const auto carlas = catchUps(*carla), bernds = catchUps(*bernd);
    ASSERT_EQ(anna->Ask(c.annas).substr(0, 1), "0");
    const std::string forged = Forge();
    if (forged.find("unmapped") != std::string::npos)
      GTEST_SKIP() << "the change segment cannot be mapped here: no record can be forged";
    ASSERT_EQ(forged.find_first_not_of("0123456789"), std::string::npos) << forged;
    // A reader's catch-up believes the forged record: Carla keeps every page,
    // those that Anna's write changed too (the real record has her drop them).
    carla->Ask("where 1");
    EXPECT_EQ(catchUps(*carla), std::make_pair(carlas.first + 1, carlas.second));
    EXPECT_EQ(carla->Ask("pages 1 1"), cached) << "the reader did not believe the forged record";
    // So does Bernd's, at a read or at the write's start; a writer must not.
    if (std::string(c.what) == "appends after a read") bernd->Ask("where 1");
    ASSERT_EQ(bernd->Ask(c.bernds).substr(0, 1), "0");
    EXPECT_EQ(catchUps(*bernd), std::make_pair(bernds.first + 1, bernds.second));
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

}  // namespace
}  // namespace zem
