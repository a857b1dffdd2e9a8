#include "runtime/shell/zembasew.h"

#include <dlfcn.h>

#include <QApplication>
#include <QFontDialog>
#include <QGuiApplication>
#include <QMdiSubWindow>
#include <QPointer>
#include <QSessionManager>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/codepage.h"
#include "platform/paths.h"
#include "platform/ui/application.h"
#include "platform/ui/dialog.h"
#include "platform/ui/eventloop.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/window.h"
#include "runtime/datawin/datafram.h"
#include "runtime/datawin/mditxted.h"
#include "runtime/imaging/win/krdibimage.h"
#include "runtime/krlib/automation.h"
#include "runtime/krlib/krassert.h"
#include "runtime/krlib/krpath.h"
#include "runtime/krlib/krstring.h"
#include "runtime/krlib/win/krapp.h"
#include "runtime/krlib/win/krnumedit.h"
#include "runtime/krlib/win/lockwait.h"
#include "runtime/krlib/win/zemdlgs.h"
#include "runtime/shell/projcntr.h"
#include "runtime/shell/project.h"
#include "runtime/shell/projopen.h"
#include "runtime/shell/tipsdlg.h"
#include "runtime/shell/zemdde.h"
#include "zemcore.h"

namespace cvn {

namespace {
constexpr int16_t kDataChildType = 2;
constexpr int16_t kAdlChildType = 10;
}  // namespace

namespace {

constexpr int kPathLength = 259;
constexpr int kNoPrivateDirectory = 50039;
constexpr int kNetworkCaption = 50071;
constexpr const char* kEngineTooOld =
    "Zemdra Engine is not a current version. Application will shut down.";

constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOWMAXIMIZED = 3;
constexpr int SW_SHOWDEFAULT = 10;

// The program's file without its extension, in the stored form.
std::string ProgramBasePath() {
  std::string path = zem::platform::Utf8ToCp1252(TkrApplication::ModuleFileName());
  size_t slash = path.find_last_of("/\\");
  size_t dot = path.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) path.resize(dot);
  return path;
}

}  // namespace

TBaseWindowEnvironment& BaseWindowEnvironment() {
  static TBaseWindowEnvironment environment;
  return environment;
}

// TWaitDlg

TWaitDlg::TWaitDlg(QWidget* parent, const char* caption)
    : TCenteredDlg(parent, kWaitDialog, caption, 0) {
  setModal(false);
  if (IsNullOrEmptyString(caption))
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint);  // a frame, no caption bar
}

TWaitDlg::~TWaitDlg() = default;

void TWaitDlg::SetupWindow() {
  TCenteredDlg::SetupWindow();
}

void TWaitDlg::SetText(const char* text) {
  SetDlgItemText(200, text);
}

// TZemBaseWindow

TZemBaseWindow::TZemBaseWindow() {
  std::string program = ProgramBasePath();
  programPath_ = NewStringCopy(program.c_str());
  char bound[kPathLength + 1] = {};
  char password[kProjectPasswordLength + 1] = {};
  int32_t code = 0;
  GetBoundProject(programPath_, bound, kPathLength, password, code);
  volatile char* p = password;
  for (size_t i = 0; i < sizeof password; ++i) p[i] = 0;
  SetBoundProjectPath(bound);
  // The desktop's log-out ends the session.
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    connect(app, &QGuiApplication::commitDataRequest, this,
            [this](QSessionManager&) { EvEndSession(true); });
}

TZemBaseWindow::~TZemBaseWindow() {
  if (waitDlg_) delete waitDlg_.data();
  CleanupWindow();
  // The windows go before the project whose tables they show.
  for (QMdiSubWindow* window : subWindowList()) delete window;
  if (controller_) {
    controller_->Close();
    delete controller_;
    controller_ = nullptr;
  }
  DeleteStringArray(boundPath_);
  DeleteStringArray(programPath_);
}

void TZemBaseWindow::SetBoundProjectPath(const char* path) {
  if (IsNullOrEmptyString(path)) {
    ReplaceNewString(&boundPath_, nullptr);
    return;
  }
  // Relative to the program's own directory.
  std::string module = zem::platform::Utf8ToCp1252(TkrApplication::ModuleFileName());
  char absolute[kPathLength + 1] = {};
  if (MakeAbsolutePath(absolute, path, module.c_str(), kPathLength) == 0)
    ReplaceNewString(&boundPath_, absolute);
  else
    ReplaceNewString(&boundPath_, path);
}

zem::ui::MdiFrame* TZemBaseWindow::Frame() const {
  for (QWidget* w = parentWidget(); w; w = w->parentWidget())
    if (auto* frame = dynamic_cast<zem::ui::MdiFrame*>(w)) return frame;
  return nullptr;
}

TZemProjectController* TZemBaseWindow::GetController() const {
  return controller_;
}

void TZemBaseWindow::CreateController() {
  if (controller_) AssertionFailed("UserController == 0", "zembasew", 226);
  controller_ = new TUserController();
}

void TZemBaseWindow::LoadSettings() {
  TSettings settings;
  QSize screen = zem::ui::ScreenSize();
  cvn::LoadSettings(settings, programPath_, screen.width(), screen.height());
  if (controller_) controller_->Settings = settings.Controller;
  Settings = settings.Window;
}

void TZemBaseWindow::SaveSettings() {
  TSettings settings;
  if (controller_) settings.Controller = controller_->Settings;
  settings.Window = Settings;
  cvn::SaveSettings(settings, programPath_);
}

void TZemBaseWindow::RegisterWindowTemplates() {
  zem::ui::ResourceModule& module = zem::ui::ProgramResources();
  AddBaseWindowResources(module);
  std::string dataLayout = TkrString(50066).c_str();
  std::string previewLayout = TkrString(50068).c_str();
  Templates().Insert(
      new TWndTemplate(kNoChildWindowType, 21016, 1, 25009, 22014, dataLayout.c_str()));
  Templates().Insert(new TWndTemplate(kDataChildType, 21018, 6, 25009, 24016, dataLayout.c_str()));
  // The window of an ADL prompt is a data window: the frame shows its menu,
  // tool bar and status panes while it is active.
  Templates().Insert(new TWndTemplate(kAdlChildType, 21018, 6, 25009, 24016, dataLayout.c_str()));
  Templates().Insert(new TWndTemplate(kPictureEditorType, 21010, 4, 25005, 24014, "|"));
  Templates().Insert(new TWndTemplate(kMemoEditorType, 21015, 4, 25004, 24009, "99999:999|OVR|"));
  Templates().Insert(
      new TWndTemplate(kPrintPreviewWindowType, 21006, 0, 25008, 22006, previewLayout.c_str()));
}

void TZemBaseWindow::SetupWindow() {
  CreateController();
  LoadSettings();
  TkrMdiClient::SetupWindow();

  zem::ui::MdiFrame* frame = Frame();
  WindowPlacement& placement = Settings.Placement;
  if (frame) {
    if (placement.Width > 0 && placement.Height > 0) {
      frame->move(placement.X, placement.Y);
      frame->resize(placement.Width, placement.Height);
    } else {
      QSize screen = zem::ui::ScreenSize();
      frame->move(0, 0);
      frame->resize(screen.width(), screen.height() * 9 / 10);
    }
  }
  if ((ShowCommand == SW_SHOWNORMAL || ShowCommand == SW_SHOWDEFAULT) && placement.State == 2)
    ShowCommand = SW_SHOWMAXIMIZED;
  if (frame && ShowCommand == SW_SHOWMAXIMIZED)
    frame->setWindowState(frame->windowState() | Qt::WindowMaximized);

  TBaseWindowEnvironment& environment = BaseWindowEnvironment();
  uint16_t version =
      uint16_t(environment.EngineVersion ? environment.EngineVersion() : ZemGetVersion());
  if (version < kMinimumEngineVersion) {
    std::string name;
    if (auto* app = zem::ui::Application::Instance()) name = app->Name();
    ShowMessageBox(nullptr, kEngineTooOld, name.c_str(), zem::ui::MB_ICONEXCLAMATION);
    if (environment.Exit)
      environment.Exit(1);
    else
      std::exit(1);
    return;
  }

  loginOwner_ = LoginOwner();
  ZemLogin(loginOwner_);
  loggedIn_ = true;
  InstallLockWaitMessage();
  if (TAutomationServer* server = GetAutomationServer()) server->Register();
  Timers().SetTimer(kNetworkClockTimer, kNetworkClockPeriod, [this](int id) { EvTimer(id); });
  StartDdeService();
  ApplyModemSettings();
  ShowStartLogo();

  // The rest asks the user (boxes, password prompts) and opens windows:
  // it runs once the frame is shown, not inside its showing, whose list of
  // windows still to show a box's event loop could leave behind.
  QPointer<TZemBaseWindow> self(this);
  zem::ui::PostCall(this, [self] {
    if (self) self->OpenBoundProject();
  });
}

void TZemBaseWindow::OpenBoundProject() {
  zem::ui::MdiFrame* frame = Frame();
  if (controller_->Settings.PrivateDir[0] == 0)
    ShowMessageBox(nullptr, kNoPrivateDirectory, kNetworkCaption, zem::ui::MB_ICONEXCLAMATION);

  if (IsNullOrEmptyString(boundPath_)) return;
  bool opened = OpenProject(boundPath_);
  TZemProject* project = controller_->Project;
  if (opened && project)
    for (int32_t f = 0; f < project->Count; ++f)
      if (project->FamilyAt(f)->Handle == 0) opened = false;
  if (!opened || !project) {
    // Without its project the runtime has nothing to show: the tables that
    // did open close again (its open procedure never ran, so neither does
    // its close procedure), the frame goes too, and the run ends as failed.
    setupFailed_ = true;
    controller_->Close();
    if (frame)
      zem::ui::PostCall(frame, [frame] {
        frame->close();
        QCoreApplication::exit(kExitProjectNotOpened);
      });
    return;
  }
  OpenStartWindows();
  if (frame) {
    char caption[256];
    CopyStringOrEmpty(caption, project->GetName(), 255);
    frame->SetTitle(caption);
  }
  if (!GetActiveChild()) EvChildActivated(kNoChildWindowType, frame ? frame : nullptr);
  RunProcedure("OnOpenProject");
  if (controller_->Settings.TipsAtStart) {
    QPointer<TZemBaseWindow> self(this);
    ShowStartTips(frame, controller_->Settings, [self] {
      if (self) self->SaveSettings();
    });
  }
}

int32_t TZemBaseWindow::LoginOwner() const {
  // The frame's program-wide id (its macro-object handle) when it has one;
  // else any number other than 0 that stays the same from login to logout.
  if (auto* frame = dynamic_cast<TAutomatedObject*>(Frame()))
    if (frame->Handle != 0) return frame->Handle;
  return int32_t(reinterpret_cast<uintptr_t>(this) & 0x7FFFFFFF) | 1;
}

void TZemBaseWindow::StartDdeService() {
  // The new service becomes the program's current one.
  new TZemDdeService(this, kDdeServiceName);
}

void TZemBaseWindow::CleanupWindow() {
  Timers().KillTimer(kNetworkClockTimer);
  auto* service = dynamic_cast<TZemDdeService*>(GetDdeService());
  if (service && service->GetBaseWindow() == this) DeleteDdeService();
  if (!loggedIn_) return;
  if (TAutomationServer* server = GetAutomationServer()) server->Unregister();
  RemoveLockWaitMessage();
  ZemLogout(loginOwner_);
  loggedIn_ = false;
}

bool TZemBaseWindow::OpenProject(const char* path) {
  const char* caption = "";
  if (auto* app = zem::ui::Application::Instance()) caption = app->Name().c_str();
  return cvn::OpenProject(*controller_, this, caption, path, SetUpNetwork);
}

bool TZemBaseWindow::ReopenProject() {
  const char* caption = "";
  if (auto* app = zem::ui::Application::Instance()) caption = app->Name().c_str();
  return cvn::ReopenProject(*controller_, this, caption);
}

TkrDib* TZemBaseWindow::GetAboutBitmap() {
  if (TkrDib* dib = LoadProjectBitmap("INFO.BMP")) return dib;
  return TkrMdiClient::GetAboutBitmap();
}

void TZemBaseWindow::GetVersionInfo(char* name, char* line2, char* line3, char* line4,
                                    char* description, int& version, int& revision) {
  TZemProject* project = controller_ ? controller_->Project : nullptr;
  if (!project) {
    TkrMdiClient::GetVersionInfo(name, line2, line3, line4, description, version, revision);
    return;
  }
  CopyStringOrEmpty(name, project->GetName(), 40);
  CopyStringOrEmpty(line2, project->Edition, 40);
  CopyStringOrEmpty(line3, project->Authors, 40);
  CopyStringOrEmpty(line4, project->Authors2, 40);
  CopyStringOrEmpty(description, project->Description, 255);
  version = project->VersionNumber;
  revision = project->Revision;
}

void* TZemBaseWindow::GetProjectHooksModule() {
  if (IsNullOrEmptyString(boundPath_)) return nullptr;
  char name[kPathLength + 1];
  SplitPathFileName(name, boundPath_, kPathLength);
  if (char* dot = std::strrchr(name, '.')) *dot = 0;
  if (std::strlen(name) > 7) name[7] = 0;
  std::string library = std::string(name) + "hooks.so";
  return dlopen(zem::platform::Cp1252ToUtf8(library).c_str(), RTLD_NOW | RTLD_NOLOAD);
}

// The network clock

void TZemBaseWindow::EvTimer(int id) {
  if (id != kNetworkClockTimer) return;
  ++ticks_;
  int16_t takt = controller_ ? controller_->Settings.Takt : 1;
  if (ticks_ >= takt) {
    RefreshModifiedWindows();
    ticks_ = 0;
  }
}

void TZemBaseWindow::RefreshModifiedWindows() {
  ZemRegisterModifications();
  for (QMdiSubWindow* window : subWindowList()) {
    auto* child = dynamic_cast<TkrMdiChild*>(window);
    if (child && RefreshDataWindowIfModified(child)) break;
  }
}

// Closing

bool TZemBaseWindow::CanClose() {
  // While an entry runs, closing the main window (Alt+F4) acts on the
  // entry's window as its close box; a termination request ends the entry
  // through the entry's own loop first.
  if (!zem::ui::TerminationRequested() && EndRunningEntry()) return false;
  if (!CloseAllWindows()) return false;
  if (controller_ && controller_->Project) {
    RunProcedure("OnCloseProject");
    controller_->Close();
  }
  if (zem::ui::MdiFrame* frame = Frame()) {
    QRect geometry = frame->geometry();
    WindowPlacement& placement = Settings.Placement;
    QPoint origin = frame->pos();
    placement.X = origin.x();
    placement.Y = origin.y();
    placement.Width = geometry.width();
    placement.Height = geometry.height();
    placement.State = frame->isMaximized() ? 2 : 0;
  }
  SaveSettings();
  return true;
}

void TZemBaseWindow::OnEndSession() {
  // The session ends: the project closes as when the user ends the program.
  if (controller_ && controller_->Project) {
    if (CloseAllWindows()) {
      RunProcedure("OnCloseProject");
      controller_->Close();
    }
  }
}

void TZemBaseWindow::EvEndSession(bool ending) {
  if (ending) OnEndSession();
}

bool TZemBaseWindow::CloseChildren() {
  for (QMdiSubWindow* window : subWindowList()) {
    auto* child = dynamic_cast<TkrMdiChild*>(window);
    if (child && !child->CanClose()) continue;
    window->hide();
    removeSubWindow(window);
    delete window;
  }
  return true;
}

// Commands

bool TZemBaseWindow::BlockedWhileModal(int id) const {
  switch (id) {
    case CM_CASCADECHILDREN:
    case CM_TILECHILDREN:
    case CM_ARRANGEICONS:
    case CM_CLOSECHILDREN:
      return ChildrenDisabled();
    default:
      // A form, report or job of the menus would open above the entry.
      return id >= kFirstObjectCommand && id < kFirstProcedureCommand && ChildrenDisabled();
  }
}

bool TZemBaseWindow::EvCommand(int id) {
  // The windows behind a modal one stay as they are until it ends, and
  // nothing opens above it: also when the command comes past its disabled
  // menu entry (a library's menu command, a tool bar).
  if (BlockedWhileModal(id)) return true;
  switch (id) {
    case CM_REPORTFONT:
      CmReportFont();
      return true;
    case CM_PRINTEDITOR:
      CmPrintEditor();
      return true;
    case CM_EXIT:
      CmExit();
      return true;
    case CM_MEMOTABS:
      CmMemoTabs();
      return true;
    case CM_MEMOFONT:
      CmMemoFont();
      return true;
    case CM_CASCADECHILDREN:
      CascadeChildren();
      return true;
    case CM_TILECHILDREN:
      tileSubWindows();
      return true;
    case CM_ARRANGEICONS:
      ArrangeIcons();
      return true;
    case CM_CLOSECHILDREN:
      CloseChildren();
      return true;
    default:
      break;
  }
  // The project's objects and procedures chosen from the menus, when the
  // active window did not take them.
  TZemProject* project = controller_ ? controller_->Project : nullptr;
  if (project && id >= kFirstObjectCommand && id < kFirstProcedureCommand) {
    int32_t family = 0, object = 0;
    SplitObjectCommandId(id, family, object);
    OpenProjectObject(family, object);
    return true;
  }
  if (project && id >= kFirstProcedureCommand && id <= kLastProcedureCommand) {
    int32_t family = (id - kFirstProcedureCommand) / kIdsPerFamily;
    int32_t procedure = (id - kFirstProcedureCommand) % kIdsPerFamily;
    if (family >= project->Count) return false;
    TZemFamily* f = project->FamilyAt(family);
    RunModuleProcedure(f, FindObjectOfKind(f, kObjectModule, nullptr), procedure);
    return true;
  }
  return TkrMdiClient::EvCommand(id);
}

void TZemBaseWindow::EvCommandEnable(zem::ui::CommandEnabler& enabler) {
  if (BlockedWhileModal(enabler.Id())) {
    enabler.Enable(false);
    return;
  }
  switch (enabler.Id()) {
    case CM_CASCADECHILDREN:
    case CM_TILECHILDREN:
    case CM_ARRANGEICONS:
    case CM_CLOSECHILDREN:
      enabler.Enable(!subWindowList().isEmpty());
      return;
    default:
      TkrMdiClient::EvCommandEnable(enabler);
  }
}

void TZemBaseWindow::ArrangeIcons() {
  int x = 0, y = viewport()->height();
  int rowHeight = 0;
  for (QMdiSubWindow* window : subWindowList()) {
    if (!window->isMinimized()) continue;
    QSize size = window->size();
    if (x > 0 && x + size.width() > viewport()->width()) {
      x = 0;
      y -= rowHeight;
      rowHeight = 0;
    }
    rowHeight = std::max(rowHeight, size.height());
    window->move(x, y - size.height());
    x += size.width();
  }
}

namespace {

// Closes the frame once no wait runs any more (an entry's, a box's, a
// dialog's): the windows of a wait still stand on the stack until it is
// over.
void CloseWhenUnwound(QPointer<zem::ui::MdiFrame> frame) {
  zem::ui::PostCall(frame, [frame] {
    if (!frame) return;
    if (zem::ui::NestedLoop::AnyRunning() || QApplication::activeModalWidget()) {
      QTimer::singleShot(50, frame, [frame] { CloseWhenUnwound(frame); });
      return;
    }
    frame->close();
  });
}

}  // namespace

void TZemBaseWindow::CmExit() {
  zem::ui::MdiFrame* frame = Frame();
  if (!frame) return;
  // During an entry the program's end is the entry's end first, as its Ok
  // ends it (the record entered is kept); when that is refused (a record
  // that cannot be saved), the entry and the program go on.
  if (TDataFrame* running = RunningEntry()) {
    if (running->EndAdlEntry(true)) CloseWhenUnwound(frame);
    return;
  }
  frame->close();
}

void TZemBaseWindow::CmPrintEditor() {
  TkrMdiChild* active = GetActiveChild();
  if (!active) return;
  int16_t type = active->GetTypeId();
  if (type != kPictureEditorType && type != kMemoEditorType) return;
  char caption[81];
  std::string title = zem::platform::Utf8ToCp1252(active->windowTitle().toStdString());
  CopyStringOrEmpty(caption, title.c_str(), 80);
  active->Print(0, caption);
}

namespace {

// The font dialog of the window layer on a LOGFONT-like record whose height
// field holds a size; scale 10: tenths of a point, 1: points. False on
// cancel.
bool ChooseFont(QWidget* parent, zem::ui::LogFont& font, int scale) {
  QFont initial(QString::fromStdString(zem::platform::Cp1252ToUtf8(font.lfFaceName)));
  if (font.lfHeight > 0) initial.setPointSizeF(double(font.lfHeight) / scale);
  bool ok = false;
  QFont chosen = QFontDialog::getFont(&ok, initial, parent);
  if (!ok) return false;
  uint8_t pitch = font.lfPitchAndFamily;
  font = zem::ui::LogFont{};
  CopyStringOrEmpty(font.lfFaceName,
                    zem::platform::Utf8ToCp1252(chosen.family().toStdString()).c_str(), 31);
  font.lfHeight = int32_t(chosen.pointSizeF() * scale + 0.5);
  font.lfWeight = chosen.bold() ? 700 : 400;
  font.lfItalic = chosen.italic() ? 1 : 0;
  font.lfUnderline = chosen.underline() ? 1 : 0;
  font.lfStrikeOut = chosen.strikeOut() ? 1 : 0;
  font.lfPitchAndFamily = chosen.fixedPitch() ? uint8_t(pitch | 0x30) : uint8_t(pitch & ~0x30);
  return true;
}

// Dialog 12532: the memo tab width, 1 to 99.
class TMemoTabsDlg : public TCenteredDlg {
 public:
  TMemoTabsDlg(QWidget* parent, int16_t* width)
      : TCenteredDlg(parent, kMemoTabsDialog, nullptr, kMemoTabsDialog), width_(width) {
    edit_ = new TIntEdit(this, 201, 1, 99, false);
    edit_->setGeometry(MapDialogRect(80, 7, 40, 12));
  }
  void SetupWindow() override {
    TCenteredDlg::SetupWindow();
    edit_->SetValue(*width_);
  }
  bool CanClose() override { return edit_->CanClose(); }
  void CmOk() override {
    if (!CanClose()) return;
    *width_ = edit_->GetValue();
    CloseWindow(zem::ui::kIdOk);
  }

 private:
  int16_t* width_;
  TIntEdit* edit_;
};

}  // namespace

void TZemBaseWindow::CmReportFont() {
  ChooseFont(this, Settings.JobFont, 10);
}

void TZemBaseWindow::CmMemoFont() {
  if (!ChooseFont(this, Settings.MemoEditor.Font, 1)) return;
  ApplyMemoSettings();
}

void TZemBaseWindow::CmMemoTabs() {
  AddBaseWindowResources(zem::ui::ProgramResources());
  int16_t width = Settings.MemoEditor.TabWidth;
  TMemoTabsDlg dialog(this, &width);
  if (dialog.Execute() != zem::ui::kIdOk) return;
  Settings.MemoEditor.TabWidth = width;
  ApplyMemoSettings();
}

void TZemBaseWindow::ApplyMemoSettings() {
  for (QMdiSubWindow* window : subWindowList())
    if (auto* child = dynamic_cast<TkrMdiChild*>(window))
      if (child->GetTypeId() == kMemoEditorType) ApplyMemoSettings(child);
}

void TZemBaseWindow::ApplyMemoSettings(TkrMdiChild* child) {
  if (ApplyMemoEditorSettings) {
    ApplyMemoEditorSettings(child, Settings.MemoEditor);
    return;
  }
  if (auto* editor = dynamic_cast<TkrMdiTextEditor*>(child)) {
    editor->SetTabWidth(Settings.MemoEditor.TabWidth);
    if (Settings.MemoEditor.Font.lfFaceName[0]) editor->SetTextFont(Settings.MemoEditor.Font);
  }
}

}  // namespace cvn
