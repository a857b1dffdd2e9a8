/*
 * Hosts a child window supplied by the derived class through GetChildWindow, which is asked afresh
 * on each call because it may return null. Font, colour and size reach only a child that exists at
 * that moment, so one created later must be given them again. Keys the child leaves unused arrive
 * in keyPressEvent and pass through PreProcessMsg.
 */
#include "runtime/datawin/masksub.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QPalette>
#include <QResizeEvent>

#include "platform/ui/application.h"
#include "runtime/datawin/datadlg.h"
#include "runtime/forms/maskelem.h"

namespace cvn {

TMaskSubWnd::TMaskSubWnd(TDataDlg* view, TMaskElement* element)
    : QWidget(view), TMaskCtl(view, this, element) {
  setFocusPolicy(Qt::StrongFocus);
}

TMaskSubWnd::~TMaskSubWnd() = default;

void TMaskSubWnd::ApplyFont() {
  QWidget* child = GetChildWindow();
  if (!child || !Element || !View) return;
  if (zem::ui::Font* font = View->GetFormatFont(Element->GetFormatIndex()))
    child->setFont(View->ScreenFont(*font));
  child->update();
}

void TMaskSubWnd::ApplyElement() {
  if (!Element) return;
  Colorref color = Element->GetBackColor();
  // Set before the child test, so the element has its colour even without a hosted window.
  Element->SetColor(color);
  QWidget* child = GetChildWindow();
  if (!child) return;
  QPalette palette = child->palette();
  palette.setColor(QPalette::Window,
                   QColor(int(color & 0xFF), int((color >> 8) & 0xFF), int((color >> 16) & 0xFF)));
  child->setPalette(palette);
}

bool TMaskSubWnd::PreProcessMsg(QObject*, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  if (key->key() != Qt::Key_F6) return false;
  int direction = (key->modifiers() & Qt::ControlModifier) ? kFocusPrevious : kFocusNext;
  if (TDataDlg* view = View) {
    // The posted call may run after this control is destroyed; the QPointer is then null and the
    // move is dropped.
    QPointer<QWidget> window(this);
    zem::ui::PostCall(view, [view, direction, window] {
      if (window) view->EvMoveFocus(direction, window.data());
    });
  }
  return true;
}

void TMaskSubWnd::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  // Passing the reason on lets the child tell Tab from a mouse click.
  if (QWidget* child = GetChildWindow()) child->setFocus(event->reason());
}

void TMaskSubWnd::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (QWidget* child = GetChildWindow()) child->setGeometry(0, 0, width(), height());
}

// Keys that the hosted window and its controls leave alone come up here.
void TMaskSubWnd::keyPressEvent(QKeyEvent* event) {
  bool used = false;
  zem::ui::Guarded([&] { used = PreProcessMsg(this, event); });
  // An unused key goes to QWidget, which ignores it so that Qt offers it to the parent.
  if (used)
    event->accept();
  else
    QWidget::keyPressEvent(event);
}

}  // namespace cvn
