/*
 * Sends drawing to the output DC and keeps its selections, mapping and colours in step with the
 * attribute DC, so that a layout measured on one fits what is drawn on the other. Setters ask
 * Different() before the second call, except SetTextAlign and SelectClipRgn. TMetaDC::DrawText
 * measures on the attribute DC and passes finished lines to TextOut, which draws on the output DC.
 * Both pointers must be set before drawing or selecting, since they are used unchecked.
 */
#include "runtime/krlib/win/krdc.h"

#include <QWidget>
#include <cstring>
#include <string_view>

#include "runtime/krlib/krfont.h"

namespace cvn {

namespace {

// Null gives an empty view whatever the count. A count of 0 or more is taken as given, so ("abc",
// 2) yields "ab" and the text needs no terminator.
std::string_view TextOf(const char* text, int count) {
  if (!text) return {};
  return count < 0 ? std::string_view(text) : std::string_view(text, size_t(count));
}

}  // namespace

int32_t TkrDC::DrawText(const char* text, int count, zem::ui::Rect& rect, uint16_t format) {
  return OutputDC->DrawText(TextOf(text, count), rect, format);
}

Colorref TkrDC::GetTextColor() {
  return AttributeDC->GetTextColor();
}

bool TkrDC::TextOut(int32_t x, int32_t y, const char* text, int count) {
  return OutputDC->TextOut(x, y, TextOf(text, count));
}

zem::ui::Point TkrDC::OffsetWindowOrg(int32_t dx, int32_t dy) {
  zem::ui::Point result = OutputDC->OffsetWindowOrg(dx, dy);
  // On a shared context a second call would move the origin twice: an offset of 10 would become
  // 20.
  if (Different()) AttributeDC->OffsetWindowOrg(dx, dy);
  return result;
}

zem::ui::Point TkrDC::SetWindowOrg(int32_t x, int32_t y) {
  zem::ui::Point result = AttributeDC->SetWindowOrg(x, y);
  if (Different()) OutputDC->SetWindowOrg(x, y);
  return result;
}

zem::ui::Size TkrDC::SetWindowExt(int32_t cx, int32_t cy) {
  zem::ui::Size result = AttributeDC->SetWindowExt(cx, cy);
  if (Different()) OutputDC->SetWindowExt(cx, cy);
  return result;
}

zem::ui::Point TkrDC::SetViewportOrg(int32_t x, int32_t y) {
  zem::ui::Point result = AttributeDC->SetViewportOrg(x, y);
  if (Different()) OutputDC->SetViewportOrg(x, y);
  return result;
}

zem::ui::Size TkrDC::SetViewportExt(int32_t cx, int32_t cy) {
  zem::ui::Size result = AttributeDC->SetViewportExt(cx, cy);
  if (Different()) OutputDC->SetViewportExt(cx, cy);
  return result;
}

int TkrDC::SetMapMode(int mode) {
  int result = AttributeDC->SetMapMode(mode);
  if (Different()) OutputDC->SetMapMode(mode);
  return result;
}

void TkrDC::SelectFont(const zem::ui::Font& font) {
  AttributeDC->SelectFont(font);
  if (Different()) OutputDC->SelectFont(font);
}

void TkrDC::SelectPen(const zem::ui::Pen& pen) {
  AttributeDC->SelectPen(pen);
  if (Different()) OutputDC->SelectPen(pen);
}

void TkrDC::SelectBrush(const zem::ui::Brush& brush) {
  AttributeDC->SelectBrush(brush);
  if (Different()) OutputDC->SelectBrush(brush);
}

void TkrDC::SelectPalette(const zem::ui::Palette& palette, bool forceBackground) {
  AttributeDC->SelectPalette(palette, forceBackground);
  if (Different()) OutputDC->SelectPalette(palette, forceBackground);
}

void TkrDC::RestoreFont() {
  AttributeDC->RestoreFont();
  if (Different()) OutputDC->RestoreFont();
}

void TkrDC::RestorePen() {
  AttributeDC->RestorePen();
  if (Different()) OutputDC->RestorePen();
}

void TkrDC::RestoreBrush() {
  AttributeDC->RestoreBrush();
  if (Different()) OutputDC->RestoreBrush();
}

Colorref TkrDC::SetTextColor(Colorref color) {
  Colorref result = AttributeDC->SetTextColor(color);
  if (Different()) OutputDC->SetTextColor(color);
  return result;
}

Colorref TkrDC::SetBkColor(Colorref color) {
  // With the output first, the result depends on this test: on a shared context the second call
  // would return the colour just set, not the previous one.
  if (Different()) OutputDC->SetBkColor(color);
  return AttributeDC->SetBkColor(color);
}

void TkrDC::SetTextAlign(unsigned flags) {
  OutputDC->SetTextAlign(flags);
  AttributeDC->SetTextAlign(flags);
}

int TkrDC::SelectClipRgn(const QRegion* region) {
  return OutputDC->SelectClipRgn(region);
}

TkrWindowDC::TkrWindowDC(QWidget* window) {
  OutputDC = AttributeDC = new zem::ui::DC(window);
}

TkrWindowDC::~TkrWindowDC() {
  // Both pointers name the one DC made in the constructor, so it is deleted once.
  delete OutputDC;
}

TMetaDC::~TMetaDC() {
  delete OutputDC;
}

int32_t TMetaDC::DrawText(const char* text, int, zem::ui::Rect& rect, uint16_t format) {
  if (!text) text = "";
  OutputDC->SaveDC();
  zem::ui::TextMetrics tm;
  AttributeDC->GetTextMetrics(tm);

  int32_t x;
  // Right wins when both bits are set; with neither, the alignment already selected stays in
  // force. For a rectangle from 10 to 110, x is 110, 60 or 10.
  if (format & 0x2) {
    OutputDC->SetTextAlign(zem::ui::TA_RIGHT);
    x = rect.right;
  } else if (format & 0x1) {
    OutputDC->SetTextAlign(zem::ui::TA_CENTER);
    x = (rect.left + rect.right) / 2;
  } else {
    x = rect.left;
  }
  if (!(format & 0x100)) OutputDC->IntersectClipRect(rect);

  int32_t advance =
      tm.tmHeight + tm.tmInternalLeading + (format & 0x200 ? tm.tmExternalLeading : 0);
  int32_t y = rect.top;
  const char* lineStart = text;
  const char* breakAt = text;
  const char* scan = text;
  while (*lineStart) {
    char c = *scan;
    if (c == ' ' || c == '-' || c == 0) {
      // Measured once per break point, from the line's start.
      zem::ui::Size extent =
          AttributeDC->GetTextExtent(std::string_view(lineStart, size_t(scan - lineStart)));
      // The width leaves out the break character. After an overflow scan stays put, so the rest is
      // measured again as a new line. If five characters fit, "aa bb cc" overflows at the
      // terminator, draws "aa bb " and then measures "cc".
      if (extent.cx > rect.Width()) {
        // Without an earlier break on this line the word goes out whole, with its blank or hyphen;
        // stepping past that character keeps the loop moving.
        if (breakAt == lineStart) {
          if (c) scan++;
          breakAt = scan;
        }
        TextOut(x, y, lineStart, int(breakAt - lineStart));
        lineStart = breakAt;
        y += advance;
      } else if (c == 0) {
        TextOut(x, y, lineStart, int(scan - lineStart));
        lineStart = scan;
      } else {
        breakAt = ++scan;
      }
    } else if (c == '\r') {
      TextOut(x, y, lineStart, int(scan - lineStart));
      const char* next = scan + 1;
      if (*next == '\n') next++;
      // All three pointers restart together, so a break noted before the line end cannot be used
      // for the next line.
      lineStart = breakAt = scan = next;
      y += advance;
    } else {
      scan++;
    }
  }
  OutputDC->RestoreDC(-1);
  return 1;
}

zem::ui::Font* TkrFont::CreateScaledFont(zem::ui::DC& dc, int16_t, int16_t, int16_t yn,
                                         int16_t yd) {
  // A zero in the scale would divide by zero: such a pair means 1:1.
  if (yn == 0 || yd == 0) yn = yd = 1;
  int32_t h = int16_t(LogFont.lfHeight);
  // Subtracting half of yd rounds a negative height to the nearest unit: -13 at 1/2 gives (-13 -
  // 1) / 2 = -7.
  LogFont.lfHeight = (h * yn - yd / 2) / yd;
  LogFont.lfClipPrecision = 1;
  auto* font = new zem::ui::Font(LogFont);
  // The new font has to be selected to be measured; the DC gets its former font back afterwards.
  zem::ui::Font previous = dc.GetFont();
  dc.SelectFont(*font);
  zem::ui::TextMetrics tm;
  dc.GetTextMetrics(tm);
  dc.SelectFont(previous);
  LogFont.lfHeight = h;
  // The metrics are brought back to the unscaled size: at 3/2 a tmHeight of 18 gives (36 + 1) / 3
  // = 12.
  ScaledHeight = int16_t((yd * tm.tmHeight + yn / 2) / yn);
  InternalLeading = int16_t((yd * tm.tmInternalLeading + yn / 2) / yn);
  ExternalLeading = int16_t((yd * tm.tmExternalLeading + yn / 2) / yn);
  return font;
}

}  // namespace cvn
