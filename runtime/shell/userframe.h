// The runtime's main window: the MDI frame around the base window and the
// first macro object of the automation server (handle 10000). It routes the
// menu commands of the project's objects and procedures, shows their hints,
// answers the settings and help commands, runs the macro texts that record
// views and form controls send it (UM_RUN_MACRO) and their ADL entries
// (UM_RUN_ADL_ENTRY), and dispatches every macro call in a fixed order:
// project controller, the frame's own commands, the running popup form, the
// active data window.
#pragma once

#include <QPointer>
#include <cstdint>
#include <memory>

#include "runtime/datawin/viewreq.h"
#include "runtime/krlib/automation.h"
#include "runtime/krlib/win/krwnds20.h"

namespace cvn {

class TAdlEntry;
class TDataDlg;
class TMediaPlayer;
class TZemBaseWindow;

// What the frame's own macro commands keep between calls (the media player,
// the report that OpenReport prepared).
class TkrReport;
struct TFrameMacroState;
struct TFrameMacroStateDeleter {
  void operator()(TFrameMacroState* state) const;
};

// The macro-object handle of the view's grid control of that name; 0 when
// the view has no such control or it is no grid.
int32_t GridHandle(TDataDlg* view, const char* name);

// The frame's commands.
inline constexpr int CM_USERSETTINGS = 12001;
inline constexpr int CM_PRINTERSETUP = 12008;
inline constexpr int CM_NETWORKSETUP = 12009;
inline constexpr int CM_HELPUSING = 12010;
inline constexpr int CM_ABOUT = 12011;
inline constexpr int CM_PRODUCTINFO = 12012;
inline constexpr int CM_HELPCONTENTS = 12013;
inline constexpr int CM_HELPCONTEXT = 12014;
// Menu entries of the "Fenster" menu that the runtime gives no window (the
// table structure, the links): shown disabled.
inline constexpr int CM_TABLESTRUCTURE = 12000;
inline constexpr int CM_LINKS = 12006;

// The frame's dialogs.
inline constexpr int kUserSettingsDialog = 12004;
inline constexpr int kNetworkDialog = 12001;

// Hint kinds of GetHintText.
inline constexpr int kHintStatus = 1;
inline constexpr int kHintToolTip = 2;

// The group of the frame's own macro commands.
inline constexpr int16_t kFrameCommandGroup = 230;

// A macro must leave this much stack to run another one.
inline constexpr size_t kMacroStackReserve = 20000;

class TUserFrame : public TkrMdiFrame, public TAutomatedObject, public TViewRequestHandler {
 public:
  // The frame takes the client (the base window); it registers with the
  // automation server as the first object.
  TUserFrame(const char* title, int menuId, TZemBaseWindow* client);
  ~TUserFrame() override;

  TZemBaseWindow* GetBaseWindow() const;
  // The base window agrees (its windows closed, "OnCloseProject" run, the
  // settings saved).
  bool CanClose() override;

  // ---- Commands ----
  // 55000-59999 to the active child, 50000-54999 to the base window's
  // opening of project objects, the frame's commands; the rest as the
  // decorated frame routes it.
  bool EvCommand(int id) override;
  void EvCommandEnable(zem::ui::CommandEnabler& enabler) override;
  // The keys of the frame's accelerator table (the active window type's)
  // become its commands; none while ExecDialog's popup form runs.
  bool PreProcessKey(const QKeyEvent& event) override;
  // The decorated frame's hint, a tool tip asked as a status hint, then the
  // names of project objects (" ausführen") and procedures; underscores
  // become blanks. The hint's length + 1, 0 when there is none.
  int GetHintText(int id, char* buffer, int length, int kind) override;

  void CmUserSettings();
  void CmNetworkSetup();
  // The network set-up dialog on the controller's settings, stored on OK
  // (true then).
  bool RunNetworkDialog();
  void CmHelpContents();
  void CmHelpContext();

  // ---- Macros ----
  // Project controller, the frame's own commands (group 230), the popup
  // form's record view, then the data window of the record view that the
  // running macro text belongs to (a DDE client's text runs for its topic's
  // window), else the active data window; -3 when none handles it.
  int16_t Invoke(int16_t group, int16_t id, ZemArgEntry* args) override;
  // The popup form's view when one runs, else the active data window's
  // record view; null when there is neither.
  TDataDlg* GetCurrentView() const;
  // The view that ExecDialog runs (null: none).
  TDataDlg* GetPopupForm() const;
  void SetPopupForm(TDataDlg* view);

  // Runs a macro text for a record view (flags: kMacroLoadProgram,
  // kMacroFreeText); the engine's code, 0 for success.
  int32_t RunMacroText(int flags, TRunMacroRecord& request);
  // UM_RUN_MACRO: RunMacroText; a non-zero code also opens the expression
  // error dialog on the frame.
  int32_t EvRunMacro(int mode, TRunMacroRecord& record) override;
  // UM_RUN_ADL_ENTRY: the base window runs the entry.
  int32_t EvRunAdlEntry(TAdlEntry* entry) override;

  // The free stack of the running thread in bytes (tests replace it).
  static size_t (*FreeStack)();

  // ---- The frame's own macro commands ----
  // The media player of PlayMedia, PauseMedia and StopMedia.
  TMediaPlayer& GetMediaPlayer();
  // A report prepared by OpenReport waits for PrintDocument.
  bool HasOpenReport() const;
  // The report OpenReport keeps until PrintDocument; null for none.
  const TkrReport* GetOpenReport() const;
  // The product picture "CVNINFO" in a start logo that closes after
  // kProductInfoTime ms.
  void ShowProductInfo();
  static constexpr int32_t kProductInfoTime = 10000;

 protected:
  // Step 2 of Invoke: the frame's own commands of group 230; -3 for an id
  // the frame does not carry out.
  virtual int16_t InvokeFrameCommand(int16_t id, ZemArgEntry* args);
  // Parts of the frame's own commands; answers as InvokeFrameCommand gives
  // them, results of the dialogs as the command's result.
  void SetPrinter(const char* name, int16_t orientation, int16_t paper, int16_t width,
                  int16_t height, int16_t copies);
  void SendKeys(const char* keys);
  int16_t ExecDialog(const char* name, int32_t record, ZemArgEntry* args);
  int16_t OpenForm(const char* name, bool newWindow, ZemArgEntry* args);
  int32_t FindDataWnd(const char* windowName, const char* gridName);
  int16_t OpenReport(const char* name);
  int16_t PrintDocument(int16_t destination);
  int32_t ShowMacroMessage(const char* text, const char* caption, int16_t buttons);
  int32_t ChooseFile(const char* title, const char* filter);
  int32_t ChooseFolder(const char* title);
  int32_t ChoosePicture(const char* caption, int32_t types);
  int32_t InputText(const char* prompt, const char* caption, int32_t options);
  // DdeInitiate, DdeExecute, DdePoke, DdeTerminate, DdeRequest.
  int16_t InvokeDdeCommand(int16_t id, ZemArgEntry* args);
  // Steps 3 and 4 of Invoke: a record view answers a call.
  virtual int16_t InvokeViewCommand(TDataDlg* view, int16_t group, int16_t id, ZemArgEntry* args);
  // The ADL entry's run for EvRunAdlEntry; -1 refuses it.
  virtual int32_t RunAdlEntryRequest(TAdlEntry* entry);
  // The expression error dialog after a failed macro text.
  virtual void ShowMacroError();

 private:
  TFrameMacroState& MacroState();

  QPointer<TDataDlg> popupForm_;
  // The record view a macro text runs for, while it runs.
  QPointer<TDataDlg> macroView_;
  std::unique_ptr<TFrameMacroState, TFrameMacroStateDeleter> macroState_;
  bool acceleratorsOff_ = false;
};

}  // namespace cvn
