// Tables for the data-source tests, made through the engine's exports in a
// temporary directory, and a view that records what it is told.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/temp_dir.h"
#include "engine/context.h"
#include "runtime/data/datasrc.h"
#include "zemcore.h"

namespace cvn::testing {

struct Column {
  int16_t type;
  const char* name;
  int16_t size = 0;
  const char* typeText = "";
  const char* extra = "";
  uint8_t flags = 0;
};

inline std::vector<Column>* gColumns = nullptr;

inline int16_t FillColumn(int16_t n, ZemFieldSpec* s, int32_t) {
  const Column& c = (*gColumns)[size_t(n - 1)];
  std::strncpy(s->name, c.name, 40);
  s->type = c.type;
  s->size = c.size;
  s->flags = c.flags;
  std::strncpy(s->typeText, c.typeText, 255);
  std::strncpy(s->extra, c.extra, 255);
  return 0;
}

// Creates and opens a table; its relation handle.
inline int8_t MakeTable(const zem::testing::TempDir& dir, const std::string& file,
                        std::vector<Column> columns) {
  gColumns = &columns;
  EXPECT_EQ(ZemRltnCreate(dir.File(file).c_str(), "", 0, 2, int16_t(columns.size()), FillColumn,
                          0, 0),
            0);
  int8_t h = ZemRltnOpen(dir.File(file).c_str(), "", 0, -1);
  EXPECT_GT(h, 0);
  return h;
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
  void Add(const char* name, int32_t n) { log.push_back(std::string(name) + "(" + std::to_string(n) + ")"); }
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

}  // namespace cvn::testing
