// The data window's macro methods (class 230) and the macro text that DDE
// clients send to its topic. The record view answers first; the window's
// own commands search, delete, replace, switch views and pages and ask for
// its mode and name. "Restore" after a command brings the engine's
// relations back to the window's cursor.
#include <algorithm>
#include <cstring>

#include "runtime/datawin/datafram.h"
#include "runtime/datawin/viewreq.h"
#include "runtime/krlib/macroargs.h"

namespace cvn {

namespace {

enum : int16_t {
  kBySelection = 9,
  kAppendLinkedRecs = 16,
  kAppendRec = 17,
  kAppendRecs = 18,
  kMarkRecs = 19,
  kChooseRec = 20,
  kEditRec = 21,
  kEditRecs = 22,
  kViewLinkedRecs = 34,
  kViewRec = 36,
  kViewRecs = 37,
  kExecModal = 68,
  kAppendLinkedRec = 88,
  kGetMode = 23,
  kGetView = 24,
  kSetView = 30,
  kViewPage = 35,
  kViewFirstPage = 39,
  kViewLastPage = 40,
  kModifyRecords = 42,
  kDeleteRecord = 43,
  kReplaceFields = 46,
  kDeleteStars = 48,
  kAppendNewRecords = 54,
  kFind = 55,
  kViewNextPage = 58,
  kFindNext = 59,
  kViewPrevPage = 60,
  kActivate = 71,
  kImportRecords = 76,
  kGetCompleteName = 79,
};

// The modal execution that a command runs; -1 for the other commands.
int16_t ModalRequestOf(int16_t id) {
  switch (id) {
    case kChooseRec:
      return mrChoose;
    case kMarkRecs:
      return mrMark;
    case kAppendRec:
      return mrAppendOne;
    case kAppendRecs:
      return mrAppend;
    case kEditRec:
      return mrEditOne;
    case kEditRecs:
      return mrEdit;
    case kViewRec:
      return mrViewOne;
    case kViewRecs:
      return mrView;
    default:
      return -1;
  }
}

}  // namespace

int16_t TDataFrame::Invoke(int16_t group, int16_t id, ZemArgEntry* args) {
  if (!view_) return -3;
  int16_t answer = view_->InvokeCommand(group, id, args);
  if (answer != -3) return answer;
  if (group != kDataFrameClass) return -3;

  auto restore = [this] { ZemTableRestore(source_->GetTableHandle()); };
  // The modal executions answer the entry's result; a view that is modal
  // already refuses (-2).
  auto modal = [&](int16_t request) -> int16_t {
    int32_t result = RunModalExecution(request, MacroArgText(args, 0));
    if (result == -2) return -2;
    SetMacroNumberResult(args, result);
    return 0;
  };
  if (int16_t request = ModalRequestOf(id); request >= 0) return modal(request);
  switch (id) {
    case kExecModal:
      return modal(MacroArgInt(args, 1) < 0 ? mrRunNoPanel : mrRun);
    case kAppendLinkedRecs:
      AppendLinkedRecords(MacroArgText(args, 0), MacroArgText(args, 1), MacroArgText(args, 2),
                          true);
      return 0;
    case kAppendLinkedRec:
      SetMacroNumberResult(args, AppendLinkedRecords(MacroArgText(args, 0), MacroArgText(args, 1),
                                                     MacroArgText(args, 2), false));
      return 0;
    case kViewLinkedRecs:
      ViewLinkedRecords(MacroArgText(args, 0), int16_t(MacroArgInt(args, 1)), MacroArgText(args, 2),
                        MacroArgText(args, 3));
      return 0;
    case kBySelection: {
      int32_t found = SearchByCondition(MacroArgText(args, 0), int16_t(MacroArgInt(args, 1)),
                                        int16_t(MacroArgInt(args, 2)));
      if (found < 0) {
        SetMacroNumberResult(args, 0);
        return -4;
      }
      restore();
      SetMacroNumberResult(args, found);
      return 0;
    }
    case kGetMode: {
      int32_t state = source_->GetState();
      if (state == kStateBrowse && view_->EditMode) state = kStateEdit;
      SetMacroNumberResult(args, state);
      return 0;
    }
    case kGetView:
      SetMacroNumberResult(args, GetView());
      return 0;
    case kSetView:
      SetView(int16_t(MacroArgInt(args, 0)));
      return 0;
    case kViewPage: {
      int32_t page = MacroArgInt(args, 0);
      if (page >= 1)
        ShowPage(int16_t(std::min<int32_t>(page - 1, INT16_MAX)));
      else if (page >= -4 && page <= -1)
        ShowPage(int16_t(page));
      SetMacroNumberResult(args, view_->CurrentPageIndex + 1);
      return 0;
    }
    case kViewFirstPage:
      ShowPage(-4);
      return 0;
    case kViewLastPage:
      ShowPage(-1);
      return 0;
    case kViewNextPage:
      ShowPage(-2);
      return 0;
    case kViewPrevPage:
      ShowPage(-3);
      return 0;
    case kModifyRecords:
      EvCommand(CM_EDITRECORDS);
      return 0;
    case kDeleteRecord:
      view_->DeleteRecord(MacroArgInt(args, 0) == 0);
      restore();
      return 0;
    case kReplaceFields:
      ReplaceRecords(MacroArgText(args, 0), MacroArgText(args, 1), false);
      restore();
      return 0;
    case kDeleteStars:
      // Any second parameter turns transaction mode on, whatever its value.
      // The engine hands one left out of macro text as 0, so DeleteStars(1)
      // runs in transaction mode too; only a host's block without the entry
      // has none.
      DeleteMarkedRecords(MacroArgInt(args, 0) == 0, MacroArgPresent(args, 1));
      restore();
      return 0;
    case kAppendNewRecords:
      EvCommand(CM_NEWRECORDS);
      return 0;
    case kFind:
      FindByIndex(MacroArgText(args, 0), MacroArgText(args, 1));
      restore();
      return 0;
    case kFindNext:
      EvCommand(CM_SEARCHAGAIN);
      restore();
      return 0;
    case kActivate:
      Activate();
      restore();
      return 0;
    case kImportRecords:
      EvCommand(CM_IMPORT);
      SetMacroNumberResult(args, 0);
      return 0;
    case kGetCompleteName:
      SetMacroTextResult(args, view_->ViewName.c_str());
      return 0;
    default:
      return -3;
  }
}

bool TDataFrame::ExecuteMacroText(const char* text) {
  if (!text || !*text) return true;
  size_t length = std::strlen(text);
  char* macro = new char[length + 1];
  size_t n = 0;
  for (size_t i = 0; i < length; ++i) {
    if (text[i] == '[') continue;
    macro[n++] = text[i] == ']' ? ';' : text[i];
  }
  macro[n] = 0;
  // The main window frees the copy; its answer is the macro's code. The text
  // comes from another program: a failure is answered to it, not shown here.
  return SendRunMacro(kMacroLoadProgram | kMacroFreeText, view_, macro, true) == 0;
}

}  // namespace cvn
