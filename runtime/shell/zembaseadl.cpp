// The base window's ADL runs: an entry that a form control or a data window
// hands to the main window opens its table's form in a data window of its
// own (window type 10), runs its panel there while the other windows are
// disabled, and closes that window again.
#include <QPointer>
#include <memory>
#include <string>

#include "platform/ui/messagebox.h"
#include "platform/ui/uitext.h"
#include "runtime/datasource/datasrc.h"
#include "runtime/datawin/adlentry.h"
#include "runtime/datawin/datafram.h"
#include "runtime/datawin/datamdi.h"
#include "runtime/krlib/krstring.h"
#include "runtime/krlib/krutil.h"
#include "runtime/krlib/win/krapp.h"
#include "runtime/shell/projcntr.h"
#include "runtime/shell/project.h"
#include "runtime/shell/zembasew.h"

namespace cvn {

namespace {

constexpr uint32_t kStackReserve = 20000;
constexpr int16_t kRelationLength = 255;

constexpr int kNoTableFound = 50000;
constexpr int kAdlInputCaption = 50002;
constexpr int kNoFormFound = 50003;
constexpr int kNoRoomForModalWindow = 50015;
constexpr int kOutOfMemoryCaption = 50016;
constexpr int kCannotStart = 50017;
constexpr int kLinkedTableMissing = 50018;
constexpr int kAdlSystemCaption = 50019;
constexpr int kNoAutoNumbers = 50020;

int32_t Refuse(int text, int caption) {
  ShowMessageBox(nullptr, text, caption, zem::ui::MB_ICONEXCLAMATION);
  return -1;
}

}  // namespace

int32_t TZemBaseWindow::RunAdlEntry(TAdlEntry* entry) {
  if (GetFreeStackSpace() < kStackReserve) {
    ShowMessageBox(nullptr, kNoRoomForModalWindow, kOutOfMemoryCaption,
                   zem::ui::MB_ICONEXCLAMATION);
    return 0;
  }
  if (!entry || entry->State < kAdlNoAutoNumber) return Refuse(kCannotStart, kOutOfMemoryCaption);
  if (entry->State == kAdlTableNotOpen) return Refuse(kLinkedTableMissing, kAdlSystemCaption);
  if (entry->State == kAdlNoAutoNumber) return Refuse(kNoAutoNumbers, kAdlSystemCaption);

  TZemProject* project = controller_ ? controller_->Project : nullptr;
  char relation[kRelationLength + 1] = "";
  if (std::string(entry->GetRelationName()) == "@") {
    if (entry->Master) entry->Master->GetRltnName(relation, kRelationLength, true);
  } else {
    CopyStringBounded(relation, entry->GetRelationName(), kRelationLength);
  }
  TZemFamily* family = FindFamilyByFile(project, relation);
  if (!family) return Refuse(kNoTableFound, kAdlInputCaption);

  TZemObject* form = nullptr;
  int16_t kind = entry->Kind;
  if (kind == kAdlLinkedView || kind == kAdlLinkedAppend || kind == kAdlLinkedAppendOne) {
    if (*entry->GetFormName()) {
      form = FindObject(family, entry->GetFormName());
      if (form && form->Kind != kObjectForm) form = nullptr;
    } else {
      for (int32_t o = 0; o < family->Count && !form; ++o) {
        TZemObject* object = family->ObjectAt(o);
        if (object->Kind == kObjectForm &&
            (static_cast<TFormObject*>(object)->Options & kFormForAdl))
          form = object;
      }
    }
  } else {
    form = FindObjectOfKind(family, kObjectForm, entry->GetFormName());
  }
  if (!form) return Refuse(kNoFormFound, kAdlInputCaption);
  auto* formObject = static_cast<TFormObject*>(form);

  TDataSource* source = entry->OpenDataSource();
  if (!source) return Refuse(kLinkedTableMissing, kAdlSystemCaption);
  EnableChildren(false);
  TDataMdiFrame* child = CreateDataWindow(family, form, source, kAdlWindowType);
  if (!child) {
    delete source;
    EnableChildren(true);
    return -1;
  }
  QPointer<TDataMdiFrame> alive(child);
  QPointer<TZemBaseWindow> self(this);
  TDataFrame* frame = child->GetDataFrame();
  if (entry->View) frame->SetView(entry->View);
  if (formObject->Options < 0)
    frame->OptionFlags |= dfAdlPanel;
  else
    frame->OptionFlags &= ~dfAdlPanel;
  entry->SetActionMask(int16_t(family->Rights & formObject->Options & entry->GetActionMask()));
  // The prompt's window is told apart from a window of the same form.
  std::string title =
      zem::ui::FromQString(child->windowTitle()) + " - " + TkrString(kAdlInputCaption).c_str();
  child->SetTitle(title.c_str());
  CreateMdiChild(child);
  setActiveSubWindow(child);
  frame->Activate();
  int32_t result = frame->RunAdlEntry(entry);
  // The main window may have gone meanwhile, and the prompt's window with it.
  if (!self) return result;
  EnableChildren(true);
  if (alive) alive->ShutDown();
  return result;
}

}  // namespace cvn
