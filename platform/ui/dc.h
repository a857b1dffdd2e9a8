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

#include "platform/ui/logfont.h"

class QPaintDevice;
class QPainter;
class QFont;

namespace zem::ui {

// Colours as the system stores them: 0x00BBGGRR.
using ColorRef = uint32_t;

constexpr int MM_TEXT = 1;
constexpr int MM_LOMETRIC = 2;
constexpr int MM_HIMETRIC = 3;
constexpr int MM_LOENGLISH = 4;
constexpr int MM_HIENGLISH = 5;
constexpr int MM_TWIPS = 6;
constexpr int MM_ISOTROPIC = 7;
constexpr int MM_ANISOTROPIC = 8;

// Text alignment (SetTextAlign).
constexpr unsigned TA_NOUPDATECP = 0;
constexpr unsigned TA_UPDATECP = 1;
constexpr unsigned TA_LEFT = 0;
constexpr unsigned TA_RIGHT = 2;
constexpr unsigned TA_CENTER = 6;
constexpr unsigned TA_TOP = 0;
constexpr unsigned TA_BOTTOM = 8;
constexpr unsigned TA_BASELINE = 24;

// Background modes.
constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;

// DrawText formats.
constexpr unsigned DT_LEFT = 0x0000;
constexpr unsigned DT_CENTER = 0x0001;
constexpr unsigned DT_RIGHT = 0x0002;
constexpr unsigned DT_VCENTER = 0x0004;
constexpr unsigned DT_BOTTOM = 0x0008;
constexpr unsigned DT_WORDBREAK = 0x0010;
constexpr unsigned DT_SINGLELINE = 0x0020;
constexpr unsigned DT_NOCLIP = 0x0100;
constexpr unsigned DT_EXTERNALLEADING = 0x0200;
constexpr unsigned DT_CALCRECT = 0x0400;
constexpr unsigned DT_NOPREFIX = 0x0800;

// Region kinds answered by the clipping calls.
constexpr int RGN_ERROR = 0;
constexpr int NULLREGION = 1;
constexpr int SIMPLEREGION = 2;
constexpr int COMPLEXREGION = 3;

// Device capabilities.
constexpr int HORZSIZE = 4;  // millimetres
constexpr int VERTSIZE = 6;
constexpr int HORZRES = 8;  // pixels
constexpr int VERTRES = 10;
constexpr int LOGPIXELSX = 88;  // pixels per inch
constexpr int LOGPIXELSY = 90;

struct Point {
  int32_t x = 0, y = 0;
  bool operator==(const Point&) const = default;
};
struct Size {
  int32_t cx = 0, cy = 0;
  bool operator==(const Size&) const = default;
};
// Right and bottom lie just outside, as the system counts rectangles.
struct Rect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  int32_t Width() const { return right - left; }
  int32_t Height() const { return bottom - top; }
  bool operator==(const Rect&) const = default;
};

// A font: the record it was made from. It takes its size in pixels from the
// mapping of the device context at the moment it is selected.
class Font {
 public:
  Font() = default;
  explicit Font(const LogFont& logFont) : logFont_(logFont) {}
  const LogFont& GetLogFont() const { return logFont_; }

 private:
  LogFont logFont_;
};

constexpr int PS_SOLID = 0;
constexpr int PS_DASH = 1;
constexpr int PS_DOT = 2;
constexpr int PS_NULL = 5;

// Width in logical units (0: one pixel).
struct Pen {
  int style = PS_SOLID;
  int32_t width = 0;
  ColorRef color = 0;
};

constexpr int BS_SOLID = 0;
constexpr int BS_NULL = 1;

struct Brush {
  int style = BS_SOLID;
  ColorRef color = 0xFFFFFF;
};

// The colours of a picture; on the true-colour devices here selecting one
// changes nothing drawn, but the DC keeps it and gives it back.
struct Palette {
  std::vector<ColorRef> colors;
};

// Text metrics in logical units.
struct TextMetrics {
  int32_t tmHeight = 0;  // ascent + descent
  int32_t tmAscent = 0;
  int32_t tmDescent = 0;
  int32_t tmInternalLeading = 0;  // tmHeight - character height
  int32_t tmExternalLeading = 0;  // space the face asks for between lines
  int32_t tmAveCharWidth = 0;
  int32_t tmMaxCharWidth = 0;
};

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
  std::shared_ptr<State> state_;
};

// The packed DIB (info header, colour table, rows) as an image; a null image
// when the block does not hold what its header describes.
QImage DibToImage(const uint8_t* block, size_t size);

}  // namespace zem::ui
