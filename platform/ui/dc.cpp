/*
 * Windows GDI drawing on top of QPainter. Copies of a DC share one State, which holds the current
 * attributes, the stack of saved ones, the painter and the last font made. Drawing calls map
 * logical coordinates to device pixels through the window and viewport, then paint with the
 * attributes as they stand; only the clip is pushed to the painter when it changes. The painter
 * starts at the first drawing call and ends with the last copy, so the device must outlive them
 * all. DibToImage turns packed bitmaps into images that StretchDib can draw.
 */
#include "platform/ui/dc.h"

#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QPaintDevice>
#include <QPainter>
#include <QPolygonF>
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "platform/ui/uitext.h"

namespace zem::ui {

namespace {

// The drawing state that SaveDC keeps.
struct Attributes {
  int mapMode = MM_TEXT;
  Point windowOrg, viewportOrg;
  // Extents serve as divisors in both mapping directions, so they start at 1 and the setters
  // refuse zero.
  Size windowExt{1, 1}, viewportExt{1, 1};
  Font font;
  Pen pen;
  Brush brush;
  std::optional<Palette> palette;
  ColorRef textColor = 0;
  ColorRef bkColor = 0xFFFFFF;
  int bkMode = OPAQUE;
  unsigned textAlign = 0;
  // In device pixels. No value means unclipped, while an empty region lets nothing through.
  std::optional<QRegion> clip;
  // In logical units, so a change of mapping moves the place it stands for.
  Point current;
};

int32_t Round(double value) {
  // Halves go up for both signs: 2.5 gives 3 and -2.5 gives -2, so rounding does not change
  // direction at zero.
  return int32_t(std::floor(value + 0.5));
}

QColor ToQColor(ColorRef color) {
  // Red is in the lowest byte: 0xFF8000 is red 0, green 128, blue 255.
  return QColor(int(color & 0xFF), int((color >> 8) & 0xFF), int((color >> 16) & 0xFF));
}

// Logical units per inch of the fixed map modes.
int UnitsPerInch(int mode) {
  switch (mode) {
    case MM_LOMETRIC:
      return 254;
    case MM_HIMETRIC:
      return 2540;
    case MM_LOENGLISH:
      return 100;
    case MM_HIENGLISH:
      return 1000;
    case MM_TWIPS:
      return 1440;
    default:
      // For the isotropic and anisotropic modes, zero makes SetMapMode keep the extents already
      // set.
      return 0;
  }
}

int RegionKind(const QRegion& region) {
  if (region.isEmpty()) return NULLREGION;
  return region.rectCount() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

QRect ToQRect(const Rect& r) {
  // An axis that runs upward gives a bottom above the top; the edges are sorted because QRect
  // treats negative sizes as empty. Right and bottom stay exclusive.
  Rect n{std::min(r.left, r.right), std::min(r.top, r.bottom), std::max(r.left, r.right),
         std::max(r.top, r.bottom)};
  return QRect(n.left, n.top, n.Width(), n.Height());
}

// The first font that fontconfig offers for a family when the record names no
// face.
QString FaceFor(const LogFont& lf) {
  if (lf.lfFaceName[0]) {
    // A name that fills the whole array has no terminator, so the length is bounded by the array.
    size_t n = strnlen(lf.lfFaceName, sizeof lf.lfFaceName);
    return ToQString(std::string_view(lf.lfFaceName, n));
  }
  uint8_t family = lf.lfPitchAndFamily & 0xF0;
  if (family == FF_ROMAN) return QStringLiteral("Times New Roman");
  if (family == FF_MODERN || (lf.lfPitchAndFamily & 0x03) == FIXED_PITCH)
    return QStringLiteral("Courier New");
  return QStringLiteral("Arial");
}

}  // namespace

struct DC::DeviceFontCache {
  LogFont logFont;
  double scaleX, scaleY;
  QFont font;
  QFontMetricsF metrics;
};

struct DC::State {
  // Not owned; it must stay alive until the painter has ended.
  QPaintDevice* device = nullptr;
  int dpiX = 96, dpiY = 96;
  Attributes now;
  std::vector<Attributes> saved;
  // What was current before the first selection. Later selections do not overwrite it, so one
  // Restore call undoes any number of them.
  std::optional<Font> firstFont;
  std::optional<Pen> firstPen;
  std::optional<Brush> firstBrush;
  // The outer optional tells whether a palette was ever selected, the inner one whether there was
  // a palette before that.
  std::optional<std::optional<Palette>> firstPalette;
  std::unique_ptr<QPainter> painter;
  // The font made for the device and its metrics, for the font record and
  // the scale they were made with.
  std::unique_ptr<DeviceFontCache> fontCache;

  ~State() {
    if (painter && painter->isActive()) painter->end();
  }

  // Device pixels per logical unit, without the direction of the axis; used for sizes such as
  // fonts and pens.
  double ScaleX() const { return std::fabs(double(now.viewportExt.cx) / now.windowExt.cx); }
  double ScaleY() const { return std::fabs(double(now.viewportExt.cy) / now.windowExt.cy); }

  // Isotropic: both axes get the same physical unit, the larger shrinking.
  void FixIsotropic() {
    if (now.mapMode != MM_ISOTROPIC) return;
    // Dividing by the resolution compares physical lengths, so devices with unequal dpi still get
    // square units.
    double xs = ScaleX() / dpiX, ys = ScaleY() / dpiY;
    auto shrink = [](int32_t& extent, double factor) {
      // At least 1, since DPtoLP divides by the viewport extent; the sign is kept because it holds
      // the axis direction.
      int32_t magnitude = std::max(1, Round(std::abs(double(extent)) * factor));
      extent = extent < 0 ? -magnitude : magnitude;
    };
    // At equal dpi, window 100 x 100 and viewport 200 x 100 give scales of 2 and 1, so the
    // viewport width shrinks by half to 100.
    if (xs > ys)
      shrink(now.viewportExt.cx, ys / xs);
    else if (ys > xs)
      shrink(now.viewportExt.cy, xs / ys);
  }

  void ApplyClip() {
    // A clip chosen before the painter exists waits in the attributes; Painter() applies it on
    // starting.
    if (!painter) return;
    if (now.clip)
      painter->setClipRegion(*now.clip);
    else
      painter->setClipping(false);
  }
};

DC::DC(QPaintDevice* device) : DC(device, device->logicalDpiX(), device->logicalDpiY()) {}

DC::DC(QPaintDevice* device, int dpiX, int dpiY) : state_(std::make_shared<State>()) {
  state_->device = device;
  // The resolution is a divisor later, so a device that reports none counts as 96.
  state_->dpiX = dpiX > 0 ? dpiX : 96;
  state_->dpiY = dpiY > 0 ? dpiY : 96;
}

// Shares the state rather than copying it: a font selected or an origin moved through one copy
// shows in the other.
DC::DC(const DC& other) : state_(other.state_) {}

DC::~DC() = default;

QPaintDevice* DC::Device() const {
  return state_->device;
}

int DC::GetDeviceCaps(int index) const {
  QPaintDevice* device = state_->device;
  switch (index) {
    case HORZRES:
      return device->width();
    case VERTRES:
      return device->height();
    case LOGPIXELSX:
      return state_->dpiX;
    case LOGPIXELSY:
      return state_->dpiY;
    case HORZSIZE:
      // 25.4 mm to the inch: 960 pixels at 96 dpi are 254 mm.
      return Round(device->width() * 25.4 / state_->dpiX);
    case VERTSIZE:
      return Round(device->height() * 25.4 / state_->dpiY);
    case BITSPIXEL:
      return device->depth();
    case NUMCOLORS: {
      int depth = device->depth();
      // An 8-bit device answers 256; deeper ones answer -1.
      return depth <= 8 ? 1 << depth : -1;
    }
    default:
      return 0;
  }
}

int DC::SetMapMode(int mode) {
  if (mode < MM_TEXT || mode > MM_ANISOTROPIC) return 0;
  Attributes& a = state_->now;
  int previous = a.mapMode;
  a.mapMode = mode;
  if (mode == MM_TEXT) {
    a.windowExt = {1, 1};
    a.viewportExt = {1, 1};
  } else if (int units = UnitsPerInch(mode)) {
    a.windowExt = {units, units};
    // Both extents span one inch, and the negative height makes y grow upward. In MM_LOMETRIC at
    // 96 dpi, y = 254 lands 96 pixels above the origin.
    a.viewportExt = {state_->dpiX, -state_->dpiY};
  }
  state_->FixIsotropic();
  return previous;
}

int DC::GetMapMode() const {
  return state_->now.mapMode;
}

Point DC::SetWindowOrg(int32_t x, int32_t y) {
  Point previous = state_->now.windowOrg;
  state_->now.windowOrg = {x, y};
  return previous;
}

Point DC::OffsetWindowOrg(int32_t dx, int32_t dy) {
  Point previous = state_->now.windowOrg;
  state_->now.windowOrg = {previous.x + dx, previous.y + dy};
  return previous;
}

Size DC::SetWindowExt(int32_t cx, int32_t cy) {
  Attributes& a = state_->now;
  Size previous = a.windowExt;
  // The other modes have fixed extents; a call there changes nothing and still answers the current
  // ones.
  if ((a.mapMode == MM_ISOTROPIC || a.mapMode == MM_ANISOTROPIC) && cx != 0 && cy != 0) {
    a.windowExt = {cx, cy};
    state_->FixIsotropic();
  }
  return previous;
}

Point DC::SetViewportOrg(int32_t x, int32_t y) {
  Point previous = state_->now.viewportOrg;
  state_->now.viewportOrg = {x, y};
  return previous;
}

// In isotropic mode FixIsotropic overwrites the extents given here with the shrunken ones, and a
// later SetWindowExt starts from those. Set the window extents first, then the viewport.
Size DC::SetViewportExt(int32_t cx, int32_t cy) {
  Attributes& a = state_->now;
  Size previous = a.viewportExt;
  if ((a.mapMode == MM_ISOTROPIC || a.mapMode == MM_ANISOTROPIC) && cx != 0 && cy != 0) {
    a.viewportExt = {cx, cy};
    state_->FixIsotropic();
  }
  return previous;
}

Point DC::GetWindowOrg() const {
  return state_->now.windowOrg;
}
Size DC::GetWindowExt() const {
  return state_->now.windowExt;
}
Point DC::GetViewportOrg() const {
  return state_->now.viewportOrg;
}
Size DC::GetViewportExt() const {
  return state_->now.viewportExt;
}

Point DC::LPtoDP(Point p) const {
  const Attributes& a = state_->now;
  // The subtraction is done in 64 bits so far-apart coordinates cannot overflow. With origin 100,
  // window extent 254 and viewport extent 96, x = 227 gives 127 * 96 / 254 = 48.
  return {Round(double(int64_t(p.x) - a.windowOrg.x) * a.viewportExt.cx / a.windowExt.cx) +
              a.viewportOrg.x,
          Round(double(int64_t(p.y) - a.windowOrg.y) * a.viewportExt.cy / a.windowExt.cy) +
              a.viewportOrg.y};
}

// Inverse of LPtoDP apart from rounding, so a round trip can differ when one logical unit is
// smaller than a pixel.
Point DC::DPtoLP(Point p) const {
  const Attributes& a = state_->now;
  return {Round(double(int64_t(p.x) - a.viewportOrg.x) * a.windowExt.cx / a.viewportExt.cx) +
              a.windowOrg.x,
          Round(double(int64_t(p.y) - a.viewportOrg.y) * a.windowExt.cy / a.viewportExt.cy) +
              a.windowOrg.y};
}

Rect DC::LPtoDP(const Rect& r) const {
  // Corners are mapped one by one and not sorted, so bottom can be less than top when y runs
  // upward; ToQRect sorts them for drawing.
  Point a = LPtoDP(Point{r.left, r.top}), b = LPtoDP(Point{r.right, r.bottom});
  return {a.x, a.y, b.x, b.y};
}

Rect DC::DPtoLP(const Rect& r) const {
  Point a = DPtoLP(Point{r.left, r.top}), b = DPtoLP(Point{r.right, r.bottom});
  return {a.x, a.y, b.x, b.y};
}

void DC::SelectFont(const Font& font) {
  if (!state_->firstFont) state_->firstFont = state_->now.font;
  state_->now.font = font;
}

void DC::RestoreFont() {
  if (state_->firstFont) state_->now.font = *state_->firstFont;
}

const Font& DC::GetFont() const {
  return state_->now.font;
}

void DC::SelectPen(const Pen& pen) {
  if (!state_->firstPen) state_->firstPen = state_->now.pen;
  state_->now.pen = pen;
}

void DC::RestorePen() {
  if (state_->firstPen) state_->now.pen = *state_->firstPen;
}

void DC::SelectBrush(const Brush& brush) {
  if (!state_->firstBrush) state_->firstBrush = state_->now.brush;
  state_->now.brush = brush;
}

void DC::RestoreBrush() {
  if (state_->firstBrush) state_->now.brush = *state_->firstBrush;
}

void DC::SelectPalette(const Palette& palette, bool) {
  if (!state_->firstPalette) state_->firstPalette = state_->now.palette;
  state_->now.palette = palette;
}

void DC::RestorePalette() {
  if (state_->firstPalette) state_->now.palette = *state_->firstPalette;
}

const Palette* DC::GetPalette() const {
  // Points into the shared state, so a later selection, restore or RestoreDC changes or removes
  // what it shows.
  return state_->now.palette ? &*state_->now.palette : nullptr;
}

int DC::RealizePalette() {
  return state_->now.palette ? int(state_->now.palette->colors.size()) : 0;
}

ColorRef DC::SetTextColor(ColorRef color) {
  return std::exchange(state_->now.textColor, color);
}
ColorRef DC::GetTextColor() const {
  return state_->now.textColor;
}
ColorRef DC::SetBkColor(ColorRef color) {
  return std::exchange(state_->now.bkColor, color);
}
ColorRef DC::GetBkColor() const {
  return state_->now.bkColor;
}
int DC::SetBkMode(int mode) {
  return std::exchange(state_->now.bkMode, mode);
}
int DC::GetBkMode() const {
  return state_->now.bkMode;
}
unsigned DC::SetTextAlign(unsigned flags) {
  return std::exchange(state_->now.textAlign, flags);
}
unsigned DC::GetTextAlign() const {
  return state_->now.textAlign;
}
Point DC::MoveTo(int32_t x, int32_t y) {
  return std::exchange(state_->now.current, Point{x, y});
}

// The region is taken in device pixels, without mapping; null removes the clip.
int DC::SelectClipRgn(const QRegion* region) {
  if (region)
    state_->now.clip = *region;
  else
    state_->now.clip.reset();
  state_->ApplyClip();
  return region ? RegionKind(*region) : SIMPLEREGION;
}

int DC::IntersectClipRect(const Rect& rect) {
  // The rectangle is logical and is mapped now, so later changes of the mapping leave the clip
  // where it is.
  QRegion r(ToQRect(LPtoDP(rect)));
  state_->now.clip = state_->now.clip ? state_->now.clip->intersected(r) : r;
  state_->ApplyClip();
  return RegionKind(*state_->now.clip);
}

bool DC::GetClipRegion(QRegion& region) const {
  if (!state_->now.clip) return false;
  region = *state_->now.clip;
  return true;
}

int DC::SaveDC() {
  state_->saved.push_back(state_->now);
  // The level is the stack depth after the push, so the first save answers 1.
  return int(state_->saved.size());
}

bool DC::RestoreDC(int level) {
  int count = int(state_->saved.size());
  // Negative levels count from the newest: with three saved, -1 means 3 and -3 means 1. Zero, or a
  // level beyond the stack, fails and changes nothing.
  int target = level < 0 ? count + level + 1 : level;
  if (target < 1 || target > count) return false;
  state_->now = state_->saved[size_t(target - 1)];
  // Drops the restored level and those saved after it, so a level can be restored only once.
  state_->saved.resize(size_t(target - 1));
  // The painter holds its own copy of the clip; the other attributes are read afresh at each
  // drawing call.
  state_->ApplyClip();
  return true;
}

namespace {

QFont MakeDeviceFont(const LogFont& lf, double scaleX, double scaleY, int dpiY) {
  QFont font(FaceFor(lf));
  uint8_t family = lf.lfPitchAndFamily & 0xF0;
  font.setStyleHint(family == FF_ROMAN    ? QFont::Serif
                    : family == FF_MODERN ? QFont::Monospace
                                          : QFont::SansSerif);
  // Without kerning a character's advance does not depend on its neighbours, and without hinting
  // the outlines are not fitted to the pixel grid.
  font.setKerning(false);
  font.setHintingPreference(QFont::PreferNoHinting);
  font.setWeight(QFont::Weight(lf.lfWeight <= 0 ? 400 : std::min(lf.lfWeight, 1000)));
  font.setItalic(lf.lfItalic != 0);
  font.setUnderline(lf.lfUnderline != 0);
  font.setStrikeOut(lf.lfStrikeOut != 0);

  double em;
  if (lf.lfHeight < 0) {
    // A negative height is the em size itself: -240 in MM_TWIPS at 96 dpi gives 240 * 96 / 1440 =
    // 16 pixels.
    em = -double(lf.lfHeight) * scaleY;
  } else if (lf.lfHeight > 0) {
    // A cell height: ascent + descent of the face at this size.
    QFont probe(font);
    // The large size keeps rounding small in the ratio of cell to em. If ascent and descent add up
    // to 1150 here, a cell of 23 pixels needs an em of 20.
    probe.setPixelSize(1000);
    QFontMetricsF m(probe);
    em = lf.lfHeight * scaleY * 1000.0 / std::max(1.0, m.ascent() + m.descent());
  } else {
    // Height zero means 10 points whatever the mapping, 13 pixels at 96 dpi.
    em = dpiY * 10.0 / 72.0;
  }
  font.setPixelSize(std::max(1, Round(em)));

  if (lf.lfWidth != 0) {
    // Measured after the pixel size is set, as the stretch is relative to that size: a natural
    // width of 8 and a wanted 10 give 125 percent.
    double natural = QFontMetricsF(font).averageCharWidth();
    double wanted = std::abs(double(lf.lfWidth)) * scaleX;
    if (natural > 0) font.setStretch(std::clamp(Round(100.0 * wanted / natural), 1, 4000));
  }
  return font;
}

}  // namespace

// Rebuilds the font only when the font record or the scale differs from the last call; the
// resolution is fixed for the life of the state and needs no check. The returned reference is good
// until a call with another font or scale replaces the cache.
const DC::DeviceFontCache& DC::CachedFont() const {
  State& s = *state_;
  const LogFont& lf = s.now.font.GetLogFont();
  double sx = s.ScaleX(), sy = s.ScaleY();
  if (!s.fontCache || std::memcmp(&s.fontCache->logFont, &lf, sizeof lf) != 0 ||
      s.fontCache->scaleX != sx || s.fontCache->scaleY != sy) {
    QFont font = MakeDeviceFont(lf, sx, sy, s.dpiY);
    s.fontCache.reset(new DeviceFontCache{lf, sx, sy, font, QFontMetricsF(font, s.device)});
  }
  return *s.fontCache;
}

QFont DC::DeviceFont() const {
  return CachedFont().font;
}

QPainter* DC::Painter() {
  State& s = *state_;
  if (!s.painter) {
    auto painter = std::make_unique<QPainter>();
    // Nothing is stored on failure, so the next drawing call tries again.
    if (!painter->begin(s.device)) return nullptr;
    painter->setRenderHint(QPainter::TextAntialiasing);
    s.painter = std::move(painter);
    s.ApplyClip();
  }
  return s.painter.get();
}

bool DC::GetTextMetrics(TextMetrics& tm) const {
  const QFont& font = CachedFont().font;
  const QFontMetricsF& m = CachedFont().metrics;
  double sy = state_->ScaleY(), sx = state_->ScaleX();
  // Rounded to whole pixels before scaling, as in TextOut and DrawText, so the reported height
  // matches the cell they paint.
  int32_t ascent = Round(m.ascent()), descent = Round(m.descent());
  int32_t em = font.pixelSize();
  tm.tmAscent = Round(ascent / sy);
  tm.tmDescent = Round(descent / sy);
  tm.tmHeight = Round((ascent + descent) / sy);
  // The part of the cell beyond the em: ascent 15, descent 4 and em 16 leave 3 pixels.
  tm.tmInternalLeading = Round(std::max(0, ascent + descent - em) / sy);
  tm.tmExternalLeading = Round(std::max(0.0, m.leading()) / sy);
  tm.tmAveCharWidth = Round(m.averageCharWidth() / sx);
  tm.tmMaxCharWidth = Round(m.maxWidth() / sx);
  return true;
}

Size DC::GetTextExtent(std::string_view text) const {
  const QFontMetricsF& m = CachedFont().metrics;
  double width = m.horizontalAdvance(ToQString(text));
  return {Round(width / state_->ScaleX()),
          Round((Round(m.ascent()) + Round(m.descent())) / state_->ScaleY())};
}

bool DC::TextOut(int32_t x, int32_t y, std::string_view text) {
  QPainter* painter = Painter();
  if (!painter) return false;
  Attributes& a = state_->now;
  const QFont& font = CachedFont().font;
  const QFontMetricsF& m = CachedFont().metrics;
  QString s = ToQString(text);
  // With TA_UPDATECP the x and y arguments are ignored and the text starts at the current
  // position.
  Point origin = (a.textAlign & TA_UPDATECP) ? a.current : Point{x, y};
  Point d = LPtoDP(origin);
  double width = m.horizontalAdvance(s);
  double ascent = Round(m.ascent()), descent = Round(m.descent());
  double left = d.x;
  // Each mask covers a whole field, and the values share bits (TA_CENTER contains TA_RIGHT's), so
  // compare the masked field instead of testing single bits.
  unsigned horizontal = a.textAlign & 6, vertical = a.textAlign & 24;
  if (horizontal == TA_CENTER)
    left -= width / 2;
  else if (horizontal == TA_RIGHT)
    left -= width;
  // For y = 100, ascent 15 and descent 4 the baseline is 115 with top alignment, 96 with bottom
  // alignment and 100 with baseline alignment.
  double baseline = vertical == TA_BASELINE ? d.y
                    : vertical == TA_BOTTOM ? d.y - descent
                                            : d.y + ascent;

  painter->save();
  // Escapement counts tenths of a degree counterclockwise while Qt turns clockwise, hence the
  // minus: 900 gives -90. The two translations make the reference point the centre of the turn.
  if (int escapement = a.font.GetLogFont().lfEscapement) {
    painter->translate(d.x, d.y);
    painter->rotate(-escapement / 10.0);
    painter->translate(-d.x, -d.y);
  }
  if (a.bkMode == OPAQUE)
    painter->fillRect(QRectF(left, baseline - ascent, width, ascent + descent),
                      ToQColor(a.bkColor));
  painter->setFont(font);
  painter->setPen(ToQColor(a.textColor));
  painter->drawText(QPointF(left, baseline), s);
  painter->restore();

  if (a.textAlign & TA_UPDATECP) {
    // Back to logical units, since the current position is logical; centred text leaves it in
    // place.
    int32_t advance = Round(width / state_->ScaleX());
    if (horizontal == TA_LEFT) a.current.x += advance;
    if (horizontal == TA_RIGHT) a.current.x -= advance;
  }
  return true;
}

int32_t DC::DrawText(std::string_view text, Rect& rect, unsigned format) {
  QFont font = DeviceFont();
  QFontMetricsF m = CachedFont().metrics;
  Attributes& a = state_->now;

  std::string plain;
  if (format & DT_NOPREFIX) {
    plain = text;
  } else {
    for (size_t i = 0; i < text.size(); i++) {
      // Skips the "&" and takes the next character as it is: "&Open" becomes "Open", "A&&B"
      // becomes "A&B", and a lone "&" at the end disappears.
      if (text[i] == '&' && ++i == text.size()) break;
      plain += text[i];
    }
  }

  Point corner = LPtoDP(Point{rect.left, rect.top});
  QRect box = ToQRect(LPtoDP(rect));
  auto width = [&](const std::string& line) { return m.horizontalAdvance(ToQString(line)); };

  std::vector<std::string> lines;
  if (format & DT_SINGLELINE) {
    lines.push_back(plain);
  } else {
    size_t start = 0;
    while (true) {
      size_t end = plain.find('\n', start);
      // Empty text still yields one empty line, and "A" followed by a line break yields two, so
      // both count in the height.
      std::string paragraph = plain.substr(start, end == std::string::npos ? end : end - start);
      if (!paragraph.empty() && paragraph.back() == '\r') paragraph.pop_back();
      if (format & DT_WORDBREAK) {
        // Words go on the line while they fit; a word wider than the box
        // stands alone.
        std::string line;
        size_t i = 0;
        while (i < paragraph.size()) {
          size_t next = paragraph.find(' ', i);
          // A word carries its trailing blank along, but the fit is measured without it, so a
          // blank at the edge does not force a break. If only "one two" fits, "one two three"
          // becomes "one two" and "three".
          std::string word = paragraph.substr(i, next == std::string::npos ? next : next - i + 1);
          i = next == std::string::npos ? paragraph.size() : next + 1;
          std::string trial = line + word;
          std::string trimmed = trial;
          while (!trimmed.empty() && trimmed.back() == ' ') trimmed.pop_back();
          if (!line.empty() && width(trimmed) > box.width()) {
            while (!line.empty() && line.back() == ' ') line.pop_back();
            lines.push_back(line);
            line = word;
          } else {
            line = trial;
          }
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        lines.push_back(line);
      } else {
        lines.push_back(paragraph);
      }
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }

  double ascent = Round(m.ascent()), descent = Round(m.descent());
  double lineHeight = ascent + descent;
  if (format & DT_EXTERNALLEADING) lineHeight += Round(std::max(0.0, m.leading()));
  double total = lineHeight * double(lines.size());
  int32_t logicalHeight = Round(total / state_->ScaleY());

  // Measuring leaves the top left corner alone, paints nothing and needs no painter.
  if (format & DT_CALCRECT) {
    double widest = 0;
    for (const std::string& line : lines) widest = std::max(widest, width(line));
    // Wrapped text reports at least the given width; it grows only for a word wider than the box.
    if (format & DT_WORDBREAK) widest = std::max(widest, double(box.width()));
    Point far = DPtoLP(Point{corner.x + Round(widest), corner.y + Round(total)});
    rect.right = far.x;
    rect.bottom = far.y;
    return logicalHeight;
  }

  QPainter* painter = Painter();
  if (!painter) return 0;
  painter->save();
  // The box narrows the DC's clip and does not replace it; the restore at the end brings the old
  // clip back.
  if (!(format & DT_NOCLIP)) {
    if (painter->hasClipping())
      painter->setClipRect(box, Qt::IntersectClip);
    else
      painter->setClipRect(box);
  }
  painter->setFont(font);
  double y = box.top();
  // Vertical alignment applies to single lines only. QRect's bottom is the last pixel inside, so
  // the lower edge is one more.
  if (format & DT_SINGLELINE) {
    if (format & DT_VCENTER)
      y = box.top() + (box.height() - lineHeight) / 2;
    else if (format & DT_BOTTOM)
      y = box.bottom() + 1 - lineHeight;
  }
  for (const std::string& line : lines) {
    QString s = ToQString(line);
    double w = m.horizontalAdvance(s);
    double x = (format & DT_RIGHT)    ? box.left() + box.width() - w
               : (format & DT_CENTER) ? box.left() + (box.width() - w) / 2
                                      : box.left();
    if (a.bkMode == OPAQUE)
      painter->fillRect(QRectF(x, y, w, ascent + descent), ToQColor(a.bkColor));
    painter->setPen(ToQColor(a.textColor));
    painter->drawText(QPointF(x, y + ascent), s);
    y += lineHeight;
  }
  painter->restore();
  return logicalHeight;
}

void DC::FillRect(const Rect& rect, const Brush& brush) {
  if (brush.style == BS_NULL) return;
  if (QPainter* painter = Painter())
    painter->fillRect(ToQRect(LPtoDP(rect)), ToQColor(brush.color));
}

namespace {
QPen ToQPen(const Pen& pen, double scale) {
  if (pen.style == PS_NULL) return QPen(Qt::NoPen);
  QPen q(ToQColor(pen.color));
  // Width 0 is one pixel at any scale, and wider pens never get thinner than that.
  q.setWidthF(pen.width <= 0 ? 1.0 : std::max(1.0, pen.width * scale));
  q.setCapStyle(Qt::FlatCap);
  q.setJoinStyle(Qt::MiterJoin);
  if (pen.style == PS_DASH) q.setStyle(Qt::DashLine);
  if (pen.style == PS_DOT) q.setStyle(Qt::DotLine);
  return q;
}
}  // namespace

bool DC::LineTo(int32_t x, int32_t y) {
  QPainter* painter = Painter();
  if (!painter) return false;
  Attributes& a = state_->now;
  Point from = LPtoDP(a.current), to = LPtoDP(Point{x, y});
  a.current = Point{x, y};
  // The position has already moved; leaving here also keeps steps below from being zero.
  if (from == to) return true;
  painter->save();
  QPen pen = ToQPen(a.pen, state_->ScaleX());
  // A flat cap leaves the last pixel of a one-pixel line out; the line below
  // already stops short, so it must be drawn with both its ends.
  if (pen.widthF() <= 1.0) pen.setCapStyle(Qt::SquareCap);
  painter->setPen(pen);
  // The end point is not drawn: stop one pixel short along the longer axis.
  double dx = to.x - from.x, dy = to.y - from.y;
  double steps = std::max(std::fabs(dx), std::fabs(dy));
  QPointF first(from.x, from.y);
  // Dividing by steps gives one pixel along the longer axis: from (0,0) to (10,4) the line ends at
  // (9,4). The next LineTo then draws the shared point once.
  QPointF last(std::round(to.x - dx / steps), std::round(to.y - dy / steps));
  if (steps <= 1)
    painter->drawPoint(first);
  else
    painter->drawLine(first, last);
  painter->restore();
  return true;
}

bool DC::Polygon(const Point* points, int count) {
  if (!points || count < 2) return false;
  QPainter* painter = Painter();
  if (!painter) return false;
  Attributes& a = state_->now;
  QPolygonF polygon;
  for (int i = 0; i < count; i++) {
    // Points are mapped here because the painter works in device pixels; drawPolygon closes the
    // outline from the last point to the first.
    Point d = LPtoDP(points[i]);
    polygon << QPointF(d.x, d.y);
  }
  painter->save();
  painter->setPen(ToQPen(a.pen, state_->ScaleX()));
  if (a.brush.style == BS_NULL)
    painter->setBrush(Qt::NoBrush);
  else
    painter->setBrush(ToQColor(a.brush.color));
  painter->drawPolygon(polygon);
  painter->restore();
  return true;
}

bool DC::StretchDib(const Rect& destination, const Rect& source, const QImage& picture) {
  if (picture.isNull()) return false;
  QPainter* painter = Painter();
  if (!painter) return false;
  // Source rows count from the bottom, QImage rows from the top: in a picture 100 high, top 0 with
  // height 30 reads image rows 70 to 99.
  QRect from(source.left, picture.height() - source.top - source.Height(), source.Width(),
             source.Height());
  // ToQRect sorts the destination, so the picture stays upright when y runs upward.
  painter->drawImage(QRectF(ToQRect(LPtoDP(destination))), picture, QRectF(from));
  return true;
}

// Run-length coded rows (8 bits: pairs of count and index; 4 bits: pairs of
// count and two alternating indexes; a zero count escapes to end of line (0),
// end of picture (1), a jump (2, dx, dy) or a run of literal pixels padded to
// an even byte count). Pixels the code skips keep colour 0.
static QImage DecodeRle(const uint8_t* code, size_t n, uint32_t bits, int width, int height,
                        const uint8_t* palette, size_t colors) {
  QImage image(width, height, QImage::Format_RGB32);
  auto color = [&](uint32_t index) {
    // An index beyond the colour table falls back to its first entry; the caller passes at least
    // one colour.
    if (index >= colors) index = 0;
    const uint8_t* c = palette + 4 * index;
    return qRgb(c[2], c[1], c[0]);
  };
  image.fill(color(0));
  int x = 0, y = 0;  // y counts rows from the bottom
  auto put = [&](uint32_t index) {
    // Pixels outside the picture are dropped but still advance x, so a run that is too long does
    // not spill into the next row.
    if (x < width && y < height) image.setPixel(x, height - 1 - y, color(index));
    x++;
  };
  size_t i = 0;
  // Each step needs two bytes; code that stops early leaves the rest of the picture in colour 0.
  while (i + 1 < n && y < height) {
    uint8_t count = code[i], value = code[i + 1];
    i += 2;
    if (count > 0) {
      // In 4-bit code the high half comes first: count 5 with 0x12 gives 1, 2, 1, 2, 1.
      for (int k = 0; k < count; k++) put(bits == 8 ? value : (k % 2 ? value & 15 : value >> 4));
    } else if (value == 0) {
      x = 0, y++;
    } else if (value == 1) {
      break;
    } else if (value == 2) {
      if (i + 1 >= n) break;
      x += code[i], y += code[i + 1];
      i += 2;
    } else {
      // Five 4-bit pixels take 3 bytes, and the odd byte count is padded to 4 below.
      size_t bytes = bits == 8 ? value : (size_t(value) + 1) / 2;
      if (i + bytes > n) break;
      for (int k = 0; k < value; k++)
        put(bits == 8 ? code[i + size_t(k)]
                      : (k % 2 ? code[i + size_t(k) / 2] & 15 : code[i + size_t(k) / 2] >> 4));
      i += bytes + (bytes & 1);
    }
  }
  return image;
}

// Packed DIB: 40-byte info header, colour table, rows bottom-up (top-down for
// a negative height), each padded to 4 bytes.
QImage DibToImage(const uint8_t* block, size_t size) {
  auto u16 = [&](size_t at) { return uint32_t(block[at] | block[at + 1] << 8); };
  auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  // The tests run left to right, so the header is read only once the block is known to hold 40
  // bytes.
  if (!block || size < 40 || u32(0) < 40) return {};
  // Kept in 64 bits so that the most negative 32-bit height can still be made positive.
  int64_t width = int32_t(u32(4)), height = int32_t(u32(8));
  uint32_t bits = u16(14), compression = u32(16), used = u32(32);
  bool topDown = height < 0;
  height = std::abs(height);
  if (width <= 0 || height <= 0 || width > 65535 || height > 65535) return {};
  bool rle = (compression == 1 && bits == 8) || (compression == 2 && bits == 4);
  if (compression != 0 && !rle && !(compression == 3 && (bits == 16 || bits == 32))) return {};
  // A count of zero means the full table, such as 16 colours for 4 bits.
  size_t colors = bits <= 8 ? (used ? used : size_t(1) << bits) : 0;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return {};
  if (colors > 256) return {};
  // Where the pixels start: a full 8-bit table gives 40 + 1024 = 1064. Compression 3 puts three
  // 4-byte colour masks ahead of them.
  size_t table = 40 + 4 * colors + (compression == 3 ? 12 : 0);
  // Rounded up to whole 32-bit words: 5 pixels of 24 bits are 120 bits, so a row takes 16 bytes.
  size_t stride = size_t((width * bits + 31) / 32 * 4);
  if (table > size) return {};
  // Coded rows have no fixed length, so the decoder checks its own bounds instead of the row test
  // below.
  if (rle)
    return DecodeRle(block + table, size - table, bits, int(width), int(height), block + 40,
                     colors);
  // This one test covers the row reads in the loop, which has no bounds checks of its own.
  if (stride * size_t(height) > size - table) return {};

  uint32_t masks[3] = {0x7C00, 0x03E0, 0x001F};
  if (bits == 32) masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
  if (compression == 3)
    for (int i = 0; i < 3; i++) masks[i] = u32(40 + 4 * size_t(i));
  auto channel = [](uint32_t value, uint32_t mask) -> int {
    if (!mask) return 0;
    int shift = std::countr_zero(mask);
    uint32_t max = mask >> shift;
    // Stretches the field to 0..255: with mask 0x7C00 the value 0x4000 is 16 of 31 and gives 131.
    return int(((value & mask) >> shift) * 255 / max);
  };

  QImage image(int(width), int(height), QImage::Format_RGB32);
  const uint8_t* palette = block + 40;
  for (int64_t row = 0; row < height; row++) {
    // Bottom-up pictures store the lowest row first, so image row 0 reads the last stored row.
    const uint8_t* p = block + table + stride * size_t(topDown ? row : height - 1 - row);
    auto* out = reinterpret_cast<QRgb*>(image.scanLine(int(row)));
    for (int64_t x = 0; x < width; x++) {
      uint32_t index = 0;
      switch (bits) {
        case 1:
          // The leftmost pixel is the highest bit of its byte.
          index = (p[x / 8] >> (7 - x % 8)) & 1;
          break;
        case 4:
          index = (p[x / 2] >> (x % 2 ? 0 : 4)) & 15;
          break;
        case 8:
          index = p[x];
          break;
        case 16: {
          uint32_t v = uint32_t(p[2 * x] | p[2 * x + 1] << 8);
          out[x] = qRgb(channel(v, masks[0]), channel(v, masks[1]), channel(v, masks[2]));
          // Goes on to the next pixel of the loop, past the colour table lookup that only indexed
          // pixels need.
          continue;
        }
        case 24:
          out[x] = qRgb(p[3 * x + 2], p[3 * x + 1], p[3 * x]);
          continue;
        case 32: {
          const uint8_t* q = p + 4 * x;
          uint32_t v = uint32_t(q[0] | q[1] << 8 | q[2] << 16) | uint32_t(q[3]) << 24;
          out[x] = qRgb(channel(v, masks[0]), channel(v, masks[1]), channel(v, masks[2]));
          continue;
        }
      }
      if (index >= colors) index = 0;
      const uint8_t* c = palette + 4 * index;
      out[x] = qRgb(c[2], c[1], c[0]);
    }
  }
  return image;
}

}  // namespace zem::ui
