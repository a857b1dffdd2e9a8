// The base window: the MDI client of the runtime's main frame and the
// program's central controller. It owns the project controller and the
// settings, registers the runtime's window templates, logs in to the engine,
// opens the bound project with its start windows, runs the network clock,
// opens the project's forms in data windows (at most one per family), fills
// the data windows' menus with the family's reports, jobs, procedures and the
// table list, runs module procedures as macros, shows the wait window,
// changes the master password, and at the end closes the windows, runs
// "OnCloseProject" and saves the settings.
//
// Window types: 0 no child active, 2 data window, 8 picture-field editor,
// 9 memo editor, 10 data window of an ADL prompt, 101 print preview.
#pragma once

#include <QPointer>
#include <cstdint>
#include <functional>
#include <memory>

#include "runtime/krlib/win/krdlgs20.h"
#include "runtime/krlib/win/krwnds20.h"
#include "runtime/shell/settings.h"
#include "runtime/shell/zemdde.h"

namespace cvn {

class TAdlEntry;
class TDataDlg;
class TDataFrame;
class TDataMdiFrame;
class TDataSource;
class TkrReport;
class TUserController;
class TZemCompiler;
class TZemFamily;
class TZemObject;
class TZemProjectController;

// Window types of the editors' MDI children (the data windows' are 2 and
// 10).
inline constexpr int16_t kPictureEditorType = 8;
inline constexpr int16_t kMemoEditorType = 9;

// The timer of the network clock.
inline constexpr int kNetworkClockTimer = 1;
inline constexpr int kNetworkClockPeriod = 1000;

// The dialogs of the base window.
inline constexpr int kWaitDialog = 12002;
inline constexpr int kMemoTabsDialog = 12532;

// The lowest engine version the runtime works with.
inline constexpr uint16_t kMinimumEngineVersion = 4002;
// The exit status of a run whose bound project (or one of its tables) could
// not be opened.
inline constexpr int kExitProjectNotOpened = 2;

// Commands of the base window.
inline constexpr int CM_REPORTFONT = 12015;
inline constexpr int CM_PRINTEDITOR = 10416;
inline constexpr int CM_EXIT = 12002;
inline constexpr int CM_MEMOTABS = 11109;
// The "Fenster" menu's window commands.
inline constexpr int CM_CASCADECHILDREN = 24361;
inline constexpr int CM_TILECHILDREN = 24362;
inline constexpr int CM_ARRANGEICONS = 24364;
inline constexpr int CM_CLOSECHILDREN = 24365;
inline constexpr int CM_MEMOFONT = 11108;

// Placeholders of the menus that the base window fills.
inline constexpr int CM_TABLELIST = 10504;
inline constexpr int CM_MACROLIST = 10505;
inline constexpr int CM_REPORTLIST = 10558;

// Puts the runtime's menus, accelerator tables, tool bars and the base
// window's dialogs into the module (an existing entry of the same id is
// replaced).
void AddBaseWindowResources(zem::ui::ResourceModule& module);

// The product pictures: "INFO" of the about box and "CVNINFO" of the main
// frame's information command (unless the module holds them).
void AddProductPictures(zem::ui::ResourceModule& module);

// The inside of a data window for a form object of the project: the form
// bound to the source, its form view with the family's and the form's rights
// and the module's program, and the data window with the form's placement
// and ids. Null when the form cannot be loaded (the controller's Message says
// why); the source stays the caller's then.
TDataFrame* CreateFormDataFrame(TZemProjectController& controller, TZemFamily* family,
                                TZemObject* form, TDataSource* source);

// The modeless wait window: one text (control 200). Without a caption the
// window has no caption bar.
class TWaitDlg : public TCenteredDlg {
 public:
  TWaitDlg(QWidget* parent, const char* caption = nullptr);
  ~TWaitDlg() override;
  void SetupWindow() override;
  void SetText(const char* text);
};

// What the base window takes from outside; tests replace these.
struct TBaseWindowEnvironment {
  // ZemGetVersion.
  std::function<int16_t()> EngineVersion;
  // Ends the process (std::exit).
  std::function<void(int)> Exit;
};
TBaseWindowEnvironment& BaseWindowEnvironment();

class TZemBaseWindow : public TkrMdiClient, public TDataWindowFinder {
 public:
  // Records the program path (the program's file without extension) and
  // the bound project's path, made absolute against the program's directory.
  TZemBaseWindow();
  // Closes the project and deletes the controller.
  ~TZemBaseWindow() override;

  // ---- Set-up, about box, clock and shutdown ----
  // Shuts down every child that agrees; true.
  virtual bool CloseChildren();
  // Stops the clock, unregisters the macro commands, logs out.
  virtual void CleanupWindow();
  // Steps up to the start logo; the rest (OpenBoundProject) follows from
  // the event loop once the frame is shown.
  void SetupWindow() override;
  // The message about a missing private directory, then the bound project
  // opened with its start windows and "OnOpenProject"; without it the run
  // ends (SetupFailed).
  void OpenBoundProject();
  // "INFO.BMP" beside the bound project, else the resource "INFO".
  TkrDib* GetAboutBitmap() override;
  // The project's about-box data; without a project the client's defaults.
  void GetVersionInfo(char* name, char* line2, char* line3, char* line4, char* description,
                      int& version, int& revision) override;
  void RegisterWindowTemplates() override;
  void AdjustChildMenu(TkrMdiChild* child, zem::ui::Menu* menu, zem::ui::AccTable* accelerators,
                       TToolbar* toolbar) override;
  virtual bool ReopenProject();
  // The frame asks before the application ends: windows closed,
  // "OnCloseProject", project closed, placement and settings saved.
  virtual bool CanClose();
  virtual bool OpenProject(const char* path);
  // The desktop session ends: closes the project as CanClose does.
  virtual void OnEndSession();
  virtual void LoadSettings();
  virtual void SaveSettings();
  virtual void CreateController();

  // A tick of a timer of the base window.
  void EvTimer(int id);
  // ZemRegisterModifications, then the first data window in child order
  // whose view reports a refresh ends the walk.
  void RefreshModifiedWindows();
  void EvEndSession(bool ending);
  // The handle of a library named after the bound project (7 characters,
  // "hooks", the platform's suffix) that is loaded already; null otherwise.
  void* GetProjectHooksModule();

  // ---- Data windows and project objects ----
  // object -1: the family alone. True when a data window opened or an
  // object printed.
  virtual bool OpenProjectObject(int32_t family, int32_t object);
  virtual TkrMdiChild* OpenDataWindow(TZemFamily* family, TZemObject* form, bool force);
  virtual void OpenStartWindows();
  virtual bool CloseAllWindows();
  virtual void StoreWindowState(TkrMdiChild* child, TZemFamily* family, TZemObject* object);
  virtual bool CanCloseChild(TkrMdiChild* child);
  // typeId: 2, or 10 for the window of an ADL prompt.
  TDataMdiFrame* CreateDataWindow(TZemFamily* family, TZemObject* form, TDataSource* source,
                                  int16_t typeId = 2);
  // Runs the entry in a data window of its own; the panel's answer, -1
  // when refused (a message says why).
  int32_t RunAdlEntry(TAdlEntry* entry);
  // Accepts the entry that runs in a data window (the active window's
  // first), as that window's close box does; false when none runs.
  bool EndRunningEntry();
  // The data window in which an entry runs (the active window's first);
  // null when none runs.
  TDataFrame* RunningEntry();
  // Whether the command opens or closes windows while a modal entry keeps
  // the other windows disabled: it does nothing then (the window commands
  // and the project's objects of the menus).
  bool BlockedWhileModal(int id) const;
  // A data window (type 2 or 10) of that full object name.
  TkrMdiChild* FindDataWindow(const char* fullName) override;
  // The first child of the type (0: any type) whose name's family part is
  // the family's name.
  TkrMdiChild* FindChildOfFamily(int16_t typeId, const char* familyName);
  int EvChildQueryClose(int typeId, TkrMdiChild* child) override;
  // A child a form's window button made: created here; 1 when created.
  int EvRegisterChild(TkrMdiChild* child) override;
  bool EvCommand(int id) override;
  // The window commands are enabled while a child is open.
  void EvCommandEnable(zem::ui::CommandEnabler& enabler) override;
  // The minimised children in rows along the bottom, left to right.
  void ArrangeIcons();
  // Ends the program; while an entry runs, first the entry as its Ok does.
  void CmExit();
  void CmPrintEditor();
  void CmReportFont();
  void CmMemoFont();
  void CmMemoTabs();

  // ---- Macros, printing and dialogs ----
  // Runs the named procedure in every family whose first module lists it.
  void RunProcedure(const char* name);
  // True when the procedure ran without error.
  bool RunModuleProcedure(TZemFamily* family, TZemObject* module, int32_t index);
  void ShowWait(const char* text);
  void HideWait();
  // kind 0: the print dialog chooses the destination.
  bool PrintObject(TZemFamily* family, TZemObject* object, int16_t kind);
  TkrReport* LoadReport(const char* name, const char* path);
  void RunDatabaseJob(const char* jobPath, bool textFile, TDataSource* source, int16_t kind,
                      const char* name);
  int16_t PrintReport(TkrReport* report, TZemCompiler* compiler, int16_t kind, const char* name);
  void ChangeMasterPassword();
  // password: 41 bytes.
  bool AskNewPassword(const char* prompt, char* password, int32_t& code);
  void SaveProjectOrWarn(const char* path);

  // ---- State ----
  TZemProjectController* GetController() const;
  TWaitDlg* GetWaitWindow() const { return waitDlg_; }
  const char* ProgramPath() const { return programPath_; }
  const char* BoundProjectPath() const { return boundPath_; }
  void SetBoundProjectPath(const char* path);
  bool IsClosing() const { return closing_ != 0; }
  // The frame this client belongs to (null before it has one).
  zem::ui::MdiFrame* Frame() const;
  // Set-up found no usable bound project: it closes the project and the
  // frame, and the run ends with kExitProjectNotOpened.
  bool SetupFailed() const { return setupFailed_; }
  // The clock's ticks since the last look for other stations' changes.
  int16_t ClockTicks() const { return ticks_; }

  // The base window's settings (the placement among them).
  TBaseWindowSettings Settings;
  // The application's show command (SW_SHOWNORMAL, SW_SHOWDEFAULT,
  // SW_SHOWMAXIMIZED, SW_SHOWMINIMIZED ...).
  int ShowCommand = 1;
  // Hands an open memo editor the memo tab width and font; while empty, the
  // editor takes them itself (SetTabWidth, SetTextFont).
  std::function<void(TkrMdiChild*, const EditorSettings&)> ApplyMemoEditorSettings;
  // The frame's network set-up dialog on the controller's settings (stored
  // on OK: true), offered by the box of a table that another program holds;
  // none by default.
  std::function<bool()> SetUpNetwork;

 protected:
  // The DDE service "CVN", whose topics are the open data windows; it ends
  // at the clean-up.
  virtual void StartDdeService();
  // The modem gets the port and dialling mode of the settings, and the
  // ports their devices.
  virtual void ApplyModemSettings();
  // "LOGO.BMP" beside the bound project, shown for 3000 ms when it loads.
  virtual void ShowStartLogo();

 private:
  int32_t LoginOwner() const;
  // Every open memo editor, or one, gets the memo settings.
  void ApplyMemoSettings();
  void ApplyMemoSettings(TkrMdiChild* child);
  // The view of a data window refreshes when its table changed; true when
  // it did.
  bool RefreshDataWindowIfModified(TkrMdiChild* child);
  // The view of the active child when it is a data window; null otherwise.
  TDataDlg* ActiveDataWindowView() const;
  // A picture file in the bound project's directory (found in any letter
  // case); null when there is none or it cannot be read.
  TkrDib* LoadProjectBitmap(const char* fileName) const;

  char* programPath_ = nullptr;
  char* boundPath_ = nullptr;
  uint8_t closing_ = 0;
  QPointer<TWaitDlg> waitDlg_;
  TUserController* controller_ = nullptr;
  bool loggedIn_ = false;
  int32_t loginOwner_ = 0;
  bool setupFailed_ = false;
  int16_t ticks_ = 0;
};

}  // namespace cvn
