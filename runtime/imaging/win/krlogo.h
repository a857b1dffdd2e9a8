// Two small windows that show pictures: the start logo, a borderless popup in
// the middle of the screen that closes itself after a given time, and the
// about box (dialog 11302) with the program's name, edition, version and
// description beside a picture.
#pragma once

#include <cstdint>

#include "platform/ui/window.h"
#include "runtime/imaging/krdib.h"
#include "runtime/imaging/win/krdibctrl.h"
#include "runtime/krlib/win/kraboutsvc.h"
#include "runtime/krlib/win/krdlgs20.h"

namespace cvn {

inline constexpr int kInfoDialog = 11302;

// Puts the about box's template into the module unless it holds it already.
void AddInfoDialog(zem::ui::ResourceModule& module);
// Makes this about box and its pictures the MDI client's (at start-up).
void InstallInfoDialog();

class TStartLogo : public TDibControl {
 public:
  // Takes the picture; the window has the picture's size (an unreadable one
  // is dropped and the logo stays empty).
  TStartLogo(QWidget* parent, TkrDib* dib, int32_t displayTime);
  ~TStartLogo() override;
  // Shows the logo (it deletes itself when it closes).
  void Create() { show(); }
  void SetupWindow() override;

  int32_t DisplayTime;
};

class TInfoDlg : public TCenteredDlg {
 public:
  // Takes the picture (may be null).
  TInfoDlg(QWidget* parent, zem::ui::ResourceId resourceId, TkrDib* dib,
           const zem::ui::ResourceModule* module = nullptr);
  void SetupWindow() override;
  TDibControl* Picture() const { return picture_; }

 private:
  TDibControl* picture_;
};

}  // namespace cvn
