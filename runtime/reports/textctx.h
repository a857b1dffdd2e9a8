// A page as plain text on a stream: positions in tenths of a millimetre
// become lines and columns of a fixed character cell (16 x 42), and the text
// is written as it arrives, padded with line ends and blanks. Windows text
// is written as it is, DOS text converted to the OEM code page (850); line
// ends and padding are never converted. The markup writers build on it and
// share its cursor, its writing with indentation and its measuring.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/datasource/sgmlctx.h"

namespace cvn {

class TTextualContext : public TSgmlContext {
 public:
  // The stream is not owned.
  TTextualContext(const char* name, TkrStream* stream, bool oem);

  // Wraps the text to the rectangle's width in character cells and writes
  // its lines from the offset down to the limit; colour and clipping do not
  // apply.
  void DrawWrappedText(const TRect& rect, int32_t bottomLimit, int32_t format, int16_t alignment,
                       Colorref color, TFormattedText* text, int32_t& position) override;
  // The string as a formatted text (expected line length 80) through
  // DrawWrappedText, from offset 0, every line of it: a value's lines (ends
  // CR LF, LF or CR) stand one under the other. The lines after the first
  // are written when the output reaches their lines, so that what stands
  // to the right of the first line stays on its line.
  void DrawAlignedText(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t format,
                       int16_t alignment, Colorref color, const char* text) override;
  int32_t GetLineHeight() override { return CellHeight; }
  // (length x cell width, cell height).
  TSize GetTextExtent(const char* text, int32_t length) override;
  // Tabs are not expanded.
  TSize GetTabbedTextExtent(const char* text, int32_t length, int32_t, const int32_t*) override {
    return GetTextExtent(text, length);
  }
  // A new empty wrapper on every call, owned by the caller.
  TkrDC* GetDC() override;
  void SetTextAlign(unsigned flags) override { TextAlign = int16_t(flags); }
  // Cell metrics: height, average and widest character; the rest 0.
  bool GetTextMetrics(zem::ui::TextMetrics& metrics) override;
  // At the current position; centred and right-aligned text starts left of
  // it by half or all of its width. A line end in the text starts a line
  // under it: only CR LF ever ends a line of the output.
  bool TextOut(const char* text, int32_t length) override;
  // Writes the lines still waiting under values.
  void EndPage() override;
  // The waiting lines, each at its place (they come before the end of a
  // page).
  void FlushPendingLines();
  // Goes to the cell of the position with line ends and blanks; text never
  // goes back: a position above, or left of the cursor on its line, starts
  // the next line. Waiting lines on the way are written first.
  void MoveCursor(int32_t x, int32_t y) override;

  virtual void SetCharCell(int32_t width, int32_t height);
  // Converted when the OEM flag is set; the cursor moves right by the text.
  virtual void WriteText(const char* text, int32_t length);

  // At the start of a line, two blanks for every indentation level first.
  void Write(const char* text, int32_t length);
  // Write, then CR LF.
  void WriteLine(const char* text, int32_t length);

  bool Oem;
  TkrStream* Stream;
  int32_t CurrentLine = 0;
  int32_t CurrentColumn = 0;
  int32_t CursorX = 0;
  int32_t CursorY = 0;
  int16_t TextAlign = 0;
  int32_t CellWidth = 16;
  int32_t CellHeight = 42;
  int32_t Indent = 0;

 protected:
  // A line of a value that waits for the output to reach it: its line
  // number and its left edge.
  struct PendingLine {
    int32_t Line;
    int32_t X;
    std::string Text;
  };
  // Markup writers lay their text out themselves: no waiting lines.
  bool KeepsValueColumns = true;
  // Cursor movement alone, without waiting lines.
  void GoTo(int32_t line, int32_t x, int32_t y);
  // One line of text at the position, or its wait for a later line.
  void PutLine(int32_t x, int32_t y, int32_t lineOffset, const char* text, int32_t length);

  std::vector<PendingLine> pending_;
  // While a wrapped text is drawn: the line and the top of its first line.
  bool inBlock_ = false;
  // A value's lines are drawn (the lines of memos and texts that go on
  // over pages are written as they come).
  bool valueLines_ = false;
  int32_t blockLine_ = -1;
  int32_t blockTop_ = 0;

  // Straight to the stream: no indentation, no conversion.
  void PutRaw(const char* bytes, int32_t n);
  void PutRepeated(char c, int32_t n);
};

}  // namespace cvn
