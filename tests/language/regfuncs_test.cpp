/*
 * Calls the functions of group 232 by number and checks what they leave on the Vell stack and in
 * the engine context. The tests that run a function go through Call, which builds the stack frame
 * from the function's signature letters and hands back the return code, the result and the
 * parameters. A directory search lives on between calls: number 2 starts it, number 3 takes the
 * next entry and number 1 ends it, so these tests depend on call order. The fixture resets the
 * engine context before and after each test, so that no search, format or table reaches the next
 * one.
 */
#include "engine/language/regfuncs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "base/print_shortstr.h"
#include "base/temp_dir.h"
#include "engine/base/datum.h"
#include "engine/base/dynstr.h"
#include "engine/context.h"
#include "engine/language/extcalls.h"
#include "engine/language/vellexec.h"
#include "engine/storage/create_table.h"
#include "engine/storage/memo_files.h"
#include "helpers/memo_test_tables.h"
#include "platform/paths.h"
#include "storage/table_builders.h"
#include "zemcore.h"

namespace zem {
namespace {

namespace fs = std::filesystem;
using Value = std::variant<double, std::string>;

// The return code and the result are separate channels: a failing import returns -39 while its
// result slot holds -119. For a function whose letters start with X no result is popped, and
// result keeps the variant's default, the number 0.
struct Outcome {
  int16_t returned = 0;
  Value result;
  std::vector<Value> params;  // as the function left them
};

// Pushes a call of registered function number as the dispatcher does (the
// letters from the group 232 list), runs it and pops everything again.
Outcome Call(int32_t number, const std::vector<Value>& args) {
  CallableInfo sig = GetCallSignature(232, number);
  EXPECT_TRUE(sig.found) << number;
  // The first letter is the kind of the result, then each parameter takes two letters, V or a
  // blank and the type. In "R S SVS" parameter 0 reads letters 1 and 2 (blank, S) and parameter 2
  // reads letters 5 and 6 (V, S).
  std::string letters = sig.letters.str();
  TStack& stack = VellStack();
  uint8_t* top = stack.Top();
  if (letters[0] == 'R') stack.PushReal(-77);  // the function must overwrite it
  // This slot lies between the result and the first parameter. It belongs to the frame, so it is
  // popped again below, but its value is not compared.
  stack.PushReal(0);
  for (size_t p = 0; p < args.size(); ++p) {
    // A VAR parameter has a small integer under its value. The number p + 1 differs for each
    // parameter, so a slot that was overwritten or shifted shows when it is popped.
    if (letters[2 * p + 1] == 'V') stack.PushSmallInt(int16_t(p + 1));
    char type = letters[2 * p + 2];
    if (type == 'R' || type == 'O') stack.PushReal(std::get<double>(args[p]));
    if (type == 'S') stack.PushText(ShortStr(std::get<std::string>(args[p])));
  }
  Outcome out;
  out.returned = CallRegisteredFunction(number, stack);
  out.params.resize(args.size());
  // The last parameter lies on top, so they come off in reverse order, the value before the small
  // integter beneath it.
  for (size_t p = args.size(); p-- > 0;) {
    char type = letters[2 * p + 2];
    if (type == 'S')
      out.params[p] = stack.PopText().str();
    else
      out.params[p] = stack.PopReal();
    if (letters[2 * p + 1] == 'V') {
      EXPECT_EQ(stack.PopSmallInt(), int16_t(p + 1));
    }
  }
  stack.PopReal();
  if (letters[0] == 'R') out.result = stack.PopReal();
  // An equal top proves that the function neither left anything behind nor took anything away.
  EXPECT_EQ(stack.Top(), top);
  return out;
}

// std::get throws when the variant holds the other kind, so Number and Text also check that a
// value came back with the expected type.
double Number(const Value& v) {
  return std::get<double>(v);
}
std::string Text(const Value& v) {
  return std::get<std::string>(v);
}

class RegFuncsTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetEngineContext(); }
  void TearDown() override {
    // The tables are closed before the reset, while the engine state they were opened in still
    // stands.
    testing::CloseTestTables();
    ResetEngineContext();
  }
};

TEST_F(RegFuncsTest, RegisteredUnderTheirEnglishNamesOnly) {
  struct Row {
    const char* name;
    int32_t number;
    const char* letters;
    int16_t mandatory;
  };
  const Row rows[] = {
      {"CLOSEFINDFILE", 1, "X", 0},
      {"FINDFIRSTFILE", 2, "R S SVSVRVRVRVSVS", 8},
      {"FINDNEXTFILE", 3, "RVSVRVRVRVSVS", 6},
      {"IMPORTODBC", 4, "R R S S S S", 2},
      {"GETODBCERROR", 5, "R RVRVRVS", 4},
      {"ASSIGNED", 6, "R O", 1},
      {"SETNUMBERFORMATS", 7, "X R R R", 3},
      {"CHECKMEMOS", 8, "R R", 1},
  };
  // Each row is looked up both ways, from name to number and from number to name. The mandatory
  // count may be lower than the number of parameters: IMPORTODBC lists five and needs two.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    CallableInfo info = FindCallableByName(ShortStr(r.name));
    ASSERT_TRUE(info.found);
    EXPECT_EQ(info.group, 232);
    EXPECT_EQ(info.number, r.number);
    EXPECT_EQ(info.letters, r.letters);
    EXPECT_EQ(info.mandatory, r.mandatory);
    ShortStr name;
    ASSERT_TRUE(GetCallName(232, r.number, name));
    EXPECT_EQ(name, r.name);
  }
  // The last name is written in two pieces because a hex escape takes in every hex digit that
  // follows, and the F of FEN would become part of it.
  for (const char* german : {"GIBODBCFEHLER", "ZUGEWIESEN", "SETZEZAHLENFORMATE",
                             "MEMOSPR\xDC"
                             "FEN"})
    EXPECT_FALSE(FindCallableByName(ShortStr(german)).found) << german;
}

TEST_F(RegFuncsTest, NumbersOutsideTheTableChangeNothing) {
  TStack& stack = VellStack();
  stack.PushReal(5);
  uint8_t* top = stack.Top();
  // The valid numbers are 1 to 8, so 0 and 9 are the nearest ones outside. The 5 pushed before
  // must still lie on top after all four calls.
  for (int32_t n : {0, 9, -1, 232}) EXPECT_EQ(CallRegisteredFunction(n, stack), -128) << n;
  EXPECT_EQ(stack.Top(), top);
  EXPECT_EQ(stack.PopReal(), 5.0);
}

// A directory with a read-only file, a dot-file, a subdirectory and a plain
// file; names in listing order.
class DirSearchTest : public RegFuncsTest {
 protected:
  void SetUp() override {
    RegFuncsTest::SetUp();
    dir_.Write("Daten.txt", "12345");
    dir_.Write(".versteckt", "x");
    dir_.Write("b.DAT", "");
    fs::create_directory(dir_.File("Unter"));
    // The missing write permission is what puts the R into "AR". It has to come after the file is
    // written; the owner may still set the times of a read-only file.
    chmod(dir_.File("Daten.txt").c_str(), 0444);
    // tm_year counts from 1900 and tm_mon from 0, so 2 is month 3. The 59 seconds show that the
    // time is cut to minutes and not rounded up.
    struct tm t {};
    t.tm_year = 2021 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 4;
    t.tm_hour = 5;
    t.tm_min = 6;
    t.tm_sec = 59;
    t.tm_isdst = -1;
    struct timespec times[2] = {{mktime(&t), 0}, {mktime(&t), 0}};
    utimensat(AT_FDCWD, dir_.File("Daten.txt").c_str(), times, 0);
  }
  // FINDFIRSTFILE with six VAR slots preset to markers.
  Outcome First(const std::string& mask, const std::string& letters) {
    // Parameters 2 to 7 are name, size, day, minutes, attributes and directory. Next has no mask
    // and no letters, so the same values sit two places lower there. A "?" or -1 that survives the
    // call means the function did not write that variable.
    return Call(
        2, {mask, letters, std::string("?"), -1.0, -1.0, -1.0, std::string("?"), std::string("?")});
  }
  Outcome Next() {
    return Call(3, {std::string("?"), -1.0, -1.0, -1.0, std::string("?"), std::string("?")});
  }
  // Name and attribute text of every entry the search gives.
  std::vector<std::string> Walk(const std::string& mask, const std::string& letters) {
    std::vector<std::string> seen;
    Outcome o = First(mask, letters);
    if (Number(o.result) != 0) return seen;
    seen.push_back(Text(o.params[2]) + ":" + Text(o.params[6]));
    for (;;) {
      Outcome n = Next();
      EXPECT_EQ(n.returned, 0);
      // -18 is the normal end of a listing. Another status here would mean that the search broke
      // off.
      if (Number(n.result) != 0) {
        EXPECT_EQ(Number(n.result), -18);
        break;
      }
      EXPECT_EQ(Text(n.params[5]), "");  // no directory on later entries
      seen.push_back(Text(n.params[0]) + ":" + Text(n.params[4]));
    }
    return seen;
  }

  testing::TempDir dir_;
};

TEST_F(DirSearchTest, AttributeLettersSelectTheEntries) {
  const std::string all = dir_.path() + "/*";
  using List = std::vector<std::string>;
  EXPECT_EQ(Walk(all, ""), (List{"Daten.txt:AR", "b.DAT:A"}));
  EXPECT_EQ(Walk(all, "D"), (List{".:D", "..:D", "Daten.txt:AR", "Unter:D", "b.DAT:A"}));
  // H lets the dot-file in, but without D the subdirectory and the two dot entries stay out.
  EXPECT_EQ(Walk(all, "HRSAX"), (List{".versteckt:AH", "Daten.txt:AR", "b.DAT:A"}));
  EXPECT_EQ(Walk(all, "dh").size(), 6u);  // letters in any case
  // Masks match without regard to case; "*.*" also takes names without a dot.
  EXPECT_EQ(Walk(dir_.path() + "/*.TXT", ""), (List{"Daten.txt:AR"}));
  EXPECT_EQ(Walk(dir_.path() + "/?.dat", ""), (List{"b.DAT:A"}));
  EXPECT_EQ(Walk(dir_.path() + "/*.*", "D"),
            (List{".:D", "..:D", "Daten.txt:AR", "Unter:D", "b.DAT:A"}));
}

TEST_F(DirSearchTest, FirstEntryValues) {
  Outcome o = First(dir_.path() + "/daten.*", "");
  EXPECT_EQ(o.returned, 0);
  EXPECT_EQ(Number(o.result), 0);
  EXPECT_EQ(Text(o.params[0]), dir_.path() + "/daten.*");  // by value: untouched
  EXPECT_EQ(Text(o.params[2]), "Daten.txt");
  EXPECT_EQ(Number(o.params[3]), 5);
  EXPECT_EQ(Number(o.params[4]), PackedToDayNumber(2021 * 512 + 3 * 32 + 4));
  // 5:06 is 5 * 60 + 6 = 306 minutes since midnight.
  EXPECT_EQ(Number(o.params[5]), 5 * 60 + 6);
  EXPECT_EQ(Text(o.params[6]), "AR");
  EXPECT_EQ(Text(o.params[7]), dir_.path() + "/");
  // The directory part as the mask writes it, stored form included.
  platform::SetDriveMapping('C', dir_.path());
  // The search runs in the mapped directory, yet the directory handed back keeps "Unter\\..\\"
  // unresolved and in the spelling of the mask.
  Outcome stored = First("C:\\Unter\\..\\B.*", "");
  platform::ClearDriveMappings();
  EXPECT_EQ(Text(stored.params[2]), "b.DAT");
  EXPECT_EQ(Text(stored.params[7]), "C:\\Unter\\..\\");
}

TEST_F(DirSearchTest, FailuresAreNegativeResultsAndLeaveTheVariables) {
  struct Case {
    const char* what;
    std::string mask;
    double status;
  };
  const Case cases[] = {
      {"no name matches", dir_.path() + "/*.xyz", -2},
      {"names match, attributes do not", dir_.path() + "/Unter", -18},
      {"no such directory", dir_.path() + "/fehlt/*", -3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome o = First(c.mask, "");
    EXPECT_EQ(o.returned, 0);
    EXPECT_EQ(Number(o.result), c.status);
    EXPECT_EQ(Text(o.params[2]), "?");
    EXPECT_EQ(Number(o.params[3]), -1);
    EXPECT_EQ(Text(o.params[7]), "?");
    EXPECT_LT(Number(Next().result), 0);  // no search is running
  }
  // CLOSEFINDFILE ends a running search.
  EXPECT_EQ(Number(First(dir_.path() + "/*", "").result), 0);
  EXPECT_EQ(Call(1, {}).returned, 0);
  Outcome after = Next();
  EXPECT_LT(Number(after.result), 0);
  EXPECT_EQ(Text(after.params[0]), "?");
}

TEST_F(RegFuncsTest, AssignedTellsWhetherAnObjectIsHeld) {
  EXPECT_EQ(Number(Call(6, {0.0}).result), 0);
  EXPECT_EQ(Number(Call(6, {10003.0}).result), 1);
}

TEST_F(RegFuncsTest, SetNumberFormats) {
  struct Case {
    double separator, date, time;
    int16_t returned;
    char decimal;
    int dateFormat, timeFormat;
  };
  // Each case starts from ',' with formats 1 and 1.
  const Case cases[] = {
      {2, 0, 0, 0, '.', 0, 0},   {0, 2, 2, 0, ',', 2, 2},      {1.4, 0.6, 1.5, 0, ',', 1, 2},
      {0, 3, 0, -1, ',', 1, 1},  {0, 0, -1, -1, ',', 1, 1},    {3, 2, 0, -1, ',', 2, 0},
      {2.5, 0, 0, 0, '.', 0, 0}, {1e300, 0, 0, -1, ',', 0, 0}, {0, NAN, 0, -1, ',', 1, 1},
  };
  // The two formats are taken together or not at all: {0, 0, -1} keeps date format 1 although 0 is
  // valid. The separator stands apart: a 3 gives -1, but the formats 2 and 0 are still set.
  // Fractions are rounded, with 2.5 going to 2 and 1.5 also to 2. Values too large for an integer
  // and NAN count as out of range.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.separator << " " << c.date << " " << c.time);
    SetDateTimeFormats(1, 1);
    SetDecimalChar(',');
    EXPECT_EQ(Call(7, {c.separator, c.date, c.time}).returned, c.returned);
    EXPECT_EQ(GetDecimalChar(), c.decimal);
    EXPECT_EQ(Ctx().datum.dateFormat, c.dateFormat);
    EXPECT_EQ(Ctx().datum.timeFormat, c.timeFormat);
  }
}

TEST_F(RegFuncsTest, ImportOdbcFailsWithError120) {
  Outcome o = Call(4, {1.0, std::string("Quelle"), std::string("ich"), std::string("geheim"),
                       std::string("SELECT * FROM T")});
  EXPECT_EQ(o.returned, -39);
  EXPECT_EQ(Number(o.result), -119);
  char text[100];
  // The length passed is one less than the buffer, which leaves room for the closing zero that the
  // string comparison needs.
  EXPECT_EQ(ZemGetLastError(text, 99), -120);
  EXPECT_STREQ(text, "ODBC konnte nicht initialisiert werden");

  // The engine keeps no ODBC error information.
  Outcome e = Call(5, {1.0, 7.0, 8.0, std::string("alt")});
  EXPECT_EQ(e.returned, 0);
  EXPECT_EQ(Number(e.result), 0);
  EXPECT_EQ(Number(e.params[1]), 7);
  EXPECT_EQ(Text(e.params[3]), "alt");
}

TEST_F(RegFuncsTest, CheckMemosOnSoundAndDamagedFiles) {
  testing::TempDir dir;
  auto t = testing::MakeTable(2, {{"Name", kFieldString, 19, 20}, {"Text", kFieldMemo, 3, 1}});
  t->hasMemos = 1;
  t->longMemoLinks = 1;
  std::string file = dir.File("KUNDEN.DAT");
  ASSERT_EQ(CreateTableFile(*t, ShortStr(file), ShortStr(), kLinkTablesMake, 0, 0), 0);
  int h = testing::OpenTestTable(file);
  ASSERT_NE(h, 0);
  EXPECT_EQ(Number(Call(8, {double(h)}).result), 0);
  // An unknown relation gives 0 just as a sound file does, so a 0 alone does not tell that a file
  // was checked.
  EXPECT_EQ(Number(Call(8, {h + 7.0}).result), 0);  // no such relation
  EXPECT_EQ(Number(Call(8, {-1e12}).result), 0);
  WriteMemoHeader(h, 9, 8);  // the header points beyond the file
  EXPECT_EQ(Number(Call(8, {double(h)}).result), -1);
  // Only the damaged relation answers -1, so this result proves that h + 0.4 was rounded to h and
  // not treated as unknown.
  EXPECT_EQ(Number(Call(8, {h + 0.4}).result), -1);  // rounded
}

}  // namespace
}  // namespace zem
