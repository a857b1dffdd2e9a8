/*
 * Covers texts held in memory: linked line lists, the RAM file of fixed capacity and the one RAM
 * text, which file calls address by the name RAMTEXT. A RAM text is begun with RamTextRewrite,
 * filled by appending and rewound with RamTextReset before it is read. Many calls report failure
 * through RamStatus or RamTextStatus, so these are checked right after the call in question. Lines
 * carry a kind that tells how they ended, but its exact meaning differs between the functions that
 * split text.
 */
#include "engine/base/ramtext.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/temp_dir.h"
#include "engine/base/linelist.h"
#include "engine/base/ramfile.h"
#include "engine/context.h"

namespace zem {
namespace {

using testing::TempDir;
using Lines = std::vector<std::pair<std::string, int>>;

// The list stays with the caller, who still has to free it.
Lines Collect(TLineNode* list) {
  Lines r;
  for (TLineNode* n = list; n; n = n->next) r.emplace_back(LineNodeText(n), n->endKind);
  return r;
}

class RamTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetEngineContext(); }
  TempDir dir_;
};

TEST_F(RamTest, SplitTextToLines) {
  struct Case {
    std::string text;
    Lines expected;
  } cases[] = {
      {std::string(300, 'x'), {{std::string(253, 'x'), 1}, {std::string(47, 'x'), 1}}},
      {"a\rb\r\nc", {{"a", 0}, {"b", 0}, {"c", 1}}},
      {"a\n\nb\r\n", {{"a", 0}, {"", 0}, {"b", 0}}},
      {"", {}},
  };
  // A piece holds at most 253 characters, so 300 become 253 and 47. Kind 0 marks a line closed by
  // a line end, 1 a piece without one. A line end at the very end of the text opens no further
  // empty line.
  for (const auto& c : cases) {
    TLineNode* list = SplitTextToLineList(c.text);
    EXPECT_EQ(Collect(list), c.expected) << c.text.substr(0, 20);
    FreeLineList(list);
    // The list is passed by reference and comes back null, ready for reuse.
    EXPECT_EQ(list, nullptr);
  }
}

TEST_F(RamTest, RamFileReadsLines) {
  struct Case {
    std::string text;
    int width;
    Lines expected;
  } cases[] = {
      {"abcdefgh", 5, {{"abcde", 2}, {"fgh", 0}}},
      {"ab cdefg", 5, {{"ab", 1}, {"cdefg", 2}}},
      {"ab\r\ncd\rx", 5, {{"ab", 0}, {"cd", 0}, {"x", 0}}},
      {"abcde\r\nx", 5, {{"abcde", 0}, {"x", 0}}},  // exactly the width, then its line end
      {" abcdef", 5, {{" abcd", 2}, {"ef", 0}}},    // a blank at the start does not wrap
      {"\r\n\r\n", 5, {{"", 0}, {"", 0}}},
  };
  // Kind 0 is a line end or the end of the file, 1 a break at a blank, which is dropped, and 2 a
  // cut at the full width. With width 5, "ab cdefg" breaks at the blank; "cdefg" then fills the
  // width and gets 2 although the file ends there.
  for (const auto& c : cases) {
    std::string path = dir_.Write("T.TXT", c.text);
    TRamFile f;
    RamFileLoad(f, ShortStr(path));
    ASSERT_EQ(RamStatus(), 0);
    Lines got;
    ShortStr line;
    while (!RamFileEof(f)) {
      int kind = RamFileReadLine(f, line, c.width);
      got.emplace_back(line.str(), kind);
    }
    EXPECT_EQ(got, c.expected) << c.text;
    RamFileClose(f);
  }
}

TEST_F(RamTest, RamFileBoundsAndSave) {
  TRamFile f;
  std::string target = dir_.File("OUT.BIN");
  RamFileCreate(f, ShortStr(target));
  RamFileWrite(f, "hello world", 11);
  EXPECT_EQ(RamFilePosition(f), 11);
  char buf[8] = {};
  RamFileSeek(f, 6);
  RamFileRead(f, buf, 5);
  EXPECT_EQ(std::string(buf, 5), "world");
  EXPECT_EQ(RamStatus(), 0);

  // Outside input decides the positions of a compiled program: a negative
  // seek fails like one past the end, and the next read fails too.
  for (int32_t bad : {-1, -100000, kRamFileCapacity + 1}) {
    RamFileCreate(f, ShortStr(target));
    RamFileSeek(f, bad);
    EXPECT_EQ(RamStatus(), 2) << bad;
    // The marker shows that a failed read leaves the caller's buffer alone.
    std::memset(buf, 'z', sizeof buf);
    RamFileRead(f, buf, 4);
    EXPECT_EQ(RamStatus(), 2);
    EXPECT_EQ(buf[0], 'z');
    RamFileWrite(f, "x", 1);
    EXPECT_EQ(RamStatus(), 2);
  }
  // A valid seek makes the file usable again. The refused "x" left nothing behind, so the saved
  // contents are just these five bytes.
  RamFileSeek(f, 0);
  RamFileWrite(f, "saved", 5);
  RamFileRead(f, buf, kRamFileCapacity);  // more than is left
  EXPECT_EQ(RamStatus(), 2);
  // Closing writes the contents to the name given at creation. The status afterwards is 0 and no
  // longer that of the failed read.
  RamFileClose(f);
  EXPECT_EQ(RamStatus(), 0);
  EXPECT_EQ(TempDir::Read(target), "saved");
  EXPECT_FALSE(f.open);
  EXPECT_TRUE(RamFileEof(f));

  RamFileLoad(f, ShortStr(dir_.File("NONE")));
  EXPECT_EQ(RamStatus(), 2);
  EXPECT_FALSE(f.open);
  // One byte over the capacity is refused with 1, as distinct from 2 for a missing file.
  std::string big = dir_.Write("BIG", std::string(kRamFileCapacity + 1, 'b'));
  RamFileLoad(f, ShortStr(big));
  EXPECT_EQ(RamStatus(), 1);
  EXPECT_FALSE(f.open);
}

TEST_F(RamTest, StreamSeeksByOrigin) {
  std::string path = dir_.Write("S.BIN", "0123456789");
  TRamFile f;
  RamFileLoad(f, ShortStr(path));
  TRamFileStream s(f);
  // Origin 0 counts from the start and 1 from the current position, giving 4 + 2 = 6. Origin 2
  // counts backwards from the end, so a positive 3 gives 10 - 3 = 7.
  EXPECT_EQ(s.Seek(4, 0), 4);
  EXPECT_EQ(s.Seek(2, 1), 6);
  EXPECT_EQ(s.Seek(3, 2), 7);
  char c[2];
  EXPECT_EQ(s.Read(c, 2), 2);
  EXPECT_EQ(std::string(c, 2), "78");
  // Position 9 leaves one byte for a request of two. The returned count does not show the failure;
  // the status does.
  EXPECT_EQ(s.Read(c, 2), 2);  // fails, but answers the count
  EXPECT_EQ(RamStatus(), 2);
  RamFileClose(f);
}

TEST_F(RamTest, RamTextOverflowStaysInsideTheBuffer) {
  RamTextRewrite();
  RamTextAppendLong(std::string(65530, 'a'));
  EXPECT_EQ(RamTextStatus(), 0);
  // 65530 + 10 would pass the limit of 65535, so the length stops there and the status turns to 1.
  RamTextAppend(ShortStr("0123456789"));
  EXPECT_EQ(RamTextStatus(), 1);
  EXPECT_EQ(RamTextLength(), 65535);
  RamTextAppend(ShortStr("x"));
  EXPECT_EQ(RamTextLength(), 65535);
  RamTextClose();
  EXPECT_EQ(RamTextSaveFile(ShortStr(dir_.File("OVER.TXT"))), 0);
  EXPECT_EQ(TempDir::Read(dir_.File("OVER.TXT")).size(), 65535u);
  RamTextToClipboard();
  ClipboardToRamText();
  EXPECT_EQ(RamTextLength(), 65530);
  RamTextReset();
  ShortStr line;
  while (!RamTextEof()) RamTextReadLine(line, 255);

  RamTextRewrite();
  RamTextAppendLong(std::string(65533, 'a'));
  // An empty line adds its two line end characters, and 65533 + 2 fills the buffer exactly.
  // Reaching the limit is already reported as 1.
  RamTextAppendLine(ShortStr(""));
  EXPECT_EQ(RamTextStatus(), 1);
  EXPECT_EQ(RamTextLength(), 65535);
  RamTextClose();
}

TEST_F(RamTest, RamTextReading) {
  RamTextRewrite();
  RamTextAppendLong("a\rb\r\nsecond");
  RamTextReset();
  ShortStr out;
  // A carriage return alone does not end a line here; it stays in the text, and the pair with a
  // line feed ends it.
  EXPECT_EQ(RamTextReadLine(out, 255), 0);
  EXPECT_EQ(out.str(), "a\rb");
  // The width cuts "second" after three characters with kind 2, and the rest waits for the next
  // read.
  EXPECT_EQ(RamTextReadLine(out, 3), 2);
  EXPECT_EQ(out.str(), "sec");
  RamTextReadChars(out, 100);
  EXPECT_EQ(out.str(), "ond");
  EXPECT_TRUE(RamTextEof());
  RamTextReadChars(out, 1);
  EXPECT_EQ(RamTextStatus(), 2);
  EXPECT_EQ(out.str(), "ond");  // nothing copied at the end

  RamTextRewrite();
  RamTextAppendLine(ShortStr("a"));
  RamTextReset();
  EXPECT_EQ(RamTextReadLine(out, 255), 0);
  // The line end behind "a" belongs to that line, so no empty line follows it.
  EXPECT_TRUE(RamTextEof());
  // Left uninitialised: the comparison relies on RamTextReadBuffer adding a zero behind the two
  // characters, so the buffer needs a byte more than the count.
  char buf[8];
  RamTextReset();
  RamTextReadBuffer(buf, 2);
  EXPECT_STREQ(buf, "a\r");
}

TEST_F(RamTest, ReplaceFirstMovesTheRest) {
  RamTextRewrite();
  RamTextAppendLong("<title>$T$</title>$T$");
  EXPECT_EQ(RamTextReplaceFirst(ShortStr("$T$"), "Kunden"), 1);
  EXPECT_EQ(RamTextView(), "<title>Kunden</title>$T$");
  // A shorter text pulls the rest forward, and old bytes could remain behind the new end; the
  // clipboard round trip below would bring them to light.
  EXPECT_EQ(RamTextReplaceFirst(ShortStr("<title>Kunden</title>"), ""), 1);
  EXPECT_EQ(RamTextView(), "$T$");
  RamTextToClipboard();  // up to the first zero byte: no stale tail
  ClipboardToRamText();
  EXPECT_EQ(RamTextView(), "$T$");
  EXPECT_EQ(RamTextReplaceFirst(ShortStr("none"), "x"), 0);
  // The text now has 3 + 65530 characters. Replacing 3 by 7 would give 65537, above 65535, and the
  // answer is 0, the same as for a text not found.
  RamTextAppendLong(std::string(65530, 'a'));
  EXPECT_EQ(RamTextReplaceFirst(ShortStr("$T$"), "0123456"), 0);  // would not fit
}

TEST_F(RamTest, NamedCopies) {
  // There is room for 20 names. The 21st copy is dropped without a report, which shows when name20
  // cannot be loaded.
  for (int i = 0; i < 21; ++i) {
    RamTextRewrite();
    RamTextAppend(ShortStr("text" + std::to_string(i)));
    SaveRamTextAs(ShortStr("name" + std::to_string(i)));
  }
  EXPECT_FALSE(LoadNamedRamText(ShortStr("name20")));
  RamTextRewrite();
  RamTextAppend(ShortStr("replaced"));
  // All places are taken, but a known name is overwritten and needs no new one.
  SaveRamTextAs(ShortStr("NAME3"));  // names ignore case
  EXPECT_TRUE(LoadNamedRamText(ShortStr("Name3")));
  EXPECT_EQ(RamTextView(), "replaced");
  EXPECT_TRUE(LoadNamedRamText(ShortStr("name19")));
  EXPECT_EQ(RamTextView(), "text19");
  ClearNamedRamTexts();
  EXPECT_FALSE(LoadNamedRamText(ShortStr("name3")));
}

TEST_F(RamTest, CopyThroughTheRamText) {
  RamTextRewrite();
  RamTextAppendLong("in the ram text");
  std::string target = dir_.File("COPY.TXT");
  // The name stands for the RAM text in upper, lower or mixed case, as source and as target.
  EXPECT_EQ(CopyFileViaRamText(ShortStr("ramtext"), ShortStr(target)), 0);
  EXPECT_EQ(TempDir::Read(target), "in the ram text");
  std::string src = dir_.Write("SRC.TXT", "from a file");
  EXPECT_EQ(CopyFileViaRamText(ShortStr(src), ShortStr("RamText")), 0);
  EXPECT_EQ(RamTextView(), "from a file");
  EXPECT_EQ(CopyFileViaRamText(ShortStr(src), ShortStr(target)), 0);
  EXPECT_EQ(TempDir::Read(target), "from a file");
  EXPECT_EQ(CopyFileViaRamText(ShortStr(dir_.File("NONE")), ShortStr("RAMTEXT")), 2);
}

TEST_F(RamTest, LineListsFromAndToFiles) {
  TLineNode* list = nullptr;
  // The length is given because the zero byte would otherwise end the string. That byte makes the
  // loader refuse the file with 1 and leave the list empty.
  std::string binary = dir_.Write("BIN.TXT", std::string("ab\r\ncd\0ef", 9));
  EXPECT_EQ(LoadTextLinesWrapped(ShortStr(binary), list, false, 80), 1);
  EXPECT_EQ(list, nullptr);

  std::string text = dir_.Write("W.TXT", "one two three\nfour\r\nabcdefghij");
  // Width 8 breaks the first line at a blank and cuts "abcdefghij" after eight characters; its
  // remainder "ij" gets kind 2 as well. A line feed alone ends a line here.
  EXPECT_EQ(LoadTextLinesWrapped(ShortStr(text), list, false, 8), 0);
  EXPECT_EQ(Collect(list),
            (Lines{{"one two", 1}, {"three", 0}, {"four", 0}, {"abcdefgh", 2}, {"ij", 2}}));
  FreeLineList(list);

  // This loader, in contrast, keeps a lone line feed inside the line.
  EXPECT_EQ(LoadTextLines(ShortStr(text), list, false, 255), 0);
  EXPECT_EQ(Collect(list), (Lines{{"one two three\nfour", 0}, {"abcdefghij", 0}}));
  FreeLineList(list);
  // 37 is the engine's own error code for a file not found, not the system status 2.
  EXPECT_EQ(LoadTextLines(ShortStr(dir_.File("NONE")), list, false, 255), 37);

  // The kind decides what joins a line to the next: a line end after 0, one blank after 1. Nothing
  // follows the last node. Trailing blanks are trimmed when saving to the RAM text but kept in a
  // file.
  AppendLineNode(list, "ab  ", 0);
  AppendLineNode(list, "wrapped", 1);
  AppendLineNode(list, "end", 2);
  EXPECT_EQ(SaveTextLines(ShortStr("RAMTEXT"), list, false), 0);
  EXPECT_EQ(RamTextView(), "ab\r\nwrapped end");
  std::string out = dir_.File("OUT.TXT");
  EXPECT_EQ(SaveTextLines(ShortStr(out), list, false), 0);
  EXPECT_EQ(TempDir::Read(out), "ab  \r\nwrapped end");
  FreeLineList(list);

  RamTextRewrite();
  RamTextAppendLong("a\r\nb\nc" + std::string(300, 'x') +
                    std::string("\x1A"
                                "ignored"));
  // Read from the RAM text, a lone line feed ends a line with kind 1, and the width of 5 has no
  // effect. The 301 characters from "c" on are cut at 255, leaving 46, and the character 0x1A ends
  // the text.
  EXPECT_EQ(LoadTextLines(ShortStr("RAMTEXT"), list, false, 5), 0);
  EXPECT_EQ(
      Collect(list),
      (Lines{{"a", 0}, {"b", 1}, {"c" + std::string(254, 'x'), 2}, {std::string(46, 'x'), 2}}));
  FreeLineList(list);
}

}  // namespace
}  // namespace zem
