// Small builders of relation descriptors for the storage tests.
#pragma once

#include <initializer_list>
#include <memory>

#include "engine/storage/zemtable.h"

namespace zem::testing {

struct FieldSpec {
  const char* name;
  uint8_t type;  // type code with flags
  uint8_t sizeByte;
  uint8_t display;
};

inline std::unique_ptr<TZemTable> MakeTable(int16_t version,
                                            std::initializer_list<FieldSpec> specs) {
  auto t = std::make_unique<TZemTable>();
  t->version = version;
  for (const FieldSpec& s : specs) {
    TFieldDescriptor f{};
    f.column = 1;
    f.linePage = 1;
    f.SetName(s.name);
    f.sizeByte = s.sizeByte;
    f.displayByte = s.display;
    f.typeByte = s.type;
    t->fields.push_back(f);
  }
  t->fieldCount = int16_t(t->fields.size());
  t->recordLength = int16_t(RecordLengthOf(t->Fields(), t->fieldCount));
  t->recordBuffer.assign(size_t(t->recordLength), 0);
  return t;
}

// Makes field n a calculated field with the formula (flags: further flag
// bits, such as new records only).
inline void AddFormula(TZemTable& t, int n, const char* text, uint8_t flags = 0) {
  t.Field(n).typeByte |= uint8_t(kFlagFormula | flags);
  TFormulaEntry e;
  e.fieldNo = uint16_t(n);
  e.text = ShortStr(text);
  t.formulas.push_back(e);
}

}  // namespace zem::testing
