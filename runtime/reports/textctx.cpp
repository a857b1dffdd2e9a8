/*
 * Turns positioned text into output that only moves forward, by lines and columns. The draw
 * methods lay a text out through TFormattedText, TextOut passes each line to PutLine, and PutLine
 * writes it at once or parks it in pending_. Parked lines go out when MoveCursor has to leave the
 * current line, or at EndPage. CurrentLine and CurrentColumn count what has been written, while
 * CursorX and CursorY hold the page position from which the next move is measured.
 */
#include "runtime/reports/textctx.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/codepage.h"
#include "runtime/datasource/fmttext.h"

namespace cvn {

namespace {

// A negative length means the text ends at its NUL; a null text has length 0 whatever length is
// given.
int32_t LengthOf(const char* text, int32_t length) {
  if (!text) return 0;
  return length < 0 ? int32_t(std::strlen(text)) : length;
}

// The room below a value's first line: all of its lines.
constexpr int32_t kUnlimitedHeight = 1 << 28;

}  // namespace

TTextualContext::TTextualContext(const char* name, TkrStream* stream, bool oem)
    : TSgmlContext(name), Oem(oem), Stream(stream) {}

// Takes the text over and deletes it after drawing; a null text only sets the position to -1.
void TTextualContext::DrawWrappedText(const TRect& rect, int32_t bottomLimit, int32_t format,
                                      int16_t alignment, Colorref, TFormattedText* text,
                                      int32_t& position) {
  SetFormat(format);
  if (text) {
    text->WordWrap = 1;
    text->Wrap(*this, rect.right - rect.left, 0, true);
    TRect r = rect;
    r.bottom = bottomLimit;
    // DrawAlignedText raises valueLines_ around its call, so only then can lines be parked. With
    // blockLine_ at -1, the first line to reach PutLine fixes the line and top of the block.
    inBlock_ = KeepsValueColumns && valueLines_;
    blockLine_ = -1;
    text->DrawLines(*this, r, alignment, position);
    inBlock_ = false;
    delete text;
  } else {
    position = -1;
  }
  ClearFormat();
}

void TTextualContext::DrawAlignedText(int32_t left, int32_t top, int32_t right, int32_t bottom,
                                      int32_t format, int16_t alignment, Colorref color,
                                      const char* text) {
  int32_t position = 0;
  if (!KeepsValueColumns) {
    DrawWrappedText({left, top, right, bottom}, bottom, format, alignment, color,
                    new TFormattedText(text, 80), position);
    return;
  }
  // Every line of the value, whatever its line ends.
  std::string lines;
  const std::vector<std::string> split = SplitValueLines(text ? text : "");
  for (size_t i = 0; i < split.size(); i++) lines += (i > 0 ? "\r\n" : "") + split[i];
  valueLines_ = true;
  // The limit lies far below the top instead of at the rectangle's bottom, so a low rectangle cuts
  // off no line of the value.
  DrawWrappedText({left, top, right, bottom}, top + kUnlimitedHeight, format, alignment, color,
                  new TFormattedText(lines.c_str(), 80), position);
  valueLines_ = false;
}

// With the default cell, five characters measure 80 by 42.
TSize TTextualContext::GetTextExtent(const char* text, int32_t length) {
  return {LengthOf(text, length) * CellWidth, CellHeight};
}

bool TTextualContext::GetTextMetrics(zem::ui::TextMetrics& metrics) {
  metrics = {};
  metrics.tmHeight = CellHeight;
  metrics.tmAveCharWidth = CellWidth;
  metrics.tmMaxCharWidth = CellWidth;
  return true;
}

bool TTextualContext::TextOut(const char* text, int32_t length) {
  length = LengthOf(text, length);
  if (length == 0) return true;
  SelectFormat(CurrentFormat);
  if (!KeepsValueColumns) {
    PutLine(Position.x, Position.y, 0, text, length);
    return true;
  }
  // A line end inside the text starts a line under it; the file gets CR LF
  // alone.
  int32_t offset = 0;
  for (const std::string& line : SplitValueLines(std::string_view(text, size_t(length)))) {
    // An empty line writes nothing but still counts in the offset, so the lines after it keep
    // their distance.
    if (!line.empty()) PutLine(Position.x, Position.y, offset, line.data(), int32_t(line.size()));
    offset++;
  }
  return true;
}

void TTextualContext::PutLine(int32_t x, int32_t y, int32_t lineOffset, const char* text,
                              int32_t length) {
  // The whole mask is compared, and before the right flag, because in GDI the centre value
  // contains the bit of the right one. Five centred characters move left by 5 / 2 = 2 cells, 32
  // units.
  if ((TextAlign & zem::ui::TA_CENTER) == zem::ui::TA_CENTER)
    x -= length / 2 * CellWidth;
  else if (TextAlign & zem::ui::TA_RIGHT)
    x -= length * CellWidth;
  // Inside a block, text at the top of the block still belongs to its first line and is written at
  // once.
  const bool first = lineOffset == 0 && (!inBlock_ || blockLine_ < 0 || y == blockTop_);
  if (first || !KeepsValueColumns) {
    MoveCursor(x, y);
    if (inBlock_ && blockLine_ < 0) {
      blockLine_ = CurrentLine;
      blockTop_ = y;
    }
    WriteText(text, length);
    return;
  }
  // Under the first line of the value: written when the output gets there.
  int32_t line =
      inBlock_ && blockLine_ >= 0 ? blockLine_ + (y - blockTop_) / CellHeight : CurrentLine;
  pending_.push_back({line + lineOffset, x, std::string(text, size_t(length))});
}

void TTextualContext::FlushPendingLines() {
  // Ordered by line, then by left edge, since the output cannot go back; lines with equal keys
  // keep their order of arrival.
  std::stable_sort(pending_.begin(), pending_.end(),
                   [](const PendingLine& a, const PendingLine& b) {
                     return a.Line != b.Line ? a.Line < b.Line : a.X < b.X;
                   });
  std::vector<PendingLine> lines;
  // The list is emptied first, and the loop moves with GoTo instead of MoveCursor, so writing the
  // lines cannot start another flush.
  lines.swap(pending_);
  const int32_t y = CursorY;
  for (const PendingLine& line : lines) {
    const int32_t before = CurrentColumn, beforeLine = CurrentLine;
    // A line whose number has already been passed is written on the current line.
    GoTo(std::max(line.Line, CurrentLine), line.X, y);
    // A line that runs into the one before it keeps a blank from it.
    if (CurrentLine == beforeLine && CurrentColumn == before && before > 0) Write(" ", 1);
    WriteText(line.Text.data(), int32_t(line.Text.size()));
  }
  CursorY = y;
}

void TTextualContext::EndPage() {
  // Must come before the base class ends the page, or the parked lines would land on a later one.
  FlushPendingLines();
  TSgmlContext::EndPage();
}

void TTextualContext::MoveCursor(int32_t x, int32_t y) {
  // The division drops the remainder: from CursorY 0, y 41 stays on the line and y 100 goes down
  // 100 / 42 = 2 lines.
  int32_t targetLine = (y - CursorY) / CellHeight + CurrentLine;
  if (targetLine < CurrentLine || (targetLine == CurrentLine && x < CursorX)) {
    targetLine = CurrentLine + 1;
    y = CursorY + CellHeight;
  }
  // The lines waiting under values come first; what follows them moves
  // below them.
  if (targetLine > CurrentLine && !pending_.empty()) {
    FlushPendingLines();
    if (targetLine <= CurrentLine) targetLine = CurrentLine + 1;
  }
  GoTo(targetLine, x, y);
}

void TTextualContext::GoTo(int32_t targetLine, int32_t x, int32_t y) {
  if (CurrentLine < targetLine) {
    std::string ends;
    for (; CurrentLine < targetLine; CurrentLine++) ends += "\r\n";
    PutRaw(ends.data(), int32_t(ends.size()));
    CurrentColumn = 0;
    CursorX = 0;
  }
  // With the cursor at x 32 in column 2, x 100 leads to column 68 / 16 + 2 = 6, so four blanks are
  // written.
  int32_t targetColumn = (x - CursorX) / CellWidth + CurrentColumn;
  if (CurrentColumn < targetColumn) {
    PutRepeated(' ', targetColumn - CurrentColumn);
    CurrentColumn = targetColumn;
  }
  CursorX = x;
  CursorY = y;
}

// A width or height of zero or less leaves the old one in force.
void TTextualContext::SetCharCell(int32_t width, int32_t height) {
  // A cell without extent would divide by zero when the cursor moves.
  if (width > 0) CellWidth = width;
  if (height > 0) CellHeight = height;
}

void TTextualContext::WriteText(const char* text, int32_t length) {
  length = LengthOf(text, length);
  if (Oem) {
    // Converted in a copy, since the caller's text is const; the length in bytes stays the same.
    std::string converted(text, size_t(length));
    zem::platform::AnsiToOemBuffer(converted.data(), converted.size());
    Write(converted.data(), length);
  } else {
    Write(text, length);
  }
  CursorX += length * CellWidth;
}

void TTextualContext::Write(const char* text, int32_t length) {
  length = LengthOf(text, length);
  // Padding from GoTo already raises the column, so a line that starts with padding gets no
  // indentation. At Indent 2, "abc" is preceded by four blanks and ends at column 7.
  if (CurrentColumn == 0 && Indent > 0) {
    PutRepeated(' ', 2 * Indent);
    CurrentColumn += 2 * Indent;
  }
  PutRaw(text, length);
  CurrentColumn += length;
}

void TTextualContext::WriteLine(const char* text, int32_t length) {
  Write(text, length);
  PutRaw("\r\n", 2);
  CurrentColumn = 0;
  CurrentLine++;
}

// Without a stream the bytes are dropped, but the callers' line and column counts still advance.
void TTextualContext::PutRaw(const char* bytes, int32_t n) {
  if (Stream && n > 0) Stream->Write(bytes, n);
}

void TTextualContext::PutRepeated(char c, int32_t n) {
  if (n <= 0) return;
  std::string run(size_t(n), c);
  PutRaw(run.data(), n);
}

}  // namespace cvn
