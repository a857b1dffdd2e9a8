/*
 * Rebuilds a window's menu bar and tool bar from a form's filter lists and converts accelerator
 * tables to the key codes of the window layer. Menu filtering copies the existing bar first, so
 * that entries without text can borrow the standard caption by command id. Tool-bar filtering
 * works in place: new and reused gadgets gather before a marker, and what is left from the marker
 * on is deleted at the end. A menu or tool-bar filter with Off set changes nothing.
 */
#include "runtime/datawin/filterapply.h"

#include <QAction>
#include <QImage>
#include <QMenu>
#include <QMenuBar>

#include "platform/ui/gadgets.h"
#include "platform/ui/menus.h"
#include "platform/ui/uitext.h"
#include "platform/ui/window.h"
#include "runtime/imaging/krdib.h"
#include "runtime/imaging/win/krdibimage.h"
#include "runtime/krlib/win/krtoolbar.h"

namespace cvn {

namespace {

// Command ids of the filters are 16-bit words: ids of 32768 and above (the
// program's own commands from 50000) are stored as negative numbers.
int CommandOf(int16_t id) {
  // Going through uint16_t avoids sign extension: a stored -15536 becomes 50000, while a direct
  // conversion to int would stay negative.
  return int(uint16_t(id));
}

// A deep copy of a menu's items into the container.
void CopyActions(const QList<QAction*>& actions, QWidget* container) {
  // The copies are children of the container and are destroyed with it. Text, separator flag and
  // data are carried over, which is what the later caption lookup works on.
  for (QAction* action : actions) {
    if (QMenu* popup = action->menu()) {
      auto* copy = new QMenu(action->text(), container);
      CopyActions(popup->actions(), copy);
      container->addAction(copy->menuAction());
      continue;
    }
    auto* copy = new QAction(action->text(), container);
    copy->setSeparator(action->isSeparator());
    copy->setData(action->data());
    container->addAction(copy);
  }
}

// The caption of the item with the command id, depth first; null when none.
const QAction* FindCommand(const QList<QAction*>& actions, int id) {
  for (QAction* action : actions) {
    if (action->menu()) {
      if (const QAction* found = FindCommand(action->menu()->actions(), id)) return found;
      // An entry that opens a submenu is not a match itself; the search goes on with its siblings
      // once its contents have been tried.
      continue;
    }
    if (!action->isSeparator() && zem::ui::Menu::CommandOf(action) == id) return action;
  }
  return nullptr;
}

// The separator id is tested first, then the submenu type, and what remains is a command. The same
// standard menu is passed down through the recursion, so a command finds its old caption even when
// the filter has moved it to another submenu.
void BuildMenu(TMenuFilter& filter, QWidget* container, const QMenu& standard) {
  for (int32_t i = 0; i < filter.Count; ++i) {
    TFilterItem* item = filter.At(i);
    if (item->Id == TFilterItem::kSeparator) {
      auto* separator = new QAction(container);
      separator->setSeparator(true);
      container->addAction(separator);
    } else if (auto* sub = dynamic_cast<TSubFilterItem*>(item)) {
      auto* popup = new QMenu(zem::ui::ToQString(item->Text ? item->Text : ""), container);
      BuildMenu(sub->Filter, popup, standard);
      container->addAction(popup->menuAction());
    } else {
      int id = CommandOf(item->Id);
      QString caption;
      // Null and empty text both mean the standard caption. If the standard menu does not have the
      // command either, the caption stays empty.
      if (item->Text && item->Text[0])
        caption = zem::ui::ToQString(item->Text);
      else if (const QAction* found = FindCommand(standard.actions(), id))
        caption = found->text();
      auto* action = new QAction(caption, container);
      action->setData(id);
      container->addAction(action);
    }
  }
}

// A button of a tool-bar filter with its own image of a copy of the entry's
// glyph: the bar may keep the button longer than the form keeps its filter.
struct TGlyphCopy {
  explicit TGlyphCopy(const TkrDib& glyph) : Glyph(DibToImage(TkrDib(glyph))) {}
  QImage Glyph;
};

// TGlyphCopy must stay the first base: bases are constructed in order, so the image exists before
// TkrButtonGadget receives its address, and it is destroyed after that gadget.
class TFilterButtonGadget : private TGlyphCopy, public TkrButtonGadget {
 public:
  TFilterButtonGadget(const TkrDib& glyph, int id)
      : TGlyphCopy(glyph),
        TkrButtonGadget(&(TGlyphCopy::Glyph), id, zem::ui::ButtonGadget::Type::Command, true,
                        zem::ui::ButtonGadget::State::Up, false) {}
};

struct KeyName {
  uint16_t virtualKey;
  int key;
};

// Virtual-key codes other than letters, digits and function keys.
constexpr KeyName kVirtualKeys[] = {
    {0x03, Qt::Key_Cancel},     {0x08, Qt::Key_Backspace},    {0x09, Qt::Key_Tab},
    {0x0C, Qt::Key_Clear},      {0x0D, Qt::Key_Return},       {0x13, Qt::Key_Pause},
    {0x14, Qt::Key_CapsLock},   {0x1B, Qt::Key_Escape},       {0x20, Qt::Key_Space},
    {0x21, Qt::Key_PageUp},     {0x22, Qt::Key_PageDown},     {0x23, Qt::Key_End},
    {0x24, Qt::Key_Home},       {0x25, Qt::Key_Left},         {0x26, Qt::Key_Up},
    {0x27, Qt::Key_Right},      {0x28, Qt::Key_Down},         {0x2C, Qt::Key_Print},
    {0x2D, Qt::Key_Insert},     {0x2E, Qt::Key_Delete},       {0x2F, Qt::Key_Help},
    {0x6A, Qt::Key_Asterisk},   {0x6B, Qt::Key_Plus},         {0x6D, Qt::Key_Minus},
    {0x6E, Qt::Key_Period},     {0x6F, Qt::Key_Slash},        {0x90, Qt::Key_NumLock},
    {0x91, Qt::Key_ScrollLock}, {0xBA, Qt::Key_Semicolon},    {0xBB, Qt::Key_Plus},
    {0xBC, Qt::Key_Comma},      {0xBD, Qt::Key_Minus},        {0xBE, Qt::Key_Period},
    {0xBF, Qt::Key_Slash},      {0xC0, Qt::Key_QuoteLeft},    {0xDB, Qt::Key_BracketLeft},
    {0xDC, Qt::Key_Backslash},  {0xDD, Qt::Key_BracketRight}, {0xDE, Qt::Key_Apostrophe},
};

}  // namespace

int LayerKeyOf(uint16_t key, bool virtualKey) {
  if (!virtualKey) {
    // Qt's letter keys have the codes of the capitals, so 'b' (0x62) becomes Qt::Key_B (0x42).
    if (key >= 'a' && key <= 'z') return Qt::Key_A + (key - 'a');
    // The remaining printable ASCII characters have the same values as Qt's keys. Space, control
    // characters and codes from 0x7F up give 0.
    if (key > 0x20 && key < 0x7F) return key;
    return 0;
  }
  if ((key >= '0' && key <= '9') || (key >= 'A' && key <= 'Z')) return key;
  // The number pad's digits become the ordinary ones, 0x65 giving Qt::Key_5. In the next range
  // 0x70 to 0x87 are F1 to F24, so 0x7B gives F12.
  if (key >= 0x60 && key <= 0x69) return Qt::Key_0 + (key - 0x60);
  if (key >= 0x70 && key <= 0x87) return Qt::Key_F1 + (key - 0x70);
  for (const KeyName& name : kVirtualKeys)
    if (name.virtualKey == key) return name.key;
  return 0;
}

zem::ui::AccTemplate LayerAccelerators(const TAccTable& table) {
  zem::ui::AccTemplate entries;
  const TAccelEntry* entry = table.Entries();
  // A null entry pointer ends the loop at once and leaves the result empty, whatever the count
  // says.
  for (int32_t i = 0; entry && i < table.EntryCount(); ++i, ++entry) {
    zem::ui::AccEntry layer;
    const bool virtualKey = entry->Flags & kAccelVirtKey;
    uint16_t key = entry->Key;
    // A control character stands for Ctrl and its letter.
    if (!virtualKey && key >= 1 && key <= 26) {
      layer.modifiers |= Qt::ControlModifier;
      // Character 3 becomes 'A' + 3 - 1 = 'C' and, with the modifier set above, Ctrl+C.
      key = uint16_t('A' + key - 1);
    }
    layer.key = LayerKeyOf(key, virtualKey);
    // Shift and Ctrl flags count for virtual-key entries alone; a character entry takes over just
    // Alt.
    if (virtualKey) {
      if (entry->Flags & kAccelShift) layer.modifiers |= Qt::ShiftModifier;
      if (entry->Flags & kAccelControl) layer.modifiers |= Qt::ControlModifier;
    }
    if (entry->Flags & kAccelAlt) layer.modifiers |= Qt::AltModifier;
    layer.command = entry->Command;
    if (layer.key) entries.push_back(layer);
  }
  return entries;
}

void TMenuFilter::ApplyToMenu(zem::ui::Menu& menu) {
  QMenuBar* bar = menu.Bar();
  if (Off || !bar) return;
  // The order matters: captions are copied and the old popups noted while the bar still lists
  // them, because after clear() its actions no longer lead there.
  QMenu standard;
  CopyActions(bar->actions(), &standard);
  std::vector<QMenu*> popups;
  for (QAction* action : bar->actions())
    if (action->menu()) popups.push_back(action->menu());
  bar->clear();
  // Deletion waits for the event loop, so a popup whose command is being handled right now is not
  // destroyed during this call.
  for (QMenu* popup : popups) popup->deleteLater();
  BuildMenu(*this, bar, standard);
}

void TToolbarFilter::ApplyToToolbar(TToolbar& toolbar) {
  if (Off) return;
  // The marker divides the bar: the filtered gadgets collect before it, the standard ones wait
  // behind it. For an empty bar null is passed as the sibling instead of asking for gadget 0.
  auto* marker = new TkrSeparatorGadget;
  toolbar.Insert(marker, zem::ui::GadgetWindow::Placement::Before,
                 toolbar.GadgetCount() ? toolbar.GadgetAt(0) : nullptr);
  // The index is looked up anew on each use, because every insertion before the marker shifts it.
  auto markerIndex = [&toolbar, marker] {
    for (int i = 0; i < toolbar.GadgetCount(); ++i)
      if (toolbar.GadgetAt(i) == marker) return i;
    return toolbar.GadgetCount();
  };
  for (int32_t i = 0; i < Count; ++i) {
    TToolDef* def = At(i);
    int id = CommandOf(def->Id);
    zem::ui::Gadget* gadget = nullptr;
    if (def->Id == 0) {
      gadget = new TkrSeparatorGadget;
      gadget->SetShrinkWrap(false, true);
    } else if (def->HasGlyph()) {
      gadget = new TFilterButtonGadget(*def->Glyph, id);
      gadget->SetShrinkWrap(false, true);
    } else {
      // An entry without a glyph moves the standard button with its id. With marker M, the bar [M,
      // 10, 20] and the entries 20 and 10 become [20, M, 10] and then [20, 10, M]. The search
      // starts behind the marker, so a button already moved is not taken again.
      for (int k = markerIndex() + 1; k < toolbar.GadgetCount(); ++k)
        if (toolbar.GadgetAt(k)->Id() == id) {
          gadget = toolbar.Remove(toolbar.GadgetAt(k));
          break;
        }
    }
    // No gadget means the standard bar has no button left with this id; the entry is then skipped.
    if (gadget) toolbar.Insert(gadget, zem::ui::GadgetWindow::Placement::Before, marker);
  }
  // The marker and the standard buttons behind it go.
  const int end = markerIndex();
  while (toolbar.GadgetCount() > end) delete toolbar.Remove(toolbar.GadgetAt(end));
  toolbar.LayoutSession();
}

}  // namespace cvn
