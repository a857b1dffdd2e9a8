/*
 * Lays out, paints and passes mouse input to light drawing objects that share one widget instead
 * of being widgets themselves. The window owns them in a list whose order sets their place in the
 * row or column and which of them a point hits first. Sizes come up from the gadgets through
 * DesiredSize and go back down as bounds in TileGadgets; Insert and Remove do no layout. A press
 * captures its gadget until the release, and a button's command goes to the nearest ancestor that
 * is a CommandTarget. Before the event loop waits, the gadgets are asked to refresh their enabled
 * or lit state.
 */
#include "platform/ui/gadgets.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <algorithm>

#include "platform/ui/commands.h"
#include "platform/ui/uitext.h"

namespace zem::ui {

namespace {

// An empty function means that no probe is set and the real keyboard state is asked.
std::function<bool(ModeIndicator::Mode)>& ModeProbe() {
  static std::function<bool(ModeIndicator::Mode)> probe;
  return probe;
}

// A gadget that is not in a window yet is measured with an 8 point font, so its size can change
// once it is inserted.
QFont FontOf(const Gadget& gadget) {
  return gadget.Window() ? gadget.Window()->font() : GadgetWindowFont(8);
}

int TextHeight(const QFont& font) {
  return QFontMetrics(font).height();
}

}  // namespace

QColor GetSysColor(SysColor which) {
  QPalette palette = QApplication::palette();
  switch (which) {
    case SysColor::ButtonFace:
      return palette.color(QPalette::Button);
    case SysColor::ButtonShadow:
      return palette.color(QPalette::Dark);
    case SysColor::ButtonHighlight:
      return palette.color(QPalette::Light);
    case SysColor::ButtonText:
      return palette.color(QPalette::ButtonText);
  }
  return QColor();
}

QFont GadgetWindowFont(int pointSize, bool bold, bool italic) {
  QFont font = QApplication::font();
  font.setPointSize(pointSize);
  font.setBold(bold);
  font.setItalic(italic);
  return font;
}

// QRect's right and bottom are the last pixels inside, so the lines stay within r. The bottom and
// right lines are drawn last and take the two corners they share with the top and left ones.
void DrawEdge(QPainter& painter, const QRect& r, bool raised) {
  QColor topLeft = GetSysColor(raised ? SysColor::ButtonHighlight : SysColor::ButtonShadow);
  QColor bottomRight = GetSysColor(raised ? SysColor::ButtonShadow : SysColor::ButtonHighlight);
  painter.setPen(topLeft);
  painter.drawLine(r.left(), r.top(), r.right(), r.top());
  painter.drawLine(r.left(), r.top(), r.left(), r.bottom());
  painter.setPen(bottomRight);
  painter.drawLine(r.left(), r.bottom(), r.right(), r.bottom());
  painter.drawLine(r.right(), r.top(), r.right(), r.bottom());
}

// Gadget

Gadget::Gadget(int id, BorderStyle style) : id_(id) {
  SetBorderStyle(style);
}

// Resets the border widths to 0 or 1, so widths of one's own must be set after the style, as the
// ButtonGadget constructor does.
void Gadget::SetBorderStyle(BorderStyle style) {
  style_ = style;
  int width = style == BorderStyle::None ? 0 : 1;
  borders_ = {width, width, width, width};
}

QRect Gadget::InnerRect() const {
  return bounds_.adjusted(borders_.left, borders_.top, -borders_.right, -borders_.bottom);
}

// A direction that is not shrink-wrapped keeps its present extent. Otherwise the borders are added
// to the content: an inner width of 44 with borders of 1 gives 46.
QSize Gadget::DesiredSize() {
  QSize inner = InnerSize();
  QSize size = bounds_.size();
  if (shrinkWrapWidth_) size.setWidth(inner.width() + borders_.left + borders_.right);
  if (shrinkWrapHeight_) size.setHeight(inner.height() + borders_.top + borders_.bottom);
  return size;
}

void Gadget::Paint(QPainter& painter) {
  PaintBorder(painter);
}

void Gadget::PaintBorder(QPainter& painter) {
  if (style_ == BorderStyle::None || bounds_.isEmpty()) return;
  if (style_ == BorderStyle::Plain) {
    painter.setPen(GetSysColor(SysColor::ButtonText));
    // A one pixel pen draws drawRect one pixel beyond the rectangle's width and height, hence the
    // -1.
    painter.drawRect(bounds_.adjusted(0, 0, -1, -1));
    return;
  }
  DrawEdge(painter, bounds_, style_ == BorderStyle::Raised);
}

void Gadget::SetEnabled(bool enable) {
  // The idle pass leads here again and again. Repainting without a change would post a new paint
  // event each time and keep the event loop from resting.
  if (enabled_ == enable) return;
  enabled_ = enable;
  Invalidate();
}

void Gadget::Invalidate() {
  if (window_) window_->update(bounds_);
}

// SeparatorGadget

SeparatorGadget::SeparatorGadget(int size) : Gadget(0), size_(size) {}

// TextGadget

TextGadget::TextGadget(int id, BorderStyle style, Align align, int numChars, const char* cp1252)
    : Gadget(id, style), align_(align), numChars_(numChars), text_(cp1252 ? cp1252 : "") {}

void TextGadget::SetText(const char* cp1252) {
  std::string text = cp1252 ? cp1252 : "";
  if (text == text_) return;
  // A WideAsPossible gadget gets its width from the tiling, not from its text, so its text change
  // needs a repaint but no new layout.
  const int before = WideAsPossible ? 0 : InnerSize().width();
  text_ = std::move(text);
  // A text longer than its measure widens the pane (the message area gives
  // up the room), so that it is never shown cut.
  if (Window() && !WideAsPossible && InnerSize().width() != before) {
    Window()->TileGadgets();
    Window()->update();
    return;
  }
  Invalidate();
}

// The width is the larger of the measure and the text, plus 4 for the two pixels Paint leaves free
// on either side. With 10 characters of 8 pixels and a text of 95 the result is 99; a
// WideAsPossible gadget ignores the text and asks for 84.
QSize TextGadget::InnerSize() {
  QFont font = FontOf(*this);
  // A character of the measure is as wide as a capital: panes such as "OVR"
  // fit their texts.
  QFontMetrics metrics(font);
  int perChar = std::max(metrics.averageCharWidth(), metrics.horizontalAdvance(QLatin1Char('N')));
  int width = numChars_ * perChar;
  if (!WideAsPossible) width = std::max(width, metrics.horizontalAdvance(ToQString(text_)));
  return QSize(width + 4, TextHeight(font) + 2);
}

void TextGadget::Paint(QPainter& painter) {
  PaintBorder(painter);
  QRect inner = InnerRect().adjusted(2, 0, -2, 0);
  int flags = Qt::AlignVCenter | Qt::TextSingleLine;
  flags |= align_ == Align::Left     ? Qt::AlignLeft
           : align_ == Align::Center ? Qt::AlignHCenter
                                     : Qt::AlignRight;
  painter.setPen(GetSysColor(SysColor::ButtonText));
  // The painter is shared with the gadgets painted after this one; without save and restore they
  // would inherit the clip.
  painter.save();
  painter.setClipRect(inner);
  painter.drawText(inner, flags, ToQString(text_));
  painter.restore();
}

// ButtonGadget

ButtonGadget::ButtonGadget(QImage glyph, int commandId, Type type, bool enabled, State state,
                           bool repeat)
    : Gadget(commandId, BorderStyle::Raised),
      glyph_(std::move(glyph)),
      type_(type),
      state_(state),
      repeat_(repeat) {
  // Must follow the base constructor, whose border style has just set the widths to 1.
  SetBorders({2, 2, 2, 2});
  Gadget::SetEnabled(enabled);
}

QSize ButtonGadget::InnerSize() {
  QImage glyph = GetGlyph();
  return glyph.isNull() ? QSize(0, 0) : glyph.size();
}

void ButtonGadget::SetState(State state) {
  if (state_ == state) return;
  state_ = state;
  Invalidate();
}

// The target answers through the enabler, which carries this button's id. Without a target the
// button keeps the state it has.
void ButtonGadget::CommandEnable() {
  GadgetWindow* window = Window();
  CommandTarget* target = window ? window->Target() : nullptr;
  if (!target) return;
  CommandEnabler enabler(Id());
  target->EvCommandEnable(enabler);
  SetEnabled(enabler.Enabled());
}

void ButtonGadget::PaintGlyph(QPainter& painter) {
  QImage glyph = GetGlyph();
  if (glyph.isNull()) return;
  QRect inner = InnerRect();
  // Centres the glyph: 16 pixels in an inner width of 24 start 4 pixels in. A pressed or down
  // button shifts it by one pixel each way.
  QPoint at(inner.left() + (inner.width() - glyph.width()) / 2,
            inner.top() + (inner.height() - glyph.height()) / 2);
  if (pressed_ || state_ == State::Down) at += QPoint(1, 1);
  if (IsEnabled()) {
    painter.drawImage(at, glyph);
    return;
  }
  // Disabled: the glyph's shape embossed in the interface colours.
  QImage mask = glyph.convertToFormat(QImage::Format_ARGB32);
  QImage shape(mask.size(), QImage::Format_ARGB32);
  shape.fill(Qt::transparent);
  QColor face = GetSysColor(SysColor::ButtonFace);
  for (int y = 0; y < mask.height(); ++y)
    for (int x = 0; x < mask.width(); ++x) {
      QColor c = QColor::fromRgba(mask.pixel(x, y));
      // Only the darker, visible pixels form the shape; those in the face colour or with a
      // lightness of 192 and more count as background.
      if (c.alpha() > 0 && c != face && c.lightness() < 192) shape.setPixel(x, y, 0xFF000000);
    }
  QImage light = shape, dark = shape;
  auto tint = [](QImage& image, QColor colour) {
    QPainter p(&image);
    // SourceIn keeps the shape's alpha and replaces its colour, so the fill tints the shape and
    // not the whole rectangle.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(image.rect(), colour);
  };
  tint(light, GetSysColor(SysColor::ButtonHighlight));
  tint(dark, GetSysColor(SysColor::ButtonShadow));
  // The highlight copy goes first, one pixel down and right; the shadow copy then covers all but
  // its edge, which gives the embossed look.
  painter.drawImage(at + QPoint(1, 1), light);
  painter.drawImage(at, dark);
}

void ButtonGadget::Paint(QPainter& painter) {
  painter.fillRect(Bounds(), GetSysColor(SysColor::ButtonFace));
  PaintGlyph(painter);
  if (GetBorderStyle() != BorderStyle::None)
    DrawEdge(painter, Bounds(), !(pressed_ || state_ == State::Down));
}

// The new state is set before the command is posted. An Exclusive button stays down when activated
// again, while a NonExclusive one flips.
void ButtonGadget::Activate() {
  if (type_ == Type::Exclusive) SetState(State::Down);
  if (type_ == Type::NonExclusive) SetState(state_ == State::Down ? State::Up : State::Down);
  if (GadgetWindow* window = Window()) PostCommand(window->CommandWindow(), Id());
}

void ButtonGadget::LButtonDown(const QPoint&) {
  if (!IsEnabled()) return;
  pressed_ = true;
  Invalidate();
  // A repeating button acts on the press and then waits kRepeatDelay for the first repeat; later
  // ones follow at kRepeatRate. Other buttons act on the release.
  if (repeat_ && Window()) {
    Activate();
    Window()->Timers().SetTimer(GadgetWindow::kRepeatTimer, kRepeatDelay, [this](int) {
      if (Window() && Window()->Capture() == this) RepeatTick();
    });
  }
}

// The window also sends moves when no button is held, so the capture test keeps a mere hover from
// pressing the button. Dragging off the captured button raises it, and dragging back presses it
// again.
void ButtonGadget::MouseMove(const QPoint& point) {
  bool inside = Bounds().contains(point);
  if (!IsEnabled() || Window()->Capture() != this || inside == pressed_) return;
  pressed_ = inside;
  Invalidate();
}

// The pressed state is saved before it is cleared, because it decides whether this counts as a
// click. Releasing outside cancels the click, and a repeating button has already sent its command
// on the press.
void ButtonGadget::LButtonUp(const QPoint& point) {
  if (Window()) Window()->Timers().KillTimer(GadgetWindow::kRepeatTimer);
  bool wasPressed = pressed_;
  pressed_ = false;
  Invalidate();
  if (wasPressed && IsEnabled() && Bounds().contains(point) && !repeat_) Activate();
}

void ButtonGadget::RepeatTick() {
  // While the pointer is dragged off the button pressed_ is false, so no command is posted.
  if (!pressed_ || !IsEnabled() || !Window()) return;
  PostCommand(Window()->CommandWindow(), Id());
  Window()->Timers().SetTimer(GadgetWindow::kRepeatTimer, kRepeatRate, [this](int) {
    if (Window() && Window()->Capture() == this) RepeatTick();
  });
}

// ModeIndicator

ModeIndicator::ModeIndicator(Mode mode) : Gadget(0, BorderStyle::Recessed), mode_(mode) {}

const char* ModeIndicator::Label() const {
  switch (mode_) {
    case CapsLock:
      return "CAPS";
    case NumLock:
      return "NUM";
    case ScrollLock:
      return "SCRL";
  }
  return "";
}

// Measured with the same word whatever the label, so that indicators with the same font are
// equally wide.
QSize ModeIndicator::InnerSize() {
  QFontMetrics metrics(FontOf(*this));
  return QSize(metrics.horizontalAdvance(QStringLiteral("CAPS")) + 6, metrics.height() + 2);
}

void ModeIndicator::CommandEnable() {
  // A probe, when set, replaces the keyboard query. The lamp is repainted only when the answer
  // differs from the last one.
  bool on = ModeProbe() ? ModeProbe()(mode_) : KeyboardLockOn(mode_);
  if (on == on_) return;
  on_ = on;
  Invalidate();
}

void ModeIndicator::Paint(QPainter& painter) {
  PaintBorder(painter);
  painter.setPen(on_ ? GetSysColor(SysColor::ButtonText) : GetSysColor(SysColor::ButtonShadow));
  painter.drawText(InnerRect(), Qt::AlignCenter, QString::fromLatin1(Label()));
}

void SetModeIndicatorProbe(std::function<bool(ModeIndicator::Mode)> probe) {
  ModeProbe() = std::move(probe);
}

// GadgetWindow

GadgetWindow::GadgetWindow(QWidget* parent, Direction direction, const QFont& font)
    : QWidget(parent), direction_(direction) {
  setFont(font);
  // Needed for enter and leave to work while no mouse button is held; Qt sends no moves then by
  // default.
  setMouseTracking(true);
  setAutoFillBackground(true);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  // Command enabling whenever the event loop is about to wait.
  if (auto* dispatcher = QAbstractEventDispatcher::instance())
    connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] { IdleAction(); });
}

GadgetWindow::~GadgetWindow() {
  // Inserted gadgets belong to the window. One taken out with Remove is no longer in the list and
  // passes to the caller.
  for (Gadget* gadget : gadgets_) delete gadget;
}

// With no sibling, or one that is not in the list, After appends and Before puts the gadget first.
// With A and B present, inserting C after A gives A, C, B. The caller lays out the window
// afterwards.
void GadgetWindow::Insert(Gadget* gadget, Placement placement, Gadget* sibling) {
  if (!gadget) return;
  auto at = sibling ? std::find(gadgets_.begin(), gadgets_.end(), sibling) : gadgets_.end();
  if (at == gadgets_.end())
    at = placement == Placement::After ? gadgets_.end() : gadgets_.begin();
  else if (placement == Placement::After)
    ++at;
  gadgets_.insert(at, gadget);
  gadget->window_ = this;
}

Gadget* GadgetWindow::Remove(Gadget* gadget) {
  auto at = std::find(gadgets_.begin(), gadgets_.end(), gadget);
  if (at == gadgets_.end()) return nullptr;
  // The caller may delete the gadget, so the window drops its pointers to it. The repeat timer
  // must stop too, since its callback holds the gadget.
  if (capture_ == gadget) {
    timers_.KillTimer(kRepeatTimer);
    capture_ = nullptr;
  }
  if (atMouse_ == gadget) atMouse_ = nullptr;
  gadgets_.erase(at);
  gadget->window_ = nullptr;
  return gadget;
}

Gadget* GadgetWindow::GadgetAt(int index) const {
  return index >= 0 && index < GadgetCount() ? gadgets_[size_t(index)] : nullptr;
}

Gadget* GadgetWindow::GadgetWithId(int id) const {
  for (Gadget* gadget : gadgets_)
    if (gadget->Id() == id) return gadget;
  return nullptr;
}

int GadgetWindow::IndexOf(const Gadget* gadget) const {
  auto at = std::find(gadgets_.begin(), gadgets_.end(), gadget);
  return at == gadgets_.end() ? -1 : int(at - gadgets_.begin());
}

Gadget* GadgetWindow::GadgetFromPoint(const QPoint& point) const {
  for (Gadget* gadget : gadgets_)
    if (gadget->Bounds().contains(point)) return gadget;
  return nullptr;
}

// Extents add up along the direction and the largest counts across it: gadgets of 40 by 20 and 60
// by 24 in a row need 100 by 24, plus the margins.
QSize GadgetWindow::DesiredSize() {
  if (gadgets_.empty()) return QSize(0, 0);
  int along = 0, across = 0;
  for (Gadget* gadget : gadgets_) {
    QSize size = gadget->DesiredSize();
    bool horizontal = direction_ == Direction::Horizontal;
    along += horizontal ? size.width() : size.height();
    across = std::max(across, horizontal ? size.height() : size.width());
  }
  const Margins& m = GadgetMargins;
  if (direction_ == Direction::Horizontal)
    return QSize(along + m.left + m.right, across + m.top + m.bottom);
  return QSize(across + m.left + m.right, along + m.top + m.bottom);
}

// Works in two passes: the first adds up the extents of all gadgets but the stretching one, the
// second places them in list order. With room for 300 and 100 used, the stretching gadget gets
// 200.
void GadgetWindow::TileGadgets() {
  const Margins& m = GadgetMargins;
  bool horizontal = direction_ == Direction::Horizontal;
  int room = horizontal ? width() - m.left - m.right : height() - m.top - m.bottom;
  int used = 0;
  Gadget* wide = nullptr;
  for (Gadget* gadget : gadgets_) {
    // Only the first WideAsPossible gadget stretches; a later one is counted and placed at its
    // desired size.
    if (gadget->WideAsPossible && !wide)
      wide = gadget;
    else
      used += horizontal ? gadget->DesiredSize().width() : gadget->DesiredSize().height();
  }
  QPoint origin(m.left, m.top);
  Gadget* previous = nullptr;
  for (Gadget* gadget : gadgets_) {
    PositionGadget(previous, gadget, origin);
    QSize size = gadget->DesiredSize();
    if (gadget == wide) {
      // When the others already fill the window the stretching gadget shrinks to nothing instead
      // of getting a negative extent.
      int extent = std::max(0, room - used);
      if (horizontal)
        size.setWidth(extent);
      else
        size.setHeight(extent);
    }
    // Across the direction a gadget fills the window between the margins, but is not made smaller
    // than it asks for.
    if (horizontal)
      size.setHeight(std::max(size.height(), height() - m.top - m.bottom));
    else
      size.setWidth(std::max(size.width(), width() - m.left - m.right));
    gadget->SetBounds(QRect(origin, size));
    if (horizontal)
      origin.rx() += size.width();
    else
      origin.ry() += size.height();
    previous = gadget;
  }
}

void GadgetWindow::LayoutSession() {
  QSize desired = DesiredSize();
  if (ShrinkWrapHeight) setFixedHeight(desired.height());
  if (ShrinkWrapWidth) setFixedWidth(desired.width());
  updateGeometry();
  // A change of the fixed size can already tile through resizeEvent. This call covers the case
  // where the size stays the same but the gadgets have changed.
  TileGadgets();
  update();
}

QSize GadgetWindow::sizeHint() const {
  return const_cast<GadgetWindow*>(this)->DesiredSize();
}

QSize GadgetWindow::minimumSizeHint() const {
  // The width of 0 lets a layout make the window narrower than its gadgets.
  return QSize(0, ShrinkWrapHeight ? sizeHint().height() : 0);
}

void GadgetWindow::Paint(QPainter& painter, const QRect& dirty) {
  for (Gadget* gadget : gadgets_)
    if (gadget->Bounds().intersects(dirty)) gadget->Paint(painter);
}

void GadgetWindow::IdleAction() {
  // A gadget's enabling may not change the list.
  std::vector<Gadget*> gadgets = gadgets_;
  for (Gadget* gadget : gadgets) gadget->CommandEnable();
}

// The search starts at the parent, so the gadget window itself is not considered. Inside a Dialog,
// which is a CommandTarget, the commands go to that dialog unless a nearer ancestor is one too.
QWidget* GadgetWindow::CommandWindow() const {
  for (QWidget* window = parentWidget(); window; window = window->parentWidget())
    if (dynamic_cast<CommandTarget*>(window)) return window;
  return nullptr;
}

CommandTarget* GadgetWindow::Target() const {
  // A cast across from the widget to its other base class; it gives null when no window was found.
  return dynamic_cast<CommandTarget*>(CommandWindow());
}

void GadgetWindow::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  Paint(painter, event->rect());
}

void GadgetWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  TileGadgets();
}

void GadgetWindow::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  QPoint point = event->position().toPoint();
  // A press on empty space sets the capture to null, so the matching release is ignored.
  capture_ = GadgetFromPoint(point);
  if (capture_) capture_->LButtonDown(point);
}

void GadgetWindow::mouseMoveEvent(QMouseEvent* event) {
  QPoint point = event->position().toPoint();
  Gadget* at = GadgetFromPoint(point);
  // Enter and leave follow the pointer even during a capture, while the moves themselves go to the
  // captured gadget wherever the pointer is.
  if (at != atMouse_) {
    if (atMouse_) atMouse_->MouseLeave(point);
    atMouse_ = at;
    if (atMouse_) atMouse_->MouseEnter(point);
  }
  if (capture_)
    capture_->MouseMove(point);
  else if (at)
    at->MouseMove(point);
}

void GadgetWindow::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !capture_) return;
  Gadget* gadget = capture_;
  // The capture ends before the gadget handles the release, so whatever runs from there finds
  // none; the local pointer keeps the receiver.
  capture_ = nullptr;
  gadget->LButtonUp(event->position().toPoint());
}

void GadgetWindow::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  if (atMouse_) atMouse_->MouseLeave(QPoint(-1, -1));
  atMouse_ = nullptr;
}

// StatusBar

StatusBar::StatusBar(QWidget* parent, Gadget::BorderStyle style, unsigned modeIndicators,
                     const QFont& font)
    : GadgetWindow(parent, Direction::Horizontal, font), style_(style) {
  message_ = new TextGadget(0, Gadget::BorderStyle::None, TextGadget::Align::Left, 10);
  // The message takes the room the other panes leave. Its text does not widen it, so a hint that
  // is too long is clipped.
  message_->WideAsPossible = true;
  Insert(message_);
  for (ModeIndicator::Mode mode :
       {ModeIndicator::CapsLock, ModeIndicator::NumLock, ModeIndicator::ScrollLock}) {
    // The argument is a set of bits, one for each mode. Whatever bits are given, the indicators
    // stand after the message in the order Caps, Num, Scroll.
    if (!(modeIndicators & mode)) continue;
    auto* indicator = new ModeIndicator(mode);
    indicator->SetBorderStyle(style_);
    Insert(indicator);
    ++modeIndicators_;
  }
}

void StatusBar::SetHintText(const char* cp1252) {
  message_->SetText(cp1252);
}

void StatusBar::InsertPane(Gadget* gadget) {
  if (!gadget) return;
  gadget->SetBorderStyle(style_);
  // Each pane goes directly before the message, so panes keep the order of the calls: inserting A
  // and then B gives A, B, message, indicators.
  Insert(gadget, Placement::Before, message_);
}

}  // namespace zem::ui
