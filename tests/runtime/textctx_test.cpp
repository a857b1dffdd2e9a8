// The text context: cells, the cursor that only moves on, alignment, OEM
// output, indentation, and a wrapped text continued over two pages against a
// golden file.
#include "runtime/reports/textctx.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "picbytes.h"
#include "runtime/datasource/fmttext.h"
#include "runtime/krlib/win/krdc.h"
#include "uitest.h"

namespace cvn {
namespace {

using test::MemStream;

// Copies the stream's bytes unchanged, so line ends, form feeds and OEM bytes are compared exactly
// as written.
std::string Text(MemStream& stream) {
  test::Bytes bytes = stream.Contents();
  return std::string(bytes.begin(), bytes.end());
}

TEST(TextContextTest, CursorAndAlignment) {
  struct Step {
    unsigned align;
    int32_t x, y;
    const char* text;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::string expected;
  };
  // The default cell is 16 wide and 42 high, so x 160 means ten blanks and y 84 two line ends.
  // Right-aligned at 800, which is cell 50, five characters leave 45 blanks. Centred there they
  // leave 48, where 47.5 would be exact.
  const Case cases[] = {
      {"third line after ten blanks", {{0, 160, 84, "abc"}}, "\r\n\r\n          abc"},
      {"left of the cursor: next line",
       {{0, 160, 0, "abc"}, {0, 170, 0, "d"}},
       "          abc\r\n          d"},
      {"above the cursor: next line", {{0, 0, 84, "a"}, {0, 0, 0, "b"}}, "\r\n\r\na\r\nb"},
      {"on along the line", {{0, 0, 0, "ab"}, {0, 64, 10, "c"}}, "ab  c"},
      {"right-aligned", {{2, 800, 0, "abcde"}}, std::string(45, ' ') + "abcde"},
      {"centred", {{6, 800, 0, "abcde"}}, std::string(48, ' ') + "abcde"},
      {"empty text moves nothing", {{0, 800, 84, ""}, {0, 16, 0, "x"}}, " x"},
  };
  // Each case gets its own stream and context, because the cursor carries over from one TextOut to
  // the next and would shift the following case.
  for (const Case& c : cases) {
    MemStream out;
    TTextualContext context("seite", &out, false);
    context.BeginPage();
    for (const Step& s : c.steps) {
      context.SetTextAlign(s.align);
      context.MoveTo(s.x, s.y);
      context.TextOut(s.text, -1);
    }
    context.EndPage();
    EXPECT_EQ(Text(out), c.expected) << c.name;
  }
}

TEST(TextContextTest, MeasuringAndMetrics) {
  MemStream out;
  TTextualContext context("seite", &out, false);
  EXPECT_EQ(context.GetTextExtent("abc", -1).cx, 48);
  EXPECT_EQ(context.GetTextExtent("abc", -1).cy, 42);
  EXPECT_EQ(context.GetTextExtent("abcdef", 2).cx, 32);
  // The tab counts as one cell here: three characters of 16 make 48.
  EXPECT_EQ(context.GetTabbedTextExtent("a\tb", -1, 0, nullptr).cx, 48);
  EXPECT_EQ(context.GetLineHeight(), 42);
  zem::ui::TextMetrics tm;
  // Set to a value that can't be right, to show that GetTextMetrics writes the ascent as 0 and
  // doesn't just leave it alone.
  tm.tmAscent = 99;
  ASSERT_TRUE(context.GetTextMetrics(tm));
  EXPECT_EQ(tm.tmHeight, 42);
  EXPECT_EQ(tm.tmAveCharWidth, 16);
  EXPECT_EQ(tm.tmMaxCharWidth, 16);
  EXPECT_EQ(tm.tmAscent, 0);
  // Each call hands out a new object that the caller deletes. If both were the same object, the
  // two owners would delete it twice.
  std::unique_ptr<TkrDC> a(context.GetDC()), b(context.GetDC());
  EXPECT_NE(a.get(), b.get());
  EXPECT_EQ(a->OutputDC, nullptr);

  context.SetCharCell(10, 20);
  context.SetCharCell(0, 0);  // ignored
  // The cell is still 10 by 20, so x 100 gives ten blanks and y 40 two line ends.
  context.MoveTo(100, 40);
  context.TextOut("x", 1);
  EXPECT_EQ(Text(out), "\r\n\r\n          x");
}

TEST(TextContextTest, IndentedWriting) {
  MemStream out;
  TTextualContext context("seite", &out, true);
  // Two levels give four blanks. They are written only at the start of a line, so the ">" that
  // follows "<B" gets none.
  context.Indent = 2;
  context.WriteLine("<A>", -1);
  context.Write("<B", -1);
  context.Write(">", 1);
  context.WriteLine("", 0);
  context.Indent = 0;
  context.WriteText("\xE4", -1);  // converted, unlike Write
  EXPECT_EQ(Text(out), "    <A>\r\n    <B>\r\n\x84");
  // Two WriteLine calls ended two lines, and the one character written since then puts the cursor
  // one cell of 16 along.
  EXPECT_EQ(context.CurrentLine, 2);
  EXPECT_EQ(context.CursorX, 16);
}

TEST(TextContextTest, OemFileConvertsBack) {
  test::TempDir dir;
  std::string path = dir.File("dos.txt");
  {
    TkrFileStream file(path.c_str(), TkrFileStream::kCreate);
    TTextualContext context("seite", &file, true);
    context.MoveTo(0, 42);
    // The literal is split because "e" is a hex digit and would otherwise be read as part of the
    // escape \xDF.
    context.TextOut(
        "Gr\xFC\xDF"
        "e \xE4",
        -1);
  }
  // The stream is closed at the end of the block above, so the file is complete before it is read
  // back.
  EXPECT_EQ(test::ReadFile(path),
            "\r\nGr\x81\xE1"
            "e \x84");
  std::string command = "iconv -f CP850 -t UTF-8 '" + path + "' > '" + path + ".utf8'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(test::ReadFile(path + ".utf8"), "\r\nGrüße ä");
}

TEST(TextContextTest, WrappedTextOverTwoPages) {
  const char* paragraphs = "Erster Absatz\r\nZweiter Absatz bricht um\r\nDritter \xE4\r\n";
  MemStream out;
  // Room for two lines of 42 in a rectangle 20 cells wide.
  const TRect rect{160, 84, 160 + 320, 84 + 84};
  int32_t position = 0;
  {
    TTextualContext page("bericht", &out, false);
    page.AddFormat(new TkrFormat());
    page.BeginPage();
    // A line holds 20 cells, so "Zweiter Absatz bricht" with its 21 characters has to break before
    // the last word. With two lines used up the page is full, and position takes the offset of the
    // first character not drawn.
    page.DrawWrappedText(rect, rect.bottom, 0, 0, 0, new TFormattedText(paragraphs, 80), position);
    page.EndPage();
    EXPECT_EQ(page.CurrentFormat, -1);
  }
  EXPECT_EQ(position, 30);  // "Erster Absatz\r\n" and "Zweiter Absatz "
  const char* pageEnd = "\f";
  out.Write(pageEnd, 1);
  {
    // The second page needs a new context, since the cursor of the first can't go back up. The
    // offset 30 is passed in again, so drawing resumes at "bricht um".
    TTextualContext page("bericht", &out, false);
    page.BeginPage();
    page.DrawWrappedText(rect, rect.bottom + 84, 0, 0, 0, new TFormattedText(paragraphs, 80),
                         position);
    page.EndPage();
  }
  // An offset of -1 says that the whole text has been drawn.
  EXPECT_EQ(position, -1);
  std::string golden = test::ReadFile(ZEM_FIXTURES_DIR "/reports/two_pages.txt");
  EXPECT_EQ(Text(out), golden);

  // A single aligned line goes through the same wrapping.
  MemStream line;
  TTextualContext context("x", &line, false);
  context.DrawAlignedText(0, 0, 800, 42, 0, 2, 0, "rechts");
  EXPECT_EQ(Text(line), std::string(50 - 6, ' ') + "rechts");
}

}  // namespace
}  // namespace cvn
