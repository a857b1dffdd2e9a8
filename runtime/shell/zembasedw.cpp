// The base window's data windows and project objects: opening a project's
// forms in data windows (at most one per family), the start windows, which
// windows may close and what they leave in their form objects, and the menus
// that list a family's reports, jobs, procedures and the project's tables.
#include <QAction>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <string>

#include "platform/ui/menus.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/uitext.h"
#include "runtime/datasource/datasrc.h"
#include "runtime/datawin/datadlg.h"
#include "runtime/datawin/datafram.h"
#include "runtime/datawin/datamdi.h"
#include "runtime/datawin/maskdlg.h"
#include "runtime/forms/zemmask.h"
#include "runtime/krlib/krstring.h"
#include "runtime/krlib/krutil.h"
#include "runtime/krlib/win/krapp.h"
#include "runtime/krlib/win/zemdlgs.h"
#include "runtime/shell/projcntr.h"
#include "runtime/shell/project.h"
#include "runtime/shell/projopen.h"
#include "runtime/shell/zembasew.h"
#include "runtime/shell/zemdde.h"

namespace cvn {

namespace {

constexpr int kMenuNameLength = 40;
constexpr int kNameLength = 80;
constexpr int kCaptionLength = 79;
constexpr int kPathLength = 259;
constexpr int kSortOrderLength = 44;
constexpr uint32_t kStackReserve = 20000;

constexpr int kNoRoomForWindows = 50032;
constexpr int kOutOfMemoryCaption = 50016;
constexpr int kNotForDataWindows = 50033;
constexpr int kOpenDataWindowCaption = 50034;
constexpr int kListsNotSupported = 50061;
constexpr int kListsCaption = 50062;
constexpr int kOpenCaption = 50072;
constexpr int kPreviewStillOpen = 50004;
constexpr int kEndApplicationCaption = 50005;

bool IsDataWindow(const TkrMdiChild* child) {
  return child && (child->GetTypeId() == kDataWindowType || child->GetTypeId() == kAdlWindowType);
}

TDataFrame* DataFrameOf(TkrMdiChild* child) {
  if (!IsDataWindow(child)) return nullptr;
  auto* mdi = dynamic_cast<TDataMdiFrame*>(child);
  return mdi ? mdi->GetDataFrame() : nullptr;
}

// The popup of the menu bar that holds the command; null when none does.
QMenu* PopupHolding(zem::ui::Menu& menu, int id, QAction** item) {
  // Looks at the popups directly on the bar and at their own entries, not into submenus. The item
  // is written only on success, so a caller must test the returned popup first.
  for (QAction* entry : menu.Bar()->actions()) {
    QMenu* popup = entry->menu();
    if (!popup) continue;
    for (QAction* action : popup->actions())
      if (zem::ui::Menu::CommandOf(action) == id) {
        *item = action;
        return popup;
      }
  }
  return nullptr;
}

void InsertItem(QMenu* popup, QAction* before, const char* name, int id, bool mnemonic) {
  char text[kMenuNameLength + 2] = {};
  if (mnemonic) text[0] = '&';
  // The bound counts the whole text, so the '&' gets one place more: at most '&' plus 40
  // characters plus the closing zero, which fills the 42 bytes.
  AppendStringBounded(text, name, kMenuNameLength + (mnemonic ? 1 : 0));
  auto* action = new QAction(zem::ui::ToQString(text), popup);
  action->setData(id);
  popup->insertAction(before, action);
}

}  // namespace

// Builds the record view of a form and the frame around it. On null the source still belongs to
// the caller, who has to delete it, as OpenDataWindow and RunAdlEntry do.
TDataFrame* CreateFormDataFrame(TZemProjectController& controller, TZemFamily* family,
                                TZemObject* object, TDataSource* source) {
  TZemProject* project = controller.Project;
  if (!project || !family || !object || object->Kind != kObjectForm) return nullptr;
  TZemMask* form = nullptr;
  try {
    form = controller.LoadFormForWindow(family, object, source, true);
  } catch (const XDataSource&) {
    controller.Message.Assign("Could not open the tables for the form.");
    return nullptr;
  }
  if (!form) return nullptr;
  char title[kNameLength + 1];
  GetFullObjectName(family, object, title, kNameLength);
  auto* view = new TMaskDlg(nullptr, kMaskTemplate, title, source, form, 1);
  auto* formObject = static_cast<TFormObject*>(object);
  // A right needs both the family and the form: family rights 7 and form options 5 give 5. The
  // move right is added to the family's side, so the form's options alone decide on it, and 0xFF
  // keeps the higher option bits out of the rights.
  view->SetAccessRights(int16_t((family->Rights | kRightsMove) & formObject->Options & 0xFF));

  auto* frame = new TDataFrame(nullptr, view);
  frame->X = object->X;
  frame->Y = object->Y;
  frame->W = object->Width;
  frame->H = object->Height;
  int32_t f = project->IndexOf(family);
  int32_t o = family->IndexOf(object);
  // Built from the same two indexes as the entries in AdjustChildMenu, so a window and its menu
  // entries agree on the numbers. They follow the order of the project's lists.
  frame->ProjectObjectId = ObjectCommandId(f, o);
  frame->HelpContext = ObjectCommandId(f, o);
  frame->UserCommandBase = ProcedureCommandId(f, 0);
  frame->FormFilters = 1;
  if (TModuleObject* module = FindModuleOf(family, object)) {
    frame->ModuleName = module->GetName();
    // The frame points into the module and does not copy its procedures, so the module has to live
    // as long as the window.
    frame->UserCommands = &module->Procedures;
    char program[kPathLength + 1];
    GetCompiledProgramPath(module, program, kPathLength);
    view->SetProgramFile(program);
  }
  return frame;
}

// True means that a window was opened or a printing started; merely bringing an open window to the
// front gives false, which OpenForm of the main frame allows for. With a negative object index no
// form is opened: the family's ADL window is activated, or its other data window is ended.
bool TZemBaseWindow::OpenProjectObject(int32_t familyIndex, int32_t objectIndex) {
  TZemProject* project = controller_ ? controller_->Project : nullptr;
  if (familyIndex < 0 || !project) return false;
  TZemFamily* family = familyIndex < project->Count ? project->FamilyAt(familyIndex) : nullptr;
  if (!family) return false;
  TZemObject* object = nullptr;
  if (objectIndex >= 0) {
    object = objectIndex < family->Count ? family->ObjectAt(objectIndex) : nullptr;
    if (!object) return false;
  }
  if (object && object->Kind != kObjectForm) {
    if (object->Kind == kObjectList) {
      ShowMessageBox(nullptr, kListsNotSupported, kListsCaption, zem::ui::MB_ICONEXCLAMATION);
      return false;
    }
    if (object->Kind == kObjectReport || object->Kind == kObjectJob) {
      PrintObject(family, object, 0);
      return true;
    }
    return false;
  }

  TkrMdiChild* shown = nullptr;
  if (object) {
    char name[kNameLength + 1];
    GetFullObjectName(family, object, name, kNameLength);
    shown = FindDataWindow(name);
  } else {
    shown = FindChildOfFamily(kAdlWindowType, family->GetName());
  }
  if (shown) {
    setActiveSubWindow(shown);
    return false;
  }

  // At most one data window per family: the family's window ends first.
  TkrMdiChild* other = FindChildOfFamily(kAdlWindowType, family->GetName());
  if (!other) other = FindChildOfFamily(kDataWindowType, family->GetName());
  if (other) {
    // Ending the entry can delete the window, and this pointer then turns null instead of
    // dangling.
    QPointer<TkrMdiChild> alive(other);
    TDataFrame* frame = DataFrameOf(other);
    // While closing_ is set CanCloseChild agrees even for windows whose form does not allow
    // closing. It is reset right after the attempt, since otherwise the user could close such
    // windows later.
    closing_ = 1;
    bool ended = frame && frame->EndAdlEntry(true);
    closing_ = 0;
    // An ended entry alone is not enough: the new form is opened only if the old window has been
    // deleted, is hidden or has left the window area. Otherwise the family would have two windows.
    if (!ended || (alive && !alive->isHidden() && subWindowList().contains(alive.data())))
      return false;
  }
  if (!object) return false;
  TkrMdiChild* child = OpenDataWindow(family, object, false);
  if (!child) return false;
  if (TDataFrame* frame = DataFrameOf(child)) frame->Activate();
  return true;
}

// Force skips the test of kFormInDataWindow below; the main frame's macros use it, while
// OpenProjectObject does not. On null no window was made.
TkrMdiChild* TZemBaseWindow::OpenDataWindow(TZemFamily* family, TZemObject* object, bool force) {
  if (GetFreeStackSpace() < kStackReserve) {
    ShowMessageBox(nullptr, kNoRoomForWindows, kOutOfMemoryCaption, zem::ui::MB_ICONEXCLAMATION);
    return nullptr;
  }
  if (!family || !object || object->Kind != kObjectForm || !controller_) return nullptr;
  // A handle of 0 means that the family's table is not open yet. It is opened here on demand, and
  // the handle is tested again because the data source below is made from it.
  if (family->Handle == 0) {
    const char* caption = "";
    if (auto* app = zem::ui::Application::Instance()) caption = app->Name().c_str();
    if (OpenFamilyRelation(*controller_, this, caption, family, SetUpNetwork) != 0 ||
        family->Handle == 0)
      return nullptr;
  }
  auto* form = static_cast<TFormObject*>(object);
  if (!(form->Options & kFormInDataWindow) && !force) {
    ShowMessageBox(nullptr, kNotForDataWindows, kOpenDataWindowCaption,
                   zem::ui::MB_ICONEXCLAMATION);
    return nullptr;
  }
  TDataMdiFrame* child = nullptr;
  {
    WaitCursor wait;
    TDataSource* source = nullptr;
    try {
      source = new TZemDataSource(uint8_t(family->Handle));
    } catch (const XDataSource& error) {
      ShowMessageBox(nullptr, error.what(), kOpenCaption, zem::ui::MB_ICONEXCLAMATION);
      return nullptr;
    }
    child = CreateDataWindow(family, object, source);
    if (!child) {
      // CreateDataWindow has shown its message and left the source alone, so it is freed here.
      delete source;
      return nullptr;
    }
  }
  TDataFrame* frame = child->GetDataFrame();
  TDataDlg* view = frame->GetRecordView();
  if (form->SortOrder && *form->SortOrder && view) {
    view->SetSortOrder(form->SortOrder);
    if (TDataSource* source = view->GetDataSource()) view->GotoRecord(source->GetRecNo());
  }
  if (form->View == 1 || form->View == 2) frame->SetView(form->View);
  if (form->Options & kFormClosable)
    frame->OptionFlags |= dfMayClose;
  else
    frame->OptionFlags &= ~dfMayClose;
  // Options is signed and its highest bit is the flag for the ADL panel, hence the test for a
  // negative number.
  if (form->Options < 0)
    frame->OptionFlags |= dfAdlPanel;
  else
    frame->OptionFlags &= ~dfAdlPanel;
  // The style saved by StoreWindowState is applied again: maximized goes along with the
  // registration, minimized follows once the child is in the window area.
  CreateMdiChild(child, (form->Style & kStyleMaximized) != 0);
  if (form->Style & kStyleMinimized) child->showMinimized();
  return child;
}

// The child is built but not yet placed in the window area: callers set options or a title first
// and then call CreateMdiChild. The type tells an ADL window from an ordinary data window.
TDataMdiFrame* TZemBaseWindow::CreateDataWindow(TZemFamily* family, TZemObject* object,
                                                TDataSource* source, int16_t typeId) {
  TDataFrame* frame = CreateFormDataFrame(*controller_, family, object, source);
  if (!frame) {
    ShowMessageBox(nullptr, controller_->Message.c_str(), kOpenCaption,
                   zem::ui::MB_ICONEXCLAMATION);
    return nullptr;
  }
  char caption[kCaptionLength + 1];
  CopyStringOrEmpty(caption, object->GetName(), kCaptionLength);
  // Underscores become spaces in the caption alone, so "Offene_Posten" reads "Offene Posten". The
  // full name keeps them, because FindDataWindow and FindByFullName search by it.
  for (char* c = caption; *c; ++c)
    if (*c == '_') *c = ' ';
  char name[kNameLength + 1];
  GetFullObjectName(family, object, name, kNameLength);
  auto* child = new TDataMdiFrame(this, caption, name, typeId, frame);
  if (object->Width > 0 && object->Height > 0)
    child->setGeometry(object->X, object->Y, object->Width, object->Height);
  return child;
}

void TZemBaseWindow::OpenStartWindows() {
  TZemProject* project = controller_ ? controller_->Project : nullptr;
  if (!project) return;
  for (int32_t f = 0; f < project->Count; ++f) {
    TZemFamily* family = project->FamilyAt(f);
    for (int32_t o = 0; o < family->Count; ++o) {
      TZemObject* object = family->ObjectAt(o);
      if (object->Kind != kObjectForm) continue;
      auto* form = static_cast<TFormObject*>(object);
      // A form that the user cannot close opens even without OpenAtStart. Since OpenProjectObject
      // allows one window per family, a later form of the same family first tries to end the
      // window of an earlier one.
      if (form->OpenAtStart || !(form->Options & kFormClosable)) OpenProjectObject(f, o);
    }
  }
}

bool TZemBaseWindow::CloseAllWindows() {
  TkrMdiChild* active = GetActiveChild();
  if (active && active->GetTypeId() == kPrintPreviewWindowType) {
    ShowMessageBox(nullptr, kPreviewStillOpen, kEndApplicationCaption, zem::ui::MB_ICONHAND);
    return false;
  }
  closing_ = 1;
  bool agreed = true;
  // Two passes: the child windows are asked first, even after a refusal, and windows are removed
  // only when none refused, so a single refusal leaves them open.
  for (QMdiSubWindow* window : subWindowList()) {
    auto* child = dynamic_cast<TkrMdiChild*>(window);
    if (child && !child->CanClose()) agreed = false;
  }
  if (agreed)
    for (QMdiSubWindow* window : subWindowList()) {
      // subWindowList returns a copy, so removing windows does not disturb the loop.
      // removeSubWindow takes a window out without deleting it, hence the delete.
      window->hide();
      removeSubWindow(window);
      delete window;
    }
  closing_ = 0;
  return agreed;
}

void TZemBaseWindow::StoreWindowState(TkrMdiChild* child, TZemFamily* family, TZemObject* object) {
  if (!child || !object) return;
  if (TDataFrame* frame = DataFrameOf(child)) {
    if (object->Kind == kObjectForm) {
      auto* form = static_cast<TFormObject*>(object);
      if (TDataDlg* view = frame->GetRecordView()) {
        char order[kSortOrderLength + 1] = {};
        view->GetSortOrder(order, kSortOrderLength);
        form->SetSortOrder(order);
      }
      form->View = frame->GetView();
    }
  }
  QRect geometry = child->geometry();
  // The object keeps these as 16-bit numbers; CreateDataWindow and OpenDataWindow use them, with
  // the style, when the form opens again.
  object->X = int16_t(geometry.x());
  object->Y = int16_t(geometry.y());
  object->Width = int16_t(geometry.width());
  object->Height = int16_t(geometry.height());
  object->Style = child->isMinimized()   ? kStyleMinimized
                  : child->isMaximized() ? kStyleMaximized
                                         : 0;
}

bool TZemBaseWindow::CanCloseChild(TkrMdiChild* child) {
  if (!child) return true;
  TZemProject* project = controller_ ? controller_->Project : nullptr;
  TZemFamily* family = nullptr;
  TZemObject* object = nullptr;
  bool named = project && child->Name() && FindByFullName(project, child->Name(), family, object);
  bool may = true;
  if (IsDataWindow(child)) {
    TDataFrame* frame = DataFrameOf(child);
    may = closing_ || (frame && (frame->OptionFlags & dfMayClose));
  }
  // The state is saved as soon as closing is granted, while the window still exists. Windows that
  // have no name or match no project object close without leaving anything.
  if (may && named) StoreWindowState(child, family, object);
  return may;
}

// The active window wins if an entry runs in it. Otherwise the last match counts, which is the
// youngest window, as subWindowList gives them in order of creation.
TDataFrame* TZemBaseWindow::RunningEntry() {
  TDataFrame* active = DataFrameOf(GetActiveChild());
  if (active && active->AdlKind != 0) return active;
  TDataFrame* running = nullptr;
  for (QMdiSubWindow* window : subWindowList())
    if (TDataFrame* frame = DataFrameOf(dynamic_cast<TkrMdiChild*>(window));
        frame && frame->AdlKind != 0)
      running = frame;
  return running;
}

bool TZemBaseWindow::EndRunningEntry() {
  TDataFrame* running = RunningEntry();
  if (!running) return false;
  // The method's result says that an entry was running, not that it ended.
  running->EndAdlEntry(true);
  return true;
}

TkrMdiChild* TZemBaseWindow::FindDataWindow(const char* fullName) {
  TkrMdiChild* child = FindChild(kDataWindowType, fullName);
  return child ? child : FindChild(kAdlWindowType, fullName);
}

// Compares the part of the name before its last point: a window named "Kunden.Eingabe" belongs to
// the family "Kunden", without regard to case. Type 0 accepts windows of every type.
TkrMdiChild* TZemBaseWindow::FindChildOfFamily(int16_t typeId, const char* familyName) {
  if (IsNullOrEmptyString(familyName)) return nullptr;
  for (QMdiSubWindow* window : subWindowList()) {
    auto* child = dynamic_cast<TkrMdiChild*>(window);
    if (!child || (typeId != 0 && child->GetTypeId() != typeId) || !child->Name()) continue;
    std::string name = child->Name();
    size_t point = name.rfind('.');
    if (point != std::string::npos) name.resize(point);
    if (StringsEqualNoCase(name.c_str(), familyName)) return child;
  }
  return nullptr;
}

int TZemBaseWindow::EvChildQueryClose(int, TkrMdiChild* child) {
  // The event's answer is the reverse of CanCloseChild: 1 refuses the closing, 0 allows it.
  if (!CanCloseChild(child)) return 1;
  // The DDE conversations with a data window go with it.
  auto* dataChild = dynamic_cast<TDataMdiFrame*>(child);
  TDataFrame* frame = dataChild ? dataChild->GetDataFrame() : nullptr;
  if (frame && frame->DdeConversations > 0)
    if (auto* service = dynamic_cast<TZemDdeService*>(GetDdeService()))
      service->DropFrameConversations(frame);
  return 0;
}

int TZemBaseWindow::EvRegisterChild(TkrMdiChild* child) {
  if (!child) return 0;
  CreateMdiChild(child);
  if (child->GetTypeId() == kMemoEditorType) ApplyMemoSettings(child);
  return 1;
}

// Replaces the list placeholders in a window's menu by real entries. A placeholder is removed
// afterwards even if nothing was put in its place, and without a placeholder that list is left
// out, so a second call on the same menu adds nothing.
void TZemBaseWindow::AdjustChildMenu(TkrMdiChild* child, zem::ui::Menu* menu, zem::ui::AccTable*,
                                     TToolbar*) {
  TZemProject* project = controller_ ? controller_->Project : nullptr;
  if (!menu || !menu->Bar() || !project) return;
  int16_t type = child ? child->GetTypeId() : kNoChildWindowType;
  bool dataWindow = IsDataWindow(child);

  TZemFamily* family = nullptr;
  TZemObject* object = nullptr;
  if (dataWindow && FindByFullName(project, child->Name(), family, object) && family) {
    int32_t f = project->IndexOf(family);
    QAction* placeholder = nullptr;
    if (QMenu* popup = PopupHolding(*menu, CM_REPORTLIST, &placeholder)) {
      for (int32_t o = 0; o < family->Count; ++o) {
        TZemObject* item = family->ObjectAt(o);
        if (item->Kind != kObjectReport && item->Kind != kObjectJob) continue;
        if (int32_t id = ObjectCommandId(f, o))
          InsertItem(popup, placeholder, item->GetName(), id, false);
      }
      // removeAction leaves the action alive, so it is deleted separately; the inserts before it
      // needed it as their position.
      popup->removeAction(placeholder);
      delete placeholder;
    }
    if (QMenu* popup = PopupHolding(*menu, CM_MACROLIST, &placeholder)) {
      auto* module = static_cast<TModuleObject*>(FindObjectOfKind(family, kObjectModule, nullptr));
      for (int32_t p = 0; module && p < module->Procedures.Count; ++p)
        if (int32_t id = ProcedureCommandId(f, p))
          InsertItem(popup, placeholder, module->Procedures.ItemAt(p), id, false);
      popup->removeAction(placeholder);
      delete placeholder;
      // Greyed only when nothing is left to choose in it (its other
      // commands, "Wählen..." among them, still apply without procedures).
      bool empty = true;
      for (QAction* action : popup->actions()) empty = empty && action->isSeparator();
      if (empty) popup->menuAction()->setEnabled(false);
    }
  }

  if (dataWindow || type == kNoChildWindowType) {
    QList<QAction*> entries = menu->Bar()->actions();
    QMenu* first = entries.isEmpty() ? nullptr : entries.first()->menu();
    QAction* placeholder = nullptr;
    if (first)
      for (QAction* action : first->actions())
        if (zem::ui::Menu::CommandOf(action) == CM_TABLELIST) placeholder = action;
    if (placeholder) {
      for (int32_t f = 0; f < project->Count; ++f) {
        TZemFamily* table = project->FamilyAt(f);
        if (!(table->Rights & kFormInDataWindow)) continue;
        for (int32_t o = 0; o < table->Count; ++o) {
          TZemObject* item = table->ObjectAt(o);
          if (item->Kind != kObjectForm) continue;
          if (static_cast<TFormObject*>(item)->Options & kFormInDataWindow)
            InsertItem(first, placeholder, item->GetName(), ObjectCommandId(f, o), true);
          // Only the first form of a family is considered: if it is not meant for data windows the
          // family gets no entry, even if a later form is.
          break;
        }
      }
      first->removeAction(placeholder);
      delete placeholder;
    }
  }
}

bool TZemBaseWindow::RefreshDataWindowIfModified(TkrMdiChild* child) {
  TDataFrame* frame = DataFrameOf(child);
  TDataDlg* view = frame ? frame->GetRecordView() : nullptr;
  return view && view->RefreshIfModified();
}

TDataDlg* TZemBaseWindow::ActiveDataWindowView() const {
  TDataFrame* frame = DataFrameOf(GetActiveChild());
  return frame ? frame->GetRecordView() : nullptr;
}

}  // namespace cvn
