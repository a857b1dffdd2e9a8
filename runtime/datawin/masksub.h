// The base of form controls that host a whole child window (the sub-form
// grid, the inline memo): it passes focus, size, font and colour on to the
// hosted window and lets F6 (Ctrl+F6) leave it for the next (previous)
// control of the outer form.
#pragma once

#include <QPointer>
#include <QWidget>

#include "runtime/datawin/maskctl.h"

class QEvent;
class QObject;

namespace cvn {

class TMaskSubWnd : public QWidget, public TMaskCtl {
 public:
  TMaskSubWnd(TDataDlg* view, TMaskElement* element);
  ~TMaskSubWnd() override;

  // WM_SETFONT to the hosted window with the font of the element's format.
  void ApplyFont() override;
  // The element's colour becomes its effective background colour, and the
  // hosted window's background that colour.
  void ApplyElement() override;

  // The hosted window; null while there is none.
  virtual QWidget* GetChildWindow() = 0;
  // F6 anywhere inside posts the record view UM_MOVE_FOCUS (1, or -1 with
  // Ctrl) with this control's window and counts as handled.
  virtual bool PreProcessMsg(QObject* target, QEvent* event);

 protected:
  void focusInEvent(QFocusEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace cvn
