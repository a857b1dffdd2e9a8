/*
 * Draws and runs push buttons without a native control: painting takes the face from the Pressed
 * flag and the element's flags and colours, while the mouse and key handlers change that flag and
 * call RunClick on release. RunClick wraps the virtual Click, so a derived button replaces the
 * command but keeps the dispatch around it. capture_ ties later moves and releases to a press that
 * was accepted here. The side button has its own mouse path: its press is posted to the view, and
 * while its edit is tracking, moves and releases go to that edit.
 */
#include "runtime/datawin/maskbtn.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/ui/application.h"
#include "platform/ui/commands.h"
#include "platform/ui/controls.h"
#include "platform/ui/dc.h"
#include "runtime/datawin/datadlg.h"
#include "runtime/datawin/maskedit.h"
#include "runtime/forms/fieldelem.h"
#include "runtime/forms/maskelem.h"
#include "runtime/imaging/krdib.h"
#include "runtime/krlib/krutil.h"
#include "runtime/krlib/win/krprocess.h"

namespace cvn {

namespace {

constexpr int16_t kCaptionLength = 255;
constexpr zem::ui::ColorRef kWhite = 0xFFFFFF;
constexpr zem::ui::ColorRef kBlack = 0x000000;
constexpr zem::ui::ColorRef kGrey = 0x808080;

// Draws one open polyline in a single colour. The list needs at least one point, because the first
// is read before the loop tests for the end.
void Line(zem::ui::DC& dc, zem::ui::ColorRef color, std::initializer_list<QPoint> points) {
  dc.SelectPen(zem::ui::Pen{zem::ui::PS_SOLID, 0, color});
  auto p = points.begin();
  dc.MoveTo(p->x(), p->y());
  for (++p; p != points.end(); ++p) dc.LineTo(p->x(), p->y());
  dc.RestorePen();
}

}  // namespace

// ---- TMaskButton ----

TMaskButton::TMaskButton(TDataDlg* view, TMaskElement* element)
    : QWidget(view), TMaskCtl(view, this, element) {
  char caption[kCaptionLength + 1] = "";
  if (element) element->GetCaption(caption, kCaptionLength);
  caption_ = caption;
  Init();
}

TMaskButton::TMaskButton(TDataDlg* view, TMaskElement* element, const char* caption)
    : QWidget(view), TMaskCtl(view, this, element), caption_(caption ? caption : "") {
  Init();
}

TMaskButton::~TMaskButton() = default;

void TMaskButton::Init() {
  setFocusPolicy(Qt::StrongFocus);
  if (IsTransparent()) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);
  }
}

bool TMaskButton::IsFlat() const {
  return Element && (Element->Flags & kFlatButtonFlag) != 0;
}

bool TMaskButton::IsTransparent() const {
  return Element && Element->FrameStyle < 0;
}

QRect TMaskButton::FocusRect() const {
  QRect client = rect();
  // An 80 by 24 raised button gets a focus area of 76 by 20 starting at (2, 2), inside the drawn
  // edges.
  return IsFlat() ? client : client.adjusted(2, 2, -2, -2);
}

// The element's caption replaces whatever caption the constructor was given, and without an
// element the caption becomes empty. The side button overrides this with an empty body to keep its
// own.
void TMaskButton::ApplyElement() {
  TMaskCtl::ApplyElement();
  char caption[kCaptionLength + 1] = "";
  if (Element) Element->GetCaption(caption, kCaptionLength);
  caption_ = caption;
  update();
}

void TMaskButton::SetPressed(bool pressed) {
  Pressed = pressed ? 1 : 0;
  update();
}

void TMaskButton::paintEvent(QPaintEvent*) {
  // Nothing is drawn here, not even the focus rectangle, but the button still takes the focus,
  // keys and clicks.
  if (IsTransparent()) return;
  zem::ui::DC dc(this);
  Paint(dc, true, rect());
}

void TMaskButton::Paint(zem::ui::DC& dc, bool, const QRect& client) {
  int left = client.left(), top = client.top();
  // These edges are exclusive, unlike QRect::right() and bottom(): a client 80 wide from 0 gives
  // right = 80, so the last column drawn is right - 1 = 79.
  int right = client.left() + client.width(), bottom = client.top() + client.height();
  if (IsFlat()) {
    dc.SelectBrush(zem::ui::Brush{zem::ui::BS_SOLID, Element ? Element->GetBackColor() : kWhite});
    zem::ui::Point corners[4] = {
        {left, top}, {right - 1, top}, {right - 1, bottom - 1}, {left, bottom - 1}};
    dc.Polygon(corners, 4);
    dc.RestoreBrush();
  } else if (!Pressed) {
    Line(dc, kWhite, {{left, bottom - 1}, {left, top}, {right - 1, top}});
    Line(dc, kBlack, {{right - 1, top}, {right - 1, bottom - 1}, {left, bottom - 1}});
    Line(dc, kGrey, {{right - 2, top + 1}, {right - 2, bottom - 2}, {left + 1, bottom - 2}});
  } else {
    Line(dc, kGrey, {{left, bottom - 1}, {left, top}, {right - 1, top}});
    Line(dc, kWhite, {{right - 1, top}, {right - 1, bottom - 1}, {left, bottom - 1}});
    Line(dc, kBlack, {{left + 1, bottom - 2}, {left + 1, top + 1}, {right - 2, top + 1}});
    // The content moves 2 pixels right and down with the pressed face. All four edges shift, so
    // the room for picture and caption keeps its size.
    left += 2;
    top += 2;
    right += 2;
    bottom += 2;
  }
  // Keeps the content off the 3D edges. For an 80 by 24 button the content area is 4..76 by 2..22
  // when raised and 6..78 by 4..24 when pressed.
  if (!IsFlat()) {
    left += 4;
    right -= 4;
    top += 2;
    bottom -= 2;
  }
  if (TkrDib* glyph = GetGlyph()) {
    int32_t height = glyph->Height();
    int32_t y = top;
    // The drawn height is limited to the room; a lower picture is centred. With 2..22 free, a
    // picture 16 high starts at 2 + (20 - 16) / 2 = 4.
    if (height > bottom - top)
      height = bottom - top;
    else
      y = top + (bottom - top - height) / 2;
    int32_t width = glyph->Width();
    // Beside a caption the picture gets at most half the room, 36 of 72 pixels for example. Alone
    // it may use the full width and is centred.
    int32_t room = caption_.empty() ? right - left : (right - left) / 2;
    width = std::min(width, room);
    if (caption_.empty()) left += (right - left - width) / 2;
    glyph->Draw(dc, dc, int16_t(left), int16_t(y), int16_t(width), int16_t(height), 0);
    // The caption is centred in what remains to the right of the picture and a gap of 6, not in
    // the whole button.
    left += width + 6;
  }
  if (!caption_.empty()) {
    QFont font = this->font();
    if (View && Element)
      if (zem::ui::Font* format = View->GetFormatFont(Element->GetFormatIndex()))
        font = View->ScreenFont(*format);
    // The text is fitted in a copy, so caption_ stays complete for the next paint at another width
    // and for the click watcher.
    std::string text = caption_;
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back(0);
    // The picture and its gap can use up a narrow button, so the width is kept from going
    // negative.
    FitTextWithEllipsis(FontTextMeasure(font, this), buffer.data(), kCaptionLength,
                        std::max(0, right - left));
    QPainter* painter2 = dc.Painter();
    painter2->setFont(font);
    zem::ui::ColorRef old = dc.SetTextColor(Element ? Element->GetTextColor() : kBlack);
    dc.SetBkMode(zem::ui::TRANSPARENT);
    zem::ui::Rect r{left, top, right, bottom};
    dc.DrawText(buffer.data(), r,
                zem::ui::DT_CENTER | zem::ui::DT_VCENTER | zem::ui::DT_SINGLELINE);
    dc.SetTextColor(old);
  }
  if (hasFocus()) {
    QPainter* p = dc.Painter();
    QPen pen(Qt::black, 1, Qt::DotLine);
    p->save();
    p->setPen(pen);
    p->setBrush(Qt::NoBrush);
    QRect focus = FocusRect();
    // A one-pixel pen makes drawRect cover one column and one row more than the rectangle's size,
    // hence the reduction by 1.
    p->drawRect(focus.adjusted(0, 0, -1, -1));
    p->restore();
  }
}

void TMaskButton::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  if (!MakeCurrentOnClick()) return;
  // The press counts once the button has the focus or is of the kind that takes none. Otherwise
  // capture_ stays false and the release runs no click.
  if (hasFocus() || focusPolicy() == Qt::NoFocus) {
    SetPressed(true);
    capture_ = true;
  }
}

void TMaskButton::mouseMoveEvent(QMouseEvent* event) {
  if (!capture_) return;
  if (event->buttons() & Qt::LeftButton) {
    bool inside = rect().contains(event->position().toPoint());
    // Dragging off the button raises it and dragging back presses it again; comparing first avoids
    // a repaint for each move.
    if (inside != IsPressed()) SetPressed(inside);
  } else {
    // The left button is no longer down although no release arrived here, so the press ends
    // without a click.
    capture_ = false;
    SetPressed(false);
  }
}

void TMaskButton::mouseReleaseEvent(QMouseEvent* event) {
  if (!capture_ || event->button() != Qt::LeftButton) return;
  // Capture and face are reset before RunClick, because the command may run an event loop in which
  // further mouse events reach this button.
  capture_ = false;
  SetPressed(false);
  // A release outside the button cancels the click.
  if (rect().contains(event->position().toPoint())) RunClick();
}

void TMaskButton::Click() {
  zem::ui::NotifyParent(this, Id, 0);
}

namespace {

// One watcher serves all buttons. As a function's static it is built on first use, whatever the
// order of static initialisation.
std::function<void(const std::string&)>& ClickWatcher() {
  static std::function<void(const std::string&)> watcher;
  return watcher;
}

}  // namespace

void TMaskButton::WatchClicks(std::function<void(const std::string& caption)> watcher) {
  // Replaces the previous watcher; an empty function switches the reports off.
  ClickWatcher() = std::move(watcher);
}

void TMaskButton::RunClick() {
  // The click is a command of the form's window: a box, an editor or the
  // preview it opens runs an event loop in which that window stays.
  const std::string caption = caption_;
  zem::ui::CommandDispatch dispatch;
  zem::ui::Guarded([this] { Click(); });
  // The caption was copied before the command ran, so the watcher gets the text that was clicked
  // even if the command changed it. No member of the button is read after Click.
  if (ClickWatcher()) ClickWatcher()(caption);
}

void TMaskButton::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Space) {
    // Holding the key repeats the press event; skipping the repeats here and in keyReleaseEvent
    // makes one click of one long press.
    if (!event->isAutoRepeat()) SetPressed(true);
    return;
  }
  if (!EvKeyDown(event->key(), event->modifiers())) QWidget::keyPressEvent(event);
}

void TMaskButton::keyReleaseEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Space && !event->isAutoRepeat()) {
    SetPressed(false);
    RunClick();
    return;
  }
  QWidget::keyReleaseEvent(event);
}

void TMaskButton::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  update();
}

void TMaskButton::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  update();
}

void TMaskButton::moveEvent(QMoveEvent* event) {
  // A transparent button shows its parent behind it: the old place is
  // repainted there.
  if (IsTransparent() && parentWidget()) parentWidget()->update(QRect(event->oldPos(), size()));
  QWidget::moveEvent(event);
}

// ---- TComboButton ----

TComboButton::TComboButton(TDataDlg* view, TMaskCtl* owner, const char* caption)
    : TMaskButton(view, owner ? owner->GetElement() : nullptr, caption), Owner(owner) {
  // The edit keeps the focus while its button is pressed.
  setFocusPolicy(Qt::NoFocus);
}

void TComboButton::SetMode(int32_t accessMode) {
  setEnabled(IsEditable(accessMode));
}

void TComboButton::UpdatePosition() {
  auto* field = dynamic_cast<TInputField*>(Element);
  // Only an input field supplies a button rectangle; for other elements the button stays where it
  // is.
  if (!field || !View) return;
  TRect r;
  field->GetButtonRect(r);
  View->LogicalToDevice(r);
  SetBounds(r);
}

// Gives the edit only while it is tracking, otherwise null. Qt keeps sending the mouse to the
// button that was pressed, so the handlers below pass it on, in global coordinates because edit
// and button have different origins.
TMaskEdit* TComboButton::TrackingEdit() const {
  auto* edit = dynamic_cast<TMaskEdit*>(Owner);
  return edit && edit->IsTracking() ? edit : nullptr;
}

void TComboButton::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  SetPressed(true);
  capture_ = true;
  TDataDlg* view = View;
  TMaskCtl* self = this;
  // The press is posted, so this handler has returned before the view's EvPressButton starts.
  if (view) zem::ui::PostCall(view, [view, self] { view->EvPressButton(1, self); });
  event->accept();
}

void TComboButton::mouseMoveEvent(QMouseEvent* event) {
  if (TMaskEdit* edit = TrackingEdit()) {
    edit->TrackMouseMove(event->globalPosition().toPoint());
    return;
  }
  TMaskButton::mouseMoveEvent(event);
}

void TComboButton::mouseReleaseEvent(QMouseEvent* event) {
  if (TMaskEdit* edit = TrackingEdit()) {
    // Ends the press without RunClick: this release belongs to the edit's tracking.
    capture_ = false;
    edit->TrackMouseUp(event->globalPosition().toPoint());
    return;
  }
  TMaskButton::mouseReleaseEvent(event);
}

// ---- registration ----

namespace {

TMaskCtl* CreateComboButton(TDataDlg* view, TMaskCtl* owner, int id, const char* caption) {
  auto* button = new TComboButton(view, owner, caption);
  button->SetId(id);
  return button;
}

}  // namespace

void RegisterButtonControls() {
  SetComboButtonCreator(CreateComboButton);
}

}  // namespace cvn
