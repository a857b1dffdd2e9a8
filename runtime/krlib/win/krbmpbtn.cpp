/*
 * Paints picture buttons and a picture control by hand with Qt. A button takes its image from a
 * resource module or from SetBitmap; paintEvent turns Qt's pressed and focus state into a
 * DrawItemStruct, from which DrawItem paints face, frame, image and focus outline in that order. A
 * button's transparent colour is read from the image's upper left pixel at each paint, so
 * generated arrows and text images begin with a plain fill. Constructors look the image up once,
 * so AddArrowBitmaps has to run before a button asks for an arrow the resources do not yet hold.
 */
#include "runtime/krlib/win/krbmpbtn.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <vector>

#include "platform/ui/application.h"
#include "platform/ui/dialog.h"
#include "platform/ui/gadgets.h"

namespace cvn {

using zem::ui::Brush;
using zem::ui::ColorRef;
using zem::ui::DC;
using zem::ui::Pen;
using zem::ui::Rect;

namespace {

constexpr ColorRef kWhite = 0xFFFFFF;
constexpr ColorRef kBlack = 0x000000;
constexpr ColorRef kGray = 0x808080;

ColorRef ToColorRef(const QColor& color) {
  return static_cast<ColorRef>(color.red()) | static_cast<ColorRef>(color.green()) << 8 |
         static_cast<ColorRef>(color.blue()) << 16;
}

ColorRef FaceColor() {
  return ToColorRef(zem::ui::GetSysColor(zem::ui::SysColor::ButtonFace));
}

void Line(DC& dc, ColorRef color, int x0, int y0, int x1, int y1, int x2, int y2) {
  dc.SelectPen(Pen{zem::ui::PS_SOLID, 0, color});
  dc.MoveTo(x0, y0);
  dc.LineTo(x1, y1);
  dc.LineTo(x2, y2);
  dc.RestorePen();
}

// The bitmap with the pixels of its upper left pixel's colour left out: the
// mask-and-paint copy, done with an alpha channel.
QImage WithoutTransparentColour(const QImage& bitmap) {
  // With 32 bits a pixel the rows can be walked as QRgb; writing through scanLine detaches the
  // copy, so the caller's bitmap stays as it was.
  QImage image = bitmap.convertToFormat(QImage::Format_ARGB32);
  if (image.isNull()) return image;
  // Alpha is masked off here and in the loop, so pixels match by colour alone; a match is set to
  // 0, which is fully transparent.
  const QRgb transparent = image.pixel(0, 0) & 0xFFFFFF;
  for (int y = 0; y < image.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x)
      if ((row[x] & 0xFFFFFF) == transparent) row[x] = 0;
  }
  return image;
}

// DrawFocusRect: every other pixel of the rectangle's outline inverted, going
// round it from the upper left corner.
void DrawFocusRect(QPainter& painter, const QRect& rect) {
  if (rect.width() <= 0 || rect.height() <= 0) return;
  // Each pixel is listed once, since inverting it twice would restore it and a repeat would shift
  // the dot pattern. The two tests below keep a rectangle one pixel high or wide from being walked
  // back over. A 4 by 3 rectangle gives 10 points, of which 5 are drawn.
  std::vector<QPoint> outline;
  const int x0 = rect.left(), y0 = rect.top(), x1 = rect.right(), y1 = rect.bottom();
  for (int x = x0; x <= x1; ++x) outline.emplace_back(x, y0);
  for (int y = y0 + 1; y <= y1; ++y) outline.emplace_back(x1, y);
  if (y1 > y0)
    for (int x = x1 - 1; x >= x0; --x) outline.emplace_back(x, y1);
  if (x1 > x0)
    for (int y = y1 - 1; y > y0; --y) outline.emplace_back(x0, y);
  painter.save();
  painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
  painter.setPen(QPen(Qt::white, 1));
  for (size_t i = 0; i < outline.size(); i += 2) painter.drawPoint(outline[i]);
  painter.restore();
}

// Positive points right, negative left, and 0 draws both triangles, whose bodies overlap between
// columns 6 and 9 into one double arrow.
QImage ArrowBitmap(int direction) {
  QImage icon(16, 16, QImage::Format_RGB32);
  icon.fill(QColor(192, 192, 192));  // the upper left pixel's colour is transparent
  QPainter painter(&icon);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::black);
  auto arrow = [&](int tip, int back) {
    const QPoint points[3] = {QPoint(tip, 8), QPoint(back, 3), QPoint(back, 13)};
    painter.drawPolygon(points, 3);
  };
  if (direction >= 0) arrow(13, 6);
  if (direction <= 0) arrow(2, 9);
  return icon;
}

}  // namespace

// The far edges are inclusive: x 0 and width 20 end at column 19. The second line starts on the
// lower left corner and recolours it, so the order matters; the upper right corner ends both outer
// lines and keeps what was there before.
void DrawFrame3D(DC& dc, int16_t x, int16_t y, int16_t width, int16_t height, int16_t style) {
  const int right = x + width - 1;
  const int lower = y + height - 1;
  if (style == kFrameRaised) {
    Line(dc, kWhite, x, lower, x, y, right, y);
    Line(dc, kBlack, x, lower, right, lower, right, y);
    Line(dc, kGray, x + 1, lower - 1, right - 1, lower - 1, right - 1, y + 1);
  } else {
    Line(dc, kBlack, x, lower, x, y, right, y);
    Line(dc, kWhite, x, lower, right, lower, right, y);
    Line(dc, kGray, x + 1, lower - 1, x + 1, y + 1, right - 1, y + 1);
  }
}

// ---- TBitmapButton ----

TBitmapButton::TBitmapButton(QWidget* parent, int id, const char* text, int x, int y, int w, int h,
                             zem::ui::ResourceId bitmapResourceId, bool isDefault,
                             const zem::ui::ResourceModule* module)
    : zem::ui::Button(parent, id, text) {
  setGeometry(x, y, w, h);
  setAutoDefault(isDefault);
  setDefault(isDefault);
  if (!bitmapResourceId.IsNone()) LoadBitmap(bitmapResourceId, module);
}

TBitmapButton::TBitmapButton(QWidget* parent, int resourceId, zem::ui::ResourceId bitmapResourceId,
                             const zem::ui::ResourceModule* module)
    : zem::ui::Button(parent, resourceId) {
  if (auto* dialog = dynamic_cast<zem::ui::Dialog*>(parent)) {
    // Without a control of that id nothing is taken over. The template control is hidden, not
    // deleted, and the new button follows it in the tab order, so keyboard focus reaches it at the
    // same point.
    if (QWidget* placeholder = dialog->Control(resourceId)) {
      setGeometry(placeholder->geometry());
      setEnabled(placeholder->isEnabled());
      if (auto* button = qobject_cast<QPushButton*>(placeholder)) {
        setText(button->text());
        setAutoDefault(button->autoDefault());
        setDefault(button->isDefault());
      }
      QWidget::setTabOrder(placeholder, this);
      placeholder->hide();
    }
  }
  LoadBitmap(bitmapResourceId, module);
}

void TBitmapButton::SetBitmap(const QImage& bitmap) {
  bitmap_ = bitmap.isNull() ? nullptr : std::make_unique<QImage>(bitmap);
  setProperty(zem::ui::kDrawsPicture, bitmap_ != nullptr);
  update();
}

QImage TextBitmap(const QString& text, const QFont& font) {
  QFontMetrics metrics(font);
  QSize size = metrics.size(Qt::TextShowMnemonic, text) + QSize(4, 2);
  QImage image(size, QImage::Format_RGB32);
  // The upper left pixel's colour is left out when drawn: the face colour,
  // so that the letters' smoothed edges blend into the face.
  image.fill(zem::ui::GetSysColor(zem::ui::SysColor::ButtonFace));
  QPainter painter(&image);
  painter.setFont(font);
  painter.setPen(zem::ui::GetSysColor(zem::ui::SysColor::ButtonText));
  painter.drawText(image.rect(), Qt::AlignCenter | Qt::TextShowMnemonic, text);
  return image;
}

void TBitmapButton::LoadBitmap(zem::ui::ResourceId bitmapResourceId,
                               const zem::ui::ResourceModule* module) {
  const zem::ui::ResourceModule& resources = module ? *module : zem::ui::ProgramResources();
  // An id that is not found leaves the button without a picture; DrawItem then paints just face
  // and frame, and the focus outline if needed.
  if (const QImage* found = resources.FindBitmap(bitmapResourceId); found && !found->isNull()) {
    bitmap_ = std::make_unique<QImage>(*found);
    setProperty(zem::ui::kDrawsPicture, true);
  }
}

void TBitmapButton::DrawItem(DrawItemStruct& item) {
  DC& dc = *item.dc;
  // r is moved below, so item.rcItem stays available for the focus outline, which does not shift
  // with the press.
  Rect r = item.rcItem;
  dc.FillRect(r, Brush{zem::ui::BS_SOLID, FaceColor()});
  if (item.itemState & ODS_SELECTED) {
    DrawFrame3D(dc, r.left, r.top, r.Width(), r.Height(), kFrameSunken);
    // Both edges move, so the size stays the same and only the centred bitmap shifts. For a 16
    // pixel bitmap on a 40 pixel button, left goes from 12 to 14.
    r.left += 2;
    r.right += 2;
    r.top += 2;
    r.bottom += 2;
  } else {
    DrawFrame3D(dc, r.left, r.top, r.Width(), r.Height(), kFrameRaised);
  }
  if (bitmap_) {
    const int bw = bitmap_->width(), bh = bitmap_->height();
    r.left += (r.Width() - bw) / 2;
    r.top += (r.Height() - bh) / 2;
    r.right = r.left + bw;
    r.bottom = r.top + bh;
    zem::ui::Point at = dc.LPtoDP(zem::ui::Point{r.left, r.top});
    dc.Painter()->drawImage(QPoint(at.x, at.y), WithoutTransparentColour(*bitmap_));
  }
  if (item.itemState & ODS_FOCUS) {
    // A QRect built from two points includes both, hence 3 at the right against 2 at the left: a
    // width of 40 gives columns 2 to 37, two free pixels on either side.
    Rect focus = dc.LPtoDP(item.rcItem);
    DrawFocusRect(*dc.Painter(), QRect(QPoint(focus.left + 2, focus.top + 2),
                                       QPoint(focus.right - 3, focus.bottom - 3)));
  }
}

void TBitmapButton::paintEvent(QPaintEvent*) {
  DC dc(this);
  DrawItemStruct item;
  item.dc = &dc;
  item.rcItem = Rect{0, 0, width(), height()};
  if (isDown()) item.itemState |= ODS_SELECTED;
  if (hasFocus()) item.itemState |= ODS_FOCUS;
  zem::ui::Guarded([&] { DrawItem(item); });
}

void TBitmapButton::EvLButtonDblClk(Qt::KeyboardModifiers modifiers, const QPointF& point) {
  // The second press of a double click arrives as a double click only; made
  // a press again here, the release that follows completes a second click.
  if (isDown()) return;
  QMouseEvent press(QEvent::MouseButtonPress, point, mapToGlobal(point), Qt::LeftButton,
                    Qt::LeftButton, modifiers);
  mousePressEvent(&press);
}

void TBitmapButton::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return zem::ui::Button::mouseDoubleClickEvent(event);
  EvLButtonDblClk(event->modifiers(), event->position());
}

void TBitmapButton::BNClicked() {
  // Only the direct parent is looked at; a button inside a panel of a dialog takes the base
  // class's way.
  if (auto* dialog = dynamic_cast<zem::ui::Dialog*>(parentWidget()))
    dialog->EvControl(Id());
  else
    zem::ui::Button::BNClicked();
}

// ---- TBitmapCtl ----

TBitmapCtl::TBitmapCtl(QWidget* parent, int id, int x, int y, int w, int h, QImage* bitmap)
    : QWidget(parent), zem::ui::Control(this, id), bitmap_(bitmap) {
  setGeometry(x, y, w, h);
  // Qt does not clear the background with this attribute, so Paint must cover the whole area it is
  // given.
  setAttribute(Qt::WA_OpaquePaintEvent);
  if (bitmap_) bitmapSize_ = bitmap_->size();
  show();
}

void TBitmapCtl::CleanupWindow() {
  // bitmapSize_ is kept, so BitmapSize still answers the old size afterwards.
  bitmap_.reset();
  update();
}

void TBitmapCtl::Paint(DC& dc, const Rect& paintRect) {
  dc.FillRect(paintRect, Brush{zem::ui::BS_SOLID, FaceColor()});
  if (!bitmap_) return;
  const int bw = bitmapSize_.width(), bh = bitmapSize_.height();
  const int cw = width(), ch = height();
  const int x0 = bw < cw ? (cw - bw) / 2 : 0;
  const int y0 = bh < ch ? (ch - bh) / 2 : 0;
  zem::ui::Point at = dc.LPtoDP(zem::ui::Point{x0, y0});
  dc.Painter()->drawImage(QPoint(at.x, at.y), *bitmap_);
}

void TBitmapCtl::paintEvent(QPaintEvent* event) {
  DC dc(this);
  dc.IntersectClipRect(Rect{0, 0, width(), height()});
  QRect r = event->rect();
  // QRect's right and bottom are the last pixels inside, while Rect's are one past them.
  Rect paintRect{r.left(), r.top(), r.right() + 1, r.bottom() + 1};
  zem::ui::Guarded([&] { Paint(dc, paintRect); });
}

void AddArrowBitmaps() {
  zem::ui::ResourceModule& resources = zem::ui::ProgramResources();
  // Each id is tested by itself, so an image the program already supplies is kept and a second
  // call adds nothing.
  if (!resources.FindBitmap(kBitmapForward)) resources.AddBitmap(kBitmapForward, ArrowBitmap(1));
  if (!resources.FindBitmap(kBitmapBack)) resources.AddBitmap(kBitmapBack, ArrowBitmap(-1));
  if (!resources.FindBitmap(kBitmapChange)) resources.AddBitmap(kBitmapChange, ArrowBitmap(0));
}

}  // namespace cvn
