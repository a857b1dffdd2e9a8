/*
 * Builds the text panes in front of the message area and the lock indicators from a layout text
 * and fills them by number. SetLayout drops the old panes before it cuts the new text at each "|".
 */
#include "runtime/krlib/win/krstatus.h"

#include <cstring>

namespace cvn {

using zem::ui::Gadget;
using zem::ui::ModeIndicator;
using zem::ui::TextGadget;

TkrStatusBar::TkrStatusBar(QWidget* parent, const char* layout)
    : zem::ui::StatusBar(
          parent, Gadget::BorderStyle::Recessed,
          ModeIndicator::CapsLock | ModeIndicator::NumLock | ModeIndicator::ScrollLock,
          zem::ui::GadgetWindowFont(8)),
      layout_(layout) {
  setFixedHeight(DesiredSize().height());
}

void TkrStatusBar::SetLayout(const char* layout) {
  if (!layout) layout = "";
  if (std::strcmp(layout, layout_.c_str()) == 0) return;
  SetHintText("");
  while (GadgetCount() > ModeIndicatorCount() + 1) delete Remove(GadgetAt(0));
  layout_ = TkrString(layout);
  // The pieces are cut from the stored copy; text after the last "|" makes no pane, so "12:3|OVR"
  // gives one pane of 4 characters.
  const char* segment = layout_.c_str();
  for (const char* end; (end = std::strchr(segment, '|')) != nullptr; segment = end + 1)
    InsertPane(new TextGadget(0, Gadget::BorderStyle::Recessed, TextGadget::Align::Left,
                              int(end - segment)));
  LayoutSession();
}

void TkrStatusBar::SetText(int pane, const char* text) {
  if (pane < 1) return;
  if (auto* gadget = dynamic_cast<TextGadget*>(GadgetAt(pane - 1))) gadget->SetText(text);
}

int TkrStatusBar::PaneCount() const {
  return GadgetCount() - ModeIndicatorCount() - 1;
}

}  // namespace cvn
