// The data window: the client window of a data-window MDI child. It holds one
// record view (a form view or a browse grid) with that view's data source and
// gives the table its commands: moving, entering and editing records, marks,
// searching, sorting, replacing, exporting, table information, page switching,
// clipboard editing, and the ADL strip along its lower edge through which a
// macro or another window asks the user modally for records. It is also an
// automated object of class 230.
//
// The dialogs of the table tools (export, condition search, full-text search,
// replace, sort order, index choice, direct search) come from whoever
// installs `TTableToolDialogs`; their commands are disabled until then. The
// data window fills and reads the transfer records below and runs the engine
// work itself.
#pragma once

#include <QFont>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "include/zemcore.h"
#include "platform/ui/window.h"
#include "runtime/datawin/datadlg.h"
#include "runtime/datawin/maskctl.h"
#include "runtime/krlib/automation.h"

class QMenu;

namespace zem::ui {
class AccTable;
class Button;
class CommandEnabler;
class Menu;
class NestedLoop;
class Static;
}  // namespace zem::ui

namespace cvn {

class TAccelFilter;
class TDataMdiFrame;
class TMenuFilter;
class TToolbar;
class TToolbarFilter;
class TTabBar;
class TkrMdiChild;
class TkrStringList;

// The class of the data window in the automation server.
inline constexpr int16_t kDataFrameClass = 230;

// Messages of the data window and its MDI child.
inline constexpr int UM_MODAL_EXECUTION = 1371;

// Window types of the data-window MDI child.
inline constexpr int16_t kDataWindowType = 2;
inline constexpr int16_t kAdlWindowType = 10;

// Option flags set by the opener.
inline constexpr uint32_t dfMayClose = 0x40;  // the system menu's close works
inline constexpr uint32_t dfAdlPanel = 0x80;  // ADL entries show the strip

// Control ids of the data window.
inline constexpr int kTabBarId = 200;
inline constexpr int kAdlPromptId = 101;
inline constexpr int kAdlAcceptId = 108;
inline constexpr int kAdlNewId = 109;

// The first of the ids the project gives a form module's procedures, and the
// last.
inline constexpr int kFirstUserCommand = 55000;
inline constexpr int kLastUserCommand = 59999;

// Commands of the data window (each also the id of its hint text).
inline constexpr int CM_RESTORETABLES = 10501;
inline constexpr int CM_IMPORT = 10502;
inline constexpr int CM_EXPORT = 10503;
inline constexpr int CM_NEWRECORDS = 10510;
inline constexpr int CM_EDITRECORDS = 10511;
inline constexpr int CM_DELETECURRENT = 10512;
inline constexpr int CM_DUPLICATE = 10513;
inline constexpr int CM_DELETEMARKED = 10514;
inline constexpr int CM_COPYFIELDS = 10515;
inline constexpr int CM_MARKCURRENT = 10516;
inline constexpr int CM_UNMARKALL = 10517;
inline constexpr int CM_SORTMARKED = 10518;
inline constexpr int CM_SORTORDER = 10520;
inline constexpr int CM_DIRECTSEARCH = 10521;
inline constexpr int CM_CONDITIONSEARCH = 10522;
inline constexpr int CM_SEARCHAGAIN = 10523;
inline constexpr int CM_GOFIRST = 10524;
inline constexpr int CM_GOPREV = 10525;
inline constexpr int CM_GONEXT = 10526;
inline constexpr int CM_GOLAST = 10527;
inline constexpr int CM_GOTONUMBER = 10528;
inline constexpr int CM_GONEXTMARKED = 10529;
inline constexpr int CM_GOPREVMARKED = 10530;
inline constexpr int CM_MARKDOUBLES = 10531;
inline constexpr int CM_REPLACE = 10532;
inline constexpr int CM_FULLTEXTSEARCH = 10533;
inline constexpr int CM_ADLCANCEL = 10534;
inline constexpr int CM_ADLACCEPT = 10535;
inline constexpr int CM_MARKEDONLY = 10540;
inline constexpr int CM_FORMVIEW = 10541;
inline constexpr int CM_FIRSTPAGE = 10545;
inline constexpr int CM_NEXTPAGE = 10546;
inline constexpr int CM_PREVPAGE = 10547;
inline constexpr int CM_ALLRECORDS = 10549;
inline constexpr int CM_TABLEINFO = 10551;
inline constexpr int CM_DIAL = 10554;
inline constexpr int CM_LINKLOOKUP = 10555;
inline constexpr int CM_VIEWLINKED = 10556;
inline constexpr int CM_APPENDLINKED = 10557;
inline constexpr int CM_INDEXSEARCH = 10560;  // 10560 .. 10564: the n-th index
inline constexpr int CM_UNDOCHANGES = 10570;
inline constexpr int CM_LASTPAGE = 10581;
// The edit commands passed to the focused window (cut, copy and paste with
// the controls' commands).
inline constexpr int CM_EDITUNDO = 24321;
inline constexpr int CM_EDITCLEAR = 24326;

// The requests of a modal execution.
enum TModalRequest : int16_t {
  mrRun = 0,         // run modally
  mrChoose = 1,      // choose a record
  mrMark = 2,        // mark records
  mrAppendOne = 3,   // enter one record
  mrAppend = 4,      // enter records
  mrEditOne = 5,     // edit one record
  mrEdit = 6,        // edit records
  mrViewOne = 7,     // view the record
  mrView = 8,        // view records
  mrRunNoPanel = 9,  // run modally without panel
};

// Transfer record of the export dialog: each radio button and check box a
// 16-bit state (1 = checked), each edit a text of its limit.
struct TExportRecord {
  uint16_t TableFile = 0;    // 240 "Tabellendatei (*.DAT)"
  uint16_t TextFile = 1;     // 241 "Textdatei (*.TXT)"
  uint16_t ForDos = 0;       // 210
  uint16_t ForWindows = 1;   // 211
  uint16_t Semicolon = 1;    // 201
  uint16_t Comma = 0;        // 202
  uint16_t LineFeed = 0;     // 203
  uint16_t Quotes = 0;       // 204
  uint16_t ColumnNames = 0;  // 250
  char FileName[260] = {};   // 230
  char Condition[256] = {};  // 220
  uint16_t Transaction = 1;  // 222
};

// Transfer record of the condition-search dialog: the condition and the
// action (select the first, mark all, set marks, remove marks).
struct TSeqSearchRecord {
  char Condition[256] = {};  // 200
  uint16_t SelectFirst = 0;  // 202
  uint16_t MarkAll = 1;      // 203
  uint16_t SetMarks = 0;     // 204
  uint16_t RemoveMarks = 0;  // 205
  // The builder's rows (link, field, comparison, value) and the direct-entry
  // check box as the dialog was left; the dialog shows them again when
  // KeepRows is set (the data window opens it again after a faulty
  // condition), else it starts with empty rows.
  std::string Rows[3][4];
  bool Direct = false;
  bool KeepRows = false;
};

// Transfer record of the full-text search dialog: the list of the table's
// full-text indexes with the selected one, three keywords and the condition.
struct TFullTextSearchRecord {
  std::vector<std::string> Indexes;  // 101, in the engine's order
  int32_t Selected = 0;              // -1: none
  char Keyword1[40] = {};            // 103
  char Keyword2[40] = {};            // 104
  char Keyword3[40] = {};            // 105
  char Condition[256] = {};          // 107: the search text
};

// Transfer record of the replace dialog.
struct TReplaceRecord {
  char Condition[256] = {};  // the selection; empty: every record
  char Rules[256] = {};      // the assignments joined by ","
  uint8_t Transaction = 0;   // 1: in transaction mode
};

// The table-tool dialogs that the data window opens. Each Run answers the
// button that closed the dialog (1 OK); `Provides` tells which commands a
// provider serves (the others stay disabled).
class TTableToolDialogs {
 public:
  virtual ~TTableToolDialogs() = default;
  virtual bool Provides(int command) const { return false; }
  // Import/export dialog in export mode.
  virtual int RunExport(QWidget* parent, const char* caption, TExportRecord& record) { return 2; }
  // Condition-search dialog (variant 1, with the actions).
  virtual int RunConditionSearch(QWidget* parent, TDataSource* source, TSeqSearchRecord& record) {
    return 2;
  }
  virtual int RunFullTextSearch(QWidget* parent, TFullTextSearchRecord& record) { return 2; }
  virtual int RunReplace(QWidget* parent, int8_t cursor, TReplaceRecord& record) { return 2; }
  // Sort-order dialog; description: 256 bytes, empty on entry, the
  // description on OK.
  virtual int RunSortOrder(QWidget* parent, const char* caption, int8_t relation,
                           char* description) {
    return 2;
  }
  // Dialog 10501: the sort-order list ("Nummer" and the indexes) preset to
  // order (256 bytes), which receives the choice on OK.
  virtual int RunIndexChoice(QWidget* parent, const char* caption, int8_t relation, char* order) {
    return 2;
  }
  // Dialog 10505: the ".IND" indexes preset to index (256 bytes) and the key
  // (256 bytes); both receive the entries on OK.
  virtual int RunDirectSearch(QWidget* parent, const char* caption, int8_t relation, char* index,
                              char* key) {
    return 2;
  }
};

// The provider in use (not owned; null: none).
TTableToolDialogs* GetTableToolDialogs();
void SetTableToolDialogs(TTableToolDialogs* dialogs);

// What a data window asks of the MDI child that shows it (datamdi).
class TDataFrameHolder {
 public:
  // Into the pane of the frame's status bar.
  virtual void EvStatusText(int pane, const char* text) = 0;
  // On, every other child is disabled; off, enabled again.
  virtual void EvModalExecution(bool on) = 0;
  // Closes the child on the program's behalf, with the windows' consent;
  // true when it closed.
  virtual bool CloseWindow() = 0;
  // Closes the child without asking.
  virtual void ShutDown() = 0;

 protected:
  ~TDataFrameHolder() = default;
};

class TDataFrame;
// Told as a data window closes, before its view goes, with the view's name
// (null without a view): the program's DDE service ends the conversations
// held on the window and on its topic. Null: nobody is told.
using TDataFrameClosing = void (*)(TDataFrame* frame, const char* viewName);
void SetDataFrameClosing(TDataFrameClosing closing);

class TDataFrame : public zem::ui::Window, public TAutomatedObject, public TRecordViewHost {
 public:
  // The data window owns the view and the view's data source. module: the
  // resources (null: the program's).
  TDataFrame(QWidget* parent, TDataDlg* view, const zem::ui::ResourceModule* module = nullptr);
  ~TDataFrame() override;

  // ---- The data window's own operations ----
  // Rebuilds the index-search items of a popup menu that holds item 10561.
  virtual void AdjustSearchMenu(QMenu* popup);
  // Lets the view rewrite its status panes (1 marks, 2 position, 4 order).
  virtual void UpdateStatus(int flags);
  int16_t Invoke(int16_t group, int16_t id, ZemArgEntry* args) override;
  virtual int32_t GetHelpContext() { return HelpContext; }
  // The query the MDI child passes on; the view answers 0.
  virtual int ForwardRequest(int a, int b) { return 0; }
  // Commands 55000-59999: runs the form module's procedure of that id.
  virtual void RunUserCommand(int id);
  virtual void EnableUserCommand(zem::ui::CommandEnabler& enabler);
  bool CanClose() override;
  bool EvCommand(int id) override;
  void EvCommandEnable(zem::ui::CommandEnabler& enabler) override;
  bool EvChildNotify(int id, int code, QWidget* control) override;
  void SetupWindow() override;
  // The view's wish and the page tabs above it (invalid when the view has
  // none: the window then gets a default size).
  QSize sizeHint() const override;
  int8_t GetTableHandle() override;

  // ---- Messages from the record view ----
  void EvPageChanged(TDataDlg* view, int16_t oldPage, int16_t newPage) override;
  void EvEndAdlEntry(TDataDlg* view, bool accepted) override;
  void EvStatusText(TDataDlg* view, int pane, const char* text) override;
  // The MDI child's title ends with the state while a record is edited
  // (" [Bearbeiten]") or entered (" [Neuer Datensatz]").
  void EvEditState(TDataDlg* view, int32_t state) override;

  // ---- Views, pages, activation ----
  TDataDlg* GetRecordView() const { return view_; }
  TDataSource* GetDataSource() const { return source_; }
  // The MDI child that shows the window; null outside one.
  TkrMdiChild* GetMdiFrame() const;
  TTabBar* GetTabBar() const { return tabBar_; }
  // Activates the view and shows the window.
  void Activate();
  // The step when the MDI child becomes active: refresh when another
  // station changed the table, the source becomes the primary table.
  void EvMdiActivated();
  // 1 form view, 2 the form's table page.
  int16_t GetView() const { return ReturnPage == -1 ? 1 : 2; }
  // 0 toggles, 1 back to the form page, 2 the form's table page.
  void SetView(int16_t mode);
  bool ShowPage(int16_t code);
  // The tab bar's height (0 without one).
  int TabHeight() const;
  // Lays out the tab bar, the view and the ADL strip.
  void Layout();

  // ---- ADL entries ----
  // Runs the entry modally; its result (0 cancelled).
  int32_t RunAdlEntry(TAdlEntry* entry);
  // Without an entry: accept closes the MDI child, cancel shuts it down.
  bool EndAdlEntry(bool accept);
  // Runs the window's own form modally for a macro (request 0-9, see
  // TModalRequest); the entry's result, or -2 while the view is modal
  // itself.
  int32_t RunModalExecution(int16_t request, const char* caption);
  // Commands 10556 and 10557: the records of another table linked to the
  // current one, shown (view 1 form, 2 table) or entered (several: kind 6,
  // else 12) in a data window of their own; the main window's answer.
  int32_t ViewLinkedRecords(const char* relation, int16_t view, const char* caption,
                            const char* form);
  int32_t AppendLinkedRecords(const char* relation, const char* caption, const char* form,
                              bool several);
  // A DDE conversation on the window's topic began (+1) or ended (-1).
  void CountDdeConversation(int delta) { DdeConversations = int16_t(DdeConversations + delta); }
  // Runs macro text that a DDE client sent to the window's topic: every "["
  // dropped, every "]" made ";" ("[A][B]" runs "A;B;"), with the record view
  // as context and its program loaded. True when the main window answered
  // 0; a null or empty text runs nothing and is true.
  bool ExecuteMacroText(const char* text);

  // ---- Work behind the commands ----
  // Finds the top-level window, shows a progress dialog (unless
  // !withDialog), disables the top-level window while work runs with the
  // progress procedure. captionId: the string of the dialog's title.
  int32_t RunWithProgress(int captionId, const std::function<int32_t(ZemProgressProc)>& work,
                          bool withDialog = true);
  // Action 0 select the first, 1 mark all, 2 set marks, 3 remove marks;
  // mode 0 ask to show the marked, 1 show them, 2 leave the view. The number
  // found (1 for a select) or -1 (no post), -2 (faulty condition), -3.
  int32_t SearchByCondition(const char* condition, int16_t action, int16_t mode);
  // The count of replaced records or a negative code.
  int32_t ReplaceRecords(const char* selection, const char* assignments, bool transaction);
  // The search after the full-text dialog; the count or a negative code.
  int32_t FullTextSearch(const TFullTextSearchRecord& record);
  // 0, -1 cancelled, -2 failed, -3 no marks.
  int16_t DeleteMarkedRecords(bool ask, bool transaction);
  // Why work over the marked records of the cursor stopped with the
  // engine's answer: the record another station edits and who, the
  // stations that hold the table's lock, or the engine's error.
  std::string StoppedBecause(int8_t cursor, int32_t result);
  // The chosen fields' values, CR LF after each, at most 500 characters.
  std::string FieldValuesText(const std::vector<std::string>& fields);
  // The export after the dialog: 0 done, 1 refused or cancelled, else the
  // engine's code.
  int32_t Export(TExportRecord& record);
  // Sorts the marked records by the description; the engine's answer.
  int16_t SortMarked(const char* description);
  bool ToggleNewRecordMode();
  // Goes to the record the key finds in the index; false when none does (a
  // seek whose lock gave way shows the engine's error and answers true).
  bool FindByIndex(const char* index, const char* key);
  // Commands 10560 + n.
  void SearchByIndex(int n);
  // The n-th index name (at most 44 characters); false when there is none.
  bool IndexName(int n, char* name);
  // A relation name (without extension) into buffer (45 bytes); false when
  // none was taken.
  bool ChooseLinkedTable(char* buffer, bool linkedOnly);
  // The names of the columns whose values command 10515 copies.
  std::vector<std::string> CopyableFields();
  // The names of the table's full-text indexes, in the engine's order.
  std::vector<std::string> FullTextIndexNames();
  // The decorations step of the MDI child: with the form-filters flag the
  // form's filters (their added commands first get the ids of their texts in
  // the user-command list), then the index-search items of every submenu.
  void AdjustDecorations(zem::ui::Menu* menu, zem::ui::AccTable* accelerators, TToolbar* toolbar);
  // The index-search items of a popup; otherCaption: the item 10521 after
  // the fifth ("&Andere..." in a popup, "Andere..." in the window's menu).
  void AdjustIndexItems(QMenu* popup, const char* otherCaption);

  // ---- Set by the opener ----
  uint32_t OptionFlags = 0xFFFF;
  int16_t ReturnPage = -1;
  int32_t HelpContext = 0;
  TkrStringList* UserCommands = nullptr;  // not owned
  int32_t UserCommandBase = 0;
  uint8_t FormFilters = 0;
  int32_t X = 0, Y = 0, W = 0, H = 0;
  int32_t ProjectObjectId = 0;
  std::string ModuleName;
  int16_t DdeConversations = 0;

  // ---- Kept between calls ----
  TSeqSearchRecord SearchRecord;
  TReplaceRecord ReplaceRecord;

  // ---- The running ADL entry ----
  TAdlEntry* AdlEntry = nullptr;
  int16_t AdlKind = 0;
  int32_t AdlResult = 0;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

  // The ADL strip for the entry's kind.
  void BuildAdlPanel(int16_t kind);
  void RemoveAdlPanel();
  // The entry's prompt into the strip.
  void ShowAdlPrompt();
  // One modal loop of the running entry; false when the window went
  // meanwhile.
  bool RunAdlLoop(int16_t kind);
  // The MDI child that shows the window, as the window asks it; null
  // outside one.
  TDataFrameHolder* GetHolder() const;
  // Goes to the record whose key matches exactly in the index named after
  // the table with the extension; false when none does.
  bool FindInRelationIndex(const char* extension, const char* key);
  // Whether another station deleted the record whose linked records the
  // running entry enters (its auto number no longer found).
  bool AdlMasterGone();
  // The ID key text of the current record.
  std::string CurrentIdText();
  // Commands with more than a line of work.
  void Duplicate();
  void GotoNumber();
  void SearchAgain();
  void CopyFields();
  void CmFullTextSearch();

  friend class TDataMdiFrame;

  TDataDlg* view_;
  TDataSource* source_;
  QFont font_;
  TTabBar* tabBar_ = nullptr;
  zem::ui::Static* adlPrompt_ = nullptr;
  std::vector<zem::ui::Button*> adlButtons_;
  const zem::ui::ResourceModule* module_;
  int tabHeight_ = 0;
  // Set while the MDI child asks its window to close.
  bool mdiClosing_ = false;
  zem::ui::NestedLoop* adlLoop_ = nullptr;
  // Set while a modal execution runs.
  bool modalRun_ = false;
  // The auto number of the record whose linked records are entered (0 for
  // another entry).
  int32_t adlMasterNumber_ = 0;
};

}  // namespace cvn
