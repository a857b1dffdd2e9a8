// Menus and accelerator tables built from their resource tables. A menu is a
// menu bar not yet installed in a frame (the frame then owns it); its items
// carry their command ids. An accelerator table turns a key into a command.
#pragma once

#include <QMenuBar>
#include <QPointer>
#include <memory>
#include <vector>

#include "platform/ui/commands.h"
#include "platform/ui/resources.h"

class QAction;
class QMenu;
class QKeyEvent;

namespace zem::ui {

class Menu {
 public:
  explicit Menu(const MenuTemplate& items);
  // Deletes the bar unless a frame took it. The bar goes after the event
  // being handled and after every command being carried out: a command of
  // this very menu may be what replaces it.
  ~Menu();
  Menu(const Menu&) = delete;
  Menu& operator=(const Menu&) = delete;

  QMenuBar* Bar() const { return bar_; }
  // The item with that command id anywhere in the menu; null when none.
  QAction* FindItem(int id) const;
  bool EnableItem(int id, bool enable);
  bool CheckItem(int id, bool check);
  // Number of top-level entries.
  int Count() const;

  // The command id of an item (0 for popups and separators).
  static int CommandOf(const QAction* action);

 private:
  QPointer<QMenuBar> bar_;
};

// Context menus: the items (commands and separators) appended to the popup,
// each enabled as the target answers for it; then the popup tracked at the
// global point, the chosen command going to the target. False when nothing
// was chosen.
void AppendPopupItems(QMenu& popup, const MenuTemplate& items, CommandTarget& target);
bool TrackPopupItems(QMenu& popup, const QPoint& globalPoint, CommandTarget& target);

// Null when the module holds no menu of that id.
std::unique_ptr<Menu> LoadMenu(const ResourceModule& module, ResourceId id);

class AccTable {
 public:
  AccTable() = default;
  explicit AccTable(AccTemplate entries) : entries_(std::move(entries)) {}
  // The command of the key; 0 when the table has none for it.
  int Translate(int key, Qt::KeyboardModifiers modifiers) const;
  int Translate(const QKeyEvent& event) const;
  const AccTemplate& Entries() const { return entries_; }

 private:
  AccTemplate entries_;
};

// An empty table when the module holds none of that id.
std::unique_ptr<AccTable> LoadAccelerators(const ResourceModule& module, ResourceId id);

}  // namespace zem::ui
