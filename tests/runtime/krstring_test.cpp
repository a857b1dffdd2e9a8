/*
 * Pins down the string helpers: copying and appending within limits, German upper case, path
 * checks, searching outside quotes, separated lists, text lines and the owning string class.
 * Length limits count characters without the terminator, so a buffer needs one byte more than the
 * limit passed. Null is mostly accepted as an empty text, and the helpers that allocate return
 * null for it. Several functions change the text in place, so their tests use arrays and not
 * literals. Characters beyond ASCII are written as single-byte codes. The tests that load strings
 * by number need a string table, either passed in or set as the default module.
 */
#include "runtime/krlib/krstring.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/krlib/krstrtab.h"

namespace cvn {
namespace {

TEST(KrStringTest, BoundedCopyPadsAndTerminates) {
  char buf[8];
  // The filler makes every byte the copy touches visible.
  std::memset(buf, 'x', sizeof buf);
  CopyStringBounded(buf, "ABCDEF", 3);
  EXPECT_STREQ(buf, "ABC");
  EXPECT_EQ(buf[3], 0);
  EXPECT_EQ(buf[4], 'x');  // nothing beyond n + 1 bytes

  std::memset(buf, 'x', sizeof buf);
  CopyStringBounded(buf, "AB", 5);
  // Compared by length because a string comparison would stop at the first zero and miss the
  // padding.
  EXPECT_EQ(std::string(buf, 6), std::string("AB\0\0\0\0", 6));
  EXPECT_EQ(buf[6], 'x');

  CopyStringOrEmpty(buf, nullptr, 5);
  EXPECT_STREQ(buf, "");
}

// Source and destination may share a buffer: the text is moved, not smeared.
TEST(KrStringTest, BoundedCopyAndAppendWithinOneBuffer) {
  char buf[16] = "ABCDEF";
  // The destination overlaps the source from above. A plain forward copy would read characters it
  // had just overwritten.
  CopyStringBounded(buf + 2, buf, 6);
  EXPECT_STREQ(buf, "ABABCDEF");
  std::strcpy(buf, "ABCDEF");
  // The opposite overlap, with the destination below the source; both directions have to work.
  CopyStringBounded(buf, buf + 2, 6);
  EXPECT_STREQ(buf, "CDEF");

  std::strcpy(buf, "ABC");
  // The first character appended overwrites the terminator of the source, so the length has to be
  // known before copying starts.
  AppendStringBounded(buf, buf, 15);
  EXPECT_STREQ(buf, "ABCABC");
  // buf + 4 is "BC"; 6 + 2 characters reach the limit of 8 exactly.
  AppendStringBounded(buf, buf + 4, 8);
  EXPECT_STREQ(buf, "ABCABCBC");
}

// n limits the whole result, not the part added: "ABC" with a limit of 4 has room for one more
// character.
TEST(KrStringTest, BoundedAppendKeepsTheWholeWithinN) {
  struct Case {
    const char* start;
    const char* add;
    int n;
    const char* expected;
  } cases[] = {
      {"ABC", "DEF", 4, "ABCD"}, {"ABCD", "E", 4, "ABCD"}, {"", "XYZ", 2, "XY"},
      {"A", "", 5, "A"},         {"AB", "CD", 10, "ABCD"},
  };
  for (const Case& c : cases) {
    char buf[16];
    std::strcpy(buf, c.start);
    AppendStringBounded(buf, c.add, c.n);
    EXPECT_STREQ(buf, c.expected) << c.start << " + " << c.add;
  }
  char buf[8] = "AB";
  AppendStringOrEmpty(buf, nullptr, 7);
  EXPECT_STREQ(buf, "AB");
}

TEST(KrStringTest, NewStringsAndTrimming) {
  // Null and "" both give null, so an empty text costs no allocation and callers must be ready for
  // a null pointer.
  EXPECT_EQ(NewStringCopy(nullptr), nullptr);
  EXPECT_EQ(NewStringCopy(""), nullptr);
  char* s = NewStringCopy("abc");
  ASSERT_NE(s, nullptr);
  ReplaceNewString(&s, s);  // replacing a string by itself keeps the text
  EXPECT_STREQ(s, "abc");
  ReplaceNewString(&s, "");
  EXPECT_EQ(s, nullptr);
  // s is null by now, which the delete function has to accept.
  DeleteStringArray(s);

  char t[] = "   a b  ";
  TrimLeadingBlanks(t);
  EXPECT_STREQ(t, "a b  ");
  // The result points to the new terminator, here behind the three characters of "a b".
  char* end = TrimTrailingBlanks(t);
  EXPECT_STREQ(t, "a b");
  EXPECT_EQ(end, t + 3);

  char u[] = "a\\b\\c";
  EXPECT_EQ(FindLastCharInString(u, '\\'), u + 3);
  // Searching for 0 finds the terminator, at offset 5.
  EXPECT_EQ(FindLastCharInString(u, 0), u + 5);
  EXPECT_EQ(FindLastCharInString(u, 'z'), nullptr);
}

TEST(KrStringTest, GermanUpperCaseAndComparison) {
  EXPECT_EQ(ToUpperGerman('a'), 'A');
  EXPECT_EQ(ToUpperGerman('\xE4'), '\xC4');
  EXPECT_EQ(ToUpperGerman('\xF6'), '\xD6');
  EXPECT_EQ(ToUpperGerman('\xFC'), '\xDC');
  EXPECT_EQ(ToUpperGerman('\xDF'), '\xDF');  // ß stays
  EXPECT_EQ(ToUpperGerman('\xE9'), '\xE9');  // é is no German umlaut

  // Null counts as equal to an empty text, and ß equals neither SS nor ss. Some literals are split
  // because an e directly after \xDF would be read as another hex digit.
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"B\xFCrot\xFCr", "B\xDCROT\xDCR", true},
      {"Stra\xDF"
       "e",
       "STRASSE", false},
      {"Stra\xDF"
       "e",
       "STRA\xDF"
       "E",
       true},
      {nullptr, "", true},
      {"", nullptr, true},
      {nullptr, nullptr, true},
      {nullptr, "a", false},
      {"abc", "abd", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(StringsEqualNoCase(c.a, c.b), c.equal)
        << (c.a ? c.a : "(null)") << " / " << (c.b ? c.b : "(null)");

  // Split for the same reason: the e must not become part of the escape.
  char text[] =
      "gr\xFC\xDF"
      "e";
  UpperCaseGermanInPlace(text);
  EXPECT_STREQ(text,
               "GR\xDC\xDF"
               "E");
}

// 1 means accepted. Otherwise the result is the negated offset of the first bad character: the
// blank in "C:\\MY DATA" is at 5 and gives -5. A bad character at the very start gives 0, so
// callers have to test for a positive value.
TEST(KrStringTest, CheckPathName) {
  EXPECT_EQ(CheckPathName("C:\\DATA\\X.DAT"), 1);
  EXPECT_EQ(CheckPathName("C:\\MY DATA"), -5);
  EXPECT_EQ(CheckPathName("#A"), 0);
  EXPECT_EQ(CheckPathName("a-b_c/d.e"), 1);
  EXPECT_EQ(CheckPathName(""), 1);
}

TEST(KrStringTest, FindOutsideQuotes) {
  // In "aaab" the pattern "aab" begins inside a failed attempt, so the search must resume one
  // character further on, not behind the characters already compared.
  struct Case {
    const char* text;
    const char* pattern;
    int expected;  // offset, -1 for none
  } cases[] = {
      {"X := 'a := b'", " := ", 1},
      {"'a := b' X := c", " := ", 10},
      {"\"a := b\" and 'c := d'", " := ", -1},
      {"aab", "ab", 1},
      {"aaab", "aab", 1},
      {"abc", "", -1},
      {"abc", "abcd", -1},
      {"a'x'b", "ab", 0},  // quoted stretches inside a match are skipped
  };
  for (const Case& c : cases) {
    const char* r = FindOutsideQuotes(c.text, c.pattern);
    EXPECT_EQ(r ? int(r - c.text) : -1, c.expected) << c.text << " / " << c.pattern;
  }
}

TEST(KrStringTest, SeparatedLists) {
  EXPECT_EQ(CountSeparatedItems("", ';'), 0);
  EXPECT_EQ(CountSeparatedItems(nullptr, ';'), 0);
  // The empty item behind the last separator is counted here, but ForEachSeparatedItem below does
  // not visit it.
  EXPECT_EQ(CountSeparatedItems("A;B;", ';'), 3);

  std::vector<std::string> seen;
  // Must be writable: each separator is replaced by a terminator while its item is handed out, and
  // then restored.
  char list[] = "A;B;";
  // The callback is a plain function pointer, so the lambda captures nothing and gets the vector
  // through arg.
  auto collect = [](char* item, void* arg) {
    static_cast<std::vector<std::string>*>(arg)->push_back(item);
  };
  ForEachSeparatedItem(list, ';', collect, &seen);
  EXPECT_EQ(seen, (std::vector<std::string>{"A", "B"}));
  EXPECT_STREQ(list, "A;B;");  // separators put back
  seen.clear();
  char middle[] = "A;;C";
  ForEachSeparatedItem(middle, ';', collect, &seen);
  // An empty item in the middle is visited, unlike one at the end.
  EXPECT_EQ(seen, (std::vector<std::string>{"A", "", "C"}));
  seen.clear();
  char empty[] = "";
  ForEachSeparatedItem(empty, ';', collect, &seen);
  EXPECT_TRUE(seen.empty());

  char item[8];
  EXPECT_TRUE(GetSeparatedItem("A;B;C", ';', 1, item, 7));
  EXPECT_STREQ(item, "B");
  // Indexes start at 0, so 3 is out of range; the buffer is emptied and keeps nothing from the
  // call before.
  EXPECT_FALSE(GetSeparatedItem("A;B;C", ';', 3, item, 7));
  EXPECT_STREQ(item, "");
  // An item that is too long is cut to the limit and still counts as found.
  EXPECT_TRUE(GetSeparatedItem("LONGITEM;B", ';', 0, item, 4));
  EXPECT_STREQ(item, "LONG");
  EXPECT_FALSE(GetSeparatedItem("", ';', 0, item, 7));

  EXPECT_EQ(IndexOfSeparatedItem("AB;C", ';', "ABC"), 0);  // prefix rule
  EXPECT_EQ(IndexOfSeparatedItem("X;C", ';', "C"), 1);
  EXPECT_EQ(IndexOfSeparatedItem("X;C", ';', "D"), -1);
  // The prefix rule works one way: an item matches if the text sought begins with it, not if the
  // item begins with the text sought.
  EXPECT_EQ(IndexOfSeparatedItem("ABC;D", ';', "AB"), -1);

  // A zero separator divides nothing: the whole text is one item, and no
  // search runs past its end.
  std::string one = "AB";
  EXPECT_FALSE(GetSeparatedItem(one.c_str(), '\0', 1, item, 7));
  EXPECT_TRUE(GetSeparatedItem(one.c_str(), '\0', 0, item, 7));
  EXPECT_STREQ(item, "AB");
  EXPECT_EQ(IndexOfSeparatedItem(one.c_str(), '\0', "Z"), -1);
  EXPECT_EQ(IndexOfSeparatedItem(one.c_str(), '\0', "AB"), 0);

  char* lines = NewSeparatedListAsLines("A;B", ';');
  EXPECT_STREQ(lines, "A\r\nB");
  // The list of lines is newly allocated and belongs to the caller.
  DeleteStringArray(lines);
  EXPECT_EQ(NewSeparatedListAsLines(nullptr, ';'), nullptr);

  char joined[16];
  EXPECT_STREQ(LinesToSeparatedList(joined, "A\r\nB\r\nC", 15, ';'), "A;B;C");
  // A CR LF pair becomes one separator, while a lone LF is dropped without one.
  EXPECT_STREQ(LinesToSeparatedList(joined, "A\nB", 15, ';'), "AB");
  EXPECT_STREQ(LinesToSeparatedList(joined, "ABC\r\nDEF", 5, ';'), "ABC;D");
}

TEST(KrStringTest, TextLines) {
  // An empty text has one line, although an empty list has no items; a line break at the end
  // starts another line.
  EXPECT_EQ(CountTextLines(""), 1);
  EXPECT_EQ(CountTextLines("A\r\nB\r\n"), 3);

  char line[8];
  EXPECT_TRUE(GetTextLine("A\r\nB", 1, line, 7));
  EXPECT_STREQ(line, "B");
  EXPECT_TRUE(GetTextLine("A\r\nB", 0, line, 7));
  EXPECT_STREQ(line, "A");
  EXPECT_FALSE(GetTextLine("A\r\nB", 2, line, 7));
  EXPECT_STREQ(line, "");
  // CountTextLines counts this last line, yet fetching it fails, so a false result does not prove
  // the index was beyond the count.
  EXPECT_FALSE(GetTextLine("A\r\n", 1, line, 7));  // empty last line
  EXPECT_TRUE(GetTextLine("A\r\n\r\nB", 1, line, 7));
  EXPECT_STREQ(line, "");
  EXPECT_TRUE(GetTextLine("ABCDEF\r\n", 0, line, 3));
  EXPECT_STREQ(line, "ABC");

  EXPECT_EQ(IndexOfTextLine("A\r\nBB\r\nC", "BB"), 1);
  EXPECT_EQ(IndexOfTextLine("A\r\nBB\r\nC", "C"), 2);
  // Lines must match as a whole; the prefix rule of the separated lists does not apply here.
  EXPECT_EQ(IndexOfTextLine("A\r\nBB\r\nC", "B"), -1);
  EXPECT_EQ(IndexOfTextLine("A\r\nBB\r\nC", "c"), -1);  // case counts
  EXPECT_EQ(IndexOfTextLine("", ""), -1);
  EXPECT_EQ(IndexOfTextLine("A\r\nX\r", "X"), 1);  // a lone CR at the end
  // The last line goes by the program's collation (case kept), the others by
  // their bytes.
  EXPECT_EQ(IndexOfTextLine("A\r\nx^y", "x y"), 1);
  EXPECT_EQ(IndexOfTextLine("x^y\r\nA", "x y"), -1);
  // In the last line é and è compare equal, but the next case shows that é and a plain e do not.
  EXPECT_EQ(IndexOfTextLine("A\r\n\xE9t\xE9", "\xE8t\xE8"), 1);
  EXPECT_EQ(IndexOfTextLine("A\r\n\xE9t\xE9", "et\xE9"), -1);
  EXPECT_EQ(IndexOfTextLine("A\r\nStra\xDF"
                            "e",
                            "Strasse"),
            -1);
  EXPECT_EQ(IndexOfTextLine("A\r\nB\xFCro", "B\xDCRO"), -1);
}

TEST(KrStringTest, OwningString) {
  TkrString empty;
  EXPECT_STREQ(empty.c_str(), "");
  EXPECT_EQ(empty.Length(), 0);
  TkrString none(static_cast<const char*>(nullptr));
  EXPECT_STREQ(none.c_str(), "");

  TkrString s("Hallo Welt");
  EXPECT_EQ(s.Length(), 10);
  s.Assign("Tsch\xFCss", 3);
  EXPECT_STREQ(s.c_str(), "Tsc");
  EXPECT_EQ(s.Length(), 3);
  // Null leaves the text as it was; it does not empty it.
  s.Assign(nullptr);
  EXPECT_STREQ(s.c_str(), "Tsc");
  // The source lies in the buffer being replaced, so it must be copied before that buffer is
  // overwritten or released.
  s.Assign(s.c_str() + 1);  // from its own buffer
  EXPECT_STREQ(s.c_str(), "sc");
  // The capacity includes the terminator, so 2 bytes hold one character.
  s.Reserve(2);  // a smaller buffer cuts the text
  EXPECT_STREQ(s.c_str(), "s");
  EXPECT_EQ(s.Capacity(), 2);

  char* adopted = new char[4];
  std::strcpy(adopted, "abc");
  // s takes over the array without copying it and will release it, so the test must not delete it.
  // The capacity of 4 is the text plus its terminator.
  s.Adopt(adopted);
  EXPECT_EQ(s.c_str(), adopted);
  EXPECT_EQ(s.Capacity(), 4);

  TkrString copy = s;
  EXPECT_STREQ(copy.c_str(), "abc");
  // The copy needs a buffer of its own, since both objects release theirs.
  EXPECT_NE(copy.c_str(), s.c_str());
}

TEST(KrStringTest, LoadsFromTheStringTableCutAt255) {
  std::string longText(300, 'x');
  // Each entry holds a number, a length and a pointer to the text, so longText must outlive the
  // table.
  const StringTableEntry entries[] = {{7, uint32_t(longText.size()), longText.c_str()},
                                      {9, 4, "Kurz"}};
  const StringTable table{entries, 2};
  TkrString shortOne(9, &table);
  EXPECT_STREQ(shortOne.c_str(), "Kurz");
  TkrString longOne(7, &table);
  EXPECT_EQ(longOne.Length(), 255);
  TkrString missing(8, &table);
  // An unknown number gives an empty string, not an error.
  EXPECT_STREQ(missing.c_str(), "");
  EXPECT_EQ(missing.Length(), 0);

  // The program's own table is the default module.
  EXPECT_STREQ(TkrString(51300).c_str(), "Hilfedatei nicht gefunden.");
}

TEST(KrStringDeathTest, LoadingWithoutModuleStops) {
  // The default module is shared by the whole program, and other tests load strings from it, so it
  // is put back at the end. The stop itself happens in a child process, which lets the test reach
  // that line.
  const StringTable* saved = DefaultStringModule();
  SetDefaultStringModule(nullptr);
  EXPECT_DEATH(TkrString(51300), "hInstance != 0, file krstring, line 41");
  SetDefaultStringModule(saved);
}

}  // namespace
}  // namespace cvn
