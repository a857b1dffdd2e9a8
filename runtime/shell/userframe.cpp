#include "runtime/shell/userframe.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/ui/messagebox.h"
#include "runtime/data/datasrc.h"
#include "runtime/data/win/datadlg.h"
#include "runtime/data/win/datafram.h"
#include "runtime/data/win/datamdi.h"
#include "runtime/krlib/krstring.h"
#include "runtime/krlib/win/krapp.h"
#include "runtime/shell/projcntr.h"
#include "runtime/shell/project.h"
#include "runtime/shell/zembasew.h"
#include "runtime/shell/zemdlgs.h"
#include "runtime/tools/exprerrdlg.h"
#include "zemcore.h"

namespace cvn {

namespace {

constexpr int kRunMacroCaption = 50050;
constexpr int kMacroTooDeep = 50095;
constexpr int kExecuteSuffixLength = 10;
constexpr int kTokenLength = 256;
constexpr int kMacroResultLength = 20;
constexpr int kProgramPathLength = 260;

size_t ThreadFreeStack() {
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return SIZE_MAX;
  void* base = nullptr;
  size_t size = 0;
  int got = pthread_attr_getstack(&attributes, &base, &size);
  pthread_attr_destroy(&attributes);
  if (got != 0 || !base) return SIZE_MAX;
  // The stack grows down towards its base.
  char here = 0;
  auto top = reinterpret_cast<uintptr_t>(&here);
  auto low = reinterpret_cast<uintptr_t>(base);
  if (top < low || top > low + size) return SIZE_MAX;
  return size_t(top - low);
}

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
}

TUserFrame::~TUserFrame() = default;

TZemBaseWindow* TUserFrame::GetBaseWindow() const {
  return dynamic_cast<TZemBaseWindow*>(Client());
}

// Commands

bool TUserFrame::EvCommand(int id) {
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
    if (TZemBaseWindow* base = GetBaseWindow()) base->OpenProjectObject(family, object);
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
    enabler.Enable(true);
    return;
  }
  // The printer set-up dialog comes with its own unit.
  if (id == CM_PRINTERSETUP) {
    enabler.Enable(false);
    return;
  }
  TkrMdiFrame::EvCommandEnable(enabler);
}

int TUserFrame::GetHintText(int id, char* buffer, int length, int kind) {
  int n = TkrMdiFrame::GetHintText(id, buffer, length, kind);
  if (n == 0 && kind == kHintToolTip) n = TkrMdiFrame::GetHintText(id, buffer, length, kHintStatus);
  if (n == 0 && id >= kFirstObjectCommand && id <= kLastProcedureCommand && buffer && length > 0) {
    TZemBaseWindow* base = GetBaseWindow();
    TZemProjectController* controller = base ? base->GetController() : nullptr;
    TZemProject* project = controller ? controller->Project : nullptr;
    if (!project) return 0;
    char hint[256] = {};
    if (id >= kFirstProcedureCommand) {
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
      CopyStringOrEmpty(hint, f->ObjectAt(object)->GetName(), 255 - kExecuteSuffixLength);
      AppendStringBounded(hint, " ausf\xFChren", 255);
    }
    if (!hint[0]) return 0;
    BlanksForUnderscores(hint);
    CopyStringOrEmpty(buffer, hint, length - 1);
    n = int(std::strlen(buffer)) + 1;
  }
  if (n > 0) BlanksForUnderscores(buffer);
  return n;
}

void TUserFrame::CmUserSettings() {}

void TUserFrame::CmNetworkSetup() {}

void TUserFrame::CmHelpContents() {
  if (TkrMdiClient* client = GetClient()) client->CallHelp(HELP_CONTENTS, 0);
}

void TUserFrame::CmHelpContext() {
  if (TkrMdiClient* client = GetClient()) client->CallHelp(HELP_CONTEXT, uint32_t(GetHelpContext()));
}

// Macros

TDataDlg* TUserFrame::GetCurrentView() const {
  if (popupForm_) return popupForm_.data();
  TkrMdiClient* client = GetClient();
  TDataFrame* window = DataWindowOf(client ? client->GetActiveChild() : nullptr);
  return window ? window->GetRecordView() : nullptr;
}

TDataDlg* TUserFrame::GetPopupForm() const {
  return popupForm_.data();
}

void TUserFrame::SetPopupForm(TDataDlg* view) {
  popupForm_ = view;
}

int16_t TUserFrame::Invoke(int16_t group, int16_t id, ZemArgEntry* args) {
  TZemBaseWindow* base = GetBaseWindow();
  if (TZemProjectController* controller = base ? base->GetController() : nullptr) {
    int16_t answer = controller->Invoke(group, id, args);
    if (answer != -3) return answer;
  }
  if (group == kFrameCommandGroup) {
    int16_t answer = InvokeFrameCommand(id, args);
    if (answer != -3) return answer;
  }
  if (popupForm_) return InvokeViewCommand(popupForm_.data(), group, id, args);
  TkrMdiClient* client = GetClient();
  if (TDataFrame* window = DataWindowOf(client ? client->GetActiveChild() : nullptr))
    return window->Invoke(group, id, args);
  return -3;
}

int16_t TUserFrame::InvokeViewCommand(TDataDlg*, int16_t, int16_t, ZemArgEntry*) {
  // The record view's own commands come with its command table.
  return -3;
}

int32_t TUserFrame::RunMacroText(int flags, TRunMacroRecord& request) {
  int32_t code = 0;
  TDataDlg* view = request.Sender ? dynamic_cast<TDataDlg*>(request.Sender) : nullptr;
  if (!view) view = GetCurrentView();
  if (FreeStack() < kMacroStackReserve) {
    ShowMessageBox(nullptr, kMacroTooDeep, kRunMacroCaption, zem::ui::MB_ICONEXCLAMATION);
  } else if (view) {
    bool loaded = false;
    if (flags & kMacroLoadProgram) {
      char program[kProgramPathLength + 1] = {};
      view->GetProgramFile(program, kProgramPathLength);
      if (program[0]) {
        code = ZemLoadProgram(program);
        if (code != 0) {
          char caption[300];
          std::snprintf(caption, sizeof caption, "%s (%d)", TkrString(kRunMacroCaption).c_str(),
                        int(code));
          ShowEngineError(this, caption);
        } else {
          loaded = true;
        }
      }
    }
    if (code == 0) {
      TDataSource* source = view->GetDataSource();
      uint8_t tokens[kTokenLength] = {};
      code = source ? source->Tokenize(tokens, request.Text ? request.Text : "") : -1;
      if (code == 0) {
        view->RestoreTables();
        char result[kMacroResultLength + 1] = {};
        code = ZemExecMacro(source->GetTableHandle(), result, tokens, kMacroResultLength, 0);
        if (TZemBaseWindow* base = GetBaseWindow()) base->HideWait();
      }
      if (loaded) ZemUnloadProgram();
      if (code != 0) ShowEngineError(this, TkrString(kRunMacroCaption).c_str());
    }
  }
  if ((flags & kMacroFreeText) && request.Text) {
    delete[] request.Text;
    request.Text = nullptr;
  }
  return code;
}

int32_t TUserFrame::EvRunMacro(int mode, TRunMacroRecord& record) {
  int32_t code = RunMacroText(mode, record);
  if (code != 0) ShowMacroError();
  return code;
}

void TUserFrame::ShowMacroError() {
  TZemExprErrDlg(this).Execute();
}

int32_t TUserFrame::EvRunAdlEntry(TAdlEntry* entry) {
  return RunAdlEntryRequest(entry);
}

int32_t TUserFrame::RunAdlEntryRequest(TAdlEntry*) {
  // Refused until the base window runs ADL entries.
  return -1;
}

}  // namespace cvn
