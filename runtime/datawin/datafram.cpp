// The data window: layout, messages, commands and the work behind them.
#include "runtime/datawin/datafram.h"

#include <sys/stat.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontMetrics>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QResizeEvent>
#include <QTextEdit>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/codepage.h"
#include "platform/ui/application.h"
#include "platform/ui/clipboard.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/eventloop.h"
#include "platform/ui/gadgets.h"
#include "platform/ui/menus.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/resources.h"
#include "platform/ui/uitext.h"
#include "runtime/datawin/adlentry.h"
#include "runtime/datawin/dataframdlg.h"
#include "runtime/datawin/dialer.h"
#include "runtime/datawin/exprerrdlg.h"
#include "runtime/datawin/imprtbrw.h"
#include "runtime/datawin/viewreq.h"
#include "runtime/forms/mask.h"
#include "runtime/forms/zemmask.h"
#include "runtime/krlib/krassert.h"
#include "runtime/krlib/krobject.h"
#include "runtime/krlib/krstring.h"
#include "runtime/krlib/krutil.h"
#include "runtime/krlib/win/krapp.h"
#include "runtime/krlib/win/krctrls.h"
#include "runtime/krlib/win/krdlgs20.h"
#include "runtime/krlib/win/krwnds20.h"
#include "runtime/krlib/win/zemdlgs.h"

namespace cvn {

namespace {

// Set through SetTableToolDialogs and not deleted here, so the registered object has to outlive
// its registration. While it is null ToolProvided answers false: the commands named in ToolCommand
// are greyed by EvCommandEnable and swallowed by EvCommand.
TTableToolDialogs* toolDialogs = nullptr;

// Strings.
constexpr int kSearchCaption = 50500;
constexpr int kNotFound = 50501;
constexpr int kNoFullTextIndex = 50502;
constexpr int kDeleteMarkedQuestion = 50510;
constexpr int kNoLinkedTables = 50511;
constexpr int kLinkedTablesCaption = 50512;
constexpr int kMarkDoublesCaption = 50516;
constexpr int kDoublesFound = 50517;
constexpr int kDoublesFoundCaption = 50518;
constexpr int kClipboardFailed = 50522;
constexpr int kCopyFieldsCaption = 50523;
constexpr int kIndexSearchCaption = 50524;
constexpr int kDeleteMarkedCaption = 50527;
constexpr int kNoMarks = 50528;
constexpr int kSortMarkedCaption = 50529;
constexpr int kMarkedOnlyCaption = 50530;
constexpr int kSearchAgainCaption = 50531;
constexpr int kNothingFound = 50532;
constexpr int kSearch = 50533;
constexpr int kSearchFor = 50534;
constexpr int kExportCaption = 50541;
constexpr int kExtensionChanged = 50543;
constexpr int kImportExport = 50544;
constexpr int kFileExists = 50545;
constexpr int kExport = 50546;
constexpr int kCannotDelete = 50547;
constexpr int kExportFailed = 50548;
constexpr int kConditionSearch = 50549;
constexpr int kShowFound = 50550;
constexpr int kShowFoundOne = 50561;  // "1 Datensatz gefunden. ..."
constexpr int kExported = 50562;      // "%ld Datensätze wurden in die Datei %s geschrieben."
constexpr int kExportedOne = 50563;   // "1 Datensatz wurde in die Datei %s geschrieben."
constexpr int kReplaceCaption = 50551;
constexpr int kReplaced = 50552;
constexpr int kReplaceProgress = 50553;
constexpr int kChooseLinkedCaption = 50555;
constexpr int kDirectSearchCaption = 50556;
constexpr int kDeleteMarkedDialogCaption = 50557;
constexpr int kGotoNumberCaption = 50558;
constexpr int kChooseIndexCaption = 50559;
constexpr int kCloseModalFirst = 50560;
constexpr int kAdlInputCaption = 50002;
constexpr int kDatabaseError = 50706;
constexpr const char* kCannotEdit = "Satz kann nicht editiert werden";
constexpr const char* kUnexpectedError = "There was an unexpected error in the operation.";
constexpr const char* kNumberOrder = "Nummer";
constexpr const char* kMarkOrder = "Markierung";

// Dialogs of the data window.
constexpr int kGotoNumberDialog = 10503;
constexpr int kChooseLinkedDialog = 10506;
constexpr int kCopyFieldsDialog = 10510;
constexpr int kDeleteMarkedDialog = 10589;

// Length without the closing zero; buffers for names are declared one longer, 45 bytes.
constexpr int kIndexNameLength = 44;
// Sizes the name list in IndexName: 16 names of 45 bytes each, the comma or closing zero included,
// and one byte more make 721.
constexpr int kMaxIndexNames = 16;
// Counted in bytes, line ends included; FieldValuesText cuts its text to it.
constexpr int kCopyLimit = 500;
// Compared with "greater than" in DeleteMarkedRecords: 100 marked records go without a progress
// window, 101 bring one.
constexpr int32_t kQuietDeleteLimit = 100;
// The engine's answers of a delete: the record is edited elsewhere, the
// table's write lock is held by another station.
constexpr int32_t kRecordEdited = 105;
// Both answers are kept positive here and compared negated in StoppedBecause, so a delete stopped
// by them returns -105 or -31.
constexpr int32_t kWriteLockBusy = 31;

// Returns a copy because the TkrString is a temporary: a pointer from its c_str() would dangle as
// soon as the statement ends.
std::string Text(int id) {
  return TkrString(id).c_str();
}

// The text with its one "%ld" replaced by the number (the search's count of
// one in the singular).
std::string WithNumber(int id, long number) {
  // The singular text has its number written in it, so it goes back without any replacement.
  if (id == kShowFound && number == 1) return Text(kShowFoundOne);
  std::string format = Text(id);
  std::string n = std::to_string(number);
  // Replaced by hand rather than through printf, so that other placeholders stay in the text:
  // Export fills the "%s" of the same string afterwards. Three characters are taken out, the first
  // "%ld" alone is replaced, and a text without one comes back unchanged.
  size_t at = format.find("%ld");
  if (at != std::string::npos) format.replace(at, 3, n);
  return format;
}

int Box(const std::string& text, const std::string& caption, uint16_t style) {
  zem::ui::MessageBoxRequest request;
  request.text = text;
  request.caption = caption;
  request.style = style;
  return zem::ui::RunMessageBox(request);
}

void Information(const std::string& text, int caption) {
  Box(text, Text(caption), zem::ui::MB_OK | zem::ui::MB_ICONINFORMATION);
}

void ExpressionError(QWidget* parent, int caption) {
  // The string is a local of this function because the dialog gets a bare pointer into it; it
  // lives until Execute has returned. Caption number 0 hands the dialog a null pointer instead of
  // an empty text.
  std::string text = caption ? Text(caption) : std::string();
  TZemExprErrDlg dialog(parent, caption ? text.c_str() : nullptr);
  dialog.Execute();
}

bool EndsWithNoCase(const std::string& text, const char* tail) {
  size_t n = std::strlen(tail);
  // The length is tested first: for a text shorter than the tail the unsigned subtraction would
  // wrap and point far outside the string.
  return text.size() >= n && strcasecmp(text.c_str() + text.size() - n, tail) == 0;
}

// The position of the extension's point in the file name part; npos when
// the name has none.
size_t ExtensionPoint(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  size_t point = path.rfind('.');
  // A point before the last separator belongs to a directory. "dir/list.dat" gives 8, while
  // "dir.old/list" has its point at 3 and its slash at 7 and so gives npos. Both kinds of slash
  // count as separators.
  if (point == std::string::npos || (slash != std::string::npos && point < slash))
    return std::string::npos;
  return point;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  // An inode number is unique within one device, so both have to agree. This way two spellings of
  // a path, or a link to the file, are known as the same file where a comparison of names would
  // miss them.
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the file name names an open relation's table: by the engine's
// name lookup, or as the same file as an open relation's data file.
bool NamesOpenRelation(const std::string& fileName) {
  if (ZemGetRltnHdl(fileName.c_str()) > 0) return true;
  struct stat target;
  // A name that cannot be looked up on disk has no file to compare with an open one, so the answer
  // is no.
  if (::stat(fileName.c_str(), &target) != 0) return false;
  int16_t count = ZemGetNumRelations();
  // Relation handles are counted from 1 to the number of relations. A handle whose directory or
  // name the engine does not give is passed over, and the two parts are joined as they come, with
  // no separator added.
  for (int16_t h = 1; h <= count; ++h) {
    char directory[256] = "", name[256] = "";
    if (ZemRltnGetDir(int8_t(h), directory, 255) != 0) continue;
    if (ZemRltnGetName(int8_t(h), name, 255, 1) != 0) continue;
    struct stat open;
    if (::stat((std::string(directory) + name).c_str(), &open) == 0 && SameFile(open, target))
      return true;
  }
  return false;
}

// ---- The data window's own small dialogs ----

// Dialog 10503: a whole number from 1 to the limit.
class TGotoNumberDlg : public TCenteredDlg {
 public:
  TGotoNumberDlg(QWidget* parent, int32_t limit)
      : TCenteredDlg(parent, kGotoNumberDialog, Text(kGotoNumberCaption).c_str(),
                     kGotoNumberDialog),
        Limit(limit) {}
  void SetupWindow() override {
    TCenteredDlg::SetupWindow();
    // Shows the starting value 1; the caller reads Value again after Execute has returned IDOK.
    SetDlgItemText(200, std::to_string(Value).c_str());
  }
  bool CanClose() override {
    std::string text = GetDlgItemText(200);
    char* end = nullptr;
    long n = std::strtol(text.c_str(), &end, 10);
    // The test of *end refuses trailing characters, so "12a" fails although strtol reads 12 from
    // it. With a limit of 0, as for an empty table, no number passes and the dialog can just be
    // cancelled. Value is left alone on a refusal.
    if (text.empty() || *end || n < 1 || n > Limit) {
      zem::ui::MessageBeep(0);
      return false;
    }
    Value = int32_t(n);
    return true;
  }
  int32_t Limit;
  int32_t Value = 1;
};

// Dialogs 10506 and 10510: a list, single or multiple selection.
class TListChoiceDlg : public TCenteredDlg {
 public:
  TListChoiceDlg(QWidget* parent, int templateId, const char* caption, int listId, bool multiple,
                 std::vector<std::string> items)
      : TCenteredDlg(parent, templateId, caption, templateId), Items(std::move(items)) {
    // The loops below read Items and not the parameter, which has been moved from by now. The box
    // has this dialog as its parent and is deleted with it.
    list_ = new zem::ui::ListBox(this, listId);
    list_->setGeometry(MapDialogRect(7, 7, 166, 104));
    if (multiple) list_->setSelectionMode(QAbstractItemView::MultiSelection);
    for (const std::string& item : Items) list_->AddString(item.c_str());
    if (!Items.empty()) list_->SetSelIndex(0);
  }
  bool CanClose() override {
    // Rebuilt from nothing on each attempt to close, since an earlier attempt may have filled it.
    // The indexes come out in ascending order and count as the items given to the constructor do,
    // so callers use them on their own vector.
    Chosen.clear();
    for (int i = 0; i < list_->GetCount(); ++i)
      if (list_->item(i)->isSelected()) Chosen.push_back(i);
    return true;
  }
  zem::ui::ListBox* List() const { return list_; }
  std::vector<std::string> Items;
  std::vector<int> Chosen;

 private:
  zem::ui::ListBox* list_;
};

// Dialog 10589: the question with the transaction check box.
class TDelMarkedRecsDlg : public TCenteredDlg {
 public:
  TDelMarkedRecsDlg(QWidget* parent, int32_t count)
      : TCenteredDlg(parent, kDeleteMarkedDialog, Text(kDeleteMarkedDialogCaption).c_str(),
                     kDeleteMarkedDialog),
        Count(count) {
    transaction_ = new QCheckBox(zem::ui::ToQString("Im Transaktionsmodus durchf\xFChren"), this);
    transaction_->setGeometry(MapDialogRect(7, 36, 186, 12));
  }
  void SetupWindow() override {
    TCenteredDlg::SetupWindow();
    SetDlgItemText(200, WithNumber(kDeleteMarkedQuestion, long(Count)).c_str());
  }
  bool CanClose() override {
    // Copied from the check box while the dialog closes; DeleteMarkedRecords reads the member
    // after Execute and need not touch the control.
    Transaction = transaction_->isChecked();
    return true;
  }
  QCheckBox* TransactionBox() const { return transaction_; }
  int32_t Count;
  bool Transaction = false;

 private:
  QCheckBox* transaction_;
};

}  // namespace

TTableToolDialogs* GetTableToolDialogs() {
  return toolDialogs;
}

namespace {
// One hook for the program: a later SetDataFrameClosing replaces the earlier one, and null turns
// it off. The destructor calls it first, while the view still exists and its name can be passed.
TDataFrameClosing frameClosing = nullptr;
}  // namespace

void SetDataFrameClosing(TDataFrameClosing closing) {
  frameClosing = closing;
}

void SetTableToolDialogs(TTableToolDialogs* dialogs) {
  toolDialogs = dialogs;
}

namespace {

// Pixels, measured from the application's font on each call, so that Layout follows a changed font
// the next time it runs.
int BaseUnitX() {
  return QFontMetrics(QApplication::font()).averageCharWidth();
}

int BaseUnitY() {
  return QFontMetrics(QApplication::font()).height();
}

}  // namespace

// ---- Construction, layout, messages ----

TDataFrame::TDataFrame(QWidget* parent, TDataDlg* view, const zem::ui::ResourceModule* module)
    : zem::ui::Window(parent),
      view_(view),
      source_(view ? view->GetDataSource() : nullptr),
      module_(module) {
  // View and data source are both required: later methods use them mostly without a test. The
  // window takes both over and deletes them in its destructor, although the source was reached
  // through the view.
  KR_ASSERT(view != nullptr, "datafram", 169);
  KR_ASSERT(source_ != nullptr, "datafram", 173);
  // Without a module of its own the window's dialogs are added to the program's resources, where
  // the dialogs opened later can find them.
  if (!module_) AddDataWindowDialogs(zem::ui::ProgramResources());
  font_ = QFont(QStringLiteral("Arial"));
  font_.setPixelSize(BaseUnitY());
  font_.setWeight(QFont::Normal);
  QPalette p = palette();
  p.setColor(QPalette::Window, zem::ui::GetSysColor(zem::ui::SysColor::ButtonFace));
  setPalette(p);
  setAutoFillBackground(true);
  view_->setParent(this);
  // Needed after setParent, because Qt hides a widget when its parent changes.
  view_->show();
}

TDataFrame::~TDataFrame() {
  // DDE conversations on the window and its topic end with it.
  if (frameClosing) frameClosing(this, view_ ? view_->ViewName.c_str() : nullptr);
  // A running entry's loop ends with the window.
  if (adlLoop_) adlLoop_->Quit(0);
  // The loop object stands on the stack of RunAdlLoop, so it is told to quit but not deleted here.
  // When its Run returns, RunAdlLoop finds its guarded pointer null and touches nothing of this
  // window any more.
  adlLoop_ = nullptr;
  AdlKind = 0;
  RemoveAdlPanel();
  // The view goes before its data source: it detaches itself from it.
  TDataDlg* view = view_;
  // Cleared before the delete, so that a call that reaches the window while the view is being
  // destroyed meets null: Layout, EvCommand, CanClose and UpdateStatus test for it.
  view_ = nullptr;
  delete view;
  delete source_;
  source_ = nullptr;
}

void TDataFrame::SetupWindow() {
  // Null when the view's form is of another class; the window then has no tab bar and the view
  // takes the full height.
  auto* form = dynamic_cast<TZemMask*>(view_->GetForm());
  if (form && form->PageTabs && view_->GetPageCount() > 1) {
    QFont tabFont = font_;
    if (form->TabBarFormat >= 0)
      if (zem::ui::Font* f = view_->GetFormatFont(form->TabBarFormat))
        tabFont = view_->ScreenFont(*f);
    int textHeight = form->TabBarFormat >= 0 ? QFontMetrics(tabFont).height() : BaseUnitY();
    std::string captions;
    for (int16_t i = 0; i < view_->GetPageCount(); ++i) {
      TMaskPage* page = form->PageAt(i);
      std::string name = page && page->Name ? page->Name : "";
      // Names are cut to 40 bytes and joined by commas into one string, from which the tab bar
      // makes its tabs. A page without a name gives an empty entry, so the tabs keep the same
      // count and order as the pages.
      if (name.size() > 40) name.resize(40);
      if (i) captions += ",";
      captions += name;
    }
    tabBar_ = new TTabBar(this, kTabBarId, captions.c_str(), 0, 0, width(), 0);
    // Margin above and below, 4 pixels and one line of text: with a margin of 5 and a text 16 high
    // this is 30. The height is kept apart from the bar because TabHeight, Layout and sizeHint
    // work with it.
    tabHeight_ = 2 * tabBar_->GetTabMargin().height() + 4 + textHeight;
    tabBar_->setFont(tabFont);
    tabBar_->SetSelectedTab(view_->CurrentPageIndex);
    if (TMaskPage* page = view_->GetCurrentPage()) tabBar_->SetFaceColor(page->Color);
  }
  Layout();
}

QSize TDataFrame::sizeHint() const {
  QSize view = view_ ? view_->sizeHint() : QSize();
  // An invalid size goes back as it is; adding tabs and panel to its -1 would give a height that
  // means nothing.
  if (!view.isValid()) return view;
  int tabs = TabHeight();
  auto* form = dynamic_cast<TZemMask*>(view_->GetForm());
  if (!tabBar_ && form && form->PageTabs && view_->GetPageCount() > 1)
    tabs = BaseUnitY() + 14;  // the tab bar comes when the window is first shown
  // Has to be the same sum that Layout takes off for the panel, or the view would come out too
  // small or too large in a window of the suggested size.
  int panel = adlPrompt_ ? 2 * BaseUnitY() + 1 : 0;
  return view + QSize(0, tabs + panel);
}

int TDataFrame::TabHeight() const {
  return tabBar_ ? tabHeight_ : 0;
}

void TDataFrame::Layout() {
  // The destructor has set the view to null while other calls may still arrive.
  if (!view_) return;
  int bx = BaseUnitX(), by = BaseUnitY();
  int tabHeight = TabHeight();
  bool panel = adlPrompt_ != nullptr;
  int w = width(), h = height();
  if (tabBar_) tabBar_->setGeometry(0, 0, w, tabHeight);
  // The view is moved one pixel to the left and up and made one pixel larger to match, so its left
  // and top edges fall outside or under the tab bar. With h 400, tabs 30 and text height 16 the
  // panel takes 33: the view gets 400 - 30 - 33 + 1 = 338, runs from 29 to 367 and leaves one row
  // before the prompt at 368.
  int viewHeight = h - tabHeight - (panel ? 2 * by + 1 : 0) + 1;
  view_->setGeometry(-1, tabHeight - 1, w + 1, std::max(0, viewHeight));
  if (!panel) return;
  int n = int(adlButtons_.size());
  int unit = bx / 2;
  // Each button takes 20 units and a gap of one. With w 600, a unit of 4 and three buttons the
  // prompt runs from 4 to 340, and the buttons start at 348, 432 and 516, the last ending at 596.
  // A narrow window gives the prompt width 0 rather than a negative one.
  adlPrompt_->setGeometry(unit, h - 2 * by, std::max(0, w - unit * (21 * n + 3)), 2 * by);
  int buttonHeight = by * 3 / 2;
  for (int i = 0; i < n; ++i)
    adlButtons_[size_t(i)]->setGeometry(w - unit * (n - i) * 21, h - buttonHeight - by / 4,
                                        unit * 20, buttonHeight);
  update();
}

void TDataFrame::resizeEvent(QResizeEvent* event) {
  zem::ui::Window::resizeEvent(event);
  // The size of a minimised window says nothing about the layout wanted; the next resize after
  // restoring places the children again.
  if (isMinimized()) return;
  zem::ui::Guarded([this] { Layout(); });
}

void TDataFrame::closeEvent(QCloseEvent* event) {
  // With this flag set the event takes its normal course and the running entry is not consulted;
  // without it the event is refused first, and EndAdlEntry decides what the request means.
  if (mdiClosing_) {
    zem::ui::Window::closeEvent(event);
    return;
  }
  // A close request of its own: ends the running entry, else closes the
  // MDI child.
  event->ignore();
  zem::ui::Guarded([this] { EndAdlEntry(true); });
}

bool TDataFrame::CanClose() {
  // While an entry runs, the nested loop of RunAdlLoop is still on the stack and its caller waits
  // for an answer, so the window refuses to close and says so. Otherwise the view decides, which
  // may have a record to save.
  if (AdlKind != 0) {
    std::string caption;
    if (auto* application = zem::ui::Application::Instance()) caption = application->Name();
    Box(Text(kCloseModalFirst), caption, zem::ui::MB_OK | zem::ui::MB_ICONHAND);
    return false;
  }
  return view_ ? view_->CanClose() : true;
}

TDataFrameHolder* TDataFrame::GetHolder() const {
  // Walks up the parents, since the holder need not be the direct one. Null is a normal answer for
  // a window that stands alone, and callers have to test for it.
  for (QWidget* w = parentWidget(); w; w = w->parentWidget())
    if (auto* holder = dynamic_cast<TDataFrameHolder*>(w)) return holder;
  return nullptr;
}

TkrMdiChild* TDataFrame::GetMdiFrame() const {
  return dynamic_cast<TkrMdiChild*>(GetHolder());
}

int8_t TDataFrame::GetTableHandle() {
  return source_ ? source_->GetTableHandle() : 0;
}

void TDataFrame::EvPageChanged(TDataDlg*, int16_t oldPage, int16_t newPage) {
  auto* form = dynamic_cast<TZemMask*>(view_->GetForm());
  int16_t tablePage = form ? form->AlternatePage : -1;
  // ReturnPage is the page left for the form's alternate page, or -1 when there is none to go back
  // to. Going from page 2 to alternate page 5 stores 2; the next change of page, whichever it is,
  // sets -1 again. SetView relies on this and does not set the member itself.
  if (ReturnPage == -1) {
    if (tablePage >= 0 && newPage == tablePage) ReturnPage = oldPage;
  } else {
    ReturnPage = -1;
  }
  if (tabBar_) {
    tabBar_->SetSelectedTab(newPage);
    if (TMaskPage* page = view_->GetCurrentPage()) tabBar_->SetFaceColor(page->Color);
    tabBar_->update();
  }
}

void TDataFrame::EvEndAdlEntry(TDataDlg*, bool accepted) {
  EndAdlEntry(accepted);
}

void TDataFrame::EvEditState(TDataDlg* view, int32_t state) {
  if (view != view_) return;
  auto* child = dynamic_cast<QWidget*>(GetHolder());
  if (!child) return;
  static const QString kEditing = QStringLiteral(" [Bearbeiten]");
  static const QString kAppending = QStringLiteral(" [Neuer Datensatz]");
  QString title = child->windowTitle();
  // Old suffixes come off before the new one goes on, so repeated calls do not pile them up: a
  // title ending in " [Bearbeiten]" that changes to appending ends in " [Neuer Datensatz]" alone.
  // In any other state the title is left bare.
  for (const QString& suffix : {kEditing, kAppending})
    if (title.endsWith(suffix)) title.chop(suffix.size());
  if (state == kStateEdit) title += kEditing;
  if (state == kStateAppend) title += kAppending;
  if (title != child->windowTitle()) child->setWindowTitle(title);
}

void TDataFrame::EvStatusText(TDataDlg*, int pane, const char* text) {
  if (TDataFrameHolder* holder = GetHolder()) holder->EvStatusText(pane, text);
}

bool TDataFrame::EvChildNotify(int id, int code, QWidget* control) {
  if (id == kTabBarId && tabBar_ && control == tabBar_) {
    // For the tab bar the notification code is the number of the page chosen. The bar's own
    // selection follows when the view reports the change to EvPageChanged.
    view_->ShowPage(int16_t(code));
    return true;
  }
  // The sender is compared and not just its number, so that a control elsewhere with the number of
  // IDOK does not end the entry. The buttons are not deleted in this handler: RunAdlEntry removes
  // the panel after its loop has returned.
  if (std::find(adlButtons_.begin(), adlButtons_.end(), control) == adlButtons_.end()) return false;
  switch (id) {
    case zem::ui::IDOK:
    case kAdlAcceptId:
      EndAdlEntry(true);
      return true;
    case zem::ui::IDCANCEL:
      EndAdlEntry(false);
      return true;
    case kAdlNewId:
      ToggleNewRecordMode();
      // The click may have taken the focus to the button; it goes back to the record so that
      // typing can begin.
      view_->setFocus();
      return true;
    default:
      return false;
  }
}

void TDataFrame::UpdateStatus(int flags) {
  if (view_) view_->UpdateStatus(flags);
}

void TDataFrame::RunUserCommand(int id) {
  if (!UserCommands) return;
  // The number counts from UserCommandBase: with a base of 100, command 103 runs item 3. Numbers
  // outside the list and empty items are ignored without a message, since the range of command
  // numbers can be wider than the list.
  int32_t index = id - UserCommandBase;
  if (index < 0 || index >= UserCommands->Count) return;
  char* name = UserCommands->ItemAt(index);
  if (!name) return;
  SendRunMacro(kMacroLoadProgram, view_, name);
}

void TDataFrame::EnableUserCommand(zem::ui::CommandEnabler& enabler) {
  enabler.Enable(true);
}

void TDataFrame::Activate() {
  view_->Activate();
  show();
}

void TDataFrame::EvMdiActivated() {
  view_->RefreshIfModified();
  // The primary table is a setting of the engine that other windows change as well, so it has to
  // be set again each time this one comes to the front.
  source_->SetPrimaryTable();
}

// ---- Views and pages ----

void TDataFrame::SetView(int16_t mode) {
  // Mode 0 switches to the other view, 1 asks for the form's pages and 2 for the alternate page.
  // Asking for the view already shown does nothing: mode 1 needs a stored ReturnPage and mode 2
  // needs none. The ShowPage calls make EvPageChanged store or clear it.
  if (mode == 0) mode = GetView() == 1 ? 2 : 1;
  auto* form = dynamic_cast<TZemMask*>(view_->GetForm());
  if (mode == 1) {
    if (ReturnPage != -1) view_->ShowPage(ReturnPage);
  } else if (mode == 2) {
    if (form && form->AlternatePage >= 0 && ReturnPage == -1) view_->ShowPage(form->AlternatePage);
  }
}

bool TDataFrame::ShowPage(int16_t code) {
  return view_->ShowPage(code);
}

// ---- ADL entries ----

namespace {

constexpr int16_t kAdlRelationLength = 40;
constexpr int16_t kAdlTextLength = 255;

}  // namespace

bool TDataFrame::FindInRelationIndex(const char* extension, const char* key) {
  char relation[kAdlRelationLength + 1] = "";
  source_->GetRltnName(relation, kAdlRelationLength, false);
  // The index is expected under the relation's own name: relation "KUNDEN" and ".INR" look for
  // "KUNDEN.INR". A table without such an index gives false and the view stays where it is.
  std::string wanted = std::string(relation) + extension;
  char index[kIndexNameLength + 1];
  if (!FindIndexName(source_->GetRltnHdl(), wanted.c_str(), index)) return false;
  int8_t exact = 0;
  int32_t n = source_->FindRec(index, key, &exact);
  if (n == kDsLockError) ShowEngineError(this, Text(kDatabaseError).c_str());
  // A seek can answer with a record that does not match the key; without the exact flag this
  // counts as not found, and the view is not moved.
  if (n < 1 || !exact) return false;
  view_->GotoRecord(n);
  return true;
}

bool TDataFrame::AdlMasterGone() {
  TDataSource* master = AdlEntry ? AdlEntry->Master : nullptr;
  // Also false when there is nothing to check. The number was taken by RunAdlEntry before the new
  // record was begun and is 0 when the entry has no master.
  if (!master || adlMasterNumber_ <= 0) return false;
  const int8_t relation = master->GetRltnHdl();
  char name[kAdlRelationLength + 1] = "";
  master->GetRltnName(name, kAdlRelationLength, false);
  char index[kIndexNameLength + 1];
  if (!FindIndexName(relation, (std::string(name) + ".INR").c_str(), index)) return false;
  // A cursor of its own: the master's stays where it is, and may show only
  // marked records.
  const int8_t cursor = ZemTableCreate(relation);
  if (cursor <= 0) return false;
  int8_t exact = 0;
  const int32_t n =
      ZemTableFindRec(cursor, index, std::to_string(adlMasterNumber_).c_str(), &exact);
  // Deleted directly after the seek, ahead of the tests below, so that none of their returns
  // leaves the cursor behind.
  ZemTableDelete(cursor);
  // A look-up whose lock gave way tells nothing.
  if (n == -110 || n == -16 || n == -101) return false;
  // Looking for number 57, an exact hit means the master is still there. No hit, or a hit on
  // another number such as 58 with the flag unset, means it is gone.
  return n < 1 || !exact;
}

void TDataFrame::ShowAdlPrompt() {
  if (!adlPrompt_ || !AdlEntry) return;
  char prompt[kAdlTextLength + 1] = "";
  // The entry gets the label's present text in the buffer, cut to 255 bytes, so one that writes
  // nothing there leaves the prompt as it was. Without a panel there is no label and nothing to
  // do.
  CopyStringBounded(prompt, adlPrompt_->Text().c_str(), kAdlTextLength);
  AdlEntry->GetPrompt(prompt, kAdlTextLength);
  adlPrompt_->SetText(prompt);
}

bool TDataFrame::RunAdlLoop(int16_t kind) {
  // The window can be destroyed while the loop runs. The guarded pointer tells this afterwards;
  // the answer false then means that callers must not touch any member.
  QPointer<TDataFrame> self(this);
  // A kind other than 0 is the sign that an entry is running: CanClose refuses on it, and
  // RunAdlEntry turns a second entry away. EndAdlEntry sets it to 0 before it quits the loop,
  // which is how an end from outside is told apart below.
  AdlKind = kind;
  AdlResult = 0;
  zem::ui::NestedLoop loop;
  adlLoop_ = &loop;
  loop.Run();
  if (!self) return false;
  // The pointer refers to a local of this function and must not outlive it, but it may be cleared
  // just after the test that the window still exists.
  adlLoop_ = nullptr;
  // Ended from outside (the program is made to end): the entry ends as the
  // window would close, the record being edited saved, or given up when it
  // cannot be; nothing is chosen for whoever asked.
  if (AdlKind != 0) {
    view_->CanClose();
    AdlResult = 0;
    AdlKind = 0;
  }
  return true;
}

std::string TDataFrame::CurrentIdText() {
  char text[kAdlTextLength + 1] = "";
  source_->GetIdInfo(text, kAdlTextLength);
  return text;
}

int32_t TDataFrame::RunAdlEntry(TAdlEntry* entry) {
  if (!entry) return 0;
  if (!view_->IsActive()) view_->Activate();
  // One entry at a time: kind, entry, loop and panel are single members, and a second run would
  // overwrite those of the first. The caller gets 0, the same as for a cancelled entry.
  if (AdlKind != 0) return 0;
  QPointer<TDataFrame> self(this);
  AdlEntry = entry;
  int16_t kind = entry->Kind;
  // For the length of the entry the view has the rights of the entry's action mask; the user's own
  // are put back at the end, whether the entry was accepted or cancelled.
  int16_t savedRights = view_->GetAccessRights();
  // Cleared so that EndAdlEntry, when it answers with the record entered last, cannot give one
  // from before this entry.
  view_->LastAppended = 0;
  BuildAdlPanel(kind);
  view_->SetAccessRights(entry->GetActionMask());
  Layout();
  ShowAdlPrompt();
  char text[kAdlTextLength + 1] = "";
  bool alive = true;
  switch (kind) {
    case kAdlLinkLookup: {
      auto* link = static_cast<TLinkEntry*>(entry);
      int32_t record = 0;
      link->GetLinkValue(record, text, kAdlTextLength);
      // Starts the view on the record the link holds now. A link without one leaves the number at
      // 0, and the view stays where it was.
      if (record >= 1) FindInRelationIndex(".INR", std::to_string(record).c_str());
      alive = RunAdlLoop(kind);
      // Result 0 means cancelled, or that an empty new record was dropped; the link then keeps its
      // old value. The text is read from the source's current record, so it belongs to the number
      // set with it.
      if (alive && AdlResult) link->SetLinkValue(AdlResult, CurrentIdText().c_str());
      break;
    }
    case kAdlRelationLookup: {
      auto* relation = static_cast<TRelationEntry*>(entry);
      alive = RunAdlLoop(kind);
      if (alive && AdlResult >= 1) {
        // The user answers by marking: the source is switched to the order of the marked records
        // and walked from first to last, each one adding a row. The walk ends at the first
        // negative answer, and the number order is set again after it. When the switch fails no
        // row is added.
        if (source_->SetAccess(kMarkOrder)) {
          int16_t r = source_->MoveTo(kMoveFirst);
          for (; r >= 0; r = source_->MoveBy(1))
            relation->AddRelationRow(source_->GetAutoNo(), CurrentIdText().c_str());
          // A move whose lock gave way is no end of the marked records.
          if (r == kDsLockError) ShowEngineError(this, Text(kDatabaseError).c_str());
          source_->SetAccess(kNumberOrder);
        }
        // -1 is the move to the first record, the same value EvCommand makes from CM_GOFIRST. The
        // walk moved the source beneath the view, so the view has to be placed anew.
        view_->GotoRecord(-1);
      }
      break;
    }
    case kAdlLinkText: {
      auto* link = static_cast<TLinkEntry*>(entry);
      link->GetEditText(text, kAdlTextLength);
      // Looks for the typed text as an ID, so the view opens on the matching record when there is
      // one.
      FindInRelationIndex(".ID", text);
      alive = RunAdlLoop(kind);
      if (alive && AdlResult) link->SetLinkValue(AdlResult, CurrentIdText().c_str());
      break;
    }
    case kAdlRelationRows: {
      auto* relation = static_cast<TRelationEntry*>(entry);
      int32_t result = 0;
      // Goes through the rows of the relation and runs a loop of its own for each newly typed one,
      // with prompt and search made afresh. Cancelling one row ends the whole walk; values set for
      // rows before it stay.
      for (;;) {
        if (relation->IsCurrentRowNew()) {
          ShowAdlPrompt();
          relation->GetCurrentRowText(text, kAdlTextLength);
          FindInRelationIndex(".ID", text);
          alive = RunAdlLoop(kind);
          if (!alive) break;
          result = AdlResult;
          if (!result) break;
          relation->SetRowValue(result, CurrentIdText().c_str());
        }
        if (!relation->NextRow()) break;
      }
      // RunAdlLoop clears the answer, but it is not called at all when no row is new. The local
      // starts at 0, so such a walk does not return what an earlier entry left in the member.
      if (alive) AdlResult = result;
      break;
    }
    case kAdlLinkedView:
      // The linked records open for viewing, in neither mode; after the loop both are switched off
      // again, since the user may have turned one on in between.
      view_->SetEditMode(false);
      view_->SetAppendMode(false);
      alive = RunAdlLoop(kind);
      if (alive) {
        view_->SetEditMode(false);
        view_->SetAppendMode(false);
      }
      break;
    case kAdlLinkedAppend:
    case kAdlLinkedAppendOne:
      // Noted before the new record begins, so that AdlMasterGone can look the master up by number
      // when the entry ends.
      adlMasterNumber_ = entry->Master ? entry->Master->GetAutoNo() : 0;
      // The call is a switch: without the test it would end the mode when the view is already
      // taking new records.
      if (!view_->AppendMode) ToggleNewRecordMode();
      alive = RunAdlLoop(kind);
      if (alive) {
        view_->SetEditMode(false);
        view_->SetAppendMode(false);
      }
      break;
    case kAdlValueLookup:
    case kAdlValueText: {
      auto* lookup = static_cast<TSTableEntry*>(entry);
      alive = RunAdlLoop(kind);
      if (alive && AdlResult) {
        char column[kIndexNameLength + 1] = "";
        // The entry names the column it wants, and the value is read from that column of the
        // chosen record; the number in AdlResult just says that something was chosen. An entry
        // that names no column gets no value.
        lookup->GetSearchValue(column, kIndexNameLength);
        if (column[0]) {
          source_->GetStr(column, text, kAdlTextLength);
          lookup->SetEditValue(text);
        }
      }
      break;
    }
    default:
      alive = RunAdlLoop(kind);
      break;
  }
  // Has to come before the first use of a member: the window may have been destroyed during the
  // loop.
  if (!alive || !self) return 0;
  AdlKind = 0;
  // The entry belongs to the caller and may stand on its stack, as in RunModalExecution, so the
  // pointer must not stay behind.
  AdlEntry = nullptr;
  RemoveAdlPanel();
  Layout();
  view_->SetAccessRights(savedRights);
  view_->MoveRecordBy(0);
  return AdlResult;
}

int32_t TDataFrame::RunModalExecution(int16_t request, const char* caption) {
  // Answers -2 when the window is already modal or busy with an entry, and -1 further down for an
  // unknown request. Both are returned before anything is changed.
  if ((view_->ViewFlags & vfModal) || modalRun_ || AdlKind != 0) return -2;
  struct Plan {
    int16_t kind;
    uint16_t mask;
  };
  // Indexed by the request's value, so the rows must keep the order of the mr constants, and a new
  // request needs a row at its own place. Each row gives the kind of entry and the mask of actions
  // allowed: request 0 runs kAdlModal with 0xFFFF, that is with each bit set.
  static const Plan plans[] = {
      {kAdlModal, 0xFFFF}, {kAdlModalOne, 0x08},      {kAdlModalOne, 0x08}, {kAdlModalOne, 0x01},
      {kAdlModal, 0x09},   {kAdlModalOne, 0x02},      {kAdlModal, 0x0A},    {kAdlModal, 0},
      {kAdlModal, 0x08},   {kAdlModalNoPanel, 0xFFFF}};
  if (request < 0 || request > mrRunNoPanel) return -1;
  const Plan& plan = plans[request];
  view_->AttachTable();
  switch (request) {
    case mrChoose:
    case mrMark:
      SetView(2);
      break;
    case mrAppendOne:
    case mrAppend:
      SetView(1);
      if (!view_->AppendMode) ToggleNewRecordMode();
      break;
    case mrEditOne:
    case mrEdit:
      SetView(1);
      view_->SetEditMode(true);
      break;
    case mrViewOne:
    case mrView:
      SetView(1);
      break;
    default:
      break;
  }
  // The view's name is the table's and the form's, joined by a point.
  std::string name = view_->ViewName;
  // "Kunden.Liste" gives table "Kunden" and form "Liste". A name without a point is taken as the
  // table as a whole, and the form stays empty.
  size_t point = name.find('.');
  std::string table = name.substr(0, point);
  std::string form = point == std::string::npos ? std::string() : name.substr(point + 1);
  TModalExecution entry(plan.kind, table.c_str(), form.c_str(), caption);
  // 0xFFFF becomes -1 in the signed type; the bits, which are what counts in a mask, stay the
  // same.
  entry.SetActionMask(int16_t(plan.mask));
  QPointer<TDataFrame> self(this);
  TDataFrameHolder* holder = GetHolder();
  // The holder is a plain pointer and can be destroyed during the run together with its window.
  // The guarded pointer to the same object tells whether it may still be called afterwards.
  QPointer<QWidget> child(dynamic_cast<QWidget*>(holder));
  // Set for the whole run, so that a request made from within it gets -2.
  modalRun_ = true;
  if (holder) holder->EvModalExecution(true);
  int32_t result = RunAdlEntry(&entry);
  if (child) holder->EvModalExecution(false);
  // Nothing of this window is touched when it is gone; the result is then the 0 that RunAdlEntry
  // returned.
  if (!self) return result;
  modalRun_ = false;
  UpdateStatus(7);
  return result;
}

int32_t TDataFrame::ViewLinkedRecords(const char* relation, int16_t view, const char* caption,
                                      const char* form) {
  TAdlLinkedView entry(kAdlLinkedView, source_, relation, form);
  entry.View = view;
  entry.SetCaption(caption);
  // The view, and this window with it, may be destroyed while the entry runs; the tables are
  // restored just when the window is still there.
  QPointer<TDataFrame> self(this);
  int32_t result = view_->ExecAdlEntry(&entry);
  if (self) view_->RestoreTables();
  return result;
}

int32_t TDataFrame::AppendLinkedRecords(const char* relation, const char* caption, const char* form,
                                        bool several) {
  TAdlLinkedView entry(several ? kAdlLinkedAppend : kAdlLinkedAppendOne, source_, relation, form);
  entry.SetCaption(caption);
  QPointer<TDataFrame> self(this);
  int32_t result = view_->ExecAdlEntry(&entry);
  if (self) view_->RestoreTables();
  return result;
}

bool TDataFrame::EndAdlEntry(bool accept) {
  TDataFrameHolder* holder = GetHolder();
  // Without a running entry the call is about the window itself: accepting closes it through the
  // holder, which may refuse, and cancelling shuts the holder down, or hides a window that has
  // none.
  if (AdlKind == 0) {
    if (accept) {
      QPointer<TDataFrame> self(this);
      if (holder) return holder->CloseWindow();
      close();
      return self.isNull() || !isVisible();
    }
    if (holder)
      holder->ShutDown();
    else
      hide();
    return true;
  }
  // A new record that holds nothing but what the program put there (the
  // link of linked records, initial values) counts as empty: it is dropped
  // as the data source drops an empty new record, and adds nothing. Nothing
  // was chosen then: the record the cursor goes back to is no answer, and a
  // link asked for keeps what it held. A modal execution answers the record
  // entered last in it, when one was.
  bool dropped = accept && view_->IsUntouchedNewRecord();
  // Linked records of a record another station deleted meanwhile are kept
  // only when the user says so; else the new one goes.
  if (accept && !dropped && (AdlKind == kAdlLinkedAppend || AdlKind == kAdlLinkedAppendOne) &&
      view_->GetEditState() == kStateAppend && AdlMasterGone()) {
    char table[kAdlRelationLength + 1] = "";
    if (AdlEntry && AdlEntry->Master)
      AdlEntry->Master->GetRltnName(table, kAdlRelationLength, false);
    std::string question = "Der verkn\xFCpfte Datensatz (" + std::string(table) + " Nr. " +
                           std::to_string(adlMasterNumber_) +
                           ") wurde inzwischen von einem anderen Anwender gel\xF6scht.\r\n"
                           "Den neuen Datensatz trotzdem speichern?";
    // Anything but a clear yes drops the new record. It is then given up by FinishEdit below, as
    // an untouched one is.
    if (Box(question, Text(kAdlInputCaption), zem::ui::MB_YESNO | zem::ui::MB_ICONQUESTION) !=
        zem::ui::IDYES)
      dropped = true;
  }
  // A dropped record is ended as if cancelled. When saving fails the answer is false, and as the
  // kind has not been cleared the entry runs on with the user's input still in the window.
  if (!view_->FinishEdit(accept && !dropped)) return false;
  if (!accept) {
    AdlResult = 0;
  } else {
    // What the answer means depends on the kind: a record's own number for the first group, its
    // record number for the second, and a plain 1 for the rest. With a dropped record the first
    // group answers 0, the second the record entered last, which is 0 when none was entered.
    switch (AdlKind) {
      case 1:
      case 3:
      case 4:
      case 12:
        AdlResult = dropped ? 0 : source_->GetAutoNo();
        break;
      case 9:
      case 10:
        AdlResult = dropped ? view_->LastAppended : source_->GetRecNo();
        break;
      default:
        AdlResult = 1;
        break;
    }
  }
  // Cleared before the loop is told to quit: RunAdlLoop takes a kind still set after Run as an end
  // from outside and would throw the answer away. Panel and rights are put back later, by
  // RunAdlEntry.
  AdlKind = 0;
  if (adlLoop_) adlLoop_->Quit(0);
  return true;
}

void TDataFrame::BuildAdlPanel(int16_t kind) {
  // An earlier panel goes first, so that its buttons do not stay beside the new ones. This also
  // resets the minimum size, which is why that is set after it.
  RemoveAdlPanel();
  // While an entry runs the window keeps room for its panel.
  setMinimumSize(30 * BaseUnitX(), 8 * BaseUnitY());
  // Such an entry runs without prompt and buttons: adlPrompt_ stays null, and Layout gives the
  // room to the view.
  if (kind == 11 || !(OptionFlags & dfAdlPanel)) return;
  adlPrompt_ = new zem::ui::Static(this, kAdlPromptId);
  adlPrompt_->SetText(Text(50554).c_str());
  adlPrompt_->setFont(font_);
  std::vector<std::pair<int, int>> buttons;
  // The order of the pairs is the order from left to right in Layout. Kinds 5, 6 and 9 get no
  // Cancel button; the first group also gets the one that EvChildNotify answers by switching the
  // mode for new records.
  switch (kind) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 7:
    case 8:
      buttons = {{kAdlAcceptId, 50538}, {zem::ui::IDCANCEL, 50537}, {kAdlNewId, 50539}};
      break;
    case 5:
    case 6:
    case 9:
      buttons = {{zem::ui::IDOK, 50536}};
      break;
    default:
      buttons = {{zem::ui::IDOK, 50536}, {zem::ui::IDCANCEL, 50537}};
      break;
  }
  for (auto [id, caption] : buttons) {
    auto* button = new zem::ui::Button(this, id, Text(caption).c_str());
    button->setFont(font_);
    button->show();
    adlButtons_.push_back(button);
  }
  adlPrompt_->show();
  Layout();
}

void TDataFrame::RemoveAdlPanel() {
  setMinimumSize(0, 0);
  // May be called with no panel there, as BuildAdlPanel and the destructor do. The layout is done
  // again just when one was removed, and after the pointer is null, since Layout takes that
  // pointer as the sign of a panel.
  bool had = adlPrompt_ != nullptr;
  delete adlPrompt_;
  adlPrompt_ = nullptr;
  for (zem::ui::Button* b : adlButtons_) delete b;
  adlButtons_.clear();
  if (had) Layout();
}

// ---- Commands ----

namespace {

// Commands that wait for a table-tool dialog.
bool ToolCommand(int id) {
  // EvCommand uses the tools pointer without a test for most of these commands and relies on this
  // list to have stopped them before. A new command that opens a tool dialog has to be added here
  // too.
  switch (id) {
    case CM_EXPORT:
    case CM_SORTMARKED:
    case CM_SORTORDER:
    case CM_DIRECTSEARCH:
    case CM_CONDITIONSEARCH:
    case CM_REPLACE:
    case CM_FULLTEXTSEARCH:
      return true;
    default:
      return false;
  }
}

bool ToolProvided(int id) {
  return toolDialogs && toolDialogs->Provides(id);
}

// The edit commands for the focused window.
void EditFocused(int id) {
  QWidget* focus = QApplication::focusWidget();
  auto* edit = qobject_cast<QLineEdit*>(focus);
  // A focus on anything but a one-line edit field, or no focus at all, makes these commands do
  // nothing.
  if (!edit) return;
  switch (id) {
    case CM_EDITUNDO:
      edit->undo();
      break;
    case CM_EDITCUT:
      edit->cut();
      break;
    case CM_EDITCOPY:
      edit->copy();
      break;
    case CM_EDITPASTE:
      edit->paste();
      break;
    case CM_EDITCLEAR:
      // Deletes the selected text, or the character to the right of the cursor when nothing is
      // selected, and leaves the clipboard alone.
      edit->del();
      break;
    default:
      break;
  }
}

// The text of the focused control (CP1252, at most 100 characters): what
// the dial command takes as the number.
std::string FocusedText() {
  QWidget* focus = QApplication::focusWidget();
  QString text;
  if (auto* edit = qobject_cast<QLineEdit*>(focus))
    text = edit->text();
  else if (auto* plain = qobject_cast<QPlainTextEdit*>(focus))
    text = plain->toPlainText();
  else if (auto* rich = qobject_cast<QTextEdit*>(focus))
    text = rich->toPlainText();
  else if (auto* combo = qobject_cast<QComboBox*>(focus))
    text = combo->currentText();
  else if (auto* button = qobject_cast<QAbstractButton*>(focus))
    text = button->text();
  std::string cp1252 = zem::platform::Utf8ToCp1252(text.toStdString());
  // Cut after the conversion: in CP1252 one byte is one character, while a cut in UTF-8 could
  // split one. No focused control gives an empty text.
  if (cp1252.size() > 100) cp1252.resize(100);
  return cp1252;
}

}  // namespace

bool TDataFrame::EvCommand(int id) {
  if (!view_) return false;
  int16_t rights = view_->AccessRights;
  TTableToolDialogs* tools = GetTableToolDialogs();
  // Reported as done although nothing happens, so that the command does not go on to the view or
  // beyond.
  if (ToolCommand(id) && !ToolProvided(id)) return true;
  if (id >= kFirstUserCommand && id <= kLastUserCommand) {
    RunUserCommand(id);
    return true;
  }
  if (id >= CM_INDEXSEARCH && id < CM_INDEXSEARCH + 5) {
    // Five command numbers in a row stand for the first five indexes; the distance from
    // CM_INDEXSEARCH is the index's place, counted from 0. AdjustIndexItems gives the menu items
    // their numbers by the same rule.
    SearchByIndex(id - CM_INDEXSEARCH);
    return true;
  }
  switch (id) {
    case CM_RESTORETABLES:
      view_->RestoreTables();
      return true;
    case CM_DIAL:
      DialNumber(this, FocusedText().c_str(), "");
      return true;
    case CM_IMPORT:
      if (RunImportWizard(this, source_->GetRltnHdl()) == 1) view_->GotoRecord(kMoveLast);
      return true;
    case CM_EXPORT: {
      char name[kIndexNameLength + 1] = "";
      source_->GetRltnName(name, kIndexNameLength, false);
      std::string caption = Text(kExportCaption) + name;
      if (caption.size() > 80) caption.resize(80);
      // After a failure (told in its box) the dialog comes again with what
      // the user entered, to be corrected there.
      TExportRecord record;
      while (tools->RunExport(this, caption.c_str(), record) == zem::ui::IDOK) {
        const int32_t r = Export(record);
        // 0 means written, 1 that the user gave up or the file could not be replaced; both end the
        // loop. Any other answer is a failure, and the same record goes back into the dialog.
        if (r == 0 || r == 1) break;
      }
      return true;
    }
    case CM_NEWRECORDS:
      ToggleNewRecordMode();
      return true;
    case CM_EDITRECORDS:
      // Ending the edit mode needs no right, entering it does. The message comes when the right is
      // there and the view still refuses; without the right nothing happens.
      if (view_->EditMode)
        view_->SetEditMode(false);
      else if ((rights & arEdit) && !view_->SetEditMode(true))
        Box(kCannotEdit, "", zem::ui::MB_OK);
      return true;
    case CM_DELETECURRENT:
      view_->DeleteRecord(true);
      return true;
    case CM_DUPLICATE:
      Duplicate();
      return true;
    case CM_DELETEMARKED:
      DeleteMarkedRecords(true, false);
      return true;
    case CM_COPYFIELDS:
      CopyFields();
      return true;
    case CM_MARKCURRENT:
      view_->ToggleMark();
      return true;
    case CM_UNMARKALL:
      view_->RemoveAllMarks(true);
      return true;
    case CM_SORTMARKED: {
      char description[256] = "";
      if (tools->RunSortOrder(this, Text(kSortMarkedCaption).c_str(), source_->GetRltnHdl(),
                              description) == zem::ui::IDOK)
        SortMarked(description);
      return true;
    }
    case CM_SORTORDER: {
      // Carries the present order into the dialog and the chosen one back out of it.
      char order[256] = "";
      view_->GetSortOrder(order, 255);
      if (tools->RunIndexChoice(this, Text(kChooseIndexCaption).c_str(), source_->GetRltnHdl(),
                                order) == zem::ui::IDOK)
        view_->SetSortOrder(order);
      view_->setFocus();
      return true;
    }
    case CM_DIRECTSEARCH: {
      char index[256] = "", key[256] = "";
      source_->GetAccess(index, 255);
      // The order of the conditions matters: the search runs only after OK, and the message only
      // when it answered false. FindByIndex answers true when the engine's own error has been
      // shown, so no second message follows.
      if (tools->RunDirectSearch(this, Text(kDirectSearchCaption).c_str(), source_->GetRltnHdl(),
                                 index, key) == zem::ui::IDOK &&
          !FindByIndex(index, key))
        Information(Text(kNotFound), kIndexSearchCaption);
      return true;
    }
    case CM_CONDITIONSEARCH:
      // Opened again after a faulty condition, the dialog keeps the rows.
      SearchRecord.KeepRows = false;
      while (tools->RunConditionSearch(this, source_, SearchRecord) == zem::ui::IDOK) {
        // The choices are tried in this order and become the action numbers of SearchByCondition.
        // Its answer -2, a faulty condition, opens the dialog again; any other ends the loop.
        int16_t action = SearchRecord.SelectFirst ? 0
                         : SearchRecord.MarkAll   ? 1
                         : SearchRecord.SetMarks  ? 2
                                                  : 3;
        if (SearchByCondition(SearchRecord.Condition, action, 0) != -2) break;
        SearchRecord.KeepRows = true;
      }
      SearchRecord.KeepRows = false;
      return true;
    case CM_SEARCHAGAIN:
      SearchAgain();
      return true;
    case CM_GOFIRST:
    case CM_GOPREV:
    case CM_GONEXT:
    case CM_GOLAST:
      // The four numbers must follow each other in this order: CM_GOFIRST gives -(0 + 1) = -1,
      // then come -2 for the previous, -3 for the next and -4 for the last record.
      view_->GotoRecord(-(id - CM_GOFIRST + 1));
      return true;
    case CM_GOTONUMBER:
      GotoNumber();
      return true;
    case CM_GONEXTMARKED:
      view_->GotoRecord(kMoveNextMark);
      return true;
    case CM_GOPREVMARKED:
      view_->GotoRecord(kMovePreviousMark);
      return true;
    case CM_MARKDOUBLES: {
      int32_t r = RunWithProgress(kMarkDoublesCaption,
                                  [this](ZemProgressProc p) { return source_->MarkDoubles(p); });
      if (r < 0)
        Box(kUnexpectedError, Text(kMarkDoublesCaption), zem::ui::MB_OK);
      else
        Information(WithNumber(kDoublesFound, long(r)), kDoublesFoundCaption);
      return true;
    }
    case CM_REPLACE:
      if (tools->RunReplace(this, source_->GetTableHandle(), ReplaceRecord) == zem::ui::IDOK)
        ReplaceRecords(ReplaceRecord.Condition, ReplaceRecord.Rules,
                       ReplaceRecord.Transaction != 0);
      return true;
    case CM_FULLTEXTSEARCH:
      CmFullTextSearch();
      return true;
    case CM_ADLCANCEL:
      if (AdlKind != 0) EndAdlEntry(false);
      return true;
    case CM_LINKLOOKUP:
      OpenLinkLookup(view_->GetCurrentControl());
      return true;
    case CM_VIEWLINKED: {
      char relation[kIndexNameLength + 1];
      if (ChooseLinkedTable(relation, false)) ViewLinkedRecords(relation, 2, nullptr, nullptr);
      return true;
    }
    case CM_APPENDLINKED: {
      char relation[kIndexNameLength + 1];
      if (ChooseLinkedTable(relation, true)) AppendLinkedRecords(relation, nullptr, nullptr, true);
      return true;
    }
    case CM_ADLACCEPT:
      if (AdlKind != 0) EndAdlEntry(true);
      return true;
    case CM_MARKEDONLY:
      // Without marks the view would have no record to show, so the mode is not entered and the
      // user is told instead.
      if (source_->GetNumMarks() <= 0)
        Information(Text(kNoMarks), kMarkedOnlyCaption);
      else
        view_->SetMarksOnly(true);
      return true;
    case CM_FORMVIEW:
      SetView(0);
      return true;
    case CM_FIRSTPAGE:
      // Negative codes ask for a page by its relation to the present one: -4 first, -3 previous,
      // -2 next, -1 last. Page numbers themselves count from 0.
      view_->ShowPage(-4);
      return true;
    case CM_PREVPAGE:
      view_->ShowPage(-3);
      return true;
    case CM_NEXTPAGE:
      view_->ShowPage(-2);
      return true;
    case CM_LASTPAGE:
      view_->ShowPage(-1);
      return true;
    case CM_ALLRECORDS:
      view_->SetMarksOnly(false);
      return true;
    case CM_TABLEINFO: {
      TStatisticsDlg dialog(this, source_->GetTableHandle(), module_);
      dialog.Execute();
      return true;
    }
    case CM_UNDOCHANGES:
      view_->UndoRecord();
      return true;
    case CM_EDITUNDO:
    case CM_EDITCUT:
    case CM_EDITCOPY:
    case CM_EDITPASTE:
    case CM_EDITCLEAR:
      EditFocused(id);
      return true;
    default:
      break;
  }
  // What the window does not know itself goes to the view, whose answer says whether the command
  // was taken. EvCommandEnable passes on unknown commands in the same way.
  return view_->EvCommand(id);
}

void TDataFrame::EvCommandEnable(zem::ui::CommandEnabler& enabler) {
  if (!view_) return;
  int id = enabler.Id();
  int16_t rights = view_->AccessRights;
  bool open = source_ && source_->IsOpen();
  // A source that is not open counts as having no records and no marks, so the commands that need
  // some are disabled without asking the table.
  auto records = [&] { return open ? source_->RecordCount() : 0; };
  auto marks = [&] { return open ? source_->GetNumMarks() : 0; };
  // The same test as in EvCommand: a command that would be swallowed there is shown as not
  // available.
  if (ToolCommand(id) && !ToolProvided(id)) {
    enabler.Enable(false);
    return;
  }
  if (id >= kFirstUserCommand && id <= kLastUserCommand) {
    EnableUserCommand(enabler);
    return;
  }
  if (id >= 50000 && id <= 59999) {
    enabler.Enable(true);
    return;
  }
  if (id >= CM_INDEXSEARCH && id < CM_INDEXSEARCH + 5) {
    enabler.Enable(true);
    return;
  }
  auto* form = dynamic_cast<TZemMask*>(view_->GetForm());
  int16_t page = view_->CurrentPageIndex;
  int16_t pages = view_->GetPageCount();
  switch (id) {
    case CM_RESTORETABLES:
    case CM_IMPORT:
    case CM_EXPORT:
    case CM_COPYFIELDS:
    case CM_SORTORDER:
    case CM_DIRECTSEARCH:
    case CM_CONDITIONSEARCH:
    case CM_SEARCHAGAIN:
    case CM_GOTONUMBER:
    case CM_MARKDOUBLES:
    case CM_REPLACE:
    case CM_FULLTEXTSEARCH:
    case CM_ADLCANCEL:
    case CM_ADLACCEPT:
    case CM_TABLEINFO:
    case CM_UNDOCHANGES:
    case CM_EDITUNDO:
    case CM_EDITCUT:
    case CM_EDITCOPY:
    case CM_EDITPASTE:
    case CM_EDITCLEAR:
      enabler.Enable(true);
      break;
    case CM_NEWRECORDS:
      enabler.Enable(rights & arNew);
      enabler.SetCheck(view_->AppendMode ? 1 : 0);
      break;
    case CM_EDITRECORDS:
      enabler.Enable((rights & arEdit) && open && source_->GetRecNo() > 0);
      enabler.SetCheck(view_->EditMode ? 1 : 0);
      break;
    case CM_DELETECURRENT:
      enabler.Enable(records() > 0 && (rights & arDelete));
      break;
    case CM_DUPLICATE:
      // A record must be current, or one being entered, since that is saved first and then copied.
      enabler.Enable((rights & arNew) && open && (source_->GetRecNo() > 0 || view_->AppendMode));
      break;
    case CM_DELETEMARKED:
      enabler.Enable(marks() > 0 && (rights & arDelete));
      break;
    // While only the marked records are shown, the marks are the order's
    // records: they cannot be set or removed one by one or all at once.
    case CM_MARKCURRENT:
      enabler.Enable(records() > 0 && !view_->MarksOnly);
      enabler.SetCheck(open && source_->IsMarked(-1) ? 1 : 0);
      break;
    case CM_UNMARKALL:
      enabler.Enable((rights & arMove) && marks() > 0 && !view_->MarksOnly);
      break;
    case CM_SORTMARKED:
    case CM_GONEXTMARKED:
    case CM_GOPREVMARKED:
      enabler.Enable((rights & arMove) && marks() > 0);
      break;
    case CM_GOFIRST:
    case CM_GOPREV:
    case CM_GONEXT:
    case CM_GOLAST:
      enabler.Enable(records() > 0 && (rights & arMove));
      break;
    case CM_MARKEDONLY:
      enabler.Enable(marks() > 0);
      // The check marks show the mode in force.
      enabler.SetCheck(view_->MarksOnly ? 1 : 0);
      break;
    case CM_FORMVIEW:
      // Switching needs an alternate page and at least one other page to come back to.
      enabler.Enable(form && form->AlternatePage >= 0 && pages >= 2);
      enabler.SetCheck(GetView() == 1 ? 1 : 0);
      break;
    case CM_FIRSTPAGE:
    case CM_PREVPAGE:
      enabler.Enable(page > 0);
      break;
    case CM_NEXTPAGE:
    case CM_LASTPAGE:
      // Pages count from 0: with three pages the last is 2, and there "next" and "last" are off.
      enabler.Enable(page < pages - 1);
      break;
    case CM_ALLRECORDS:
      enabler.Enable(view_->MarksOnly != 0);
      enabler.SetCheck(view_->MarksOnly ? 0 : 1);
      break;
    case CM_DIAL:
      enabler.Enable(true);
      break;
    case CM_VIEWLINKED:
    case CM_APPENDLINKED:
      enabler.Enable(true);
      break;
    case CM_LINKLOOKUP:
      enabler.Enable(IsLinkEdit(view_->GetCurrentControl()));
      break;
    default:
      view_->EvCommandEnable(enabler);
      break;
  }
}

void TDataFrame::Duplicate() {
  try {
    // While new records are entered the present one is saved and its copy begun as the next.
    // Otherwise the right to add is needed and the mode is switched on first. In both cases a
    // record that cannot be saved stops the copying.
    if (view_->AppendMode) {
      if (view_->FinishEdit(true)) source_->AppendDuplicate();
    } else if (view_->AccessRights & arNew) {
      if (view_->FinishEdit(true)) {
        view_->SetAppendMode(true);
        source_->AppendDuplicate();
      }
    }
  } catch (const XDataSource& error) {
    // The error is shown and not passed on, so that the fields and the edit state below are still
    // brought up to date with what the source holds now.
    view_->ShowDatabaseError(error);
  }
  // The copy is a new record with content: a change to take back or save.
  if (view_->GetEditState() == kStateAppend) view_->RecordChanged = true;
  view_->RefreshFields(true);
  view_->EditStateChanged(view_->GetEditState());
}

void TDataFrame::GotoNumber() {
  // Starts as zeros: should the engine fill in nothing, the limit is 0 and the dialog accepts no
  // number.
  ZemRltnInfo info{};
  ZemRltnGetInfo(source_->GetRltnHdl(), &info);
  TGotoNumberDlg dialog(this, info.recordCount);
  if (dialog.Execute() != zem::ui::IDOK) return;
  int32_t r = -3;
  try {
    r = view_->GotoRecord(dialog.Value);
  } catch (const XDataSource&) {
    // An exception from the source and the view's own answer -3 end in the same message.
    r = -3;
  }
  if (r == -3) Information(Text(kNotFound), kSearchCaption);
}

void TDataFrame::SearchAgain() {
  // The search moves the source to another record, so the one being edited is finished first; when
  // that fails the search does not start.
  if (!view_->FinishEdit(true)) return;
  int32_t r = RunWithProgress(kSearchAgainCaption,
                              [this](ZemProgressProc p) { return source_->SearchContinue(p); });
  if (r >= 1) return;
  // -19 leads to the condition dialog, as there is no search to go on with. The command is posted,
  // so it runs after this one has returned and not inside it.
  if (r == -19)
    zem::ui::PostCommand(this, CM_CONDITIONSEARCH);
  else if (r == 0 || r == -11)
    Box(Text(kNothingFound), Text(kSearchAgainCaption), zem::ui::MB_OK);
  else
    // A step whose read lock gave way found nothing: the engine says why.
    ShowEngineError(this, Text(kSearchAgainCaption).c_str());
}

std::vector<std::string> TDataFrame::CopyableFields() {
  std::vector<std::string> names;
  // Field numbers begin at 1, hence the loop up to and including the count.
  int16_t count = source_->GetNumFields();
  for (int16_t i = 1; i <= count; ++i) {
    int16_t type = source_->GetFieldType(i);
    // Fields of other types are left out of the choice, so a place in the returned list is not a
    // field number; CopyFields goes by the names.
    if (type != 1 && type != 2 && type != 3 && type != 4 && type != 6 && type != 13) continue;
    char name[64] = "";
    source_->GetFieldName(i, name, 40);
    names.emplace_back(name);
  }
  return names;
}

std::string TDataFrame::FieldValuesText(const std::vector<std::string>& fields) {
  std::string text;
  for (const std::string& field : fields) {
    char value[256] = "";
    source_->GetStr(field.c_str(), value, 255);
    text += value;
    text += "\r\n";
    // Stops reading once the limit is reached and cuts the rest off below. Two values of 255
    // characters make 257 and then 514 bytes with their line ends; the loop ends there and 500
    // remain, the last value being shortened.
    if (text.size() >= size_t(kCopyLimit)) break;
  }
  if (text.size() > size_t(kCopyLimit)) text.resize(size_t(kCopyLimit));
  return text;
}

void TDataFrame::CopyFields() {
  std::vector<std::string> names = CopyableFields();
  TListChoiceDlg dialog(this, kCopyFieldsDialog, Text(kCopyFieldsCaption).c_str(), 200, true,
                        names);
  if (dialog.Execute() != zem::ui::IDOK || dialog.Chosen.empty()) return;
  std::vector<std::string> chosen;
  // The dialog was filled from the same list, so its indexes fit the names.
  for (int i : dialog.Chosen) chosen.push_back(names[size_t(i)]);
  zem::ui::SetClipboardText(FieldValuesText(chosen));
}

// ---- The work behind the commands ----

int32_t TDataFrame::RunWithProgress(int captionId,
                                    const std::function<int32_t(ZemProgressProc)>& work,
                                    bool withDialog) {
  // The whole top window is disabled during the work, not just this one, so that no other command
  // can start on the table while the engine is busy and calls back for its progress.
  QWidget* top = window();
  std::unique_ptr<TProgressDlg> dialog;
  if (withDialog) {
    // Not a child of the window that is disabled meanwhile: its Cancel
    // must stay usable.
    dialog = std::make_unique<TProgressDlg>(nullptr, Text(captionId).c_str(), true);
    dialog->Create();
  }
  // A Cancel from an earlier run would otherwise stop this one at once.
  SetProgressCancelFlag(0);
  // The window may already be disabled, by a dialog above it for instance; it is then neither
  // disabled nor enabled here and stays as its owner wants it.
  bool wasEnabled = top->isEnabled();
  if (wasEnabled) zem::ui::EnableWindow(top, false);
  int32_t r = work(withDialog ? ReportProgress : IgnoreProgress);
  // Enabled before the progress window goes, so that an enabled window is there to become active.
  if (wasEnabled) zem::ui::EnableWindow(top, true);
  dialog.reset();
  return r;
}

int32_t TDataFrame::SearchByCondition(const char* condition, int16_t action, int16_t mode) {
  // Answers: -1 when the present record could not be finished, -2 for a faulty condition, -3 for
  // another error, 0 when nothing was found, else a positive number.
  if (!view_->FinishEdit(true)) return -1;
  int32_t r = RunWithProgress(kConditionSearch, [&](ZemProgressProc progress) -> int32_t {
    switch (action) {
      case 0: {
        int32_t found = source_->Search(condition, progress);
        // Search gives the number of the record found. It is turned into 1, so that a hit on
        // record 812 is not taken for 812 hits.
        return found > 0 ? 1 : found;
      }
      case 1:
        // Old marks go first here, so that just the records found are marked afterwards; action 2
        // makes the same call and lets the old marks stand.
        source_->UnmarkAll();
        return source_->Mark(condition, 1, progress);
      case 2:
        return source_->Mark(condition, 1, progress);
      default:
        return source_->Mark(condition, 3, progress);
    }
  });
  if (r == 0) {
    // Modes 1 and 2 work without questions: no message when nothing is found, and with mode 1 the
    // marked records are shown straight away. Mode 0 asks first, and mode 2 leaves the marks
    // without a word.
    if (mode != 1 && mode != 2) Information(Text(kNothingFound), kSearch);
    return 0;
  }
  if (r == -7) {
    ExpressionError(this, 0);
    return -2;
  }
  if (r < 0) {
    ShowEngineError(this, Text(kSearch).c_str());
    return -3;
  }
  // Action 0 has moved to a single record and set no marks, so there is no list of found records
  // to offer.
  if (action != 0) {
    if (mode == 1) {
      view_->SetMarksOnly(true);
    } else if (mode == 0) {
      if (Box(WithNumber(kShowFound, long(r)), Text(kSearch), zem::ui::MB_YESNO) == zem::ui::IDYES)
        view_->SetMarksOnly(true);
    }
  }
  return r;
}

int32_t TDataFrame::ReplaceRecords(const char* selection, const char* assignments,
                                   bool transaction) {
  if (!view_->FinishEdit(true)) return -1;
  // An error left by earlier work is not this walk's.
  char message[256] = {};
  // Read for its effect and not for the text: it takes the old error away, so that one found after
  // the walk comes from the walk.
  ZemGetLastError(message, 255);
  int32_t r = RunWithProgress(kReplaceProgress, [&](ZemProgressProc progress) {
    return source_->Replace(selection, assignments, progress, transaction);
  });
  if (r >= 0) {
    // A walk that an error stopped keeps the changes made before it: it
    // says how many and why the rest was not changed.
    const int16_t code = ZemGetLastError(message, 255);
    // The current record may be among the changed ones.
    view_->MoveRecordBy(0);
    // The code was read before the view was moved, because that move goes to the engine too and
    // could put another error in its place.
    if (code != 0)
      Box(WithNumber(kReplaced, long(r)) +
              "\r\nDanach wurde abgebrochen: " + EngineErrorText(code, message),
          Text(kReplaceCaption), zem::ui::MB_OK | zem::ui::MB_ICONEXCLAMATION);
    else
      Box(WithNumber(kReplaced, long(r)), Text(kReplaceCaption), zem::ui::MB_OK);
  } else if (r == -7 || r == -44) {
    // These two answers concern the expressions entered, and the dialog shows the faulty one;
    // other failures are told in the engine's words.
    ExpressionError(this, kReplaceCaption);
  } else {
    ShowEngineError(this, Text(kReplaceProgress).c_str());
  }
  return r;
}

std::vector<std::string> TDataFrame::FullTextIndexNames() {
  std::vector<std::string> names;
  std::vector<char> buffer(4096, 0);
  if (ZemRltnFullTextIndexGetIndexNames(source_->GetRltnHdl(), buffer.data(),
                                        int32_t(buffer.size() - 1)) != 0)
    return names;
  // The buffer holds the names one after the other, each closed by a zero, and ends with an empty
  // one. It starts filled with zeros and the engine is told one byte less than its size, so there
  // is a closing zero in any case.
  for (const char* p = buffer.data(); *p && p < buffer.data() + buffer.size();
       p += std::strlen(p) + 1)
    names.emplace_back(p);
  return names;
}

void TDataFrame::CmFullTextSearch() {
  TFullTextSearchRecord record;
  record.Indexes = FullTextIndexNames();
  if (record.Indexes.empty()) {
    Information(Text(kNoFullTextIndex), kSearchCaption);
    return;
  }
  record.Selected = 0;
  TTableToolDialogs* tools = GetTableToolDialogs();
  if (!tools || tools->RunFullTextSearch(this, record) != zem::ui::IDOK) return;
  FullTextSearch(record);
}

int32_t TDataFrame::FullTextSearch(const TFullTextSearchRecord& record) {
  if (record.Indexes.empty()) return -1;
  // The index the user chose; the first one when none is.
  size_t chosen = record.Selected >= 0 && size_t(record.Selected) < record.Indexes.size()
                      ? size_t(record.Selected)
                      : 0;
  std::string index = record.Indexes[chosen].substr(0, 40);
  int8_t relation = source_->GetRltnHdl();
  int8_t indexRelation = ZemGetRltnHdl(index.c_str());
  std::vector<char> fields(4096, 0);
  // The index is a relation of its own and must have a handle. It also has to cover at least one
  // field of this table; otherwise there is nothing to search, and the answer is -1.
  if (indexRelation <= 0 ||
      ZemRltnFullTextIndexGetRelationNames(relation, indexRelation, fields.data(),
                                           int32_t(fields.size() - 1)) != 0 ||
      !fields[0])
    return -1;
  std::string field = fields.data();
  // The names come separated by commas and the first one is used: "Text,Notiz" gives "Text". A
  // single name has no comma and stays whole.
  field = field.substr(0, field.find(','));
  char table[kIndexNameLength + 1] = "";
  if (ZemRltnGetRelationTableName(relation, field.c_str(), table, kIndexNameLength) != 0 ||
      !table[0])
    return -1;
  std::string linkTables = table;
  // The engine reads a list of names that ends with an empty one, so the zero that closes the name
  // needs another behind it.
  linkTables.push_back('\0');
  linkTables.push_back('\0');
  // One byte longer than the field it is copied from and filled with zeros, so the text is closed
  // even when the condition fills its field to the last byte.
  char query[sizeof record.Condition + 1] = "";
  std::memcpy(query, record.Condition, sizeof record.Condition);
  // Holds pointers to the locals above, which must stay unchanged until the call has returned.
  ZemFullTextQuery q{index.c_str(), linkTables.data(), query, "0123456789", "+,-", 0};
  int32_t n = ZemTableMarkFullText(source_->GetTableHandle(), &q);
  if (n == 0) {
    // The search works on the marks, so the view is redrawn even when it found nothing, and before
    // the message covers it.
    view_->Refresh();
    Information(Text(kNothingFound), kSearch);
  } else if (n > 0) {
    if (Box(WithNumber(kShowFound, long(n)), Text(kSearch), zem::ui::MB_YESNO) == zem::ui::IDYES)
      view_->SetMarksOnly(true);
    else
      view_->Refresh();
  } else if (n == -7) {
    ExpressionError(this, 0);
  } else {
    char text[80];
    std::snprintf(text, sizeof text, "Unexpected error %d in full-text search.", int(n));
    Box(text, Text(kSearch), zem::ui::MB_OK);
    ShowEngineError(this, Text(kSearch).c_str());
  }
  return n;
}

int16_t TDataFrame::DeleteMarkedRecords(bool ask, bool transaction) {
  // Counted before anything else and kept, as the report after a stopped run compares with it.
  // Answers: 0 done, -1 given up by the user or a record that could not be finished, -2 stopped by
  // an error, -3 no marks.
  int32_t n = source_->GetNumMarks();
  if (n < 1) {
    if (ask) Information(Text(kNoMarks), kDeleteMarkedCaption);
    return -3;
  }
  if (ask) {
    TDelMarkedRecsDlg dialog(this, n);
    if (dialog.Execute() != zem::ui::IDOK) return -1;
    // When the user is asked, the check box decides, and the parameter's value is replaced.
    transaction = dialog.Transaction;
  }
  if (!view_->FinishEdit(true)) return -1;
  int8_t cursor = source_->GetTableHandle();
  bool marksOnly = view_->MarksOnly != 0;
  // Switched back below before the result is looked at, so a run that failed restores it as well.
  source_->LockNotifications(false);
  // While only marked records are shown, the cursor stands in the order of the marks, and that is
  // what the delete uses up. It works in the number order instead and gets the marks' order back
  // afterwards.
  if (marksOnly) ZemTableSetAccess(cursor, kNumberOrder, 0);
  int32_t r = RunWithProgress(
      kDeleteMarkedCaption,
      [&](ZemProgressProc progress) -> int32_t {
        return source_->DeleteMarkedRecs(progress, transaction);
      },
      n > kQuietDeleteLimit);
  if (marksOnly) ZemTableSetAccess(cursor, kMarkOrder, 1);
  source_->LockNotifications(true);
  if (r < 0) {
    // What was done and why the rest was not: a transaction took back every
    // delete; else the marks of the records deleted went with them.
    const int32_t left = source_->GetNumMarks();
    // With 10 records marked and 7 marks left, 3 were deleted. In a transaction the number is 0,
    // and so it is when the marks cannot be counted.
    const int32_t deleted = transaction || left < 0 ? 0 : std::max<int32_t>(0, n - left);
    std::string text = std::to_string(deleted) + " von " + std::to_string(n) +
                       " Datens\xE4tzen gel\xF6scht; " + StoppedBecause(cursor, r);
    Box(text, Text(kDeleteMarkedCaption), zem::ui::MB_OK | zem::ui::MB_ICONEXCLAMATION);
    // The window shows the table as it is now.
    if (deleted > 0) view_->Refresh();
    return -2;
  }
  return 0;
}

std::string TDataFrame::StoppedBecause(int8_t cursor, int32_t result) {
  char message[256] = {};
  // Read first, since the engine calls below could replace the error. It serves as the answer when
  // neither special case finds anything to say.
  const int16_t code = ZemGetLastError(message, 255);
  if (result == -kRecordEdited) {
    // The marked record another station edits, and who, as its station
    // file says.
    const int32_t count = ZemTableRecordCount(cursor);
    int asked = 0;
    // Asks for the editor of marked records only, and of 64 at most, so that a large table does
    // not hold up the message. The first one being edited is named; when none is found the
    // engine's own text follows.
    for (int32_t record = 1; record <= count && asked < 64; ++record) {
      if (!ZemTableIsMarked(cursor, record)) continue;
      ++asked;
      char user[41] = {};
      if (ZemTableRecordEditor(cursor, record, user, 40) == 1)
        return "Datensatz " + std::to_string(record) + " wird von " + user + " bearbeitet";
    }
  }
  if (result == -kWriteLockBusy) {
    const std::string held = TableLockText(cursor);
    // An empty text means that the holder of the lock could not be told; the general message is
    // used then.
    if (!held.empty()) return held;
  }
  return EngineErrorText(code, message);
}

int32_t TDataFrame::Export(TExportRecord& record) {
  // The switches are tried in this order, so a table file wins over the text formats should
  // several be set, and none set gives 0.
  int format = record.TableFile  ? 4
               : record.Comma    ? 1
               : record.LineFeed ? 2
               : record.Quotes   ? 3
                                 : 0;
  // The field may be filled to its last byte without a closing zero, hence the bounded length. An
  // empty name ends the command like a Cancel.
  std::string name(record.FileName, strnlen(record.FileName, sizeof record.FileName));
  if (name.empty()) return 1;
  if (format == 4) {
    size_t point = ExtensionPoint(name);
    // A table file has to end in ".DAT": "liste" becomes "liste.DAT" silently, "liste.txt" becomes
    // "liste.DAT" after a message. A ".dat" in small letters is left as written.
    if (point == std::string::npos) {
      name += ".DAT";
    } else if (strcasecmp(name.c_str() + point, ".DAT") != 0) {
      Box(Text(kExtensionChanged), Text(kImportExport), zem::ui::MB_OK);
      name = name.substr(0, point) + ".DAT";
    }
    // Written back, so that the dialog shows the name really used when it comes again after a
    // failure.
    CopyStringBounded(record.FileName, name.c_str(), int(sizeof record.FileName) - 1);
  }
  struct stat existing;
  if (::stat(name.c_str(), &existing) == 0) {
    if (Box(Text(kFileExists), Text(kExport), zem::ui::MB_OKCANCEL) != zem::ui::IDOK) return 1;
    // An open table's files must stay: the export would overwrite or delete
    // what the engine is using.
    bool refused = NamesOpenRelation(name);
    // The old table is removed by the engine's own call, and just when it is not open: the test
    // before it keeps an open one from being deleted.
    if (!refused && format == 4) refused = ZemDeleteDatFile(name.c_str(), "", 0) != 0;
    if (refused) {
      Box(Text(kCannotDelete), Text(kExport), zem::ui::MB_OK | zem::ui::MB_ICONEXCLAMATION);
      return 1;
    }
  }
  std::string condition(record.Condition, strnlen(record.Condition, sizeof record.Condition));
  int32_t r = RunWithProgress(kImportExport, [&](ZemProgressProc progress) -> int32_t {
    return ZemTableExport(source_->GetTableHandle(), condition.c_str(), name.c_str(), char(format),
                          record.ForWindows ? 1 : 0, record.ColumnNames ? 1 : 0, progress);
  });
  if (r == 0) {
    // The user is told what the export wrote, and where.
    const long written = long(ZemGetExportCount());
    std::string text = written == 1 ? Text(kExportedOne) : WithNumber(kExported, written);
    // The file name goes in last, after WithNumber has put in the count, so that a "%ld" within
    // the name is not taken for the placeholder.
    if (size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, name);
    Box(text, Text(kExport), zem::ui::MB_OK | zem::ui::MB_ICONINFORMATION);
    return r;
  }
  // A condition the engine refused is shown with the place of its fault;
  // any other failure (the file cannot be written, a table cannot be made)
  // is told in words, with why the file cannot be written when it cannot.
  char failing[256] = {};
  ZemGetLastErrorPos(failing, 255);
  // The engine's text up to the fault is compared with the beginning of this condition: for "Nr >
  // x" a text of "Nr >" fits. Without the comparison, a text left by other work would show a
  // failed file as a faulty condition.
  if (!condition.empty() && failing[0] &&
      condition.compare(0, std::strlen(failing), failing) == 0) {
    ExpressionError(this, kExportFailed);
    return r;
  }
  char message[256] = {};
  const int16_t code = ZemGetLastError(message, 255);
  std::string text = EngineErrorText(code, message);
  const std::string why = FileWriteFailureText(name.c_str());
  if (!why.empty()) text += "\r\n" + why;
  Box(text, Text(kExportFailed), zem::ui::MB_OK | zem::ui::MB_ICONEXCLAMATION);
  return r;
}

int16_t TDataFrame::SortMarked(const char* description) {
  int16_t r = source_->SortMarkedRecs(description);
  if (r == 0) return 0;
  // This one answer means a fault in the description of the order and is shown in the expression
  // dialog; a positive number here is an error, not a count.
  if (r == 98)
    ExpressionError(this, kSortMarkedCaption);
  else
    ShowEngineError(this, Text(kSortMarkedCaption).c_str());
  return r;
}

bool TDataFrame::ToggleNewRecordMode() {
  if (view_->AppendMode) {
    // Leaving the mode saves the record being entered; when that fails the mode stays on and the
    // input is kept.
    if (!view_->FinishEdit(true)) return false;
    view_->SetAppendMode(false);
    try {
      // The view goes back to the record shown. An empty table has none, so nothing is opened for
      // editing.
      if (source_->RecordCount() > 0) view_->EditShownRecord();
    } catch (const XDataSource& error) {
      view_->ShowDatabaseError(error);
    }
    view_->EditStateChanged(view_->GetEditState());
    return true;
  }
  if (!(view_->AccessRights & arNew)) return false;
  if (!view_->SetAppendMode(true)) {
    Box(Text(CM_NEWRECORDS), "", zem::ui::MB_OK);
    return false;
  }
  // A record entered for a typed link text or relation row starts with
  // that text as its ID.
  char text[kAdlTextLength + 1] = "";
  // Stays null for an ordinary new record, which then starts without an ID. Otherwise it points
  // into the buffer above, which therefore lives until AppendRecord has returned.
  const char* idKey = nullptr;
  if (AdlKind == kAdlLinkText && AdlEntry) {
    // The cast rests on the kind: RunAdlEntry pairs kAdlLinkText with a link entry and
    // kAdlRelationRows with a relation entry in the same way.
    static_cast<TLinkEntry*>(AdlEntry)->GetEditText(text, kAdlTextLength);
    idKey = text;
  } else if (AdlKind == kAdlRelationRows && AdlEntry) {
    static_cast<TRelationEntry*>(AdlEntry)->GetCurrentRowText(text, kAdlTextLength);
    idKey = text;
  }
  view_->AppendRecord(idKey);
  return true;
}

bool TDataFrame::FindByIndex(const char* index, const char* key) {
  if (!view_->FinishEdit(true)) return false;
  int8_t exact = 0;
  int32_t n = source_->FindRec(index, key, &exact);
  if (n == kDsLockError) {
    // The seek could not be made: no "not found" after the engine's error.
    ShowEngineError(this, Text(kIndexSearchCaption).c_str());
    return true;
  }
  // Unlike FindInRelationIndex this takes a hit that is not exact, so an incomplete key still
  // brings the view to the record the index gives for it.
  if (n < 1) return false;
  view_->GotoRecord(n);
  return true;
}

bool TDataFrame::IndexName(int n, char* name) {
  // Cleared at once, so the caller finds an empty name whenever the answer is false.
  name[0] = 0;
  char names[kMaxIndexNames * (kIndexNameLength + 1) + 1] = "";
  if (ZemRltnGetIndexNames(source_->GetRltnHdl(), names, int16_t(sizeof names - 1)) != 0)
    return false;
  const char* p = names;
  // The names come in one string, separated by commas, and n counts from 0: in "NR,NAME,ORT" 1
  // gives "NAME" and 3 runs past the end and gives false. An empty entry counts as no name.
  for (int i = 0; *p; ++i) {
    const char* end = std::strchr(p, ',');
    size_t length = end ? size_t(end - p) : std::strlen(p);
    if (i == n) {
      CopyStringBounded(name, std::string(p, length).c_str(), kIndexNameLength);
      return name[0] != 0;
    }
    if (!end) break;
    p = end + 1;
  }
  return false;
}

void TDataFrame::SearchByIndex(int n) {
  char name[kIndexNameLength + 1];
  // Fewer indexes than the command asks for: nothing happens.
  if (!IndexName(n, name)) return;
  char description[256] = "";
  source_->GetIndexDesc(name, description, 255, false);
  // The user is asked with the index's description and not its name, which is kept for the search
  // itself.
  std::string prompt = Text(kSearchFor) + " " + description;
  char key[256] = "";
  TInputStringDlg dialog(this, Text(kSearch).c_str(), prompt.c_str(), key, 255, 0);
  if (dialog.Execute() != zem::ui::IDOK) return;
  FindByIndex(name, key);
}

bool TDataFrame::ChooseLinkedTable(char* buffer, bool linkedOnly) {
  // The buffer must hold 45 bytes. It is empty whenever the answer is false, whether no table fits
  // or the user cancels.
  buffer[0] = 0;
  int8_t own = source_->GetRltnHdl();
  ZemSetPrimaryTable(source_->GetTableHandle());
  std::vector<std::string> names;
  int16_t count = ZemGetNumRelations();
  for (int16_t i = 1; i <= count; ++i) {
    int16_t parent = ZemRltnGetParentRltn(int8_t(i), nullptr, 0);
    // With linkedOnly a table counts when its parent is this very relation and it has a link
    // index. Otherwise the parent must be positive with one of its low five bits set: 0x23 passes,
    // 0x20 does not.
    bool taken = linkedOnly ? parent == own && ZemRltnGetLinkIndex(int8_t(i)) > 0
                            : parent > 0 && (parent & 0x1F) != 0;
    if (!taken) continue;
    char name[kIndexNameLength + 1] = "";
    if (ZemRltnGetName(int8_t(i), name, kIndexNameLength, 1) != 0) continue;
    std::string text = name;
    // Tables ending in ".REL" are not offered. From the others the extension is cut, so
    // "POSTEN.DAT" is listed and returned as "POSTEN".
    if (EndsWithNoCase(text, ".REL")) continue;
    size_t point = ExtensionPoint(text);
    if (point != std::string::npos) text.resize(point);
    names.push_back(text);
  }
  if (names.empty()) {
    Information(Text(kNoLinkedTables), kLinkedTablesCaption);
    return false;
  }
  size_t chosen = 0;
  // A single table is taken without asking.
  if (names.size() > 1) {
    TListChoiceDlg dialog(this, kChooseLinkedDialog, Text(kChooseLinkedCaption).c_str(), 101, false,
                          names);
    if (dialog.Execute() != zem::ui::IDOK || dialog.Chosen.empty()) return false;
    chosen = size_t(dialog.Chosen.front());
  }
  CopyStringBounded(buffer, names[chosen].c_str(), kIndexNameLength);
  return true;
}

void TDataFrame::AdjustSearchMenu(QMenu* popup) {
  AdjustIndexItems(popup, "&Andere...");
}

void TDataFrame::AdjustIndexItems(QMenu* popup, const char* otherCaption) {
  auto find = [popup](int id) -> QAction* {
    for (QAction* action : popup->actions())
      if (zem::ui::Menu::CommandOf(action) == id) return action;
    return nullptr;
  };
  // The second index item is the sign that this is a menu to be filled; a popup without it is left
  // as it is.
  if (!find(CM_INDEXSEARCH + 1)) return;
  for (int id = CM_INDEXSEARCH;; ++id) {
    QAction* action = find(id);
    if (!action) {
      // The first item may be missing while the second is there, so a gap at the first number does
      // not end the loop. The next gap does, and the items after CM_INDEXSEARCH have to be
      // numbered without one.
      if (id == CM_INDEXSEARCH) continue;
      break;
    }
    // Taken out of the menu before it is deleted; the items are made anew below, as the indexes
    // can differ from table to table.
    popup->removeAction(action);
    delete action;
  }
  if (QAction* other = find(CM_DIRECTSEARCH)) {
    popup->removeAction(other);
    delete other;
  }
  int8_t relation = source_->GetRltnHdl();
  auto insertAt = [popup](int position, const std::string& text, int id) {
    // Read again on each call, because each insertion shifts the positions behind it. A position
    // past the end adds the item last.
    QList<QAction*> actions = popup->actions();
    auto* action = new QAction(zem::ui::ToQString(text.c_str()), popup);
    action->setData(id);
    if (position < actions.size())
      popup->insertAction(actions[position], action);
    else
      popup->addAction(action);
  };
  char name[kIndexNameLength + 1];
  // Five items at most, each with the number from which EvCommand finds the same index again. The
  // loop ends early at the first place without an index.
  for (int n = 0; n < 5 && IndexName(n, name); ++n) {
    char description[256] = "";
    ZemRltnGetIndexDesc(relation, name, description, 255, 0);
    insertAt(n, std::string("Nach ") + description + "...", CM_INDEXSEARCH + n);
  }
  // The item for other indexes is put back just when there is a sixth one, that is, one the five
  // items above do not reach.
  if (IndexName(5, name)) insertAt(5, otherCaption, CM_DIRECTSEARCH);
}
}  // namespace cvn
