// The fixture of the tests on opened tables: a fresh engine context whose
// index work folder lies in the test's temporary directory; the relations
// still open are closed and the context reset after each test.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/temp_dir.h"
#include "engine/context.h"
#include "engine/storage/relopen.h"

namespace zem::testing {

class TableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetEngineContext();
    mkdir(dir_.File("work").c_str(), 0700);
    Ctx().indexes.workDirectory = ShortStr(dir_.File("work") + "/");
  }
  void TearDown() override {
    CloseRelationsFrom(1);
    ResetEngineContext();
  }

  TempDir dir_;
};

}  // namespace zem::testing
