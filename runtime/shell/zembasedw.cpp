// The base window's data windows and project objects: opening a project's
// forms in data windows (at most one per family), the start windows, which
// windows may close and what they leave in their form objects, and the menus
// that list a family's reports, jobs, procedures and the project's tables.
#include <QAction>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>

#include "platform/ui/menus.h"
#include "platform/ui/uitext.h"
#include "runtime/krlib/krstring.h"

#include "runtime/data/win/datadlg.h"
#include "runtime/shell/projcntr.h"
#include "runtime/shell/project.h"
#include "runtime/shell/zembasew.h"

namespace cvn {

namespace {
constexpr int16_t kDataChildType = 2;
constexpr int16_t kAdlChildType = 10;
}  // namespace

bool TZemBaseWindow::OpenProjectObject(int32_t, int32_t) {
  return false;
}

TkrMdiChild* TZemBaseWindow::OpenDataWindow(TZemFamily*, TZemObject*, bool) {
  return nullptr;
}

TDataMdiFrame* TZemBaseWindow::CreateDataWindow(TZemFamily*, TZemObject*, TDataSource*) {
  return nullptr;
}

void TZemBaseWindow::OpenStartWindows() {}

bool TZemBaseWindow::CloseAllWindows() {
  closing_ = 1;
  bool closed = true;
  for (QMdiSubWindow* window : subWindowList()) {
    auto* child = dynamic_cast<TkrMdiChild*>(window);
    if (child && !child->CanClose()) closed = false;
  }
  if (closed) CloseChildren();
  closing_ = 0;
  return closed;
}

void TZemBaseWindow::StoreWindowState(TkrMdiChild*, TZemFamily*, TZemObject*) {}

bool TZemBaseWindow::CanCloseChild(TkrMdiChild*) {
  return true;
}

TkrMdiChild* TZemBaseWindow::FindDataWindow(const char*) {
  return nullptr;
}

TkrMdiChild* TZemBaseWindow::FindChildOfFamily(int16_t, const char*) {
  return nullptr;
}

int TZemBaseWindow::EvChildQueryClose(int, TkrMdiChild* child) {
  return CanCloseChild(child) ? 0 : 1;
}

int TZemBaseWindow::EvRegisterChild(TkrMdiChild* child) {
  if (!child) return 0;
  CreateMdiChild(child);
  if (child->GetTypeId() == kMemoEditorType) ApplyMemoSettings(child);
  return 1;
}

namespace {

constexpr int kMenuNameLength = 40;

// The popup of the menu bar that holds the command; null when none does.
QMenu* PopupHolding(zem::ui::Menu& menu, int id, QAction** item) {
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
  AppendStringBounded(text, name, kMenuNameLength + (mnemonic ? 1 : 0));
  auto* action = new QAction(zem::ui::ToQString(text), popup);
  action->setData(id);
  popup->insertAction(before, action);
}

}  // namespace

void TZemBaseWindow::AdjustChildMenu(TkrMdiChild* child, zem::ui::Menu* menu, zem::ui::AccTable*,
                                     TToolbar*) {
  TZemProject* project = controller_ ? controller_->Project : nullptr;
  if (!menu || !menu->Bar() || !project) return;
  int16_t type = child ? child->GetTypeId() : kNoChildWindowType;
  bool dataWindow = type == kDataChildType || type == kAdlChildType;

  TZemFamily* family = nullptr;
  TZemObject* object = nullptr;
  if (dataWindow && FindByFullName(project, child->Name(), family, object) && family) {
    int32_t f = project->IndexOf(family);
    QAction* placeholder = nullptr;
    if (QMenu* popup = PopupHolding(*menu, CM_REPORTLIST, &placeholder)) {
      for (int32_t o = 0; o < family->Count; ++o) {
        TZemObject* item = family->ObjectAt(o);
        if (item->Kind != kObjectReport && item->Kind != kObjectJob) continue;
        if (int32_t id = ObjectCommandId(f, o)) InsertItem(popup, placeholder, item->GetName(), id, false);
      }
      popup->removeAction(placeholder);
      delete placeholder;
    }
    if (QMenu* popup = PopupHolding(*menu, CM_MACROLIST, &placeholder)) {
      auto* module = static_cast<TModuleObject*>(FindObjectOfKind(family, kObjectModule, nullptr));
      int inserted = 0;
      for (int32_t p = 0; module && p < module->Procedures.Count; ++p)
        if (int32_t id = ProcedureCommandId(f, p)) {
          InsertItem(popup, placeholder, module->Procedures.ItemAt(p), id, false);
          ++inserted;
        }
      popup->removeAction(placeholder);
      delete placeholder;
      // Without procedures there is nothing to run from this menu.
      if (inserted == 0) popup->menuAction()->setEnabled(false);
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
          break;
        }
      }
      first->removeAction(placeholder);
      delete placeholder;
    }
  }
}

bool TZemBaseWindow::RefreshDataWindowIfModified(TkrMdiChild*) {
  return false;
}

TDataDlg* TZemBaseWindow::ActiveDataWindowView() const {
  return nullptr;
}

}  // namespace cvn
