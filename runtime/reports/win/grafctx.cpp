/*
 * Draws formatted text, pictures and shapes through a pair of device contexts, measuring on the
 * attribute DC and drawing on the output DC. BeginPage creates the fonts that SelectFormat picks
 * by format index, and EndPage releases them, so formatted text belongs between the two. The
 * measuring and text output methods first select CurrentFormat, and SelectedFormat saves selecting
 * the same font again. MoveTo records the Position at which TextOut later draws. Where both DCs
 * may share one handle, state that must change only once is guarded by comparing the handles.
 */
#include "runtime/reports/win/grafctx.h"

#include <QRegion>
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/datasource/fmttext.h"
#include "runtime/imaging/win/krgraphic.h"

namespace cvn {

namespace {

// A null text becomes an empty view, and a negative length means the text runs to its NUL.
std::string_view TextOf(const char* text, int32_t length) {
  if (!text) return {};
  return length < 0 ? std::string_view(text) : std::string_view(text, size_t(length));
}

}  // namespace

// The wrapper and both of its DCs must exist already, because the background mode is set on them
// here.
TGraphicalContext::TGraphicalContext(const char* name, TkrDC* dc) : TSgmlContext(name), Dc(dc) {
  SetBkMode(zem::ui::TRANSPARENT);
}

TGraphicalContext::TGraphicalContext(const char* name, zem::ui::DC& dc)
    : TGraphicalContext(name, new TkrDC(&dc, &dc)) {}

TGraphicalContext::~TGraphicalContext() {
  delete Dc;
}

void TGraphicalContext::BeginPage() {
  // The fonts are created before the base class begins the page, so they are ready for whatever it
  // selects.
  RealizeFonts(1, 1, 1, 1);
  TSgmlContext::BeginPage();
}

void TGraphicalContext::EndPage() {
  // The old font goes back into the DCs before the page's fonts are deleted, so that no DC is left
  // holding a deleted one.
  Dc->RestoreFont();
  FreeFonts();
  TSgmlContext::EndPage();
}

void TGraphicalContext::DrawWrappedText(const TRect& rect, int32_t bottomLimit, int32_t format,
                                        int16_t alignment, Colorref, TFormattedText* text,
                                        int32_t& position) {
  // A null text leaves before the format or the clipping is touched, so there is nothing to undo.
  if (!text) {
    position = -1;
    return;
  }
  SetFormat(format);
  text->WordWrap = 1;
  text->Wrap(*this, rect.right - rect.left, 0, true);
  TRect r = rect;
  r.bottom = bottomLimit;
  // Right-aligned text ends on the right edge itself, so its clip reaches one unit further: a
  // right edge of 500 clips at 501.
  IntersectClipRect(r.left, r.top, r.right + (alignment == 2 ? 1 : 0), r.bottom);
  SelectFormat(format);
  // Set again although SelectFormat does it too: that method returns early when the format is
  // already selected, and the text colour may have been changed since.
  ApplyFormatColor(format);
  SetBkMode(zem::ui::TRANSPARENT);
  text->DrawLines(*this, r, alignment, position);
  ResetClip();
  ClearFormat();
  // The text was taken over with the call, so it is deleted here once its lines are drawn.
  delete text;
}

void TGraphicalContext::DrawAlignedText(int32_t left, int32_t top, int32_t right, int32_t bottom,
                                        int32_t format, int16_t alignment, Colorref,
                                        const char* text) {
  // A value's lines stand one under the other, as far as the rectangle
  // reaches: on pages it has grown to hold them all, in a form it is the
  // field's box.
  const std::vector<std::string> lines = SplitValueLines(text ? text : "");
  SetFormat(format);
  SelectFormat(format);
  // Metrics are needed only for the step to a second line; a single line is drawn at the top
  // itself.
  const int32_t lineHeight = lines.size() > 1 ? GetLineHeight() : 0;
  // The anchor matches the text alignment set next: for a rectangle from 100 to 300 it is 200 when
  // centred, 300 at the right and 100 at the left.
  const int32_t x = alignment == 1 ? (left + right) / 2 : alignment == 2 ? right : left;
  SetTextAlign(alignment == 1   ? zem::ui::TA_CENTER
               : alignment == 2 ? zem::ui::TA_RIGHT
                                : zem::ui::TA_LEFT);
  IntersectClipRect(left, top, right + (alignment == 2 ? 1 : 0), bottom);
  ApplyFormatColor(format);
  SetBkMode(zem::ui::TRANSPARENT);
  for (size_t i = 0; i < lines.size(); i++) {
    // The first line is tried even in a flat rectangle; a later one must start above the bottom.
    // With top 0, bottom 100 and a step of 40, lines start at 0, 40 and 80, and the clip cuts the
    // third.
    if (i > 0 && top + int32_t(i) * lineHeight >= bottom) break;
    MoveTo(x, top + int32_t(i) * lineHeight);
    // TextOut skips an empty line, but its index still counts, so the gap remains.
    TextOut(lines[i].c_str(), int32_t(lines[i].size()));
  }
  ResetClip();
  ClearFormat();
}

void TGraphicalContext::DrawGraphic(TkrGraphic* graphic, int32_t left, int32_t top, int32_t right,
                                    int32_t bottom, int16_t mode) {
  // This lets the picture methods pass on a null graphic, which draws nothing.
  if (!graphic) return;
  graphic->Draw(*Dc->AttributeDC, *Dc->OutputDC, PicRect{left, top, right, bottom}, mode);
}

// The graphic loaded here lives for this one drawing, while DrawPicture leaves its graphic to the
// caller.
void TGraphicalContext::DrawPictureFile(int32_t left, int32_t top, int32_t right, int32_t bottom,
                                        int16_t mode, const char* fileName, const char*) {
  TkrGraphic* graphic = LoadGraphicFromFile(fileName);
  DrawGraphic(graphic, left, top, right, bottom, mode);
  delete graphic;
}

void TGraphicalContext::DrawPictureStream(int32_t left, int32_t top, int32_t right, int32_t bottom,
                                          int16_t mode, int16_t kind, TkrStream& stream,
                                          const char*) {
  TkrGraphic* graphic = LoadGraphicFromStream(stream, kind);
  DrawGraphic(graphic, left, top, right, bottom, mode);
  delete graphic;
}

void TGraphicalContext::DrawPicture(int32_t left, int32_t top, int32_t right, int32_t bottom,
                                    int16_t mode, TkrGraphic* graphic, const char*) {
  DrawGraphic(graphic, left, top, right, bottom, mode);
}

// Also the step between the lines of a value in DrawAlignedText. A height of 40 with leadings of 6
// and 2 gives 48.
int32_t TGraphicalContext::GetLineHeight() {
  zem::ui::TextMetrics tm;
  GetTextMetrics(tm);
  return tm.tmHeight + tm.tmInternalLeading + tm.tmExternalLeading;
}

TSize TGraphicalContext::GetTextExtent(const char* text, int32_t length) {
  SelectFormat(CurrentFormat);
  zem::ui::Size size = Dc->AttributeDC->GetTextExtent(TextOf(text, length));
  return {size.cx, size.cy};
}

TSize TGraphicalContext::GetTabbedTextExtent(const char* text, int32_t length, int32_t tabCount,
                                             const int32_t* tabPositions) {
  SelectFormat(CurrentFormat);
  zem::ui::DC& dc = *Dc->AttributeDC;
  std::string_view all = TextOf(text, length);
  // Tab stops: the given positions, then on at the last one's distance (a
  // single position is the distance); without any, every eight average
  // characters.
  auto nextStop = [&](int32_t x) {
    int32_t distance = 0;
    for (int32_t i = 0; i < tabCount && tabPositions; i++) {
      // A stop counts only if it lies right of x, so a tab that begins exactly on a stop goes on
      // to the next one.
      if (tabPositions[i] > x) return tabPositions[i];
      distance = tabPositions[i] - (i > 0 ? tabPositions[i - 1] : 0);
    }
    if (distance <= 0) {
      zem::ui::TextMetrics tm;
      dc.GetTextMetrics(tm);
      // At least 1, since the distance divides x below.
      distance = std::max(1, 8 * tm.tmAveCharWidth);
    }
    // With stops at 100 and 250 the distance is 150, so x 260 goes to (260 / 150 + 1) * 150 = 300,
    // and x 300 goes to 450.
    return (x / distance + 1) * distance;
  };
  int32_t width = 0, height = 0;
  size_t start = 0;
  // Each piece between tabs is measured alone, and the sum then jumps to the next stop; the last
  // piece ends the loop without a jump.
  while (true) {
    size_t tab = all.find('\t', start);
    zem::ui::Size piece =
        dc.GetTextExtent(all.substr(start, tab == all.npos ? all.npos : tab - start));
    width += piece.cx;
    height = std::max(height, piece.cy);
    if (tab == all.npos) break;
    width = nextStop(width);
    start = tab + 1;
  }
  if (all.empty() || height == 0) return {0, dc.GetTextExtent(" ").cy};
  return {width, height};
}

// The large region replaces the clip, so the draw methods that end with this call do not bring
// back a narrower one their caller had set.
void TGraphicalContext::ResetClip() {
  QRegion whole(0, 0, 30000, 30000);
  Dc->SelectClipRgn(&whole);
}

int TGraphicalContext::IntersectClipRect(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  return Dc->OutputDC->IntersectClipRect({left, top, right, bottom});
}

// Converts the points in place with the mapping of the attribute DC, the one that text is measured
// in.
bool TGraphicalContext::DPtoLP(TPoint* points, int32_t count) {
  for (int32_t i = 0; i < count; i++) {
    zem::ui::Point p = Dc->AttributeDC->DPtoLP(zem::ui::Point{points[i].x, points[i].y});
    points[i] = {p.x, p.y};
  }
  return true;
}

bool TGraphicalContext::LPtoDP(TPoint* points, int32_t count) {
  for (int32_t i = 0; i < count; i++) {
    zem::ui::Point p = Dc->AttributeDC->LPtoDP(zem::ui::Point{points[i].x, points[i].y});
    points[i] = {p.x, p.y};
  }
  return true;
}

int TGraphicalContext::DrawText(const char* text, int32_t length, TRect& rect, unsigned format) {
  SelectFormat(CurrentFormat);
  zem::ui::Rect r{rect.left, rect.top, rect.right, rect.bottom};
  // The rectangle is copied in and out because the call may change it; only the low 16 bits of the
  // format flags are passed on.
  int result = Dc->DrawText(text, length, r, uint16_t(format));
  rect = {r.left, r.top, r.right, r.bottom};
  return result;
}

// Answers for the measuring device, so a preview measured on a printer reports the printer's
// abilities.
int TGraphicalContext::GetDeviceCaps(int index) {
  return Dc->AttributeDC->GetDeviceCaps(index);
}

bool TGraphicalContext::LineTo(int32_t x, int32_t y) {
  Position = {x, y};
  return Dc->OutputDC->LineTo(x, y);
}

void TGraphicalContext::MoveTo(int32_t x, int32_t y) {
  Position = {x, y};
  Dc->OutputDC->MoveTo(x, y);
}

// Drawn as a polygon through all four corners. The current point is moved to the lower right
// corner separately, which keeps Position and the output DC in agreement.
bool TGraphicalContext::Rectangle(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  zem::ui::Point corners[4] = {{left, top}, {right, top}, {right, bottom}, {left, bottom}};
  Position = {right, bottom};
  Dc->OutputDC->MoveTo(right, bottom);
  return Dc->OutputDC->Polygon(corners, 4);
}

bool TGraphicalContext::RestoreDC(int level) {
  bool result = Dc->OutputDC->RestoreDC(level);
  // With one handle behind both DCs, a second restore would take another level off the same stack.
  // SaveDC makes the same test, so saves and restores stay paired.
  if (Dc->OutputDC->Handle() != Dc->AttributeDC->Handle()) Dc->AttributeDC->RestoreDC(level);
  return result;
}

int TGraphicalContext::SaveDC() {
  int result = Dc->OutputDC->SaveDC();
  if (Dc->OutputDC->Handle() != Dc->AttributeDC->Handle()) Dc->AttributeDC->SaveDC();
  return result;
}

void TGraphicalContext::SelectStockObject(int object) {
  using namespace zem::ui;
  switch (object) {
    case WHITE_PEN:
      Dc->SelectPen(Pen{PS_SOLID, 0, 0xFFFFFF});
      break;
    case BLACK_PEN:
      Dc->SelectPen(Pen{PS_SOLID, 0, 0});
      break;
    case NULL_PEN:
      Dc->SelectPen(Pen{PS_NULL, 0, 0});
      break;
    case WHITE_BRUSH:
    case LTGRAY_BRUSH:
    case GRAY_BRUSH:
    case DKGRAY_BRUSH:
    case BLACK_BRUSH: {
      static constexpr Colorref kGreys[] = {0xFFFFFF, 0xC0C0C0, 0x808080, 0x404040, 0};
      // Indexed by the object number itself, so the table relies on the five brushes being
      // numbered 0 to 4 from white to black, as in GDI.
      Dc->SelectBrush(Brush{BS_SOLID, kGreys[object]});
      break;
    }
    case NULL_BRUSH:
      Dc->SelectBrush(Brush{BS_NULL, 0});
      break;
    default:
      break;
  }
}

int TGraphicalContext::SetBkMode(int mode) {
  // The previous mode returned is that of the output DC.
  int previous = Dc->OutputDC->SetBkMode(mode);
  if (Dc->OutputDC->Handle() != Dc->AttributeDC->Handle()) Dc->AttributeDC->SetBkMode(mode);
  return previous;
}

bool TGraphicalContext::GetTextMetrics(zem::ui::TextMetrics& metrics) {
  SelectFormat(CurrentFormat);
  return Dc->AttributeDC->GetTextMetrics(metrics);
}

// The result is a fixed 1, as in the other window and viewport setters, so a caller cannot learn
// the previous value from it.
int TGraphicalContext::SetWindowExt(int32_t x, int32_t y) {
  Dc->SetWindowExt(x, y);
  return 1;
}

int TGraphicalContext::SetWindowOrg(int32_t x, int32_t y) {
  Dc->SetWindowOrg(x, y);
  return 1;
}

int TGraphicalContext::OffsetWindowOrg(int32_t dx, int32_t dy) {
  Dc->OffsetWindowOrg(dx, dy);
  return 1;
}

int TGraphicalContext::SetViewportExt(int32_t x, int32_t y) {
  Dc->SetViewportExt(x, y);
  return 1;
}

int TGraphicalContext::SetViewportOrg(int32_t x, int32_t y) {
  Dc->SetViewportOrg(x, y);
  return 1;
}

// Draws at the recorded Position and does not advance it, so a second call without MoveTo starts
// at the same point.
bool TGraphicalContext::TextOut(const char* text, int32_t length) {
  if (!text || length == 0 || !*text) return false;
  SelectFormat(CurrentFormat);
  return Dc->TextOut(Position.x, Position.y, text, length);
}

void TGraphicalContext::FreeFonts() {
  Fonts.Collection.ForEach([](void* font, void*) { delete static_cast<zem::ui::Font*>(font); },
                           nullptr);
  // The entries are dropped along with the fonts, so SelectFormat finds no index in range until
  // RealizeFonts fills the list again.
  Fonts.Collection.Count = 0;
}

void TGraphicalContext::RealizeFonts(int16_t xn, int16_t xd, int16_t yn, int16_t yd) {
  FreeFonts();
  // Inserted in format order, because SelectFormat uses the format index as the index into Fonts.
  for (int32_t i = 0; i < GetFormatCount(); i++)
    Fonts.Insert(GetFormat(i)->Font.CreateScaledFont(*Dc->AttributeDC, xn, xd, yn, yd));
}

void TGraphicalContext::SelectFormat(int32_t index) {
  if (index == SelectedFormat) return;
  if (index < 0) {
    Dc->RestoreFont();
    SelectedFormat = -1;
    return;
  }
  // SelectedFormat stays unchanged here, so the format is tried again on the next call.
  if (index >= Fonts.Collection.Count) return;  // the fonts are realized by BeginPage
  Dc->SelectFont(*static_cast<zem::ui::Font*>(Fonts.Collection.Items[index]));
  ApplyFormatColor(index);
  SelectedFormat = index;
}

void TGraphicalContext::ApplyFormatColor(int32_t index) {
  TkrFormat* format = GetFormat(index);
  if (!format) return;
  int colors = GetDeviceCaps(zem::ui::NUMCOLORS);
  // Only a count of exactly 2 is taken as monochrome; GDI reports -1 for devices of high colour
  // depth, and those get the colour.
  if (colors == 2) return;  // monochrome: the text keeps its colour
  Dc->SetTextColor(format->Font.Color);
}

}  // namespace cvn
