// The value types and constants of drawing on a device context: colours,
// map modes, alignment and format flags, points and rectangles, fonts, pens,
// brushes, palettes, text metrics and stock objects. No Qt here, so that the
// program's device-independent output can name them without the window layer.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/ui/logfont.h"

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
constexpr int BITSPIXEL = 12;  // bits per pixel
constexpr int NUMCOLORS = 24;  // colours of a palette device, 2 monochrome; -1 true colour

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

// Stock objects (SelectStockObject).
constexpr int WHITE_BRUSH = 0;
constexpr int LTGRAY_BRUSH = 1;
constexpr int GRAY_BRUSH = 2;
constexpr int DKGRAY_BRUSH = 3;
constexpr int BLACK_BRUSH = 4;
constexpr int NULL_BRUSH = 5;
constexpr int WHITE_PEN = 6;
constexpr int BLACK_PEN = 7;
constexpr int NULL_PEN = 8;

}  // namespace zem::ui
