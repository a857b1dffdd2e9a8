// Tables for the export tests, made through ZemRltnCreate from a list of
// field records, and the fixture that gives each test a fresh engine and a
// directory of its own.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/temp_dir.h"
#include "engine/context.h"
#include "zemcore.h"

namespace zem::testing {

// One field record as ZemRltnCreate asks for it.
struct Spec {
  int16_t type;
  const char* name;
  int size = 0;
  uint8_t flags = 0;
  const char* typeText = "";
  const char* extra = "";
  int16_t number = 0;  // restructure: the old visible field
};

inline std::vector<Spec>*& CurrentSpecs() {
  static std::vector<Spec>* specs = nullptr;
  return specs;
}

inline int16_t FillSpec(int16_t n, ZemFieldSpec* s, int32_t) {
  const Spec& f = (*CurrentSpecs())[size_t(n - 1)];
  s->number = f.number;
  std::strncpy(s->name, f.name, 40);
  s->flags = f.flags;
  std::strncpy(s->extra, f.extra, 255);
  std::strncpy(s->typeText, f.typeText, 255);
  s->type = f.type;
  s->size = int16_t(f.size & 0xFFFF);
  if (f.type == 9) s->sizeHigh = int16_t(uint32_t(f.size) >> 16);
  return 0;
}

inline int16_t CreateFromSpecs(const std::string& path, std::vector<Spec>& specs,
                               int16_t version = 2, const char* password = "", int8_t parent = 0) {
  CurrentSpecs() = &specs;
  return ZemRltnCreate(path.c_str(), password, 0, version, int16_t(specs.size()), FillSpec, 0,
                       parent);
}

// The code of the last error (taken).
inline int16_t LastError() {
  char text[100];
  return ZemGetLastError(text, 99);
}

class ExportTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetEngineContext(); }
  void TearDown() override {
    ZemRltnCloseAll();
    ResetEngineContext();
  }
  std::string P(const std::string& name) const { return dir_.File(name); }
  TempDir dir_;
};

}  // namespace zem::testing
