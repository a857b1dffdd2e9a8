// What the form measures on the display: the line height of a format and
// the fonts of all formats made for a device context.
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/ui/dc.h"
#include "runtime/forms/mask.h"

namespace cvn {

namespace {

int gDpiX = 0;
int gDpiY = 0;

// An information context mapped to form units (0.1 mm) on the display:
// nothing is drawn, only the metrics are asked.
struct FormUnitContext {
  struct Resolution {
    Resolution() { GetDisplayResolution(x, y); }
    int x = 96, y = 96;
  };
  FormUnitContext() : device(1, 1, QImage::Format_RGB32), dc(&device, dpi.x, dpi.y) {
    dc.SetMapMode(zem::ui::MM_ANISOTROPIC);
    dc.SetWindowOrg(0, 0);
    dc.SetViewportOrg(0, 0);
    dc.SetViewportExt(int32_t(std::lround(dpi.x / 25.4)), int32_t(std::lround(dpi.y / 25.4)));
    dc.SetWindowExt(10, 10);
  }
  Resolution dpi;
  QImage device;
  zem::ui::DC dc;
};

}  // namespace

void SetDisplayResolution(int dpiX, int dpiY) {
  gDpiX = dpiX;
  gDpiY = dpiY;
}

void GetDisplayResolution(int& dpiX, int& dpiY) {
  if (gDpiX > 0 && gDpiY > 0) {
    dpiX = gDpiX;
    dpiY = gDpiY;
    return;
  }
  dpiX = dpiY = 96;
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    dpiX = int(std::lround(screen->logicalDotsPerInchX()));
    dpiY = int(std::lround(screen->logicalDotsPerInchY()));
  }
}

int16_t TMask::GetFormatLineHeight(int32_t index, bool withLeading) {
  TkrFormat* format = GetFormat(index);
  if (!format) return 0;
  // Without a window system: the character height of the font record.
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    return int16_t(std::min<int64_t>(std::abs(int64_t(format->Font.LogFont.lfHeight)), INT16_MAX));
  FormUnitContext context;
  delete format->Font.CreateScaledFont(context.dc, 1, 1, 1, 1);
  return int16_t(format->Font.ScaledHeight + (withLeading ? format->Font.ExternalLeading : 0));
}

int32_t MeasureFormatText(TMask& form, int32_t index, const char* text) {
  TkrFormat* format = form.GetFormat(index);
  if (!format || !text) return 0;
  int32_t length = int32_t(std::strlen(text));
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    return length *
           int32_t(std::min<int64_t>(std::abs(int64_t(format->Font.LogFont.lfHeight)), INT16_MAX)) *
           6 / 10;
  FormUnitContext context;
  std::unique_ptr<zem::ui::Font> font(format->Font.CreateScaledFont(context.dc, 1, 1, 1, 1));
  if (!font) return 0;
  context.dc.SelectFont(*font);
  return context.dc.GetTextExtent(text).cx;
}

int16_t TMask::GetFormatAverageCharWidth(int32_t index) {
  TkrFormat* format = GetFormat(index);
  if (!format) return 0;
  // Without a window system there is nothing to measure: half the height
  // (the record's own width when it gives one).
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    const zem::ui::LogFont& font = format->Font.LogFont;
    if (font.lfWidth > 0) return int16_t(std::min<int32_t>(font.lfWidth, INT16_MAX));
    return int16_t(std::min<int64_t>(std::abs(int64_t(font.lfHeight)) / 2, INT16_MAX));
  }
  int dpiX, dpiY;
  GetDisplayResolution(dpiX, dpiY);
  // A screen context in pixels with the font record as it is stored.
  QImage device(1, 1, QImage::Format_RGB32);
  zem::ui::DC dc(&device, dpiX, dpiY);
  dc.SelectFont(zem::ui::Font(format->Font.LogFont));
  zem::ui::TextMetrics metrics;
  if (!dc.GetTextMetrics(metrics)) return 0;
  return int16_t(metrics.tmAveCharWidth);
}

TkrPtrArray<zem::ui::Font>* TMask::CreateFontVector(zem::ui::DC& dc, int16_t xn, int16_t xd,
                                                    int16_t yn, int16_t yd) {
  auto* fonts = new TkrPtrArray<zem::ui::Font>(GetFormatCount() > 0 ? GetFormatCount() : 1, 10);
  for (int32_t i = 0; i < GetFormatCount(); ++i)
    fonts->Insert(GetFormat(i)->Font.CreateScaledFont(dc, xn, xd, yn, yd));
  return fonts;
}

}  // namespace cvn
