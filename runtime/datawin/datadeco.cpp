// The data window's decorations: the form's menu, accelerator and tool-bar
// filters applied to the window's menu, accelerators and tool bar, and the
// index-search items of its submenus.
#include <QMenu>
#include <QMenuBar>

#include "platform/ui/menus.h"
#include "runtime/datawin/datafram.h"
#include "runtime/datawin/filterapply.h"
#include "runtime/forms/filters.h"
#include "runtime/forms/zemmask.h"

namespace cvn {

void TDataFrame::AdjustDecorations(zem::ui::Menu* menu, zem::ui::AccTable* accelerators,
                                   TToolbar* toolbar) {
  auto* form = view_ ? dynamic_cast<TZemMask*>(view_->GetForm()) : nullptr;
  if (FormFilters && form) {
    if (!form->MenuFilter.Off) {
      form->MenuFilter.AssignCommandIds(UserCommands, UserCommandBase);
      if (menu) form->MenuFilter.ApplyToMenu(*menu);
    }
    if (form->AccelFilter.Count > 0) {
      form->AccelFilter.AssignCommandIds(UserCommands, UserCommandBase);
      TAccTable table(nullptr, false);
      form->AccelFilter.ApplyToTable(table);
      if (accelerators) *accelerators = zem::ui::AccTable(LayerAccelerators(table));
    }
    if (!form->ToolbarFilter.Off) {
      form->ToolbarFilter.AssignCommandIds(UserCommands, UserCommandBase);
      if (toolbar) form->ToolbarFilter.ApplyToToolbar(*toolbar);
    }
  }
  if (menu && menu->Bar())
    for (QMenu* popup : menu->Bar()->findChildren<QMenu*>()) AdjustIndexItems(popup, "Andere...");
}

}  // namespace cvn
