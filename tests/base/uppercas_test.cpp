#include "engine/base/uppercas.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "engine/base/wildcard.h"
#include "engine/context.h"
#include "print_shortstr.h"

// Tables of CP1252 texts keep their hand layout ("\xF6" "ffnet").
// clang-format off
namespace zem {
namespace {

class CollationTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetEngineContext(); }
};

TEST_F(CollationTest, CompareStrGerman) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  } cases[] = {
      {"Stra\xDF" "e", "STRASSE", 1},  // same letters; the side with "ß" carries the mark
      {"Strasse", "STRASSE", 0},
      {"Strasse", "Stra\xDF" "e", -1},
      {"Stra\xDF" "e", "stra\xDF" "e", 0},
      {"abc", "abcd", -1},
      {"abcd", "abc", 1},
      {"\xC4" "b", "Ab", 1},
      {"Ab", "\xC4" "b", -1},
      {"\xC4" "a", "A\xE4", 1},  // the earlier accent sorts after
      {"a^b", "A B", 0},
      {"B\xE4" "cker", "backer", 1},
      {"backer", "BACKER", 0},
      {"B\xE4" "cker", "Bz", -1},  // the umlaut folds to a before z
      {"\xD6" "l", "Ol", 1},
      {"\xD6" "l", "Om", -1},
      {"M\xFC" "ller", "Mueller", 1},  // "ü" folds to u: Muller, not Mueller
      {"", "", 0},
      {"", "a", -1},
      {"\x8A" "a", "Sa", 1},             // Š folds to S
      {"\xD7", "\xF7", -1},  // × and ÷ do not fold
      // Long equal beginnings, with what follows them deciding.
      {"Kundin 000012345", "Kundin 000012346", -1},
      {"Gro\xDF" "handel Bonn", "Gro\xDF" "handel Berlin", 1},
      {"Hauptstra\xDF" "e 1", "Hauptstrasse 1", 1},
      {"Kundenkartei \xC4", "Kundenkartei A", 1},
      {"Kundenkartei a", "KUNDENKARTEI A", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompareStrGerman(ShortStr(c.a), ShortStr(c.b)), c.expected) << c.a << " / " << c.b;
  }
}

// Equal bytes in front never change an answer: texts that differ within
// their first eight characters compare as their short forms do, whatever
// equal beginning (with sharp s, accents and carets in it) they share. And a
// text with one character changed compares as the two characters do when
// they alone decide (they fold apart and neither is a sharp s), wherever in
// a long text the change is.
TEST_F(CollationTest, EqualBeginningsLeaveTheAnswer) {
  const std::string alphabet = "aAbB09 ^\xDF\xE4\xC4\xFC\xDC\x8Azs";
  std::mt19937 rng(8484);
  auto text = [&](size_t most) {
    std::string s(rng() % (most + 1), ' ');
    for (char& c : s) c = alphabet[rng() % alphabet.size()];
    return s;
  };
  for (int i = 0; i < 20000; ++i) {
    std::string a = text(7), b = text(7), front = text(20);
    for (bool folded : {true, false}) {
      auto compare = folded ? CompareStrGerman : CompareStrGermanExactCase;
      ASSERT_EQ(compare(ShortStr(front + a), ShortStr(front + b)), compare(ShortStr(a), ShortStr(b)))
          << front << "|" << a << " / " << front << "|" << b << (folded ? "" : " exact case");
    }
    std::string t = text(30), u = t;
    if (t.empty()) continue;
    size_t at = rng() % t.size();
    u[at] = alphabet[rng() % alphabet.size()];
    int alone = CompareStrGerman(ShortStr(t.substr(at, 1)), ShortStr(u.substr(at, 1)));
    if (alone != 0 && t[at] != '\xDF' && u[at] != '\xDF') {
      ASSERT_EQ(CompareStrGerman(ShortStr(t), ShortStr(u)), alone) << t << " / " << u;
    }
  }
}

TEST_F(CollationTest, ExactCase) {
  EXPECT_EQ(CompareStrGermanExactCase(ShortStr("abc"), ShortStr("ABC")), 1);
  EXPECT_EQ(CompareStrGermanExactCase(ShortStr("ABC"), ShortStr("abc")), -1);
  EXPECT_EQ(CompareStrGermanExactCase(ShortStr("\xE4" "b"),
                                      ShortStr("ab")),
            1);  // still folded
  EXPECT_EQ(CompareStrGermanExactCase(ShortStr("\xE4" "b"),
                                      ShortStr("Ab")),
            1);
  EXPECT_EQ(CompareStrGermanExactCase(ShortStr("abc"), ShortStr("abc")), 0);
}

TEST_F(CollationTest, GermanOrderOfAList) {
  std::vector<std::string> words = {"Zebra",
                                    "\xC4" "pfel",
                                    "Apfel",
                                    "Stra\xDF" "e",
                                    "Strasse",
                                    "\xFC" "ber",
                                    "Ufer",
                                    "apfel",
                                    "Bach"};
  std::stable_sort(words.begin(), words.end(), [](const std::string& a, const std::string& b) {
    return CompareStrGerman(ShortStr(a), ShortStr(b)) < 0;
  });
  std::vector<std::string> expected = {"Apfel",
                                       "apfel",
                                       "\xC4" "pfel",
                                       "Bach",
                                       "Strasse",
                                       "Stra\xDF" "e",
                                       "\xFC" "ber",
                                       "Ufer",
                                       "Zebra"};
  EXPECT_EQ(words, expected);
}

TEST_F(CollationTest, CaseMapping) {
  struct Case {
    uint8_t c, upper, lower;
  } cases[] = {
      {'a', 'A', 'a'},    {'Z', 'Z', 'z'},    {0xE4, 0xC4, 0xE4}, {0xC4, 0xC4, 0xE4},
      {0xDF, 0xDF, 0xDF}, {0xFF, 0x9F, 0xFF}, {0x9F, 0x9F, 0xFF}, {0xF7, 0xF7, 0xF7},
      {0xD7, 0xD7, 0xD7}, {0xFE, 0xDE, 0xFE}, {'1', '1', '1'},    {0x9A, 0x9A, 0x9A},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UpperCharGerman(c.c), c.upper) << int(c.c);
    EXPECT_EQ(LowerCharGerman(c.c), c.lower) << int(c.c);
  }
  ShortStr s(
      "Gr\xF6\xDF" "e \xFF");
  UpperStrGerman(s);
  EXPECT_EQ(s,
            "GR\xD6\xDF" "E \x9F");
  LowerStrGerman(s);
  EXPECT_EQ(s,
            "gr\xF6\xDF" "e \xFF");
}

TEST_F(CollationTest, OemAnsiInPlace) {
  ShortStr s("M\xFCller");
  AnsiToOemStr(s);
  EXPECT_EQ(s, "M\x81ller");
  OemToAnsiStr(s);
  EXPECT_EQ(s, "M\xFCller");
}

TEST_F(CollationTest, Transliteration) {
  ShortStr s(
      "Gr\xF6\xDF" "e-Ma\xDF");
  TransliterateUmlauts(s);
  EXPECT_EQ(s, "GrOESSeMaS");
  ShortStr t("\xC4\xD6\xDC");
  TransliterateUmlauts(t);
  EXPECT_EQ(t, "AEOEUE");
  EXPECT_EQ(TransliterateChar('-'), "");
  EXPECT_EQ(TransliterateChar('x'), "x");
  EXPECT_TRUE(CharInFirst20('t', ShortStr("0123456789012345678t")));
  EXPECT_FALSE(CharInFirst20('t', ShortStr("01234567890123456789t")));
}

TEST_F(CollationTest, Wildcards) {
  struct Case {
    const char* text;
    const char* pattern;
    bool match;
  } cases[] = {
      {"Meier", "m?i*", true},
      {"", "*", true},
      {"", "?", false},
      {"", "", true},
      {"abc", "", true},
      {"M\xE4ier", "Ma*", false},    // no accent folding
      {"M\xE4ier", "M\xC4*", true},  // but upper-casing
      {"ab", "ab*", true},
      {"a", "a**", false},  // two pattern characters left
      {"abc", "a*c", true},
      {"abc", "a*b", false},
      {"abc", "*b*", true},
      {"abc", "???", true},
      {"abc", "??", false},
      {"abc", "????", false},
      {"KUNDEN.DAT", "*.dat", true},
      {"KUNDEN.DAT", "*.da", false},
      {"aXbXc", "*X*X*", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WildcardMatch(ShortStr(c.text), ShortStr(c.pattern)), c.match)
        << c.text << " ~ " << c.pattern;
    EXPECT_EQ(WildcardMatchFullText(ShortStr(c.text), ShortStr(c.pattern)), c.match);
  }
}

TEST_F(CollationTest, WildcardWithManyStarsStaysFast) {
  // Without memoising, this pattern takes exponential time to fail.
  ShortStr text(std::string(200, 'a'));
  ShortStr pattern(std::string(50, '*') + std::string(20, 'a') + "b");
  EXPECT_FALSE(WildcardMatch(text, pattern));
  std::string p;
  for (int k = 0; k < 60; ++k) p += "*a";
  EXPECT_TRUE(WildcardMatch(ShortStr(std::string(100, 'a')), ShortStr(p)));
  EXPECT_FALSE(WildcardMatch(ShortStr(std::string(59, 'a')), ShortStr(p)));
}

}  // namespace
}  // namespace zem
// clang-format on
