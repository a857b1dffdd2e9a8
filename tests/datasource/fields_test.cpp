// Field descriptors: the validated write SetStr, init values on append, the
// descriptor kinds by column type, and picture masks.
#include <gtest/gtest.h>

#include <string>

#include "datasource/data_tables.h"
#include "runtime/datasource/datasrc.h"
#include "runtime/krlib/krpicval.h"

namespace cvn::testing {
namespace {

TEST(PictureMask, TextsAgainstPictures) {
  struct Case {
    const char* picture;
    const char* text;
    TPictureResult result;
  };
  const auto M = TPictureResult::Match;
  const auto N = TPictureResult::NoMatch;
  const auto B = TPictureResult::BadPicture;
  const Case cases[] = {
      {"###", "123", M},
      {"###", "12a", N},
      {"###", "12", N},
      {"###", "1234", N},
      {"???", "aB\xe4", M},
      {"???", "a1b", N},
      {"&&", "xy", M},
      {"!@", "-?", M},
      {"##-##", "12-34", M},
      {"##-##", "12 34", N},
      {"#[#]", "1", M},
      {"#[#]", "12", M},
      {"#[#]", "123", N},
      {"{Ja,Nein}", "nein", M},
      {"{Ja,Nein}", "Jein", N},
      {"Ja,Nein", "JA", M},
      {"*#", "12345", M},
      {"*#", "1a", N},
      {"*3#", "123", M},
      {"*3#", "1234", N},
      {"*{#-}#", "1-2-3", M},
      {"[+,-]*#[.##]", "-12.50", M},
      {"[+,-]*#[.##]", "12.5", N},
      {";#;*", "#*", M},
      {";##", "#1", M},
      {"###", "", M},
      {"", "anything", M},
      {"[#", "1", B},
      {"#]", "1", B},
      {"#;", "1", B},
      {"*", "1", B},
      {"{#,#", "1", B},
      {"*{*[#]}", "123", M},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MatchPicture(c.picture, c.text), c.result) << c.picture << " / " << c.text;
  // Hostile pictures stay bounded: deep nesting is refused, nested repetition
  // over a long text finishes.
  EXPECT_EQ(MatchPicture((std::string(200, '[') + "#" + std::string(200, ']')).c_str(), "1"), B);
  std::string nested;
  for (int i = 0; i < 20; ++i) nested += "*{";
  nested += "#";
  for (int i = 0; i < 20; ++i) nested += "}";
  EXPECT_EQ(MatchPicture(nested.c_str(), std::string(255, '7').c_str()), M);
  EXPECT_EQ(MatchPicture(nested.c_str(), (std::string(254, '7') + "x").c_str()), N);
  EXPECT_EQ(MatchPicture("*#", std::string(256, '7').c_str()), N);
  EXPECT_TRUE(IsValidPicture("{##,&&}[;*]"));
  EXPECT_FALSE(IsValidPicture("{##"));
}

class FieldsTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    h_ = MakeTable(dir_, "LAGER.DAT", {{1, "Name", 20}, {2, "Menge"}, {3, "Preis", 2}});
  }
  int8_t h_ = 0;
};

TEST_F(FieldsTest, SetStrValidatesAndExplains) {
  TZemDataSource s{uint8_t(h_)};
  RecordingView v;
  s.AttachView(&v);
  ASSERT_EQ(s.Append(), 0);
  v.Take();
  struct Case {
    const char* field;
    int32_t kind;
    const char* rule;
    const char* own;  // the column's own message
    const char* value;
    int result;
    const char* message;
    const char* stored;  // the field's text afterwards
  };
  const std::string longHigh(250, '9');
  const std::string longRange = "1\r\n" + longHigh;
  const Case cases[] = {
      {"Name", 4, "###", "", "123", 0, "", "123"},
      {"Name", 4, "###", "", "12a", -5, "Does not fit picture.", "123"},
      {"Name", 4, "###", "Nur Ziffern", "12a", -5, "Nur Ziffern", "123"},
      {"Name", 4, "&&[-#]", "", "ab-1", 0, "", "ab-1"},
      {"Name", 4, "{Ja,Nein}", "", "", 0, "", ""},
      {"Menge", 1, "1-10", "Eigene", "5", -99, "Range misses #", "5"},
      {"Menge", 1, "1\r\n10", "", "7", 0, "", "7"},
      {"Menge", 1, "1\r\n10", "", "11", -2, "Enter a value between 1 and 10.", "11"},
      {"Menge", 1, "1\r\n10", "Zu viel", "11", -2, "Zu viel", "11"},
      {"Menge", 1, "1\r\n)", "", "3", -99, "Invalid range.", "3"},
      {"Menge", 1, longRange.c_str(), "", "3", -99, "Invalid range.", "3"},
      {"Preis", 2, "0.5\r\n2.5", "", "3.75", -2, "Enter a value between 0.5 and 2.5.", "3.75"},
      {"Preis", 2, "0.5\r\n2.5", "", "1.25", 0, "", "1.25"},
      {"Preis", 0, "", "", "1,5", 0, "", "1.50"},
      {"Menge", 0, "", "", "42,0000000000", 0, "", "42"},
      {"Menge", 3, "Menge > 3", "", "2", -3, "Condition Menge > 3 must be fullfilled.", "2"},
      {"Menge", 3, "Menge > 3", "Mehr!", "2", -3, "Mehr!", "2"},
      {"Menge", 3, "Menge > 3", "", "4", 0, "", "4"},
      {"Menge", 3, "Menge >", "", "4", -99, "Invalid condition.", "4"},
      {"Menge", 0, "", "", "abc", -7, "Has the wrong format.", "0"},
      {"Menge", 0, "", "Ganze Zahl", "abc", -7, "Ganze Zahl", "0"},
  };
  for (const Case& c : cases) {
    s.SetFieldValidation(c.field, c.kind, c.rule, c.own);
    char message[256] = "stale";
    EXPECT_EQ(s.SetStr(c.field, c.value, message, 255), c.result) << c.field << " " << c.value;
    EXPECT_STREQ(message, c.message) << c.field << " " << c.value;
    char buffer[256];
    EXPECT_EQ(Trim(s.GetStr(c.field, buffer, 255)), c.stored) << c.field << " " << c.value;
    // Only a valid write is announced.
    EXPECT_EQ(v.Take().size(), c.result == 0 ? 1u : 0u) << c.field << " " << c.value;
  }
  // The message is cut to the caller's length.
  s.SetFieldValidation("Menge", 1, "1\r\n10", "");
  char shortMessage[8];
  EXPECT_EQ(s.SetStr("Menge", "12", shortMessage, 7), -2);
  EXPECT_STREQ(shortMessage, "Enter a");
  // A name that is not a column: the engine refuses, the stale text is gone.
  char message[256] = "stale";
  EXPECT_EQ(s.SetStr("Fehlt", "1", message, 255), -7);
  EXPECT_STREQ(message, "Has the wrong format.");
  char rule[256] = "untouched";
  EXPECT_EQ(s.GetFieldValidation("Fehlt", rule, 255, nullptr, 0), 0);
  EXPECT_STREQ(rule, "untouched");
  s.Cancel();
}

// Whether the engine offers the built-in GetField that init values use.
bool EngineHasGetField(int8_t table) {
  uint8_t code[256];
  char result[256];
  return ZemTokenize(table, code, "GetField(1, 1)") == 0 &&
         ZemExecMacro(table, result, code, 255, 0) == 0;
}

TEST_F(FieldsTest, InitValuesFillNewRecords) {
  TZemDataSource s{uint8_t(h_)};
  const std::string filled = EngineHasGetField(s.GetTableHandle()) ? "42" : "0";
  char buffer[300];
  EXPECT_TRUE(s.GetInitValue("Menge", buffer, 255));  // a plain column without one
  EXPECT_STREQ(buffer, "");
  EXPECT_FALSE(s.GetInitValue("Fehlt", buffer, 255));
  s.SetInitValue("Menge", "6 * 7");
  s.SetInitValue("Name", "");      // empty: skipped
  s.SetInitValue("Preis", "3 +");  // faulty: skipped
  EXPECT_TRUE(s.GetInitValue("Menge", buffer, 255));
  EXPECT_STREQ(buffer, "6 * 7");
  ASSERT_EQ(s.Append(), 0);
  EXPECT_EQ(Trim(s.GetStr("Menge", buffer, 255)), filled);
  EXPECT_EQ(Trim(s.GetStr("Preis", buffer, 255)), "0.00");
  s.Cancel();
  // A macro text past 255 characters is skipped, the others still apply.
  s.SetInitValue("Preis", ("1" + std::string(240, ' ') + "+ 1").c_str());
  ASSERT_EQ(s.Append(), 0);
  EXPECT_EQ(Trim(s.GetStr("Menge", buffer, 255)), filled);
  EXPECT_EQ(Trim(s.GetStr("Preis", buffer, 255)), "0.00");
  s.Cancel();

  char formula[100];
  EXPECT_FALSE(s.GetFormula("Preis", formula, 99));
  EXPECT_EQ(s.SetFormula("Preis", "Menge * 2", false), 0);
  EXPECT_TRUE(s.GetFormula("Preis", formula, 99));
  EXPECT_STREQ(formula, "Menge * 2");
}

TEST_F(FieldsTest, DescriptorsFollowTheColumnTypes) {
  MakeTable(dir_, "ORT.DAT", {{9, "Nr", 1, 0, "Name"}, {1, "Name", 20}});
  int8_t kunde = MakeTable(dir_, "KUNDE.DAT",
                           {{9, "Nr", 1, 0, "Name"},
                            {1, "Name", 20},
                            {12, "Ziele", 0, 0, "ORT"},
                            {7, "Notiz"},
                            {11, "Bild"}});
  TZemDataSource s{uint8_t(kunde)};
  ASSERT_EQ(s.GetNumFields(), 5);
  EXPECT_NE(dynamic_cast<TAlphanumField*>(s.GetField(1)), nullptr);
  EXPECT_EQ(s.GetField(3), nullptr);
  EXPECT_NE(dynamic_cast<TMemoDataField*>(s.GetField(4)), nullptr);
  EXPECT_NE(dynamic_cast<TBlobDataField*>(s.GetField(5)), nullptr);
  char name[50];
  EXPECT_STREQ(s.GetFieldName(3, name, 49), "Ziele");
  EXPECT_EQ(s.GetFieldType(3), 12);
  EXPECT_EQ(s.GetFieldType(4), 7);

  // Not plain columns: nothing is kept, the accessors answer empty.
  for (const char* field : {"Ziele", "Notiz"}) {
    s.SetFieldValidation(field, 4, "###", "x");
    s.SetInitValue(field, "1");
    char rule[50] = "x", message[50] = "x", init[50] = "x";
    EXPECT_EQ(s.GetFieldValidation(field, rule, 49, message, 49), 0) << field;
    EXPECT_STREQ(rule, "") << field;
    EXPECT_STREQ(message, "") << field;
    EXPECT_FALSE(s.GetInitValue(field, init, 49)) << field;
    EXPECT_STREQ(init, "") << field;
  }
  // While a record is edited a memo column reads empty (nothing pending).
  char msg[256];
  ASSERT_EQ(s.Append(), 0);
  ASSERT_EQ(s.SetStr("Name", "Meier", msg, 255), 0);
  char buffer[50] = "x";
  EXPECT_STREQ(s.GetStr("Notiz", buffer, 49), "");
  EXPECT_EQ(s.Post(), 0);
}

// A store whose formula gives way (each lock call of it failing in turn:
// the formula stores a link text, whose look-up takes SORTE's read lock):
// the source answers the lock error with the engine's message, not as a
// value of the wrong format, and not with the column's own message about
// its values; the text it was given is no fault of the user's. With every
// lock the value is taken.
TEST_F(SharedTableTest, AStoreWhoseLockGaveWaySaysSoAndNotThatTheValueIsWrong) {
  const int8_t sorte = MakeTable(dir_, "SORTE.DAT", {{9, "Nr", 1, 0, "Name"}, {1, "Name", 20}});
  const int8_t kunden =
      MakeTable(dir_, "KUNDEN.DAT",
                {{9, "Nr", 1, 0, "Name"}, {1, "Name", 20}, {10, "Lieblingssorte", 0, 0, "SORTE"}});
  for (const char* name : {"Apfel", "Birne"}) zem::testing::AppendTexts(sorte, {"", name});
  zem::testing::AppendTexts(kunden, {"", "Anna"});
  int gaveWay = 0;
  for (int n = 1;; ++n) {
    SCOPED_TRACE("lock call " + std::to_string(n));
    TZemDataSource s{uint8_t(kunden)};
    ASSERT_EQ(s.SetFormula("Lieblingssorte", "\"Birne\"", false), 0);
    s.SetFieldValidation("Name", 0, "", "Nur Buchstaben");
    ASSERT_EQ(s.Edit(), 0);
    int stored = 0;
    bool fired = false;
    char message[256] = "stale";
    WithLockCallFailing(n, fired, [&] { stored = s.SetStr("Name", "Zora", message, 255); });
    if (stored == kDsLockError) {
      EXPECT_TRUE(fired);
      EXPECT_EQ(std::string(message).rfind("Locking-Fehler", 0), 0u) << message;
      ++gaveWay;
    } else {
      EXPECT_EQ(stored, 0) << message;
    }
    s.Cancel();
    ZemGetLastError(nullptr, 0);
    if (!fired) break;
  }
  EXPECT_GE(gaveWay, 1) << "no store gave way";
}

}  // namespace
}  // namespace cvn::testing
