// The program's own push button of forms, drawn by itself (a 3D or flat face,
// an optional picture, the caption in the element's format), and the small
// side button of edits ("..." for link fields, "?" for the others), which
// asks its record view to press it through to the edit (UM_PRESS_BUTTON).
#pragma once

#include <QRect>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>

#include "runtime/datawin/maskctl.h"

namespace zem::ui {
class DC;
}

namespace cvn {

class TkrDib;
class TMaskEdit;

// The flat face: bit 0x04 of the element's flags.
inline constexpr int16_t kFlatButtonFlag = 0x04;

class TMaskButton : public QWidget, public TMaskCtl {
 public:
  // The caption is the element's (empty without element); an invisible frame
  // style makes the button transparent.
  TMaskButton(TDataDlg* view, TMaskElement* element);
  // The caption given (the side button, the macro button).
  TMaskButton(TDataDlg* view, TMaskElement* element, const char* caption);
  ~TMaskButton() override;

  const char* GetClassName() const override { return "x&qButton"; }
  void ApplyElement() override;
  void SetPressed(bool pressed) override;

  // The picture beside the caption; none here.
  virtual TkrDib* GetGlyph() { return nullptr; }
  // Draws the face on the client rectangle.
  virtual void Paint(zem::ui::DC& dc, bool erase, const QRect& client);

  bool IsPressed() const { return Pressed != 0; }
  bool IsFlat() const;
  bool IsTransparent() const;
  // Where the focus rectangle goes: the client area, shrunk by 2 on each
  // side unless the face is flat.
  QRect FocusRect() const;
  const std::string& Caption() const { return caption_; }

  // Told of every click of a form button (its caption) once its command has
  // run (a test build's log of what the program did); none by default.
  static void WatchClicks(std::function<void(const std::string& caption)> watcher);

  uint8_t Pressed = 0;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  // The click: WM_COMMAND with the window id to the parent.
  virtual void Click();
  // Click as the mouse or the space key makes it: inside the command
  // dispatch.
  void RunClick();

  std::string caption_;
  bool capture_ = false;

 private:
  void Init();
};

class TComboButton : public TMaskButton {
 public:
  // owner: the edit the button serves.
  TComboButton(TDataDlg* view, TMaskCtl* owner, const char* caption);

  // Enabled exactly when the field is editable in the mode.
  void SetMode(int32_t accessMode) override;
  // The element's list-button rectangle in the view's device pixels (the
  // scroll offset taken off).
  void UpdatePosition() override;
  // The caption stays.
  void ApplyElement() override {}
  int32_t Reserved() { return 0; }

  TMaskCtl* Owner;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override {}

 private:
  TMaskEdit* TrackingEdit() const;
};

// Enters the side button's creator.
void RegisterButtonControls();

}  // namespace cvn
