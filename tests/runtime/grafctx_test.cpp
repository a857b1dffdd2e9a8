// The graphical context on images (offscreen): frame styles in pixels, text
// clipping and colours, measuring, wrapping with real fonts, pictures.
#include "runtime/reports/win/grafctx.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QRegion>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "picbytes.h"
#include "runtime/datasource/fmttext.h"
#include "uitest.h"
#include "wrapref.h"

namespace cvn {
namespace {

using namespace zem::ui;

// A green that matches none of the colours the tests draw with, so on an RGB page a pixel that
// differs from it counts as ink.
constexpr QRgb kBackground = qRgb(0, 160, 0);

// The resolution matters because SetPageUnits and the fonts depend on it: 11811 dots per metre
// times 0.0254 gives 300 dots per inch. A monochrome page is filled with colour index 0 instead of
// the green, so comparisons with kBackground suit only the RGB pages.
QImage Page(int width, int height, QImage::Format format = QImage::Format_RGB32) {
  QImage image(width, height, format);
  image.setDotsPerMeterX(11811);  // 300 dpi
  image.setDotsPerMeterY(11811);
  image.fill(format == QImage::Format_Mono ? Qt::color0 : QColor(kBackground));
  return image;
}

// Page units: one logical unit is 0.1 mm.
void SetPageUnits(TGraphicalContext& context) {
  // The anisotropic mode comes first because, by the GDI rules, the window and viewport extents
  // can be set freely only in that mode.
  context.SetMapMode(MM_ANISOTROPIC);
  context.SetWindowExt(10, 10);
  // Ten logical units are 1 mm, so this is the number of pixels per millimetre; adding 127, half
  // of 254, rounds to the nearest. At 300 dpi, (3000 + 127) / 254 gives 12, so 10 units become 12
  // pixels.
  int x = (context.GetDeviceCaps(LOGPIXELSX) * 10 + 127) / 254;
  int y = (context.GetDeviceCaps(LOGPIXELSY) * 10 + 127) / 254;
  context.SetViewportExt(x, y);
}

// The result is allocated here and the tests pass it straight to AddFormat without deleting it.
// Following the GDI convention, a negative height is the character height without the internal
// leading.
TkrFormat* Format(const char* face, int height, Colorref color, bool italic = false) {
  TkrFont font(face, height, color);
  font.LogFont.lfItalic = italic;
  return new TkrFormat(0, "Standard", font);
}

// Columns that hold a pixel other than the background; -1 when none.
int RightmostInk(const QImage& image) {
  // Scanning from the right edge makes the first hit the greatest column, so the search can stop
  // there.
  for (int x = image.width() - 1; x >= 0; x--)
    for (int y = 0; y < image.height(); y++)
      if (image.pixel(x, y) != kBackground) return x;
  return -1;
}

// A Colorref keeps red in its lowest byte while a QRgb keeps blue there, so the bytes are swapped:
// 0xFF0000 becomes qRgb(0, 0, 255), which is blue.
QRgb Rgb(Colorref c) {
  return qRgb(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

TEST(GraphicalContextTest, FrameStylesInPixels) {
  constexpr Colorref kBlue = 0xFF0000, kGrey = 0x808080, kWhite = 0xFFFFFF, kBlack = 0;
  // kNone lies outside the 24-bit colours, so it can mark a place where nothing may be drawn
  // without clashing with a real frame colour.
  constexpr Colorref kFace = 0xC0C0C0, kNone = 0xFFFFFFFF;
  struct Case {
    int16_t style;
    Colorref outerFirst, outerSecond, innerFirst, innerSecond;
  };
  // Element (10, 10)-(60, 40) in pixels: the outer frame runs on x 10 and 59,
  // y 10 and 39; the inner one on x 11 and 58, y 11 and 38.
  const Case cases[] = {
      {1, kGrey, kWhite, kNone, kNone},   {2, kWhite, kGrey, kNone, kNone},
      {3, kGrey, kWhite, kGrey, kWhite},  {4, kWhite, kGrey, kWhite, kGrey},
      {5, kBlue, kBlue, kNone, kNone},    {6, kBlue, kBlue, kBlue, kBlue},
      {9, kGrey, kWhite, kBlack, kFace},  {10, kGrey, kWhite, kWhite, kGrey},
      {11, kWhite, kGrey, kGrey, kWhite},
  };
  // Turns kNone into the page's background, so one table row can ask for a line in one place and
  // for untouched ground in another.
  auto expect = [](const QImage& image, int x, int y, Colorref color, const char* where,
                   int style) {
    QRgb wanted = color == kNone ? kBackground : Rgb(color);
    EXPECT_EQ(image.pixel(x, y), wanted) << where << " of style " << style;
  };
  for (const Case& c : cases) {
    QImage image = Page(80, 60);
    DC dc(&image);
    TGraphicalContext context("frame", dc);
    DrawElementBorder(context, {10, 10, 60, 40}, c.style, kBlue, false);
    // The probes sit near the middle of each edge, away from the corners where the two colours of
    // a frame meet. For style 9 the top must be grey at y 10 and black at y 11, the right edge
    // white at x 59 and 0xC0C0C0 at x 58.
    expect(image, 30, 10, c.outerFirst, "outer top", c.style);
    expect(image, 10, 25, c.outerFirst, "outer left", c.style);
    expect(image, 59, 25, c.outerSecond, "outer right", c.style);
    expect(image, 30, 39, c.outerSecond, "outer bottom", c.style);
    expect(image, 30, 11, c.innerFirst, "inner top", c.style);
    expect(image, 11, 25, c.innerFirst, "inner left", c.style);
    expect(image, 58, 25, c.innerSecond, "inner right", c.style);
    expect(image, 30, 38, c.innerSecond, "inner bottom", c.style);
    expect(image, 30, 12, kNone, "inside", c.style);
    // The rectangle's right side is exclusive: x 60 must stay background although the rectangle is
    // given as ending at 60.
    expect(image, 60, 25, kNone, "right of the element", c.style);
  }

  // 7 and 8: bottom lines only; 0: a dotted outline in the colour.
  for (int16_t style : {7, 8}) {
    QImage image = Page(80, 60);
    DC dc(&image);
    TGraphicalContext context("frame", dc);
    DrawElementBorder(context, {10, 10, 60, 40}, style, kBlue, false);
    expect(image, 30, 39, kBlue, "bottom", style);
    // Style 7 draws one line, at y 39; style 8 adds a second one directly above it.
    expect(image, 30, 38, style == 8 ? kBlue : kNone, "second bottom", style);
    expect(image, 30, 10, kNone, "top", style);
    expect(image, 10, 25, kNone, "left", style);
  }
  QImage dotted = Page(80, 60);
  DC dc(&dotted);
  TGraphicalContext context("frame", dc);
  DrawElementBorder(context, {10, 10, 60, 40}, 0, kBlue, false);
  int blue = 0;
  // The row has 49 pixels here. A solid line would colour all of them and a missing one none, so a
  // count between 11 and 39 proves a broken line without fixing the dot pattern.
  for (int x = 10; x < 59; x++) blue += dotted.pixel(x, 10) == Rgb(kBlue);
  EXPECT_GT(blue, 10);
  EXPECT_LT(blue, 40);
}

TEST(GraphicalContextTest, RightAlignedTextShowsItsLastColumn) {
  // Italic glyphs reach past their advance: the clipping one unit to the
  // right keeps the last column at the rectangle's edge.
  auto draw = [](bool clipped) {
    QImage image = Page(200, 60);
    DC dc(&image);
    TGraphicalContext context("text", dc);
    context.AddFormat(Format("Liberation Serif", -40, 0, true));
    context.BeginPage();
    if (clipped) {
      context.DrawAlignedText(20, 5, 120, 55, 0, 2, 0, "fff");
    } else {
      context.SetFormat(0);
      // With TA_RIGHT the reference point is the end of the text's advance, so ink at x 120 or
      // beyond can only come from a glyph that overhangs it.
      context.SetTextAlign(TA_RIGHT);
      context.MoveTo(120, 5);
      context.TextOut("fff", -1);
    }
    context.EndPage();
    return image;
  };
  int unclipped = RightmostInk(draw(false));
  // Without an overhang the clipped drawing would end before the edge by itself and the next check
  // would prove nothing about clipping.
  ASSERT_GE(unclipped, 120) << "the face does not overhang here";
  // Ink must reach column 120, one past the usual last column 119, and go no further.
  EXPECT_EQ(RightmostInk(draw(true)), 120);
}

// A value's lines (ends CR LF, LF or CR) stand one under the other as far
// as the rectangle reaches: a box of one line keeps the further lines out
// (a form's field), a rectangle grown for them shows them all (a page).
TEST(GraphicalContextTest, AValueOfSeveralLinesStaysInsideItsRectangle) {
  auto draw = [](int32_t bottom, int32_t& lineHeight) {
    QImage image = Page(300, 300);
    DC dc(&image);
    TGraphicalContext context("value", dc);
    context.AddFormat(Format("Liberation Sans", -20, 0));
    context.BeginPage();
    context.SetFormat(0);
    // Measured with the format selected, since the height depends on the font. It must be known
    // before the drawing call, which uses it for the rectangle when bottom is negative.
    lineHeight = context.GetLineHeight();
    context.ClearFormat();
    context.DrawAlignedText(10, 10, 290, bottom < 0 ? 10 + 3 * lineHeight : bottom, 0, 0, 0,
                            "Eins\r\nZwei\nDrei");
    context.EndPage();
    return image;
  };
  auto lowestInk = [](const QImage& image) {
    for (int y = image.height() - 1; y >= 0; y--)
      for (int x = 0; x < image.width(); x++)
        if (image.pixel(x, y) != kBackground) return y;
    return -1;
  };
  int32_t lineHeight = 0;
  // The box is 30 units high. The later assertion that a line is higher than 15 ensures that three
  // lines, at least 48 units, could not fit into it.
  int boxed = lowestInk(draw(40, lineHeight));
  ASSERT_GE(boxed, 10);
  EXPECT_LT(boxed, 40);
  int grown = lowestInk(draw(-1, lineHeight));
  ASSERT_GT(lineHeight, 15);
  // The third line starts at 10 + 2 * lineHeight, so ink below that shows it was drawn. With a
  // line height of 24, the lowest ink must lie between 58 and 82.
  EXPECT_GT(grown, 10 + 2 * lineHeight);
  EXPECT_LT(grown, 10 + 3 * lineHeight);
}

TEST(GraphicalContextTest, MeasuringAndFormatColours) {
  QImage image = Page(400, 200);
  DC dc(&image);
  TGraphicalContext context("text", dc);
  SetPageUnits(context);
  context.AddFormat(Format("Liberation Sans", -35, 0x0000FF));
  context.BeginPage();
  context.SetFormat(0);
  TSize blank = context.GetTextExtent(" ", -1);
  EXPECT_GT(blank.cy, 30);
  // Empty and null texts have no width but still the height of a line, with or without tabs, so an
  // empty line keeps its place.
  for (TSize empty : {context.GetTextExtent("", -1), context.GetTextExtent(nullptr, 0),
                      context.GetTabbedTextExtent("", 0, 0, nullptr)}) {
    EXPECT_EQ(empty.cx, 0);
    EXPECT_EQ(empty.cy, blank.cy);
  }
  // The only tab stop is at 100 and "a" is narrower than that, so "b" starts exactly at 100
  // whatever the width of "a".
  int32_t tab = 100;
  EXPECT_EQ(context.GetTabbedTextExtent("a\tb", -1, 1, &tab).cx,
            100 + context.GetTextExtent("b", -1).cx);
  TextMetrics tm;
  ASSERT_TRUE(context.GetTextMetrics(tm));
  EXPECT_EQ(context.GetLineHeight(), tm.tmHeight + tm.tmInternalLeading + tm.tmExternalLeading);
  EXPECT_EQ(context.GetTextColor(), 0x0000FFu);  // selected with the format

  // A monochrome page keeps the text colour.
  QImage mono = Page(100, 100, QImage::Format_Mono);
  DC monoDc(&mono);
  TGraphicalContext monochrome("mono", monoDc);
  EXPECT_EQ(monochrome.GetDeviceCaps(NUMCOLORS), 2);
  monochrome.AddFormat(Format("Liberation Sans", -35, 0x0000FF));
  // Black is set before the format is selected, so a format that applied its own red would be
  // noticed below.
  monochrome.SetTextColor(0);
  monochrome.BeginPage();
  monochrome.SelectFormat(0);
  EXPECT_EQ(monochrome.SelectedFormat, 0);
  EXPECT_EQ(monochrome.GetTextColor(), 0u);
  monochrome.DrawAlignedText(0, 0, 100, 50, 0, 0, 0, "x");
  EXPECT_EQ(monochrome.GetTextColor(), 0u);
  monochrome.EndPage();
  // Ending the page also drops the selected format; -1 means none.
  EXPECT_EQ(monochrome.SelectedFormat, -1);
}

TEST(GraphicalContextTest, WrappedTextContinuesAndStaysInside) {
  QImage image = Page(800, 600);
  DC dc(&image);
  TGraphicalContext context("memo", dc);
  SetPageUnits(context);
  context.AddFormat(Format("Liberation Sans", -35, 0x0000FF));
  context.BeginPage();
  const char* words =
      "Ein Memo mit genug Worten, um in einem schmalen Rechteck auf mehrere Zeilen "
      "umbrochen zu werden.\r\nZweiter Absatz.\r\n";
  const TRect rect{100, 100, 400, 200};
  int32_t position = 0;
  // The position goes in as the offset to start from and comes back as the offset of the first
  // text not yet drawn, or -1 when all is done. Each call gets a newly allocated TFormattedText,
  // which the test does not delete.
  context.DrawWrappedText(rect, 200, 0, 0, 0xFFFFFF, new TFormattedText(words, 80), position);
  ASSERT_GT(position, 0);
  EXPECT_LT(position, int32_t(std::strlen(words)));
  EXPECT_EQ(context.CurrentFormat, -1);

  // Ink in the format's colour, and only inside the rectangle.
  Point topLeft = dc.LPtoDP(Point{100, 100}), bottomRight = dc.LPtoDP(Point{400, 200});
  int red = 0, outside = 0;
  for (int y = 0; y < image.height(); y++)
    for (int x = 0; x < image.width(); x++) {
      QRgb p = image.pixel(x, y);
      if (p == kBackground) continue;
      bool inside = x >= topLeft.x && x < bottomRight.x && y >= topLeft.y && y < bottomRight.y;
      outside += !inside;
      // Smoothed glyph edges blend red with the green ground, so only strongly red pixels count as
      // the format's colour.
      red += qRed(p) > 200 && qGreen(p) < 60 && qBlue(p) < 60;
    }
  EXPECT_EQ(outside, 0);
  EXPECT_GT(red, 50);
  QRegion clip;
  ASSERT_TRUE(dc.GetClipRegion(clip));
  // The clipping to the text rectangle must be undone after drawing, or later output on the page
  // would be cut off.
  EXPECT_EQ(clip, QRegion(0, 0, 30000, 30000));

  // On from the position, into a long rectangle: done.
  context.DrawWrappedText({100, 300, 400, 1000}, 1000, 0, 0, 0, new TFormattedText(words, 80),
                          position);
  // The second rectangle is 700 units high, enough for the rest of the text, so the position
  // reports the end.
  EXPECT_EQ(position, -1);
  context.EndPage();
}

TEST(GraphicalContextTest, BreaksAgreeWithPrefixMeasuring) {
  QImage image = Page(100, 100);
  DC dc(&image);
  TGraphicalContext context("memo", dc);
  SetPageUnits(context);
  context.AddFormat(Format("Liberation Sans", -35, 0));
  context.BeginPage();
  context.SetFormat(0);
  // A fixed seed gives the same texts and widths on each run, so a failing round can be repeated.
  std::mt19937 random(11);
  TFormattedText text(10, 5);
  for (int round = 0; round < 40; round++) {
    std::string s = test::GeneratedText(random, 30);
    int32_t width = 100 + int32_t(random() % 900);
    for (size_t at = 0; at < s.size();) {
      int32_t rest = int32_t(s.size() - at);
      // BreakLine returns how many characters the line takes, and the next line starts after them.
      // The result must be positive, or this loop would not advance.
      int32_t next = text.BreakLine(context, s.data() + at, rest, width);
      ASSERT_EQ(next, test::ReferenceBreak(context, s.data() + at, rest, width))
          << "round " << round << " at " << at;
      at += size_t(next);
    }
  }
  context.EndPage();
}

TEST(GraphicalContextTest, Pictures) {
  // Each row has two pixels in the order blue, green, red, so 0, 0, 255 is red, and two zero bytes
  // that pad the 6 bytes to a multiple of 4.
  test::Bytes bmp =
      test::MakeBmp({.width = 2,
                     .height = 2,
                     .bitCount = 24,
                     .pixels = {0, 0, 255, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0, 255, 0, 0}});
  test::TempDir dir;
  std::string path = dir.File("rot.bmp");
  test::WriteFile(path, std::string(bmp.begin(), bmp.end()));

  QImage image = Page(100, 100);
  DC dc(&image);
  TGraphicalContext context("bild", dc);
  context.DrawPictureFile(10, 10, 30, 30, 2, path.c_str(), "alt");
  EXPECT_EQ(image.pixel(20, 20), qRgb(255, 0, 0));

  test::MemStream stream(bmp);
  context.DrawPictureStream(40, 10, 60, 30, 2, 1, stream, "alt");
  EXPECT_EQ(image.pixel(50, 20), qRgb(255, 0, 0));

  // A missing file or picture draws nothing.
  context.DrawPictureFile(70, 10, 90, 30, 2, dir.File("fehlt.bmp").c_str(), "alt");
  context.DrawPicture(70, 10, 90, 30, 2, nullptr, "alt");
  // This is the centre of the rectangle given to both calls, so neither of them may leave a mark
  // there.
  EXPECT_EQ(image.pixel(80, 20), kBackground);

  // A sound shows its icon at natural size, cut at the rectangle.
  test::MemStream sound(test::Bytes{'R', 'I', 'F', 'F'});
  context.DrawPictureStream(10, 50, 90, 90, 2, 3, sound, "alt");
  bool drawn = false;
  for (int y = 50; y < 90 && !drawn; y++)
    for (int x = 10; x < 90 && !drawn; x++) drawn = image.pixel(x, y) != kBackground;
  EXPECT_TRUE(drawn);
  // Row 95 lies just below the rectangle's bottom at 90, so an icon that was not cut there would
  // show up in it.
  for (int x = 0; x < 100; x++) EXPECT_EQ(image.pixel(x, 95), kBackground) << x;
}

}  // namespace
}  // namespace cvn
