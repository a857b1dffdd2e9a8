#include "runtime/reports/textctx.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/codepage.h"
#include "runtime/datasource/fmttext.h"

namespace cvn {

namespace {

int32_t LengthOf(const char* text, int32_t length) {
  if (!text) return 0;
  return length < 0 ? int32_t(std::strlen(text)) : length;
}

}  // namespace

TTextualContext::TTextualContext(const char* name, TkrStream* stream, bool oem)
    : TSgmlContext(name), Oem(oem), Stream(stream) {}

void TTextualContext::DrawWrappedText(const TRect& rect, int32_t bottomLimit, int32_t format,
                                      int16_t alignment, Colorref, TFormattedText* text,
                                      int32_t& position) {
  SetFormat(format);
  if (text) {
    text->WordWrap = 1;
    text->Wrap(*this, rect.right - rect.left, 0, true);
    TRect r = rect;
    r.bottom = bottomLimit;
    text->DrawLines(*this, r, alignment, position);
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
  DrawWrappedText({left, top, right, bottom}, bottom, format, alignment, color,
                  new TFormattedText(text, 80), position);
}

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
  int32_t x = Position.x;
  if ((TextAlign & zem::ui::TA_CENTER) == zem::ui::TA_CENTER)
    x -= length / 2 * CellWidth;
  else if (TextAlign & zem::ui::TA_RIGHT)
    x -= length * CellWidth;
  SelectFormat(CurrentFormat);
  MoveCursor(x, Position.y);
  WriteText(text, length);
  return true;
}

void TTextualContext::MoveCursor(int32_t x, int32_t y) {
  int32_t targetLine = (y - CursorY) / CellHeight + CurrentLine;
  if (targetLine < CurrentLine || (targetLine == CurrentLine && x < CursorX)) {
    targetLine = CurrentLine + 1;
    y = CursorY + CellHeight;
  }
  if (CurrentLine < targetLine) {
    std::string ends;
    for (; CurrentLine < targetLine; CurrentLine++) ends += "\r\n";
    PutRaw(ends.data(), int32_t(ends.size()));
    CurrentColumn = 0;
    CursorX = 0;
  }
  int32_t targetColumn = (x - CursorX) / CellWidth + CurrentColumn;
  if (CurrentColumn < targetColumn) {
    PutRepeated(' ', targetColumn - CurrentColumn);
    CurrentColumn = targetColumn;
  }
  CursorX = x;
  CursorY = y;
}

void TTextualContext::SetCharCell(int32_t width, int32_t height) {
  // A cell without extent would divide by zero when the cursor moves.
  if (width > 0) CellWidth = width;
  if (height > 0) CellHeight = height;
}

void TTextualContext::WriteText(const char* text, int32_t length) {
  length = LengthOf(text, length);
  if (Oem) {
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

void TTextualContext::PutRaw(const char* bytes, int32_t n) {
  if (Stream && n > 0) Stream->Write(bytes, n);
}

void TTextualContext::PutRepeated(char c, int32_t n) {
  if (n <= 0) return;
  std::string run(size_t(n), c);
  PutRaw(run.data(), n);
}

}  // namespace cvn
