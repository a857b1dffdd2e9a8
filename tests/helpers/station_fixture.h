// What the tests of several stations on one shared folder have in common:
// the folder, this process's station parameters, stations started on it
// (separate zem_station processes with their pauses scaled down to 5 %), and
// the reading of their answers.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/temp_dir.h"
#include "helpers/station_process.h"
#include "zemcore.h"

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

// The parameters of station id of user, sharing every folder below shared
// (read only those below readOnly), its own files in work.
inline ZemNetParams NetParams(int32_t id, const char* user, const std::string& shared,
                              const std::string& work, const std::string& readOnly = "") {
  ZemNetParams p;
  ZemGetDefaultNetParams(&p);
  p.stationId = id;
  std::strcpy(p.userName, user);
  std::strcpy(p.sharedPaths, shared.c_str());
  std::strcpy(p.readOnlyPaths, readOnly.c_str());
  std::strcpy(p.workDirectory, work.c_str());
  return p;
}

// This process as station id of user, sharing every folder below shared, its
// own files in work.
inline void ShareHere(int32_t id, const char* user, const std::string& shared,
                      const std::string& work) {
  const ZemNetParams p = NetParams(id, user, shared, work);
  ZemSetNetParams(&p);
}

// The station s as station id of user, sharing every folder below shared,
// with its pauses scaled down to 5 %.
inline void Share(StationProcess& s, int id, const std::string& user, const std::string& shared) {
  ASSERT_EQ(s.Ask("params " + std::to_string(id) + " " + user + " " + shared), "ok");
  ASSERT_EQ(s.Ask("scale 5"), "ok");
}

// Station id with the user "s<id>", sharing every folder below shared.
inline std::unique_ptr<StationProcess> StationSharing(int id, const std::string& shared) {
  auto s = std::make_unique<StationProcess>();
  Share(*s, id, "s" + std::to_string(id), shared);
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
