// The HTML writer: font spans, escaping, list items and headings, command
// URLs, flow mode, form controls with hostile record values, the page head,
// picture files next to the output, and the page layout as a table.
#include "runtime/reports/htmlctx.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <filesystem>
#include <memory>
#include <string>

#include "picbytes.h"
#include "platform/paths.h"
#include "platform/ui/clock.h"
#include "runtime/datasource/fmttext.h"
#include "uitest.h"

namespace cvn {
namespace {

using test::MemStream;

std::string Text(MemStream& stream) {
  test::Bytes bytes = stream.Contents();
  return std::string(bytes.begin(), bytes.end());
}

// A format of the paragraph kind: face, size in points, weight, italic.
TkrFormat* MakeFormat(int16_t kind, const char* face, int points, int weight, bool italic = false,
                      Colorref color = 0) {
  // The height is in tenths of a millimetre, 254 to the 72 points of an inch, and negative because
  // LOGFONT reads a negative height as the character height. The integer division cuts: 10 points
  // give 2540 / 72 = 35, so -35, and 14 points give 3556 / 72 = 49, so -49.
  TkrFont font(face, -(points * 254 / 72), color);
  font.LogFont.lfWeight = weight;
  font.LogFont.lfItalic = italic ? 1 : 0;
  return new TkrFormat(kind, "f", font);
}

// The stream stays declared before the context: members are built in that order and destroyed in
// reverse, and the context is given the stream's address.
struct Html {
  MemStream out;
  THTMLContext context{"Kunden", &out, "", 0};
  std::string Written() { return Text(out); }
};

TEST(HtmlContextTest, FontSpansAndStructure) {
  {
    SCOPED_TRACE("Arial 10 points");
    Html h;
    h.context.AddFormat(MakeFormat(12, "Arial", 10, 400));
    h.context.SelectFormat(0);
    // Selecting a format only opens its span; the closing tag waits for the next SelectFormat, so
    // none is expected here. Sizes are relative to 12 points, which the last case shows as +0: 10
    // points give -1, 14 give +1 and 30 give +4.
    EXPECT_EQ(h.Written(), "<FONT FACE=\"Arial,Helvetica,Helv\" SIZE=-1 COLOR=\"#000000\">");
  }
  {
    SCOPED_TRACE("bold, then another format");
    Html h;
    h.context.AddFormat(MakeFormat(12, "Times New Roman", 14, 700));
    // The colour has red in its low byte, so 0x0000FF comes out as #FF0000. Weight 500 gets no
    // bold tag while 700 in the format before does.
    h.context.AddFormat(MakeFormat(12, "Courier New", 30, 500, false, 0x0000FF));
    h.context.SelectFormat(0);
    h.context.SelectFormat(1);
    // Index -1 selects no format: it closes what is still open, here the second span, and opens
    // nothing.
    h.context.SelectFormat(-1);
    EXPECT_EQ(h.Written(),
              "<FONT FACE=\"Times New Roman,Times\" SIZE=+1 COLOR=\"#000000\"><B></B></FONT>"
              "<FONT FACE=\"Courier New,Courier\" SIZE=+4 COLOR=\"#FF0000\"></FONT>");
  }
  {
    SCOPED_TRACE("a list item again starts a new item; a heading again nothing");
    Html h;
    // Kind 8 is a list item and kind 2 a heading of level 2. Selecting the item twice closes its
    // span and starts a second LI inside the same UL; the list itself is closed only when the
    // heading follows. The second selection of the heading writes nothing, so one H2 pair is
    // expected.
    h.context.AddFormat(MakeFormat(8, "Arial", 12, 400));
    h.context.AddFormat(MakeFormat(2, "Arial", 12, 400));
    h.context.SelectFormat(0);
    h.context.SelectFormat(0);
    h.context.SelectFormat(1);
    h.context.SelectFormat(1);
    h.context.SelectFormat(-1);
    const std::string font = "<FONT FACE=\"Arial,Helvetica,Helv\" SIZE=+0 COLOR=\"#000000\">";
    EXPECT_EQ(h.Written(), "\r\n<UL>\r\n<LI>" + font + "</FONT>\r\n<LI>" + font +
                               "</FONT>\r\n</UL>\r\n<H2>" + font + "</FONT></H2>\r\n");
  }
}

TEST(HtmlContextTest, TextIsEscaped) {
  Html h;
  // The input is Latin-1: the bytes E4 and DF must come out as named entities. The line break
  // becomes a BR tag and keeps its CR LF, and format -1 adds no font span around the text.
  h.context.WriteText("a<b & c \"\xE4\xDF\"\r\nx", -1);
  EXPECT_EQ(h.Written(), "a&lt;b &amp; c &quot;&auml;&szlig;&quot;<BR>\r\nx");
}

TEST(HtmlContextTest, CommandUrls) {
  Html h;
  char url[256];
  THTMLContext x("X", &h.out, "", 0);
  // The URL is built ready for an attribute, so its separators are already written as &amp;.
  // Writing it through another escaping step would double them.
  x.MakeCommandUrl("Y", "Z", url, sizeof url);
  EXPECT_STREQ(url, "?obj=X&amp;cmd=Y&amp;Z");
  x.BaseUrl = "/cgi/run";
  x.SessionId = 7;
  x.MakeCommandUrl("Y", "", url, sizeof url);
  EXPECT_STREQ(url, "/cgi/run?obj=X&amp;cmd=Y&amp;sid=7");
  // A buffer of 10 holds nine characters and the terminator, which is just "/cgi/run?"; the rest
  // is cut off and the result still ends properly.
  x.MakeCommandUrl("Y", "", url, 10);
  EXPECT_STREQ(url, "/cgi/run?");
}

TEST(HtmlContextTest, WrappedTextInFlowModeIsWrittenOnceAndDone) {
  Html h;
  h.context.AddFormat(MakeFormat(-1, "Arial", 10, 400));
  auto* text = new TFormattedText(10, 10);
  text->AppendString("eins zwei drei vier fuenf sechs sieben");
  int32_t position = 0;
  // No BeginLayout came before, so the text flows: it is written whole, although the rectangle is
  // only 100 wide and 42 high. The position goes in as the start, 0, and comes back as -1 when
  // nothing is left, which is what ends a caller's loop over several pieces.
  h.context.DrawWrappedText({0, 0, 100, 42}, 42, 0, 0, TransparentColor, text, position);
  EXPECT_EQ(position, -1);
  EXPECT_EQ(h.Written(), "eins zwei drei vier fuenf sechs sieben");
}

// Record values reach attributes and texts escaped; a password never shows.
TEST(HtmlContextTest, FormControlsEscapeRecordValues) {
  // The quote and the angle bracket at the front would end an attribute value and its tag if they
  // were written raw, so one string tests both attributes and plain text.
  const char* hostile = "\"><script>x</script>";
  const std::string escaped = "&quot;&gt;&lt;script&gt;x&lt;/script&gt;";
  Html h;
  const TRect r{0, 0, 400, 50};
  h.context.EditField(r, "feld", -1, hostile, 20, true, false);
  h.context.CheckBox(r, hostile, -1, hostile, true, true);
  // The items are split at commas, so the hostile text must hold none. The selected index counts
  // from 0: 1 marks the second item. The radio group below also takes index 0 for "eins", but the
  // VALUE it writes counts from 1.
  h.context.ListBox(r, "liste", -1, "a,\"><script>x</script>", false, 1, false, true);
  h.context.RadioGroup(r, "wahl \"x\"", -1, "eins,zwei", 0);
  h.context.SetLink(hostile, nullptr);
  h.context.DrawAlignedText(0, 0, 400, 50, -1, 0, TransparentColor, "Verweis");
  h.context.EndLink();
  // The last argument makes this a password field: the length 20 still gives SIZE 22 and MAXLENGTH
  // 20 as for the plain field, but VALUE is left empty.
  h.context.EditField(r, "kennwort", -1, "geheim", 20, true, true);
  const std::string page = h.Written();
  // One search over the whole page covers the controls and the link together; the checks after it
  // pin down how each value was written.
  EXPECT_EQ(page.find("<script>"), std::string::npos) << page;
  EXPECT_NE(
      page.find("<INPUT TYPE=TEXT NAME=\"feld\" SIZE=22 MAXLENGTH=20 VALUE=\"" + escaped + "\">"),
      std::string::npos)
      << page;
  EXPECT_NE(page.find("<INPUT TYPE=CHECKBOX NAME=\"" + escaped + "\" CHECKED> " + escaped),
            std::string::npos);
  EXPECT_NE(page.find("<SELECT NAME=\"liste\" SIZE=\"1\">\r\n<OPTION VALUE=\"a\">a\r\n"
                      "<OPTION VALUE=\"" +
                      escaped + "\" SELECTED>" + escaped + "\r\n</SELECT>"),
            std::string::npos);
  EXPECT_NE(page.find("<INPUT TYPE=RADIO NAME=\"wahl &quot;x&quot;\" VALUE=1 CHECKED>eins"),
            std::string::npos);
  EXPECT_NE(page.find("<A HREF=\"" + escaped + "\">Verweis</A>"), std::string::npos);
  EXPECT_NE(page.find("<INPUT TYPE=PASSWORD NAME=\"kennwort\" SIZE=22 MAXLENGTH=20 VALUE=\"\">"),
            std::string::npos);
  EXPECT_EQ(page.find("geheim"), std::string::npos);
}

TEST(HtmlContextTest, PageHeadAndEnd) {
  // The fixed clock makes the timestamp comment predictable. Day, month, hour and minute are
  // written without leading zeros, so 7 March, 9:05 becomes "3/7/2024 9:5". The clock is reset
  // before the comparison so that later tests do not inherit it.
  zem::ui::SetClock([] { return QDateTime(QDate(2024, 3, 7), QTime(9, 5)); });
  MemStream out;
  THTMLContext context("Kunden & Co", &out, "", 0);
  // Blue is in the high byte and red in the low one: 40, 80 and C0 read from the low end give
  // #4080C0.
  context.SetBackgroundColor(0x00C08040);
  context.BeginPage();
  // The command does not appear in the button itself but in the hidden field "cmd", beside "obj"
  // with the escaped name of the context.
  context.SubmitButton({0, 0, 100, 40}, -1, "OK", false, "Speichern");
  context.EndPage();
  zem::ui::SetClock({});
  EXPECT_EQ(Text(out),
            "<HTML>\r\n<HEAD>\r\n"
            "  <META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=iso-8859-1\">\r\n"
            "  <META NAME=\"GENERATOR\" CONTENT=\"" +
                std::string(kMarkupGenerator) +
                "\">\r\n"
                "  <TITLE>Kunden &amp; Co</TITLE>\r\n"
                "  <!--Timestamp: 3/7/2024 9:5-->\r\n"
                "</HEAD>\r\n"
                "<BODY BGCOLOR=\"#4080C0\"><FORM METHOD=\"POST\">\r\n"
                "<INPUT TYPE=SUBMIT VALUE=\"OK\"><INPUT TYPE=HIDDEN NAME=\"obj\" VALUE=\"Kunden "
                "&amp; Co\">\r\n"
                "<INPUT TYPE=HIDDEN NAME=\"cmd\" VALUE=\"Speichern\">\r\n"
                "</FORM></BODY>\r\n</HTML>");
}

// Pictures: a file reachable from the output is named relative to it (its
// case kept), one on a drive without mapping is copied next to the output;
// streams become numbered files; from the 100th picture of a page on no
// file is written and the alternative text stands in.
TEST(HtmlContextTest, PicturesNextToTheOutput) {
  test::TempDir dir;
  std::filesystem::create_directories(dir.File("Bilder"));
  test::WriteFile(dir.File("Bilder/Logo.gif"), "GIF89a");
  // P: now stands for the test folder, so the second picture below is the same file as the first
  // and gets the same relative name. Without an alternative text its file name is used. Q: is not
  // mapped here.
  zem::platform::SetDriveMapping('P', dir.path());
  MemStream out;
  // Numbered pictures take three letters of the output's name, the page and the counter, two
  // digits each: LIST.HTM on page 2 gives LIS0201.GIF, then LIS0202.GIF. The two pictures
  // reachable by a relative name use up no number.
  THTMLContext context("Seite", &out, dir.File("LIST.HTM").c_str(), 2);
  context.DrawPictureFile(0, 0, 100, 100, 0, dir.File("Bilder/Logo.gif").c_str(), "Logo");
  context.DrawPictureFile(0, 0, 100, 100, 0, "P:\\Bilder\\Logo.gif", nullptr);
  context.DrawPictureFile(0, 0, 100, 100, 0, "Q:\\FREMD\\BILD.GIF", "fremd");
  test::MemStream picture;
  picture.Write("GIF89a-stream", 13);
  // Writing leaves the position behind the last of the 13 bytes; without the rewind there would be
  // nothing left to read.
  picture.Seek(0);
  context.DrawPictureStream(0, 0, 100, 100, 0, 5, picture, "Strom");
  zem::platform::ClearDriveMappings();
  EXPECT_EQ(Text(out),
            "<IMG ALIGN=TOP SRC=\"Bilder/Logo.gif\" ALT=\"Logo\">"
            "<IMG ALIGN=TOP SRC=\"Bilder/Logo.gif\" ALT=\"Logo.gif\">"
            "<IMG ALIGN=TOP SRC=\"LIS0201.GIF\" ALT=\"fremd\">"
            "<IMG ALIGN=TOP SRC=\"LIS0202.GIF\" ALT=\"Strom\">");
  EXPECT_EQ(test::ReadFile(dir.File("LIS0202.GIF")), "GIF89a-stream");

  // The background picture is named like any other.
  MemStream page;
  THTMLContext background("Seite", &page, dir.File("LIST.HTM").c_str(), 0);
  background.SetBackgroundPicture(dir.File("Bilder/Logo.gif").c_str());
  background.BeginPage();
  EXPECT_NE(Text(page).find("<BODY BGCOLOR=\"#FFFFFF\" BACKGROUND=\"Bilder/Logo.gif\">"),
            std::string::npos);

  MemStream more;
  THTMLContext full("Seite", &more, dir.File("LIST.HTM").c_str(), 3);
  // The counter is raised before use: 98 leads to LIS0399.GIF, and the next picture would be
  // number 100, which no longer fits two digits, so only its alternative text is written.
  full.PictureCounter = 98;
  for (const char* alternative : {"neunundneunzig", "hundert"}) {
    picture.Seek(0);
    full.DrawPictureStream(0, 0, 100, 100, 0, 5, picture, alternative);
  }
  EXPECT_EQ(Text(more), "<IMG ALIGN=TOP SRC=\"LIS0399.GIF\" ALT=\"neunundneunzig\">hundert");
  EXPECT_FALSE(std::filesystem::exists(dir.File("LIS03100.GIF")));
}

// The layout of boxes as a table.
struct LayoutCase {
  const char* name;
  std::vector<TRect> boxes;
  std::vector<std::string> rows;  // the cells of each row after the spacer cell
};

// Builds the cell that fixes the width of one column in the table's first row, where the spacer
// picture is 2 pixels high.
std::string Spacer(int width) {
  return "<TD WIDTH=" + std::to_string(width) + "><IMG WIDTH=" + std::to_string(width) +
         " HEIGHT=2 BORDER=0 SRC=\"SPACER.GIF\"></TD>";
}

TEST(HtmlContextTest, PageLayout) {
  {
    SCOPED_TRACE("no boxes");
    Html h;
    h.context.BeginLayout({0, 0});
    h.context.EndLayout();
    EXPECT_EQ(h.Written(), "");
  }
  {
    SCOPED_TRACE("one box");
    Html h;
    h.context.BeginLayout({0, 0});
    // Layout units become pixels at 2 to 5, so 100 x 50 gives 40 x 20. Alignment 1 is centred, and
    // the colour 0x00FFFF turns into #FFFF00. Nothing may be written yet, because rows and columns
    // are known only once EndLayout has seen the boxes.
    h.context.DrawAlignedText(0, 0, 100, 50, -1, 1, 0x00FFFF, "A");
    EXPECT_EQ(h.Written(), "");
    h.context.EndLayout();
    EXPECT_EQ(
        h.Written(),
        "<TABLE WIDTH=1 HEIGHT=1 BORDER=0 CELLPADDING=0 CELLSPACING=0>\r\n"
        "  <TR>\r\n"
        "    <TD WIDTH=2 HEIGHT=2><IMG WIDTH=2 HEIGHT=2 BORDER=0 SRC=\"SPACER.GIF\"></TD>\r\n"
        "    " +
            Spacer(40) +
            "\r\n"
            "  </TR>\r\n"
            "  <TR>\r\n"
            "    <TD WIDTH=2 HEIGHT=20><IMG WIDTH=2 HEIGHT=20 BORDER=0 SRC=\"SPACER.GIF\"></TD>\r\n"
            "    <TD WIDTH=40 HEIGHT=20 COLSPAN=1 ROWSPAN=1 ALIGN=CENTER VALIGN=TOP "
            "BGCOLOR=\"#FFFF00\">\r\n"
            "    A</TD>\r\n"
            "  </TR>\r\n"
            "</TABLE>\r\n");
  }
  {
    SCOPED_TRACE("overlap keeps the first; empty cells joined");
    Html h;
    h.context.ImageDirectory = "bilder/";
    h.context.BeginLayout({0, 0});
    // Pixels: A 0..40 x 0..20, B 20..60 x 10..30, C 100..120 x 0..10.
    h.context.DrawAlignedText(0, 0, 100, 50, -1, 0, TransparentColor, "A");
    h.context.DrawAlignedText(50, 25, 150, 75, -1, 2, TransparentColor, "B");
    h.context.DrawAlignedText(250, 0, 300, 25, -1, 0, TransparentColor, "C");
    h.context.EndLayout();
    std::string page = h.Written();
    // Columns 0, 20, 40, 60, 100, 120; rows 0, 10, 20, 30.
    EXPECT_NE(page.find("SRC=\"bilder/SPACER.GIF\""), std::string::npos);
    std::vector<std::string> cells;
    // The three content rows are each 10 pixels high, so each starts with a spacer cell of that
    // height. The top row of spacers has height 2 and is not matched.
    for (size_t at = page.find("<TD WIDTH=2 HEIGHT=10"); at != std::string::npos;) {
      size_t end = page.find("</TR>", at);
      cells.push_back(page.substr(at, end - at));
      at = page.find("<TD WIDTH=2 HEIGHT=10", end);
    }
    ASSERT_EQ(cells.size(), 3u);
    // A covers columns 0..20 and 20..40 and rows 0..10 and 10..20, hence two of each.
    EXPECT_NE(cells[0].find("<TD WIDTH=40 HEIGHT=20 COLSPAN=2 ROWSPAN=2 ALIGN=LEFT VALIGN=TOP>"),
              std::string::npos);
    // Between A and C lie the empty columns 40..60 and 60..100, joined into one cell of COLSPAN 2
    // before C's 20 pixels.
    EXPECT_NE(cells[0].find("<TD COLSPAN=2></TD>\r\n    <TD WIDTH=20 HEIGHT=10 COLSPAN=1 "
                            "ROWSPAN=1 ALIGN=LEFT VALIGN=TOP>"),
              std::string::npos)
        << cells[0];
    // Row 10..20: B's corner lies inside A, so B starts no cell there; the
    // cell right of A is B's, then empty cells.
    EXPECT_EQ(cells[1].find("ALIGN="), std::string::npos) << cells[1];
    // Right of B's column 40..60 the empty columns 60..100 and 100..120 are joined, as C ends at
    // row 10.
    EXPECT_NE(cells[1].find("<TD COLSPAN=2></TD>"), std::string::npos) << cells[1];
    // Row 20..30: B's part below A is its own, but B starts elsewhere.
    EXPECT_NE(cells[2].find("<TD COLSPAN=1></TD>"), std::string::npos) << cells[2];
    EXPECT_EQ(cells[2].find("ALIGN="), std::string::npos) << cells[2];
  }
}

}  // namespace
}  // namespace cvn
