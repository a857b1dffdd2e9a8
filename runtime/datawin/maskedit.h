// The edit control of input, auto-number, yes/no and choice fields, with the
// drop-down list of the field's choices and the side button beside it; and
// the windowless label of formulas, which only tells the view to repaint the
// formula when its value changes.
//
// The edit holds a one-line editor, or a multi-line one for fields of more
// than one line; the view's keys, the date and time keys, the first-letter
// search of value lists and the list keys are taken before the editor sees
// them. A lookup field of values only (list kind 4) stores a text that its
// lookup table holds in the search column, else the value chosen in the
// lookup table's panel: the text reaches the engine as the value of a
// variable, never as expression text.
#pragma once

#include <QFrame>
#include <QListWidget>
#include <cstdint>
#include <string>

#include "runtime/datawin/adlentry.h"
#include "runtime/datawin/maskctl.h"

class QLineEdit;
class QPlainTextEdit;

namespace cvn {

class TDataSource;
class TInputField;
class TMaskEdit;

// Private messages of the edit and its list.
inline constexpr int UM_LIST_CHOSEN = 2052;
inline constexpr int UM_LIST_TRACK = 2053;

// The window id of the drop-down list.
inline constexpr int kDropListId = 109;

// The drop-down list: a top-level list under (or above) its edit. While the
// mouse is grabbed it follows the mouse and tells the edit the row chosen
// on release.
class TComboListbox : public QListWidget {
 public:
  explicit TComboListbox(TMaskEdit* owner);

  // UM_LIST_TRACK: grabs the mouse until the button is released.
  void StartTracking();
  bool IsTracking() const { return tracking_; }
  // The row under a point of the list's own coordinates; -1 outside.
  int RowAt(const QPoint& position) const;
  // Scrolls by one row while the mouse is above or below the list.
  void AutoScroll(const QPoint& position);

  TMaskEdit* Owner;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  void Track(const QPoint& position);
  bool tracking_ = false;
};

class TMaskEdit : public QFrame, public TMaskCtl, public TAdlValueEdit {
 public:
  // A field of more than one line gets the multi-line editor; a password
  // field shows no text.
  TMaskEdit(TDataDlg* view, TInputField* field, const char* title = "");
  ~TMaskEdit() override;

  bool IsModified() override;
  void SetMode(int32_t accessMode) override;
  void ShowColumnName() override;
  bool CreateHandle() override;
  void Show(bool visible, bool redraw) override;
  void SetBounds(const TRect& rect) override;
  // 2 loads the field's text; 1 stores the typed text (false when refused).
  bool Transfer(int direction) override;
  void RestorePrevious() override;
  const char* GetClassName() const override { return "Edit"; }
  void SetupWindow() override;
  void ApplyElement() override;
  void EvPressButton(int32_t value, TMaskCtl* sender) override;
  void ShowValidationError(int32_t code) override;
  bool IsReadOnly() const override;
  void AttachButton(TMaskCtl* button) override { SetComboButton(button); }

  // Lookup fields: the lookup panel (an ADL entry); a beep without lookup.
  virtual void OpenLookup();

  void SetComboButton(TMaskCtl* button) { SideButton = button; }
  TInputField* Field() const;
  // The drop-down list opens when closed and closes when open.
  void ToggleDropList();
  TComboListbox* GetDropList() const { return DropList; }
  // The choice of that index becomes the text (nothing for an index the
  // field has not).
  void SelectChoice(int32_t index);
  // The choice step places from the current text.
  void StepChoice(int32_t step);
  // UM_LIST_CHOSEN: a row of the list (-1 none), then the list closes.
  void EvListChosen(int16_t index);
  bool IsTracking() const { return Tracking != 0; }
  // The mouse while tracking after a press on the side button (screen
  // coordinates).
  void TrackMouseMove(const QPoint& global);
  void TrackMouseUp(const QPoint& global);

  // The editor's text (CP1252) and its modify flag.
  std::string GetText() const override;
  // Sets the text and selects it; the modify flag is cleared.
  void SetText(const char* cp1252) override;
  void SetModified(bool modified) override;
  bool IsMultiLine() const { return multi_ != nullptr; }
  // The widget that takes the keys.
  QWidget* Editor() const;

  int16_t TextLimit = 0;
  TComboListbox* DropList = nullptr;
  uint8_t Tracking = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;

 private:
  // Makes the one-line or the multi-line editor as the field asks.
  void MakeEditor();
  // WM_KEYDOWN and WM_CHAR of the editor; true when used.
  bool KeyDown(QKeyEvent* event);
  bool Character(QKeyEvent* event, int character);
  bool FirstLetter(int character);
  void ReplaceText(const char* cp1252);
  // A one-line value wider than the field widens the field as far as the
  // room right of it allows (the element keeps its size), so that a value
  // such as a long record number shows whole.
  void FitToText();
  // The lookup of list kind 4: true when the lookup source's search column
  // holds the text (or the column is not there to ask).
  bool LookupHolds(TDataSource& lookup, const char* column, const std::string& text);
  void CloseDropList();
  void EndTracking();

  QLineEdit* line_ = nullptr;
  QPlainTextEdit* multi_ = nullptr;
};

// The label of a formula: no window; the view paints the formula and is told
// to when the value changes.
class TMaskLabel : public TMaskCtl {
 public:
  TMaskLabel(TDataDlg* view, TMaskElement* element);

  void RefreshValue() override;
  bool CreateHandle() override { return true; }

  const std::string* GetLastText() const { return hasText_ ? &LastText : nullptr; }

  std::string LastText;

 private:
  bool hasText_ = false;
};

// Enters the edit and the label into the field-control factory.
void RegisterEditControls(TMaskCtl2Factory& factory);

}  // namespace cvn
