// The plain-text model of memo values, multi-line text elements and wrapped
// output: a list of lines, measured and broken to a width through a drawing
// context, searched, edited by ranges, drawn line by line into a rectangle
// with continuation across pages, and moved through streams. Texts are 8-bit
// ANSI; a line that ends a paragraph keeps its CR LF.
//
// Every line records its bottom: the distance of its lower edge from the top
// of the text, cumulative, in the units of the context it was wrapped with.
//
// Stream forms (Read/Write, LoadFromStream/SaveToStream):
// Offset Width Field
//      0     4 length n of the text (int32; Write and Read only)
//      4     n the text, every line in order, no terminators
// The bytes are cut into lines of at most 255 bytes (256 when a CR would
// otherwise be parted from its LF); a wrap joins and re-breaks them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/krlib/krobject.h"
#include "runtime/krlib/krstream.h"

namespace cvn {

class TSgmlContext;

// The lines of a value as the output shows them: CR LF, LF and CR each end
// a line; an empty text is one empty line.
std::vector<std::string> SplitValueLines(std::string_view text);

// A place in the text: the column may equal the line's length (the place
// after its last character).
struct TTextPos {
  int32_t Col = 0;
  int32_t Line = 0;
  bool operator==(const TTextPos&) const = default;
};

class TFormattedLine {
 public:
  TFormattedLine(std::string text, int32_t bottom) : Text(std::move(text)), Bottom(bottom) {}

  int32_t Length() const { return int32_t(Text.size()); }
  // True for a line that ends its paragraph (its last byte is LF).
  bool EndsParagraph() const { return !Text.empty() && Text.back() == '\n'; }

  std::string Text;
  int32_t Bottom;
};

// Raised when the line list cannot take another line.
class XFormattedText : public xmsg {
 public:
  XFormattedText() : xmsg("Text too big for the editor.") {}
};

class TFormattedText {
 public:
  // One empty line of height 40; word wrap off; one tab stop at 100.
  TFormattedText(int32_t limit, int32_t growth);
  // The lines of the text, cut into pieces of at most 255 characters, and
  // the empty line of height 40 behind them; the line list is sized for
  // lines of the expected length.
  TFormattedText(const char* text, int32_t expectedLineLength);
  TFormattedText(const TFormattedText& other);
  TFormattedText& operator=(const TFormattedText&) = delete;

  int32_t GetLineCount() const { return lines_.Collection.Count; }
  TFormattedLine* GetLine(int32_t index) const;
  // The line's Bottom is taken as its height; the following lines move down
  // by it. Index -1 appends. Takes the line over, also when it raises.
  void InsertLine(int32_t index, TFormattedLine* line);
  // The following lines move up by its height.
  void DeleteLine(int32_t index);
  // One empty line with the height the first line had.
  void Clear();
  // The terminator at the end of a line and for a place outside the text.
  char GetCharAt(TTextPos pos) const;
  // All characters, line ends included.
  int32_t GetLength() const;
  int32_t GetLineHeight(int32_t index) const;
  int32_t GetLineTop(int32_t index) const { return index > 0 ? GetLine(index - 1)->Bottom : 0; }
  // False at the end (start) of the text; the position then stays.
  bool NextPos(TTextPos& pos) const;
  bool PrevPos(TTextPos& pos) const;
  // The line keeps what lies before the column; the text and the line's old
  // tail follow as a new line of height 10.
  void SplitLine(TTextPos pos, const char* text);
  // Inserts pieces of at most 255 characters before the last line, height 0.
  void AppendString(const char* text, int32_t count = -1);
  // Moves the position to the first match from it on (backwards: before it);
  // false when there is none.
  bool Find(const char* text, TTextPos& pos, bool ignoreCase, bool backwards) const;
  // The characters between the two places, at most capacity - 1 of them and
  // a terminator; answers the number copied.
  int32_t CopyRange(TTextPos from, TTextPos to, char* buffer, int32_t capacity) const;
  // Removes the characters between the two places; over several lines the
  // two remaining pieces stay separate lines until the next wrap joins them.
  void DeleteRange(TTextPos from, TTextPos to);

  // Re-breaks the text to the width, measured through the context with its
  // current format: at the width with word wrap, else only after LF. The
  // third argument is not used. Every line gets the context's line height.
  void Wrap(TSgmlContext& context, int32_t width, int32_t unused, bool wholeText);
  // Replaces the range by the buffer's text and re-breaks the paragraph
  // around it to its end; the buffer is left empty. Nothing is cut.
  void InsertText(TSgmlContext& context, TTextPos start, TTextPos end, std::string& buffer,
                  int32_t width);
  // Where the next line begins in the text of the given length (word wrap).
  // At least one character goes on a line.
  int32_t BreakLine(TSgmlContext& context, const char* text, int32_t length, int32_t width) const;
  // Draws the lines from the character offset into the rectangle (alignment
  // 0 left, 1 centre, 2 right); at least the first of them. The rectangle's
  // bottom becomes the lower edge of the last line drawn; the offset moves
  // past it, or becomes -1 when nothing is left to draw.
  void DrawLines(TSgmlContext& context, TRect& rect, int16_t alignment, int32_t& offset);

  // Clear, then the whole stream as text (OEM text converted).
  void LoadFromStream(TkrStream& stream, bool oem);
  // An int32 length, then that many bytes as text.
  void Read(TkrStream& stream);
  void SaveToStream(TkrStream& stream, bool oem) const;
  // GetLength as int32, then the text unconverted.
  void Write(TkrStream& stream) const;

  uint8_t WordWrap = 0;
  int32_t TabCount = 1;
  int32_t TabPositions[1] = {100};
  int32_t FirstLine = 0;

 private:
  // Appends the bytes as lines with bottom 0, keeping a CR with its LF.
  void ReadText(TkrStream& stream, int32_t n, bool oem);
  int32_t MeasurePrefix(TSgmlContext& context, const char* text, int32_t count) const;

  TkrPtrArray<TFormattedLine> lines_;
};

}  // namespace cvn
