// The fuzz build's forms measure no display: a format's line height is the
// character height of its font record, and no fonts are made.
#include "runtime/forms/mask.h"

namespace cvn {

void SetDisplayResolution(int, int) {}

void GetDisplayResolution(int& dpiX, int& dpiY) {
  dpiX = dpiY = 96;
}

int16_t TMask::GetFormatLineHeight(int32_t index, bool) {
  TkrFormat* format = GetFormat(index);
  if (!format) return 0;
  int32_t height = format->Font.LogFont.lfHeight;
  return int16_t(height < 0 ? -height : height);
}

TkrPtrArray<zem::ui::Font>* TMask::CreateFontVector(zem::ui::DC&, int16_t, int16_t, int16_t,
                                                    int16_t) {
  return new TkrPtrArray<zem::ui::Font>(1, 10);
}

}  // namespace cvn

namespace cvn {

int16_t TMask::GetFormatAverageCharWidth(int32_t index) {
  TkrFormat* format = GetFormat(index);
  if (!format) return 0;
  int32_t height = format->Font.LogFont.lfHeight;
  return int16_t((height < 0 ? -height : height) / 2);
}

}  // namespace cvn
