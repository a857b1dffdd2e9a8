// The program's resources as tables: menus, accelerator tables, bitmaps,
// dialog templates and resources of the program's own types (byte blocks,
// such as tool-bar layouts). A module holds them by id or by name (names compare ignoring
// case); the program's own module is filled at start-up.
#pragma once

#include <QImage>
#include <Qt>
#include <map>
#include <string>
#include <vector>

namespace zem::ui {

// A resource's id or name.
class ResourceId {
 public:
  ResourceId() = default;
  ResourceId(int id) : id_(id) {}
  ResourceId(const char* name);
  bool IsNone() const { return id_ == 0 && name_.empty(); }
  bool IsName() const { return !name_.empty(); }
  int Id() const { return id_; }
  const std::string& Name() const { return name_; }  // upper case
  bool operator<(const ResourceId& other) const;
  bool operator==(const ResourceId& other) const = default;

 private:
  int id_ = 0;
  std::string name_;
};

// One menu item: a command, a separator or a popup with its own items. Texts
// are CP1252 with '&' before the mnemonic and an optional "\t" before the
// shown key.
struct MenuItem {
  std::string text;
  int id = 0;
  std::vector<MenuItem> popup;
  bool separator = false;
  bool grayed = false;
  bool checked = false;

  static MenuItem Command(std::string text, int id) {
    MenuItem item;
    item.text = std::move(text);
    item.id = id;
    return item;
  }
  static MenuItem Separator() {
    MenuItem item;
    item.separator = true;
    return item;
  }
  static MenuItem Popup(std::string text, std::vector<MenuItem> items) {
    MenuItem item;
    item.text = std::move(text);
    item.popup = std::move(items);
    return item;
  }
};
using MenuTemplate = std::vector<MenuItem>;

// One accelerator: a key with its modifiers and the command it sends.
struct AccEntry {
  int key = 0;  // Qt::Key
  Qt::KeyboardModifiers modifiers;
  int command = 0;
};
using AccTemplate = std::vector<AccEntry>;

// One control of a dialog template, placed in dialog units (a quarter of the
// template font's average character width, an eighth of its height).
struct DialogItem {
  enum class Kind { Static, Edit, Button, DefButton, Frame, GroupBox };
  Kind kind = Kind::Static;
  int id = -1;  // -1: a control nobody addresses
  int x = 0, y = 0, cx = 0, cy = 0;
  std::string text;  // CP1252
  bool disabled = false;
  bool centred = false;  // statics: centred text
};

// One template control, as the dialogs built in code write them.
inline DialogItem MakeDialogItem(DialogItem::Kind kind, int id, int x, int y, int cx, int cy,
                                 const char* text, bool disabled = false, bool centred = false) {
  DialogItem item;
  item.kind = kind;
  item.id = id;
  item.x = x;
  item.y = y;
  item.cx = cx;
  item.cy = cy;
  item.text = text;
  item.disabled = disabled;
  item.centred = centred;
  return item;
}

// A dialog as the program builds it in code: caption, font and size (dialog
// units) and its controls in tab order.
struct DialogTemplate {
  std::string caption;  // CP1252
  std::string faceName = "Helv";
  int pointSize = 8;
  int cx = 0, cy = 0;
  std::vector<DialogItem> items;
};

class ResourceModule {
 public:
  void AddMenu(ResourceId id, MenuTemplate menu) { menus_[id] = std::move(menu); }
  void AddAccelerators(ResourceId id, AccTemplate table) { accelerators_[id] = std::move(table); }
  void AddBitmap(ResourceId id, QImage bitmap) { bitmaps_[id] = std::move(bitmap); }
  void AddDialog(ResourceId id, DialogTemplate dialog) { dialogs_[id] = std::move(dialog); }
  void AddResource(const char* type, ResourceId id, std::string bytes);

  // Null when the module does not hold it.
  const MenuTemplate* FindMenu(ResourceId id) const;
  const AccTemplate* FindAccelerators(ResourceId id) const;
  const QImage* FindBitmap(ResourceId id) const;
  const DialogTemplate* FindDialog(ResourceId id) const;
  const std::string* FindResource(const char* type, ResourceId id) const;
  // The ids of the dialogs the module holds.
  std::vector<ResourceId> DialogIds() const;

  void Clear();

 private:
  std::map<ResourceId, MenuTemplate> menus_;
  std::map<ResourceId, AccTemplate> accelerators_;
  std::map<ResourceId, QImage> bitmaps_;
  std::map<ResourceId, DialogTemplate> dialogs_;
  std::map<std::pair<std::string, ResourceId>, std::string> resources_;
};

// The program's own resources.
ResourceModule& ProgramResources();

}  // namespace zem::ui
