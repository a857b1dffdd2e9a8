// The record view base: a window that shows the current record of one data
// source through a bound form. Every element of the shown page is either
// painted by the view or represented by a form control (maskctl.h); the view
// owns the controls and their tool tips, the current element and the tab
// order, the form's five event macros, element actions and element timers,
// and follows its data source through the view notifications. The form view
// and the browse grid derive from it; the editing cycle and record movement
// (GotoRecord ... RefreshIfModified) are operations of the same class.
//
// Template "MASK_TEMPLATE": a child window with both scroll bars in "Arial"
// 10 inside a data window; "POPUP_TEMPLATE": a top-level dialog with caption
// and system menu for a form run modally. Form units are tenths of a
// millimetre: 10 units are round(logical dpi x 0.03937007874015748) pixels.
//
// Messages the view sends its parent (the data window, or the grid control
// of a sub-form) go to the parent's `TRecordViewHost`.
#pragma once

#include <QFont>
#include <QImage>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/window.h"
#include "runtime/datasource/datasrc.h"
#include "runtime/datawin/maskctl.h"
#include "runtime/krlib/krobject.h"
#include "runtime/krlib/krstream.h"
#include "runtime/krlib/krutil.h"

class QKeyEvent;

namespace zem::ui {
class CommandEnabler;
class DC;
class Font;
class NestedLoop;
class ResourceModule;
}  // namespace zem::ui

namespace cvn {

class TAdlEntry;
class TDataDlg;
class TMaskCtl;
class TMaskElement;
class TMaskPage;
class TNetMonitor;
class TZemMask;
class TkrAction;
class TkrFormat;

inline constexpr const char* kMaskTemplate = "MASK_TEMPLATE";
inline constexpr const char* kPopupTemplate = "POPUP_TEMPLATE";

// View flags.
inline constexpr int16_t vfSetup = 0x01;  // set-up in progress
inline constexpr int16_t vfModal = 0x02;  // the view runs its own modal loop

// The window id of the first control.
inline constexpr int16_t kFirstControlId = 300;

// Messages to the parent.
inline constexpr int UM_PAGE_CHANGED = 1369;
inline constexpr int UM_END_ADL_ENTRY = 1370;
inline constexpr int UM_STATUS_TEXT = 1372;

// Commands of the view (the object menu 10700 holds 10700-10719).
inline constexpr int kObjectMenu = 10700;
inline constexpr int CM_UNDORECORD = 10700;
inline constexpr int CM_DELETERECORD = 10701;
inline constexpr int CM_FIRSTRECORD = 10710;
inline constexpr int CM_PREVRECORD = 10712;
inline constexpr int CM_NEXTRECORD = 10713;
inline constexpr int CM_LASTRECORD = 10715;
inline constexpr int CM_PREVMARK = 10716;
inline constexpr int CM_NEXTMARK = 10717;
inline constexpr int CM_TOGGLEMARK = 10718;
inline constexpr int CM_REMOVEMARKS = 10719;
inline constexpr int CM_NETMONITOR = 10553;
inline constexpr int CM_RESTOREFIELD = 10706;
// The accelerator tables that carry Ctrl+K.
inline constexpr int kViewAccelerators = 25009;
inline constexpr int kViewAccelerators2 = 25010;

// Indexes of the tab targets (1-based element or page numbers, 0 none).
inline constexpr int ttNextElement = 0;
inline constexpr int ttPrevElement = 1;
inline constexpr int ttNextPage = 2;
inline constexpr int ttPrevPage = 3;

// Modes of the form's event macros.
inline constexpr int kFormMacroOwned = 3;  // load the program; the receiver frees the text
inline constexpr int kFormMacroKept = 1;   // load the program; the view frees the text

// What a record view sends its parent window.
class TRecordViewHost {
 public:
  virtual ~TRecordViewHost() = default;
  // UM_PAGE_CHANGED.
  virtual void EvPageChanged(TDataDlg* view, int16_t oldPage, int16_t newPage) {}
  // UM_END_ADL_ENTRY: 1 accepted, 0 cancelled.
  virtual void EvEndAdlEntry(TDataDlg* view, bool accepted) {}
  // UM_STATUS_TEXT: pane 1-4.
  virtual void EvStatusText(TDataDlg* view, int pane, const char* text) {}
  // The data source's state (browse, edit, append) after a notification.
  virtual void EvEditState(TDataDlg* view, int32_t state) {}
  // UM_MOVE_FOCUS passed on from a view that found no target; false when
  // not handled.
  virtual bool EvMoveFocus(TDataDlg* view, int direction, QWidget* window) { return false; }
  // The record view whose form holds the table that this view shows too
  // (a grid over "#"): its validity condition decides every save of that
  // table. Null when the view's own form is the only one.
  virtual TDataDlg* TableOwnerView(TDataDlg* view) { return nullptr; }
};

// A control that holds a record view of its own (the sub-form grid).
class TSubViewHost {
 public:
  virtual ~TSubViewHost() = default;
  virtual TDataDlg* GetSubView() = 0;
  // The sub-form's table name begins with "#": a second view of the outer
  // view's own table.
  virtual bool IsOwnTable() = 0;
  // The grid's own rights, with which the outer rights are masked.
  virtual int16_t GetOwnRights() = 0;
};

// The adapter through which the data source notifies its record view.
class TDlgDataView : public TDataView {
 public:
  explicit TDlgDataView(TDataDlg* view) : View(view) {}
  void Refresh() override;
  void MarksChanged(int32_t record) override;
  void EditCancelled(int32_t record) override;
  void EditStarted(int32_t record) override;
  void Posted(int32_t record) override;
  void Deleted(int32_t record) override;
  void MovedBy(int32_t count) override;
  void MovedTo(int32_t record) override;
  bool BeforePost(int32_t record) override;
  void FieldChanged(int32_t field) override;

  TDataDlg* View;
};

// The tool-tip text request: the tool is a window (a control, the view) or,
// without a window, the element of that index in the current page.
struct TToolTipRequest {
  QWidget* Window = nullptr;
  int32_t ToolId = -1;
  std::string Text;  // the answer, CP1252
};

// One tool of the view's tool tip.
struct TToolInfo {
  QWidget* Window = nullptr;  // a control's window; null for an element
  int32_t Id = -1;            // the element's index in the current page
  QRect Rect;                 // device pixels of the view
};

// Control kinds of the colour request (CTLCOLOR_*).
enum : int {
  ccMsgBox = 0,
  ccEdit = 1,
  ccListBox = 2,
  ccButton = 3,
  ccDialog = 4,
  ccScrollBar = 5,
  ccStatic = 6,
};

// The colours of a control.
struct TCtlColors {
  Colorref Text = 0x000000;
  Colorref Back = 0xFFFFFF;
};

class TDataDlg : public zem::ui::Window, public TMaskCtlView {
 public:
  // The data source argument is not kept: the view's data source is the
  // form's. module: the resources (null: the program's).
  TDataDlg(QWidget* parent, const char* templateName, const char* title, TDataSource* source,
           TZemMask* form, bool ownsForm, const zem::ui::ResourceModule* module = nullptr);
  // Cancels a pending edit of the data source; deletes the fonts and, when
  // owned, the form.
  ~TDataDlg() override;

  // The window's set-up: scroll bars, caption, attaching to the data
  // source, the controls, the end of set-up, the form's elements evaluated.
  void SetupWindow() override;
  // FinishEdit (save).
  bool CanClose() override;
  // Shuts the window down: CleanupWindow (once) and hidden. Derived views
  // call it before they go, so that their own clean-up runs.
  void Destroy();
  bool EvCommand(int id) override;
  void EvCommandEnable(zem::ui::CommandEnabler& enabler) override;
  static const char* GetClassName() { return "x&qDataDialog"; }

  // The view's operations, in the order of the system's class.
  // Page code: -4 first, -3 previous, -2 next, -1 last, n >= 0 page n.
  virtual bool ShowPage(int16_t page) = 0;
  virtual int16_t GetPageCount() { return 1; }
  // The close macro; DestroyControls; detached from the data source.
  virtual void CleanupWindow();
  virtual void RefreshLayout() {}
  virtual void SelectColumn(int32_t index) {}
  virtual void FieldChanged(int32_t field);
  virtual void UpdateSortOrder();
  virtual void Refresh() = 0;
  // The error the data source kept of its first read (TakeReadError),
  // shown once the notification is done (LockErrorAfterPaint).
  void ShowKeptReadError();
  virtual void EditCancelled(int32_t record);
  virtual void EditStarted(int32_t record);
  virtual void Posted(int32_t record);
  virtual bool BeforePost(int32_t record);
  virtual void Deleted(int32_t record);
  virtual void MovedBy(int32_t count) = 0;
  virtual void MovedTo(int32_t record) = 0;
  virtual void MarksChanged(int32_t record) {}
  virtual void EditStateChanged(int32_t state);
  // Tells the host the data source's state, so that the window shows it.
  void ReportEditState();
  // A field of the record was changed since it was read, entered or saved.
  bool RecordChanged = false;
  // The permanent controls, their tools and the element timers; false when
  // a control's window could not be made (then there are none).
  virtual bool CreateControls();
  // The element's rectangle in device pixels of the view.
  void GetElementRect(TMaskElement* element, TRect& rect) override = 0;
  virtual void ScrollIntoView(int32_t left, int32_t top, int32_t right, int32_t bottom) = 0;
  // The tool-tip text request.
  virtual void EvNotify(TToolTipRequest& request);
  virtual void Reinitialize() {}
  virtual void AdjustToClientSize() {}
  // Null: no current element. Answers true.
  virtual bool SetCurrentElement(TMaskElement* element);

  // ---- Operations other units call ----
  TDataDlg* RecordView() override { return this; }
  QWidget* ViewWindow() override { return this; }
  TDataSource* GetDataSource() const;
  // 0 browse, 1 edit, 2 append.
  int32_t GetEditState() const override;
  TkrFormat* GetFormat(int32_t index) const;
  // Null for a negative index or one not below the number of fonts.
  zem::ui::Font* GetFormatFont(int32_t index) const override;
  // Form units to device pixels of the view (the scroll offset subtracted),
  // and back.
  void LogicalToDevice(TPoint* points, int count) const;
  void DeviceToLogical(TPoint* points, int count) const;
  void LogicalToDevice(TRect& rect) const;
  // The font as a widget of the view shows it.
  QFont ScreenFont(const zem::ui::Font& font) const override;
  // Pixels per 10 form units.
  int32_t PixelsPerMillimetreX() const { return pixelsX_; }
  int32_t PixelsPerMillimetreY() const { return pixelsY_; }
  // The scroll offset in pixels.
  TPoint ScrollOffset() const;
  // Also handed to every sub-form grid of a "#" table (masked with its own).
  void SetAccessRights(int16_t rights);
  int16_t GetAccessRights() const override { return AccessRights; }
  void SetProgramFile(const char* fileName);
  // Copies at most length characters; empty when there is none.
  void GetProgramFile(char* buffer, int16_t length) const;
  void SetActive(bool on);
  bool IsActive() const { return Active != 0; }
  // SetActive (true), shows the window, the activation macro.
  void Activate();
  // Sets vfModal and runs a modal loop for the view: 1 accepted, 2
  // cancelled.
  int BeginModal();
  // Replaces the form (the old one is deleted unless it is the new one).
  void SetForm(TZemMask* form);
  TZemMask* GetForm() const { return Form; }
  // Reloads every element; all: memo and picture fields too.
  void RefreshFields(bool all);
  void RefreshElement(TMaskElement* element);
  bool IsModified();
  void CreateFormatFonts();
  // Without case, on at most 39 characters of the element's name.
  TMaskCtl* FindControlByName(const char* name) const;
  TDataDlg* FindViewByTable(int8_t table);
  // UM_MOVE_FOCUS; false when the current control refused to give up the
  // focus (or the window belongs to no control, direction 0).
  bool MoveFocus(int direction, QWidget* window) override;
  int32_t ExecAdlEntry(TAdlEntry* entry);
  void ShowDatabaseError(const XDataSource& error);

  // ---- Controls and the current element ----
  // The control the chain makes for the element, placed; forced: also an
  // element that gets a control only while it is current.
  TMaskCtl* CreateElementControl(TMaskElement* element, bool forced);
  // Whether the element owns a permanent control.
  static bool HasPermanentControl(const TMaskElement* element);
  void DestroyControls();
  TMaskCtl* FindControlOfElement(TMaskElement* element) const;
  TMaskCtl* FindControlOfWindow(const QWidget* window) const;
  TMaskCtl* FindControlById(int id) const;
  const std::vector<TMaskCtl*>& GetControls() const override { return Controls; }
  TMaskCtl* GetCurrentControl() const { return CurrentControl; }
  TMaskCtl* GetTemporaryControl() const { return TemporaryControl; }
  TMaskElement* GetCurrentElement() const;
  TMaskPage* GetCurrentPage() const { return CurrentPage; }
  // Stores the current control first; false when refused.
  bool ChangeCurrentElement(TMaskElement* element);
  bool StoreCurrentControl(bool editing);
  void UpdateDefaultButton();
  TMaskCtl* GetDefaultButton() const { return DefaultButton; }
  TMaskElement* FindNextElement(TMaskElement* start, bool forward, bool wrap, bool onlyUsable);
  // The first element that takes input in the current state when
  // onlyUsable, else (or when none does) the first one, becomes current.
  void SelectFirstElement(bool onlyUsable);
  // The macro command SetTabTarget: which (ttNextElement ...), number.
  void SetTabTarget(int which, int32_t number);
  int32_t GetTabTarget(int which) const { return TabTargets[which]; }

  // ---- Macros, actions, timers, buttons, colours ----
  // Sends a non-empty text to the main window; see the modes above.
  void RunFormMacro(int mode, const char* text);
  void OpenAction(const TkrAction& action);
  // The element timers: interval x 100 ms per timer element.
  void StartElementTimers();
  void StopElementTimers();
  // The period of the element's timer in ms; -1 when it has none.
  int ElementTimerPeriod(const TMaskElement* element) const;
  // A tick of an element timer.
  void EvElementTimer(int timerId);
  // UM_PRESS_BUTTON from a control.
  void EvPressButton(int32_t value, TMaskCtl* control);
  // The colours for a control window of the kind; the brush is kept.
  TCtlColors EvCtlColor(QWidget* control, int kind);
  // Sets the colours a control window shows.
  void ApplyControlColors(TMaskCtl* control);
  // The view's background: the current page's colour; a transparent page
  // leaves the background unerased. Views call it when the page changes.
  void UpdateBackground();

  // ---- Accept and cancel, messages ----
  void AcceptView();
  void CancelView();
  // Keys and clicks before their window: true when used.
  bool PreProcessMsg(QObject* target, QEvent* event);
  // UM_MOVE_FOCUS: the form view's handling takes 3 as 1 and -3 as -1.
  bool EvMoveFocus(int direction, QWidget* window) override;
  void EvGotoRecord(int32_t target);
  void EvActivateView();
  void EvUpdateControls() { RefreshFields(true); }
  // The record context menu at a point of the view.
  void ShowObjectMenu(const QPoint& position);
  // The parent's interface; null when the parent has none.
  TRecordViewHost* GetHost() const;

  // ---- Record editing and navigation ----
  int32_t GotoRecord(int32_t target);
  int32_t MoveRecordBy(int32_t count);
  void AppendRecord(const char* idKey);
  bool FinishEdit(bool save);
  // A new record the user has not touched: nothing typed into a control or
  // a sub-form, and the record holds only what the program put there.
  bool IsUntouchedNewRecord();
  int16_t DeleteRecord(bool ask);
  void UndoRecord();
  void ToggleMark();
  void RemoveAllMarks(bool ask);
  bool SetAppendMode(bool on);
  bool SetEditMode(bool on);
  // In edit mode, begins editing the record shown when it is only shown. A
  // record the engine refuses (another station edits it) stays shown: the
  // box says why, and edit mode goes off. Answers false then.
  bool EditShownRecord();
  bool ChangeSortOrder(const char* name, int mode);
  bool SetSortOrder(const char* name);
  bool SetMarksOnly(bool on);
  void GetSortOrder(char* buffer, int16_t length) const;
  // withOwner: for a grid over "#" also the condition of the form whose
  // table it shows (TableOwnerView), which every save must fulfil.
  bool CheckRecordCondition(bool withOwner = true);
  void UpdateStatus(int flags);
  void RestoreTables();
  void RestoreTable();
  void AttachTable();
  bool RefreshIfModified();
  int ShowNetworkMonitor(int mode);

  // ---- Macro commands ----
  // The view's own commands of class 230 (moving, marks, sort order, tab
  // targets, refreshing, closing the form): 0 done, -4 a sort order that
  // cannot be set, -3 not the view's command (the caller asks the next
  // object).
  int16_t InvokeCommand(int16_t group, int16_t id, ZemArgEntry* args);

  // ---- Data ----
  TkrPtrArray<zem::ui::Font>* FontTable = nullptr;
  TMaskPage* CurrentPage = nullptr;
  std::string ProgramFile;
  TMaskCtl* TemporaryControl = nullptr;
  std::string ViewName;
  TZemMask* Form;
  uint8_t OwnsForm;
  int16_t ViewFlags = vfSetup;
  int16_t CurrentPageIndex = 0;
  uint8_t Active = 0;
  int16_t AccessRights = -1;
  uint8_t MarksOnly = 0;
  char SortOrder[512] = {};
  Colorref BrushColor = 0xFFFFFF;
  int16_t NextControlId = kFirstControlId;
  TMaskCtl* CurrentControl = nullptr;
  int32_t TabTargets[4] = {};
  uint8_t EditMode = 0;
  uint8_t AppendMode = 0;
  uint8_t ControlChanged = 0;
  // The record number of the new record this view saved last; the data
  // window clears it when an entry starts.
  int32_t LastAppended = 0;
  TNetMonitor* NetMonitor = nullptr;
  TDlgDataView DataView{this};
  void* ColumnHandler = nullptr;
  std::vector<TToolInfo> Tools;
  bool ToolTipCreated = false;
  std::vector<TMaskCtl*> Controls;
  TMaskCtl* DefaultButton = nullptr;

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

  // The tool of each control window and of each element of the current page.
  void AddTool(QWidget* window, int32_t id, const QRect& rect);
  void RemoveTool(QWidget* window);
  void RegisterPageTools();
  // Drops the temporary control: its element's rectangle repainted, its
  // tool removed, the focus to the view.
  void DropTemporaryControl();
  // The view's background colour: the current page's.
  Colorref BackgroundColor() const;
  // The engine's error of a read whose lock gave way, met while drawing or
  // while the view is told of its source: shown once the paint or the
  // notification is done, once for the reads until it is shown. Without a
  // code the engine's pending error is taken at once.
  void LockErrorAfterPaint();
  void LockErrorAfterPaint(int16_t code, const std::string& message);

  QImage infoDevice_{1, 1, QImage::Format_RGB32};
  std::unique_ptr<zem::ui::DC> infoContext_;
  int32_t pixelsX_ = 4;
  int32_t pixelsY_ = 4;
  struct ElementTimer {
    TMaskElement* Element;
    int Period;
  };
  std::map<int, ElementTimer> elementTimers_;
  zem::ui::NestedLoop* modalLoop_ = nullptr;
  bool popup_ = false;
  bool cleanedUp_ = false;
  bool lockErrorPosted_ = false;
};

}  // namespace cvn
