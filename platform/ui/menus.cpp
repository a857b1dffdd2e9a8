/*
 * Turns menu tables into Qt menus and keys into commands. AddItems stores a command's id in its
 * QAction's data, CommandOf reads it back, and finding, enabling or checking an item walks the
 * action tree for that id. A context menu is first filled by AppendPopupItems and then run by
 * TrackPopupItems, which dispatches the chosen id.
 */
#include "platform/ui/menus.h"

#include <QAction>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>

#include "platform/ui/uitext.h"

namespace zem::ui {

namespace {

// Other modifiers Qt reports, such as the keypad flag, are masked off on both sides of the
// comparison and cannot prevent a match.
constexpr Qt::KeyboardModifiers kAccModifiers =
    Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier;

void AddItems(QWidget* menu, const std::vector<MenuItem>& items) {
  for (const MenuItem& item : items) {
    if (item.separator) {
      auto* separator = new QAction(menu);
      separator->setSeparator(true);
      menu->addAction(separator);
      continue;
    }
    // Only a non-empty popup becomes a submenu; an item with an empty one is added as a plain
    // command.
    if (!item.popup.empty()) {
      auto* popup = new QMenu(ToQString(item.text), menu);
      AddItems(popup, item.popup);
      menu->addAction(popup->menuAction());
      continue;
    }
    // The text after "\t" shows in the menu's key column.
    auto* action = new QAction(ToQString(item.text), menu);
    action->setData(item.id);
    action->setEnabled(!item.grayed);
    if (item.checked) {
      action->setCheckable(true);
      action->setChecked(true);
    }
    menu->addAction(action);
  }
}

// Searches depth first, so with duplicate ids the first in menu order wins. A popup's own action
// is never returned, only items inside it.
QAction* FindIn(const QWidget* menu, int id) {
  for (QAction* action : menu->actions()) {
    if (QMenu* popup = action->menu()) {
      if (QAction* found = FindIn(popup, id)) return found;
    } else if (!action->isSeparator() && Menu::CommandOf(action) == id) {
      return action;
    }
  }
  return nullptr;
}

}  // namespace

Menu::Menu(const MenuTemplate& items) : bar_(new QMenuBar) {
  AddItems(bar_, items);
}

Menu::~Menu() {
  // The QPointer turns null once Qt has deleted the bar, and a parent means a frame owns it.
  if (bar_ && !bar_->parent()) DeleteAfterCommands(bar_);
}

QAction* Menu::FindItem(int id) const {
  return bar_ ? FindIn(bar_, id) : nullptr;
}

bool Menu::EnableItem(int id, bool enable) {
  QAction* action = FindItem(id);
  if (action) action->setEnabled(enable);
  return action != nullptr;
}

bool Menu::CheckItem(int id, bool check) {
  QAction* action = FindItem(id);
  if (!action) return false;
  // Qt ignores setChecked on an action that is not checkable, so this comes first.
  action->setCheckable(true);
  action->setChecked(check);
  return true;
}

int Menu::Count() const {
  return bar_ ? int(bar_->actions().size()) : 0;
}

int Menu::CommandOf(const QAction* action) {
  if (!action || action->menu() || action->isSeparator()) return 0;
  bool ok = false;
  int id = action->data().toInt(&ok);
  return ok ? id : 0;
}

std::unique_ptr<Menu> LoadMenu(const ResourceModule& module, ResourceId id) {
  const MenuTemplate* items = module.FindMenu(id);
  if (!items) return nullptr;
  return std::make_unique<Menu>(*items);
}

// The modifiers must match exactly: an entry for Ctrl+S does not answer Ctrl+Shift+S. The first
// matching entry wins.
int AccTable::Translate(int key, Qt::KeyboardModifiers modifiers) const {
  modifiers &= kAccModifiers;
  for (const AccEntry& entry : entries_)
    if (entry.key == key && (entry.modifiers & kAccModifiers) == modifiers) return entry.command;
  return 0;
}

int AccTable::Translate(const QKeyEvent& event) const {
  return Translate(event.key(), event.modifiers());
}

std::unique_ptr<AccTable> LoadAccelerators(const ResourceModule& module, ResourceId id) {
  const AccTemplate* entries = module.FindAccelerators(id);
  return std::make_unique<AccTable>(entries ? *entries : AccTemplate());
}

void AppendPopupItems(QMenu& popup, const MenuTemplate& items, CommandTarget& target) {
  for (const MenuItem& item : items) {
    if (item.separator) {
      popup.addSeparator();
      continue;
    }
    QAction* action = popup.addAction(ToQString(item.text));
    action->setData(item.id);
    CommandEnabler enabler(item.id);
    target.EvCommandEnable(enabler);
    action->setEnabled(enabler.Enabled());
  }
}

bool TrackPopupItems(QMenu& popup, const QPoint& globalPoint, CommandTarget& target) {
  // Blocks until the menu closes; null means it was dismissed.
  QAction* chosen = popup.exec(globalPoint);
  if (!chosen) return false;
  DispatchCommand(target, chosen->data().toInt());
  return true;
}

}  // namespace zem::ui
