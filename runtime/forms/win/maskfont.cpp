// What the form measures on the display: the line height of a format and
// the fonts of all formats made for a device context.
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <cmath>

#include "platform/ui/dc.h"
#include "runtime/forms/mask.h"

namespace cvn {

namespace {

int gDpiX = 0;
int gDpiY = 0;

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
  int dpiX, dpiY;
  GetDisplayResolution(dpiX, dpiY);
  // An information context: nothing is drawn, only the metrics are asked.
  QImage device(1, 1, QImage::Format_RGB32);
  zem::ui::DC dc(&device, dpiX, dpiY);
  dc.SetMapMode(zem::ui::MM_ANISOTROPIC);
  dc.SetWindowOrg(0, 0);
  dc.SetViewportOrg(0, 0);
  dc.SetViewportExt(int32_t(std::lround(dpiX / 25.4)), int32_t(std::lround(dpiY / 25.4)));
  dc.SetWindowExt(10, 10);
  delete format->Font.CreateScaledFont(dc, 1, 1, 1, 1);
  return int16_t(format->Font.ScaledHeight + (withLeading ? format->Font.ExternalLeading : 0));
}

int16_t TMask::GetFormatAverageCharWidth(int32_t index) {
  TkrFormat* format = GetFormat(index);
  if (!format) return 0;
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
