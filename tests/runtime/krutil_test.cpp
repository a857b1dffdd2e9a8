/*
 * Exercises the helpers for colours, names, wildcards, file copying, command lines, text fitting
 * and stack space, mostly by running tables of inputs against expected results. The tests that
 * touch files build their own temporary directories and compare contents as well as return values,
 * since a copy reports either a byte total or a negative code. German texts are written as
 * single-byte characters through hex escapes. The picture copy directory is process-wide state, so
 * its test puts it back to empty at the end.
 */
#include "runtime/krlib/krutil.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "uitest.h"

namespace cvn {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

TEST(KrUtilTest, StandardColoursAndNames) {
  EXPECT_EQ(GetStandardColor(-1), TransparentColor);
  EXPECT_EQ(GetStandardColor(-7), TransparentColor);
  EXPECT_EQ(GetStandardColor(8), 0xC0C0C0u);
  EXPECT_EQ(GetStandardColor(9), 0x0000FFu);  // red is the low byte
  EXPECT_EQ(GetStandardColor(12), 0xFF0000u);
  EXPECT_TRUE(IsTransparentColor(0xFF000000u));
  EXPECT_FALSE(IsTransparentColor(0));

  EXPECT_EQ(IndexOfStandardColor(MakeRgb(192, 192, 192)), 8);
  EXPECT_EQ(IndexOfStandardColor(TransparentColor), -1);
  // Two different negative answers: -1 means transparent, -2 means the colour is not one of the
  // sixteen. Here 1, 2, 3 matches no entry.
  EXPECT_EQ(IndexOfStandardColor(MakeRgb(1, 2, 3)), -2);
  // The round trip also proves that the sixteen colours differ; two equal entries would make one
  // of them come back under the other's index.
  for (int16_t i = 0; i < 16; i++) EXPECT_EQ(IndexOfStandardColor(GetStandardColor(i)), i);

  // The literal for index 1 is split because the b of "braun" is itself a hex digit and would
  // otherwise be read as part of the escape.
  struct Case {
    int16_t index;
    const char* name;
  } names[] = {{8, "Silber"},
               {-2, "Durchsichtig"},
               {-1, "Durchsichtig"},
               {1,
                "Nu\xDF"
                "braun"},
               {15, "Wei\xDF"},
               {0, "Schwarz"},
               {14, "Hellblau"}};
  for (const Case& c : names) EXPECT_STREQ(GetStandardColorName(c.index), c.name) << c.index;
}

TEST(KrUtilTest, ParagraphStyleNames) {
  // The number in the name is not always the index: style 3 gives 3, lists count from index 8 (9
  // gives 2, 11 gives 4), and 12 gives 13.
  struct Case {
    int16_t style;
    const char* name;
  } cases[] = {{0, "Standard"},
               {3,
                "\xDC"
                "berschrift 3"},
               {7,
                "Flie\xDF"
                "text"},
               {9, "Liste 2"},
               {12, "Schrift 13"},
               {1,
                "\xDC"
                "berschrift 1"},
               {11, "Liste 4"}};
  for (const Case& c : cases) {
    char out[64];
    GetParagraphStyleName(c.style, out, 63);
    EXPECT_STREQ(out, c.name) << c.style;
  }
  // Room for four characters and the terminator; the length passed to these functions leaves the
  // terminator out.
  char small[5];
  GetParagraphStyleName(3, small, 4);  // numbered names are bounded too
  EXPECT_STREQ(small,
               "\xDC"
               "ber");
}

TEST(KrUtilTest, Wildcards) {
  // DOS rules apply: "*.*" and "BILD*.*" also match names without a dot, yet "*.bmp" does not
  // match plain "bmp". Case is ignored, for the single-byte umlauts 0xC4 and 0xE4 too.
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.*", "README", true},
      {"*.*", "a.b.c", true},
      {"*.BMP", "bild.bmp", true},
      {"*.BMP", "bild.bmpx", false},
      {"A?C.*", "abc.txt", true},
      {"A?C.*", "abbc.txt", false},
      {"*", "x", true},
      {"BILD*.*", "Bild", true},
      {"*.bmp", "bmp", false},
      {"\xC4*", "\xE4rger.txt", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MatchesWildcard(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST(KrUtilTest, CopyFilesByPattern) {
  TempDir src, dst;
  WriteFile(src.File("a.bmp"), std::string(10, 'a'));
  WriteFile(src.File("B.BMP"), std::string(20, 'b'));
  WriteFile(src.File("c.txt"), "ignored");
  WriteFile(src.File(".hidden.bmp"), "hidden");
  mkdir(src.File("dir.bmp").c_str(), 0755);

  // 10 + 20 bytes: the upper-case name matches, while the hidden file and the directory are left
  // out although their names end in .bmp.
  EXPECT_EQ(CopyFilesByPattern(dst.path().c_str(), (src.path() + "/*.bmp").c_str()), 30);
  EXPECT_EQ(ReadFile(dst.File("a.bmp")), ReadFile(src.File("a.bmp")));
  EXPECT_EQ(ReadFile(dst.File("B.BMP")), ReadFile(src.File("B.BMP")));
  EXPECT_EQ(ReadFile(dst.File(".hidden.bmp")), "");
  EXPECT_EQ(ReadFile(dst.File("c.txt")), "");

  // Small files make progress, large ones are copied in chunks.
  TempDir small;
  WriteFile(small.File("x.pcx"), "abc");
  std::string big(100000, 0);
  // The byte values repeat every 256 positions, so a chunk written at a wrong offset shows up
  // unless it is off by a multiple of 256.
  for (size_t i = 0; i < big.size(); i++) big[i] = char(i * 7);
  WriteFile(small.File("y.pcx"), big);
  EXPECT_EQ(CopyFilesByPattern((dst.path() + "/").c_str(), (small.path() + "/*.*").c_str()),
            100003);
  EXPECT_EQ(ReadFile(dst.File("x.pcx")), "abc");
  EXPECT_EQ(ReadFile(dst.File("y.pcx")), big);

  EXPECT_EQ(CopyFilesByPattern(dst.path().c_str(), (src.path() + "/*.gif").c_str()), -1);
  WriteFile(small.File("empty.gif"), "");
  // The pattern matches a file this time, but nothing was copied in bytes, and the result is the
  // same -1 as for no match.
  EXPECT_EQ(CopyFilesByPattern(dst.path().c_str(), (small.path() + "/*.gif").c_str()), -1);
}

TEST(KrUtilTest, CopyFilesByPatternStopsAtAnUnwritableTarget) {
  TempDir src, dst;
  WriteFile(src.File("a.bmp"), std::string(10, 'a'));
  WriteFile(src.File("b.bmp"), std::string(20, 'b'));
  mkdir(dst.File("b.bmp").c_str(), 0755);  // the second target cannot be created
  EXPECT_EQ(CopyFilesByPattern(dst.path().c_str(), (src.path() + "/*.bmp").c_str()), -3);
  // Needs a.bmp to be handled before b.bmp. The failure replaces the byte total with -3 but does
  // not undo the copy already made.
  EXPECT_EQ(ReadFile(dst.File("a.bmp")), std::string(10, 'a'));
}

TEST(KrUtilTest, CopyFilesOntoThemselvesKeepsThem) {
  TempDir dir;
  WriteFile(dir.File("a.bmp"), "picture");
  // Source and target are the same file, so opening the target for writing first would empty it.
  // The full length is still reported.
  EXPECT_EQ(CopyFilesByPattern(dir.path().c_str(), (dir.path() + "/*.bmp").c_str()), 7);
  EXPECT_EQ(ReadFile(dir.File("a.bmp")), "picture");
}

TEST(KrUtilTest, FileExistsByPattern) {
  TempDir dir;
  WriteFile(dir.File("Kunden.DAT"), "x");
  WriteFile(dir.File(".versteckt"), "x");
  mkdir(dir.File("ordner").c_str(), 0755);
  EXPECT_TRUE(FileExistsByPattern((dir.path() + "/KUNDEN.dat").c_str()));
  EXPECT_TRUE(FileExistsByPattern((dir.path() + "/*.dat").c_str()));
  EXPECT_FALSE(FileExistsByPattern((dir.path() + "/*.idx").c_str()));
  EXPECT_FALSE(FileExistsByPattern((dir.path() + "/ordner").c_str()));
  EXPECT_FALSE(FileExistsByPattern((dir.path() + "/.versteckt").c_str()));
}

TEST(KrUtilTest, SplitCommandLine) {
  // Backslashes count as escapes just before a quote: three and a quote give one backslash and a
  // literal quote, two give one backslash and open a quoted part. Elsewhere they stay as they are.
  // An empty pair of quotes is an argument, an empty line has none.
  struct Case {
    const char* line;
    std::vector<std::string> args;
  } cases[] = {
      {"/bin/sleep 1", {"/bin/sleep", "1"}},
      {"  prog  a\tb  ", {"prog", "a", "b"}},
      {"\"C:\\Program Files\\x.exe\" \"a b\" c", {"C:\\Program Files\\x.exe", "a b", "c"}},
      {"p a\\\\\\\"b", {"p", "a\\\"b"}},
      {"p a\\\\\"b c\"", {"p", "a\\b c"}},
      {"p C:\\dir\\ x", {"p", "C:\\dir\\", "x"}},
      {"p \"say \"\"hi\"\"\"", {"p", "say \"hi\""}},
      {"p \"\"", {"p", ""}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.args) << c.line;
}

// Every character is ten units wide.
class FixedMeasure : public TextMeasure {
 public:
  // The dots take 30 units: in 40 one letter of "Kunden" remains, in 80 five letters of
  // "Kundennummer". Widths below 30 still give the three dots.
  int32_t TextWidth(const char*, int length) const override { return length * 10; }
};

TEST(KrUtilTest, FitTextWithEllipsis) {
  struct Case {
    const char* text;
    int32_t width;
    const char* expected;
  } cases[] = {
      {"Kurz", 40, "Kurz"},        {"Kunden", 60, "Kunden"},
      {"Kunden", 40, "K..."},      {"Kundennummer", 80, "Kunde..."},
      {"Kundennummer", 20, "..."}, {"Kundennummer", 0, "..."},
  };
  for (const Case& c : cases) {
    char text[32];
    std::strcpy(text, c.text);
    FitTextWithEllipsis(FixedMeasure(), text, 31, c.width);
    EXPECT_STREQ(text, c.expected) << c.text << " in " << c.width;
  }
}

// Inlined, the block would belong to the caller's frame and the two measurements could be equal.
// The volatile read after the call adds zero and keeps the block in use while the stack is
// measured.
__attribute__((noinline)) uint32_t FreeStackBelowABlock() {
  volatile char block[64 * 1024];
  block[0] = 1;
  return GetFreeStackSpace() + uint32_t(block[0] - 1);
}

TEST(KrUtilTest, FreeStackSpaceShrinksWithDepth) {
  uint32_t outer = GetFreeStackSpace();
  EXPECT_GT(outer, 20000u);
  uint32_t inner = FreeStackBelowABlock();
  EXPECT_LT(inner, outer);
  EXPECT_GE(outer - inner, 60u * 1024);
}

TEST(KrUtilTest, PictureCopyDirectory) {
  EXPECT_STREQ(GetPictureCopyDirectory(), "");
  SetPictureCopyDirectory("/srv/bilder/");
  EXPECT_STREQ(GetPictureCopyDirectory(), "/srv/bilder/");
  SetPictureCopyDirectory(nullptr);
  EXPECT_STREQ(GetPictureCopyDirectory(), "");
}

}  // namespace
}  // namespace cvn
