// The plain-text model: line bookkeeping, positions, search and range edits,
// breaking and wrapping (checked against a literal prefix-measuring break and
// over generated texts), drawing with continuation, and the stream forms.
#include "runtime/datasource/fmttext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "picbytes.h"
#include "runtime/reports/textctx.h"
#include "wrapref.h"

namespace cvn {
namespace {

using test::GeneratedText;
using test::MemStream;
using test::ReferenceBreak;

// Measures in cells of 10 x 40 and records what is drawn.
class CellContext : public TTextualContext {
 public:
  // Fixed cells make the expected breaks simple arithmetic: a width of 105 holds ten characters,
  // since 100 fits and 110 does not.
  CellContext() : TTextualContext("cells", nullptr, false) { SetCharCell(10, 40); }
  bool TextOut(const char* text, int32_t length) override {
    drawn.push_back({Position, std::string(text, size_t(length))});
    return true;
  }
  void LineBreak() override { drawn.push_back({Position, "<br>"}); }

  struct Out {
    TPoint at;
    std::string text;
  };
  std::vector<Out> drawn;
};

// The lines keep their own CR LF, so joining them gives the whole text again. Comparing that with
// the source shows whether wrapping lost or added a character.
std::string Joined(const TFormattedText& text) {
  std::string all;
  for (int32_t i = 0; i < text.GetLineCount(); i++) all += text.GetLine(i)->Text;
  return all;
}

std::vector<std::string> Lines(const TFormattedText& text) {
  std::vector<std::string> lines;
  for (int32_t i = 0; i < text.GetLineCount(); i++) lines.push_back(text.GetLine(i)->Text);
  return lines;
}

TEST(FormattedTextTest, FreshTextLinesAndBottoms) {
  TFormattedText text(10, 5);
  ASSERT_EQ(text.GetLineCount(), 1);
  EXPECT_EQ(text.GetLineHeight(0), 40);
  EXPECT_EQ(text.GetLength(), 0);

  // -1 appends behind the last line, 0 inserts before the first. Bottoms add up the heights from
  // the top: 5, then 5 + 40 = 45, then 45 + 30 = 75.
  text.InsertLine(-1, new TFormattedLine("ab\r\n", 30));
  text.InsertLine(0, new TFormattedLine("x", 5));
  EXPECT_EQ(Lines(text), (std::vector<std::string>{"x", "", "ab\r\n"}));
  EXPECT_EQ(text.GetLine(0)->Bottom, 5);
  EXPECT_EQ(text.GetLine(1)->Bottom, 45);
  EXPECT_EQ(text.GetLine(2)->Bottom, 75);
  // Taking out a line moves the ones below up by its height, here 75 - 40 = 35. The length counts
  // CR and LF too: 1 for "x" and 4 for "ab" with its line end.
  text.DeleteLine(1);
  EXPECT_EQ(text.GetLine(1)->Bottom, 35);
  EXPECT_EQ(text.GetLength(), 5);

  // Clear keeps the first line's height.
  text.Clear();
  ASSERT_EQ(text.GetLineCount(), 1);
  EXPECT_EQ(text.GetLineHeight(0), 5);
  EXPECT_EQ(text.GetLine(0)->Text, "");
}

TEST(FormattedTextTest, TooManyLinesRaises) {
  // The first argument is the most lines the text may hold. A new text has one already, so "a"
  // fills it and "b" raises, leaving the count at 2.
  TFormattedText text(2, 0);
  text.InsertLine(-1, new TFormattedLine("a", 1));
  try {
    text.InsertLine(-1, new TFormattedLine("b", 1));
    FAIL() << "no exception";
  } catch (const XFormattedText& e) {
    EXPECT_STREQ(e.what(), "Text too big for the editor.");
  }
  EXPECT_EQ(text.GetLineCount(), 2);
}

TEST(FormattedTextTest, PositionsAtTheEnds) {
  TFormattedText text(10, 5);
  text.Clear();
  text.InsertLine(0, new TFormattedLine("ab\r\n", 10));
  // Lines: "ab\r\n", "".
  struct Case {
    TTextPos from;
    bool next;  // else PrevPos
    bool moved;
    TTextPos to;
  };
  const Case cases[] = {
      {{0, 0}, true, true, {1, 0}},   {{4, 0}, true, true, {0, 1}},  {{0, 1}, true, false, {0, 1}},
      {{0, 0}, false, false, {0, 0}}, {{0, 1}, false, true, {3, 0}}, {{2, 0}, false, true, {1, 0}},
  };
  for (const Case& c : cases) {
    TTextPos pos = c.from;
    bool moved = c.next ? text.NextPos(pos) : text.PrevPos(pos);
    EXPECT_EQ(moved, c.moved) << c.from.Col << "," << c.from.Line << " next=" << c.next;
    EXPECT_EQ(pos, c.to) << c.from.Col << "," << c.from.Line << " next=" << c.next;
  }
  EXPECT_EQ(text.GetCharAt({1, 0}), 'b');
  EXPECT_EQ(text.GetCharAt({4, 0}), '\0');
  EXPECT_EQ(text.GetCharAt({0, 7}), '\0');
}

TEST(FormattedTextTest, FindCopyDeleteSplitAndAppend) {
  TFormattedText text(10, 5);
  text.InsertLine(0, new TFormattedLine("Der Hund\r\n", 10));
  text.InsertLine(1, new TFormattedLine("und die Katze\r\n", 10));
  // Lines: "Der Hund\r\n", "und die Katze\r\n", "".
  struct FindCase {
    const char* what;
    TTextPos from;
    bool ignoreCase, backwards, found;
    TTextPos at;
  };
  const FindCase finds[] = {
      {"und", {0, 0}, false, false, true, {5, 0}},   {"und", {6, 0}, false, false, true, {0, 1}},
      {"UND", {0, 0}, false, false, false, {0, 0}},  {"UND", {0, 0}, true, false, true, {5, 0}},
      {"und", {3, 1}, false, true, true, {0, 1}},    {"und", {2, 1}, false, true, true, {5, 0}},
      {"Katze", {0, 0}, false, true, false, {0, 0}},
  };
  for (const FindCase& f : finds) {
    TTextPos pos = f.from;
    EXPECT_EQ(text.Find(f.what, pos, f.ignoreCase, f.backwards), f.found) << f.what;
    if (f.found) {
      EXPECT_EQ(pos, f.at) << f.what;
    }
  }

  char buffer[32];
  // The end position is not included: "Hund" with CR LF is 6 characters and "und" 3, so 9. With a
  // buffer of 5 the copy stops at 4 to leave room for the terminating zero, which the result does
  // not count.
  EXPECT_EQ(text.CopyRange({4, 0}, {3, 1}, buffer, sizeof buffer), 9);
  EXPECT_STREQ(buffer, "Hund\r\nund");
  EXPECT_EQ(text.CopyRange({4, 0}, {3, 1}, buffer, 5), 4);
  EXPECT_STREQ(buffer, "Hund");

  // The range takes the first line's CR LF with it, yet the two rests are not joined: "Der " stays
  // a line of its own without a line end.
  text.DeleteRange({4, 0}, {4, 1});
  EXPECT_EQ(Lines(text), (std::vector<std::string>{"Der ", "die Katze\r\n", ""}));
  text.DeleteRange({1, 1}, {3, 1});
  EXPECT_EQ(text.GetLine(1)->Text, "d Katze\r\n");

  text.SplitLine({2, 1}, "X");
  EXPECT_EQ(Lines(text), (std::vector<std::string>{"Der ", "d ", "XKatze\r\n", ""}));
  EXPECT_EQ(text.GetLineHeight(2), 10);

  // Without line ends the constructor cuts the text after 255 characters: 255 + 255 + 90 = 600.
  // The text lines have no height before a Wrap, so the third bottom is still 0, while the closing
  // empty line has its 40.
  TFormattedText pieces(std::string(600, 'a').c_str(), 80);
  EXPECT_EQ(Lines(pieces), (std::vector<std::string>{std::string(255, 'a'), std::string(255, 'a'),
                                                     std::string(90, 'a'), ""}));
  EXPECT_EQ(pieces.GetLine(2)->Bottom, 0);
  EXPECT_EQ(pieces.GetLineHeight(3), 40);
}

TEST(FormattedTextTest, BreakLineCases) {
  CellContext cells;
  TFormattedText text(10, 5);
  struct Case {
    const char* text;
    int32_t width;
    // Number of characters that belong to the line, with the blanks and the line end that go with
    // it; the following line starts at this offset.
    int32_t next;
  };
  // Ten units a character: a width of 55 holds five.
  const Case cases[] = {
      {"abc", 55, 3},         {"abcdefghij", 55, 5},  // a word longer than the width breaks inside
      {"ab cdefgh", 55, 3},                           // the word that does not fit goes on
      {"ab-cdefgh", 55, 3},                           // after the hyphen
      {"ab cd ef", 55, 6},    {"ab    cd", 55, 6},    // the blanks stay at the line's end
      {"abc\r\ndef", 55, 5},                          // the line end goes with the line
      {"\r\nabc", 55, 2},     {"   abcdefgh", 55, 3},
      {"abcdef", 5, 1},  // at least one character a line
      {"a\tbcdefgh", 500, 9},
  };
  for (const Case& c : cases) {
    int32_t length = int32_t(std::strlen(c.text));
    EXPECT_EQ(text.BreakLine(cells, c.text, length, c.width), c.next) << c.text;
    // The reference break has to agree on the same cases, since the random texts further down are
    // judged by it.
    EXPECT_EQ(ReferenceBreak(cells, c.text, length, c.width), c.next) << c.text;
  }
}

TEST(FormattedTextTest, WrapAndUnwrapKeepEveryCharacter) {
  std::mt19937 random(7);
  CellContext cells;
  for (int round = 0; round < 60; round++) {
    std::string original = GeneratedText(random, 20 + int(random() % 400));
    // From 15 to 414, so from one cell a line up to 41; the smallest widths force breaks inside
    // words.
    int32_t width = 15 + int32_t(random() % 400);
    TFormattedText text(original.c_str(), 80);
    text.WordWrap = 1;
    text.Wrap(cells, width, 0, true);
    ASSERT_EQ(Joined(text), original) << "round " << round;
    int32_t before = 0;
    for (int32_t i = 0; i < text.GetLineCount(); i++) {
      const TFormattedLine& line = *text.GetLine(i);
      ASSERT_GT(line.Bottom, before) << "round " << round << " line " << i;
      before = line.Bottom;
    }
    // Each line is the break that the literal algorithm finds from its start.
    std::string all = Joined(text);
    size_t at = 0;
    // The last line is left out here, as no break follows it; it is compared below with whatever
    // text remains.
    for (int32_t i = 0; i + 1 < text.GetLineCount(); i++) {
      int32_t next = ReferenceBreak(cells, all.data() + at, int32_t(all.size() - at), width);
      ASSERT_EQ(text.GetLine(i)->Text, all.substr(at, size_t(next))) << "round " << round;
      at += size_t(next);
    }
    EXPECT_EQ(text.GetLine(text.GetLineCount() - 1)->Text, all.substr(at));

    // Wrapping again without word wrap has to undo the soft breaks: a line then runs up to its LF
    // and has no other LF inside. The last one may end without.
    text.WordWrap = 0;
    text.Wrap(cells, width, 0, true);
    ASSERT_EQ(Joined(text), original);
    for (int32_t i = 0; i + 1 < text.GetLineCount(); i++) {
      const std::string& line = text.GetLine(i)->Text;
      ASSERT_EQ(line.find('\n'), line.size() - 1) << "round " << round;
    }
  }
}

TEST(FormattedTextTest, LongLinesWrapInPieces) {
  CellContext cells;
  // 64 KB without a blank, and the same after a long wrapped paragraph.
  std::string blankless(65536, 'x');
  for (size_t i = 0; i < blankless.size(); i += 7) blankless[i] = char('a' + i % 26);
  std::mt19937 random(3);
  std::string mixed = GeneratedText(random, 50) + blankless;
  for (const std::string* original : {&blankless, &mixed}) {
    TFormattedText text(original->c_str(), 80);
    text.WordWrap = 1;
    text.Wrap(cells, 805, 0, true);
    ASSERT_EQ(Joined(text), *original);
    const TFormattedLine& last = *text.GetLine(text.GetLineCount() - 1);
    // 805 holds 80 cells, and 65536 = 819 * 80 + 16, so the last line has 16 characters and the
    // one before is full, with or without the paragraph in front.
    EXPECT_EQ(last.Length(), 65536 % 80);
    EXPECT_EQ(text.GetLine(text.GetLineCount() - 2)->Length(), 80);
  }
}

TEST(FormattedTextTest, ParagraphsWithoutWordWrap) {
  CellContext cells;
  TFormattedText text("Erster Absatz\r\nZweiter, ein langer Absatz\r\nDritter\r\n", 80);
  // A new text has word wrap off, so the width of five cells does not break the longer lines. A CR
  // LF at the very end opens one more, empty line; "zwei" without one does not.
  text.Wrap(cells, 50, 0, true);
  EXPECT_EQ(Lines(text),
            (std::vector<std::string>{"Erster Absatz\r\n", "Zweiter, ein langer Absatz\r\n",
                                      "Dritter\r\n", ""}));
  for (int32_t i = 0; i < text.GetLineCount(); i++) EXPECT_EQ(text.GetLineHeight(i), 40);

  TFormattedText open("eins\r\nzwei", 80);
  open.Wrap(cells, 50, 0, true);
  EXPECT_EQ(Lines(open), (std::vector<std::string>{"eins\r\n", "zwei"}));
}

TEST(FormattedTextTest, EmptyTextWrapsToOneEmptyLine) {
  CellContext cells;
  TFormattedText text("", 80);
  text.WordWrap = 1;
  text.Wrap(cells, 50, 0, true);
  EXPECT_EQ(Lines(text), (std::vector<std::string>{""}));
}

TEST(FormattedTextTest, DrawLinesWithContinuation) {
  CellContext cells;
  TFormattedText text("eins\r\nzwei\tzwei\r\ndrei\r\n", 80);
  // The lines start at offsets 0, 6, 17 and 23, as CR and LF count and the second line has 11
  // characters. The next offsets expected below are taken from these.
  text.Wrap(cells, 500, 0, true);  // four lines of 40, the last one empty

  struct Case {
    int32_t offset;
    int32_t height;
    int16_t alignment;
    int32_t nextOffset;
    std::vector<std::string> drawn;
    int32_t drawnBottom;
  };
  const Case cases[] = {
      {0, 80, 0, 17, {"eins", "<br>", "zwei zwei", "<br>"}, 80},
      {17, 80, 0, -1, {"drei", "<br>", ""}, 80},
      {17, 40, 0, -1, {"drei", "<br>"}, 40},  // only the empty line is left
      {0, 10, 0, 6, {"eins", "<br>"}, 40},    // the first line always goes out
      {23, 80, 0, -1, {""}, 40},              // at the end: the empty line is left
      {500, 80, 0, -1, {}, 0},                // past the last character
  };
  for (const Case& c : cases) {
    cells.drawn.clear();
    TRect rect{100, 1000, 600, 1000 + c.height};
    int32_t offset = c.offset;
    // The call changes both rect and offset. The bottom is set to what was used: it shrinks to the
    // top when nothing is drawn, and grows when the first line needs 40 of a height of 10.
    text.DrawLines(cells, rect, c.alignment, offset);
    EXPECT_EQ(offset, c.nextOffset) << "from " << c.offset;
    std::vector<std::string> drawn;
    for (auto& out : cells.drawn) drawn.push_back(out.text);
    EXPECT_EQ(drawn, c.drawn) << "from " << c.offset;
    EXPECT_EQ(rect.bottom - rect.top, c.drawnBottom) << "from " << c.offset;
  }

  // Each line at its top relative to the first one drawn; x by the alignment.
  for (int16_t alignment : {0, 1, 2}) {
    cells.drawn.clear();
    TRect rect{100, 1000, 600, 2000};
    // Offset 6 is the start of the second line, which is drawn at the top of the rectangle, not 40
    // below it. Entry 1 is its line break, so entry 2 is "drei" at 1000 + 40.
    int32_t offset = 6;
    text.DrawLines(cells, rect, alignment, offset);
    // Left edge, middle and right edge: (100 + 600) / 2 = 350. TextAlign changes along with x,
    // which alone does not say on which side of it the text goes.
    int32_t x = alignment == 0 ? 100 : alignment == 1 ? 350 : 600;
    EXPECT_EQ(cells.drawn[0].at.x, x);
    EXPECT_EQ(cells.drawn[0].at.y, 1000);
    EXPECT_EQ(cells.drawn[2].at.y, 1040);
    EXPECT_EQ(cells.TextAlign, alignment == 0 ? 0 : alignment == 1 ? 6 : 2);
  }

  TFormattedText none(10, 5);
  none.DeleteLine(0);
  int32_t offset = 0;
  TRect rect{0, 0, 10, 10};
  none.DrawLines(cells, rect, 0, offset);
  EXPECT_EQ(offset, -1);
}

TEST(FormattedTextTest, StreamForms) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;  // after the empty first line
  };
  std::string crAt255 = std::string(254, 'a') + "\r\n";
  const Case cases[] = {
      {crAt255, {crAt255}},  // CR LF stay together: one line of 256
      {"\r", {"\r"}},
      {std::string(255, 'b') + "c", {std::string(255, 'b'), "c"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    MemStream stream(test::Bytes(c.bytes.begin(), c.bytes.end()));
    TFormattedText text(10, 5);
    text.LoadFromStream(stream, false);
    // Loading adds behind the empty line a new text starts with, so that line comes first in the
    // expected list; an empty stream adds nothing.
    std::vector<std::string> expected{""};
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(Lines(text), expected) << c.bytes.size();
  }

  // OEM both ways: "ä" is 0x84 in the stream and 0xE4 in the text.
  MemStream oem(test::Bytes{'x', 0x84, '\r', '\n'});
  TFormattedText converted(10, 5);
  converted.LoadFromStream(oem, true);
  EXPECT_EQ(Joined(converted), "x\xE4\r\n");
  MemStream back;
  converted.SaveToStream(back, true);
  EXPECT_EQ(back.Contents(), (test::Bytes{'x', 0x84, '\r', '\n'}));

  // Write and Read: a length first, then the text unconverted.
  TFormattedText element("Zeile \xE4\r\nund mehr", 80);
  MemStream stored;
  element.Write(stored);
  test::Bytes bytes = stored.Contents();
  // Four bytes of length, lowest byte first, then 17 characters: 7 for "Zeile ä", 2 for CR LF, 8
  // for "und mehr". The ä at index 6 stays 0xE4, where the OEM form above has 0x84.
  ASSERT_EQ(bytes.size(), 4u + 17u);
  EXPECT_EQ(bytes[0], 17);
  EXPECT_EQ(bytes[4 + 6], 0xE4);
  stored.Seek(0);
  TFormattedText read(10, 5);
  read.Read(stored);
  EXPECT_EQ(Joined(read), "Zeile \xE4\r\nund mehr");

  // A length beyond the stream reads what is there.
  MemStream lying(test::Bytes{0xFF, 0xFF, 0xFF, 0x7F, 'a', 'b'});
  TFormattedText cut(10, 5);
  cut.Read(lying);
  EXPECT_EQ(Joined(cut), "ab");
  // As a signed number this length is -1. Nothing is taken from the stream then, not even the 'a',
  // and the text keeps what it had.
  MemStream negative(test::Bytes{0xFF, 0xFF, 0xFF, 0xFF, 'a'});
  cut.Read(negative);
  EXPECT_EQ(Joined(cut), "ab");
}

TEST(FormattedTextTest, InsertingRebreaksTheParagraph) {
  CellContext cells;
  TFormattedText text("eins zwei drei\r\nvier", 80);
  text.WordWrap = 1;
  text.Wrap(cells, 105, 0, true);
  ASSERT_EQ(Lines(text), (std::vector<std::string>{"eins zwei ", "drei\r\n", "vier"}));

  // InsertText empties the buffer, so it is filled again before the next call. The line becomes
  // "eins Xzwei ", ten characters and a blank that may stand over the width.
  std::string buffer = "X";
  text.InsertText(cells, {5, 0}, {5, 0}, buffer, 105);
  EXPECT_TRUE(buffer.empty());
  EXPECT_EQ(Lines(text), (std::vector<std::string>{"eins Xzwei ", "drei\r\n", "vier"}));
  // A soft-wrapped line is re-broken from the line before it.
  buffer = "ABCDEFG ";
  // "eins Xzwei" already fills the ten cells, so the inserted word cannot move up, and "ABCDEFG
  // drei" is too long for one line and breaks after the blank.
  text.InsertText(cells, {0, 1}, {0, 1}, buffer, 105);
  EXPECT_EQ(Lines(text), (std::vector<std::string>{"eins Xzwei ", "ABCDEFG ", "drei\r\n", "vier"}));
  for (int32_t i = 0; i < text.GetLineCount(); i++)
    EXPECT_EQ(text.GetLine(i)->Bottom, 40 * (i + 1));
  // Replacing a range over two lines.
  buffer = "-";
  // Removes "Xzwei " and "ABCDEFG", which leaves "eins - drei" with 11 characters, one too many
  // for the width, so it breaks after the second blank.
  text.InsertText(cells, {5, 0}, {7, 1}, buffer, 105);
  EXPECT_EQ(Lines(text), (std::vector<std::string>{"eins - ", "drei\r\n", "vier"}));

  TFormattedText empty(10, 5);
  empty.DeleteLine(0);
  buffer = "a";
  empty.InsertText(cells, {0, 0}, {0, 0}, buffer, 105);
  EXPECT_EQ(Lines(empty), std::vector<std::string>{"a"});
}

TEST(FormattedTextTest, CopyKeepsLinesAndSettings) {
  CellContext cells;
  TFormattedText text("eins zwei drei", 80);
  text.WordWrap = 1;
  text.Wrap(cells, 55, 0, true);
  TFormattedText copy(text);
  // The copy is not wrapped itself: breaks, word wrap setting and bottoms have to come over from
  // the original.
  EXPECT_EQ(Lines(copy), Lines(text));
  EXPECT_EQ(copy.WordWrap, 1);
  for (int32_t i = 0; i < text.GetLineCount(); i++)
    EXPECT_EQ(copy.GetLine(i)->Bottom, text.GetLine(i)->Bottom);
}

}  // namespace
}  // namespace cvn
