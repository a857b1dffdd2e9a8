// The change ring beside a station file is written by every process of the
// user: a faulty one may forge its records. Whatever the ring tells, a
// station writes index pages only from copies it read under the write lock
// or that the table's change counter proves current.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/temp_dir.h"
#include "helpers/station_fixture.h"

namespace zem {
namespace {

using testing::Words;

class RingForgeryTest : public testing::StationTest {
 protected:
  // Runs the forger on the table's station file: the record of the last
  // raise tells that it changed no index page. Answers the forged counter.
  std::string Forge() {
    const std::string command =
        std::string(ZEM_HELPERS_DIR) + "/zem_ring_forger " + dir_.File("LISTE.NET");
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
TEST_F(RingForgeryTest, ForgedRecordsCostNoWriteFromAStalePage) {
  auto anna = Station(1);
  auto bernd = Station(2);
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
    // Bernd's caches hold every page of both indexes.
    ASSERT_GE(Words(bernd->Ask("walk 1 1")).size(), 290u);
    ASSERT_GE(Words(bernd->Ask("walk 1 0")).size(), 290u);
    ASSERT_GE(Words(bernd->Ask("pages 1 1")).size(), 3u) << "the index needs several levels";
    ASSERT_EQ(anna->Ask(c.annas).substr(0, 1), "0");
    const std::string forged = Forge();
    ASSERT_EQ(forged.find_first_not_of("0123456789"), std::string::npos) << forged;
    // The reader's catch-up believes the forged record; a writer must not.
    if (std::string(c.what) == "appends after a read") bernd->Ask("where 1");
    ASSERT_EQ(bernd->Ask(c.bernds).substr(0, 1), "0");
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
  EXPECT_EQ(bernd->Ask("relclose 1"), "ok");
  EXPECT_EQ(anna->Ask("relclose 1"), "ok");
}

}  // namespace
}  // namespace zem
