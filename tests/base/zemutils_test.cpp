/*
 * Checks the storage utilities: numbers as text, text similarity, parameter files, directory
 * listings, small parsers, relation slots, index flushing and placeholders in the RAM text. Many
 * of them work on state in the engine context, such as the result buffer, the parameter cache, the
 * open relations and a table of procedure pointers, so the base fixture resets the context before
 * and after each test. Files are made in a temporary directory per test. The relation tests put
 * recording functions into the procedure table and compare the order of calls, and the RAM text is
 * rewritten, filled and closed before anything is replaced in it.
 */
#include "engine/storage/zemutils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base/print_shortstr.h"
#include "base/temp_dir.h"
#include "engine/base/dynstr.h"
#include "engine/base/lowfiles.h"
#include "engine/base/ramtext.h"
#include "engine/context.h"
#include "engine/storage/btrees.h"
#include "engine/storage/create_table.h"
#include "engine/storage/memo_files.h"
#include "engine/storage/netlock.h"
#include "engine/storage/records.h"
#include "engine/storage/relopen.h"
#include "helpers/memo_test_tables.h"
#include "storage/table_builders.h"

namespace zem {
namespace {

using testing::MakeTable;
using testing::TempDir;

class ZemutilsTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetEngineContext(); }
  void TearDown() override { ResetEngineContext(); }
  // The procedure pointers through which the utilities reach other parts of the engine. Tests that
  // change them do not put them back but rely on the context reset.
  TZemutilsProcs& Procs() { return Ctx().zemutils.procs; }
  TempDir dir_;
};

// ---- numbers as text ----

TEST_F(ZemutilsTest, FormatRealTrimmed) {
  // Ten digits at most are kept when there is a fraction, the zero before the point included: 1/3
  // gets nine decimals, 123456789.5 keeps its one and 20000000000.25 loses both. The whole part is
  // written in full, as 1e20 shows.
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {2.5, "2.5"},
      {1.0 / 3, "0.333333333"},
      {0.0009765625, "0.000976563"},  // an exact tie rounds away from zero
      {12345.678, "12345.678"},
      {42, "42"},
      {-42, "-42"},
      {0, "0"},
      {-0.0, "0"},
      {20000000000.25, "20000000000"},
      {-0.5, "-0.5"},
      {-2.675, "-2.675"},
      {123456789.5, "123456789.5"},
      // Rounded to ten digits the decimals vanish; the point stays.
      {1.0000000001, "1."},
      {1e20, "100000000000000000000"},
  };
  for (const Case& c : cases) {
    // Old content shows that the result replaces the string and is not appended to it.
    ShortStr out("junk");
    FormatRealTrimmed(out, c.value);
    EXPECT_EQ(out, c.text) << c.value;
  }
}

// The double nearest to 2.675 lies slightly below it, so rounding the binary value would give
// 2.67. Working on the decimal text gives 2.68, and likewise 1.01 for 1.005. A negative count of
// decimals acts like 0: 2.675 to -1 gives 3.
TEST_F(ZemutilsTest, RoundRealTextDecidesOnTheDecimalText) {
  struct Case {
    double value;
    int decimals;
    double expected;
    const char* text;  // left in the result buffer; null: value unchanged
  } cases[] = {
      {2.675, 2, 2.68, "2.68"}, {-2.675, 2, -2.68, "-2.68"},
      {2.674, 2, 2.67, "2.67"}, {1.005, 2, 1.01, "1.01"},
      {2.5, 0, 3, "3"},         {-2.5, 0, -3, "-3"},
      {0.125, 2, 0.13, "0.13"}, {2.6749, 3, 2.675, "2.675"},
      {1.25, 5, 1.25, nullptr}, {42, 0, 42, nullptr},
      {9.995, 2, 10, "10.00"},  {0.0001, 2, 0, "0.00"},
      {2.675, -1, 3, "3"},
  };
  for (const Case& c : cases) {
    // The preset text tells whether the function wrote to the shared result buffer. It must not
    // when there is nothing to cut off, as with 1.25 to five decimals.
    Ctx().dynstr.result = "untouched";
    double v = c.value;
    RoundRealText(v, c.decimals);
    EXPECT_EQ(v, c.expected) << c.value << " to " << c.decimals;
    EXPECT_EQ(Ctx().dynstr.result, c.text ? c.text : "untouched") << c.value;
  }
}

// The numbers are added digit by digit from the right end, so both need the same number of
// decimals when there is a point. Leading zeros are dropped from the sum, except one before the
// point: 0.50 + 0.25 gives 0.75.
TEST_F(ZemutilsTest, AddDecimalStrings) {
  struct Case {
    const char* a;
    const char* b;
    const char* sum;
  } cases[] = {
      {"999", "1", "1000"},
      {"0", "0", "0"},
      {"12.50", "03.75", "16.25"},
      {"0.50", "0.25", "0.75"},
      {"123456789012345678901234567890", "987654321098765432109876543210",
       "1111111110111111111011111111100"},
      // A carry out of the 40th digit is lost.
      {"9999999999999999999999999999999999999999", "1", "0"},
      {"", "7", "7"},
  };
  for (const Case& c : cases) {
    // The second operand has to be a variable, because the function pads it in place with zeros on
    // the left to 40 characters.
    ShortStr b(c.b), sum;
    AddDecimalStrings(ShortStr(c.a), b, sum);
    EXPECT_EQ(sum, c.sum) << c.a << " + " << c.b;
    EXPECT_EQ(b.len(), 40);
    EXPECT_EQ(b, std::string(40 - std::string(c.b).size(), '0') + c.b);
  }
}

// ---- text comparison ----

// The count as the system describes it, with its cache of the last j per i
// only: exponential in the worst case, used on short texts.
int ReferenceCount(const std::string& a, const std::string& b) {
  // Positions count from 1, so -1 never matches a real j. Each i remembers one j only, and a call
  // with another j overwrites the entry.
  std::vector<int> lastJ(a.size() + 2, -1), lastResult(a.size() + 2, 0);
  std::function<int(int, int)> match = [&](int i, int j) -> int {
    int la = int(a.size()), lb = int(b.size());
    if (i > la || j > lb) return 0;
    if (lastJ[size_t(i)] == j) return lastResult[size_t(i)];
    // The loop below moves i and j past the run of equal characters, but the result belongs to the
    // position where the call began, so that is kept for the cache.
    int i0 = i, j0 = j, count = 0;
    while (i <= la && j <= lb && a[size_t(i - 1)] == b[size_t(j - 1)]) ++count, ++i, ++j;
    // After the run there are two ways on. c takes the first remaining character of a that occurs
    // in the rest of b, e the first of b that occurs in the rest of a, and the better one counts.
    // For abcd and abxd the run ab gives 2, then c is skipped and d adds 1, which makes 3.
    int c = 0, e = 0;
    bool found = false;
    for (int k = i; k <= la && !found; ++k)
      for (int m = j; m <= lb && !found; ++m)
        if (a[size_t(k - 1)] == b[size_t(m - 1)]) found = true, c = match(k, m);
    found = false;
    for (int n = j; n <= lb && !found; ++n)
      for (int d = i; d <= la && !found; ++d)
        if (a[size_t(d - 1)] == b[size_t(n - 1)]) found = true, e = match(d, n);
    lastJ[size_t(i0)] = j0;
    lastResult[size_t(i0)] = count + std::max(c, e);
    return count + std::max(c, e);
  };
  return match(1, 1);
}

TEST_F(ZemutilsTest, CommonCharacterCountAgreesWithTheDescribedRecursion) {
  struct Case {
    const char* a;
    const char* b;
    int count;
  } cases[] = {
      {"abcd", "abxd", 3}, {"Meier", "Mayer", 3},     {"abc", "xyz", 0},
      {"abc", "cba", 1},   {"Schmidt", "Schmitt", 6}, {"aaaa", "aa", 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CommonCharacterCount(ShortStr(c.a), ShortStr(c.b)), c.count) << c.a << "/" << c.b;
    EXPECT_EQ(ReferenceCount(c.a, c.b), c.count) << c.a << "/" << c.b;
  }
  // The fixed seed makes a failure repeatable. Four letters give many partial matches, and at most
  // ten characters keep the reference recursion affordable.
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    auto text = [&] {
      std::string s(size_t(rng() % 11), ' ');
      for (char& ch : s) ch = char('a' + rng() % 4);
      return s;
    };
    std::string a = text(), b = text();
    EXPECT_EQ(CommonCharacterCount(ShortStr(a), ShortStr(b)), ReferenceCount(a, b))
        << a << "/" << b;
  }
}

TEST_F(ZemutilsTest, CommonCharacterCountOfLongTexts) {
  // Texts whose unmemoised recursion would not finish.
  std::string a, b;
  for (int i = 0; i < 255; ++i) {
    a += char('a' + (i * 7) % 5);
    b += char('a' + (i * 3) % 4);
  }
  // The reference cannot be used at this length, so the count of the two different texts is only
  // held between bounds. A text compared with itself is a single run of 255 equal characters.
  int count = CommonCharacterCount(ShortStr(a), ShortStr(b));
  EXPECT_GT(count, 100);
  EXPECT_LE(count, 255);
  EXPECT_EQ(CommonCharacterCount(ShortStr(a), ShortStr(a)), 255);
  EXPECT_DOUBLE_EQ(StringSimilarity(ShortStr(a), ShortStr(a)), 1.0);
}

TEST_F(ZemutilsTest, StringSimilarity) {
  // With equal lengths the result is the common count divided by the length: abcd and abxd share 3
  // of 4, so 0.75. An empty text on either side counts as fully similar, and case matters.
  struct Case {
    const char* a;
    const char* b;
    double similarity;
  } cases[] = {
      {"Beispiel", "Beispiel", 1.0}, {"abc", "xyz", 0.0}, {"", "abc", 1.0}, {"abc", "", 1.0},
      {"abcd", "abxd", 0.75},        {"ABC", "abc", 0.0},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(StringSimilarity(ShortStr(c.a), ShortStr(c.b)), c.similarity)
        << c.a << "/" << c.b;
}

TEST_F(ZemutilsTest, PhoneticCode) {
  // The code is the first letter in upper case followed by digits. In Bauer-Lüdenscheid the
  // letters r, l and d already give 643 and the rest adds nothing, so three digits are the most
  // seen here.
  struct Case {
    const char* text;
    const char* code;
  } cases[] = {
      {"Schmidt", "S253"},
      {"Meier", "M6"},
      {"Bauer-L\xFC"
       "denscheid",
       "B643"},
      {"", ""},
      {"m\xFCller", "M46"},
      {"Pfeffer", "P116"},  // repeats separated by a vowel are coded again
      {"Lloyd", "L43"},
      {"\xE4rger",
       "\xC4"
       "626"},
      {"Tschechow", "T22"},
  };
  for (const Case& c : cases) EXPECT_EQ(PhoneticCode(ShortStr(c.text)), c.code) << c.text;
  // Vowels after the first letter leave no digit, so both names give M6. In the next pair dt and
  // tt each add a single 3, and both give S253.
  EXPECT_TRUE(SoundsAlike(ShortStr("Meier"), ShortStr("Mayer")));
  EXPECT_TRUE(SoundsAlike(ShortStr("Schmidt"), ShortStr("Schmitt")));
  EXPECT_FALSE(SoundsAlike(ShortStr("Meier"), ShortStr("M\xFCller")));
}

// One matching line is enough, but the pattern must cover that whole line, and case is ignored. An
// empty list has no line to match, so even a lone star fails on it.
TEST_F(ZemutilsTest, LinesMatchWildcard) {
  TLineNode* lines = nullptr;
  AppendLineNode(lines, "erste Zeile", kLineEndHard);
  AppendLineNode(lines, "Rechnung 4711 offen", kLineEndNone);
  EXPECT_TRUE(LinesMatchWildcard(lines, ShortStr("*4711*")));
  EXPECT_TRUE(LinesMatchWildcard(lines, ShortStr("ERSTE*")));
  EXPECT_FALSE(LinesMatchWildcard(lines, ShortStr("*4712*")));
  EXPECT_FALSE(LinesMatchWildcard(nullptr, ShortStr("*")));
  FreeLineList(lines);
}

// ---- parameter files ----

TEST_F(ZemutilsTest, ParameterFileSectionsAndKeys) {
  // The file mixes both kinds of line end and its last line has none. Blanks and tabs around name
  // and value are dropped, and a line is split at its first equals sign, so Formel has the value
  // a=b. Lines without one are passed over.
  std::string file = dir_.Write("kunden.ini",
                                "top = vor jeder Sektion\r\n"
                                "[Kunde]\r\n"
                                "\tName = Beispiel GmbH \t\r\n"
                                "x=1\r\n"
                                "ohne Gleichheitszeichen\r\n"
                                "\r\n"
                                "x = 2\n"
                                "Formel = a=b\n"
                                "[Lieferung]\n"
                                "x=3");
  ShortStr name(file);
  // A key is the section, a point and the name, with case respected. Lines above the first section
  // have no prefix, which is why top is found while a bare x, which occurs only inside sections,
  // is not.
  struct Case {
    const char* key;
    const char* value;
  } cases[] = {
      {"top", "vor jeder Sektion"},
      {"Kunde.Name", "Beispiel GmbH"},
      {"Kunde.x", "2"},  // the later line wins
      {"kunde.name", ""},
      {"Kunde.Formel", "a=b"},
      {"Lieferung.x", "3"},
      {"x", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(LookupParameterFile(name, ShortStr(c.key)), c.value) << c.key;
}

TEST_F(ZemutilsTest, ParameterFileIsReadAgainOnlyAfterAnotherName) {
  std::string first = dir_.Write("a.ini", "[S]\r\nk=alt\r\n");
  std::string second = dir_.Write("b.ini", "[S]\r\nk=zweite\r\n");
  EXPECT_EQ(LookupParameterFile(ShortStr(first), ShortStr("S.k")), "alt");
  // The file changes on disk, but the values read before stay in use while the same name is asked
  // for. Asking for the second file drops them, so the next lookup in the first one reads it again
  // and finds neu.
  dir_.Write("a.ini", "[S]\r\nk=neu\r\n");
  EXPECT_EQ(LookupParameterFile(ShortStr(first), ShortStr("S.k")), "alt");
  EXPECT_EQ(LookupParameterFile(ShortStr(second), ShortStr("S.k")), "zweite");
  EXPECT_EQ(LookupParameterFile(ShortStr(first), ShortStr("S.k")), "neu");
  // A file that cannot be opened gives empty values.
  EXPECT_EQ(LookupParameterFile(ShortStr(dir_.File("fehlt.ini")), ShortStr("S.k")), "");
}

TEST_F(ZemutilsTest, ParameterFileFromTheRamText) {
  // The name ramtext, in either case, stands for the text held in memory instead of a file on
  // disk.
  RamTextRewrite();
  RamTextAppendLong("[Web]\r\nTitel = Start\r\nleer=\r\n");
  RamTextClose();
  EXPECT_EQ(LookupParameterFile(ShortStr("ramtext"), ShortStr("Web.Titel")), "Start");
  EXPECT_EQ(LookupParameterFile(ShortStr("RAMTEXT"), ShortStr("Web.leer")), "");
  // Titel and leer each make an entry, the latter with an empty value; the section line makes
  // none.
  EXPECT_EQ(Ctx().zemutils.parameters.size(), 2u);
}

// ---- directory listing ----

class DirListingTest : public ZemutilsTest {
 protected:
  void SetUp() override {
    ZemutilsTest::SetUp();
    struct tm t {};
    t.tm_year = 2023 - 1900;
    t.tm_mon = 4;
    t.tm_mday = 17;
    t.tm_hour = 8;
    t.tm_min = 9;
    t.tm_sec = 10;
    // A negative value lets mktime find out about daylight saving itself. A fixed 0 could move the
    // hour in zones where summer time holds in May, and the expected 08:09:10 would no longer fit.
    t.tm_isdst = -1;
    stamp_ = mktime(&t);
    Make("KUNDEN.DAT", std::string(1234, 'k'));
    Make("RO.TXT", "r");
    // The rights are taken away only after the file is written and stamped, since a read-only file
    // could not be opened for writing by an ordinary user.
    chmod(dir_.File("RO.TXT").c_str(), 0444);
    Make(".versteckt", "");
    Make("EinSehrLangerName.txt", "12");
    mkdir(dir_.File("SUB").c_str(), 0755);
    // SUB needs the same stamp as the files, since its line is compared in full as well.
    SetTime(dir_.File("SUB"));
  }
  void Make(const std::string& name, const std::string& content) {
    SetTime(dir_.Write(name, content));
  }
  void SetTime(const std::string& path) {
    struct timeval tv[2] = {{stamp_, 0}, {stamp_, 0}};
    utimes(path.c_str(), tv);
  }
  // Builds an expected line. The caller pads the parts to exactly 14, 10 and 6 characters; among
  // the six attribute places R is the first, D the fifth and A the last.
  std::string Line(const std::string& name14, const std::string& size10,
                   const std::string& letters6) {
    return name14 + size10 + "  17.05.2023 08:09:10" + letters6 + "  " + dir_.path() + "/";
  }
  // Walks a whole listing and returns the names up to the first blank, so long ones appear cut to
  // 14 characters. An empty line with status 0 means the end, and the final check tells that apart
  // from an error.
  std::vector<std::string> All(const std::string& mask, const char* letters) {
    std::vector<std::string> out;
    int16_t status = -1;
    std::string line(FindFirstDirEntry(ShortStr(mask), ShortStr(letters), status).view());
    while (!line.empty() && status == 0) {
      out.push_back(line.substr(0, line.find(' ')));
      line = std::string(FindNextDirEntry(status).view());
    }
    EXPECT_EQ(status, 0);
    return out;
  }
  time_t stamp_ = 0;
};

TEST_F(DirListingTest, LinesInFixedColumns) {
  int16_t status = -1;
  std::string mask = dir_.File("kunden.*");
  EXPECT_EQ(FindFirstDirEntry(ShortStr(mask), ShortStr(""), status),
            Line("KUNDEN.DAT    ", "      1234", "     A"));
  EXPECT_EQ(status, 0);
  // The end of a listing is no error: the line is empty, the status stays 0, and asking once more
  // gives the same.
  EXPECT_EQ(FindNextDirEntry(status), "");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(FindNextDirEntry(status), "");

  EXPECT_EQ(FindFirstDirEntry(ShortStr(dir_.File("RO.TXT")), ShortStr(""), status),
            Line("RO.TXT        ", "         1", "R    A"));
  // A name longer than 14 characters is overwritten by the size.
  EXPECT_EQ(FindFirstDirEntry(ShortStr(dir_.File("Ein*")), ShortStr(""), status),
            Line("EinSehrLangerN", "         2", "     A"));
  EXPECT_EQ(FindFirstDirEntry(ShortStr(dir_.File("sub")), ShortStr("d"), status),
            Line("SUB           ", "         0", "    D "));
}

TEST_F(DirListingTest, AttributeLettersChooseTheEntries) {
  using V = std::vector<std::string>;
  // The letters add kinds of entries and do not filter: D brings in directories beside the plain
  // files, h the hidden ones, in either case. Read-only files are listed without R too. A missing
  // directory gives an empty list with status 0.
  std::string all = dir_.File("*.*");
  EXPECT_EQ(All(all, ""), (V{"EinSehrLangerN", "KUNDEN.DAT", "RO.TXT"}));
  EXPECT_EQ(All(all, "R"), (V{"EinSehrLangerN", "KUNDEN.DAT", "RO.TXT"}));
  EXPECT_EQ(All(all, "D"), (V{".", "..", "EinSehrLangerN", "KUNDEN.DAT", "RO.TXT", "SUB"}));
  EXPECT_EQ(All(all, "h"), (V{".versteckt", "EinSehrLangerN", "KUNDEN.DAT", "RO.TXT"}));
  EXPECT_EQ(All(dir_.File("*.dat"), "ADHRSV"), (V{"KUNDEN.DAT"}));
  EXPECT_EQ(All(dir_.File("fehlt/*.*"), "D"), V{});
}

TEST_F(DirListingTest, LetterXGivesTheExpandedMask) {
  int16_t status = -1;
  // With X nothing is searched. The mask comes back as a full path with the step into SUB and out
  // again removed, and there is no second entry.
  std::string mask = dir_.path() + "/SUB/../*.dat";
  EXPECT_EQ(FindFirstDirEntry(ShortStr(mask), ShortStr("X"), status), dir_.File("*.dat"));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(FindNextDirEntry(status), "");
}

TEST_F(DirListingTest, UnreadableDirectoryIsAnIoError) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every directory";
  mkdir(dir_.File("ZU").c_str(), 0000);
  // On failure the shared result buffer is returned as it stands, so the caller gets this old text
  // and must look at the status first.
  Ctx().dynstr.result = "vorher";
  int16_t status = 0;
  EXPECT_EQ(FindFirstDirEntry(ShortStr(dir_.File("ZU/*.*")), ShortStr(""), status), "vorher");
  EXPECT_EQ(status, 2);
  EXPECT_EQ(FindNextDirEntry(status), "vorher");
  EXPECT_EQ(status, 2);
}

// ---- declarations and names ----

TEST_F(ZemutilsTest, ParseVarTypeSuffix) {
  // Positions count from 1 and end just behind the type name, on the semicolon or bracket if one
  // follows. Without a colon the code is 0, though leading blanks are still skipped: for a blank
  // and x the position ends at 2.
  struct Case {
    const char* text;
    int code;
    int posAfter;
  } cases[] = {
      {" :string", 1, 9}, {":RECORD", 255, 8}, {" x", 0, 2},       {"\t : Real;", 3, 9},
      {":Number", 3, 8},  {":INTEGER", 16, 9}, {":object", 32, 8}, {":TBits", 33, 7},
      {":Marks)", 34, 7}, {"", 0, 1},
  };
  for (const Case& c : cases) {
    int pos = 1;
    EXPECT_EQ(ParseVarTypeSuffix(ShortStr(c.text), pos), c.code) << c.text;
    EXPECT_EQ(pos, c.posAfter) << c.text;
  }
}

TEST_F(ZemutilsTest, ScanPathToken) {
  // Leading blanks and tabs are skipped, and the token ends before a blank or a point. In the
  // first case two blanks and 15 characters leave the position on the point at 18. The token can
  // be empty, as in the last case.
  struct Case {
    const char* text;
    const char* token;
    int posAfter;
  } cases[] = {
      {"  C:\\DATEN\\KUNDEN.DAT", "C:\\DATEN\\KUNDEN", 18},
      {"/home/daten/x y", "/home/daten/x", 14},
      {"\t.dat", "", 2},
  };
  for (const Case& c : cases) {
    int pos = 1;
    ShortStr token("junk");
    ScanPathToken(ShortStr(c.text), pos, token);
    EXPECT_EQ(token, c.token) << c.text;
    EXPECT_EQ(pos, c.posAfter) << c.text;
  }
}

TEST_F(ZemutilsTest, FieldAcceptsValueKind) {
  // Link fields are the only ones here that take both kinds. Memo, picture and auto-number fields
  // take neither, and the two other kind values below are refused for each type listed.
  struct Case {
    uint8_t type;
    bool text, number;
  } cases[] = {
      {kFieldChar, true, false},        {kFieldString, true, false}, {kFieldInteger, false, true},
      {kFieldFloat, false, true},       {kFieldByte, false, true},   {kFieldYesNo, false, true},
      {kFieldDate, false, true},        {kFieldMemo, false, false},  {kFieldEnum, false, true},
      {kFieldAutoNumber, false, false}, {kFieldLink, true, true},    {kFieldPicture, false, false},
      {kFieldNmLink, true, false},      {kFieldTime, false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FieldAcceptsValueKind(c.type, kKindString), c.text) << int(c.type);
    EXPECT_EQ(FieldAcceptsValueKind(c.type, kKindNumber), c.number) << int(c.type);
    EXPECT_FALSE(FieldAcceptsValueKind(c.type, 7)) << int(c.type);
    EXPECT_FALSE(FieldAcceptsValueKind(c.type, 32)) << int(c.type);
  }
}

// ---- relations for the macro language ----

// The real open, close and link routines, with their calls recorded; the link
// tree stands in by making the relation primary.
struct RecordedTables {
  // The procedure table holds plain function pointers, which cannot carry an object, so the static
  // functions find their recorder through this one. It must be set before any of them is called.
  static RecordedTables* current;
  std::vector<std::string> calls;
  // The engine's own handler, kept so that Moved can pass the call on after noting it.
  void (*slotClosed)(int h) = nullptr;

  static int16_t Open(int h, int16_t rights, const ShortStr& name, const ShortStr& password,
                      int32_t key) {
    // The call is noted before it is carried out, so an open that fails appears in the list too.
    current->calls.push_back("open " + std::to_string(h));
    return OpenRelation(h, rights, name, password, key);
  }
  static void Close(int h) {
    current->calls.push_back("close " + std::to_string(h));
    CloseRelation(h);
  }
  static void Resolve(int first) {
    current->calls.push_back("resolve " + std::to_string(first));
    ResolveRelationLinks(first);
  }
  static bool Build(int h) {
    current->calls.push_back("links " + std::to_string(h));
    SetPrimaryRelation(h);
    return true;
  }
  static void Moved(int h) {
    current->calls.push_back("moved " + std::to_string(h));
    current->slotClosed(h);
  }
};
RecordedTables* RecordedTables::current = nullptr;

class RelationSlotTest : public ZemutilsTest {
 protected:
  void SetUp() override {
    ZemutilsTest::SetUp();
    RecordedTables::current = &tables_;
    // The handler must be saved before the recorder takes its place. Saved afterwards it would be
    // Moved itself, which would then call itself without end.
    tables_.slotClosed = Procs().RelationSlotClosed;
    ASSERT_NE(tables_.slotClosed, nullptr);
    Procs().OpenRelation = &RecordedTables::Open;
    Procs().CloseRelation = &RecordedTables::Close;
    Procs().ResolveRelationLinks = &RecordedTables::Resolve;
    Procs().SetPrimaryAndBuildLinks = &RecordedTables::Build;
    Procs().RelationSlotClosed = &RecordedTables::Moved;
  }
  void TearDown() override {
    int16_t error = 0;
    // A negative handle closes all relations. This has to come before the base class resets the
    // context that holds them.
    CloseRelationSlot(-1, error);
    ZemutilsTest::TearDown();
  }
  // Writes a table whose one record holds its own name.
  std::string Create(const std::string& name) {
    auto t = MakeTable(2, {{"Name", kFieldString, 20, 20}, {"Menge", kFieldInteger, 3, 8}});
    std::string path = dir_.File(name);
    EXPECT_EQ(CreateTableFile(*t, ShortStr(path), ShortStr(), kLinkTablesNone, 0, 0), 0);
    int16_t error = 0;
    int h = OpenRelationSlot(ShortStr(path), ShortStr(), 0, kAllRights, error);
    EXPECT_GT(h, 0) << name;
    // EXPECT_GT reports the failure but does not stop, and the steps below need an open relation.
    if (h == 0) return path;
    ClearRecordBuffer(h);
    TFieldValue v;
    v.text = ShortStr(name);
    SetFieldFromText(h, 1, v, 0);
    EXPECT_EQ(AppendRelationRecord(h, true, 0), 0);
    // Closes only the relation opened here, so slots a test has already filled keep theirs.
    CloseRelationsFrom(h);
    return path;
  }
  int Open(const std::string& name, int16_t rights = kAllRights) {
    std::string path = Create(name);
    int16_t error = -1;
    int h = OpenRelationInNextSlot(ShortStr(path), ShortStr(), 0, error, rights);
    EXPECT_EQ(error, 0) << name;
    return h;
  }
  // The name in record 1 of the relation's own file.
  std::string Content(int h) {
    // The name was written into the file when it was created, so reading record 1 tells which file
    // really stands behind a slot, whatever the slot's other data say.
    TZemTable* t = Relation(h);
    if (!t) return "(not open)";
    if (ReadRelationRecord(h, 1) != 0) return "(unreadable)";
    TFieldValue v;
    GetFieldTyped(1, t->recordBuffer.data(), t->Fields(), t->version, v);
    return v.text.str();
  }
  RecordedTables tables_;
};

TEST_F(RelationSlotTest, OpensIntoTheNextSlotAndRefusesThe63rd) {
  // Create needs a free slot for a moment, so this table has to be made before the 62 slots are
  // taken.
  std::string path = Create("T63.DAT");
  for (int i = 1; i <= 62; ++i) ASSERT_EQ(Open("T" + std::to_string(i) + ".DAT", 7), i);
  EXPECT_EQ(OpenRelationCount(), 62);
  EXPECT_EQ(Ctx().tables.primary, 62);
  EXPECT_EQ(tables_.calls.back(), "links 62");
  EXPECT_EQ(tables_.calls[tables_.calls.size() - 2], "resolve 62");
  EXPECT_EQ(Relation(62)->rights, 7);

  tables_.calls.clear();
  int16_t error = 0;
  // The refusal with error 94 comes before any of the recorded procedures is called, so the open
  // relations and their links are left as they are.
  EXPECT_EQ(OpenRelationInNextSlot(ShortStr(path), ShortStr(), 0, error, 0), 0);
  EXPECT_EQ(error, 94);
  EXPECT_TRUE(tables_.calls.empty());
  EXPECT_EQ(OpenRelationCount(), 62);
  // Every relation still reads its own file, whatever the pool closed meanwhile.
  EXPECT_EQ(Content(1), "T1.DAT");
  EXPECT_EQ(Content(62), "T62.DAT");
}

TEST_F(RelationSlotTest, FailedOpenKeepsTheCount) {
  Open("A.DAT");
  int16_t error = 0;
  EXPECT_EQ(OpenRelationInNextSlot(ShortStr(dir_.File("B.DAT")), ShortStr(), 0, error, 0), 0);
  EXPECT_NE(error, 0);
  EXPECT_EQ(OpenRelationCount(), 1);
  EXPECT_EQ(Relation(2), nullptr);
  EXPECT_EQ(Ctx().tables.primary, 1);
}

TEST_F(RelationSlotTest, ClosingSlotTwoMovesTheLaterOnesDown) {
  ApplyNetParams(1, ShortStr("Anna"), ShortStr(dir_.path()), ShortStr(), ShortStr());
  for (const char* n : {"A.DAT", "B.DAT", "C.DAT", "D.DAT"}) Open(n);
  ASSERT_TRUE(NetLockRead(4));
  // These references between slots have to be renumbered when slot 2 goes: parent and alias 3
  // become 2, while parent 1 stays.
  Relation(3)->parent = 1;
  Relation(4)->parent = 3;
  Relation(4)->aliasOf = 3;
  Relation(3)->linkMask = TRelationMask(1) << 4;
  // Bits 1, 2 and 4 are set. Closing slot 2 drops its bit and moves bit 4 down to 3, which leaves
  // bits 1 and 3.
  Ctx().linkedReads.optional =
      (TRelationMask(1) << 1) | (TRelationMask(1) << 2) | (TRelationMask(1) << 4);
  Ctx().linkedReads.block.active = 1;
  ASSERT_EQ(Ctx().tables.primary, 4);
  tables_.calls.clear();

  int16_t error = -1;
  CloseRelationSlot(2, error);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(OpenRelationCount(), 3);
  EXPECT_EQ(Relation(4), nullptr);
  EXPECT_EQ(Content(1), "A.DAT");
  EXPECT_EQ(Content(2), "C.DAT");
  EXPECT_EQ(Content(3), "D.DAT");
  EXPECT_EQ(Relation(2)->parent, 1);
  EXPECT_EQ(Relation(3)->parent, 2);
  EXPECT_EQ(Relation(3)->aliasOf, 2);
  Relation(3)->aliasOf = 0;              // not a real alias: it closes its own files
  EXPECT_EQ(Relation(2)->linkMask, 0u);  // resolved afresh
  EXPECT_EQ(Ctx().tables.primary, 3);    // the current relation followed its move
  EXPECT_EQ(tables_.calls,
            (std::vector<std::string>{"close 2", "moved 2", "resolve 1", "links 3"}));
  // Masks and lock sets follow the move; the linked read is over.
  EXPECT_EQ(Ctx().linkedReads.optional, (TRelationMask(1) << 1) | (TRelationMask(1) << 3));
  EXPECT_EQ(Ctx().linkedReads.block.active, 0);
  EXPECT_EQ(Ctx().net.readLocks, TRelationMask(1) << 3);
  // The lock was taken under handle 4. Releasing it as 3 works only if the lock set moved along
  // with the relation.
  NetUnlockRead(3);
  EXPECT_EQ(Ctx().net.readLocks, 0u);

  // Writes reach the file the relation stands for.
  ClearRecordBuffer(3);
  TFieldValue v;
  v.text = "zweiter";
  SetFieldFromText(3, 1, v, 0);
  ASSERT_EQ(AppendRelationRecord(3, true, 0), 0);
  CloseRelationSlot(-1, error);
  int16_t openError = 0;
  int h = OpenRelationSlot(ShortStr(dir_.File("D.DAT")), ShortStr(), 0, kAllRights, openError);
  ASSERT_EQ(h, 1);
  // One record comes from Create and one was added through slot 3 after the move, so two prove
  // that the write went to D.DAT.
  EXPECT_EQ(Relation(1)->recordCount, 2);
  EXPECT_EQ(Relation(h)->fileName, "D.DAT");
}

TEST_F(RelationSlotTest, ClosingTheCurrentRelationMakesRelationOneCurrent) {
  for (const char* n : {"A.DAT", "B.DAT", "C.DAT"}) Open(n);
  int16_t error = -1;
  CloseRelationSlot(3, error);
  EXPECT_EQ(Ctx().tables.primary, 1);
  EXPECT_EQ(tables_.calls.back(), "links 1");
  // Here the relation behind the closed one moves into its place, so slot 1 now stands for B.DAT.
  CloseRelationSlot(1, error);
  EXPECT_EQ(Content(1), "B.DAT");
  CloseRelationSlot(1, error);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(OpenRelationCount(), 0);
  EXPECT_EQ(Ctx().tables.primary, 0);
  // With nothing left open there is no relation to make current, so neither links nor resolve
  // follows the move.
  EXPECT_EQ(tables_.calls.back(), "moved 1");
}

TEST_F(RelationSlotTest, BadHandlesAndClosingEverything) {
  // Shared tables: each open registers this station and holds its files.
  ApplyNetParams(1, ShortStr("Anna"), ShortStr(dir_.path()), ShortStr(), ShortStr());
  for (const char* n : {"A.DAT", "B.DAT", "C.DAT"}) Open(n);
  ASSERT_TRUE(IsSharedTable(2));
  ASSERT_TRUE(std::filesystem::exists(dir_.File("B.NET")));
  // 0 is no slot, 4 lies just behind the last open one and 62 is the highest slot there is. Each
  // gives error 88 and closes nothing.
  for (int8_t h : {int8_t(0), int8_t(4), int8_t(62)}) {
    int16_t error = 0;
    CloseRelationSlot(h, error);
    EXPECT_EQ(error, 88) << int(h);
  }
  EXPECT_EQ(OpenRelationCount(), 3);
  // The locks are still held when everything is closed, to show that closing gives them back.
  ASSERT_TRUE(NetLockRead(2));
  ASSERT_TRUE(NetLockWrite(3));
  tables_.calls.clear();
  int16_t error = -1;
  CloseRelationSlot(int8_t(-128), error);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(OpenRelationCount(), 0);
  EXPECT_EQ(Ctx().tables.primary, 0);
  EXPECT_EQ(Ctx().pool.registeredPoolFiles, 0);  // every file closed
  EXPECT_EQ(Ctx().net.readLocks | Ctx().net.writeLocks, 0u);
  for (const char* station : {"A.NET", "B.NET", "C.NET"})
    EXPECT_FALSE(std::filesystem::exists(dir_.File(station))) << station;  // registration gone
  // Slots are closed from the highest down, so none has to move, and a single call with 0 reports
  // the whole closing.
  EXPECT_EQ(tables_.calls, (std::vector<std::string>{"close 3", "close 2", "close 1", "moved 0"}));
  // Another station can take the tables exclusively.
  for (const char* n : {"A.DAT", "B.DAT"}) {
    int16_t e = 0;
    int h = OpenRelationSlot(ShortStr(dir_.File(n)), ShortStr(), 0, kAllRights, e);
    ASSERT_GT(h, 0);
    EXPECT_TRUE(NetTryLockExclusive(h)) << n;
    NetUnlockWrite(h);
  }
}

TEST_F(RelationSlotTest, MissingRightsLetters) {
  Open("A.DAT");
  struct Case {
    int16_t rights;
    const char* letters;
  } cases[] = {{0, "NELI"}, {15, ""}, {5, "EI"}, {kRightStructure, "NEL"}};
  for (const Case& c : cases) {
    Relation(1)->rights = c.rights;
    EXPECT_EQ(MissingRightsLetters(1), c.letters) << c.rights;
  }
  Relation(1)->rights = kAllRights;
  // Relation 2 is not open, and that gives no letters instead of an error.
  EXPECT_EQ(MissingRightsLetters(2), "");
}

TEST_F(RelationSlotTest, IncrementNumericField) {
  int h = Open("A.DAT");
  TZemTable& t = *Relation(h);
  TFieldValue v;
  v.number = 41;
  PutFieldTyped(2, t.recordBuffer.data(), t.Fields(), t.version, v);
  IncrementNumericField(h, 2);
  IncrementNumericField(h, 1);  // text: unchanged
  IncrementNumericField(2, 2);  // not open
  IncrementNumericField(h, 5);  // no such field
  GetFieldTyped(2, t.recordBuffer.data(), t.Fields(), t.version, v);
  EXPECT_EQ(v.number, 42);
  GetFieldTyped(1, t.recordBuffer.data(), t.Fields(), t.version, v);
  EXPECT_EQ(v.text, "A.DAT");
}

bool KeyBefore(const uint8_t* a, const uint8_t* b, void*) {
  return LoadI32(a) < LoadI32(b);
}

TEST_F(ZemutilsTest, FlushIndexesAndFilesClosesThePoolHandles) {
  // An open B-tree with a page in its buffers: the flush writes it back and
  // lets the buffers go.
  TBtreeControl* tree = nullptr;
  uint8_t desc[4] = {};
  BtreeCreate(tree, ShortStr(dir_.File("T.IND")), 512, kOpenReadWriteDenyNone, 4, desc, KeyBefore,
              4);
  ASSERT_NE(tree, nullptr);
  uint8_t key[4] = {7, 0, 0, 0};
  // The insert leaves the tree holding its buffers, which is the state the flush has to end.
  ASSERT_EQ(BtreeInsert(tree, key), 0);
  ASSERT_FALSE(tree->released);
  TPoolFile a, b;
  ASSERT_EQ(OpenPoolFile(a, ShortStr(dir_.Write("A.DAT", "aaaa")), kOpenReadDenyNone), 0);
  ASSERT_EQ(OpenPoolFile(b, ShortStr(dir_.Write("B.DAT", "bbbb")), kOpenReadWriteDenyNone), 0);
  ASSERT_EQ(PinPoolFile(b), 0);  // holds locks: keeps its handle
  int16_t budget = Ctx().pool.handleBudget;

  // With false the handles and buffers stay as they are; the calls with true below are the ones
  // that give them up.
  EXPECT_EQ(FlushIndexesAndFiles(false), 1);
  EXPECT_FALSE(tree->released);
  EXPECT_EQ(a.open, 1);

  EXPECT_EQ(FlushIndexesAndFiles(true), 1);
  EXPECT_TRUE(tree->released);
  EXPECT_EQ(tree->slots[1].buffer, nullptr);
  EXPECT_EQ(a.open, 0);
  // Closing the handle does not forget the file: it stays registered, which lets the read further
  // down open it again.
  EXPECT_EQ(a.registered, 1);
  EXPECT_EQ(b.open, 1);
  EXPECT_EQ(Ctx().pool.handleBudget, budget + 2);  // a and the tree's file
  char buf[4];
  EXPECT_EQ(ReadPoolBlock(a, 0, 4, 0, buf), 0);  // reopens on access
  EXPECT_EQ(std::string(buf, 4), "aaaa");
  UnpinPoolFile(b);
  ClosePoolFile(a, false);
  ClosePoolFile(b, false);
  // The key reached the file.
  BtreeClose(tree, desc, 4, false);
  BtreeOpen(tree, ShortStr(dir_.File("T.IND")), KeyBefore, kOpenReadWriteDenyNone, 4, desc);
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(BtreeFirst(tree, key), 0);
  EXPECT_EQ(LoadI32(key), 7);
  BtreeClose(tree, desc, 4, false);
}

// ---- RAM-text placeholders ----

void SetRamText(const std::string& text) {
  // Rewriting empties the text first, so a test can set it repeatedly without old content
  // remaining in front.
  RamTextRewrite();
  RamTextAppendLong(text);
  RamTextClose();
}

TEST_F(ZemutilsTest, ReplaceInRamText) {
  SetRamText("Hallo {NAME}, {NAME}!");
  // One call replaces the first occurrence only and returns 1, so the second placeholder is still
  // there for the next call. With true the value is turned into HTML, with false its bytes go in
  // unchanged.
  EXPECT_EQ(ReplaceInRamText(ShortStr("{NAME}"), "M\xFCller & <Co>", true), 1);
  EXPECT_EQ(RamTextView(), "Hallo M&uuml;ller &amp; &lt;Co&gt;, {NAME}!");
  EXPECT_EQ(ReplaceInRamText(ShortStr("{NAME}"), "\xFF", false), 1);
  EXPECT_EQ(RamTextView(), "Hallo M&uuml;ller &amp; &lt;Co&gt;, \xFF!");
  EXPECT_EQ(ReplaceInRamText(ShortStr("{FEHLT}"), "x", false), 0);

  SetRamText("{X}");
  // A replacement that would make the text too long returns 0, the same as a placeholder not
  // found, and leaves the text alone. The limit applies to the converted value: 0xC6 becomes seven
  // characters, so 9363 of them make 65541 and are refused, while 9362 make 65534 and fit.
  EXPECT_EQ(ReplaceInRamText(ShortStr("{X}"), std::string(65535, 'a'), false), 0);
  // Within the limit as plain text, beyond it in the HTML form.
  EXPECT_EQ(ReplaceInRamText(ShortStr("{X}"), std::string(9363, '\xC6'), true), 0);
  EXPECT_EQ(RamTextView(), "{X}");
  EXPECT_EQ(ReplaceInRamText(ShortStr("{X}"), std::string(9362, '\xC6'), true), 1);
  EXPECT_EQ(RamTextLength(), 9362 * 7);
}

TEST_F(ZemutilsTest, JoinLinesForRamText) {
  TLineNode* lines = nullptr;
  AppendLineNode(lines, "a<", kLineEndHard);
  AppendLineNode(lines, "b", kLineEndWrapped);
  AppendLineNode(lines, "c", kLineEndNone);
  AppendLineNode(lines, "d", kLineEndNone);
  std::string out;
  // The return value is the length plus one: the joined text has 8 characters and gives 9. A hard
  // line end adds a carriage return and line feed, a wrapped one a blank, and none adds nothing.
  // An empty list therefore gives 1.
  EXPECT_EQ(JoinLinesForRamText(lines, out, false), 9);
  EXPECT_EQ(out, "a<\r\nb cd");
  EXPECT_EQ(JoinLinesForRamText(lines, out, true), 12);
  EXPECT_EQ(out, "a&lt;\r\nb cd");
  EXPECT_EQ(JoinLinesForRamText(nullptr, out, false), 1);
  EXPECT_EQ(out, "");
  FreeLineList(lines);

  std::string line(255, 'x');
  for (int i = 0; i < 256; ++i) AppendLineNode(lines, line, kLineEndNone);
  // 256 lines of 255 characters make 65280, so 65281 is returned. One more line would make 65535
  // characters, which no longer fits and gives -1.
  EXPECT_EQ(JoinLinesForRamText(lines, out, false), 65281);
  AppendLineNode(lines, line, kLineEndNone);
  EXPECT_EQ(JoinLinesForRamText(lines, out, false), -1);
  FreeLineList(lines);
}

TEST_F(ZemutilsTest, ReplaceInRamTextByField) {
  auto t = MakeTable(2, {{"Name", kFieldString, 20, 20},
                         {"Notiz", kFieldMemo, 3, 10},
                         {"Menge", kFieldInteger, 3, 8}});
  // The memo settings have to be in the table description before the file is created from it.
  t->hasMemos = 1;
  t->longMemoLinks = 1;
  std::string path = dir_.File("NOTIZEN.DAT");
  ASSERT_EQ(CreateTableFile(*t, ShortStr(path), ShortStr(), kLinkTablesMake, 0, 0), 0);
  ASSERT_EQ(testing::OpenTestTable(path), 1);
  TZemTable& r = *Relation(1);
  TFieldValue v;
  v.text = "Beispiel GmbH";
  PutFieldTyped(1, r.recordBuffer.data(), r.Fields(), r.version, v);
  v.number = 12;
  PutFieldTyped(3, r.recordBuffer.data(), r.Fields(), r.version, v);
  TLineNode* lines = nullptr;
  AppendLineNode(lines, "Erste & Zeile", kLineEndHard);
  AppendLineNode(lines, "umbrochen", kLineEndWrapped);
  AppendLineNode(lines, "Ende", kLineEndNone);
  int32_t block = 0;
  // Block 0 stands for a memo not yet written; the call must put a new block number above 0 into
  // the variable.
  ASSERT_EQ(WriteMemo(1, 2, block, lines), 0);
  ASSERT_GT(block, 0);

  SetRamText("[N] [M] [Z]");
  // A relation that is not open gives -2 and a field number outside 1 to 3 gives -3. Both are
  // negative, so they differ from 0 for a placeholder that is not found.
  EXPECT_EQ(ReplaceInRamTextByField(2, 1, ShortStr("[N]"), false), -2);
  EXPECT_EQ(ReplaceInRamTextByField(0, 1, ShortStr("[N]"), false), -2);
  EXPECT_EQ(ReplaceInRamTextByField(1, 0, ShortStr("[N]"), false), -3);
  EXPECT_EQ(ReplaceInRamTextByField(1, 4, ShortStr("[N]"), false), -3);
  EXPECT_EQ(ReplaceInRamTextByField(1, 1, ShortStr("[N]"), false), 1);
  EXPECT_EQ(ReplaceInRamTextByField(1, 2, ShortStr("[M]"), true), 1);
  EXPECT_EQ(ReplaceInRamTextByField(1, 3, ShortStr("[Z]"), false), 1);
  // The placeholder was used up by the call before, so nothing is left to replace.
  EXPECT_EQ(ReplaceInRamTextByField(1, 3, ShortStr("[Z]"), false), 0);
  EXPECT_EQ(RamTextView(), "Beispiel GmbH Erste &amp; Zeile\r\numbrochen Ende 12");
  testing::CloseTestTables();
}

TEST_F(ZemutilsTest, MissingProcedureIsAnInternalError) {
  // The entry is needed only for the HTML form, hence the true below. An empty entry must end in
  // an exception and not in a call through a null pointer.
  Procs().CharToHtmlEntity = nullptr;
  SetRamText("{X}");
  EXPECT_THROW(ReplaceInRamText(ShortStr("{X}"), "a", true), EAssertionFailed);
}

}  // namespace
}  // namespace zem
