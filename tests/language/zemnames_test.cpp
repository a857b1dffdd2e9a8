/*
 * Checks the table of built-in names of the language, the lookups on it, and the exported calls
 * that count, list and describe its entries. A name resolves to a group and a code, and that pair
 * then leads to the purity flag and the description, so names sharing a pair share both. Many
 * tests walk the table by index from 1 and hold each entry against an independent list. The last
 * two declare procedures in the engine context and read back their names and parameter letters,
 * which is why the fixture resets that context before each test.
 */
#include "engine/language/zemnames.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>

#include "base/print_shortstr.h"
#include "engine/base/uppercas.h"
#include "engine/context.h"
#include "engine/language/builtins.h"
#include "engine/language/zemvars.h"
#include "zemcore.h"

namespace zem {
namespace {

class NamesTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetEngineContext(); }
};

TEST_F(NamesTest, TableIsStrictlySortedSoEveryNameIsFound) {
  ASSERT_EQ(BuiltinNameCount(), 269);
  for (int i = 1; i <= BuiltinNameCount(); ++i) {
    const TBuiltinName& e = BuiltinNameAt(i);
    SCOPED_TRACE(e.name);
    EXPECT_LE(std::strlen(e.name), 14u);
    EXPECT_TRUE(e.language == kLanguageGerman || e.language == kLanguageEnglish);
    EXPECT_TRUE(e.group == 0 || (e.group >= 200 && e.group <= 209));
    if (i > 1) {
      // Strictly less, so two neighbours that compare equal fail just like two in the wrong order.
      EXPECT_LT(CompareStrGerman(ShortStr(BuiltinNameAt(i - 1).name), ShortStr(e.name)), 0);
    }
    uint8_t group = 0, code = 0;
    ASSERT_TRUE(LookupBuiltinName(ShortStr(e.name), group, code));
    EXPECT_EQ(group, e.group);
    EXPECT_EQ(code, e.code);
  }
}

// Code made of these alone may run on a record lent without its relation's
// state: every other built-in (the clock, random numbers, Val, variables,
// tables, files, devices) must stay out of the table.
TEST_F(NamesTest, OnlyBuiltinsThatReadTheirArgumentsArePure) {
  // Names are matched exactly as the table spells them, and aliases such as Tag and Day must both
  // be listed although they share one code.
  const std::set<std::string> pure = {
      "Tag",      "Day",       "Monat",    "Month",   "Jahr",    "Year",      "TimeStr",
      "DateStr",  "DayOfWeek", "Week",     "Soundex", "Upper",   "Gro\xDF",   "Length",
      "L\xE4nge", "Swap",      "LTrim",    "RTrim",   "Asc",     "OemToAnsi", "AnsiToOem",
      "TestLn",   "Lower",     "Klein",    "Abs",     "Frac",    "Int",       "Sin",
      "Cos",      "Log",       "Exp",      "Sqrt",    "Chr",     "DigitStr",  "Arctan",
      "Pos",      "Scan",      "StrComp",  "StrAdd",  "SubPath", "TestBit",   "Round",
      "NTimes",   "XMal",      "Exchange", "LeftStr", "Links",   "RightStr",  "Rechts",
      "FillStr",  "ToHtml",    "Bold",     "Italic",  "Choice",  "XWert"};
  int found = 0;
  for (int i = 1; i <= BuiltinNameCount(); ++i) {
    const TBuiltinName& e = BuiltinNameAt(i);
    SCOPED_TRACE(e.name);
    bool expected = pure.count(e.name) > 0;
    found += expected;
    EXPECT_EQ(IsPureBuiltin(e.group, e.code), expected);
  }
  // Catches an entry of the set that is missing from the table; the loop alone would never notice
  // it.
  EXPECT_EQ(found, int(pure.size()));
  EXPECT_FALSE(IsPureBuiltin(kStarFunctionGroup, 61));
}

TEST_F(NamesTest, Lookup) {
  struct Case {
    const char* name;
    bool found;
    int group;
    int code;
  };
  // Some literals are split because a hex escape takes in every hex digit after it: without the
  // break, the "e" of "er" would become part of \xDF. Near misses matter too: "Links" and "Link"
  // are different entries, a trailing space is not ignored, and GETSTARS is found by the separate
  // star lookup only.
  const Case cases[] = {
      {"Abs", true, 202, 1},
      {"ABS", true, 202, 1},
      {"aBs", true, 202, 1},
      {"Tag", true, 200, 1},
      {"Day", true, 200, 1},
      {"Gr\xF6\xDF"
       "er",
       true, 0, 133},
      {"GR\xD6\xDF"
       "ER",
       true, 0, 133},
      {"\xC4hnlich", true, 0, 136},
      {"Ab", true, 0, 132},
      {"ZSum", true, 0, 245},
      {"Not_Equal", true, 0, 131},
      {"Italic", true, 209, 2},
      {"GetLinkedFile", true, 207, 80},
      {"Links", true, 207, 35},
      {"Link", true, 0, 217},
      {"Kunde", false, 0, 0},
      {"", false, 0, 0},
      {"Ab ", false, 0, 0},
      {"GETSTARS", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t group = 99, code = 99;
    EXPECT_EQ(LookupBuiltinName(ShortStr(c.name), group, code), c.found);
    if (c.found) {
      EXPECT_EQ(group, c.group);
      EXPECT_EQ(code, c.code);
    }
  }
}

TEST_F(NamesTest, StarFunctions) {
  const std::map<std::string, int> stars = {
      {"GETSTARS", 59}, {"isstar", 62}, {"PutStars", 68}, {"STARNUM", 61}};
  for (const auto& [name, expected] : stars) {
    uint8_t code = 0;
    ASSERT_TRUE(LookupStarFunction(ShortStr(name), code)) << name;
    EXPECT_EQ(code, expected) << name;
  }
  uint8_t code = 0;
  // The beginning of STARNUM is not enough; the whole name has to match.
  EXPECT_FALSE(LookupStarFunction(ShortStr("STAR"), code));
}

TEST_F(NamesTest, CountsAndNamesByGroup) {
  // The counts add up to the 269 entries of the whole table, so a new name changes both numbers.
  // Groups 208 and 1 show that an empty or unknown group gives 0.
  const std::map<int, int> counts = {{0, 58},  {200, 10}, {201, 32}, {202, 19}, {203, 63}, {204, 9},
                                     {205, 8}, {206, 8},  {207, 60}, {208, 0},  {209, 2},  {1, 0}};
  for (const auto& [group, count] : counts)
    EXPECT_EQ(ZemGetFunctionCount(int16_t(group)), count) << group;

  struct Case {
    int group;
    int n;
    const char* name;
    int language;
  };
  // Positions start at 1 within the group. With 58 names in group 0, positions 59, 0 and -1 all
  // give an empty name, length 0 and language 0.
  const Case cases[] = {
      {0, 1, "Ab", 1},       {0, 2, "\xC4hnlich", 1}, {0, 58, "ZSum", 2},     {0, 59, "", 0},
      {0, 0, "", 0},         {0, -1, "", 0},          {200, 1, "DateStr", 2}, {200, 10, "Year", 2},
      {209, 2, "Italic", 2}, {208, 1, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.group) + "/" + std::to_string(c.n));
    char buffer[16];
    // The filler shows that a terminator is written even when the name is empty.
    std::memset(buffer, 'x', sizeof buffer);
    int16_t language = 99;
    EXPECT_EQ(ZemGetFunctionName(int16_t(c.group), int16_t(c.n), buffer, 15, &language),
              int16_t(std::strlen(c.name)));
    EXPECT_STREQ(buffer, c.name);
    EXPECT_EQ(language, c.language);
  }
  // A short buffer gets the cut name.
  char small[4];
  // The size excludes the terminator, so 3 fits a buffer of four. The result is the uncut length:
  // the third name of group 200 is DayOfWeek with 9 letters, which tells it apart from the real
  // name Day.
  EXPECT_EQ(ZemGetFunctionName(200, 3, small, 3, nullptr), 9);
  EXPECT_STREQ(small, "Day");
}

TEST_F(NamesTest, EveryNameHasADescription) {
  int operators = 0;
  for (int i = 1; i <= BuiltinNameCount(); ++i) {
    const TBuiltinName& e = BuiltinNameAt(i);
    const TFunctionDescription* d = FindFunctionDescription(e.group, e.code);
    ASSERT_NE(d, nullptr) << e.name;
    EXPECT_GE(d->category, 1);
    EXPECT_LE(d->category, 3);
    if (d->category == kDescOperator) {
      EXPECT_EQ(e.group, 0) << e.name;
      EXPECT_STREQ(d->signature, "") << e.name;
    }
  }
  for (uint8_t code : {59, 61, 62, 68})
    EXPECT_NE(FindFunctionDescription(kStarFunctionGroup, code), nullptr);
  // Goes through all pairs instead of all names, so operators that are aliases of one pair count
  // once. The counters are int because a uint8_t would wrap at 255 and never end the loop.
  for (int group = 0; group < 256; ++group)
    for (int code = 0; code < 256; ++code) {
      const TFunctionDescription* d = FindFunctionDescription(uint8_t(group), uint8_t(code));
      if (d && d->category == kDescOperator) ++operators;
    }
  EXPECT_EQ(operators, 26);
}

TEST_F(NamesTest, DescriptionExport) {
  struct Case {
    const char* name;
    int16_t result;
    int16_t kind;
    const char* text;
    const char* signature;
    uint8_t hasSignature;
  };
  // An empty signature is reported as 0 in the last field, for operators and also for a function
  // such as XWert. Unknown names return -203 and leave kind and the flag at their preset 7.
  const Case cases[] = {
      {"abs", 0, 1, "Berechnet die Zahl ohne Vorzeichen.", "R R", 1},
      {"Access", 0, 3, "Setzt die Zugriffsreihenfolge einer Tabelle.", "X T S", 1},
      {"Ab", 0, 2,
       "Operator testet, ob rechtes Argument ist gr\xF6\xDF"
       "er oder gleich linkes Argument.",
       "", 0},
      {"From", 0, 2,
       "Operator testet, ob rechtes Argument ist gr\xF6\xDF"
       "er oder gleich linkes Argument.",
       "", 0},
      {"und", 0, 2,
       "Logische UND-Verkn\xFCpfung zwischen Bedingung auf der linken und rechten Seite.", "", 0},
      {"XWert", 0, 1,
       "Berechnet einen von mehreren Ausdr\xFC"
       "cken entsprechend des Wertes eines weiteren "
       "Ausdrucks.",
       "", 0},
      {"ISSTAR", 0, 1,
       "Pr\xFC"
       "ft, ob ein Datensatz einen Stern tr\xE4gt.",
       "R [R]", 1},
      {"Kunde", -203, 7, "", "", 7},
      {"", -203, 7, "", "", 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char text[200] = "";
    char signature[40] = "";
    int16_t kind = 7;
    uint8_t has = 7;
    EXPECT_EQ(ZemGetFunctionDescription(c.name, &kind, text, 199, signature, 39, &has), c.result);
    EXPECT_EQ(kind, c.kind);
    EXPECT_STREQ(text, c.text);
    EXPECT_STREQ(signature, c.signature);
    EXPECT_EQ(has, c.hasSignature);
  }
  // Null is accepted for the name and for each output, and counts as an unknown name.
  EXPECT_EQ(ZemGetFunctionDescription(nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr), -203);
  // Names that share a code share the description; texts are cut to the buffers.
  char text[10];
  char signature[2];
  EXPECT_EQ(ZemGetFunctionDescription("Tag", nullptr, text, 9, signature, 1, nullptr), 0);
  EXPECT_STREQ(text, "Liefert d");
  EXPECT_STREQ(signature, "R");
  char other[10];
  EXPECT_EQ(ZemGetFunctionDescription("DAY", nullptr, other, 9, nullptr, 0, nullptr), 0);
  EXPECT_STREQ(other, text);
}

TEST_F(NamesTest, ProcedureInformationCoversTheProgramItselfOnly) {
  ASSERT_EQ(DeclareProcedure(
                ShortStr("Erster(a: REAL; VAR s: STRING; VAR arr: REAL[3]; t: STRING; VAR n: REAL; "
                         "o: OBJECT)"),
                1),
            0);
  ReleaseVariablesAbove(1);
  // What is declared while module 2 is current must not show up in the program's list, so the
  // number goes back to 1 before the next declaration.
  SetCurrentModuleNumber(2);  // a used module
  ASSERT_EQ(DeclareProcedure(ShortStr("Hilfe(x: REAL)"), 2), 0);
  ReleaseVariablesAbove(1);
  SetCurrentModuleNumber(1);
  ASSERT_EQ(DeclareProcedure(ShortStr("Zweiter"), 3), 0);

  EXPECT_EQ(ProgramProcedureCount(), 2);
  EXPECT_EQ(ProgramProcedureName(1), "Erster");
  // Numbering skips the module's procedure: Zweiter is declared third but is number 2.
  EXPECT_EQ(ProgramProcedureName(2), "Zweiter");
  EXPECT_EQ(ProgramProcedureName(3), "");
  EXPECT_EQ(ProgramProcedureName(0), "");
  // One letter per parameter, in order: R and S for REAL and STRING by value, r and s for the same
  // types with VAR, A for the array, and ? for OBJECT.
  EXPECT_EQ(ProgramProcedureParams(1), "RsASr?");
  EXPECT_EQ(ProgramProcedureParams(2), "");
  EXPECT_EQ(ProgramProcedureParams(3), "");
}

TEST_F(NamesTest, ParameterLettersStopAtForty) {
  std::string decl = "Viele(";
  for (int i = 0; i < 45; ++i) decl += (i ? ",p" : "p") + std::to_string(i);
  decl += ": REAL)";
  ASSERT_EQ(DeclareProcedure(ShortStr(decl), 1), 0) << decl;
  // All 45 parameters are accepted by the declaration; only the string of letters ends after 40,
  // so its length is not a reliable parameter count.
  EXPECT_EQ(ProgramProcedureParams(1), std::string(40, 'R'));
}

}  // namespace
}  // namespace zem
