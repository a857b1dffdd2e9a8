/*
 * Carries the main window's commands, menu states, hints and macro calls, and holds the network
 * and user settings dialogs. Menu ids are split by range: procedures go to the active child
 * window, project objects to the base window, and the frame's own commands run here. Most paths
 * start at GetBaseWindow and its controller and do nothing, or answer "not handled", when either
 * is absent. The settings dialogs edit copies in their own buffers; the controller's settings
 * change only through Apply after OK, and the base window then saves them. Macro texts run through
 * RunMacroText, which notes their record view in macroView_ so that Invoke can send window
 * commands back to that view's window.
 */
#include "runtime/shell/userframe.h"

#include <pthread.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/codepage.h"
#include "platform/paths.h"
#include "platform/ui/dialog.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/resources.h"
#include "platform/ui/uitext.h"
#include "runtime/datasource/datasrc.h"
#include "runtime/datawin/datadlg.h"
#include "runtime/datawin/datafram.h"
#include "runtime/datawin/datamdi.h"
#include "runtime/datawin/exprerrdlg.h"
#include "runtime/krlib/krstring.h"
#include "runtime/krlib/krutil.h"
#include "runtime/krlib/win/krapp.h"
#include "runtime/krlib/win/krdlgs20.h"
#include "runtime/krlib/win/krprinter.h"
#include "runtime/krlib/win/zemdlgs.h"
#include "runtime/shell/projcntr.h"
#include "runtime/shell/project.h"
#include "runtime/shell/zembasew.h"
#include "zemcore.h"

namespace cvn {

namespace {

constexpr int kRunMacroCaption = 50050;
constexpr int kMacroTooDeep = 50095;
// The length of " ausführen" with its blank, one byte for each character in the program's code
// page. GetHintText keeps this much room free behind an object's name, so a change of the suffix
// needs a change here.
constexpr int kExecuteSuffixLength = 10;
constexpr int kTokenLength = 256;
constexpr int kMacroResultLength = 20;
constexpr int kProgramPathLength = 260;

constexpr int kNetworkCaption = 50078;
constexpr int kNetworkChanged = 50079;
constexpr int kPrivateDirUnusable = 50083;
constexpr int kNumberCaption = 53801;
constexpr int kNumberRange = 53804;

using zem::ui::DialogItem;
using Kind = zem::ui::DialogItem::Kind;

DialogItem Item(Kind kind, int id, int x, int y, int cx, int cy, const char* text) {
  return zem::ui::MakeDialogItem(kind, id, x, y, cx, cy, text, false, false);
}

// The edit ids 200 to 204 and 2010 are the ones TNetworkDlg ties to its buffer and checks in
// CanClose. An id changed here must be changed there as well.
zem::ui::DialogTemplate NetworkTemplate() {
  zem::ui::DialogTemplate t;
  t.cx = 260;
  t.cy = 150;
  t.items = {Item(Kind::Static, -1, 7, 8, 90, 10, "&Stationsname:"),
             Item(Kind::Edit, 200, 100, 6, 80, 12, ""),
             Item(Kind::Static, -1, 7, 26, 90, 10, "Stations&nummer:"),
             Item(Kind::Edit, 201, 100, 24, 80, 12, ""),
             Item(Kind::Static, -1, 7, 44, 90, 10, "&Privates Verzeichnis:"),
             Item(Kind::Edit, 202, 100, 42, 153, 12, ""),
             Item(Kind::Static, -1, 7, 62, 90, 10, "Netz&verzeichnisse:"),
             Item(Kind::Edit, 203, 100, 60, 153, 12, ""),
             Item(Kind::Static, -1, 7, 80, 90, 10, "Nur &lesen:"),
             Item(Kind::Edit, 204, 100, 78, 153, 12, ""),
             Item(Kind::Static, -1, 7, 98, 90, 10, "&Takt (Sekunden):"),
             Item(Kind::Edit, 2010, 100, 96, 40, 12, ""),
             Item(Kind::DefButton, 1, 95, 128, 50, 14, "OK"),
             Item(Kind::Button, 2, 149, 128, 50, 14, "Abbrechen"),
             Item(Kind::Button, 9, 203, 128, 50, 14, "&Hilfe")};
  return t;
}

// The network settings: station name (11 characters, as the settings and
// the engine keep it), station number, private, network and read-only
// directories, and the clock in seconds.
class TNetworkDlg : public TCenteredDlg {
 public:
  // The AddTransfer calls follow the order of the members of buffer_, and each length is one less
  // than its array, which leaves room for the closing zero: 11 for char[12], 260 for char[261].
  // Order and lengths must be changed together. The buffer is filled before it is handed to
  // SetTransferBuffer.
  TNetworkDlg(QWidget* parent, const TControllerSettings& settings)
      : TCenteredDlg(parent, kNetworkDialog, TkrString(kNetworkCaption).c_str(), kNetworkDialog) {
    AddTransfer(200, 11);
    AddTransfer(201, 11);
    AddTransfer(202, 260);
    AddTransfer(203, 254);
    AddTransfer(204, 39);
    AddTransfer(2010, 4);
    CopyStringOrEmpty(buffer_.name, settings.StationName, 11);
    // An int32_t prints as at most 11 characters ("-2147483648"), which fills the 12 bytes exactly
    // with the closing zero.
    std::snprintf(buffer_.number, sizeof buffer_.number, "%ld", long(settings.StationNumber));
    CopyStringOrEmpty(buffer_.privateDir, settings.PrivateDir, 260);
    CopyStringOrEmpty(buffer_.networkDirs, settings.NetworkDirs, 254);
    CopyStringOrEmpty(buffer_.readOnly, settings.ReadOnlyPaths, 39);
    std::snprintf(buffer_.takt, sizeof buffer_.takt, "%d", int(settings.Takt));
    SetTransferBuffer(&buffer_);
  }

  // The numbers must lie in their ranges, and the private directory (where
  // the settings are stored) must be there or be made, and be writable.
  bool CanClose() override {
    // The checks stop at the first that fails, so the user gets one message at a time. The
    // directory comes last because its check may create directories on the disk, which should not
    // happen while a number is still refused.
    return CheckNumber(201, 1, 2147483647) && CheckNumber(2010, 1, 1000) && CheckPrivateDir();
  }

  // Takes the values from buffer_, not from the controls, so it belongs after Execute has answered
  // OK. The upper limits in CanClose let the casts keep their values: 2147483647 fits int32_t and
  // 1000 fits int16_t.
  void Apply(TControllerSettings& settings) const {
    CopyStringOrEmpty(settings.StationName, buffer_.name, 11);
    settings.StationNumber = int32_t(std::strtol(buffer_.number, nullptr, 10));
    CopyStringOrEmpty(settings.PrivateDir, buffer_.privateDir, 260);
    CopyStringOrEmpty(settings.NetworkDirs, buffer_.networkDirs, 254);
    CopyStringOrEmpty(settings.ReadOnlyPaths, buffer_.readOnly, 39);
    settings.Takt = int16_t(std::strtol(buffer_.takt, nullptr, 10));
  }

  // Only char arrays, so the members lie one behind the other without padding, in the order of the
  // AddTransfer calls. The dialog holds the buffer itself, so its address stays valid as long as
  // the dialog lives.
  struct {
    char name[12];
    char number[12];
    char privateDir[261];
    char networkDirs[255];
    char readOnly[40];
    char takt[5];
  } buffer_ = {};

 private:
  bool CheckPrivateDir() {
    std::string text = GetDlgItemText(202);
    if (text.empty()) return true;  // asked for at the next start
    // The field holds the path in the program's code page and stored notation; the file system
    // calls below need it as a native UTF-8 path. The message further down shows the text as the
    // user typed it.
    std::string native = zem::platform::ResolveExistingPath(
        zem::platform::NormalizeStoredPath(zem::platform::Cp1252ToUtf8(text)));
    // The overload with an error code does not throw. Its result is not looked at, because the
    // test that follows decides: a directory that was already there is as good as one just made.
    std::error_code error;
    std::filesystem::create_directories(native, error);
    // Creating files in a directory takes both the write and the search permission, hence the two
    // flags.
    if (std::filesystem::is_directory(native, error) && ::access(native.c_str(), W_OK | X_OK) == 0)
      return true;
    char format[256], message[600];
    CopyStringOrEmpty(format, TkrString(kPrivateDirUnusable).c_str(), 255);
    std::snprintf(message, sizeof message, format, text.c_str());
    ShowMessageBox(this, message, kNetworkCaption, zem::ui::MB_ICONEXCLAMATION);
    if (QWidget* edit = Control(202)) edit->setFocus();
    return false;
  }

  // Reads the control's present text and accepts it only if strtol used all of it: "5x" stops at
  // the x and is refused, as is "0" where low is 1. The empty text needs its own test, since
  // strtol gives 0 for it with end already at the closing zero. On refusal the message names both
  // limits and the focus returns to the field.
  bool CheckNumber(int id, long low, long high) {
    std::string text = GetDlgItemText(id);
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    if (!text.empty() && end && *end == 0 && value >= low && value <= high) return true;
    char format[256], message[300];
    CopyStringOrEmpty(format, TkrString(kNumberRange).c_str(), 255);
    std::snprintf(message, sizeof message, format, low, high);
    ShowMessageBox(this, message, kNumberCaption, zem::ui::MB_ICONEXCLAMATION);
    if (QWidget* edit = Control(id)) edit->setFocus();
    return false;
  }
};

constexpr int kDirectoryLength = 259;

// Has no entries for the check boxes and the port list: the constructor of TUserSettingsDlg makes
// those as widgets and places them in the space left free here, at heights 6, 22 and 44. Moving an
// entry means checking those positions too.
zem::ui::DialogTemplate UserSettingsTemplate() {
  zem::ui::DialogTemplate t;
  t.cx = 270;
  t.cy = 170;
  t.items = {Item(Kind::Static, -1, 7, 46, 90, 10, "Modem-&Anschlu\xDF:"),
             Item(Kind::Static, -1, 7, 80, 120, 10, "&Installationsverzeichnis:"),
             Item(Kind::Edit, 206, 7, 91, 200, 12, ""),
             Item(Kind::Button, 207, 211, 90, 52, 14, "Durchsuchen..."),
             Item(Kind::Static, -1, 7, 110, 160, 10, "Verzeichnis f\xFCr verkn\xFCpfte &Bilder:"),
             Item(Kind::Edit, 102, 7, 121, 200, 12, ""),
             Item(Kind::Button, 103, 211, 120, 52, 14, "Durchsuchen..."),
             Item(Kind::DefButton, 1, 105, 148, 50, 14, "OK"),
             Item(Kind::Button, 2, 159, 148, 50, 14, "Abbrechen"),
             Item(Kind::Button, 9, 213, 148, 50, 14, "&Hilfe")};
  return t;
}

// The user's settings: tips at start (200), asking before linked records are
// entered (201), the modem's port (204) and pulse dialling (205), the
// installation directory (206, folder button 207) and the directory of
// linked pictures (102, folder button 103).
class TUserSettingsDlg : public TCenteredDlg {
 public:
  // Passes no caption; SetupWindow sets it. The two edits go through buffer_, in the order of its
  // members, while the check boxes and the port list are filled here directly and read back
  // directly by Apply.
  TUserSettingsDlg(QWidget* parent, const TControllerSettings& settings, const char* pictureDir)
      : TCenteredDlg(parent, kUserSettingsDialog, nullptr, kUserSettingsDialog),
        settings_(settings) {
    AddTransfer(206, kDirectoryLength);
    AddTransfer(102, kDirectoryLength);
    CopyStringOrEmpty(buffer_.setupDir, settings.SetupDir, kDirectoryLength);
    CopyStringOrEmpty(buffer_.pictureDir, pictureDir, kDirectoryLength);
    SetTransferBuffer(&buffer_);
    // Made with the dialog, so that they are shown with it.
    Tips = new QCheckBox(zem::ui::ToQString("Tipps beim Programmstart anzeigen"), this);
    Tips->setGeometry(MapDialogRect(7, 6, 250, 12));
    Tips->setChecked(settings_.TipsAtStart != 0);
    Ask = new QCheckBox(
        zem::ui::ToQString("Bei der Eingabe angekoppelter Datens\xE4tze immer nachfragen"), this);
    Ask->setGeometry(MapDialogRect(7, 22, 250, 12));
    Ask->setChecked(settings_.AdlSwitching != 0);
    Port = new QComboBox(this);
    Port->setGeometry(MapDialogRect(100, 44, 60, 14));
    // The empty entry takes index 0 and stands for no port, so COMn has index n.
    Port->addItem(QString());
    for (int n = 1; n <= 4; ++n) Port->addItem(QStringLiteral("COM%1").arg(n));
    // "COM3" is found at index 3. A stored text that is not in the list gives -1 and shows the
    // empty entry.
    int index = Port->findText(zem::ui::ToQString(settings_.ModemPort));
    Port->setCurrentIndex(index < 0 ? 0 : index);
    Pulse = new QCheckBox(zem::ui::ToQString("Impuls-Wahl"), this);
    Pulse->setGeometry(MapDialogRect(170, 46, 90, 12));
    // The box asks for pulse dialling but the setting records tone dialling, so the value is
    // turned round here and again in Apply.
    Pulse->setChecked(settings_.ToneDialling == 0);
  }

  void SetupWindow() override {
    TCenteredDlg::SetupWindow();
    SetCaption("Anwender-Einstellungen");
  }

  // Button 207 serves edit 206 and button 103 serves edit 102. The edit's present text is handed
  // over in folder, which also receives the choice; when the folder dialog answers false, the edit
  // keeps its text. Other ids go on to the base class.
  bool EvCommand(int id) override {
    if (id != 207 && id != 103) return TCenteredDlg::EvCommand(id);
    int edit = id == 207 ? 206 : 102;
    char folder[kDirectoryLength + 1];
    CopyStringOrEmpty(folder, GetDlgItemText(edit).c_str(), kDirectoryLength);
    if (BrowseForFolder(this, nullptr, folder, kDirectoryLength)) SetDlgItemText(edit, folder);
    return true;
  }

  // Reads the check boxes and the port from their widgets but the directories from buffer_, so it
  // must be called while the dialog still exists and after Execute has answered OK. The picture
  // directory is handed back separately because it belongs to the project, not to the settings.
  void Apply(TControllerSettings& settings, std::string& pictureDir) const {
    settings.TipsAtStart = Tips->isChecked() ? 1 : 0;
    settings.AdlSwitching = Ask->isChecked() ? 1 : 0;
    CopyStringOrEmpty(settings.ModemPort, zem::ui::FromQString(Port->currentText()).c_str(), 4);
    settings.ToneDialling = Pulse->isChecked() ? 0 : 1;
    CopyStringOrEmpty(settings.SetupDir, WithBackslash(buffer_.setupDir).c_str(), 255);
    pictureDir = WithBackslash(buffer_.pictureDir);
  }

  QCheckBox* Tips = nullptr;
  QCheckBox* Ask = nullptr;
  QComboBox* Port = nullptr;
  QCheckBox* Pulse = nullptr;

 private:
  // Ends a directory with a separator so that a file name can be appended directly: "C:\Bilder"
  // becomes "C:\Bilder\", while "C:/Bilder/" stays as it is. An empty text stays empty, as a lone
  // backslash would name the root.
  static std::string WithBackslash(const char* directory) {
    std::string text = directory;
    if (!text.empty() && text.back() != '\\' && text.back() != '/') text += '\\';
    return text;
  }

  // A copy, so nothing done in the dialog reaches the controller's settings before Apply.
  TControllerSettings settings_;
  struct {
    char setupDir[kDirectoryLength + 1];
    char pictureDir[kDirectoryLength + 1];
  } buffer_ = {};
};

// Measures the distance from a local variable's address down to the lowest address of the running
// thread's stack. With the base at 1000000 and the variable at 1015000, 15000 bytes are left, less
// than kMacroStackReserve, and RunMacroText refuses the macro. Where the stack can't be determined
// the answer is SIZE_MAX, so that a failed measurement never stops a macro.
size_t ThreadFreeStack() {
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return SIZE_MAX;
  void* base = nullptr;
  size_t size = 0;
  int got = pthread_attr_getstack(&attributes, &base, &size);
  // Destroyed before the result is tested, so that both outcomes release the attributes.
  pthread_attr_destroy(&attributes);
  if (got != 0 || !base) return SIZE_MAX;
  // The stack grows down towards its base.
  char here = 0;
  auto top = reinterpret_cast<uintptr_t>(&here);
  auto low = reinterpret_cast<uintptr_t>(base);
  // An address outside the reported range means the code runs on some other stack, for which the
  // difference would say nothing.
  if (top < low || top > low + size) return SIZE_MAX;
  return size_t(top - low);
}

// Null for a null child as well as for a child that is no data window, so callers can pass the
// active child untested.
TDataFrame* DataWindowOf(TkrMdiChild* child) {
  auto* mdi = dynamic_cast<TDataMdiFrame*>(child);
  return mdi ? mdi->GetDataFrame() : nullptr;
}

void BlanksForUnderscores(char* text) {
  for (char* p = text; *p; ++p)
    if (*p == '_') *p = ' ';
}

}  // namespace

size_t (*TUserFrame::FreeStack)() = ThreadFreeStack;

TUserFrame::TUserFrame(const char* title, int menuId, TZemBaseWindow* client)
    : TkrMdiFrame(title, menuId, client) {
  setObjectName("CVNFrameWindow");
  // Lets the base window open the network dialog without knowing the frame. The function holds
  // this, so it must not be called after the frame is gone.
  if (client) client->SetUpNetwork = [this] { return RunNetworkDialog(); };
}

TUserFrame::~TUserFrame() = default;

// Null when there is no client or it is of another type; callers have to test for it.
TZemBaseWindow* TUserFrame::GetBaseWindow() const {
  return dynamic_cast<TZemBaseWindow*>(Client());
}

bool TUserFrame::CanClose() {
  TZemBaseWindow* base = GetBaseWindow();
  return !base || base->CanClose();
}

// Commands

bool TUserFrame::EvCommand(int id) {
  // The ranges are tested from the top down and before the switch. A procedure or object id counts
  // as handled even when no window is there to take it, so it never reaches the decorated frame.
  if (id >= 60000) return TkrMdiFrame::EvCommand(id);
  if (id >= kFirstProcedureCommand && id <= kLastProcedureCommand) {
    TkrMdiClient* client = GetClient();
    if (TkrMdiChild* child = client ? client->GetActiveChild() : nullptr)
      child->HandleUserCommand(id);
    return true;
  }
  if (id >= kFirstObjectCommand && id < kFirstProcedureCommand) {
    int32_t family = 0, object = 0;
    SplitObjectCommandId(id, family, object);
    TZemBaseWindow* base = GetBaseWindow();
    // The block is asked for here too, not just in EvCommandEnable, so that a command which
    // arrives without its menu entry having been updated opens nothing during a modal entry.
    if (base && !base->BlockedWhileModal(id)) base->OpenProjectObject(family, object);
    return true;
  }
  switch (id) {
    case CM_USERSETTINGS:
      CmUserSettings();
      return true;
    case CM_NETWORKSETUP:
      CmNetworkSetup();
      return true;
    case CM_ABOUT:
      if (TkrMdiClient* client = GetClient()) client->ShowAbout();
      return true;
    case CM_PRODUCTINFO:
      ShowProductInfo();
      return true;
    case CM_PRINTERSETUP:
      // As the macro command SetupPrinter: the printer of the program.
      if (TkrMdiClient* client = GetClient())
        if (TkrPrinter* printer = client->GetPrinter()) printer->Setup(this);
      return true;
    case CM_HELPCONTENTS:
      CmHelpContents();
      return true;
    case CM_HELPCONTEXT:
      CmHelpContext();
      return true;
    default:
      return TkrMdiFrame::EvCommand(id);
  }
}

void TUserFrame::EvCommandEnable(zem::ui::CommandEnabler& enabler) {
  int id = enabler.Id();
  if (id >= kFirstObjectCommand && id <= kLastProcedureCommand) {
    // The project's objects wait while a modal entry runs.
    TZemBaseWindow* base = GetBaseWindow();
    // Covers objects and procedures alike. Without a base window nothing can be blocked, and the
    // entry stays enabled.
    enabler.Enable(!base || !base->BlockedWhileModal(id));
    return;
  }
  // The table structure and the links have no window in the runtime; the
  // help on using help has nothing to show.
  if (id == CM_PRINTERSETUP) {
    TkrMdiClient* client = GetClient();
    // Matches EvCommand, which does nothing for this command when the client or its printer is
    // missing.
    enabler.Enable(client && client->GetPrinter());
    return;
  }
  if (id == CM_TABLESTRUCTURE || id == CM_LINKS || id == CM_HELPUSING) {
    enabler.Enable(false);
    return;
  }
  TkrMdiFrame::EvCommandEnable(enabler);
}

bool TUserFrame::PreProcessKey(const QKeyEvent& event) {
  if (acceleratorsOff_) return false;
  // Names the class on purpose: the call goes straight to MdiFrame and passes over the decorated
  // frame's own version. Accelerators come first, so a table that gives Strg+F4 another command
  // wins over the closing below.
  if (zem::ui::MdiFrame::PreProcessKey(event)) return true;
  // Strg+F4 closes the active window, whatever its kind, when it may be
  // closed (the window decides, as with its close button).
  if (event.key() == Qt::Key_F4 && event.modifiers() == Qt::ControlModifier) {
    TkrMdiClient* client = GetClient();
    if (TkrMdiChild* child = client ? client->GetActiveChild() : nullptr) child->close();
    // The key counts as used even when no window is open.
    return true;
  }
  return false;
}

int TUserFrame::GetHintText(int id, char* buffer, int length, int kind) {
  // The ids of project objects and procedures are also ids of messages in
  // the string table: their hints come from the project alone.
  bool projectId = id >= kFirstObjectCommand && id <= kLastProcedureCommand;
  // Becomes the hint's length with its closing zero; 0 means no hint. Project ids skip the string
  // table and leave it at 0 until a name has been found.
  int n = 0;
  if (!projectId) {
    n = TkrMdiFrame::GetHintText(id, buffer, length, kind);
    if (n == 0 && kind == kHintToolTip)
      n = TkrMdiFrame::GetHintText(id, buffer, length, kHintStatus);
  }
  if (projectId && buffer && length > 0) {
    buffer[0] = 0;
    TZemBaseWindow* base = GetBaseWindow();
    TZemProjectController* controller = base ? base->GetController() : nullptr;
    TZemProject* project = controller ? controller->Project : nullptr;
    if (!project) return 0;
    char hint[256] = {};
    if (id >= kFirstProcedureCommand) {
      // Undoes the numbering of procedure ids, in which each family owns kIdsPerFamily ids in a
      // row: the id 2 * kIdsPerFamily + 5 above the first is procedure 5 of family 2. The id may
      // not match the loaded project, so both parts are checked against their counts.
      int32_t family = (id - kFirstProcedureCommand) / kIdsPerFamily;
      int32_t index = (id - kFirstProcedureCommand) % kIdsPerFamily;
      if (family >= project->Count) return 0;
      auto* module = static_cast<TModuleObject*>(
          FindObjectOfKind(project->FamilyAt(family), kObjectModule, nullptr));
      if (!module || index >= module->Procedures.Count) return 0;
      CopyStringOrEmpty(hint, module->Procedures.ItemAt(index), 255);
    } else {
      int32_t family = 0, object = 0;
      SplitObjectCommandId(id, family, object);
      if (family >= project->Count) return 0;
      TZemFamily* f = project->FamilyAt(family);
      if (object >= f->Count) return 0;
      // The name is cut to 245 characters, so that the 10 of the suffix still fit into the 255
      // that hint can hold. Without this a long name would push the suffix out.
      CopyStringOrEmpty(hint, f->ObjectAt(object)->GetName(), 255 - kExecuteSuffixLength);
      AppendStringBounded(hint, " ausf\xFChren", 255);
    }
    if (!hint[0]) return 0;
    BlanksForUnderscores(hint);
    CopyStringOrEmpty(buffer, hint, length - 1);
    // "Offene_Posten" has 13 characters, with the suffix 23, so the answer is 24. It counts what
    // was copied to buffer, which may be shorter than hint.
    n = int(std::strlen(buffer)) + 1;
  }
  // Needed for the hints of the decorated frame; those of the project have had their underscores
  // replaced already.
  if (n > 0) BlanksForUnderscores(buffer);
  return n;
}

void TUserFrame::CmUserSettings() {
  TZemBaseWindow* base = GetBaseWindow();
  TZemProjectController* controller = base ? base->GetController() : nullptr;
  if (!controller) return;
  zem::ui::ResourceModule& module = zem::ui::ProgramResources();
  // The template is registered at the first call and found by its id at later ones.
  if (!module.FindDialog(kUserSettingsDialog))
    module.AddDialog(kUserSettingsDialog, UserSettingsTemplate());
  TZemProject* project = controller->Project;
  // Without a loaded project the picture directory is shown empty, and what is entered there is
  // dropped after OK.
  TUserSettingsDlg dialog(this, controller->Settings,
                          project && project->PictureDirectory ? project->PictureDirectory : "");
  if (dialog.Execute() != zem::ui::kIdOk) return;
  std::string pictureDir;
  dialog.Apply(controller->Settings, pictureDir);
  if (project) {
    ReplaceNewString(&project->PictureDirectory, pictureDir.c_str());
    // The directory for copied pictures must follow the project's, or the two would differ until
    // it is next set.
    SetPictureCopyDirectory(pictureDir.c_str());
  }
  // Two stores are written: the user's settings, and the project because it carries the picture
  // directory.
  base->SaveSettings();
  base->SaveProjectOrWarn(nullptr);
}

// Serves both the menu command and the base window's SetUpNetwork. True only when the settings
// were changed and saved; a cancelled dialog and a missing controller both give false.
bool TUserFrame::RunNetworkDialog() {
  TZemBaseWindow* base = GetBaseWindow();
  TZemProjectController* controller = base ? base->GetController() : nullptr;
  if (!controller) return false;
  zem::ui::ResourceModule& module = zem::ui::ProgramResources();
  if (!module.FindDialog(kNetworkDialog)) module.AddDialog(kNetworkDialog, NetworkTemplate());
  TNetworkDlg dialog(this, controller->Settings);
  if (dialog.Execute() != zem::ui::kIdOk) return false;
  dialog.Apply(controller->Settings);
  base->SaveSettings();
  return true;
}

void TUserFrame::CmNetworkSetup() {
  // The notice is shown here and not in RunNetworkDialog, so that a call through SetUpNetwork goes
  // without it.
  if (RunNetworkDialog())
    ShowMessageBox(nullptr, kNetworkChanged, kNetworkCaption, zem::ui::MB_ICONINFORMATION);
}

void TUserFrame::CmHelpContents() {
  if (TkrMdiClient* client = GetClient()) client->CallHelp(HELP_CONTENTS, 0);
}

void TUserFrame::CmHelpContext() {
  if (TkrMdiClient* client = GetClient())
    client->CallHelp(HELP_CONTEXT, uint32_t(GetHelpContext()));
}

// Macros

TDataDlg* TUserFrame::GetCurrentView() const {
  // The QPointer turns null when the form's view is destroyed, so the active window counts again
  // even if nobody has reset the popup form.
  if (popupForm_) return popupForm_.data();
  TkrMdiClient* client = GetClient();
  TDataFrame* window = DataWindowOf(client ? client->GetActiveChild() : nullptr);
  return window ? window->GetRecordView() : nullptr;
}

TDataDlg* TUserFrame::GetPopupForm() const {
  return popupForm_.data();
}

void TUserFrame::SetPopupForm(TDataDlg* view) {
  // Only watched, not owned: the view's lifetime stays with the caller.
  popupForm_ = view;
}

int16_t TUserFrame::Invoke(int16_t group, int16_t id, ZemArgEntry* args) {
  TZemBaseWindow* base = GetBaseWindow();
  if (TZemProjectController* controller = base ? base->GetController() : nullptr) {
    int16_t answer = controller->Invoke(group, id, args);
    // -3 means "not mine" and passes the call on to the next step. Any other answer, errors
    // included, ends the search.
    if (answer != -3) return answer;
  }
  if (group == kFrameCommandGroup) {
    int16_t answer = InvokeFrameCommand(id, args);
    if (answer != -3) return answer;
  }
  // While a popup form runs its answer is final, even -3; the data windows behind it are not
  // asked.
  if (popupForm_) return InvokeViewCommand(popupForm_.data(), group, id, args);
  // The window of the running macro text goes before the active one. If the view has been
  // destroyed meanwhile, or its host is no data window, the active window takes the call.
  TDataFrame* window = macroView_ ? dynamic_cast<TDataFrame*>(macroView_->GetHost()) : nullptr;
  if (!window) {
    TkrMdiClient* client = GetClient();
    window = DataWindowOf(client ? client->GetActiveChild() : nullptr);
  }
  return window ? window->Invoke(group, id, args) : -3;
}

int16_t TUserFrame::InvokeViewCommand(TDataDlg* view, int16_t group, int16_t id,
                                      ZemArgEntry* args) {
  return view ? view->InvokeCommand(group, id, args) : -3;
}

int32_t TUserFrame::RunMacroText(int flags, TRunMacroRecord& request) {
  int32_t code = 0;
  // A sender that is no record view counts as none, and the current view is used instead.
  TDataDlg* view = request.Sender ? dynamic_cast<TDataDlg*>(request.Sender) : nullptr;
  if (!view) view = GetCurrentView();
  const bool quiet = request.Quiet;
  // A running macro can start another through the frame, and each level takes more stack. The test
  // comes before anything is loaded, so a refusal has nothing to undo.
  if (FreeStack() < kMacroStackReserve) {
    if (quiet) {
      code = -1;  // another program must learn that nothing ran
    } else {
      // Here code stays 0, so EvRunMacro does not open its error dialog on top of this message.
      ShowMessageBox(nullptr, kMacroTooDeep, kRunMacroCaption, zem::ui::MB_ICONEXCLAMATION);
    }
  } else if (view) {
    bool loaded = false;
    if (flags & kMacroLoadProgram) {
      char program[kProgramPathLength + 1] = {};
      view->GetProgramFile(program, kProgramPathLength);
      if (program[0]) {
        // A failed load leaves code non-zero, which skips the macro text and the report at its
        // end; loaded stays false, so nothing is unloaded that was not loaded.
        code = ZemLoadProgram(program);
        if (code != 0 && !quiet) {
          char caption[300];
          std::snprintf(caption, sizeof caption, "%s (%d)", TkrString(kRunMacroCaption).c_str(),
                        int(code));
          ShowEngineError(this, caption);
        } else if (code == 0) {
          loaded = true;
        }
      }
    }
    if (code == 0) {
      TDataSource* source = view->GetDataSource();
      uint8_t tokens[kTokenLength] = {};
      // A view without a data source gives -1, so source is known to be non-null wherever code is
      // 0 below.
      code = source ? source->Tokenize(tokens, request.Text ? request.Text : "") : -1;
      if (code == 0) {
        view->RestoreTables();
        char result[kMacroResultLength + 1] = {};
        // The window commands of the text address the view's own window,
        // which need not be the active one.
        struct MacroViewScope {
          // Puts the previous view back at the end of the block, however it is left. If a macro of
          // view A starts one of view B, macroView_ is B during the inner run and A again
          // afterwards. The old value is copied before the assignment below; being a QPointer, it
          // comes back as null if that view was destroyed in between.
          QPointer<TDataDlg>& current;
          QPointer<TDataDlg> outer;
          ~MacroViewScope() { current = outer; }
        } scope{macroView_, macroView_};
        macroView_ = view;
        code = ZemExecMacro(source->GetTableHandle(), result, tokens, kMacroResultLength, 0);
        // Runs whether the macro succeeded or not, so that no wait display is left standing after
        // an error.
        if (TZemBaseWindow* base = GetBaseWindow()) base->HideWait();
      }
      // Also reached when the text could not be tokenized, so each successful load is matched by
      // one unload.
      if (loaded) ZemUnloadProgram();
      if (code != 0 && !quiet) ShowEngineError(this, TkrString(kRunMacroCaption).c_str());
    }
  }
  // With kMacroFreeText the request hands over its text, which must come from new[]. It is
  // released on every path, also when the macro was refused or there was no view, and the pointer
  // is cleared so that the sender can't use or free it again.
  if ((flags & kMacroFreeText) && request.Text) {
    delete[] request.Text;
    request.Text = nullptr;
  }
  return code;
}

int32_t TUserFrame::EvRunMacro(int mode, TRunMacroRecord& record) {
  int32_t code = RunMacroText(mode, record);
  // A quiet request gets its code back without a dialog, as its sender reports the failure itself.
  if (code != 0 && !record.Quiet) ShowMacroError();
  return code;
}

void TUserFrame::ShowMacroError() {
  TZemExprErrDlg(this).Execute();
}

int32_t TUserFrame::EvRunAdlEntry(TAdlEntry* entry) {
  // Goes through the virtual method, so that a derived frame can replace the run without touching
  // the request handling.
  return RunAdlEntryRequest(entry);
}

int32_t TUserFrame::RunAdlEntryRequest(TAdlEntry* entry) {
  TZemBaseWindow* base = GetBaseWindow();
  return base ? base->RunAdlEntry(entry) : -1;
}

}  // namespace cvn
