/*
 * Checks the length-prefixed short strings and the routines around them: heap copies, search and
 * edit, name and path scanning, bracket skipping, number texts, and a small int list and 64-bit
 * set. Character positions are 1-based, 0 from a search means not found, and a text stops at 255
 * characters, since its length is one byte. Scanners take a position by reference and move it
 * forward over what they read. Some settings and the error argument live in the engine context,
 * which the fixture resets before each test.
 */
#include "engine/base/dynstr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/base/common.h"
#include "engine/context.h"
#include "print_shortstr.h"

// Tables of CP1252 texts keep their hand layout ("\xF6" "ffnet").
// clang-format off
namespace zem {
namespace {

class DynStrTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetEngineContext(); }
};

TEST_F(DynStrTest, HeapStringsHoldExactlyTheirText) {
  PShortStr p = nullptr;
  NewShortStr(ShortStr("Kunde"), p);
  EXPECT_EQ(p[0], 5);
  EXPECT_EQ(HeapStrView(p), "Kunde");
  // Disposing also sets the pointer to null, which is what makes the repeated call work.
  DisposeShortStr(p);
  EXPECT_EQ(p, nullptr);
  DisposeShortStr(p);  // a second dispose is harmless

  // Both ends count: 2..4 of "abcdef" is "bcd". An end past the text is cut, a start of 0 acts as
  // 1, and a start behind the end gives an empty string.
  struct Case {
    int from, to;
    const char* expected;
  } cases[] = {{2, 4, "bcd"}, {1, 99, "abcdef"}, {5, 3, ""}, {7, 6, ""}, {0, 2, "ab"}};
  for (const auto& c : cases) {
    PShortStr q = NewShortStrRange("abcdef", c.from, c.to);
    EXPECT_EQ(HeapStrView(q), c.expected) << c.from << ".." << c.to;
    DisposeShortStr(q);
  }
  PShortStr big = NewShortStrRange(std::string(400, 'x'), 1, 400);
  EXPECT_EQ(big[0], 255);
  DisposeShortStr(big);
}

TEST_F(DynStrTest, IntListsAndSets) {
  IntList list = nullptr;
  EXPECT_TRUE(IntListAddUnique(list, 5));
  EXPECT_TRUE(IntListAddUnique(list, 7));
  EXPECT_FALSE(IntListAddUnique(list, 5));
  EXPECT_EQ(list->value, 5);
  EXPECT_EQ(list->next->value, 7);
  EXPECT_EQ(list->next->next, nullptr);
  IntListFree(list);
  EXPECT_EQ(list, nullptr);

  Set64 set = 0;
  SetBit64(set, 1);
  SetBit64(set, 62);
  SetBit64(set, 33);
  EXPECT_TRUE(TestBit64(1, set));
  EXPECT_TRUE(TestBit64(62, set));
  EXPECT_TRUE(TestBit64(33, set));
  EXPECT_FALSE(TestBit64(32, set));
  ClearBit64(set, 33);
  EXPECT_FALSE(TestBit64(33, set));
  EXPECT_FALSE(TestBit64(-1, set));
  // A raw shift by 64 is undefined and may act like a shift by 0, so the number must be checked
  // before it; the full set would reveal a wrong hit.
  EXPECT_FALSE(TestBit64(64, ~Set64(0)));
  SetBit64(set, 99);  // ignored
  EXPECT_EQ(set, (Set64(1) << 1) | (Set64(1) << 62));
}

TEST_F(DynStrTest, SearchAndEdit) {
  ShortStr s("KUNDEN.DAT");
  EXPECT_EQ(StrCharPos('N', s), 3);
  EXPECT_EQ(StrCharPos('x', s), 0);
  EXPECT_EQ(StrCharPosOrEnd('x', s), 11);
  EXPECT_EQ(StrDotPos(s), 7);
  EXPECT_EQ(StrPosFrom(ShortStr("N"), s, 4), 6);
  EXPECT_EQ(StrPosFrom(ShortStr("N"), s, 7), 0);
  EXPECT_EQ(StrPosFrom(ShortStr(""), s, 1), 0);
  EXPECT_EQ(StrLeft(s, 6), "KUNDEN");
  EXPECT_EQ(StrMid(s, 8, 3), "DAT");
  EXPECT_EQ(StrMid(s, 8, 99), "DAT");
  EXPECT_EQ(StrMid(s, 20, 2), "");
  EXPECT_EQ(StrLeft(StrMid(s, 2, 5), 2), "UN");  // the result buffer as input

  struct Case {
    const char* text;
    const char* pattern;
    const char* replacement;
    const char* expected;
  } cases[] = {
      {"aaaa", "aa", "a", "aa"},  // one pass, no rescanning
      {"abc", "", "x", "abc"},   {"a.b.c", ".", "::", "a::b::c"},
      {"xyz", "q", "r", "xyz"},  {"ab", "ab", "", ""},
  };
  for (const auto& c : cases) {
    ShortStr t(c.text);
    StrReplaceAll(t, ShortStr(c.pattern), ShortStr(c.replacement));
    EXPECT_EQ(t, c.expected) << c.text;
  }
  ShortStr full(std::string(200, 'a'));
  StrReplaceAll(full, ShortStr("a"), ShortStr("bb"));
  EXPECT_EQ(full.len(), 255);

  ShortStr t("  a b  ");
  StrTrimRight(t);
  EXPECT_EQ(t, "  a b");
  StrTrim(t);
  EXPECT_EQ(t, "a b");
  ShortStr z("000120");
  StrStripLeadingChar(z, '0');
  EXPECT_EQ(z, "120");
  StrReplaceChar(z, '2', 'x');
  EXPECT_EQ(z, "1x0");
  StrPrependChar(z, '-');
  StrAppendChar(z, '!');
  EXPECT_EQ(z, "-1x0!");
  // The view looks into z itself while z grows, so the text must double once and not run after its
  // own new end.
  StrAppendCopy(z, z.view());  // the source is the target
  EXPECT_EQ(z, "-1x0!-1x0!");

  ShortStr max(std::string(255, 'x'));
  // A full string drops appended characters, but a prepended one goes in and pushes the last one
  // out.
  StrAppendChar(max, 'y');
  StrAppend(max, "yy");
  EXPECT_EQ(max.len(), 255);
  EXPECT_EQ(max.at(255), 'x');
  StrPrependChar(max, 'y');
  EXPECT_EQ(max.len(), 255);
  EXPECT_EQ(max.at(1), 'y');
}

TEST_F(DynStrTest, VisiblePadding) {
  // The control byte 0x01 has no width, so four bytes count as three characters. The literal is
  // split because \x01c would be read as one hex escape.
  ShortStr s(
      "ab\x01" "c");
  EXPECT_EQ(StrVisibleLength(s), 3);
  ShortStr r = s;
  StrPadRightVisible(r, 5, '.');
  EXPECT_EQ(r,
            "ab\x01" "c..");
  ShortStr l = s;
  StrPadLeftVisible(l, 5, '.');
  EXPECT_EQ(l,
            "..ab\x01" "c");
  ShortStr cut = s;
  StrPadRightVisible(cut, 2, '.');
  EXPECT_EQ(cut, "ab\x01");  // cut until two printable characters remain
  ShortStr none("abc");
  StrPadLeftVisible(none, -3, '.');
  EXPECT_EQ(none, "");
}

TEST_F(DynStrTest, SkipBracketedTerm) {
  // Result 0 moves the position behind the closer that ends the term; 56 names the closer that was
  // expected, or a blank when none was open. In "(a[b)c]" the ) meets an open [, so ] is reported.
  // A ^ makes the next character ordinary, which is why "(a^)b)" ends at 7.
  struct Case {
    const char* text;
    int start;
    int result;
    int endPos;  // for success
    const char* argument;
  } cases[] = {
      {"(a[b)c]", 1, 56, 0, "]"},
      {"'abc", 1, 56, 0, "'"},
      {"(a^)b)", 1, 0, 7, nullptr},
      {"x+y", 1, 0, 2, nullptr},              // an ordinary character
      {"(a\"b)\"c) rest", 1, 0, 9, nullptr},  // quotes hide closers
      {"{[()]}x", 1, 0, 7, nullptr},
      {"((a)", 1, 56, 0, ")"},
      {")", 1, 56, 0, " "},
  };
  for (const auto& c : cases) {
    ShortStr s(c.text);
    int pos = c.start;
    SetErrorArgument("-");
    EXPECT_EQ(SkipBracketedTerm(s, pos), c.result) << c.text;
    if (c.result == 0) {
      EXPECT_EQ(pos, c.endPos) << c.text;
    } else {
      EXPECT_EQ(Ctx().common.errorArgument, c.argument) << c.text;
    }
  }
  // Deepest nesting a short string can hold.
  ShortStr deep(std::string(128, '(') + std::string(127, ')'));
  int pos = 1;
  EXPECT_EQ(SkipBracketedTerm(deep, pos), 56);
  EXPECT_EQ(Ctx().common.errorArgument, ")");
  ShortStr opens(std::string(255, '['));
  pos = 1;
  EXPECT_EQ(SkipBracketedTerm(opens, pos), 56);
  EXPECT_EQ(Ctx().common.errorArgument, "]");
}

TEST_F(DynStrTest, ScanningNames) {
  // Leading blanks and tabs are skipped. A plain name ends at the dot, so "  KUNDEN.DAT" stops at
  // 9; the OrQuoted form takes dots too. After a closed quoted name the caller must still step
  // over the closing quote.
  struct Case {
    const char* text;
    bool orQuoted;
    const char* name;
    int endPos;
  } cases[] = {
      {"  KUNDEN.DAT", false, "KUNDEN", 9},
      {"\tM\xFCller_1-x rest", false, "M\xFCller_1-x", 12},
      {" kunden.dat)", true, "kunden.dat", 12},
      {" 'Mein Name' x", true, "Mein Name", 12},  // left on the closing quote
      {"\"abc", true, "abc", 5},
      {"A. x", true, "A", 3},  // a trailing dot is dropped
      {"", false, "", 1},
  };
  for (const auto& c : cases) {
    ShortStr s(c.text), out("old");
    int pos = 1;
    if (c.orQuoted)
      ScanNameOrQuoted(s, pos, out);
    else
      ScanName(s, pos, out);
    EXPECT_EQ(out, c.name) << c.text;
    EXPECT_EQ(pos, c.endPos) << c.text;
  }
  // The extra name character counts only inside a name.
  Ctx().common.extraNameChar = '^';
  // The second ^ is followed by a blank, so it is left out of the name, yet the position passes it
  // and stops at 5.
  ShortStr s("A^B^ x"), out;
  int pos = 1;
  ScanName(s, pos, out);
  EXPECT_EQ(out, "A^B");
  EXPECT_EQ(pos, 5);

  EXPECT_EQ(NameInParentheses(ShortStr("L(KUNDEN) x")), "KUNDEN");
  EXPECT_EQ(NameInParentheses(ShortStr("L( 'a b' )")), "a b");
  EXPECT_EQ(NameInParentheses(ShortStr("KUNDEN")), "");
}

TEST_F(DynStrTest, SmallNumbersAndClasses) {
  // The digits are read to their end, but one that would push the value over the limit is dropped:
  // 6500 followed by 1 would be 65001, so the value stays 6500 while the position reaches 6. The
  // limit lies below the 65535 a uint16_t can hold.
  struct Case {
    const char* text;
    uint16_t value;
    int endPos;
  } cases[] = {{"123456", 12345, 7}, {"64999x", 64999, 6}, {"65001", 6500, 6},
               {"x1", 0, 1},         {"007", 7, 4},        {"99999999999", 9999, 12}};
  for (const auto& c : cases) {
    ShortStr s(c.text);
    int pos = 1;
    uint16_t v = 1;
    ScanSmallNumber(s, pos, v);
    EXPECT_EQ(v, c.value) << c.text;
    EXPECT_EQ(pos, c.endPos) << c.text;
  }
  EXPECT_TRUE(IsFileNameChar('@'));
  EXPECT_TRUE(IsFileNameChar(0xDF));
  EXPECT_TRUE(IsFileNameChar('z'));
  EXPECT_FALSE(IsFileNameChar('.'));
  EXPECT_FALSE(IsFileNameChar(0xE9));  // é
  EXPECT_TRUE(IsNameLetter(0xFC));
  EXPECT_FALSE(IsNameLetter('_'));
  EXPECT_TRUE(IsNameChar('_'));
  EXPECT_TRUE(IsValidIdentifier(ShortStr("\xC4nderung_2")));
  EXPECT_FALSE(IsValidIdentifier(ShortStr("2x")));
  EXPECT_FALSE(IsValidIdentifier(ShortStr("")));
  EXPECT_TRUE(IsValidIdentifier(ShortStr(std::string(40, 'a'))));
  EXPECT_FALSE(IsValidIdentifier(ShortStr(std::string(41, 'a'))));
  EXPECT_FALSE(IsValidIdentifier(ShortStr("a.b")));

  ShortStr name;
  LeadingNameOf(ShortStr("KUNDEN__.DAT x"), name);
  EXPECT_EQ(name, "KUNDEN__.DAT");
  LeadingNameOf(ShortStr("NAME__ rest"), name);
  EXPECT_EQ(name, "NAME");
  LeadingNameOf(ShortStr(std::string(50, 'N')), name);
  EXPECT_EQ(name.len(), 40);
  EXPECT_EQ(LeadingNameStr(ShortStr("AB_.X_ y")), "AB_.X");
  EXPECT_EQ(LeadingPathPart(ShortStr("C:\\DATEN\\~K.DAT, x")), "C:\\DATEN\\~K.DAT");
  EXPECT_EQ(LeadingPathPart(ShortStr("/srv/daten/k.dat)")), "/srv/daten/k.dat");
  EXPECT_EQ(SpellDigitsGerman(102), "eins*null*zwei");
  EXPECT_EQ(SpellDigitsGerman(-5), "f\xFCnf");
  EXPECT_EQ(SpellDigitsGerman(0), "null");
  // The sign is dropped, and INT32_MIN is the case whose magnitude 2147483648 does not fit in an
  // int32_t.
  EXPECT_EQ(SpellDigitsGerman(INT32_MIN), "zwei*eins*vier*sieben*vier*acht*drei*sechs*vier*acht");
  EXPECT_EQ(MinWord(3, 65535), 3);
  EXPECT_EQ(MaxWord(3, 65535), 65535);
}

TEST_F(DynStrTest, IntegerTexts) {
  EXPECT_EQ(IntToStrWidth(42, 5), "   42");
  EXPECT_EQ(IntToStrWidth(65535, 2), "65535");
  // Padded to 12, the 7 stands last and is lost when the first 10 characters are kept.
  EXPECT_EQ(IntToStrWidth(7, 12), "          ");  // only 10 characters are kept
  EXPECT_EQ(IntToStrPadRight(-42, 5), "-42  ");
  EXPECT_EQ(IntToStrPadRight(-32768, 0), "-32768");
  // The two number buffers are separate.
  const ShortStr& a = IntToStrWidth(1, 2);
  const ShortStr& b = IntToStrPadRight(2, 2);
  EXPECT_EQ(a, " 1");
  EXPECT_EQ(b, "2 ");
}

TEST_F(DynStrTest, RealToLongSaturated) {
  // Ties go to the even neighbour, and the range is symmetric: -2147483648 becomes -2147483647, so
  // a result can be negated without overflow. NaN gives 0.
  struct Case {
    double value;
    int32_t expected;
  } cases[] = {
      {2.5, 2},
      {3.5, 4},
      {-2.5, -2},
      {-3.5, -4},
      {2.4999999, 2},
      {-0.5, 0},
      {1e-300, 0},
      {-3e9, -2147483647},
      {3e9, 2147483647},
      {2147483647.0, 2147483647},
      {2147483646.5, 2147483646},
      {-2147483647.0, -2147483647},
      {-2147483647.4, -2147483647},
      {-2147483648.0, -2147483647},
      {std::numeric_limits<double>::quiet_NaN(), 0},
      {std::numeric_limits<double>::infinity(), 2147483647},
      {-std::numeric_limits<double>::infinity(), -2147483647},
  };
  for (const auto& c : cases) EXPECT_EQ(RealToLongSaturated(c.value), c.expected) << c.value;
}

TEST_F(DynStrTest, FormatNumberText) {
  // A thousands character of 0 means no grouping, and the width is a minimum filled from the left.
  // Ties go away from zero here, unlike in RealToLongSaturated, and are judged by the binary
  // value. Rounding comes before grouping: 999999.5 becomes 1000000 and gains a group.
  struct Case {
    int width, decimals;
    char thousands;
    double value;
    char fill, decimalChar;
    const char* expected;
  } cases[] = {
      {0, 2, '.', 1234567.891, ' ', ',', "1.234.567,89"},
      {0, 1, '.', -1234.5, ' ', ',', "-1.234,5"},
      {0, 1, '.', -123.5, ' ', ',', "-123,5"},
      {0, 2, 0, 0.125, ' ', '.', "0.13"},  // exact tie: away from zero
      {0, 2, 0, -0.125, ' ', '.', "-0.13"},
      {0, 2, 0, 1.005, ' ', '.', "1.00"},  // 1.005 is 1.00499999... in binary
      {0, 2, 0, 0.115, ' ', '.', "0.12"},  // 0.115 is 0.11500000000000000499...
      {0, 1, 0, 0.25, ' ', ',', "0,3"},
      {0, 0, 0, 2.5, ' ', ',', "3"},
      {0, 0, 0, -0.4, ' ', ',', "0"},  // no sign on a zero
      {0, 0, '.', 999999.5, ' ', ',', "1.000.000"},
      {0, 3, '.', 123.0, ' ', ',', "123,000"},
      {8, 2, 0, 3.14159, '*', ',', "****3,14"},
      {100, 0, 0, 5, ' ', ',', nullptr},           // width limited to 80
      {0, 20, 0, 1.0, ' ', ',', "1,00000000000"},  // at most 11 decimals
      {0, 0, '.', 1234, ' ', ',', "1.234"},
      {0, 0, '.', 123, ' ', ',', "123"},
      {0, 0, '.', -12345678, ' ', ',', "-12.345.678"},
  };
  for (const auto& c : cases) {
    const ShortStr& r =
        FormatNumberText(c.width, c.decimals, c.thousands, c.value, c.fill, c.decimalChar);
    if (c.expected)
      EXPECT_EQ(r, c.expected) << c.value;
    else
      EXPECT_EQ(r, std::string(79, ' ') + "5");
  }
  // The largest double is cut at 255 characters without harm.
  EXPECT_EQ(FormatNumberText(0, 11, '.', 1.7976931348623157e308, ' ', ',').len(), 255);
}

// Widths, counts and ranges from outside (macro-language arguments, stored
// descriptors) may be far outside what a short string holds: the routines
// answer as for the largest sensible value, without huge allocations or
// arithmetic overflow.
TEST_F(DynStrTest, ExtremeWidthsAndRanges) {
  constexpr int kMaxInt = std::numeric_limits<int>::max();
  constexpr int kMinInt = std::numeric_limits<int>::min();
  EXPECT_EQ(IntToStrWidth(7, kMaxInt), std::string(10, ' '));
  EXPECT_EQ(IntToStrPadRight(7, kMaxInt), "7" + std::string(9, ' '));
  ShortStr right("ab");
  StrPadRightVisible(right, kMaxInt, '.');
  EXPECT_EQ(right, "ab" + std::string(253, '.'));
  ShortStr left("ab");
  StrPadLeftVisible(left, kMaxInt, '.');
  EXPECT_EQ(left, std::string(253, '.') + "ab");

  // Computing to - from + 1 in int can overflow here, as kMinInt to kMaxInt covers 2^32 numbers.
  struct Range {
    int from, to;
  } ranges[] = {{1, kMinInt}, {kMinInt, kMinInt}, {kMaxInt, kMinInt}, {kMinInt, kMaxInt}};
  for (const auto& r : ranges) {
    PShortStr q = NewShortStrRange("abc", r.from, r.to);
    std::string_view expected = r.from == kMinInt && r.to == kMaxInt ? "abc" : "";
    EXPECT_EQ(HeapStrView(q), expected) << r.from << ".." << r.to;
    DisposeShortStr(q);
  }

  // Decimals beyond every digit a double has: zeros, no read past the digits.
  std::string many = FixedText(0.5, kMaxFixedDecimals);
  ASSERT_EQ(many.size(), size_t(kMaxFixedDecimals) + 2);
  EXPECT_EQ(FixedText(0.5, kMaxInt), many);
  EXPECT_EQ(many.substr(0, 4), "0.50");
  EXPECT_EQ(many.find_first_not_of('0', 3), std::string::npos);
  // 5e-324 is stored as 2^-1074, whose exact decimal form has 1074 places and ends in 5.
  EXPECT_EQ(FixedText(5e-324, 1074).back(), '5');
  EXPECT_EQ(FixedText(5e-324, 1073).back(), '3');  // ...25 rounds up to ...3
}

TEST_F(DynStrTest, DecimalChar) {
  EXPECT_EQ(GetDecimalChar(), ',');
  SetDecimalChar('.');
  EXPECT_EQ(GetDecimalChar(), '.');
  EXPECT_TRUE(MemoryAvailable(int64_t(1) << 40));
}

TEST_F(DynStrTest, Paths) {
  // The extension starts at the first dot of the name and is cut to 10 characters, its dot
  // included. The directory keeps its last separator, and a drive colon counts as one.
  struct Case {
    const char* path;
    const char* dir;
    const char* name;
    const char* ext;
  } cases[] = {
      {"C:\\DATEN\\KUNDEN.DAT", "C:\\DATEN\\", "KUNDEN", ".DAT"},
      {"/srv/daten/kunden.dat", "/srv/daten/", "kunden", ".dat"},
      {"a.b.c", "", "a", ".b.c"},
      {"x.1234567890123", "", "x", ".123456789"},
      {"C:KUNDEN", "C:", "KUNDEN", ""},
      {"lib\\", "lib\\", "", ""},
  };
  for (const auto& c : cases) {
    ShortStr dir, name, ext;
    SplitPath(ShortStr(c.path), dir, name, ext);
    EXPECT_EQ(dir, c.dir) << c.path;
    EXPECT_EQ(name, c.name) << c.path;
    EXPECT_EQ(ext, c.ext) << c.path;
  }
  // Reading stops at the blank, and the umlaut is raised within CP1252, 0xFC to 0xDC.
  EXPECT_EQ(BareFileNameUpper(ShortStr("c:\\daten\\m\xFCller.dat x")), "M\xDCLLER");
  ShortStr out;
  // Name and extension are upper-cased but the directory is left as given, which matters where
  // file names are case-sensitive.
  MakeSiblingFileName(ShortStr("/srv/Daten/"), ShortStr("/srv/Daten/kunden.dat"), ShortStr(".mmo"),
                      out);
  EXPECT_EQ(out, "/srv/Daten/KUNDEN.MMO");
  MakeFileName8(ShortStr("C:\\D\\"), ShortStr("langername.dat"), ShortStr(".ind"), out);
  EXPECT_EQ(out, "C:\\D\\LANGERNA.IND");
  EXPECT_TRUE(HasFileExtension(ShortStr("KUNDEN.REL"), ShortStr(".rel")));
  // A later dot counts too: .DAT fits here, although SplitPath splits at the first dot and would
  // answer .B.DAT.
  EXPECT_TRUE(HasFileExtension(ShortStr("A.B.DAT"), ShortStr(".DAT")));
  EXPECT_FALSE(HasFileExtension(ShortStr("KUNDEN.RELX"), ShortStr(".REL")));
  // The text does end in .X/KUNDEN, but a dot in the directory starts no extension.
  EXPECT_FALSE(HasFileExtension(ShortStr("DIR.X/KUNDEN"), ShortStr(".X/KUNDEN")));
  EXPECT_TRUE(HasFileExtension(ShortStr("KUNDEN"), ShortStr("")));
}

}  // namespace
}  // namespace zem
// clang-format on
