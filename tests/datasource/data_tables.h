// Tables for the data-source tests, made through the engine's exports in a
// temporary directory, and a view that records what it is told.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "api/api_tables.h"
#include "base/temp_dir.h"
#include "engine/context.h"
#include "helpers/station_fixture.h"
#include "platform/osfiles.h"
#include "runtime/datasource/datasrc.h"
#include "zemcore.h"

namespace cvn::testing {

using Column = zem::testing::ApiFieldSpec;

// Creates and opens a table; its relation handle.
inline int8_t MakeTable(const zem::testing::TempDir& dir, const std::string& file,
                        std::vector<Column> columns) {
  EXPECT_EQ(zem::testing::CreateApiTable(dir.File(file), std::move(columns)), 0);
  int8_t h = ZemRltnOpen(dir.File(file).c_str(), "", 0, -1);
  EXPECT_GT(h, 0);
  return h;
}

// A field text without the blanks that pad numbers.
inline std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(' ');
  size_t e = s.find_last_not_of(' ');
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// Records every notification as "Name(argument)".
class RecordingView : public TDataView {
 public:
  void Refresh() override { log.push_back("Refresh"); }
  void MarksChanged(int32_t r) override { Add("MarksChanged", r); }
  void EditCancelled(int32_t r) override { Add("EditCancelled", r); }
  void EditStarted(int32_t r) override { Add("EditStarted", r); }
  void Posted(int32_t r) override { Add("Posted", r); }
  void Deleted(int32_t r) override { Add("Deleted", r); }
  void MovedBy(int32_t n) override { Add("MovedBy", n); }
  void MovedTo(int32_t r) override { Add("MovedTo", r); }
  bool BeforePost(int32_t r) override {
    Add("BeforePost", r);
    return answer;
  }
  void FieldChanged(int32_t f) override { Add("FieldChanged", f); }

  std::vector<std::string> Take() {
    std::vector<std::string> out;
    out.swap(log);
    return out;
  }
  std::vector<std::string> log;
  bool answer = true;

 private:
  void Add(const char* name, int32_t n) {
    log.push_back(std::string(name) + "(" + std::to_string(n) + ")");
  }
};

using Log = std::vector<std::string>;

// The engine starts fresh for every test and is left clean.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override { zem::ResetEngineContext(); }
  void TearDown() override {
    ZemRltnCloseAll();
    zem::ResetEngineContext();
  }
  zem::testing::TempDir dir_;
};

// The engine as a station sharing the test's directory, each read taking its
// station lock: a lock call that fails makes a read give way (error 110) as
// one another station keeps from it would. ARTIKEL (Name) holds "A" and "B".
class SharedTableTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    ZemNetParams defaults;
    ZemGetDefaultNetParams(&defaults);
    zem::testing::ShareHere(11, defaults.userName, dir_.path(), dir_.File("work"));
    zem::Ctx().net.lockFreeReads = false;
    h_ = MakeTable(dir_, "ARTIKEL.DAT", {{1, "Name", 20}});
    for (const char* name : {"A", "B"}) zem::testing::AppendTexts(h_, {name});
  }
  // Runs call with the n-th lock call failing; fired: the call came to it.
  template <class Call>
  static void WithLockCallFailing(int n, bool& fired, Call&& call) {
    zem::platform::FaultyOsFiles faulty;
    {
      zem::platform::ScopedOsFiles use(&faulty);
      faulty.FailNth(zem::platform::FaultyOsFiles::kLock, n, ENOLCK);
      call();
    }
    fired = faulty.Calls(zem::platform::FaultyOsFiles::kLock) >= n;
  }
  static std::string Name(TDataSource& s) {
    char buffer[256];
    return Trim(s.GetStr("Name", buffer, 255));
  }
  int8_t h_ = 0;
};

}  // namespace cvn::testing
