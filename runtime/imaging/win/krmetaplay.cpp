/*
 * Replays the records of a Windows metafile on a DC with Qt's painter. PlayMetafile parses the
 * data first and then feeds the records one by one to Player::Play, which switches on the function
 * number. State records change either the DC (mapping, clipping, text) or the player's own
 * Selection; creation records fill the object table, and selecting copies out of it. Shapes, lines
 * and fills map their points to device units and save and restore the painter around their work.
 * Begin has to run before the first record and Finish after the last, as they measure and undo the
 * DC's save levels.
 */
#include "runtime/imaging/win/krmetaplay.h"

#include <QBrush>
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QPen>
#include <QPolygon>
#include <QRegion>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/base/bytes.h"
#include "platform/ui/dc.h"
#include "runtime/imaging/krmeta.h"

namespace cvn {

namespace {

using zem::ui::DC;

constexpr int kBrushSolid = 0, kBrushNull = 1, kBrushHatched = 2, kBrushPattern = 3;
constexpr int kPenNull = 5;
// Option bits of ExtTextOut. If either is set, the record carries a rectangle before its text.
constexpr uint16_t kOpaqueText = 2, kClippedText = 4;

// Binary raster operations (pens and brushes) and the ternary ones of block
// transfers that have a painter's composition mode.
constexpr int kR2Black = 1, kR2Not = 6, kR2XorPen = 7, kR2MaskPen = 9, kR2Nop = 11, kR2CopyPen = 13,
              kR2MergePen = 15, kR2White = 16;
constexpr uint32_t kSrcCopy = 0x00CC0020, kSrcPaint = 0x00EE0086, kSrcAnd = 0x008800C6,
                   kSrcInvert = 0x00660046, kNotSrcCopy = 0x00330008, kDstInvert = 0x00550009,
                   kBlackness = 0x00000042, kWhiteness = 0x00FF0062, kPatCopy = 0x00F00021,
                   kPatInvert = 0x005A0049;

// The width is in logical units and is mapped only when the pen is used, so a later change of the
// mapping also changes the line's thickness.
struct PenObject {
  int style = 0;
  int32_t width = 0;
  uint32_t color = 0;
};

struct BrushObject {
  int style = kBrushSolid;
  uint32_t color = 0xFFFFFF;
  int hatch = 0;
  QImage pattern;  // kBrushPattern: the tile
};

// One slot of the metafile's object table. A region is kept as its
// rectangles in logical units.
struct Object {
  // Free marks a slot that CreateSlot may give out again. Of the members below, only the one that
  // kind names is filled in.
  enum Kind { Free, Pen, Brush, Font, Region, Other } kind = Free;
  PenObject pen;
  BrushObject brush;
  zem::ui::LogFont font;
  std::vector<zem::ui::Rect> region;
};

// What the metafile has selected, saved along with the DC's state.
struct Selection {
  PenObject pen;
  BrushObject brush;
  bool winding = false;
  zem::ui::Point current;
  int rop2 = kR2CopyPen;
};

// Red is in the lowest byte: 0x0000FF is pure red and 0xFF0000 pure blue.
QColor ToColor(uint32_t c) {
  return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

// The parameters of one record, read as 16-bit words; reads past the end
// answer 0 and mark the record as short.
class Params {
 public:
  Params(const uint8_t* p, size_t words) : p_(p), words_(words) {}
  size_t Words() const { return words_; }
  bool Has(size_t words) const { return words <= words_; }
  int16_t I16(size_t i) const { return int16_t(U16(i)); }
  uint16_t U16(size_t i) const { return i < words_ ? zem::LoadU16(p_ + 2 * i) : 0; }
  // The low word comes first: the words 0x0020 and 0x00CC give 0x00CC0020, which is kSrcCopy.
  uint32_t U32(size_t i) const { return uint32_t(U16(i)) | uint32_t(U16(i + 1)) << 16; }
  // Has no range check of its own, unlike U16; test Has or BytesFrom before reading through the
  // pointer.
  const uint8_t* Bytes(size_t i) const { return p_ + 2 * i; }
  size_t BytesFrom(size_t i) const { return i < words_ ? 2 * (words_ - i) : 0; }

 private:
  const uint8_t* p_;
  size_t words_;
};

class Player {
 public:
  Player(DC& dc, uint16_t objects) : dc_(dc), objectLimit_(objects) {}

  void Play(uint16_t function, const Params& p);
  // Going back to the first level the metafile saved drops all its unmatched saves at once, so the
  // caller finds the save levels it had before.
  void Finish() {
    if (!saved_.empty()) dc_.RestoreDC(baseLevel_ + 1);
  }
  // SaveDC answers the new level, so one less is the number of states the caller had saved; the
  // trial save is undone at once. If the caller had saved one state, this gives 2 - 1 = 1, and the
  // metafile's first save becomes level 2, which is baseLevel_ + 1.
  void Begin() { baseLevel_ = dc_.SaveDC() - 1, dc_.RestoreDC(-1); }

 private:
  zem::ui::Point Map(int32_t x, int32_t y) const { return dc_.LPtoDP(zem::ui::Point{x, y}); }
  QPoint MapQ(int32_t x, int32_t y) const {
    zem::ui::Point d = Map(x, y);
    return QPoint(d.x, d.y);
  }
  QPen MakePen() const;
  QBrush MakeBrush() const;
  // The painter with the DC's clipping; null when the device cannot be
  // painted on.
  QPainter* Painter() { return dc_.Painter(); }
  void Shape(const Params& p, int kind);
  void Poly(const Params& p, bool closed);
  void PolyPolygon(const Params& p);
  void Text(int32_t x, int32_t y, std::string_view text, uint16_t options,
            const zem::ui::Rect* box);
  void Dib(int32_t xDest, int32_t yDest, int32_t destW, int32_t destH, int32_t xSrc, int32_t ySrc,
           int32_t srcW, int32_t srcH, const uint8_t* dib, size_t size, uint32_t rop);
  // Sets the painter up for the current binary raster operation; false when
  // nothing is to be drawn (R2_NOP).
  bool ApplyRop2(QPainter& painter, QPen* pen, QBrush* brush) const;
  void PatBlt(const Params& p);
  void BlockFill(uint32_t rop, int32_t x, int32_t y, int32_t w, int32_t h);
  void RegionRecord(uint16_t function, const Params& p);
  QPainterPath RegionPath(const Object& region) const;
  static bool ReadRegion(const Params& p, std::vector<zem::ui::Rect>& rects);
  static QImage ReadBitmap16(const Params& p);
  int CreateSlot();
  // Null for an index outside the table or a freed slot, so records naming a missing object do
  // nothing.
  Object* Slot(uint16_t index) {
    return index < objects_.size() && objects_[index].kind != Object::Free ? &objects_[index]
                                                                           : nullptr;
  }

  DC& dc_;
  size_t objectLimit_;
  std::vector<Object> objects_;
  Selection now_;
  std::vector<Selection> saved_;
  int baseLevel_ = 0;
};

QPen Player::MakePen() const {
  const PenObject& pen = now_.pen;
  if (pen.style == kPenNull) return QPen(Qt::NoPen);
  QPen q(ToColor(pen.color));
  int32_t width = 0;
  if (pen.width > 0) {
    // Subtracting the mapped origin leaves only the scale. At ten logical units to the pixel, a
    // width of 30 gives 3. A result of 0 is Qt's thinnest line, one pixel whatever the scale.
    zem::ui::Point a = Map(0, 0), b = Map(pen.width, 0);
    width = std::min(std::abs(b.x - a.x), 4096);
  }
  q.setWidth(width);
  switch (pen.style) {
    case 1:
      q.setStyle(Qt::DashLine);
      break;
    case 2:
      q.setStyle(Qt::DotLine);
      break;
    case 3:
      q.setStyle(Qt::DashDotLine);
      break;
    case 4:
      q.setStyle(Qt::DashDotDotLine);
      break;
    // Style 6, the inside-frame pen, is solid as well; Shape moves its outline inwards.
    default:
      q.setStyle(Qt::SolidLine);
  }
  return q;
}

QBrush Player::MakeBrush() const {
  const BrushObject& b = now_.brush;
  if (b.style == kBrushSolid) return QBrush(ToColor(b.color));
  if (b.style == kBrushHatched) {
    // Indexed by the metafile's hatch number, so the order must not change. A number outside 0 to
    // 5 gives horizontal lines.
    static const Qt::BrushStyle hatches[] = {Qt::HorPattern,   Qt::VerPattern,
                                             Qt::FDiagPattern, Qt::BDiagPattern,
                                             Qt::CrossPattern, Qt::DiagCrossPattern};
    return QBrush(ToColor(b.color),
                  b.hatch >= 0 && b.hatch < 6 ? hatches[b.hatch] : Qt::HorPattern);
  }
  if (b.style == kBrushPattern && !b.pattern.isNull()) return QBrush(b.pattern);
  // A null brush, or a pattern without a tile, fills nothing.
  return QBrush(Qt::NoBrush);
}

// May change the painter's composition mode, so call it between save and restore, and before the
// pen and brush are set on the painter, since it may recolour them. Either pointer may be null.
bool Player::ApplyRop2(QPainter& painter, QPen* pen, QBrush* brush) const {
  // Recolours only what is drawn at all: a null pen or brush stays null. A hatched or tiled brush
  // becomes solid, as the operation covers the whole area whatever the pattern.
  auto paint = [&](QColor colour) {
    if (pen && pen->style() != Qt::NoPen) pen->setColor(colour);
    if (brush && brush->style() != Qt::NoBrush) *brush = QBrush(colour);
  };
  switch (now_.rop2) {
    case kR2Nop:
      return false;
    case kR2Black:
      paint(Qt::black);
      break;
    case kR2White:
      paint(Qt::white);
      break;
    case kR2Not:
      // White combined with the destination by exclusive or turns every colour bit round: 0x30
      // becomes 0xCF. The pen's own colour plays no part.
      paint(Qt::white);
      painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
      break;
    case kR2XorPen:
      painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
      break;
    case kR2MaskPen:
      painter.setCompositionMode(QPainter::RasterOp_SourceAndDestination);
      break;
    case kR2MergePen:
      painter.setCompositionMode(QPainter::RasterOp_SourceOrDestination);
      break;
    // The copy pen and the operations not listed are painted as a plain copy.
    default:
      break;
  }
  return true;
}

// The composition of a block transfer's raster operation.
bool BltComposition(uint32_t rop, QPainter::CompositionMode& mode) {
  switch (rop) {
    case kSrcCopy:
    case kPatCopy:
    case kBlackness:
    case kWhiteness:
      // Black and white need no mode of their own, because BlockFill chooses a brush of that
      // colour for them.
      mode = QPainter::CompositionMode_SourceOver;
      return true;
    case kSrcPaint:
      mode = QPainter::RasterOp_SourceOrDestination;
      return true;
    case kSrcAnd:
      mode = QPainter::RasterOp_SourceAndDestination;
      return true;
    case kSrcInvert:
    case kPatInvert:
      mode = QPainter::RasterOp_SourceXorDestination;
      return true;
    case kNotSrcCopy:
      mode = QPainter::RasterOp_NotSource;
      return true;
    case kDstInvert:
      mode = QPainter::RasterOp_NotDestination;
      return true;
    default:  // others are drawn as a plain copy
      mode = QPainter::CompositionMode_SourceOver;
      return true;
  }
}

// Takes the lowest free slot, as the system does, because later records name objects by these
// numbers. With slots 0, 1 and 2 in use and 1 deleted, the next object gets 1. Every creation
// record therefore has to take a slot, even for an object that cannot be read or is not used;
// otherwise the numbers after it would be off.
int Player::CreateSlot() {
  for (size_t i = 0; i < objects_.size(); i++)
    if (objects_[i].kind == Object::Free) return int(i);
  // The metafile's header says how many objects exist at once; creations beyond that are ignored.
  if (objects_.size() >= objectLimit_) return -1;
  objects_.emplace_back();
  return int(objects_.size() - 1);
}

// Rectangle (0), ellipse (1), round rectangle (2), arc (3), pie (4), chord
// (5): the outline lies inside the edges, right and bottom just outside as
// the system counts rectangles.
void Player::Shape(const Params& p, int kind) {
  // The box, stored as bottom, right, top, left, follows what is special to the shape. A round
  // rectangle has two words before it, the corner's height and width; the arcs have four, the end
  // point's y and x and the start point's y and x.
  size_t at = kind == 2 ? 2 : kind >= 3 ? 4 : 0;
  if (!p.Has(at + 4)) return;
  QPoint a = MapQ(p.I16(at + 3), p.I16(at + 2)), b = MapQ(p.I16(at + 1), p.I16(at));
  // The painter's outline of a rectangle of width w covers w + 1 pixels; a
  // shape without a pen is one pixel smaller, as the system draws it.
  QRect r(std::min(a.x(), b.x()), std::min(a.y(), b.y()), std::abs(b.x() - a.x()) - 1,
          std::abs(b.y() - a.y()) - 1);
  // Edges at 10 and 20 give a width of 9, which the outline covers as pixels 10 to 19. Edges one
  // pixel apart or less leave nothing to draw.
  if (r.width() <= 0 || r.height() <= 0) return;
  QPainter* painter = Painter();
  if (!painter) return;
  painter->save();
  QPen pen = MakePen();
  // An inside-frame pen is drawn within the edges, others on them.
  if (now_.pen.style == 6 && pen.width() > 1) {
    // Half of a stroke falls outside its line, so the line moves in by that much. A pen of 5 moves
    // each side by 2; a pen of 4 moves left and top by 2, right and bottom by 1.
    int inset = pen.width() / 2;
    r.adjust(inset, inset, -(pen.width() - 1 - inset), -(pen.width() - 1 - inset));
  }
  QBrush brush = MakeBrush();
  if (!ApplyRop2(*painter, &pen, &brush)) {
    painter->restore();
    return;
  }
  painter->setPen(pen);
  painter->setBrush(brush);
  if (kind == 0) {
    painter->drawRect(r);
  } else if (kind == 1) {
    painter->drawEllipse(r);
  } else if (kind == 2) {
    // Taking the mapped origin away leaves only the scale. The record holds the full width and
    // height of the corner's ellipse, and the painter wants radii, hence the halves.
    zem::ui::Point c0 = Map(0, 0), c1 = Map(p.I16(1), p.I16(0));
    painter->drawRoundedRect(r, std::abs(c1.x - c0.x) / 2.0, std::abs(c1.y - c0.y) / 2.0);
  } else {
    // The ends are where the lines from the centre through the start and end
    // points cross the ellipse; the curve runs counter-clockwise from start
    // to end, all the way round when the two lines coincide.
    QRectF box(r);
    QPointF centre = box.center();
    // The inset for a thick pen can shrink the box to nothing; the lower bound keeps the division
    // below from being by zero.
    double rx = std::max(box.width() / 2, 0.5), ry = std::max(box.height() / 2, 0.5);
    // Dividing by the radii turns the ellipse into a circle before the angle is measured. The y
    // difference is negated because device y grows downwards, while Qt's angles run
    // counter-clockwise.
    auto angle = [&](QPoint point) {
      return std::atan2(-(point.y() - centre.y()) / ry, (point.x() - centre.x()) / rx) * 180.0 /
             M_PI;
    };
    double start = angle(MapQ(p.I16(3), p.I16(2))), end = angle(MapQ(p.I16(1), p.I16(0)));
    double span = end - start;
    // From 90 to -90 degrees the difference is -180, which becomes 180. Two equal angles give 0,
    // which becomes the full 360.
    if (span <= 0) span += 360;
    // The painter takes sixteenths of a degree.
    int from = int(std::lround(start * 16)), length = int(std::lround(span * 16));
    if (kind == 3)
      painter->drawArc(box, from, length);
    else if (kind == 4)
      painter->drawPie(box, from, length);
    else
      painter->drawChord(box, from, length);
  }
  painter->restore();
}

void Player::Poly(const Params& p, bool closed) {
  if (!p.Has(1)) return;
  int16_t count = p.I16(0);
  // Three points need 1 + 6 = 7 words. A negative count is refused by the first test, before it
  // could turn into a huge unsigned number.
  if (count < 2 || !p.Has(1 + 2 * size_t(count))) return;
  QPolygon polygon;
  // Points are stored with x first, unlike the coordinates of most other records.
  for (int i = 0; i < count; i++) polygon << MapQ(p.I16(1 + 2 * i), p.I16(2 + 2 * i));
  QPainter* painter = Painter();
  if (!painter) return;
  painter->save();
  QPen pen = MakePen();
  QBrush brush = MakeBrush();
  if (!ApplyRop2(*painter, &pen, &brush)) {
    painter->restore();
    return;
  }
  painter->setPen(pen);
  if (closed) {
    painter->setBrush(brush);
    painter->drawPolygon(polygon, now_.winding ? Qt::WindingFill : Qt::OddEvenFill);
  } else {
    painter->drawPolyline(polygon);
  }
  painter->restore();
}

void Player::PolyPolygon(const Params& p) {
  if (!p.Has(1)) return;
  int16_t polygons = p.I16(0);
  if (polygons < 1 || !p.Has(1 + size_t(polygons))) return;
  // All the counts come first, then all the points. Adding the counts up lets one test cover every
  // point read below: polygons of 3 and 4 points need 1 + 2 + 14 = 17 words.
  size_t points = 0;
  for (int i = 0; i < polygons; i++) {
    int16_t n = p.I16(1 + size_t(i));
    if (n < 0) return;
    points += size_t(n);
  }
  size_t at = 1 + size_t(polygons);
  if (!p.Has(at + 2 * points)) return;
  // The polygons share one path so that the fill rule works across them: with the alternate rule,
  // one inside another leaves a hole. Drawn one by one, both would be filled.
  QPainterPath path;
  path.setFillRule(now_.winding ? Qt::WindingFill : Qt::OddEvenFill);
  for (int i = 0; i < polygons; i++) {
    QPolygon polygon;
    for (int16_t k = 0; k < p.I16(1 + size_t(i)); k++, at += 2)
      polygon << MapQ(p.I16(at), p.I16(at + 1));
    // A polygon of fewer than two points is left out, but its points have been stepped over, so
    // the next one starts in the right place.
    if (polygon.size() >= 2) path.addPolygon(QPolygonF(polygon)), path.closeSubpath();
  }
  QPainter* painter = Painter();
  if (!painter) return;
  painter->save();
  QPen pen = MakePen();
  QBrush brush = MakeBrush();
  if (ApplyRop2(*painter, &pen, &brush)) {
    painter->setPen(pen);
    painter->setBrush(brush);
    painter->drawPath(path);
  }
  painter->restore();
}

void Player::Text(int32_t x, int32_t y, std::string_view text, uint16_t options,
                  const zem::ui::Rect* box) {
  int level = 0;
  if (box && (options & kClippedText)) {
    // Clipping can only be narrowed by an intersection, so the state is saved first and restored
    // after the text. Level 0 means that nothing was saved.
    level = dc_.SaveDC();
    dc_.IntersectClipRect(*box);
  }
  // The background has to be filled before the text, or it would cover it.
  if (box && (options & kOpaqueText))
    dc_.FillRect(*box, zem::ui::Brush{zem::ui::BS_SOLID, dc_.GetBkColor()});
  if (!text.empty()) dc_.TextOut(x, y, text);
  if (level) dc_.RestoreDC(level);
}

void Player::Dib(int32_t xDest, int32_t yDest, int32_t destW, int32_t destH, int32_t xSrc,
                 int32_t ySrc, int32_t srcW, int32_t srcH, const uint8_t* dib, size_t size,
                 uint32_t rop) {
  QPainter::CompositionMode mode;
  if (!BltComposition(rop, mode)) return;
  QPainter* painter = Painter();
  if (!painter) return;
  // These operations use no source pixels, so the bitmap is not decoded at all.
  if (rop == kDstInvert || rop == kBlackness || rop == kWhiteness) {
    BlockFill(rop, xDest, yDest, destW, destH);
    return;
  }
  QImage picture = zem::ui::DibToImage(dib, size);
  if (picture.isNull() || srcW == 0 || srcH == 0) return;
  painter->save();
  painter->setCompositionMode(mode);
  dc_.StretchDib(zem::ui::Rect{xDest, yDest, xDest + destW, yDest + destH},
                 zem::ui::Rect{xSrc, ySrc, xSrc + srcW, ySrc + srcH}, picture);
  painter->restore();
}

// A transfer without a source (PatBlt, or a block transfer record that
// carries no bitmap): the current brush, black, white or the inverted
// destination over the rectangle.
void Player::BlockFill(uint32_t rop, int32_t x, int32_t y, int32_t w, int32_t h) {
  QPainter::CompositionMode mode;
  if (!BltComposition(rop, mode)) return;
  QRect box = QRect(MapQ(x, y), MapQ(x + w, y + h)).normalized();
  // QRect counts its bottom right corner as inside, while the system leaves the right and bottom
  // edges out. Corners at 10 and 20 therefore fill pixels 10 to 19.
  box.adjust(0, 0, -1, -1);
  QPainter* painter = Painter();
  if (!painter || box.isEmpty()) return;
  QBrush brush = rop == kBlackness   ? QBrush(Qt::black)
                 : rop == kWhiteness ? QBrush(Qt::white)
                 : rop == kDstInvert ? QBrush(Qt::white)
                                     : MakeBrush();
  // Exclusive or with the white brush chosen above inverts the destination, as R2_NOT does in
  // ApplyRop2.
  if (rop == kDstInvert) mode = QPainter::RasterOp_SourceXorDestination;
  painter->save();
  painter->setCompositionMode(mode);
  painter->fillRect(box, brush);
  painter->restore();
}

// PatBlt: rop (2 words), height, width, y, x.
void Player::PatBlt(const Params& p) {
  if (p.Has(6)) BlockFill(p.U32(0), p.I16(5), p.I16(4), p.I16(3), p.I16(2));
}

// A region record: next in chain, object type, object count (2 words),
// region size, scan count, largest scan, bounds (left, top, right, bottom),
// then per scan: the count of x values, top, bottom, pairs of left and right,
// the count again.
bool Player::ReadRegion(const Params& p, std::vector<zem::ui::Rect>& rects) {
  // On false, rects may already hold the scans read so far; the caller has to clear it.
  if (!p.Has(11)) return false;
  size_t scans = p.U16(5);
  size_t at = 11;
  for (size_t i = 0; i < scans; i++) {
    if (!p.Has(at + 3)) return false;
    size_t count = p.U16(at);
    int16_t top = p.I16(at + 1), bottom = p.I16(at + 2);
    // An odd count cannot form pairs of left and right. A scan takes the count, top and bottom,
    // the values and the count again: 3 + 2 + 1 = 6 words for a single pair.
    if (count % 2 != 0 || !p.Has(at + 3 + count + 1)) return false;
    for (size_t k = 0; k < count; k += 2)
      rects.push_back(zem::ui::Rect{p.I16(at + 3 + k), top, p.I16(at + 4 + k), bottom});
    at += 3 + count + 1;
    // Bounds the memory one region can take, since each scan may add thousands of rectangles.
    if (rects.size() > 65536) return false;
  }
  return true;
}

QPainterPath Player::RegionPath(const Object& region) const {
  QPainterPath path;
  // The rectangles are mapped when the region is used, not when it is created, so the mapping in
  // force at that moment decides where it lies.
  for (const zem::ui::Rect& r : region.region) {
    QRect box = QRect(MapQ(r.left, r.top), MapQ(r.right, r.bottom)).normalized();
    box.adjust(0, 0, -1, -1);
    if (!box.isEmpty()) path.addRect(box);
  }
  // Merges touching rectangles into one outline. Without this, FrameRegion would also draw frames
  // along the borders between scans.
  return path.simplified();
}

// An old device-dependent bitmap: type, width, height, bytes per row,
// planes and bits per pixel (a byte each), a 4-byte pointer, 18 bytes
// reserved, then the rows top down. Monochrome tiles are drawn in black on
// white; others are not drawn.
QImage Player::ReadBitmap16(const Params& p) {
  if (!p.Has(7)) return {};
  int width = p.I16(1), height = p.I16(2), rowBytes = p.I16(3);
  const uint8_t* planes = p.Bytes(4);
  // Only one plane of one bit per pixel is read, up to 256 pixels a side. A row must have enough
  // bytes for the width: 9 pixels need 2.
  if (width <= 0 || height <= 0 || width > 256 || height > 256 || planes[0] != 1 ||
      planes[1] != 1 || rowBytes < (width + 7) / 8)
    return {};
  size_t at = 7 + 9;  // pointer and reserved bytes
  // Makes sure that all rows are in the record before the loop reads them without further tests.
  if (p.BytesFrom(at) < size_t(rowBytes) * size_t(height)) return {};
  const uint8_t* bits = p.Bytes(at);
  QImage tile(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++) {
      // The leftmost pixel is the highest bit. For x = 10 this looks at byte 1 of the row with the
      // mask 0x80 >> 2 = 0x20.
      bool set = bits[size_t(y) * size_t(rowBytes) + size_t(x / 8)] & (0x80 >> (x % 8));
      tile.setPixel(x, y, set ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    }
  return tile;
}

void Player::RegionRecord(uint16_t function, const Params& p) {
  Object* region = p.Has(1) ? Slot(p.U16(0)) : nullptr;
  if (!region || region->kind != Object::Region) return;
  if (function == 0x012C) {  // SelectClipRegion: the clip becomes the region
    // The clip is set even when the region is empty; the drawing records below stop at an empty
    // path.
    QPainterPath path = RegionPath(*region);
    QRegion clip(path.toFillPolygon().toPolygon());
    dc_.SelectClipRgn(&clip);
    return;
  }
  QPainter* painter = Painter();
  if (!painter) return;
  QPainterPath path = RegionPath(*region);
  if (path.isEmpty()) return;
  painter->save();
  switch (function) {
    case 0x0228: {  // FillRegion: region, brush
      Object* brush = p.Has(2) ? Slot(p.U16(1)) : nullptr;
      if (brush && brush->kind == Object::Brush) {
        // MakeBrush reads the current selection, so the record's brush is put there for this one
        // fill and the selected one put back afterwards.
        BrushObject saved = now_.brush;
        now_.brush = brush->brush;
        painter->fillPath(path, MakeBrush());
        now_.brush = saved;
      }
      break;
    }
    case 0x012B:  // PaintRegion: the current brush
      painter->fillPath(path, MakeBrush());
      break;
    case 0x012A:  // InvertRegion
      // White with exclusive or inverts what lies under the region.
      painter->setCompositionMode(QPainter::RasterOp_SourceXorDestination);
      painter->fillPath(path, Qt::white);
      break;
    case 0x0429: {  // FrameRegion: region, brush, height, width of the frame
      Object* brush = p.Has(4) ? Slot(p.U16(1)) : nullptr;
      if (brush && brush->kind == Object::Brush) {
        BrushObject saved = now_.brush;
        now_.brush = brush->brush;
        zem::ui::Point a = Map(0, 0), b = Map(p.I16(3), p.I16(2));
        // One thickness serves all sides: the larger of the mapped width and height, kept between
        // 1 and 256 pixels.
        qreal width = std::clamp(std::max(std::abs(b.x - a.x), std::abs(b.y - a.y)), 1, 256);
        // The frame lies inside the region's edge.
        QPainterPathStroker stroker;
        // A stroke is centred on the edge, so it is made twice as wide and the outer half is cut
        // off by the intersection. For a frame of 3 the stroke is 6 wide, and 3 remain inside.
        stroker.setWidth(2 * width);
        stroker.setJoinStyle(Qt::MiterJoin);
        painter->fillPath(stroker.createStroke(path).intersected(path), MakeBrush());
        now_.brush = saved;
      }
      break;
    }
    default:
      break;
  }
  painter->restore();
}

void Player::Play(uint16_t function, const Params& p) {
  // Most records store their arguments last one first, so x and y are read from words 1 and 0. A
  // record too short for its fields is skipped, but a creation record still takes its slot, with
  // missing values read as 0, so that later object numbers stay right. Functions not listed are
  // ignored.
  switch (function) {
    case 0x001E:  // SaveDC
      dc_.SaveDC();
      // saved_ grows together with the DC's own levels: its entry i belongs to level baseLevel_ +
      // i + 1.
      saved_.push_back(now_);
      break;
    case 0x0127: {  // RestoreDC: relative when negative, else a level this metafile saved
      if (!p.Has(1)) break;
      int level = p.I16(0);
      int own = int(saved_.size());
      // With three states saved, -1 means level 3, the newest, and -3 means level 1. Anything
      // outside 1 to 3 is ignored, so a metafile cannot restore a state that its caller saved.
      int target = level < 0 ? own + level + 1 : level;
      if (target < 1 || target > own) break;
      if (!dc_.RestoreDC(baseLevel_ + target)) break;
      now_ = saved_[size_t(target - 1)];
      // The restored level is used up along with those above it: going back to 2 of 3 leaves one.
      saved_.resize(size_t(target - 1));
      break;
    }
    case 0x0103:  // SetMapMode
      if (p.Has(1)) dc_.SetMapMode(p.I16(0));
      break;
    case 0x020B:  // SetWindowOrg
      if (p.Has(2)) dc_.SetWindowOrg(p.I16(1), p.I16(0));
      break;
    case 0x020C:  // SetWindowExt
      if (p.Has(2)) dc_.SetWindowExt(p.I16(1), p.I16(0));
      break;
    case 0x020D:  // SetViewportOrg
      if (p.Has(2)) dc_.SetViewportOrg(p.I16(1), p.I16(0));
      break;
    case 0x020E:  // SetViewportExt
      if (p.Has(2)) dc_.SetViewportExt(p.I16(1), p.I16(0));
      break;
    case 0x020F:  // OffsetWindowOrg
      if (p.Has(2)) dc_.OffsetWindowOrg(p.I16(1), p.I16(0));
      break;
    case 0x0201:  // SetBkColor
      if (p.Has(2)) dc_.SetBkColor(p.U32(0) & 0xFFFFFF);
      break;
    case 0x0102:  // SetBkMode
      if (p.Has(1) && (p.U16(0) == zem::ui::TRANSPARENT || p.U16(0) == zem::ui::OPAQUE))
        dc_.SetBkMode(p.U16(0));
      break;
    case 0x0209:  // SetTextColor
      if (p.Has(2)) dc_.SetTextColor(p.U32(0) & 0xFFFFFF);
      break;
    case 0x012E:  // SetTextAlign
      if (p.Has(1)) dc_.SetTextAlign(p.U16(0) & 0x1F);
      break;
    case 0x0106:  // SetPolyFillMode: 1 alternate, 2 winding
      if (p.Has(1)) now_.winding = p.U16(0) == 2;
      break;
    case 0x0416:  // IntersectClipRect
      // The record holds bottom, right, top and left, in that order.
      if (p.Has(4)) dc_.IntersectClipRect(zem::ui::Rect{p.I16(3), p.I16(2), p.I16(1), p.I16(0)});
      break;
    case 0x02FA: {  // CreatePenIndirect
      int slot = CreateSlot();
      if (slot < 0) break;
      Object& o = objects_[size_t(slot)];
      o.kind = Object::Pen;
      // The width is stored as a point, of which only x (word 1) is used; word 2 is its y. The
      // colour follows from word 3.
      o.pen = PenObject{p.U16(0) & 0x0F, p.I16(1), p.U32(3) & 0xFFFFFF};
      break;
    }
    case 0x02FC: {  // CreateBrushIndirect
      int slot = CreateSlot();
      if (slot < 0) break;
      Object& o = objects_[size_t(slot)];
      o.kind = Object::Brush;
      o.brush = BrushObject{p.U16(0), p.U32(1) & 0xFFFFFF, p.U16(3)};
      // A pattern's tile is not part of this record, so such styles are drawn solid in the
      // record's colour.
      if (o.brush.style > kBrushHatched) o.brush.style = kBrushSolid;
      break;
    }
    case 0x02FB: {  // CreateFontIndirect
      int slot = CreateSlot();
      if (slot < 0) break;
      Object& o = objects_[size_t(slot)];
      o.kind = Object::Font;
      zem::ui::LogFont& lf = o.font;
      // Clears the structure, so that fields the record does not reach have their default values.
      lf = zem::ui::LogFont{};
      lf.lfHeight = p.I16(0);
      lf.lfWidth = p.I16(1);
      lf.lfEscapement = p.I16(2);
      lf.lfOrientation = p.I16(3);
      lf.lfWeight = p.I16(4);
      // The eight single-byte fields fill words 5 to 8, and the face name starts at word 9.
      if (p.Has(9)) {
        const uint8_t* b = p.Bytes(5);
        lf.lfItalic = b[0], lf.lfUnderline = b[1], lf.lfStrikeOut = b[2], lf.lfCharSet = b[3];
        lf.lfOutPrecision = b[4], lf.lfClipPrecision = b[5], lf.lfQuality = b[6];
        lf.lfPitchAndFamily = b[7];
      }
      // One byte less than the array holds is copied, so a long name still ends in a zero.
      size_t faceBytes = std::min(p.BytesFrom(9), sizeof lf.lfFaceName - 1);
      if (faceBytes) std::memcpy(lf.lfFaceName, p.Bytes(9), faceBytes);
      break;
    }
    case 0x0142: {  // DIBCreatePatternBrush: style, colour usage, packed DIB
      int slot = CreateSlot();
      if (slot < 0) break;
      Object& o = objects_[size_t(slot)];
      o.kind = Object::Brush;
      o.brush = BrushObject{};
      if (p.Has(2)) o.brush.pattern = zem::ui::DibToImage(p.Bytes(2), p.BytesFrom(2));
      // A tile that cannot be read leaves a null brush: the slot is taken, but shapes drawn with
      // it are not filled.
      o.brush.style = o.brush.pattern.isNull() ? kBrushNull : kBrushPattern;
      break;
    }
    case 0x01F9: {  // CreatePatternBrush: an old bitmap
      int slot = CreateSlot();
      if (slot < 0) break;
      Object& o = objects_[size_t(slot)];
      o.kind = Object::Brush;
      o.brush = BrushObject{};
      o.brush.pattern = ReadBitmap16(p);
      o.brush.style = o.brush.pattern.isNull() ? kBrushNull : kBrushPattern;
      break;
    }
    case 0x06FF: {  // CreateRegion
      int slot = CreateSlot();
      if (slot < 0) break;
      Object& o = objects_[size_t(slot)];
      o.kind = Object::Region;
      o.region.clear();
      // A damaged region keeps its slot but stays empty, so the records that paint it draw
      // nothing.
      if (!ReadRegion(p, o.region)) o.region.clear();
      break;
    }
    case 0x00F7: {  // CreatePalette
      int slot = CreateSlot();
      // A palette is not used for drawing; it is entered only for the sake of the numbering.
      if (slot >= 0) objects_[size_t(slot)].kind = Object::Other;
      break;
    }
    case 0x0104:  // SetROP2
      // Values outside 1 to 16 leave the present operation in force.
      if (p.Has(1) && p.U16(0) >= 1 && p.U16(0) <= 16) now_.rop2 = p.U16(0);
      break;
    case 0x061D:  // PatBlt
      PatBlt(p);
      break;
    case 0x0228:  // FillRegion
    case 0x012B:  // PaintRegion
    case 0x012A:  // InvertRegion
    case 0x0429:  // FrameRegion
    case 0x012C:  // SelectClipRegion
      RegionRecord(function, p);
      break;
    case 0x012D: {  // SelectObject
      Object* o = p.Has(1) ? Slot(p.U16(0)) : nullptr;
      if (!o) break;
      // Pens and brushes are copied into the selection. A region or palette named here changes
      // nothing.
      if (o->kind == Object::Pen) now_.pen = o->pen;
      if (o->kind == Object::Brush) now_.brush = o->brush;
      if (o->kind == Object::Font) dc_.SelectFont(zem::ui::Font(o->font));
      break;
    }
    case 0x01F0:  // DeleteObject: what is selected stays selected
      // The reset sets kind back to Free, so CreateSlot can give the number out again.
      if (Object* o = p.Has(1) ? Slot(p.U16(0)) : nullptr) *o = Object{};
      break;
    case 0x0214:  // MoveTo
      // Kept in logical units, so a change of the mapping before the next LineTo also moves the
      // line's start.
      if (p.Has(2)) now_.current = {p.I16(1), p.I16(0)};
      break;
    case 0x0213: {  // LineTo
      if (!p.Has(2)) break;
      zem::ui::Point to{p.I16(1), p.I16(0)};
      if (QPainter* painter = Painter()) {
        painter->save();
        QPen pen = MakePen();
        if (ApplyRop2(*painter, &pen, nullptr)) {
          painter->setPen(pen);
          painter->drawLine(MapQ(now_.current.x, now_.current.y), MapQ(to.x, to.y));
        }
        painter->restore();
      }
      // The position moves on even when nothing was drawn, because the next LineTo starts from
      // here.
      now_.current = to;
      break;
    }
    case 0x041B:  // Rectangle
      Shape(p, 0);
      break;
    case 0x0418:  // Ellipse
      Shape(p, 1);
      break;
    case 0x061C:  // RoundRect
      Shape(p, 2);
      break;
    case 0x0817:  // Arc
      Shape(p, 3);
      break;
    case 0x081A:  // Pie
      Shape(p, 4);
      break;
    case 0x0830:  // Chord
      Shape(p, 5);
      break;
    case 0x0325:  // Polyline
      Poly(p, false);
      break;
    case 0x0324:  // Polygon
      Poly(p, true);
      break;
    case 0x0538:
      PolyPolygon(p);
      break;
    case 0x041F: {  // SetPixel
      if (!p.Has(4)) break;
      zem::ui::Point d = Map(p.I16(3), p.I16(2));
      if (QPainter* painter = Painter()) {
        painter->save();
        painter->setPen(ToColor(p.U32(0)));
        painter->drawPoint(d.x, d.y);
        painter->restore();
      }
      break;
    }
    case 0x0521: {  // TextOut
      if (!p.Has(1)) break;
      int16_t count = p.I16(0);
      // The text is padded to whole words, and the position follows it. Five characters take 3
      // words, so y is word 4 and x word 5.
      size_t words = (size_t(std::max<int16_t>(count, 0)) + 1) / 2;
      if (count < 0 || !p.Has(1 + words + 2)) break;
      Text(p.I16(2 + words), p.I16(1 + words),
           std::string_view(reinterpret_cast<const char*>(p.Bytes(1)), size_t(count)), 0, nullptr);
      break;
    }
    case 0x0A32: {  // ExtTextOut; the character spacing that may follow is not used
      if (!p.Has(4)) break;
      int16_t count = p.I16(2);
      uint16_t options = p.U16(3);
      size_t at = 4;
      zem::ui::Rect box;
      bool hasBox = (options & (kOpaqueText | kClippedText)) != 0;
      if (hasBox) {
        if (!p.Has(8)) break;
        // Unlike the other rectangles, this one is stored as left, top, right, bottom. It also
        // moves the start of the text from word 4 to word 8.
        box = zem::ui::Rect{p.I16(4), p.I16(5), p.I16(6), p.I16(7)};
        at = 8;
      }
      // Compared in bytes, as the count is one of characters. The text must lie wholly inside the
      // record, or nothing is drawn.
      if (count < 0 || size_t(count) > p.BytesFrom(at)) break;
      Text(p.I16(1), p.I16(0),
           std::string_view(reinterpret_cast<const char*>(p.Bytes(at)), size_t(count)), options,
           hasBox ? &box : nullptr);
      break;
    }
    case 0x0F43:  // StretchDIB
      // Word 2, the colour usage, is not read. The source's height, width, y and x come next, then
      // the same four for the destination, and the bitmap starts at word 11.
      if (p.Has(11))
        Dib(p.I16(10), p.I16(9), p.I16(8), p.I16(7), p.I16(6), p.I16(5), p.I16(4), p.I16(3),
            p.Bytes(11), p.BytesFrom(11), p.U32(0));
      break;
    case 0x0B41:  // DIBStretchBlt; without a bitmap a reserved word follows the rop
      // The word count alone tells the two forms apart. This test has to come first, because a
      // record of 11 words would also pass Has(10), and its numbers would then be read as a
      // bitmap.
      if (p.Words() == 11)
        BlockFill(p.U32(0), p.I16(10), p.I16(9), p.I16(8), p.I16(7));
      else if (p.Has(10))
        Dib(p.I16(9), p.I16(8), p.I16(7), p.I16(6), p.I16(5), p.I16(4), p.I16(3), p.I16(2),
            p.Bytes(10), p.BytesFrom(10), p.U32(0));
      break;
    // This transfer does not scale: with a bitmap, one width and height serve for both source and
    // destination.
    case 0x0940:  // DIBBitBlt; without a bitmap a reserved word follows the rop
      if (p.Words() == 7)
        BlockFill(p.U32(0), p.I16(6), p.I16(5), p.I16(4), p.I16(3));
      else if (p.Has(8))
        Dib(p.I16(7), p.I16(6), p.I16(5), p.I16(4), p.I16(3), p.I16(2), p.I16(5), p.I16(4),
            p.Bytes(8), p.BytesFrom(8), p.U32(0));
      break;
    default:
      break;
  }
}

}  // namespace

bool PlayMetafile(DC& dc, const uint8_t* bits, size_t size) {
  std::vector<MetafileRecord> records;
  // Parsing comes before anything touches the DC, so data that is refused leaves the output as it
  // was.
  if (!ParseMetafileRecords(bits, size, &records)) return false;
  // The header's object count, at byte 10, becomes the size limit of the object table.
  Player player(dc, zem::LoadU16(bits + 10));
  player.Begin();
  for (const MetafileRecord& r : records) {
    // Function 0 marks the end of the metafile; records after it are not played.
    if (r.function == 0) break;
    // A record begins with its size in two words and its function in one. A record of 7 words
    // therefore has 4 words of parameters, starting 6 bytes in.
    player.Play(r.function, Params(bits + r.offset + 6, r.words - 3));
  }
  // A metafile may end with saves it never restored; they are taken back here.
  player.Finish();
  return true;
}

}  // namespace cvn
