// Tables that the runtime's tests create through the engine's exports, and
// the output of a shell command for the tests that check files with the
// system's tools.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "include/zemcore.h"

namespace cvn::test {

struct Column {
  int16_t type;
  const char* name;
  int16_t size = 0;
  uint8_t flags = 0;
  const char* typeText = "";  // n:m fields: the target table; auto numbers: the ID index
};

inline const std::vector<Column>* gColumns = nullptr;

inline int16_t FillColumn(int16_t n, ZemFieldSpec* spec, int32_t) {
  const Column& c = (*gColumns)[size_t(n - 1)];
  std::strncpy(spec->name, c.name, 40);
  std::strncpy(spec->typeText, c.typeText, 255);
  spec->type = c.type;
  spec->size = c.size;
  spec->flags = c.flags;
  return 0;
}

// Creates the table file: 0 or the engine's negative answer.
inline int16_t CreateTable(const std::string& path, const std::vector<Column>& columns) {
  gColumns = &columns;
  return ZemRltnCreate(path.c_str(), "", 0, 2, int16_t(columns.size()), FillColumn, 0, 0);
}

// What the command writes to standard output; "(failed)" when it fails.
inline std::string ShellOutput(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    if (pclose(p) != 0) out = "(failed)";
  }
  return out;
}

}  // namespace cvn::test
