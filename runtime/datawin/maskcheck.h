// The check box of yes/no fields and the radio group of choice fields. The
// check box shows every value but one beginning with 'N' checked and stores
// "Ja" or "Nein" whenever the focus leaves it. The radio group has no window
// of its own: its buttons are siblings among the record view's children,
// laid out in the field's number of columns, one button per choice; it
// never refuses a store.
#pragma once

#include <QCheckBox>
#include <QRadioButton>
#include <cstdint>
#include <vector>

#include "runtime/datawin/maskctl.h"

namespace cvn {

class TSelectionField;
class TYesNoField;
class TMaskRadioGroup;

class TMaskCheckBox : public QCheckBox, public TMaskCtl {
 public:
  TMaskCheckBox(TDataDlg* view, TYesNoField* field);

  // Stores the value whether or not the focus leaves the view's field.
  bool Leave(bool leaving) override;
  void SetMode(int32_t accessMode) override;
  // 2 checks the box unless the value begins with 'N'; 1 stores "Ja" or
  // "Nein" (false, with the message queued, when the field refuses it).
  bool Transfer(int direction) override;
  void RestorePrevious() override;
  const char* GetClassName() const override { return "Button"; }
  // The caption; alignment 0 puts the box right of the text.
  void ApplyElement() override;
  void ShowValidationError(int32_t code) override;

  TYesNoField* Field;
  uint8_t Editable = 0;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void Load(int32_t (TYesNoField::*get)(char*, int16_t));
  bool pressed_ = false;
};

class TMaskRadioButton : public QRadioButton, public TMaskCtl {
 public:
  // The element is the group's field.
  TMaskRadioButton(TDataDlg* view, const char* text, TMaskRadioGroup* group);

  void SetMode(int32_t accessMode) override;
  const char* GetClassName() const override { return "Button"; }

  TMaskRadioGroup* Group;
  uint8_t Editable = 0;

 protected:
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  // A click checks this button and unchecks the group's others.
  void nextCheckState() override;

 private:
  bool pressed_ = false;
};

class TMaskRadioGroup : public TMaskCtl {
 public:
  TMaskRadioGroup(TDataDlg* view, TSelectionField* field);
  ~TMaskRadioGroup() override;

  void SetMode(int32_t accessMode) override;
  void SetFocus() override;
  void Close() override;
  // Creates the buttons' windows only; true.
  bool CreateHandle() override;
  void Dispose() override;
  void Show(bool visible, bool redraw) override;
  // Lays the buttons out in the rectangle.
  void SetBounds(const TRect& rect) override;
  // 2 checks the button of the value's choice (none when there is none); 1
  // stores the checked button's text (a lock that gave way meanwhile is
  // said). Always true.
  bool Transfer(int direction) override;
  void RestorePrevious() override;
  void ShowValidationError(int32_t code) override;
  const char* GetClassName() const override { return "x&qMaskRadioGroup"; }
  void ApplyFont() override;
  int GetIdCount() const override { return IdCount; }
  void SetupWindow() override {}
  // The buttons anew, with windows when the group has them.
  void ApplyElement() override;
  bool HasFocus() const override;
  bool OwnsWindow(const QWidget* window) const override;

  // One button per choice of the field.
  void CreateButtons();
  // Button i gets the window id of the group + i + 1.
  void CreateButtonWindows();
  const std::vector<TMaskRadioButton*>& Buttons() const { return Buttons_; }
  // Checks the button and unchecks the others (null: none checked).
  void CheckOnly(TMaskRadioButton* button);

  TSelectionField* Field;
  int32_t IdCount = 1;

 private:
  void DeleteButtons();
  void Load();

  std::vector<TMaskRadioButton*> Buttons_;
};

// Enters the check box and the radio group into the field-control factory.
void RegisterCheckControls(TMaskCtl2Factory& factory);

}  // namespace cvn
