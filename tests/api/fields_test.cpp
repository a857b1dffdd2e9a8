// Field exports: texts, numbers and record images through a cursor, field
// descriptions, formulas set through a cursor, link texts and auto numbers,
// and browser columns.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/temp_dir.h"
#include "engine/api/field_values.h"
#include "engine/api/frame.h"
#include "engine/base/bytes.h"
#include "engine/base/common.h"
#include "engine/context.h"
#include "engine/language/tokenizer.h"
#include "engine/storage/records.h"
#include "engine/storage/zemtable.h"
#include "zemcore.h"

namespace zem {
namespace {

using testing::TempDir;

struct Spec {
  int16_t type;
  const char* name;
  int size = 0;
  uint8_t flags = 0;
  const char* typeText = "";
  const char* extra = "";
};

std::vector<Spec>* gSpecs = nullptr;

int16_t FillSpec(int16_t n, ZemFieldSpec* s, int32_t) {
  const Spec& f = (*gSpecs)[size_t(n - 1)];
  std::strncpy(s->name, f.name, 40);
  s->flags = f.flags;
  std::strncpy(s->extra, f.extra, 255);
  std::strncpy(s->typeText, f.typeText, 255);
  s->type = f.type;
  s->size = int16_t(f.size & 0xFFFF);
  if (f.type == 9) s->sizeHigh = int16_t(uint32_t(f.size) >> 16);
  return 0;
}

// ORT: places with an auto number and "Name" as ID key.
std::vector<Spec> OrtSpecs() {
  return {{9, "Nr", 1, 8, "Name"}, {1, "Name", 20}};
}

// KUNDEN: one field of every kind a host reads and writes as text.
std::vector<Spec> KundenSpecs() {
  return {
      {9, "Nr", 1, 0, "Name"},              // 1
      {1, "Name", 30},                      // 2
      {0, "Kennung"},                       // 3
      {2, "Menge", 0, 8},                   // 4
      {3, "Preis", 2, 8},                   // 5
      {4, "Stufe"},                         // 6
      {5, "Aktiv"},                         // 7
      {6, "Datum"},                         // 8
      {7, "Notiz"},                         // 9
      {8, "Farbe", 0, 0, "rot,hell blau"},  // 10
      {10, "Wohnort", 0, 0, "ORT"},         // 11
      {11, "Bild"},                         // 12
      {13, "Zeit"},                         // 13
      {3, "Wert", 0, 2, "", "1\r\n100"},    // 14
      {12, "Ziele", 0, 0, "ORT"},           // 15
  };
}

class FieldsTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetEngineContext(); }
  void TearDown() override {
    for (int c = 1; c <= kMaxCursors; ++c) DeleteCursor(c);
    ZemRltnCloseAll();
    ResetEngineContext();
  }
  int Create(const std::string& name, std::vector<Spec> specs) {
    gSpecs = &specs;
    EXPECT_EQ(
        ZemRltnCreate(dir_.File(name).c_str(), "", 0, 2, int16_t(specs.size()), FillSpec, 0, 0), 0);
    int h = ZemRltnOpen(dir_.File(name).c_str(), "", 0, -1);
    EXPECT_GT(h, 0);
    return h;
  }
  // Opens ORT (1) with the places given and KUNDEN (2).
  void OpenBoth(const std::vector<std::string>& places) {
    ort_ = Create("ORT.DAT", OrtSpecs());
    for (const std::string& p : places) Append(ort_, {{2, p}});
    kunden_ = Create("KUNDEN.DAT", KundenSpecs());
  }
  // Appends a record with the texts of the given fields; its number.
  int32_t Append(int h, const std::vector<std::pair<int, std::string>>& values) {
    TZemTable& t = *Relation(h);
    ClearRecordBuffer(h);
    for (auto& [n, text] : values) {
      ShortStr s(text);
      EXPECT_EQ(ParseFieldValue(t, n, t.recordBuffer.data(), t.Fields(), s), 0) << text;
    }
    AssignAutoNumber(h);
    EXPECT_EQ(AppendRelationRecord(h, true, 0), 0);
    return t.recordCount;
  }
  // Moves cursor c to record n the way the navigation exports do.
  static void MoveTo(int c, int32_t n) {
    TTableCursor& k = *CursorOf(c);
    PutCursorState(k);
    Relation(k.relation)->currentRecord = n;
    ASSERT_EQ(ReadRelationRecord(k.relation, n), 0);
    TakeCursorState(k);
  }
  static std::string Get(int c, const char* field) {
    char text[300] = "?";
    EXPECT_EQ(ZemTableGetStr(int8_t(c), field, text, 255), 0) << field;
    return text;
  }
  TempDir dir_;
  int ort_ = 0;
  int kunden_ = 0;
};

// ---- texts and numbers ----

TEST_F(FieldsTest, TextsRoundTripThroughTheCursorsBuffer) {
  OpenBoth({"Bonn"});
  int c = CreateCursor(kunden_);
  ASSERT_GT(c, 0);
  struct Case {
    const char* field;
    const char* text;
    const char* shown;
  };
  const Case cases[] = {
      {"Name", "Meier", "Meier"},
      {"Kennung", "X", "X"},
      {"Menge", "-12", "-12"},
      {"Preis", "3,5", "3.50"},
      {"Stufe", "7", "7"},
      {"Aktiv", "ja", "Ja"},
      {"Aktiv", "Nein", "Nein"},
      {"Datum", "24.12.2026", "24.12.2026"},
      {"Farbe", "rot", "rot"},
      {"Zeit", "12:30", "12:30"},
      {"6", "9", "9"},  // a visible ordinal as text names a field too
  };
  for (const Case& k : cases) {
    EXPECT_EQ(ZemTableSetStr(int8_t(c), k.field, k.text), 0) << k.field;
    EXPECT_EQ(Get(c, k.field), k.shown) << k.field;
  }
  EXPECT_EQ(ZemTableSetStr(int8_t(c), "Datum", "31.02.2026"), -7);
  EXPECT_EQ(ZemTableSetStr(int8_t(c), "Unbekannt", "1"), -7);
  char text[20] = "unchanged";
  EXPECT_EQ(ZemTableGetStr(int8_t(c), "Unbekannt", text, 19), -7);
  EXPECT_EQ(ZemTableGetStr(int8_t(77), "Name", text, 19), -101);
  EXPECT_STREQ(text, "unchanged");
  // Copied with truncation: at most maxLen characters and the zero.
  EXPECT_EQ(ZemTableGetStr(int8_t(c), "Name", text, 3), 0);
  EXPECT_STREQ(text, "Mei");

  // Numbers: an empty number field shows blanks and reads as empty.
  double v = -1;
  EXPECT_EQ(ZemTableSetStr(int8_t(c), "Preis", ""), 0);
  EXPECT_EQ(Get(c, "Preis"), std::string(4, ' '));
  EXPECT_EQ(ZemTableGetReal(int8_t(c), "Preis", &v), 1);
  EXPECT_EQ(ZemTableSetStr(int8_t(c), "Preis", "2.25"), 0);
  EXPECT_EQ(ZemTableGetReal(int8_t(c), "Preis", &v), 0);
  EXPECT_EQ(v, 2.25);
  EXPECT_EQ(ZemTableGetReal(int8_t(c), "Name", &v), -23);
  EXPECT_EQ(ZemTableGetReal(int8_t(c), "Nichts", &v), -7);
}

TEST_F(FieldsTest, PreviousTextsAndLinkedFields) {
  OpenBoth({"Bonn", "Köln"});
  Append(kunden_, {{2, "Meier"}, {11, "2"}});
  int c = CreateCursor(kunden_);
  MoveTo(c, 1);
  TTableCursor& k = *CursorOf(c);
  k.previousBuffer = k.recordBuffer;  // the edit begins
  k.editing = 1;
  ASSERT_EQ(ZemTableSetStr(int8_t(c), "Name", "Schulz"), 0);
  ASSERT_EQ(ZemTableSetStr(int8_t(c), "Wohnort", "1"), 0);
  char text[40];
  ASSERT_EQ(ZemTableGetPrevStr(int8_t(c), "Name", text, 39), 0);
  EXPECT_STREQ(text, "Meier");
  // A link field gives the text of the record it named before the edit.
  ASSERT_EQ(ZemTableGetPrevStr(int8_t(c), "Wohnort", text, 39), 0);
  EXPECT_STREQ(text, "Köln");
  ASSERT_EQ(ZemTableGetLinkInfo(int8_t(c), "Wohnort", text, 39), 0);
  EXPECT_STREQ(text, "Bonn");
  EXPECT_EQ(ZemTableGetPrevStr(int8_t(c), "Nichts", text, 39), -10);
  EXPECT_EQ(ZemTableGetPrevStr(int8_t(c), "ORT.Name", text, 39), -10);

  // A field of another relation is read from that relation's current record.
  Relation(ort_)->currentRecord = 2;
  ASSERT_EQ(ReadRelationRecord(ort_, 2), 0);
  EXPECT_EQ(Get(c, "ORT.Name"), "Köln");
  EXPECT_EQ(ZemTableSetStr(int8_t(c), "ORT.Name", "x"), -7);
  EXPECT_EQ(ZemTableGetLinkInfo(int8_t(c), "Name", text, 39), -7);
}

// ---- record images ----

TEST_F(FieldsTest, RecordImagesAndRawFields) {
  OpenBoth({"Bonn"});
  Append(kunden_, {{2, "Meier"}, {4, "42"}, {5, "1.5"}});
  int c = CreateCursor(kunden_);
  MoveTo(c, 1);
  TZemTable& t = *Relation(kunden_);
  EXPECT_EQ(ZemTableGetRecordSize(int8_t(c)), t.recordLength);
  std::vector<uint8_t> image(size_t(t.recordLength));
  ASSERT_EQ(ZemTableGetRecord(int8_t(c), image.data()), 0);
  EXPECT_EQ(image, CursorOf(c)->recordBuffer);

  // Raw values go into the caller's image, not the cursor's.
  double price = 7.25;
  EXPECT_EQ(ZemTableSetField(int8_t(c), 5, image.data(), &price), 0);
  const char name[] = "\x05Weber";
  EXPECT_EQ(ZemTableSetField(int8_t(c), 2, image.data(), name), 0);
  for (int16_t bad : {0, 16, -1})
    EXPECT_EQ(ZemTableSetField(int8_t(c), bad, image.data(), name), -10);
  EXPECT_EQ(Get(c, "Name"), "Meier");
  ASSERT_EQ(ZemTableSetRecord(int8_t(c), image.data()), 0);
  EXPECT_EQ(Get(c, "Name"), "Weber");
  EXPECT_EQ(Get(c, "Preis"), "7.25");

  // The four modes of a field read.
  int32_t i = 0, length = -1;
  double d = 0;
  char buf[16];
  EXPECT_EQ(ZemTableGetRecordField(int8_t(c), image.data(), 4, 1, &i, 0, &length), 0);
  EXPECT_EQ(i, 42);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(ZemTableGetRecordField(int8_t(c), image.data(), 5, 2, &d, 0, &length), 0);
  EXPECT_EQ(d, 7.25);
  EXPECT_EQ(ZemTableGetRecordField(int8_t(c), image.data(), 2, 3, buf, 4, &length), 0);
  EXPECT_STREQ(buf, "Web");
  EXPECT_EQ(length, 5);
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(ZemTableGetRecordField(int8_t(c), image.data(), 2, 4, buf, 4, &length), 0);
  EXPECT_EQ(std::string(buf, 5), "\x03Webx");
  // Null image: the relation's record, the one of the last operation.
  EXPECT_EQ(ZemTableGetRecordField(int8_t(c), nullptr, 2, 3, buf, 16, nullptr), 0);
  EXPECT_STREQ(buf, "Weber");
  EXPECT_EQ(ZemTableGetRecordField(int8_t(c), image.data(), 2, 1, &i, 0, nullptr), -203);
  EXPECT_EQ(ZemTableGetRecordField(int8_t(c), image.data(), 4, 5, &i, 0, nullptr), -203);
  EXPECT_EQ(ZemTableGetRecordField(int8_t(c), image.data(), 4, 0, &i, 0, nullptr), -203);
  EXPECT_EQ(ZemTableGetRecordField(int8_t(c), image.data(), 99, 1, &i, 0, nullptr), -10);
}

// A text read in modes 3 and 4 gives what the field's value reads: a length
// byte that claims more than the field holds reads zeros beyond its
// characters, and the host's room cuts the text.
TEST_F(FieldsTest, TextReadsFollowTheLengthByteAsTheFieldValueDoes) {
  OpenBoth({});
  Append(kunden_, {{2, "Meier"}});
  int c = CreateCursor(kunden_);
  MoveTo(c, 1);
  TZemTable& t = *Relation(kunden_);
  std::vector<uint8_t> image(size_t(t.recordLength));
  ASSERT_EQ(ZemTableGetRecord(int8_t(c), image.data()), 0);
  const int at = FieldOffset(t.Fields(), 2);
  const int size = FieldValueSize(t.Fields(), 2);
  ASSERT_GT(size, 6);
  for (int claimed : {0, 5, size - 1, size, size + 3, 255}) {
    image[size_t(at)] = uint8_t(claimed);
    TRecordFieldResult want;
    ASSERT_TRUE(GetRecordFieldValue(t, image.data(), 2, 3, want));
    for (int room : {1, 4, 64, 300}) {
      SCOPED_TRACE("claimed " + std::to_string(claimed) + ", room " + std::to_string(room));
      int n = std::min(want.text.len(), room - 1);
      std::vector<char> text(size_t(room) + 2, 'x');
      int32_t length = -1;
      ASSERT_EQ(ZemTableGetRecordField(int8_t(c), image.data(), 2, 3, text.data(), room, &length),
                0);
      EXPECT_EQ(length, want.text.len());
      EXPECT_EQ(std::string(text.data(), size_t(n) + 1),
                std::string(want.text.data(), size_t(n)) + std::string(1, '\0'));
      std::vector<char> pascal(size_t(room) + 2, 'x');
      ASSERT_EQ(ZemTableGetRecordField(int8_t(c), image.data(), 2, 4, pascal.data(), room, &length),
                0);
      EXPECT_EQ(uint8_t(pascal[0]), n);
      EXPECT_EQ(std::string(pascal.data() + 1, size_t(n)),
                std::string(want.text.data(), size_t(n)));
      EXPECT_EQ(pascal[size_t(n) + 1], 'x');
    }
  }
}

// ---- formulas ----

TEST_F(FieldsTest, FormulasSetThroughACursorLastAsLongAsIt) {
  OpenBoth({});
  int c = CreateCursor(kunden_);
  TZemTable& t = *Relation(kunden_);
  ASSERT_EQ(ZemTableSetFormula(int8_t(c), "Stufe", "Menge*2", 0), 0);
  EXPECT_TRUE(t.Field(6).typeByte & kFlagFormula);
  ASSERT_EQ(ZemTableSetStr(int8_t(c), "Menge", "21"), 0);
  EXPECT_EQ(Get(c, "Stufe"), "42");
  // An empty formula where there is none changes nothing.
  EXPECT_EQ(ZemTableSetFormula(int8_t(c), "Name", "", 1), 0);
  EXPECT_FALSE(t.Field(2).typeByte & kFlagFormulaNewOnly);
  // Errors: unknown field, field not stored, a formula that does not parse.
  EXPECT_EQ(ZemTableSetFormula(int8_t(c), "Nichts", "1", 0), -10);
  EXPECT_LT(ZemTableSetFormula(int8_t(c), "Stufe", "Menge*(2", 0), 0);
  EXPECT_EQ(t.formulas.size(), 1u);
  // An empty formula removes the field's formula and its bit.
  ASSERT_EQ(ZemTableSetFormula(int8_t(c), "Stufe", "", 0), 0);
  EXPECT_TRUE(t.formulas.empty());
  EXPECT_FALSE(t.Field(6).typeByte & kFlagFormula);

  // A formula of the table comes back when the cursor that removed it goes.
  int d = CreateCursor(kunden_);  // copies the list: "Wert" has none
  ASSERT_EQ(ZemTableSetFormula(int8_t(d), "Wert", "3", 1), 0);
  int e = CreateCursor(kunden_);  // made while "Wert" has its formula
  ASSERT_EQ(ZemTableSetFormula(int8_t(e), "Wert", "", 0), 0);
  EXPECT_TRUE(t.formulas.empty());
  ASSERT_EQ(DeleteCursor(e), 0);
  ASSERT_EQ(t.formulas.size(), 1u);
  EXPECT_EQ(t.formulas[0].text, "3");
  EXPECT_TRUE(t.Field(14).typeByte & kFlagFormulaNewOnly);
}

// ---- field descriptions ----

TEST_F(FieldsTest, FieldSpecsGiveBackWhatTheTableWasMadeFrom) {
  OpenBoth({});
  int c = CreateCursor(kunden_);
  std::vector<Spec> specs = KundenSpecs();
  ASSERT_EQ(ZemTableGetNumFields(int8_t(c)), int16_t(specs.size()));
  struct Want {
    int16_t type;
    int16_t size;  // -1: as the caller had it
    uint8_t flags;
    const char* typeText;
    const char* extra;
  };
  const Want want[] = {
      {9, 1, 0, "Name:30", ""},  // and 1 as an int32 at 558
      {1, 30, 0, "", ""},
      {1, 1, 0, "", ""},  // a character field reads as a string of 1
      {2, -1, 8, "", ""},
      {3, 2, 8, "", ""},
      {4, -1, 0, "", ""},
      {5, -1, 0, "", ""},
      {6, -1, 0, "", ""},
      {7, -1, 0, "", ""},
      {8, -1, 0, "rot,hell_blau", ""},
      {10, -1, 0, "ORT", ""},
      {11, -1, 0, "", ""},
      {13, -1, 0, "", ""},
      {3, 0, 2, "", "1\r\n100"},
      {12, -1, 0, "ORT", ""},
  };
  for (int k = 1; k <= int(specs.size()); ++k) {
    ZemFieldSpec s;
    std::memset(&s, 0, sizeof s);
    s.size = -1;
    ASSERT_EQ(ZemTableGetFieldSpec(int8_t(c), int16_t(k), &s), 0);
    const Want& w = want[k - 1];
    EXPECT_EQ(s.number, k);
    EXPECT_STREQ(s.name, specs[size_t(k - 1)].name) << k;
    EXPECT_EQ(s.type, w.type) << k;
    EXPECT_EQ(s.size, w.size) << k;
    EXPECT_EQ(s.flags, w.flags) << k;
    EXPECT_STREQ(s.typeText, w.typeText) << k;
    EXPECT_STREQ(s.extra, w.extra) << k;
    if (w.type == 9) {
      int32_t start;
      std::memcpy(&start, reinterpret_cast<uint8_t*>(&s) + 558, 4);
      EXPECT_EQ(start, 1);
    }
  }
  ZemFieldSpec s;
  std::memset(&s, 0x55, sizeof s);
  for (int16_t bad : {0, 16}) EXPECT_EQ(ZemTableGetFieldSpec(int8_t(c), bad, &s), -10);
  EXPECT_EQ(s.number, 0x5555);  // nothing written
  // The unique ID index of ORT adds flag 8 to its auto number.
  int o = CreateCursor(ort_);
  ASSERT_EQ(ZemTableGetFieldSpec(int8_t(o), 1, &s), 0);
  EXPECT_EQ(s.flags, 8);

  EXPECT_EQ(ZemTableGetFieldNo(int8_t(c), "Preis"), 5);
  EXPECT_EQ(ZemTableGetFieldNo(int8_t(c), "Nichts"), 0);
  EXPECT_EQ(ZemTableGetFieldNo(int8_t(99), "ORT.Name"), 0);  // the dot first
  EXPECT_EQ(ZemTableGetFieldNo(int8_t(99), "Name"), -101);
}

// ---- link texts and auto numbers ----

TEST_F(FieldsTest, LinkTextsComeFromTheCacheOrTheAutoNumberIndex) {
  OpenBoth({"Bonn", "Köln", "Ulm"});
  Append(kunden_, {{2, "Meier"}, {11, "2"}});
  Append(kunden_, {{2, "Otto"}});
  Append(kunden_, {{2, "Meier"}});
  int c = CreateCursor(kunden_);
  MoveTo(c, 1);
  char text[40];
  ASSERT_EQ(ZemTableGetLinkInfo(int8_t(c), "Wohnort", text, 39), 0);
  EXPECT_STREQ(text, "Köln");
  // Cached: a changed record is not looked up again until the cache is cleared.
  TZemTable& ort = *Relation(ort_);
  EXPECT_EQ(ort.linkTextCache[1].key, 2);
  auto linkText = [](int r, int32_t id) {
    int16_t status = -1;
    ShortStr text = LinkTextOf(r, id, status);
    EXPECT_EQ(status, 0);
    return text;
  };
  EXPECT_EQ(linkText(ort_, 2), "Köln");
  ort.linkTextCache[1].text = "Cached";
  EXPECT_EQ(linkText(ort_, 2), "Cached");
  // 50 entries; the 51st replaces the oldest.
  for (int32_t id = 100; id < 150; ++id) ort.linkTextCache[size_t(id - 99)] = {id, "x"};
  ort.linkTextCache[0].key = 1;
  EXPECT_EQ(linkText(ort_, 3), "Ulm");
  EXPECT_EQ(ort.linkTextCache[1].key, 3);
  EXPECT_EQ(linkText(ort_, 9), "");  // no such record
  EXPECT_EQ(linkText(0, 1), "");
  // A relation without auto number: error 98.
  int plain = Create("PLAIN.DAT", {{1, "Name", 10}});
  EXPECT_EQ(linkText(plain, 1), "");
  EXPECT_EQ(ZemGetLastError(text, 39), -98);

  MoveTo(c, 2);
  std::strcpy(text, "x");
  ASSERT_EQ(ZemTableGetLinkInfo(int8_t(c), "Wohnort", text, 39), 0);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(ZemTableGetAutoNo(int8_t(c)), 2);
  ASSERT_EQ(ZemTableGetIdInfo(int8_t(c), text, 39), 0);
  EXPECT_STREQ(text, "Otto");

  // Auto numbers by ID key: one match, two matches, none.
  EXPECT_EQ(ZemRltnGetAutoNo(int8_t(ort_), "Köln"), 2);
  EXPECT_EQ(ZemRltnGetAutoNo(int8_t(kunden_), "Otto"), 2);
  EXPECT_EQ(ZemRltnGetAutoNo(int8_t(kunden_), "Meier"), 0);
  EXPECT_EQ(ZemRltnGetAutoNo(int8_t(ort_), "Berlin"), 0);
  EXPECT_EQ(ZemRltnGetAutoNo(int8_t(plain), "x"), 0);
  EXPECT_EQ(ZemRltnGetAutoNo(int8_t(9), "x"), -17);
  int p = CreateCursor(plain);
  EXPECT_EQ(ZemTableGetAutoNo(int8_t(p)), 0);
}

TEST_F(FieldsTest, RecordCounts) {
  OpenBoth({"A", "B", "C", "D", "E"});
  int c = CreateCursor(ort_);
  EXPECT_EQ(ZemTableRecordCount(int8_t(c)), 5);
  EXPECT_EQ(ZemRltnRecordCount(int8_t(ort_)), 5);
  EXPECT_EQ(ZemRltnRecordCount(int8_t(0)), -17);
  TTableCursor& k = *CursorOf(c);
  for (int32_t r : {2, 4}) MarkListAppend(k.accessMarks, r);
  k.accessMode = kAccessMarks;
  EXPECT_EQ(ZemTableRecordCount(int8_t(c)), 2);
}

// ---- browser columns ----

TEST_F(FieldsTest, BrowserColumns) {
  OpenBoth({"Bonn"});
  Append(kunden_, {{2, "Meier"}, {5, "2.5"}, {11, "1"}, {7, "J"}});
  Append(kunden_, {{2, "Otto"}});
  int c = CreateCursor(kunden_);
  MoveTo(c, 1);
  auto column = [&](const char* text, int16_t maxLen = 40) {
    ShortStr code(text);
    TRelationMask mask = 0;
    SetPrimaryRelation(kunden_);
    EXPECT_EQ(TokenizeExpression(code, mask), 0) << text;
    char out[64];
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(
        ZemTableGetBrowserCol(int8_t(c), reinterpret_cast<const char*>(code.pascal()), out, maxLen),
        0);
    return std::string(out);
  };
  struct Case {
    const char* column;
    const char* shown;
  };
  const Case cases[] = {
      {"Name", "Meier"},
      {"Aktiv", "Ja"},
      {"Preis", "2.50"},
      {"Preis:0:4", "2.5000"},  // the written decimals
      {"Wohnort", "Bonn"},      // a link field shows its record's ID text
      {"Wohnort.Name", "Bonn"},
      {"(Preis*3)", "8"},  // whole number when no decimals are given
      {"(Preis*3):0:2", "7.50"},
      {"(Preis*3):8:1", "      7.5"},  // width as read: the written width plus 1
      {"(Name+\"!\")", "Meier!"},
  };
  for (const Case& k : cases) EXPECT_EQ(column(k.column), k.shown) << k.column;
  EXPECT_EQ(column("Name", 3), "Mei");
  // Record 2: the link field holds 0, the path reaches no record.
  MoveTo(c, 2);
  EXPECT_EQ(column("Wohnort"), "");
  EXPECT_EQ(column("Wohnort.Name"), "");
  // An empty column, field 0, a closed relation: empty texts, result 0.
  char out[8] = "xxxxxxx";
  const char empty[1] = {0};
  EXPECT_EQ(ZemTableGetBrowserCol(int8_t(c), empty, out, 7), 0);
  EXPECT_EQ(std::string(out, 7), std::string(7, '\0'));
  const char fieldZero[] = {3, char(185), 2, 0, 0};
  EXPECT_EQ(ZemTableGetBrowserCol(int8_t(c), fieldZero, out, 7), 0);
  EXPECT_STREQ(out, "");
  const char closed[] = {3, char(185), 9, 1, 0};
  EXPECT_EQ(ZemTableGetBrowserCol(int8_t(c), closed, out, 7), 0);
  EXPECT_STREQ(out, "");
  std::strcpy(out, "x");
  EXPECT_EQ(ZemTableGetBrowserCol(int8_t(60), closed, out, 7), 0);
  EXPECT_STREQ(out, "");
}

}  // namespace
}  // namespace zem
