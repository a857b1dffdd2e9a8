// The status bar of the main frame. Its text panes come from a layout text,
// one "|"-terminated segment per pane whose length in characters is the
// pane's width ("99999:999|OVR|" gives panes of 9 and 3 characters); the
// window templates carry one layout per window type. After the panes come
// the message area and the Caps, Num and Scroll Lock indicators.
#pragma once

#include "platform/ui/gadgets.h"
#include "runtime/krlib/krstring.h"

namespace cvn {

class TkrStatusBar : public zem::ui::StatusBar {
 public:
  // The layout is only stored: the first SetLayout makes the panes.
  TkrStatusBar(QWidget* parent, const char* layout);

  // Rebuilds the panes, unless the layout equals the current one.
  void SetLayout(const char* layout);
  const char* GetLayout() const { return layout_.c_str(); }
  // Pane n (from 1) of the layout; the text is set only when that gadget is a
  // text gadget. 0 and numbers beyond the gadgets change nothing.
  void SetText(int pane, const char* text);
  // Number of panes of the current layout.
  int PaneCount() const;

 private:
  TkrString layout_;
};

}  // namespace cvn
