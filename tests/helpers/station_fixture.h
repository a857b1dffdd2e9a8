// What the tests of several stations on one shared folder have in common:
// the folder, stations started on it (separate zem_station processes with
// their pauses scaled down to 5 %), and the reading of their answers.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/temp_dir.h"
#include "helpers/station_process.h"

namespace zem::testing {

// Longer than any wait of a station whose pauses are scaled down to 5 %:
// a reply that takes this long hangs.
inline constexpr int kStationHangMs = 15000;

inline std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> w;
  for (std::string s; in >> s;) w.push_back(s);
  return w;
}

inline std::string FirstWord(const std::string& line) {
  return line.substr(0, line.find(' '));
}

// The reply to command, or "hangs: <command>" when none comes within ms.
inline std::string AskWithin(StationProcess& s, const std::string& command,
                             int ms = kStationHangMs) {
  if (!s.Send(command)) return "no station";
  if (!s.ReplyReady(ms)) return "hangs: " + command;
  return s.Receive();
}

// Station id with the user "s<id>", sharing every folder below shared.
inline std::unique_ptr<StationProcess> StationSharing(int id, const std::string& shared) {
  auto s = std::make_unique<StationProcess>();
  const std::string n = std::to_string(id);
  EXPECT_EQ(s->Ask("params " + n + " s" + n + " " + shared), "ok");
  EXPECT_EQ(s->Ask("scale 5"), "ok");
  return s;
}

// The shared folder of a test and its stations.
class StationFolder {
 protected:
  // A station on the folder with LISTE.DAT open as relation 1.
  std::unique_ptr<StationProcess> Station(int id) {
    auto s = StationSharing(id, dir_.path());
    EXPECT_EQ(s->Ask("relopen " + dir_.path() + " LISTE.DAT"), "1 0");
    return s;
  }
  TempDir dir_;
};

class StationTest : public ::testing::Test, public StationFolder {};

template <class Param>
class StationParamTest : public ::testing::TestWithParam<Param>, public StationFolder {};

}  // namespace zem::testing
