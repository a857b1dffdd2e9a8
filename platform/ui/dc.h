// Device contexts over QPainter: drawing on a paint device (window, picture,
// printer page, PDF, recorded picture) in logical units that a map mode turns
// into the device's pixels, with the selected font, pen and brush, text colour
// and alignment, clipping, and saved states.
//
// Mapping: device = (logical - window origin) x viewport extent / window
// extent + viewport origin, each axis alone, rounded to the nearest pixel.
//   mode  name            one logical unit             y axis
//      1  MM_TEXT         one device pixel             down
//      2  MM_LOMETRIC     0.1 mm                       up
//      3  MM_HIMETRIC     0.01 mm                      up
//      4  MM_LOENGLISH    0.01 inch                    up
//      5  MM_HIENGLISH    0.001 inch                   up
//      6  MM_TWIPS        1/1440 inch                  up
//      7  MM_ISOTROPIC    by the extents, equal on both axes
//      8  MM_ANISOTROPIC  by the extents
// The fixed modes set the extents from the device's resolution; extents can
// only be changed in modes 7 and 8, and a zero extent is refused. Forms and
// reports draw in tenths of a millimetre: anisotropic with a window extent of
// 10 x 10 and a viewport extent of the device's pixels per millimetre.
//
// Drawing goes through the device-pixel coordinates: fonts are made at their
// size in device pixels, so text is laid out for the device it lands on and a
// y axis pointing up does not turn text upside down. Several DC objects may
// wrap one device context (`Handle` tells); they share its state.
#pragma once

#include <QImage>
#include <QRegion>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/ui/gditypes.h"

class QPaintDevice;
class QPainter;
class QFont;

namespace zem::ui {

class DC {
 public:
  // A device context on the device, which must outlive it. The resolution is
  // the device's own unless given (a recorded picture takes its reference
  // device's resolution so that it plays back at that device's size).
  explicit DC(QPaintDevice* device);
  DC(QPaintDevice* device, int dpiX, int dpiY);
  // A second object for the same device context.
  DC(const DC& other);
  DC& operator=(const DC&) = delete;
  virtual ~DC();

  // Equal for objects that wrap the same device context.
  const void* Handle() const { return state_.get(); }
  QPaintDevice* Device() const;
  int GetDeviceCaps(int index) const;

  int SetMapMode(int mode);  // answers the previous mode; 0 for an unknown one
  int GetMapMode() const;
  Point SetWindowOrg(int32_t x, int32_t y);  // answer the previous value
  Point OffsetWindowOrg(int32_t dx, int32_t dy);
  Size SetWindowExt(int32_t cx, int32_t cy);
  Point SetViewportOrg(int32_t x, int32_t y);
  Size SetViewportExt(int32_t cx, int32_t cy);
  Point GetWindowOrg() const;
  Size GetWindowExt() const;
  Point GetViewportOrg() const;
  Size GetViewportExt() const;
  Point LPtoDP(Point p) const;
  Point DPtoLP(Point p) const;
  Rect LPtoDP(const Rect& r) const;
  Rect DPtoLP(const Rect& r) const;

  // Restore* puts back what the device context held before the first
  // selection of that kind.
  void SelectFont(const Font& font);
  void RestoreFont();
  const Font& GetFont() const;
  void SelectPen(const Pen& pen);
  void RestorePen();
  void SelectBrush(const Brush& brush);
  void RestoreBrush();
  void SelectPalette(const Palette& palette, bool forceBackground);
  void RestorePalette();
  const Palette* GetPalette() const;
  // Number of colours mapped; 0 without a palette.
  int RealizePalette();

  ColorRef SetTextColor(ColorRef color);  // answers the previous colour
  ColorRef GetTextColor() const;
  ColorRef SetBkColor(ColorRef color);
  ColorRef GetBkColor() const;
  int SetBkMode(int mode);
  int GetBkMode() const;
  unsigned SetTextAlign(unsigned flags);  // answers the previous flags
  unsigned GetTextAlign() const;
  Point MoveTo(int32_t x, int32_t y);  // answers the previous current position

  // Clipping in device pixels; null removes it.
  int SelectClipRgn(const QRegion* region);
  // Narrows the clipping to a rectangle in logical units.
  int IntersectClipRect(const Rect& rect);
  // The clipping region (device pixels); false when there is none.
  bool GetClipRegion(QRegion& region) const;

  // Saves the state (mapping, objects, colours, alignment, clipping, current
  // position) and answers its level; RestoreDC(-1) goes back one level,
  // RestoreDC(n) to level n. False for a level that was not saved.
  int SaveDC();
  bool RestoreDC(int level);

  bool GetTextMetrics(TextMetrics& metrics) const;
  // Width and height (tmHeight) of a CP1252 text in logical units.
  Size GetTextExtent(std::string_view text) const;
  bool TextOut(int32_t x, int32_t y, std::string_view text);
  // Text in a rectangle (DT_* formats): lines end at CR LF or LF; with
  // DT_WORDBREAK they also break between words at the rectangle's width; an
  // '&' marks a mnemonic and is left out (unless DT_NOPREFIX), "&&" shows one.
  // Answers the height of the text in logical units; with DT_CALCRECT only
  // measures, setting the rectangle's right and bottom edge.
  int32_t DrawText(std::string_view text, Rect& rect, unsigned format);

  void FillRect(const Rect& rect, const Brush& brush);
  // A line with the pen from the current position up to the point (which is
  // left out, as the system draws lines); the point becomes the current one.
  bool LineTo(int32_t x, int32_t y);
  // A closed figure through the points, filled with the brush and outlined
  // with the pen.
  bool Polygon(const Point* points, int count);
  // Draws the source part of the picture (source y counted from the bottom
  // row, as for a bottom-up DIB) into the destination (logical units).
  bool StretchDib(const Rect& destination, const Rect& source, const QImage& picture);

  // The font as it is made on the device for the current mapping.
  QFont DeviceFont() const;
  // The painter on the device, begun on first use and ended with the last
  // DC object of the device context.
  QPainter* Painter();

 private:
  struct State;
  struct DeviceFontCache;
  // Making a font and its metrics is costly, and measuring text repeats it
  // with the same font: the last one is kept until the font or the scale
  // changes.
  const DeviceFontCache& CachedFont() const;

  std::shared_ptr<State> state_;
};

// The packed DIB (info header, colour table, rows) as an image; a null image
// when the block does not hold what its header describes.
QImage DibToImage(const uint8_t* block, size_t size);

}  // namespace zem::ui
