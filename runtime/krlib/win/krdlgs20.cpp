/*
 * Builds the shared dialogs from templates made in code. Constructors that use the program's
 * resources register the templates first, and SetupWindow then fills the controls by id. Cancel in
 * the progress and printing dialogs raises a shared flag and leaves the window open. The printing
 * dialog also hangs a callback on the spooler, which has to be detached before either of them
 * goes. The tool-tip relay keeps its dialog, tool tip and event filter in globals, so its install
 * and remove calls must come in pairs.
 */
#include "runtime/krlib/win/krdlgs20.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <cstring>
#include <string>

#include "platform/ui/commondialogs.h"
#include "platform/ui/eventloop.h"
#include "runtime/krlib/krassert.h"
#include "runtime/krlib/krstrtab.h"
#include "runtime/krlib/win/krctrls.h"
#include "runtime/krlib/win/krprintsvc.h"

namespace cvn {

namespace {

using zem::ui::DialogItem;
using zem::ui::DialogTemplate;
using Kind = zem::ui::DialogItem::Kind;

constexpr int kHelpContextBase = 10000;
constexpr int kInFile = 53100;
constexpr int kAborted = 53101;
constexpr int kPrintedPage = 53102;

// Room the title bar takes besides the caption: the window's icon and its
// buttons.
constexpr int kTitleBarExtra = 140;

// Lines of the printing dialog are formatted into buffers of this size.
constexpr int kLineBuffer = 104;
// The part of a static's template text that serves as its format.
constexpr int kFormatLength = 100;

DialogItem Item(Kind kind, int id, int x, int y, int cx, int cy, const char* text,
                bool disabled = false, bool centred = false) {
  return zem::ui::MakeDialogItem(kind, id, x, y, cx, cy, text, disabled, centred);
}

DialogTemplate InputStringTemplate() {
  DialogTemplate t;
  t.cx = 212;
  t.cy = 62;
  t.items = {Item(Kind::Static, 200, 7, 6, 198, 18, "Eingabeaufforderung"),
             Item(Kind::Edit, 201, 7, 25, 198, 12, ""),
             Item(Kind::DefButton, 1, 101, 43, 50, 14, "&Ok"),
             Item(Kind::Button, 2, 155, 43, 50, 14, "&Abbrechen")};
  return t;
}

DialogTemplate ProgressTemplate() {
  DialogTemplate t;
  t.cx = 180;
  t.cy = 52;
  // The static only marks the place of the bar, and Cancel is disabled until SetupWindow applies
  // AllowCancel.
  t.items = {Item(Kind::Static, 201, 7, 8, 166, 12, "Balken1"),
             Item(Kind::Button, 2, 65, 30, 50, 14, "&Abbrechen", true)};
  return t;
}

DialogTemplate AbortTemplate() {
  DialogTemplate t;
  t.caption = "Drucken";
  t.cx = 180;
  t.cy = 100;
  // The texts of 101 to 103 double as formats that SetupWindow reads back; 104 stays empty until a
  // page is shown.
  t.items = {Item(Kind::Static, -1, 6, 6, 168, 8, "Gedruckt wird das Dokument", false, true),
             Item(Kind::Static, 101, 6, 16, 168, 8, "%s", false, true),
             Item(Kind::Static, -1, 6, 32, 168, 8, "Ausgabeziel", false, true),
             Item(Kind::Static, 102, 6, 42, 168, 8, "%s", false, true),
             Item(Kind::Static, 103, 6, 52, 168, 8, "%s", false, true),
             Item(Kind::Static, 104, 6, 64, 168, 8, "", false, true),
             Item(Kind::Button, 2, 65, 78, 50, 14, "&Abbrechen")};
  return t;
}

// The format's first "%s" replaced by the text ("%%" gives "%"), cut to the
// buffer's kLineBuffer - 1 characters.
std::string FormatLine(const std::string& format, const char* text) {
  // Inserted text is not scanned again, so percent signs in it survive: "%s 5%%" with "a%s" gives
  // "a%s 5%". A further "%s", or a sign before another letter or at the end, is copied as it
  // stands.
  std::string line;
  bool used = false;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size()) {
      if (format[i + 1] == '%') {
        line += '%';
        ++i;
        continue;
      }
      if (format[i + 1] == 's' && !used) {
        line += text ? text : "";
        used = true;
        ++i;
        continue;
      }
    }
    line += format[i];
  }
  if (line.size() > size_t(kLineBuffer - 1)) line.resize(kLineBuffer - 1);
  return line;
}

// The system's vertical dialog base unit.
int VerticalDialogBaseUnit() {
  return QFontMetrics(QApplication::font()).height();
}

}  // namespace

void AddLibraryDialogs(zem::ui::ResourceModule& module) {
  // A template already in the module wins, so repeated calls change nothing.
  if (!module.FindDialog(kInputStringDialog))
    module.AddDialog(kInputStringDialog, InputStringTemplate());
  if (!module.FindDialog(kProgressDialog)) module.AddDialog(kProgressDialog, ProgressTemplate());
  if (!module.FindDialog(kAbortDialog)) module.AddDialog(kAbortDialog, AbortTemplate());
}

namespace {
// Templates of the class library are there before a dialog looks for one.
const zem::ui::ResourceModule* WithLibraryDialogs(const zem::ui::ResourceModule* module) {
  // This runs while the base constructor's arguments are evaluated, which puts the templates in
  // place before the base looks for them. A module given by the caller is left as it is.
  if (!module) AddLibraryDialogs(zem::ui::ProgramResources());
  return module;
}
}  // namespace

// TCenteredDlg

TCenteredDlg::TCenteredDlg(QWidget* parent, zem::ui::ResourceId templateId, const char* caption,
                           int32_t helpId, const zem::ui::ResourceModule* module)
    : zem::ui::Dialog(parent, templateId, WithLibraryDialogs(module)), HelpId(helpId) {
  DialogFont = QFont(QStringLiteral("Arial"));
  DialogFont.setPixelSize(VerticalDialogBaseUnit());
  DialogFont.setWeight(QFont::Normal);
  // An empty caption replaces the template's; null alone keeps it.
  if (caption) SetCaption(caption);
}

TCenteredDlg::~TCenteredDlg() = default;

// The window is centred at its present size, so a derived class that changes the size must do so
// before calling this.
void TCenteredDlg::SetupWindow() {
  zem::ui::Dialog::SetupWindow();
  zem::ui::CenterOnScreen(this);
}

void TCenteredDlg::EvHelp(zem::ui::HelpInfo& info) {
  // The input dialog passes 11702 as its help number and so asks for 21702; a context already set
  // is kept.
  if (info.dwContextId == 0) info.dwContextId = uint32_t(kHelpContextBase + HelpId);
  zem::ui::Dialog::EvHelp(info);
}

bool TCenteredDlg::EvCommand(int id) {
  if (id != zem::ui::kIdHelp) return zem::ui::Dialog::EvCommand(id);
  zem::ui::HelpInfo info;
  info.hItemHandle = this;
  EvHelp(info);
  return true;
}

// TInputStringDlg

TInputStringDlg::TInputStringDlg(QWidget* parent, const char* caption, const char* prompt,
                                 char* buffer, int32_t maxLength, int32_t mode)
    : TCenteredDlg(parent, kInputStringDialog, caption, kInputStringDialog),
      Prompt(NewStringCopy(prompt)),
      Mode(mode) {
  // Control 201 exchanges its text with the caller's buffer, which must therefore outlive the
  // dialog. The prompt is the dialog's own copy, freed in the destructor.
  AddTransfer(201, maxLength);
  SetTransferBuffer(buffer);
}

TInputStringDlg::~TInputStringDlg() {
  DeleteStringArray(Prompt);
}

void TInputStringDlg::SetupWindow() {
  TCenteredDlg::SetupWindow();
  if (Mode == 1) {
    if (auto* edit = qobject_cast<QLineEdit*>(Control(201))) {
      edit->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));
      edit->setEchoMode(QLineEdit::Password);
    }
  }
  SetDlgItemText(200, Prompt ? Prompt : "");
}

// TProgressDlg

TProgressDlg::TProgressDlg(QWidget* parent, const char* caption, bool allowCancel)
    : TCenteredDlg(parent, kProgressDialog, caption, 0), AllowCancel(allowCancel) {
  bar_ = new TProgressBar(this, 201, 0, 0xFF0000);  // blue
  // The bar takes the place of the template's static.
  if (QWidget* place = Control(201)) {
    bar_->setGeometry(place->geometry());
    place->hide();
  }
  // The bar and the flag are shared with the running operation; clearing the flag drops a cancel
  // left by an earlier one.
  SetPrimaryProgressBar(bar_);
  SetProgressCancelFlag(0);
}

TProgressDlg::~TProgressDlg() {
  // Cleared so that the shared pointer does not outlive the bar, which goes with this dialog.
  SetPrimaryProgressBar(nullptr);
}

void TProgressDlg::SetupWindow() {
  // The box is as wide as its title needs beside the title bar's icon and
  // buttons, so that a long title ("Markierte Datensätze löschen") is not
  // cut; the bar spans the wider box, the button stays in its middle.
  QFont titleFont = QApplication::font();
  titleFont.setBold(true);
  const int needed = QFontMetrics(titleFont).horizontalAdvance(windowTitle()) + kTitleBarExtra;
  if (needed > width()) {
    // If the title takes 300 pixels, 440 are needed; a box of 360 then grows by 80, the bar widens
    // by 80 and the button moves by 40.
    const int grow = needed - width();
    setFixedWidth(needed);
    if (bar_) bar_->setGeometry(bar_->geometry().adjusted(0, 0, grow, 0));
    if (QWidget* cancel = Control(2)) cancel->move(cancel->x() + grow / 2, cancel->y());
  }
  TCenteredDlg::SetupWindow();
  EnableDlgItem(2, AllowCancel);
}

void TProgressDlg::CmCancel() {
  if (AllowCancel) SetProgressCancelFlag(1);
}

// TAbortDlg

bool PrintAbortFlag = false;

TAbortDlg::TAbortDlg(QWidget* parent, const char* documentName, const char* outputFile,
                     TkrPrinter* printer, const char* target)
    : zem::ui::Dialog(parent, kAbortDialog, WithLibraryDialogs(nullptr)),
      DocumentName(documentName),
      OutputFile(outputFile),
      Printer(printer),
      Target(target) {}

TAbortDlg::~TAbortDlg() {
  // The callback captures this dialog, so it must be off the spooler before the dialog goes.
  Follow(nullptr);
}

void TAbortDlg::Follow(TSpooler* spooler) {
  if (spooler_) spooler_->OnPage = nullptr;
  spooler_ = spooler;
  if (!spooler_) return;
  spooler_->OnPage = [this](int32_t page) {
    ShowPage(page);
    // Pumping here lets a click on Cancel run CmCancel in the middle of printing, so
    // PrintAbortFlag may be set by the time the callback returns.
    zem::ui::PumpWaitingMessages(this);
  };
}

void TAbortDlg::ShowPage(int32_t page) {
  char format[kFormatLength + 1];
  LoadTableString(DefaultStringModule(), kPrintedPage, format, kFormatLength);
  std::string text = format;
  // The number is put in without printf, so a table text lacking "%d" is shown unchanged; "Seite
  // %d" with page 3 gives "Seite 3".
  if (size_t at = text.find("%d"); at != std::string::npos)
    text.replace(at, 2, std::to_string(page));
  SetDlgItemText(104, text.c_str());
}

void TAbortDlg::SetupWindow() {
  zem::ui::Dialog::SetupWindow();
  zem::ui::CenterOnScreen(this);
  auto templateText = [this](int id) {
    // The control's present text is its format, which works only once: after the first fill the
    // "%s" is gone.
    std::string text = GetDlgItemText(id);
    if (text.size() > size_t(kFormatLength)) text.resize(kFormatLength);
    return text;
  };
  TkrPrintServices& services = PrintServices();
  SetDlgItemText(101, FormatLine(templateText(101), DocumentName.c_str()).c_str());
  const std::string destination =
      Target.Length() > 0 ? std::string(Target.c_str()) : services.PrinterDeviceName(Printer);
  SetDlgItemText(102, FormatLine(templateText(102), destination.c_str()).c_str());
  // With an output file the format comes from the string table; otherwise the template's own
  // format receives the printer's port.
  if (OutputFile.Length() > 0) {
    char format[kFormatLength + 1];
    LoadTableString(DefaultStringModule(), kInFile, format, kFormatLength);
    SetDlgItemText(103, FormatLine(format, OutputFile.c_str()).c_str());
  } else {
    SetDlgItemText(
        103, FormatLine(templateText(103), services.PrinterOutputPort(Printer).c_str()).c_str());
  }
}

void TAbortDlg::CmCancel() {
  // The flag is what asks the printing to stop; the rest only tells the user. The destination line
  // is emptied and the line for file or port carries the message.
  PrintAbortFlag = true;
  SetDlgItemText(102, "");
  char text[kFormatLength + 1];
  LoadTableString(DefaultStringModule(), kAborted, text, kFormatLength);
  SetDlgItemText(103, text);
}

// BrowseForFolder

bool BrowseForFolder(QWidget* owner, const char* title, char* destination, int n) {
  // The choice goes into a local string first, so a cancel leaves destination alone.
  std::string folder;
  if (!zem::ui::ShowFolderDialog(owner, title ? title : "", folder)) return false;
  CopyStringBounded(destination, folder.c_str(), n);
  return true;
}

// Tool-tip relay

QWidget* g_hwndDlg = nullptr;
TToolTipWindow* g_hwndTT = nullptr;
// Owned here, unlike the dialog and the tool tip, which are borrowed: InstallToolTipRelay creates
// it without a parent and RemoveToolTipRelay deletes it.
QObject* g_hHook = nullptr;

namespace {

constexpr uint32_t WM_MOUSEMOVE = 0x0200;
constexpr uint32_t WM_LBUTTONDOWN = 0x0201;
constexpr uint32_t WM_LBUTTONUP = 0x0202;
constexpr uint32_t WM_RBUTTONDOWN = 0x0204;
constexpr uint32_t WM_RBUTTONUP = 0x0205;

// The mouse message an event stands for; 0 for other events.
uint32_t MouseMessage(const QEvent* event) {
  // The cast holds only for mouse events, so the lambda is called in the press and release cases
  // alone.
  auto button = [event] { return static_cast<const QMouseEvent*>(event)->button(); };
  switch (event->type()) {
    case QEvent::MouseMove:
      return WM_MOUSEMOVE;
    case QEvent::MouseButtonPress:
      if (button() == Qt::LeftButton) return WM_LBUTTONDOWN;
      if (button() == Qt::RightButton) return WM_RBUTTONDOWN;
      return 0;
    case QEvent::MouseButtonRelease:
      if (button() == Qt::LeftButton) return WM_LBUTTONUP;
      if (button() == Qt::RightButton) return WM_RBUTTONUP;
      return 0;
    // A double click has its own event type and ends here, so its second press is not relayed.
    default:
      return 0;
  }
}

// Watches every event of the window thread; passes each on.
class RelayHook : public QObject {
 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    uint32_t message = MouseMessage(event);
    if (!message || !g_hwndTT || !g_hwndDlg) return false;
    // An application-wide filter also sees objects that are not widgets, such as window handles;
    // the cast drops them.
    auto* window = qobject_cast<QWidget*>(watched);
    // The dialog itself is left out, and isAncestorOf accepts only children within the same
    // window, so a separate pop-up is not relayed.
    if (!window || window == g_hwndDlg || !g_hwndDlg->isAncestorOf(window)) return false;
    TRelayedMessage relayed;
    relayed.Window = window;
    relayed.Message = message;
    relayed.Position = static_cast<QMouseEvent*>(event)->position().toPoint();
    g_hwndTT->RelayEvent(relayed);
    return false;
  }
};

}  // namespace

bool InstallToolTipRelay(QWidget* dialog, TToolTipWindow* toolTip) {
  KR_ASSERT(g_hwndDlg == 0 && g_hwndTT == 0, "krdlgs20", 334);
  QCoreApplication* app = QCoreApplication::instance();
  // Nothing has been stored yet, so a failure leaves the relay free for another try.
  if (!app) return false;
  auto* hook = new RelayHook;
  app->installEventFilter(hook);
  g_hHook = hook;
  g_hwndDlg = dialog;
  g_hwndTT = toolTip;
  return true;
}

void RemoveToolTipRelay(QWidget* hwndDlg) {
  // Call this only after a successful install: after a failed one g_hwndDlg is still null, and the
  // check fails for a real dialog.
  KR_ASSERT(hwndDlg == g_hwndDlg, "krdlgs20", 347);
  delete g_hHook;  // leaves the application's filters
  g_hHook = nullptr;
  g_hwndDlg = nullptr;
  g_hwndTT = nullptr;
}

}  // namespace cvn
