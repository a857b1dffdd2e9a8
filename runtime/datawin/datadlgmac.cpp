// The record view's macro commands (class 230). The view answers them before
// its data window does; after a movement the engine's relations are brought
// to the record the view shows, so that the table functions of the macro
// that runs on see it.
#include <cstring>

#include "platform/ui/application.h"
#include "platform/ui/window.h"
#include "runtime/datawin/datadlg.h"
#include "runtime/datawin/maskctl.h"
#include "runtime/krlib/krstring.h"
#include "runtime/krlib/krutil.h"
#include "runtime/krlib/macroargs.h"

namespace cvn {

namespace {

constexpr int16_t kCommandClass = 230;

// The command numbers (the rows 52201 + n of the command table).
enum : int16_t {
  kCancel = 0,
  kSetTabTarget = 3,
  kCloseWnd = 26,
  kRefresh = 28,
  kSetSortOrder = 29,
  kShowRec = 31,
  kRemoveAllStars = 38,
  kTopOfTable = 41,
  kBottomOfTable = 45,
  kCoupling = 47,
  kRemoveStar = 49,
  kPutStar = 50,
  kNextStar = 52,
  kNextRecord = 53,
  kPrevStar = 56,
  kPrevRecord = 57,
  kAttach = 69,
  kUse = 72,
};

// Sort orders that are not index names.
constexpr int kMarkOrderName = 12200;    // "Markierung"
constexpr int kNumberOrderName = 12201;  // "Nummer"
// Sort-order names are at most this long.
constexpr size_t kSortOrderLength = 44;
// Sent to the data window: re-read the view's records.
constexpr int kRestoreTablesCommand = 10501;
// Sent to the current control: choose the records of the linked table.
constexpr int kChooseLinkedCommand = 10555;

// The active MDI child re-reads its records after a form was closed.
void RestoreActiveChild() {
  zem::ui::Application* app = zem::ui::Application::Instance();
  auto* frame = app ? dynamic_cast<zem::ui::MdiFrame*>(app->MainWindow()) : nullptr;
  zem::ui::MdiClient* client = frame ? frame->Client() : nullptr;
  if (zem::ui::MdiChild* child = client ? client->ActiveChild() : nullptr)
    child->EvCommand(kRestoreTablesCommand);
}

}  // namespace

int16_t TDataDlg::InvokeCommand(int16_t group, int16_t id, ZemArgEntry* args) {
  if (group != kCommandClass) return -3;
  TDataSource* source = GetDataSource();
  switch (id) {
    case kCancel:
      CancelView();
      RestoreActiveChild();
      return 0;
    case kSetTabTarget:
      for (int which = ttNextElement; which <= ttPrevPage; ++which)
        SetTabTarget(which, MacroArgInt(args, which));
      return 0;
    case kCloseWnd:
      AcceptView();
      RestoreActiveChild();
      return 0;
    case kRefresh:
      if (source) ZemTableAttach(source->GetTableHandle());
      RefreshFields(false);
      return 0;
    case kSetSortOrder: {
      const char* asked = MacroArgText(args, 0);
      TkrString number(kNumberOrderName);
      TkrString marks(kMarkOrderName);
      char name[kSortOrderLength + 1];
      if (StringsEqualNoCase(asked, number.c_str()))
        CopyStringOrEmpty(name, number.c_str(), kSortOrderLength);
      else if (StringsEqualNoCase(asked, marks.c_str()))
        CopyStringOrEmpty(name, marks.c_str(), kSortOrderLength);
      else
        CopyStringOrEmpty(name, asked, kSortOrderLength);
      if (!ChangeSortOrder(name, MacroArgInt(args, 1))) return -4;
      RestoreTable();
      return 0;
    }
    case kShowRec:
      SetMacroNumberResult(args, GotoRecord(MacroArgInt(args, 0)));
      RestoreTables();
      return 0;
    case kRemoveAllStars:
      RemoveAllMarks(MacroArgInt(args, 0) == 0);
      return 0;
    case kTopOfTable:
    case kBottomOfTable:
    case kNextStar:
    case kNextRecord:
    case kPrevStar:
    case kPrevRecord: {
      int32_t target = id == kTopOfTable      ? kMoveFirst
                       : id == kBottomOfTable ? kMoveLast
                       : id == kNextStar      ? kMoveNextMark
                       : id == kNextRecord    ? kMoveNext
                       : id == kPrevStar      ? kMovePreviousMark
                                              : kMovePrevious;
      GotoRecord(target);
      RestoreTables();
      return 0;
    }
    case kCoupling: {
      if (!CurrentControl) return -3;
      if (auto* target = dynamic_cast<zem::ui::CommandTarget*>(CurrentControl->Window()))
        target->EvCommand(kChooseLinkedCommand);
      RestoreTables();
      return 0;
    }
    case kRemoveStar:
    case kPutStar: {
      if (!source) return 0;
      bool marked = source->IsMarked(source->GetRecNo());
      if (marked == (id == kRemoveStar)) {
        ToggleMark();
        RestoreTable();
      }
      return 0;
    }
    case kAttach:
      AttachTable();
      return 0;
    case kUse:
      RestoreTable();
      return 0;
    default:
      return -3;
  }
}

}  // namespace cvn
