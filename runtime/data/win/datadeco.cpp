// The data window's decorations: the form's menu, accelerator and tool-bar
// filters applied to the window's menu, accelerators and tool bar, and the
// index-search items of its submenus.
#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <map>
#include <vector>

#include "platform/ui/gadgets.h"
#include "platform/ui/menus.h"
#include "platform/ui/resources.h"
#include "platform/ui/uitext.h"
#include "runtime/data/win/datafram.h"
#include "runtime/forms/filters.h"
#include "runtime/forms/zemmask.h"
#include "runtime/krlib/krobject.h"
#include "runtime/krlib/win/krtoolbar.h"

namespace cvn {

namespace {

// Command ids of the filters are 16-bit words: ids of 32768 and above (the
// program's own commands from 50000) are stored as negative numbers.
int CommandOf(int16_t id) {
  // Going through uint16_t undoes the sign: -15536 gives 50000.
  return int(uint16_t(id));
}

// The id of the command text in the list; the old id when it is not there.
int16_t IdOfCommand(int16_t id, const char* command, TkrStringList* list, int32_t base) {
  // Only items that still carry the placeholder id are looked up, so an id that was resolved
  // before stays when the decorations are adjusted again. With base 50000 and index 3 the result
  // is 50003, stored as -15533.
  if (id != TFilterItem::kAdditional || !list || !command) return id;
  int32_t index = list->Find(command);
  return index < 0 ? id : int16_t(uint16_t(base + index));
}

// Changes the filter itself and goes down into its submenus, so BuildMenu later finds the final
// ids. The submenu entries keep their own ids.
void AssignMenuIds(TMenuFilter& filter, TkrStringList* list, int32_t base) {
  for (int32_t i = 0; i < filter.Count; ++i) {
    TFilterItem* item = filter.At(i);
    if (auto* added = dynamic_cast<TAdditionalFilterItem*>(item))
      item->Id = IdOfCommand(item->Id, added->Command, list, base);
    else if (auto* sub = dynamic_cast<TSubFilterItem*>(item))
      AssignMenuIds(sub->Filter, list, base);
  }
}

// The captions of the standard menu by command id, the first found
// depth-first.
void CollectCaptions(const QList<QAction*>& actions, std::map<int, QString>& captions) {
  for (QAction* action : actions) {
    if (action->menu()) {
      CollectCaptions(action->menu()->actions(), captions);
      continue;
    }
    int id = zem::ui::Menu::CommandOf(action);
    // Actions without a command id, such as separators, are left out. A later action with the same
    // id does not replace the caption already found.
    if (id && !captions.count(id)) captions[id] = action->text();
  }
}

// The frame asks for the enabling of the new popups' items when it installs
// the menu.
void BuildMenu(TMenuFilter& filter, QWidget* container, const std::map<int, QString>& captions) {
  // The container becomes the parent of the actions and popups made here, so Qt deletes them
  // together with it. The separator id is tested before the item's type, so it wins over a
  // submenu.
  for (int32_t i = 0; i < filter.Count; ++i) {
    TFilterItem* item = filter.At(i);
    if (item->Id == TFilterItem::kSeparator) {
      auto* separator = new QAction(container);
      separator->setSeparator(true);
      container->addAction(separator);
    } else if (auto* sub = dynamic_cast<TSubFilterItem*>(item)) {
      auto* popup = new QMenu(zem::ui::ToQString(item->Text ? item->Text : ""), container);
      BuildMenu(sub->Filter, popup, captions);
      container->addAction(popup->menuAction());
    } else {
      int id = CommandOf(item->Id);
      QString caption;
      // An item with its own text keeps it; otherwise it takes the standard menu's caption for the
      // same command. If neither exists, the action is added with an empty caption.
      if (item->Text && item->Text[0]) {
        caption = zem::ui::ToQString(item->Text);
      } else if (auto found = captions.find(id); found != captions.end()) {
        caption = found->second;
      }
      auto* action = new QAction(caption, container);
      action->setData(id);
      container->addAction(action);
    }
  }
}

// Qt's key for a virtual-key code of an accelerator.
int QtKeyOf(int16_t key, bool virtualKey) {
  // Without the virtual-key flag the value is a character code and is passed on unchanged. Digits
  // and capital letters have the same numbers in both systems, so they need no table either.
  if (!virtualKey) return key;
  if ((key >= '0' && key <= '9') || (key >= 'A' && key <= 'Z')) return key;
  // The function keys are consecutive on both sides: 0x74 is 4 behind 0x70 and gives F5.
  if (key >= 0x70 && key <= 0x87) return Qt::Key_F1 + (key - 0x70);
  // The digits of the number pad become the plain digit keys: 0x65 gives Key_5.
  if (key >= 0x60 && key <= 0x69) return Qt::Key_0 + (key - 0x60);
  switch (key) {
    case 0x08: return Qt::Key_Backspace;
    case 0x09: return Qt::Key_Tab;
    case 0x0D: return Qt::Key_Return;
    case 0x1B: return Qt::Key_Escape;
    case 0x20: return Qt::Key_Space;
    case 0x21: return Qt::Key_PageUp;
    case 0x22: return Qt::Key_PageDown;
    case 0x23: return Qt::Key_End;
    case 0x24: return Qt::Key_Home;
    case 0x25: return Qt::Key_Left;
    case 0x26: return Qt::Key_Up;
    case 0x27: return Qt::Key_Right;
    case 0x28: return Qt::Key_Down;
    case 0x2D: return Qt::Key_Insert;
    case 0x2E: return Qt::Key_Delete;
    // 0 means no key is known, and ApplyAccelFilter then leaves the entry out.
    default: return 0;
  }
}

}  // namespace

// Replaces the whole menu bar by the filter's items. The captions must be collected before the bar
// is cleared, since BuildMenu takes missing texts from them. A filter that is not off but has no
// items leaves the bar empty.
void ApplyMenuFilter(TMenuFilter& filter, zem::ui::Menu& menu) {
  QMenuBar* bar = menu.Bar();
  if (filter.Off || !bar) return;
  std::map<int, QString> captions;
  CollectCaptions(bar->actions(), captions);
  std::vector<QMenu*> standard;
  for (QAction* action : bar->actions())
    if (action->menu()) standard.push_back(action->menu());
  bar->clear();
  // Clearing the bar takes away the actions but not the popups, which is why their pointers were
  // gathered first. deleteLater waits for the event loop, so a popup that is still handling an
  // event is not destroyed under it.
  for (QMenu* popup : standard) popup->deleteLater();
  BuildMenu(filter, bar, captions);
}

void ApplyAccelFilter(TAccelFilter& filter, zem::ui::AccTable& table) {
  // Unlike an empty menu filter, an empty accelerator filter keeps the standard table. Otherwise
  // the new table replaces the old one completely; nothing is merged.
  if (filter.Off || filter.Count == 0) return;
  zem::ui::AccTemplate entries;
  for (int32_t i = 0; i < filter.Count; ++i) {
    TAccelDef* def = filter.At(i);
    zem::ui::AccEntry entry;
    entry.key = QtKeyOf(def->Key, def->Flags & kAccelVirtKey);
    if (def->Flags & kAccelShift) entry.modifiers |= Qt::ShiftModifier;
    if (def->Flags & kAccelControl) entry.modifiers |= Qt::ControlModifier;
    if (def->Flags & kAccelAlt) entry.modifiers |= Qt::AltModifier;
    entry.command = CommandOf(def->Id);
    if (entry.key) entries.push_back(entry);
  }
  table = zem::ui::AccTable(std::move(entries));
}

// A temporary marker divides the tool bar: the gadgets the filter asks for are lined up to its
// left in filter order, and the standard ones wait to its right until they are picked.
void ApplyToolbarFilter(TToolbarFilter& filter, TToolbar& toolbar) {
  if (filter.Off) return;
  auto* marker = new TkrSeparatorGadget;
  toolbar.Insert(marker, zem::ui::GadgetWindow::Placement::Before,
                 toolbar.GadgetCount() ? toolbar.GadgetAt(0) : nullptr);
  // Looked up anew each time, because every insertion or removal can shift the marker.
  auto markerIndex = [&toolbar, marker] {
    for (int i = 0; i < toolbar.GadgetCount(); ++i)
      if (toolbar.GadgetAt(i) == marker) return i;
    return toolbar.GadgetCount();
  };
  for (int32_t i = 0; i < filter.Count; ++i) {
    TToolDef* def = filter.At(i);
    int id = CommandOf(def->Id);
    zem::ui::Gadget* gadget = nullptr;
    // Tested before the glyph, so an entry with id 0 becomes a separator even if it has one.
    if (def->Id == 0) {
      gadget = new TkrSeparatorGadget;
      gadget->SetShrinkWrap(false, true);
    } else if (def->HasGlyph()) {
      gadget = new TkrButtonGadget(def->Glyph, id, zem::ui::ButtonGadget::Type::Command, true,
                                   zem::ui::ButtonGadget::State::Up, false);
      gadget->SetShrinkWrap(false, true);
    } else {
      // The search starts behind the marker so that a gadget already placed is not taken again.
      // Two entries with the same id take two different gadgets, and an entry that finds none is
      // skipped.
      for (int k = markerIndex() + 1; k < toolbar.GadgetCount(); ++k)
        if (toolbar.GadgetAt(k)->Id() == id) {
          // The gadget is taken out but not deleted, and then goes back in before the marker.
          gadget = toolbar.Remove(toolbar.GadgetAt(k));
          break;
        }
    }
    if (gadget) toolbar.Insert(gadget, zem::ui::GadgetWindow::Placement::Before, marker);
  }
  while (markerIndex() < toolbar.GadgetCount()) delete toolbar.Remove(toolbar.GadgetAt(markerIndex()));
  toolbar.LayoutSession();
}

void TDataFrame::AdjustDecorations(zem::ui::Menu* menu, zem::ui::AccTable* accelerators,
                                   TToolbar* toolbar) {
  auto* form = view_ ? dynamic_cast<TZemMask*>(view_->GetForm()) : nullptr;
  if (FormFilters && form) {
    // Ids are resolved before each filter is applied, because the apply functions copy them into
    // actions, accelerators and gadgets. The results stay in the form's filters, even when the
    // menu, table or tool bar passed in is null.
    AssignMenuIds(form->MenuFilter, UserCommands, UserCommandBase);
    if (menu) ApplyMenuFilter(form->MenuFilter, *menu);
    for (int32_t i = 0; i < form->AccelFilter.Count; ++i) {
      TAccelDef* def = form->AccelFilter.At(i);
      def->Id = IdOfCommand(def->Id, def->Text, UserCommands, UserCommandBase);
    }
    if (accelerators) ApplyAccelFilter(form->AccelFilter, *accelerators);
    for (int32_t i = 0; i < form->ToolbarFilter.Count; ++i) {
      TToolDef* def = form->ToolbarFilter.At(i);
      def->Id = IdOfCommand(def->Id, def->Text, UserCommands, UserCommandBase);
    }
    if (toolbar) ApplyToolbarFilter(form->ToolbarFilter, *toolbar);
  }
  // Outside the form test, so it also runs for a standard menu, and after the filter, so that
  // popups just built are included. findChildren searches all levels, which brings in nested
  // submenus too.
  if (menu && menu->Bar())
    for (QMenu* popup : menu->Bar()->findChildren<QMenu*>()) AdjustIndexItems(popup, "Andere...");
}

}  // namespace cvn
