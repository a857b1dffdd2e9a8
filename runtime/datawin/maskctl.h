// Form controls: the child windows of a record view that stand for one form
// element each and move its value between the view's data source and the
// screen. `TMaskCtl` is their common base: the transfer cycle (load the
// field's text into the control, store the control's text through the
// field's validating store), the field's Enter, Leave and DblClick macros,
// the keys that move the focus through the view, and the pending validation
// message. The concrete controls derive from a widget class of the window
// layer and from `TMaskCtl`; a control without a window (the formula label)
// passes no widget.
//
// The factories choose the control for an element: the program keeps a root
// factory and, as its child, the field-control factory, which maps an
// element's type tag and display style to a control class. Each control
// class joins the field-control factory with a creator of its own
// (`SetCreator`, done in `RegisterControlClasses`); an element whose class
// has no creator yet gets no control, and the view only paints it. Further
// factories (tests, add-ons) join the chain as children.
//
// A control never owns its element or the data source; the record view owns
// the controls. The view routes some input of a control's own window to the
// base before the widget sees it: Tab and Shift+Tab (EvKeyDown, since the
// window layer's focus chain would take them), left and right clicks
// (MakeCurrentOnClick), double clicks (EvLButtonDblClk) and the mouse wheel
// (to the view). The widget class calls EvKeyDown and EvChar for its other
// keys.
#pragma once

#include <Qt>
#include <cstdint>
#include <vector>

#include "runtime/krlib/krstream.h"

class QFont;
class QWidget;

namespace zem::ui {
struct Font;
}  // namespace zem::ui

namespace cvn {

class TDataDlg;
class TMaskCtl;
class TMaskElement;

// The private messages of views and controls. They keep their numbers as
// names; sent ones are direct calls, posted ones queued calls.
inline constexpr int UM_RUN_ADL_ENTRY = 2036;
inline constexpr int UM_MOVE_FOCUS = 2039;
inline constexpr int UM_UPDATE_CONTROLS = 2041;
inline constexpr int UM_GOTO_RECORD = 2042;
inline constexpr int UM_ACTIVATE_VIEW = 2043;
inline constexpr int UM_RUN_MACRO = 2044;
inline constexpr int UM_RUN_MACRO_TEXT = 2045;
inline constexpr int UM_PRESS_BUTTON = 2051;
inline constexpr int UM_REPORT_INVALID = 32766;

// The window layer's edit commands.
inline constexpr int CM_EDITCUT = 24322;
inline constexpr int CM_EDITCOPY = 24323;
inline constexpr int CM_EDITPASTE = 24324;
inline constexpr int CM_EDITDELETE = 24325;

// Focus moves that controls ask of their view (`UM_MOVE_FOCUS`).
inline constexpr int kFocusHere = 0;
inline constexpr int kFocusNext = 1;
inline constexpr int kFocusPrevious = -1;
inline constexpr int kFocusEnter = 2;  // next, with page and record change
inline constexpr int kFocusNextRow = 3;
inline constexpr int kFocusPreviousRow = -3;

// Directions of `Transfer`.
inline constexpr int kTransferStore = 1;  // control to field
inline constexpr int kTransferLoad = 2;   // field to control

// Macro texts of a field element (`GetEventText`).
inline constexpr int kEventDblClick = 0;
inline constexpr int kEventEnter = 1;
inline constexpr int kEventLeave = 2;

// Window styles the control keeps (the attributes of the system's controls).
inline constexpr uint32_t kControlStyle = 0x50030000;  // child, visible, group, tab stop

// Access rights of a record view.
inline constexpr int16_t arNew = 0x01;
inline constexpr int16_t arEdit = 0x02;
inline constexpr int16_t arDelete = 0x04;
inline constexpr int16_t arMove = 0x08;

// What a control asks of the record view it sits in; the record view
// (datadlg) implements it.
class TMaskCtlView {
 public:
  // The view and its window.
  virtual TDataDlg* RecordView() = 0;
  virtual QWidget* ViewWindow() = 0;
  virtual int16_t GetAccessRights() const = 0;
  // 0 browse, 1 edit, 2 append.
  virtual int32_t GetEditState() const = 0;
  // The element's rectangle in device pixels of the view.
  virtual void GetElementRect(TMaskElement* element, TRect& rect) = 0;
  // Null for a negative index or one not below the number of fonts.
  virtual zem::ui::Font* GetFormatFont(int32_t index) const = 0;
  // The font as a widget of the view shows it.
  virtual QFont ScreenFont(const zem::ui::Font& font) const = 0;
  // UM_MOVE_FOCUS sent; false when the current control refused to give up
  // the focus (or the window belongs to no control, direction 0).
  virtual bool MoveFocus(int direction, QWidget* window) = 0;
  // UM_MOVE_FOCUS as the view takes it when posted.
  virtual bool EvMoveFocus(int direction, QWidget* window) = 0;
  virtual const std::vector<TMaskCtl*>& GetControls() const = 0;

 protected:
  ~TMaskCtlView() = default;
};

class TMaskCtl {
 public:
  // view: the record view, the control's parent. window: the control's own
  // widget, created as a child of the view and kept hidden (null for a
  // control without a window). The reload mark is set.
  TMaskCtl(TMaskCtlView* view, QWidget* window, TMaskElement* element);
  virtual ~TMaskCtl();
  TMaskCtl(const TMaskCtl&) = delete;
  TMaskCtl& operator=(const TMaskCtl&) = delete;

  // Whether the value shown differs from the field's.
  virtual bool IsModified() { return false; }
  // Mode 0: the element's IsEditable (0); mode 1: right 0x02 of the view and
  // the element's IsEditable (1); mode 2: right 0x01 and IsEditable (2);
  // false without element.
  virtual bool IsEditable(int32_t accessMode);
  // Why the control's editor refuses typing in that state: the record is
  // not being edited, the view may not change or add records (a grid whose
  // sub-form grants no such right), or the field cannot be changed.
  const char* ReadOnlyReason(int32_t accessMode) const;
  // Why a record that is only shown takes no typing.
  static const char* NotEditedReason();
  // Transfer (load) when the control does not defer its load or is visible;
  // otherwise marks it for reload.
  virtual void RefreshValue();
  // True when not leaving or the element is no field; else stores the value
  // (false when refused) and runs the field's Leave macro.
  virtual bool Leave(bool leaving);
  virtual void SetMode(int32_t accessMode) {}
  // Bounds from the view's device rectangle of the element.
  virtual void UpdatePosition();
  // The bounds kept for the window, in the view's device pixels.
  virtual void GetBounds(TRect& rect) const;
  // SetMode with the edit state; a field that is editable in it runs its
  // Enter macro.
  virtual void Enter();
  virtual void SetFocus();
  virtual void Close();
  virtual void ShowColumnName() {}
  // Creates the window: set-up (font, first load) once; false when it failed.
  virtual bool CreateHandle();
  virtual void Dispose();
  // Shows or hides the window; shown with the reload mark set, it loads first.
  virtual void Show(bool visible, bool redraw);
  virtual void SetBounds(const TRect& rect);
  // Store (1) or load (2); the base clears the reload mark and succeeds.
  virtual bool Transfer(int direction);
  // Takes back the value the field had before the current edit.
  virtual void RestorePrevious() {}
  virtual const char* GetClassName() const { return ""; }
  // The font of the element's format at the view's scale.
  virtual void ApplyFont();
  // Window ids the control takes (its own and those of its parts).
  virtual int GetIdCount() const { return 1; }
  virtual TMaskElement* GetElement() const { return Element; }
  // Once, when the window is created: ApplyFont.
  virtual void SetupWindow();
  // The window's background: the element's effective background colour.
  virtual void ApplyElement();

  // Push buttons: the view's default button follows the current control
  // (a push button), else the first visible push button that is a default
  // candidate.
  virtual bool IsPushButton() const { return false; }
  virtual bool IsDefaultCandidate() const { return false; }
  virtual void SetDefaultButton(bool on) {}
  virtual bool IsDefaultButton() const { return false; }
  // BM_SETSTATE: drawn pressed or not.
  virtual void SetPressed(bool pressed) {}
  // A button press forwarded by the view (UM_PRESS_BUTTON).
  virtual void EvPressButton(int32_t value, TMaskCtl* sender) {}
  // The control uses Tab itself (dialog code wants-Tab).
  virtual bool WantsTab() const { return false; }
  // A side button (the list button of an edit) that the view created for
  // this control; the view owns it.
  virtual void AttachButton(TMaskCtl* button) { SideButton = button; }
  // The message of a validation code (the edit controls show it).
  virtual void ShowValidationError(int32_t code) {}
  // Read-only edit controls take their element's colours.
  virtual bool IsReadOnly() const { return false; }

  // The type tag of the element; 0 without element.
  int16_t GetElementType() const;
  // A non-empty text goes to the main window as UM_RUN_MACRO, mode 1, with
  // the view as sender.
  void RunMacro(const char* text);
  TDataDlg* GetView() const { return View; }
  QWidget* Window() const { return Widget; }
  int GetId() const { return Id; }
  // Also the window's id when the window is a control of the window layer.
  void SetId(int id);
  bool HasHandle() const { return Created; }
  bool IsVisible() const;
  // The control's window or one inside it has the focus.
  virtual bool HasFocus() const;
  // A window of the control that is not its own window nor inside it (the
  // buttons of a radio group, siblings among the view's children).
  virtual bool OwnsWindow(const QWidget* window) const { return false; }

  // The base's keys (WM_KEYDOWN); true when used. Enter without Ctrl moves on
  // (2); Tab without Ctrl, unless the control wants it, moves back with
  // Shift, else on; Up and Down without Ctrl or Shift move by row.
  bool EvKeyDown(int key, Qt::KeyboardModifiers modifiers);
  // WM_CHAR: true when swallowed (Tab; Enter unless Backspace is down; any
  // other character of a read-only window, with a beep and the reason in
  // the status bar).
  bool EvChar(int character, bool backspaceDown);
  // A left click: when the control does not have the focus the view moves
  // it here; false when that was refused (the click is dropped).
  bool MakeCurrentOnClick();
  // The DblClick macro of a field element.
  virtual void EvLButtonDblClk();
  // The edit commands cut, copy, paste and delete (24322-24325) on the
  // control's edit line; false for another command or window.
  virtual bool EvEditCommand(int id);
  // UM_RUN_MACRO_TEXT: takes the text (new[]) and runs it.
  void EvRunMacroText(char* text);
  // Queues UM_RUN_MACRO_TEXT with a copy of the text, so that the macro runs
  // after the key or focus handling under way.
  void PostMacroText(const char* text);
  // UM_REPORT_INVALID: focus to the view's parent, the message, code cleared.
  void EvReportInvalid();
  // A refused store: keeps the code and queues UM_REPORT_INVALID.
  void ReportInvalid(int32_t code);

  TMaskElement* Element = nullptr;
  int16_t DeferredLoad = 0;
  int16_t ReloadMark = 1;
  int32_t PendingValidation = 0;
  TMaskCtl* SideButton = nullptr;
  // Window attributes: position and size in the view's device pixels.
  int32_t X = 0, Y = 0, W = 0, H = 0;
  uint32_t Style = kControlStyle;

 protected:
  TDataDlg* View;
  TMaskCtlView* ParentView;
  QWidget* Widget;
  int Id = 0;
  bool Created = false;
};

// A factory of controls with its children.
class TMaskCtlFactory {
 public:
  // Joins the parent's children when given.
  explicit TMaskCtlFactory(TMaskCtlFactory* parent);
  // Leaves its parent; the children stay alive and lose their parent.
  virtual ~TMaskCtlFactory();
  TMaskCtlFactory(const TMaskCtlFactory&) = delete;
  TMaskCtlFactory& operator=(const TMaskCtlFactory&) = delete;

  // A new control for the element, or null.
  virtual TMaskCtl* CreateFor(TDataDlg* view, TMaskElement* element) { return nullptr; }
  void RemoveChild(TMaskCtlFactory* child);

  TMaskCtlFactory* Parent;
  std::vector<TMaskCtlFactory*> Children;
};

// The factory's answer, else the first answer of its children, depth first;
// null when none answers.
TMaskCtl* CreateControl(TMaskCtlFactory* factory, TDataDlg* view, TMaskElement* element);

// The control classes of form elements.
enum class TControlClass : int {
  None = -1,
  MaskEdit,
  LinkEdit,
  ImageButton,
  MaskPicture,
  MaskCheckBox,
  MaskRadioGroup,
  MemoButton,
  MemoEdit,
  RelationEdit,
  MacroButton,
  MaskLabel,
  MaskBrowser,
  Count
};

// Makes a control of its class for the element: window id 0, empty
// rectangle, hidden.
using TControlCreator = TMaskCtl* (*)(TDataDlg* view, TMaskElement* element);
// Makes the side button of an edit (caption "..." or "?") with its id.
using TComboButtonCreator = TMaskCtl* (*)(TDataDlg* view, TMaskCtl* owner, int id,
                                          const char* caption);

class TMaskCtl2Factory : public TMaskCtlFactory {
 public:
  explicit TMaskCtl2Factory(TMaskCtlFactory* parent);

  // The creator of the element's class; null when the element gets no
  // control or its class has no creator yet.
  TMaskCtl* CreateFor(TDataDlg* view, TMaskElement* element) override;
  // By type tag and display style: 1, 8 edit; 2 image button (style 2) or
  // inline picture; 3 check box (style 3) or edit; 4 radio group (style 4)
  // or edit; 6 link edit; 9 memo button (style 2) or inline memo; 10
  // relation edit; -6 macro button; -4 label; -1 grid; any other none.
  static TControlClass ClassFor(const TMaskElement* element);
  void SetCreator(TControlClass kind, TControlCreator creator);
  TControlCreator GetCreator(TControlClass kind) const;

 private:
  TControlCreator creators_[int(TControlClass::Count)] = {};
};

// The program's root factory and its field-control factory, made on first
// use (or by CreateControlFactories at start-up) and deleted at exit.
TMaskCtlFactory* GetControlFactory();
TMaskCtl2Factory* GetFieldControlFactory();
void CreateControlFactories();
void DeleteControlFactories();
// The control units enter their creators into the field-control factory.
void RegisterControlClasses(TMaskCtl2Factory& factory);

// The side button of edits; null until its class joins.
void SetComboButtonCreator(TComboButtonCreator creator);
TComboButtonCreator GetComboButtonCreator();

}  // namespace cvn
