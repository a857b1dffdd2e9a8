// Two stations on one table: this process as station 1 ("hier") and a
// separate station process as station 2 ("dort"), both with the numbered
// test table ZAHLEN.DAT (auto number, Text) of one record "a" open. The
// station's relation is 1; this process's relation is `relation`.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "helpers/station_fixture.h"
#include "include/zemcore.h"
#include "uitest.h"

namespace cvn::test {

class SharedTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(other.Running());
    ASSERT_EQ(other.Ask("params 2 dort " + dir.path()), "ok");
    ASSERT_EQ(other.Ask("relopen " + dir.path() + " ZAHLEN.DAT").substr(0, 2), "1 ");
    ASSERT_EQ(other.Ask("append 1 a").substr(0, 1), "0");
    zem::testing::ShareHere(1, "hier", dir.path(), dir.File("work"));
    relation = ZemRltnOpen(dir.File("ZAHLEN.DAT").c_str(), "", 0, -1);
    ASSERT_GT(relation, 0);
  }
  void TearDown() override {
    if (relation > 0) ZemRltnClose(relation);
    other.Ask("relclose 1");
    ZemNetParams p;
    ZemGetDefaultNetParams(&p);
    ZemSetNetParams(&p);
    ZemGetLastError(nullptr, 0);
  }

  TempDir dir;
  zem::testing::StationProcess other;
  int8_t relation = 0;
};

}  // namespace cvn::test
