// Two linked tables made through the public exports, for the tests of the
// marks, search, expression and information exports.
//
// ORT:    1 Nr (auto number, ID key Name), 2 Name (S20)
// KUNDEN: 1 Name (S30), 2 Betrag (number, 2 decimals), 3 Wohnort (link to
//         ORT), 4 Notiz (memo), 5 Bild (picture or sound)
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/temp_dir.h"
#include "engine/context.h"
#include "engine/storage/records.h"
#include "engine/storage/zemtable.h"
#include "zemcore.h"

namespace zem::testing {

struct ApiFieldSpec {
  int16_t type;
  const char* name;
  int size = 0;
  uint8_t flags = 0;
  const char* typeText = "";
};

inline std::vector<ApiFieldSpec>* gApiSpecs = nullptr;

inline int16_t FillApiSpec(int16_t n, ZemFieldSpec* s, int32_t) {
  const ApiFieldSpec& f = (*gApiSpecs)[size_t(n - 1)];
  std::strncpy(s->name, f.name, 40);
  s->flags = f.flags;
  std::strncpy(s->typeText, f.typeText, 255);
  s->type = f.type;
  s->size = int16_t(f.size & 0xFFFF);
  if (f.type == 9) s->sizeHigh = int16_t(uint32_t(f.size) >> 16);
  return 0;
}

inline int16_t CreateApiTable(const std::string& path, std::vector<ApiFieldSpec> specs) {
  gApiSpecs = &specs;
  return ZemRltnCreate(path.c_str(), "", 0, 2, int16_t(specs.size()), FillApiSpec, 0, 0);
}

// Appends a record with the field texts (empty: left empty) to relation h.
inline void AppendTexts(int h, const std::vector<std::string>& texts) {
  TZemTable& t = *Relation(h);
  ClearRecordBuffer(h);
  for (size_t i = 0; i < texts.size(); ++i) {
    if (texts[i].empty()) continue;
    ShortStr s(texts[i]);
    ASSERT_EQ(ParseFieldValue(t, int(i + 1), t.recordBuffer.data(), t.Fields(), s), 0) << texts[i];
  }
  AssignAutoNumber(h);
  ASSERT_EQ(AppendRelationRecord(h, true, 0), 0);
}

// ORT with Berlin (1), Hamburg (2), Köln (3); KUNDEN with the rows given as
// (name, amount, place number). Opened as relations 1 (ORT) and 2 (KUNDEN).
struct KundenRow {
  std::string name;
  std::string betrag;
  std::string ort;
};

inline std::vector<KundenRow> DefaultKunden() {
  return {{"Albers", "10.5", "2"}, {"Berger", "200", "1"}, {"Claus", "30", "3"},
          {"Dietz", "45.25", "2"}, {"Ernst", "5", "1"},    {"Franke", "120", "2"}};
}

inline void MakeOrtAndKunden(const TempDir& dir, const std::vector<KundenRow>& rows) {
  ASSERT_EQ(CreateApiTable(dir.File("ORT.DAT"), {{9, "Nr", 1, 0, "Name"}, {1, "Name", 20}}), 0);
  ASSERT_EQ(CreateApiTable(dir.File("KUNDEN.DAT"), {{1, "Name", 30},
                                                    {3, "Betrag", 2},
                                                    {10, "Wohnort", 0, 0, "ORT"},
                                                    {7, "Notiz"},
                                                    {11, "Bild"}}),
            0);
  ASSERT_EQ(ZemRltnOpen(dir.File("ORT.DAT").c_str(), "", 0, -1), 1);
  ASSERT_EQ(ZemRltnOpen(dir.File("KUNDEN.DAT").c_str(), "", 0, -1), 2);
  for (const char* ort : {"Berlin", "Hamburg", "K\xF6ln"}) AppendTexts(1, {"", ort});
  for (const KundenRow& r : rows) AppendTexts(2, {r.name, r.betrag, r.ort});
}

inline std::string LastErrorText() {
  char text[256] = {};
  int16_t code = ZemGetLastError(text, 255);
  return std::to_string(code) + " " + text;
}

}  // namespace zem::testing
