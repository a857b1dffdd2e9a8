// The base window's macros and dialogs: procedures of the project's program
// modules run as macros, the wait window of the macro commands ShowWait and
// HideWait, and the change of the project's master password.
#include <cstring>
#include <string>

#include "platform/ui/messagebox.h"
#include "runtime/datawin/datadlg.h"
#include "runtime/datawin/exprerrdlg.h"
#include "runtime/krlib/krstring.h"
#include "runtime/krlib/win/krapp.h"
#include "runtime/krlib/win/zemdlgs.h"
#include "runtime/shell/projcntr.h"
#include "runtime/shell/project.h"
#include "runtime/shell/projopen.h"
#include "runtime/shell/zembasew.h"
#include "zemcore.h"

namespace cvn {

namespace {

constexpr int kPathLength = 259;
constexpr int kRunMacroCaption = 50050;
constexpr int kMasterPasswordPrompt = 53204;
constexpr int kMasterPasswordRemoved = 50052;
constexpr int kMasterPasswordChanged = 50055;
constexpr int kMasterPasswordCaption = 50053;
constexpr int kRepeatPassword = 50054;
constexpr int kPasswordsDiffer = 50046;
constexpr int kCodeNeedsPassword = 50081;
constexpr int kSaveSettingsCaption = 50047;
constexpr int kTokenLength = 256;
constexpr int kResultLength = 255;

// Writes through a volatile pointer so that the compiler keeps the stores; a plain memset on a
// buffer that is about to go out of scope may be dropped.
void Wipe(char* data, size_t n) {
  volatile char* p = data;
  while (n--) *p++ = 0;
}

// Null when there is no application object or it has no main window; ShowWait and HideWait then
// fall back to Frame().
QWidget* MainWindow() {
  auto* app = zem::ui::Application::Instance();
  return app ? app->MainWindow() : nullptr;
}

}  // namespace

// The loop does not stop at the first match: if two families' modules both have a procedure of
// this name, both run, in family order. A failed run does not end the loop either.
void TZemBaseWindow::RunProcedure(const char* name) {
  TZemProject* project = controller_ ? controller_->Project : nullptr;
  if (!project || IsNullOrEmptyString(name)) return;
  for (int32_t f = 0; f < project->Count; ++f) {
    TZemFamily* family = project->FamilyAt(f);
    auto* module = static_cast<TModuleObject*>(FindObjectOfKind(family, kObjectModule, nullptr));
    if (!module) continue;
    int32_t index = module->Procedures.Find(name);
    if (index >= 0) RunModuleProcedure(family, module, index);
  }
}

// Returns true only if loading, tokenizing and executing all gave 0. A failure in one of these
// steps has already been shown to the user on return, while unusable arguments return false
// silently.
bool TZemBaseWindow::RunModuleProcedure(TZemFamily* family, TZemObject* object, int32_t index) {
  if (!family || !object || object->Kind != kObjectModule) return false;
  auto* module = static_cast<TModuleObject*>(object);
  if (index < 0 || index >= module->Procedures.Count) return false;
  char procedure[256];
  CopyStringOrEmpty(procedure, module->Procedures.ItemAt(index), 255);

  WaitCursor wait;
  char program[kPathLength + 1];
  GetCompiledProgramPath(module, program, kPathLength);
  if (ZemLoadProgram(program) != 0) {
    wait.Restore();
    ShowFileError(this, -1, "Modul", program);
    return false;
  }
  // With an active data window the macro runs on cursor 0. Otherwise a cursor is created from the
  // family's handle, and a result of 0 or less is turned into 0, so the run goes on without a
  // cursor of its own.
  bool dataWindow = ActiveDataWindowView() != nullptr;
  int8_t cursor = 0;
  bool ownCursor = false;
  if (!dataWindow) {
    cursor = ZemTableCreate(int8_t(family->Handle));
    ownCursor = cursor > 0;
    if (!ownCursor) cursor = 0;
  }
  uint8_t tokens[kTokenLength] = {};
  int16_t result = ZemTokenize(cursor, tokens, procedure);
  // Ends the wait cursor early; left to its scope, it would last through the macro and the error
  // dialog.
  wait.Restore();
  if (result == 0) {
    if (TDataDlg* view = ActiveDataWindowView()) view->RestoreTables();
    char text[kResultLength + 1] = {};
    result = ZemExecMacro(cursor, text, tokens, kResultLength, 0);
    // A macro may end or fail after ShowWait without its HideWait, which would leave the main
    // window disabled. Without an open wait window this does nothing.
    HideWait();
  }
  if (ownCursor) ZemTableDelete(cursor);
  if (result != 0) {
    TZemExprErrDlg dialog(this, TkrString(kRunMacroCaption).c_str());
    dialog.Execute();
  }
  ZemUnloadProgram();
  return result == 0;
}

// Only the first call disables the main window and creates the dialog; later calls just change the
// text. Calls are not counted, so one HideWait ends them all.
void TZemBaseWindow::ShowWait(const char* text) {
  if (!waitDlg_) {
    QWidget* main = MainWindow();
    if (!main) main = Frame();
    if (main) zem::ui::EnableWindow(main, false);
    waitDlg_ = new TWaitDlg(main);
    waitDlg_->Create();
    waitDlg_->repaint();
  }
  waitDlg_->SetText(text);
}

void TZemBaseWindow::HideWait() {
  if (!waitDlg_) return;
  QWidget* main = MainWindow();
  if (!main) main = Frame();
  if (main) zem::ui::EnableWindow(main, true);
  TWaitDlg* dialog = waitDlg_;
  // Cleared at once because deleteLater defers the deletion: a ShowWait before then builds a new
  // dialog instead of using the dying one.
  waitDlg_ = nullptr;
  dialog->hide();
  dialog->deleteLater();
}

// Asks until two entries agree or the user cancels. Cancelling returns false and leaves password
// and code untouched; an empty password with code 0 returns true and stands for removal. The
// password buffer needs kProjectPasswordLength + 1 bytes.
bool TZemBaseWindow::AskNewPassword(const char* prompt, char* password, int32_t& code) {
  for (;;) {
    char first[kProjectPasswordLength + 1] = {};
    int32_t firstCode = 0;
    if (!AskPasswordAndCode(this, prompt, first, kProjectPasswordLength, &firstCode)) return false;
    if (first[0] == 0) {
      if (firstCode == 0) {
        password[0] = 0;
        code = 0;
        return true;
      }
      ShowMessageBox(nullptr, kCodeNeedsPassword, kMasterPasswordCaption,
                     zem::ui::MB_ICONEXCLAMATION);
      continue;
    }
    char second[kProjectPasswordLength + 1] = {};
    int32_t secondCode = 0;
    bool repeated = AskPasswordAndCode(this, TkrString(kRepeatPassword).c_str(), second,
                                       kProjectPasswordLength, &secondCode);
    if (!repeated) {
      Wipe(first, sizeof first);
      return false;
    }
    // Case is ignored but the code must match: "abc" with 5, then "ABC" with 5, is accepted and
    // stored as "abc"; a second code of 6 starts over.
    bool same = StringsEqualNoCase(first, second) && firstCode == secondCode;
    if (same) {
      CopyStringOrEmpty(password, first, kProjectPasswordLength);
      code = firstCode;
    }
    Wipe(first, sizeof first);
    Wipe(second, sizeof second);
    if (same) return true;
    ShowMessageBox(nullptr, kPasswordsDiffer, kMasterPasswordCaption, zem::ui::MB_ICONEXCLAMATION);
  }
}

void TZemBaseWindow::ChangeMasterPassword() {
  TZemProject* project = controller_ ? controller_->Project : nullptr;
  if (!project) return;
  char password[kProjectPasswordLength + 1] = {};
  int32_t code = 0;
  if (!AskNewPassword(TkrString(kMasterPasswordPrompt).c_str(), password, code)) return;
  // Chosen before Wipe, which zeroes password[0] and would make each change look like a removal.
  int message = password[0] ? kMasterPasswordChanged : kMasterPasswordRemoved;
  SetMasterPassword(project, password, password[0] ? code : 0);
  Wipe(password, sizeof password);
  SaveProjectOrWarn(nullptr);
  ShowMessageBox(nullptr, message, kMasterPasswordCaption, zem::ui::MB_ICONINFORMATION);
}

void TZemBaseWindow::SaveProjectOrWarn(const char* path) {
  if (!controller_) return;
  // Only a negative result counts as failure; the text shown is the one the controller holds in
  // Message.
  if (controller_->Save(path) < 0)
    ShowMessageBox(nullptr, controller_->Message.c_str(), kSaveSettingsCaption,
                   zem::ui::MB_ICONEXCLAMATION);
}

}  // namespace cvn
