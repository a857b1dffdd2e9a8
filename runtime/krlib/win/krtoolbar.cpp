/*
 * Fills a tool bar with gadgets decoded from a byte table, and draws a free-standing button that
 * is no widget of its own. On the bar an entry becomes a button or a separator, and the sizes are
 * evened out before the base layout runs. Hints and tool tips are asked of the top-level window
 * when it is a TToolbarHost. The free-standing button depends on its owner window, which passes on
 * the mouse and calls Paint and whose timers drive the repeat. A press must be followed by a
 * release, as LButtonUp ends both mouse grab and timer.
 */
#include "runtime/krlib/win/krtoolbar.h"

#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>
#include <algorithm>

#include "platform/ui/commands.h"
#include "platform/ui/uitext.h"
#include "platform/ui/window.h"

namespace cvn {

using zem::ui::GetSysColor;
using zem::ui::SysColor;

namespace {

// Low byte first: 34 12 reads as 0x1234. The uint8_t casts keep a byte above 0x7F from being
// sign-extended into the upper half. The caller checks that offset + 1 lies inside the bytes.
uint16_t GetU16(const std::string& bytes, size_t offset) {
  return uint16_t(uint8_t(bytes[offset]) | uint8_t(bytes[offset + 1]) << 8);
}

void PutU16(std::string& bytes, uint16_t value) {
  bytes.push_back(char(value & 0xFF));
  bytes.push_back(char(value >> 8));
}

// The frame whose status bar and hints serve the bar's buttons.
TToolbarHost* FrameOf(const QWidget* widget) {
  return widget ? dynamic_cast<TToolbarHost*>(widget->window()) : nullptr;
}

QImage BitmapResource(zem::ui::ResourceId id) {
  const QImage* bitmap = zem::ui::ProgramResources().FindBitmap(id);
  return bitmap ? *bitmap : QImage();
}

// The interface colours of a glyph (black, dark grey, light grey, white) in
// the system's colours for text, shadow, face and highlight.
QImage MapInterfaceColors(QImage image) {
  if (image.isNull()) return image;
  // ARGB32 lets the loop read each pixel as one QRgb. The comparison leaves out the alpha byte,
  // and pixels of other colours keep their value.
  image = image.convertToFormat(QImage::Format_ARGB32);
  const QRgb text = GetSysColor(SysColor::ButtonText).rgba();
  const QRgb shadow = GetSysColor(SysColor::ButtonShadow).rgba();
  const QRgb face = GetSysColor(SysColor::ButtonFace).rgba();
  const QRgb highlight = GetSysColor(SysColor::ButtonHighlight).rgba();
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      switch (line[x] & 0xFFFFFF) {
        case 0x000000:
          line[x] = text;
          break;
        case 0x808080:
          line[x] = shadow;
          break;
        case 0xC0C0C0:
          line[x] = face;
          break;
        case 0xFFFFFF:
          line[x] = highlight;
          break;
      }
    }
  }
  return image;
}

}  // namespace

std::string MakeToolbarResource(const std::vector<ToolbarEntry>& entries) {
  std::string bytes;
  PutU16(bytes, uint16_t(entries.size()));
  for (const ToolbarEntry& entry : entries) {
    PutU16(bytes, entry.glyph);
    PutU16(bytes, entry.command);
    PutU16(bytes, entry.flags);
  }
  return bytes;
}

std::vector<ToolbarEntry> ReadToolbarResource(const std::string& bytes) {
  std::vector<ToolbarEntry> entries;
  if (bytes.size() < 2) return entries;
  size_t count = GetU16(bytes, 0);
  // Stops at the count or at the last whole entry: 13 bytes with a count of 2 give one entry,
  // since the second would need 14.
  for (size_t i = 0; i < count && 2 + 6 * i + 6 <= bytes.size(); ++i) {
    size_t at = 2 + 6 * i;
    entries.push_back({GetU16(bytes, at), GetU16(bytes, at + 2), GetU16(bytes, at + 4)});
  }
  return entries;
}

// TkrButtonGadget

TkrButtonGadget::TkrButtonGadget(int glyphId, int commandId, Type type, bool enabled, State state,
                                 bool repeat)
    : ButtonGadget(BitmapResource(glyphId), commandId, type, enabled, state, repeat) {
  SetBorderStyle(BorderStyle::None);
}

TkrButtonGadget::TkrButtonGadget(const QImage* glyph, int commandId, Type type, bool enabled,
                                 State state, bool repeat)
    : ButtonGadget(QImage(), commandId, type, enabled, state, repeat), ownGlyph_(glyph) {
  SetBorderStyle(BorderStyle::None);
}

QImage TkrButtonGadget::GetGlyph() {
  // Mapped anew on each call from the caller's image, which therefore has to outlive the gadget.
  if (ownGlyph_) return MapInterfaceColors(*ownGlyph_);
  return ButtonGadget::GetGlyph();
}

QSize TkrButtonGadget::DesiredSize() {
  QSize size = ButtonGadget::DesiredSize();
  QImage glyph = GetGlyph();
  const int border = 1;  // the system's border width and height
  // Two border widths on each side: a glyph 16 pixels wide gives a button of 20. A direction
  // without shrink-wrapping keeps the base size.
  if (ShrinkWrapWidth()) size.setWidth(glyph.width() + 4 * border);
  if (ShrinkWrapHeight()) size.setHeight(glyph.height() + 4 * border);
  return size;
}

void TkrButtonGadget::MouseEnter(const QPoint& point) {
  ButtonGadget::MouseEnter(point);
  // The hint goes out before the state test, so a button that is down shows it too; it needs no
  // hot_ because Paint frames it anyway.
  if (TToolbarHost* frame = FrameOf(Window())) frame->ShowHint(Id());
  if (GetState() == State::Down) return;
  hot_ = true;
  Invalidate();
}

void TkrButtonGadget::MouseLeave(const QPoint& point) {
  ButtonGadget::MouseLeave(point);
  if (TToolbarHost* frame = FrameOf(Window())) frame->ShowHint(0);
  if (GetState() == State::Down) return;
  hot_ = false;
  Invalidate();
}

void TkrButtonGadget::Paint(QPainter& painter) {
  ButtonGadget::Paint(painter);
  bool down = GetState() == State::Down;
  // A disabled button gets no frame even under the mouse. The last argument is true for a button
  // merely hovered and false for one pressed or down.
  if (IsEnabled() && (hot_ || down)) zem::ui::DrawEdge(painter, Bounds(), !(IsPressed() || down));
}

// TkrSeparatorGadget

TkrSeparatorGadget::TkrSeparatorGadget() : Gadget(0) {}

void TkrSeparatorGadget::Paint(QPainter& painter) {
  QRect r = Bounds();
  // With left 10 and width 2, x is 11: the shadow goes to column 10 and the highlight to column
  // 11.
  int x = r.left() + r.width() / 2;
  painter.setPen(GetSysColor(SysColor::ButtonShadow));
  painter.drawLine(x - 1, r.top(), x - 1, r.bottom());
  painter.setPen(GetSysColor(SysColor::ButtonHighlight));
  painter.drawLine(x, r.top(), x, r.bottom());
}

// TToolbar

TToolbar::TToolbar(QWidget* parent, zem::ui::ResourceId resource)
    : GadgetWindow(parent, Direction::Horizontal, zem::ui::GadgetWindowFont(10)),
      resource_(resource) {
  setObjectName(QStringLiteral("x&qToolbar"));
  // During construction this call reaches TToolbar's own LoadGadgets and CreateGadget, not a
  // derived class's overrides; a derived bar that overrides them has to load through SetResource
  // afterwards.
  if (!resource_.IsNone()) LoadGadgets();
}

void TToolbar::SetResource(zem::ui::ResourceId resource) {
  while (GadgetCount() > 0) delete Remove(GadgetAt(0));
  resource_ = resource;
  if (!resource_.IsNone()) LoadGadgets();
  LayoutSession();
}

void TToolbar::LoadGadgets() {
  const std::string* bytes =
      zem::ui::ProgramResources().FindResource(kToolbarResourceType, resource_);
  if (!bytes) return;
  for (const ToolbarEntry& entry : ReadToolbarResource(*bytes))
    Insert(CreateGadget(entry.glyph, entry.command, entry.flags));
}

zem::ui::Gadget* TToolbar::CreateGadget(int glyph, int commandId, int flags) {
  if (glyph == 0) return new TkrSeparatorGadget;
  return new TkrButtonGadget(glyph, commandId, TkrButtonGadget::Type::Command, true,
                             TkrButtonGadget::State::Up, (flags & 1) != 0);
}

std::string TToolbar::ToolTipAt(const QPoint& point) const {
  auto* button = dynamic_cast<TkrButtonGadget*>(GadgetFromPoint(point));
  TToolbarHost* frame = FrameOf(this);
  if (!button || !frame) return std::string();
  char tip[256] = {};
  frame->GetHintText(button->Id(), tip, int(sizeof tip), 2);
  return tip;
}

bool TToolbar::event(QEvent* event) {
  if (event->type() != QEvent::ToolTip) return GadgetWindow::event(event);
  auto* help = static_cast<QHelpEvent*>(event);
  std::string tip = ToolTipAt(help->pos());
  if (tip.empty()) {
    QToolTip::hideText();
    // An ignored help event is offered to the parent widget, which may have a tip of its own.
    event->ignore();
  } else {
    QToolTip::showText(help->globalPos(), zem::ui::ToQString(tip), this);
  }
  return true;
}

void TToolbar::LayoutSession() {
  // Measured in full first, because the second loop needs the largest size: in a horizontal bar,
  // gadgets 20 and 24 pixels high all end up 24 high, separators included.
  int widest = 0, tallest = 0;
  for (int i = 0; i < GadgetCount(); ++i) {
    QSize size = GadgetAt(i)->DesiredSize();
    widest = std::max(widest, size.width());
    tallest = std::max(tallest, size.height());
  }
  bool horizontal = GetDirection() == Direction::Horizontal;
  for (int i = 0; i < GadgetCount(); ++i) {
    zem::ui::Gadget* gadget = GadgetAt(i);
    QSize size = gadget->DesiredSize();
    if (horizontal) {
      gadget->SetSize(QSize(size.width(), tallest));
      // Shrink-wrapping across the bar is switched off, as it would bring back the gadget's own
      // height; along the bar it stays as it was.
      gadget->SetShrinkWrap(gadget->ShrinkWrapWidth(), false);
    } else {
      gadget->SetSize(QSize(widest, size.height()));
      gadget->SetShrinkWrap(false, gadget->ShrinkWrapHeight());
    }
  }
  GadgetWindow::LayoutSession();
}

void TToolbar::Paint(QPainter& painter, const QRect& dirty) {
  GadgetWindow::Paint(painter, dirty);
  painter.setPen(GetSysColor(SysColor::ButtonShadow));
  painter.drawLine(0, 0, width() - 1, 0);
  painter.setPen(GetSysColor(SysColor::ButtonHighlight));
  painter.drawLine(0, 1, width() - 1, 1);
}

// TToolButton

TToolButton::TToolButton(zem::ui::Window* owner, int x, int y, int commandId,
                         zem::ui::ResourceId bitmap)
    : TTool(owner), bitmap_(BitmapResource(bitmap)), commandId_(commandId) {
  // Two pixels of edge on each side of the bitmap; without a bitmap the button is 4 by 4.
  rect_ = QRect(x, y, bitmap_.width() + 4, bitmap_.height() + 4);
}

void TToolButton::SetFlags(int16_t bits, bool on) {
  flags_ = on ? int16_t(flags_ | bits) : int16_t(flags_ & ~bits);
}

void TToolButton::SetRect(int left, int top, int right, int bottom) {
  rect_ = QRect(left, top, right - left, bottom - top);
}

bool TToolButton::HitTest(int x, int y) const {
  return x >= rect_.left() && y >= rect_.top() && x < rect_.left() + rect_.width() &&
         y < rect_.top() + rect_.height();
}

void TToolButton::Redraw() {
  if (Owner) Owner->update(rect_);
}

void TToolButton::SetDown(bool down) {
  down_ = down;
  Redraw();
}

void TToolButton::Enable(bool enable) {
  if (enable == enabled_) return;
  enabled_ = enable;
  Redraw();
}

void TToolButton::MoveTo(int x, int y) {
  // Neither this nor Offset or SetRect asks for a repaint; a visible move needs the owner to
  // redraw the old and the new place.
  rect_.moveTo(x, y);
}

void TToolButton::Offset(int dx, int dy) {
  rect_.translate(dx, dy);
}

void TToolButton::CommandEnable(zem::ui::CommandEnabler& enabler) {
  if (enabler.Id() == commandId_) enabler.Enable(enabled_);
}

void TToolButton::LButtonDown(QWidget* target, int x, int y) {
  pressedLook_ = false;
  captured_ = true;
  // With the mouse grabbed, moves and the release reach the owner even outside its window;
  // LButtonUp gives the mouse back.
  if (Owner) Owner->grabMouse();
  if (HitTest(x, y) && enabled_ && (flags_ & AutoRepeat)) {
    zem::ui::PostCommand(target, commandId_);
    repeatCount_ = 0;
    if (Owner) {
      QPointer<QWidget> to(target);
      // The step holds the target by QPointer, null once the target is gone, but this button by
      // plain pointer, so the button has to live until the timer is killed.
      Owner->Timers().SetTimer(kRepeatTimer, 400, [this, to](int) { RepeatCommand(to); });
    }
  }
  pressedLook_ = true;
  Redraw();
}

void TToolButton::MouseMove(int x, int y) {
  bool inside = HitTest(x, y);
  if (inside == pressedLook_) return;
  pressedLook_ = inside;
  Redraw();
}

void TToolButton::LButtonUp(QWidget* target, int x, int y) {
  if (HitTest(x, y) && enabled_) {
    // An auto-repeat button has posted since the press, so the release only stops it; posting here
    // would add one command too many.
    if (flags_ & AutoRepeat) {
      if (Owner) Owner->Timers().KillTimer(kRepeatTimer);
    } else {
      zem::ui::PostCommand(target, commandId_);
    }
  }
  // A button that stays down keeps the pressed look after a click.
  if (!(enabled_ && (flags_ & StayDown) && HitTest(x, y))) pressedLook_ = false;
  // Released anywhere: the repeat ends too.
  if (Owner) {
    Owner->Timers().KillTimer(kRepeatTimer);
    Owner->releaseMouse();
  }
  Redraw();
  captured_ = false;
}

void TToolButton::RepeatCommand(QWidget* target) {
  ++repeatCount_;
  zem::ui::PostCommand(target, commandId_);
  if (!Owner) return;
  QPointer<QWidget> to(target);
  auto step = [this, to](int) { RepeatCommand(to); };
  // Setting the same timer id changes the pace. Held down, the button posts at 0, 400, 600, 800,
  // 1000, 1200 and 1400 ms, then at 1440, 1480 and so on.
  if (repeatCount_ == 1) Owner->Timers().SetTimer(kRepeatTimer, 200, step);
  if (repeatCount_ == 6) Owner->Timers().SetTimer(kRepeatTimer, 40, step);
}

void TToolButton::Paint(QPainter& painter) {
  QRect r = rect_;
  painter.fillRect(r, QColor(192, 192, 192));
  int l = r.left(), t = r.top(), rr = r.left() + r.width() - 1, b = r.top() + r.height() - 1;
  bool sunken = pressedLook_ || down_;
  // A sunken button shifts its glyph one pixel right and down.
  int inset = sunken ? 3 : 2;
  if (sunken) {
    painter.setPen(QColor(128, 128, 128));
    painter.drawLine(l, t, rr, t);
    painter.drawLine(l, t, l, b);
    painter.setPen(Qt::white);
    painter.drawLine(l, b, rr, b);
    painter.drawLine(rr, t, rr, b);
  } else {
    painter.setPen(Qt::white);
    painter.drawLine(l, t, rr, t);
    painter.drawLine(l, t, l, b);
    painter.setPen(Qt::black);
    painter.drawLine(l, b, rr, b);
    painter.drawLine(rr, t, rr, b);
    painter.setPen(QColor(128, 128, 128));
    painter.drawLine(l + 1, b - 1, rr - 1, b - 1);
    painter.drawLine(rr - 1, t + 1, rr - 1, b - 1);
  }
  if (bitmap_.isNull()) return;
  QRect glyph(l + inset, t + inset, bitmap_.width(), bitmap_.height());
  // A 16-pixel bitmap in a 30-pixel rectangle leaves extraW 10: GlyphRight shifts it by 10,
  // GlyphCenterH by 5, neither by 0, and GlyphRight wins if both are set. In a 12-pixel rectangle
  // extraW is -8 and the glyph is squeezed to 8.
  int extraW = r.width() - (bitmap_.width() + 4), extraH = r.height() - (bitmap_.height() + 4);
  if (extraW > 0)
    glyph.translate(flags_ & GlyphRight ? extraW : flags_ & GlyphCenterH ? extraW / 2 : 0, 0);
  if (extraH > 0)
    glyph.translate(0, flags_ & GlyphBottom ? extraH : flags_ & GlyphCenterV ? extraH / 2 : 0);
  if (extraW < 0) glyph.setWidth(std::max(0, r.width() - 4));
  if (extraH < 0) glyph.setHeight(std::max(0, r.height() - 4));
  QImage image = bitmap_.convertToFormat(QImage::Format_RGB32)
                     .scaled(glyph.size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
  if (!enabled_) {
    // Disabled: destination AND (red brush OR glyph), the glyph's dark parts
    // in red over the face.
    QImage face(image.size(), QImage::Format_RGB32);
    face.fill(QColor(192, 192, 192));
    for (int y = 0; y < image.height(); ++y) {
      auto* src = reinterpret_cast<QRgb*>(image.scanLine(y));
      auto* dst = reinterpret_cast<const QRgb*>(face.constScanLine(y));
      // Over the face C0C0C0 a black pixel becomes C00000 and a white one C0C0C0, so light parts
      // vanish into the face.
      for (int x = 0; x < image.width(); ++x) src[x] = 0xFF000000 | (dst[x] & (0xFF0000 | src[x]));
    }
  }
  painter.drawImage(glyph.topLeft(), image);
}

}  // namespace cvn
